// The player window headless: its face, its settings, spinners, preview-size menu and keyboard.
#include "dialogs.h"
#include "frmtocar.h"
#include "sysutils.h"
#include "windowshape.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <unistd.h>

using namespace ts::player;

namespace {

// One call caught by the message-box hook: the text, the title and the flags, kept in call order
// so tests can check the count and read each box by index.
struct Box {
    QString text, title;
    unsigned flags;
};

} // namespace

// Qt Test runs each private slot as a test case, with init before it and cleanup after it, so
// every case gets a fresh folder and an empty list of boxes.
class TestPlayerWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void components_data();
    void components();
    void face();
    void readSettings_data();
    void readSettings();
    void ledsWrapAround();
    void videoSize();
    void formShowOffersToday();
    void keyF10();
    void playMessages();
    void noPermission();

private:
    void WriteIni(const QByteArray &contents);
    // Created by init and deleted by cleanup, so no settings file or recording from one case
    // reaches the next.
    QTemporaryDir *m_folder = nullptr;
    // Filled only through the hook set in init; a test asserts on its size to learn whether the
    // window tried to show a message.
    QList<Box> m_boxes;
};

// Gives the window a fresh program path inside the temporary folder, so the settings file WriteIni
// puts there is the one a new TfrmTocar reads. It also turns message boxes into records that
// return IDOK at once, so no modal dialog blocks a headless run.
void TestPlayerWindow::init()
{
    m_folder = new QTemporaryDir;
    QVERIFY(m_folder->isValid());
    TfrmTocar::SetProgramPath(m_folder->path() + QStringLiteral("/TevraSentravVideoPlayer"));
    m_boxes.clear();
    // The hook captures this, so cleanup must remove it before the test object could go away.
    ts::forms::SetMessageBoxHook([this](const QString &t, const QString &ti, unsigned f) {
        m_boxes.append({t, ti, f});
        return int(ts::forms::IDOK);
    });
}

// Resets both global hooks and the program path before the folder is deleted, so no later case
// sees a fake clock, the recording hook or a path into a folder that is gone.
void TestPlayerWindow::cleanup()
{
    ts::forms::SetMessageBoxHook({});
    ts::SetNowFunction({});
    TfrmTocar::SetProgramPath(QString());
    delete m_folder;
    m_folder = nullptr;
}

// Writes the bytes exactly as given, so line endings, case and binary junk reach the reader
// unchanged. A failed QVERIFY returns only from this helper, not from the calling test.
void TestPlayerWindow::WriteIni(const QByteArray &contents)
{
    QFile f(m_folder->path() + QStringLiteral("/TevraSentravVideo.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
}

// Each row names a child widget, the objectName of its direct parent, and its geometry in that
// parent's coordinates, so a widget moved to another panel fails even if it looks the same on
// screen.
void TestPlayerWindow::components_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("pai");
    QTest::addColumn<QRect>("lugar");
    QTest::newRow("Skin") << "Skin" << "frmTocar" << QRect(0, 0, 690, 488);
    QTest::newRow("BMinimizar") << "BMinimizar" << "frmTocar" << QRect(638, 6, 22, 22);
    QTest::newRow("BSair") << "BSair" << "frmTocar" << QRect(658, 6, 22, 22);
    QTest::newRow("PVideoDisplay") << "PVideoDisplay" << "frmTocar" << QRect(34, 30, 624, 366);
    QTest::newRow("DisplayVideo") << "DisplayVideo" << "PVideoDisplay" << QRect(0, 0, 624, 284);
    QTest::newRow("PHoraMinuto") << "PHoraMinuto" << "PVideoDisplay" << QRect(354, 288, 128, 50);
    QTest::newRow("LedHora") << "LedHora" << "PHoraMinuto" << QRect(8, 16, 50, 27);
    QTest::newRow("LedMinuto") << "LedMinuto" << "PHoraMinuto" << QRect(70, 16, 50, 27);
    QTest::newRow("PDisplay") << "PDisplay" << "PVideoDisplay" << QRect(480, 288, 142, 50);
    QTest::newRow("PControle") << "PControle" << "PVideoDisplay" << QRect(354, 336, 268, 29);
    QTest::newRow("BPlay") << "BPlay" << "PControle" << QRect(2, 2, 80, 25);
    QTest::newRow("BStop") << "BStop" << "PControle" << QRect(80, 2, 35, 25);
    QTest::newRow("TBProgress") << "TBProgress" << "PControle" << QRect(114, 6, 136, 18);
    QTest::newRow("BPausePequeno") << "BPausePequeno" << "PControle" << QRect(250, 8, 16, 16);
}

void TestPlayerWindow::components()
{
    QFETCH(QString, nome);
    QFETCH(QString, pai);
    QFETCH(QRect, lugar);
    TfrmTocar frm;
    // findChild searches recursively, so nested widgets such as LedHora inside PHoraMinuto inside
    // PVideoDisplay are found from the form.
    auto *w = frm.findChild<QWidget *>(nome);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), pai);
    QCOMPARE(w->geometry(), lugar);
}

void TestPlayerWindow::face()
{
    TfrmTocar frm;
    QCOMPARE(frm.size(), QSize(690, 488));
    QCOMPARE(frm.Caption(), QStringLiteral("Tevra Sentrav Vídeo - Player"));

    // Skin picture: 690 x 488, pure red outside the window's outline, the body inside.
    const QImage skin = frm.Skin->pixmap().toImage();
    QCOMPARE(skin.size(), QSize(690, 488));
    // All four corners must be pure red, the colour that marks the area outside the window's
    // outline.
    for (const QPoint p : {QPoint(0, 0), QPoint(689, 0), QPoint(0, 487), QPoint(689, 487)})
        QCOMPARE(skin.pixelColor(p), QColor(255, 0, 0));
    // One point near the top middle and one near the left edge lie inside the outline, so they
    // must not be red.
    QVERIFY(skin.pixelColor(345, 10) != QColor(255, 0, 0));
    QVERIFY(skin.pixelColor(10, 244) != QColor(255, 0, 0));
    // The window has the skin's outline, without frame, and no red fringe along it; a press on
    // the skin's face drags the window.
    QCOMPARE(ShapeMismatch(frm, skin, QPoint(0, 0)), QString());
    // Zero means no red pixels are left along the outline's edge.
    QCOMPARE(FringePixels(skin), 0);
    QCOMPARE(frm.BorderStyle(), ts::forms::bsNone);
    QVERIFY(frm.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(frm.Skin->Active());
    QCOMPARE(frm.Skin->CaptionColor(), QColor(Qt::black));
    QVERIFY(frm.Skin->AlwaysMove());
    // A press at this point lands on the skin itself, which is what lets AlwaysMove drag the
    // window from its face.
    QCOMPARE(frm.childAt(345, 10), frm.Skin);
    QVERIFY(!frm.ImgLogo->pixmap().isNull());
    QCOMPARE(frm.ImgLogo->pos(), QPoint(90, 396));
    // The four images are the ones the size menu uses: indexes 0 to 3 in videoSize.
    QCOMPARE(frm.ListaImagens->Count(), 4);

    QCOMPARE(frm.editDiretorio->pos(), QPoint(4, 302));
    QCOMPARE(frm.editDiretorio->width(), 344);
    QCOMPARE(frm.Calendario->pos(), QPoint(4, 342));
    QCOMPARE(frm.Calendario->width(), 161);
    QCOMPARE(frm.Calendario->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    // Each caption must sit on at least one label that is not hidden; once found is true, the ||
    // stops further comparisons for that caption.
    for (const char *legenda : {"Local", "Data", "Hora", "Minuto"}) {
        bool found = false;
        for (auto *l : frm.findChildren<ts::forms::TLabel *>())
            found = found || (l->Caption() == QLatin1String(legenda) && !l->isHidden());
        QVERIFY2(found, legenda);
    }

    // Read through the Qt property system rather than a typed accessor.
    QCOMPARE(frm.BPlay->property("Caption").toString(), QStringLiteral("F10"));
    QCOMPARE(frm.BPlay->property("Hint").toString(), QStringLiteral("Executa a música selecionada..."));
    QCOMPARE(frm.BStop->property("Hint").toString(), QStringLiteral("Interrompe a música selecionada..."));
    QCOMPARE(frm.BPlay->focusPolicy(), Qt::NoFocus);
    QCOMPARE(frm.BStop->focusPolicy(), Qt::NoFocus);
    QCOMPARE(frm.BMinimizar->Hint(), QStringLiteral("Minimizar"));
    QCOMPARE(frm.BSair->Hint(), QStringLiteral("Sair"));
    QCOMPARE(frm.Contador->Text(), QStringLiteral("00:00:00"));
    QCOMPARE(frm.TBProgress->MaxValue(), 100);
    QCOMPARE(frm.TBProgress->ThumbSize(), QSize(7, 12));
    // The bounds lie one step outside 0..23 and 0..59; ledsWrapAround checks that stepping past
    // the shown values wraps instead of stopping.
    QCOMPARE(frm.LedHora->MinValue(), -1);
    QCOMPARE(frm.LedHora->MaxValue(), 24);
    QCOMPARE(frm.LedMinuto->MaxValue(), 60);
    QCOMPARE(frm.TimerVideo->interval(), 100);
    QVERIFY(!frm.TimerVideo->isActive());
    QVERIFY(frm.CBIdiomas->isHidden());
    QVERIFY(frm.lblLocalArquivosVideoInexistente->isHidden());
    QCOMPARE(frm.lblLocalArquivosVideoInexistente->Caption(), QStringLiteral("Local dos arquivos de vídeo inexistente!"));
    QVERIFY(frm.lblArquivoVideoNaoEncontrado->isHidden());
    QCOMPARE(frm.lblArquivoVideoNaoEncontrado->Caption(), QStringLiteral("Arquivo de vídeo não encontrado"));
    QCOMPARE(frm.imeVideoTela->Caption(), QStringLiteral("Ajustar tamanho do vídeo a tela"));
    QCOMPARE(frm.imeVideo100->Caption(), QStringLiteral("Ajustar tamanho do vídeo a 100%"));
    // The popup is its own top-level window and stays hidden until asked for.
    QVERIFY(frm.PopupMenuTamanhoVideo->isWindow());
    QVERIFY(frm.PopupMenuTamanhoVideo->isHidden());
}

void TestPlayerWindow::readSettings_data()
{
    // An empty array is the case in which readSettings writes no file at all.
    QTest::addColumn<QByteArray>("ini");   // empty: no file
    QTest::addColumn<QString>("pasta");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<bool>("ajustado");   // picture fitted to the display
    // Without a file: no folder, language -1, and the picture fitted to the display.
    QTest::newRow("no file") << QByteArray() << "" << -1 << true;
    QTest::newRow("recorder's defaults")
        << QByteArray("[System]\r\niVideoAtivo=1\r\niTamanhoVideo=0\r\niSomAtivo=1\r\niIdioma=-1\r\n"
                      "[Configuracao]\r\nsAutoGravar=N\r\nsLocalSalvar=\r\n")
        << "" << -1 << true;
    QTest::newRow("values") << QByteArray("[System]\niTamanhoVideo=1\niIdioma=2\n[Configuracao]\nsLocalSalvar=/srv/gravacoes\n")
                            << "/srv/gravacoes" << 2 << false;
    // Section and key names match in any case, 0x and $ prefixes are read as hex (0x1 gives 1, $3
    // gives 3), and the value " /x y " is trimmed to "/x y".
    QTest::newRow("names in other case, hex")
        << QByteArray("[SYSTEM]\nITAMANHOVIDEO=0x1\niidioma=$3\n[configuracao]\nSLOCALSALVAR= /x y \n") << "/x y" << 3
        << false;
    // Any size other than 0 means 100 %, and iTamanhoVideo then reads 1, not 7.
    QTest::newRow("other size counts as 100 %") << QByteArray("[System]\niTamanhoVideo=7\n") << "" << -1 << false;
    // Values that cannot be read fall back to the defaults rather than failing or showing a
    // message.
    QTest::newRow("unreadable integers") << QByteArray("[System]\niTamanhoVideo=abc\niIdioma=\n") << "" << -1 << true;
    QTest::newRow("only Configuracao") << QByteArray("[Configuracao]\nsLocalSalvar=/a\n") << "/a" << -1 << true;
    // The length is given because the literal starts with a NUL byte, which would otherwise end
    // the QByteArray at once.
    QTest::newRow("binary junk") << QByteArray("\x00\xff[\x01=\n\xfe\xfe", 9) << "" << -1 << true;
}

void TestPlayerWindow::readSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, pasta);
    QFETCH(int, idioma);
    QFETCH(bool, ajustado);
    // Leaving the file unwritten also lets the "no file" row check that the player does not create
    // one.
    if (!ini.isEmpty())
        WriteIni(ini);

    TfrmTocar frm;
    QCOMPARE(frm.editDiretorio->Text(), pasta);
    QCOMPARE(frm.iIdioma, idioma);
    // The window keeps only 0 or 1, so the 7 of the "other size" row is stored as 1.
    QCOMPARE(frm.iTamanhoVideo, ajustado ? 0 : 1);
    QCOMPARE(frm.DisplayVideo->Stretch(), ajustado);
    QCOMPARE(frm.imeVideoTela->isChecked(), ajustado);
    QCOMPARE(frm.imeVideo100->isChecked(), !ajustado);
    // Bad or missing settings must not raise any message box.
    QVERIFY(m_boxes.isEmpty());

    // The player never writes the file.
    if (ini.isEmpty()) {
        QVERIFY(!QFile::exists(m_folder->path() + QStringLiteral("/TevraSentravVideo.ini")));
    } else {
        QFile f(m_folder->path() + QStringLiteral("/TevraSentravVideo.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Byte-for-byte the same as written, CRLF and junk included.
        QCOMPARE(f.readAll(), ini);
    }
}

void TestPlayerWindow::ledsWrapAround()
{
    TfrmTocar frm;
    // Stepping up from 23 wraps to 0, and stepping down from 0 wraps back to 23; the minute LED
    // does the same at 59.
    frm.LedHora->SetValue(23);
    frm.LedHora->Step(1);
    QCOMPARE(frm.LedHora->Value(), 0);
    frm.LedHora->Step(-1);
    QCOMPARE(frm.LedHora->Value(), 23);
    frm.LedMinuto->SetValue(59);
    frm.LedMinuto->Step(1);
    QCOMPARE(frm.LedMinuto->Value(), 0);
    frm.LedMinuto->Step(-1);
    QCOMPARE(frm.LedMinuto->Value(), 59);
    // Through the keyboard and the arrows, as the operator steps.
    frm.LedHora->SetValue(0);
    QTest::keyClick(frm.LedHora, Qt::Key_Down);
    QCOMPARE(frm.LedHora->Value(), 23);
    // A click in the upper part of the 50x27 LED steps up, so 59 wraps to 0, shown zero-padded as
    // "00"; a click at y 22, in the lower part, steps back down to 59.
    QTest::mouseClick(frm.LedMinuto, Qt::LeftButton, {}, QPoint(45, 5));
    QCOMPARE(frm.LedMinuto->Value(), 0);
    QCOMPARE(frm.LedMinuto->Text(), QStringLiteral("00"));
    QTest::mouseClick(frm.LedMinuto, Qt::LeftButton, {}, QPoint(45, 22));
    QCOMPARE(frm.LedMinuto->Value(), 59);
    // Values out of the range are held within it.
    frm.LedMinuto->SetValue(500);
    QCOMPARE(frm.LedMinuto->Value(), 0);
}

void TestPlayerWindow::videoSize()
{
    TfrmTocar frm;
    QVERIFY(frm.DisplayVideo->Stretch());
    // Indexes 0 and 2 mark fitted as the current choice; after a switch to 100 % they become 1 and
    // 3.
    QCOMPARE(frm.imeVideoTela->ImageIndex(), 0);
    QCOMPARE(frm.imeVideo100->ImageIndex(), 2);
    // Each item is triggered twice, to show that triggering the item already chosen keeps it
    // chosen instead of toggling it off.
    for (int vez = 0; vez < 2; ++vez) {
        frm.imeVideo100->trigger();
        QCOMPARE(frm.iTamanhoVideo, 1);
        QVERIFY(!frm.DisplayVideo->Stretch());
        QVERIFY(!frm.imeVideoTela->isChecked());
        QVERIFY(frm.imeVideo100->isChecked());
        QCOMPARE(frm.imeVideoTela->ImageIndex(), 1);
        QCOMPARE(frm.imeVideo100->ImageIndex(), 3);
    }
    for (int vez = 0; vez < 2; ++vez) {
        frm.imeVideoTela->trigger();
        QCOMPARE(frm.iTamanhoVideo, 0);
        QVERIFY(frm.DisplayVideo->Stretch());
        QVERIFY(frm.imeVideoTela->isChecked());
        QVERIFY(!frm.imeVideo100->isChecked());
    }
}

void TestPlayerWindow::formShowOffersToday()
{
    // The fixed clock is one second before midnight; cleanup removes it again.
    ts::SetNowFunction([]() { return QDateTime(QDate(2012, 3, 7), QTime(23, 59, 59)); });
    TfrmTocar frm;
    frm.Calendario->setDate(QDate(2011, 1, 1));
    frm.Localizador.bMeiaNoite = true;
    // Showing the form moves the calendar from the stale date to the clock's day and clears
    // bMeiaNoite.
    frm.show();
    QCOMPARE(frm.Calendario->date(), QDate(2012, 3, 7));
    QVERIFY(!frm.Localizador.bMeiaNoite);
    QCOMPARE(frm.Calendario->text(), QStringLiteral("07/03/2012"));
}

void TestPlayerWindow::keyF10()
{
    TfrmTocar frm;
    frm.show();
    // Keys reach the window only once it is active.
    QVERIFY(QTest::qWaitForWindowActive(&frm));

    // A control holds the focus: the key is that control's, nothing is played.
    frm.editDiretorio->setFocus();
    // Focus changes arrive through the event loop, so QTRY waits for them; the focus lands on the
    // inner editor, not on the composite control.
    QTRY_COMPARE(QApplication::focusWidget(), frm.editDiretorio->Edit());
    QTest::keyClick(frm.editDiretorio->Edit(), Qt::Key_F10);
    QVERIFY(m_boxes.isEmpty());

    // The window itself holds it: F10 plays, with any shift state (the empty folder is reported).
    frm.setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), &frm);
    // Shift does not stop F10 from playing. The folder is empty because no settings file was
    // written, so the one box reports a missing folder.
    QTest::keyClick(&frm, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Local dos arquivos de vídeo inexistente!"));
    // F9 does nothing, so the count stays at 1.
    QTest::keyClick(&frm, Qt::Key_F9);
    QCOMPARE(m_boxes.size(), 1);
}

void TestPlayerWindow::playMessages()
{
    TfrmTocar frm;
    frm.BPlay->click();
    // The empty folder is reported during the click itself, so no wait is needed here.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Local dos arquivos de vídeo inexistente!"));
    QCOMPARE(m_boxes[0].title, QStringLiteral("Tevra Sentrav Vídeo (Player)"));
    QCOMPARE(m_boxes[0].flags, 64u);

    // The folder is looked at away from the window's thread: the answer comes a moment later.
    frm.editDiretorio->SetText(m_folder->path() + QStringLiteral("/gone"));
    frm.BPlay->click();
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].text, QStringLiteral("Local dos arquivos de vídeo inexistente!"));

    // The text is read from the label when shown, so a translated caption reaches the message.
    frm.editDiretorio->SetText(m_folder->path());
    frm.lblArquivoVideoNaoEncontrado->SetCaption(QStringLiteral("Video file not found"));
    frm.Calendario->setDate(QDate(2012, 3, 7));
    frm.LedHora->SetValue(0);
    frm.LedMinuto->SetValue(5);
    frm.BPlay->click();
    QTRY_COMPARE(m_boxes.size(), 3);
    QCOMPARE(m_boxes[2].text, QStringLiteral("Video file not found..."));
    QCOMPARE(m_boxes[2].flags, 64u);
    QVERIFY(!frm.Localizador.bMeiaNoite);
}

void TestPlayerWindow::noPermission()
{
    // This test runs as an ordinary user (see main): a folder and a file it may not read.
    QVERIFY(geteuid() != 0);
    TfrmTocar frm;
    frm.Calendario->setDate(QDate(2012, 3, 7));
    frm.LedHora->SetValue(12);
    frm.LedMinuto->SetValue(5);
    const QString closed = m_folder->path() + QStringLiteral("/closed");
    QVERIFY(QDir().mkpath(closed));
    // The warning below names this file, so the player must pick it for the date and time set
    // above.
    QFile recording(closed + QStringLiteral("/0703121200a0703121210.avi"));
    QVERIFY(recording.open(QIODevice::WriteOnly));
    recording.write(QByteArray("RIFF\x04\x00\x00\x00" "AVI ", 12));
    recording.close();

    // With write permission only, the folder cannot be listed, and the box uses the label's
    // caption rather than a fixed text.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::WriteOwner));
    frm.editDiretorio->SetText(closed);
    frm.BPlay->click();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, frm.lblLocalArquivosVideoSemPermissao->Caption());
    QCOMPARE(m_boxes[0].text, QStringLiteral("Sem permissão para ler o local dos arquivos de vídeo!"));

    // The folder may be listed, the recording not read: told as such, not as damaged.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Now the folder can be listed but the file cannot be read, which is shown in the Aviso label,
    // not as a box.
    QVERIFY(recording.setPermissions(QFileDevice::WriteOwner));
    frm.BPlay->click();
    QTRY_VERIFY(frm.Aviso->isVisibleTo(&frm));
    QCOMPARE(frm.Aviso->Caption(),
             frm.lblArquivoVideoSemPermissao->Caption() + QStringLiteral(" 0703121200a0703121210.avi"));
    // No further box appears, and nothing is marked as playing.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(!frm.bTocando);
}

// Runs as an ordinary user when started as root, so that permissions hold (root reads anything).
int main(int argc, char **argv)
{
    // Groups are cleared and the group id is changed before the user id, since once the user id
    // has changed the process can no longer change its groups. setresuid sets all three ids, so
    // root cannot be taken back; any failure ends the run with 1.
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 1;
        // If the new user cannot write to the given TMPDIR, /tmp is used, so that init can still
        // create its QTemporaryDir.
        if (access(qgetenv("TMPDIR").constData(), W_OK) != 0)
            qputenv("TMPDIR", "/tmp");
    }
    // Widgets need the QApplication, so it is built before any test creates a TfrmTocar.
    QApplication app(argc, argv);
    TestPlayerWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_player_window.moc"
