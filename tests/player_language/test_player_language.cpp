// The player's start-up language: its shipped language library beside it and the language at
// the position the recorder stored.
#include "frmtocar.h"
#include "lcf.h"
#include "version.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTest>

#include "windowtexts.h"

using ts::player::TfrmTocar;


// Each test points the program path into one temporary folder, so the window made in the test
// looks for its language library and its ini beside that path. init removes both files and frees
// the loaded language, so no test sees what an earlier one left.
class TestPlayerLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Writes the ini the window reads at start-up, with iIdioma under [System] and CRLF line ends;
    // Truncate drops what an earlier row wrote. A failed open fails the test and returns from this
    // helper only, so the caller goes on.
    void writeIni(int iIdioma)
    {
        QFile f(dir.filePath("TevraSentravVideo.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[System]\r\niIdioma=" + QByteArray::number(iIdioma) + "\r\n");
    }

private slots:
    // Runs before each test function and before each of its data rows. The program path names no
    // real file; it gives only the folder beside which the library and ini are looked for.
    void init()
    {
        TfrmTocar::SetProgramPath(dir.filePath("TevraSentravVideoPlayer"));
        QFile::remove(dir.filePath("TevraSentravVideoPlayer.lcf"));
        QFile::remove(dir.filePath("TevraSentravVideo.ini"));
        ts::lang::LcFreeInstance();
    }
    void cleanupTestCase() { TfrmTocar::SetProgramPath(QString()); }

    // The ini asks for position 1, yet with no library the combo box stays empty, no language
    // instance is made, and the window keeps its built-in caption and a Portuguese date picker.
    void withoutLibraryKeepsBuiltInTexts()
    {
        writeIni(1);
        TfrmTocar w;
        QCOMPARE(w.CBIdiomas->count(), 0);
        QVERIFY(!ts::lang::LcInstance());
        QCOMPARE(w.Caption(), TfrmTocar::Title);
        QCOMPARE(w.Calendario->calendarWidget()->locale().name(), QStringLiteral("pt_BR"));
    }

    // stored is what the ini holds, live is the window's iIdioma after start-up, and lcid is the
    // language made current. Stored -1 falls back to position 0, Portuguese 1046; stored 1 takes
    // position 1, English 1033.
    void recorderPositionSelectsLanguage_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("live");
        QTest::addColumn<int>("lcid");
        QTest::newRow("none stored: 1046") << -1 << 0 << 1046;
        QTest::newRow("English stored") << 1 << 1 << 1033;
    }
    void recorderPositionSelectsLanguage()
    {
        QFETCH(int, stored);
        // TS_BIN is a string literal joined to the rest at compile time. The built library is
        // copied beside the program path; QFile::copy fails when the target exists, which init
        // prevents.
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideoPlayer.lcf", dir.filePath("TevraSentravVideoPlayer.lcf")));
        writeIni(stored);
        TfrmTocar w;
        // The shipped library holds two languages in this order: Portuguese (1046) at position 0
        // and English (1033) at position 1, the position the ini stores.
        QCOMPARE(w.CBIdiomas->count(), 2);
        QCOMPARE(w.CBIdiomas->itemText(0), ts::lang::LcLocaleName(1046));
        QCOMPARE(w.CBIdiomas->ItemObject(1), 1033);
        QTEST(w.iIdioma, "live");
        QTEST(ts::lang::LcInstance()->CurrentLcid(), "lcid");
        // The date picker's month and day names follow the language shown, not the system's.
        QFETCH(int, lcid);
        QCOMPARE(w.Calendario->calendarWidget()->locale().name(),
                 lcid == 1046 ? QStringLiteral("pt_BR") : QStringLiteral("en_US"));
        ts::lang::LcFreeInstance();
    }

    // The folder dialog, Qt's own, speaks the language the window shows: Portuguese when the
    // window does (built in, or chosen from the library), English when English is chosen.
    void folderDialogInWindowLanguage_data()
    {
        // These are the expected window title, location label and cancel-button text of the dialog
        // that the folder button opens.
        QTest::addColumn<bool>("library");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QString>("cancel");
        const QString pt[] = {QStringLiteral("Localizar a pasta"), QStringLiteral("Procurar em:"), QStringLiteral("Cancelar")};
        QTest::newRow("no library: built-in Portuguese") << false << -1 << pt[0] << pt[1] << pt[2];
        QTest::newRow("Portuguese from the library") << true << 0 << pt[0] << pt[1] << pt[2];
        QTest::newRow("English from the library") << true << 1 << "Find Directory" << "Look in:" << "Cancel";
    }
    void folderDialogInWindowLanguage()
    {
        QFETCH(bool, library);
        QFETCH(int, stored);
        // Only the library rows copy it. The first row stores -1 with no library, so the built-in
        // Portuguese must hold.
        if (library)
            QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideoPlayer.lcf", dir.filePath("TevraSentravVideoPlayer.lcf")));
        writeIni(stored);
        TfrmTocar w;
        w.show();
        QString title, lookIn, cancel;
        // A zero-delay timer fires only once an event loop runs, here the modal dialog's own loop
        // started by the click below. It reads the texts and rejects the dialog so the click
        // returns. With no modal file dialog open, it leaves the three strings empty.
        QTimer::singleShot(0, &w, [&]() {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            title = d->windowTitle();
            if (auto *l = d->findChild<QLabel *>(QStringLiteral("lookInLabel")))
                lookIn = l->text();
            // Mnemonic ampersands are removed before the check, so the prefix Cancel matches both
            // Cancel and Cancelar.
            for (QPushButton *b : d->findChildren<QPushButton *>())
                if (b->text().remove(u'&').startsWith(QStringLiteral("Cancel")))
                    cancel = b->text().remove(u'&');
            d->reject();
        });
        w.editDiretorio->Button()->click();
        QTEST(title, "title");
        QTEST(lookIn, "lookIn");
        QTEST(cancel, "cancel");
        ts::lang::LcFreeInstance();
    }

    // Every text the window holds must have an English entry in the TFRMTOCAR section of the
    // source table. Each missing key is logged with its text before the single final check, so a
    // failing run lists them all.
    void everyTextHasEnglish()
    {
        TfrmTocar w;
        const auto texts = WindowTexts(&w);
        const auto english = EnglishColumn(TS_SOURCE "/resources/lang/TevraSentravVideoPlayer.tsv", "TFRMTOCAR");
        QStringList missing;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            if (!english.contains(it.key()))
                missing << it.key();
        for (const QString &key : missing)
            qWarning().noquote() << "no English text:" << key << texts.value(key);
        QVERIFY2(missing.isEmpty(), qPrintable(QString::number(missing.size()) + " texts without English"));
    }

    // English texts are compared only for keys the window has; a table key that the window lacks
    // is passed over.
    void startsInEnglish()
    {
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideoPlayer.lcf", dir.filePath("TevraSentravVideoPlayer.lcf")));
        writeIni(1);
        TfrmTocar w;
        const auto english = EnglishColumn(TS_SOURCE "/resources/lang/TevraSentravVideoPlayer.tsv", "TFRMTOCAR");
        const auto texts = WindowTexts(&w);
        for (auto it = english.cbegin(); it != english.cend(); ++it)
            if (texts.contains(it.key()))
                QCOMPARE(texts.value(it.key()), it.value());
        QCOMPARE(w.Caption(), QStringLiteral("Tevra Sentrav Video - Player"));
        ts::lang::LcFreeInstance();
    }

    // Every text the window shows stands whole in its box, in each language of the library.
    void everyTextShowsWhole_data() { LanguageRows(); }
    // position is the ini value for the row: 0 must make Portuguese 1046 current, and any other
    // value English 1033. CutTexts lists the clipped texts, which are joined with semicolons into
    // the failure message.
    void everyTextShowsWhole()
    {
        QFETCH(int, position);
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideoPlayer.lcf", dir.filePath("TevraSentravVideoPlayer.lcf")));
        writeIni(position);
        TfrmTocar w;
        QCOMPARE(ts::lang::LcInstance()->CurrentLcid(), position == 0 ? 1046 : 1033);
        const QStringList cut = CutTexts(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        ts::lang::LcFreeInstance();
    }

    // Reads the version resource of the built binary and checks the FileVersion string of one
    // StringFileInfo table. The QVERIFY ends the test before the block is dereferenced when
    // reading fails.
    void programCarriesItsVersionBlock()
    {
        const auto block = ts::pe::ReadVersionInfo(TS_BIN "/TevraSentravVideoPlayer");
        QVERIFY(block);
        QCOMPARE(ts::pe::VerQueryValue(*block, "\\StringFileInfo\\041604E4\\FileVersion")->Text(),
                 QStringLiteral("2012.0.0.0"));
    }
};

// QTEST_MAIN builds a full application object, as these tests create widgets.
QTEST_MAIN(TestPlayerLanguage)
#include "test_player_language.moc"
