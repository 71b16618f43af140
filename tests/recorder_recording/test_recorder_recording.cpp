// Recording with the real capture graph: start, rotations, stop, names, backup copies, the tray.
#include "application.h"
#include "avicheck.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "sysutils.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ts::forms;

namespace {
// Plain files only, sorted by name, so the listings can be compared with ordered expected lists.
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}
} // namespace

class TestRecorderRecording : public QObject {
    Q_OBJECT

    QStringList messages;
    // The Now hook installed in initTestCase returns this value, so each test sets it to choose
    // the file names the recorder derives.
    QDateTime clock;
    QTemporaryDir program, rec, backup;

    // Paths and devices are set after Create(), so these values are the ones in force when a
    // recording starts. The resize step fixes pictures at 320 x 240, which later checks compare
    // against.
    std::unique_ptr<TfrmGravaVideo> makeWindow(const QString &videoDevice)
    {
        auto w = std::make_unique<TfrmGravaVideo>(program.path());
        w->Create();
        w->sLocalSalvar = rec.path();
        w->sLocalBackup = backup.path();
        w->PlayerVideo->SetVideoDeviceName(videoDevice);
        w->PlayerVideo->SetAudioDeviceName("Test Tone");
        w->PlayerVideo->Open();
        w->VideoResize->InputPin.Connect(w->PlayerVideo->OutputPin);
        w->VideoResize->SetSize(320, 240);
        w->VideoResize->SetEnabled(true);
        return w;
    }
    // qWait keeps the event loop running, so capture goes on while the test waits.
    void run(int ms) { QTest::qWait(ms); }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run: message boxes are recorded instead of shown and
        // answered IDOK, and init() empties the list before each test.
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            messages.append(t);
            return int(IDOK);
        });
        ts::SetNowFunction([this]() { return clock; });
        ts::tray::SetAvailableOverride(true); // a desktop with a notification area
    }
    // Both folders are emptied so each test's name listings start from nothing.
    void init()
    {
        messages.clear();
        for (const QString &n : names(rec.path()))
            QFile::remove(rec.filePath(n));
        for (const QString &n : names(backup.path()))
            QFile::remove(backup.filePath(n));
    }

    void rotationsLeaveFinishedCompleteFilesAndIdenticalCopies()
    {
        // 31 Dec 2012 23:55:10 gives the start-only name 3112122355.avi below (day, month,
        // two-digit year, hour, minute; seconds dropped).
        clock = QDateTime(QDate(2012, 12, 31), QTime(23, 55, 10));
        auto w = makeWindow("Test Pattern");
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QVERIFY(w->BDesativar->isVisibleTo(w.get()) && !w->BAtivar->isVisibleTo(w.get()));
        QCOMPARE(w->MenuAtivar_Desativar->Caption(), QString("Parar"));
        // The menu shows image 8 while recording and 7 when stopped.
        QCOMPARE(w->MenuAtivar_Desativar->ImageIndex(), 8);
        QVERIFY(w->TimerRecord->Enabled());
        QCOMPARE(names(rec.path()), QStringList{"3112122355.avi"});
        run(1500);

        // At the rotation the first file gets its end minute appended (…a0101130005), and the next
        // file starts with 0101130005.
        clock = QDateTime(QDate(2013, 1, 1), QTime(0, 5, 10));
        w->TimerRecordTimer();
        run(1500);
        clock = QDateTime(QDate(2013, 1, 1), QTime(0, 7, 40));
        w->BAtivarClick();
        QVERIFY(!w->bGravando);
        QCOMPARE(w->MenuAtivar_Desativar->Caption(), QString("Gravar"));
        QCOMPARE(w->MenuAtivar_Desativar->ImageIndex(), 7);
        QVERIFY(w->BAtivar->isEnabled());
        // Waits for the session's file work so the listings below see final names and backup
        // copies.
        w->Session->WaitForFiles();

        // Sorted by name, so 0101… comes before 3112….
        const QStringList expected{"0101130005a0101130007.avi", "3112122355a0101130005.avi"};
        QCOMPARE(names(rec.path()), expected);
        QCOMPARE(names(backup.path()), expected);
        qint64 frames = 0;
        for (const QString &n : expected) {
            const AviInfo info = ProbeAvi(rec.filePath(n));
            QVERIFY2(info.readable && info.hasVideo && info.hasAudio, qPrintable(n + info.error));
            QCOMPARE(info.video.width, 320);
            QVERIFY2(info.duration > 1.0, qPrintable(n));
            frames += info.video.frames;
            QCOMPARE(ReadWholeFile(backup.filePath(n)), ReadWholeFile(rec.filePath(n)));
        }
        // Two waits of 1.5 s make about 90 frames; at least 60 leaves slack.
        QVERIFY(frames >= 60); // about three seconds at 30 frames per second
        QVERIFY(messages.isEmpty());
    }

    void missingDeviceRefusesAndWritesNothing()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("No Such Camera");
        // The refusal shows the message, then throws EAbort, and leaves no file behind.
        QVERIFY_THROWS_EXCEPTION(EAbort, w->BAtivarClick());
        QCOMPARE(messages, QStringList{"Sem dispositivo de entrada de vídeo configurado"});
        QVERIFY(!w->bGravando);
        QVERIFY(w->BAtivar->isEnabled() && !w->TimerRecord->Enabled());
        QVERIFY(names(rec.path()).isEmpty());
    }

    void missingRecordingFolderRefuses()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        w->sLocalSalvar = rec.filePath("not-there");
        QVERIFY_THROWS_EXCEPTION(EAbort, w->BAtivarClick());
        QCOMPARE(messages, QStringList{"O local de gravação dos arquivos de vídeo não existe"});
        QVERIFY(!w->bGravando);
    }

    // With sAutoGravar "S", the start-up timer begins recording and hides the window. With device
    // "None" it throws instead and the window stays shown.
    void autoRecordStartsAndHidesUnlessItGivesUp()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        w->show();
        w->sAutoGravar = "S";
        w->TimerInicioTimer();
        QVERIFY(w->bGravando);
        QVERIFY(!w->isVisible());
        w->BAtivarClick();

        auto none = makeWindow("None");
        none->show();
        none->sAutoGravar = "S";
        QVERIFY_THROWS_EXCEPTION(EAbort, none->TimerInicioTimer());
        QVERIFY(none->isVisible());
    }

    // With no notification area, every way of hiding the window minimises it. The override is set
    // back to true before the stop so later tests keep a tray.
    void withoutNotificationAreaHidingMinimises()
    {
        ts::tray::SetAvailableOverride(false);
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        w->show();
        w->sAutoGravar = "S";
        w->TimerInicioTimer();
        QVERIFY(w->bGravando);
        QVERIFY(w->isVisible() && w->isMinimized());
        w->showNormal();
        w->BOcultarClick();
        QVERIFY(w->isVisible() && w->isMinimized());
        w->showNormal();
        w->MenuOcultar_RestaurarClick();
        QVERIFY(w->isVisible() && w->isMinimized());
        ts::tray::SetAvailableOverride(true);
        w->BAtivarClick();
        w->Session->WaitForFiles();
    }

    // The same start and end minute would give both recordings one name; the second one takes the
    // suffix _2.
    void sameMinuteTwiceKeepsBothRecordings()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        for (int i = 0; i < 2; ++i) {
            w->BAtivarClick();
            run(600);
            w->BAtivarClick();
        }
        w->Session->WaitForFiles();
        QCOMPARE(names(rec.path()),
                 (QStringList{"0703120905a0703120905.avi", "0703120905a0703120905_2.avi"}));
    }

    // A name taken in any way, even by a link that leads nowhere (or outside the folder), is never
    // written through: the recording takes the next free name, and what the link points at stays
    // untouched.
    void nameTakenByALinkTakesTheNextName()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        QTemporaryDir outside;
        const QString target = outside.filePath("elsewhere.avi");
        QVERIFY(QFile::link(target, rec.filePath("0703120905.avi")));
        auto w = makeWindow("Test Pattern");
        w->BAtivarClick();
        // The link occupies 0703120905.avi, so the recording takes the next free name.
        QCOMPARE(QFileInfo(w->Session->CurrentFile()).fileName(), QStringLiteral("0703120905_2.avi"));
        run(600);
        w->BAtivarClick();
        w->Session->WaitForFiles();
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo(rec.filePath("0703120905.avi")).isSymLink());
        QCOMPARE(names(rec.path()).filter("0703120905a0703120905").size(), 1);
        QVERIFY(ProbeAvi(rec.filePath(names(rec.path()).filter("0703120905a").first())).readable);
        QFile::remove(rec.filePath("0703120905.avi"));
    }

    void sweepNeverTakesTheFileBeingWritten()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        w->BAtivarClick();
        run(300);
        // 400 days later, the open file would count as expired by its name's date if the sweep
        // looked at it.
        clock = clock.addDays(400); // the clock jumps far forward
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        QCOMPARE(names(rec.path()), QStringList{"0703120905.avi"});
        w->BAtivarClick();
        w->Session->WaitForFiles();
        QCOMPARE(names(rec.path()).size(), 1);
        QVERIFY(ProbeAvi(rec.filePath(names(rec.path()).first())).readable);
    }

    void trayIconFollowsTheRecording()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        auto w = makeWindow("Test Pattern");
        w->show();
        // The tray icon with id 1 is the one this window registers.
        const auto tray = ts::tray::Current(1);
        QVERIFY(tray.present);
        QCOMPARE(tray.tip, QString("Tevra Sentrav Vídeo 2010"));

        // Left press hides and shows; right press opens the menu 200 ms later.
        ts::tray::SimulateMouse(1, ts::tray::WM_LBUTTONDOWN);
        QVERIFY(!w->isVisible());
        w->PopupTrayIconPopup();
        QCOMPARE(w->MenuOcultar_Restaurar->Caption(), QString("Restaurar"));
        QCOMPARE(w->MenuOcultar_Restaurar->ImageIndex(), 6);
        ts::tray::SimulateMouse(1, ts::tray::WM_LBUTTONDOWN);
        QVERIFY(w->isVisible());
        w->PopupTrayIconPopup();
        QCOMPARE(w->MenuOcultar_Restaurar->Caption(), QString("Ocultar"));
        QCOMPARE(w->MenuOcultar_Restaurar->ImageIndex(), 5);
        ts::tray::SimulateMouse(1, ts::tray::WM_LBUTTONDBLCLK); // ignored
        QVERIFY(w->isVisible());
        ts::tray::SimulateMouse(1, ts::tray::WM_RBUTTONDOWN);
        // The right press only arms TimerPopup; the menu appears when it fires, and the timer is
        // then off.
        QVERIFY(w->TimerPopup->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(w->PopupTrayIcon->isVisible(), 2000);
        QVERIFY(!w->TimerPopup->Enabled());
        w->PopupTrayIcon->hide();

        // Frames run 1..8 and go on after a stop from where they were.
        w->BAtivarClick();
        // Ten ticks over frames 1..8 wrap once and end on frame 2.
        for (int i = 0; i < 10; ++i)
            w->TimerIconeTimer();
        QCOMPARE(int(w->iQuadroIcone), 2);
        w->BAtivarClick();
        // Stopping does not reset the frame, so the next tick after a restart gives 3.
        QCOMPARE(int(w->iQuadroIcone), 2);
        w->BAtivarClick();
        w->TimerIconeTimer();
        QCOMPARE(int(w->iQuadroIcone), 3);
        w->BAtivarClick();

        // "Fechar" while recording is refused.
        w->BAtivarClick();
        // Closing is refused with a message while recording; the window stays.
        w->Fechar1Click();
        QCOMPARE(messages.last(), QString("É necessário parar a gravação para finalizar o sistema"));
        QVERIFY(w->isVisible());
        w->BAtivarClick();
        w->Session->WaitForFiles();
        // Destroying the window takes its tray icon away.
        w.reset();
        QVERIFY(!ts::tray::Current(1).present);
    }
};

QTEST_MAIN(TestRecorderRecording)
#include "test_recorder_recording.moc"
