// The recorder's start-up language with the shipped language library beside it.
#include "dialogs.h"
#include "frmgravavideo.h"
#include "lcf.h"
#include "resstrings.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMetaProperty>
#include <QTest>

#include "windowtexts.h"


class TestRecorderLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString ini() const { return dir.filePath("TevraSentravVideo.ini"); }
    // The library carries the running program's name: here the test program's.
    QString library() const
    {
        return dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".lcf");
    }
    void writeIni(const QByteArray &text)
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray readIni() const
    {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QStringList items(TComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

private slots:
    void init()
    {
        QFile::remove(ini());
        QFile::remove(library());
        ts::lang::LcFreeInstance();
    }

    void withoutLibraryKeepsBuiltInTexts()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        QCOMPARE(w.CBIdiomas->count(), 0);
        QVERIFY(!ts::lang::LcInstance());
        QCOMPARE(w.Caption(), TfrmGravaVideo::BuiltInCaption);
        QVERIFY(w.TimerInicio->Enabled());   // start-up went on to its end
    }

    void storedPositionSelectsLanguage_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("lcid");
        QTest::newRow("none stored: 1046") << -1 << 0 << 1046;
        QTest::newRow("English stored") << 1 << 1 << 1033;
        QTest::newRow("position outside the list") << 5 << -1 << 1046;
    }
    void storedPositionSelectsLanguage()
    {
        QFETCH(int, stored);
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        writeIni("[System]\r\niIdioma=" + QByteArray::number(stored) + "\r\n");
        {
            TfrmGravaVideo w(dir.path());
            w.Create();
            QCOMPARE(items(w.CBIdiomas), QStringList({ts::lang::LcLocaleName(1046), ts::lang::LcLocaleName(1033)}));
            QCOMPARE(w.CBIdiomas->ItemObject(0), 1046);
            QCOMPARE(w.CBIdiomas->ItemObject(1), 1033);
            QTEST(w.CBIdiomas->currentIndex(), "selected");
            QVERIFY(ts::lang::LcInstance());
            QTEST(ts::lang::LcInstance()->CurrentLcid(), "lcid");
            // The live position is the stored one again after the settings are re-read.
            QCOMPARE(w.iIdioma, stored);
        }
        // Nothing chosen on the settings page: the file still holds what it held.
        QVERIFY(readIni().contains("iIdioma=" + QByteArray::number(stored)));
        ts::lang::LcFreeInstance();
    }

    void englishResourceStringsWhileOpen()
    {
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        writeIni("[System]\r\niIdioma=0\r\n");
        TfrmGravaVideo w(dir.path());
        w.Create();
        QCOMPARE(ts::res::LoadResString(ts::res::SUnableToWriteTo), QStringLiteral("Não foi possível gravar em %s"));
    }

    // Every caption, hint, menu item and message label of the window has its English text.
    void everyTextHasEnglish()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        const auto texts = WindowTexts(&w, true);
        const auto english = EnglishColumn(TS_SOURCE "/resources/lang/TevraSentravVideo.tsv", "TFRMGRAVAVIDEO");
        // Written at run time from names that are not translated: the device line, and the
        // entries of the language and device boxes.
        const auto runtime = [](const QString &key) {
            return key == QLatin1String("LabelDispositivo-Caption") || key.startsWith("CBIdiomas-Properties") ||
                   key.startsWith("ComboBoxVideoDevice-Properties") || key.startsWith("ComboBoxAudioDevice-Properties");
        };
        QStringList missing;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            if (!english.contains(it.key()) && !runtime(it.key()))
                missing << it.key();
        for (const QString &key : missing)
            qWarning().noquote() << "no English text:" << key << texts.value(key);
        QVERIFY2(missing.isEmpty(), qPrintable(QString::number(missing.size()) + " texts without English"));
    }

    // Started with English stored, the window shows the English column everywhere.
    void startsInEnglish()
    {
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        writeIni("[System]\r\niIdioma=1\r\n");
        TfrmGravaVideo w(dir.path());
        w.Create();
        const auto english = EnglishColumn(TS_SOURCE "/resources/lang/TevraSentravVideo.tsv", "TFRMGRAVAVIDEO");
        const auto texts = WindowTexts(&w, true);
        QVERIFY(!english.isEmpty());
        for (auto it = english.cbegin(); it != english.cend(); ++it)
            if (texts.contains(it.key()))
                QCOMPARE(texts.value(it.key()), it.value());
        QCOMPARE(w.Caption(), english.value("frmGravaVideo-Caption"));
        ts::lang::LcFreeInstance();
    }

    // Every text the window shows stands whole in its box, in each language of the library.
    void everyTextShowsWhole_data() { LanguageRows(); }
    void everyTextShowsWhole()
    {
        QFETCH(int, position);
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        writeIni("[System]\r\niIdioma=" + QByteArray::number(position) + "\r\n");
        TfrmGravaVideo w(dir.path());
        w.Create();
        QCOMPARE(ts::lang::LcInstance()->CurrentLcid(), position == 0 ? 1046 : 1033);
        // The texts the status display writes at run time, at their longest.
        w.BarraProgressoEspaco->SetText(w.lblEspacoOcupado->Caption() + QStringLiteral(": 100%"));
        w.LabelDispositivo->SetCaption(QStringLiteral("Test Pattern - ") + w.lblDesconectado->Caption());
        QStringList cut = CutTexts(&w);
        // And the settings page (its messages, such as a missing device, answered).
        const auto previous = ts::forms::SetMessageBoxHook([](const QString &, const QString &, unsigned) { return 1; });
        w.BConfigArqClick();
        ts::forms::SetMessageBoxHook(previous);
        QVERIFY(w.ScrollBoxConfig->isVisibleTo(&w));
        // Shown, so that the page's layouts have placed its controls.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        cut += CutTexts(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        ts::lang::LcFreeInstance();
    }

    void programCarriesItsVersionBlock()
    {
        const auto block = ts::pe::ReadVersionInfo(TS_BIN "/TevraSentravVideo");
        QVERIFY(block);
        QCOMPARE(ts::pe::FirstTranslation(*block), std::optional<std::uint32_t>(0x04E40416));
        QCOMPARE(ts::pe::VerQueryValue(*block, "\\StringFileInfo\\041604E4\\FileVersion")->Text(),
                 QStringLiteral("2012.0.0.0"));
        QCOMPARE(ts::pe::VerQueryValue(*block, "\\StringFileInfo\\041604E4\\ProductName")->Text(),
                 QStringLiteral("Tevra Sentrav Vídeo"));
    }
};

QTEST_MAIN(TestRecorderLanguage)
#include "test_recorder_language.moc"
