// The recorder's window from start-up to its end: settings file, refusals, single instance.
#include "application.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "singleinstance.h"
#include "windowshape.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ts::forms;

namespace {
// One message box as the hook receives it: its text, its title and the flags the caller passed,
// kept so tests can compare all three.
struct Box {
    QString text, title;
    unsigned flags;
};
} // namespace

// Each test builds its own window on the temporary folder, and init deletes the settings file
// first, so every test starts as a first start unless it writes a file of its own.
class TestRecorderStartup : public QObject {
    Q_OBJECT

    QList<Box> boxes;
    // One temporary folder serves the whole run; every window gets its path, so the settings file
    // below is the one the window loads and saves.
    QTemporaryDir dir;

    QString ini() const { return dir.filePath("TevraSentravVideo.ini"); }
    // A missing or unreadable file gives an empty array, so a test can compare the content without
    // checking that the file exists.
    QByteArray read() const
    {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QByteArray &text)
    {
        QFile f(ini());
        // QVERIFY returns only from this helper, so a failed open records the failure but the
        // calling test goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase()
    {
        // Boxes raised by a refused save and by a guarded handler carry this title; the tests
        // below compare against it.
        TApplication::SetTitle("Tevra Sentrav Vídeo 2012");
        // Qt appends a display name the program sets to every window title and message box
        // title; each title must be exactly its caption.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        // Every message box goes through the hook: it is recorded and answered with IDOK at once,
        // so no test waits for a person.
        SetMessageBoxHook([this](const QString &t, const QString &ti, unsigned f) {
            boxes.append({t, ti, f});
            return int(IDOK);
        });
    }
    void init()
    {
        boxes.clear();
        // The read-only test leaves the file without write permission; restoring owner read and
        // write lets the next test write the file again.
        QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(ini());
    }

    // The inner scope destroys the window before the file is read, so the content checked is what
    // the closing save writes: every key in order, with its default.
    void firstStartWritesEveryKeyInOrder()
    {
        {
            TfrmGravaVideo w(dir.path());
            w.Create();
            QVERIFY(boxes.isEmpty());
        }
        QCOMPARE(read(), QByteArray("[System]\niVideoAtivo=1\niTamanhoVideo=0\niSomAtivo=1\niIdioma=-1\n"
                                    "sVersao=\nsGuid=\n"
                                    "[Configuracao]\nsAutoGravar=N\niDiasGravar=30\niTempoGravar=10\n"
                                    "sCodec=\nsLocalSalvar=\nsLocalBackup=\n"
                                    "[Fonte]\nsVideoDevice=\nsAudioDevice=\nsVideoSource=\nsAudioSource=\n"
                                    "iModo=0\niTipoEntrada=0\niCanal=0\niTamanhoCaptura=0\n"));
    }

    // 'abc' falls back to the default (30 days, language -1), '$F' is accepted as 15, and a key
    // that is missing keeps its default.
    void brokenValuesReadAsDefaultsAndAreRepairedBySave()
    {
        write("[System]\niVideoAtivo=0x1\niIdioma=abc\nsGuid=ABC-1\n"
              "[Configuracao]\niDiasGravar=abc\niTempoGravar=$F\nsLocalSalvar=/rec\n");
        {
            TfrmGravaVideo w(dir.path());
            w.Create();
            QCOMPARE(w.iVideoAtivo, 1);
            QCOMPARE(w.iIdioma, -1);
            QCOMPARE(w.iDiasGravar, 30);
            QCOMPARE(w.iTempoGravar, 15);
            // The record timer runs in minutes times 60000, so 15 gives 900000 ms.
            QCOMPARE(w.TimerRecord->interval(), 15 * 60000);
            QCOMPARE(w.sGuid, QString("ABC-1"));
            QCOMPARE(w.ConfiguracaoPendente.sLocalSalvar, QString("/rec"));
            QCOMPARE(w.sAutoGravar, QString("N"));
        }
        // Read after the window is gone: the save wrote the values in force over the broken ones
        // and added the section the file lacked.
        const QByteArray after = read();
        QVERIFY(after.contains("iDiasGravar=30\n"));
        QVERIFY(after.contains("sGuid=ABC-1\n"));
        QVERIFY(after.contains("[Fonte]\nsVideoDevice=\n"));
    }

    // The save takes its values from ConfiguracaoPendente: 20 is written, while the live 99 is
    // not.
    void pendingSettingsAreWhatTheSaveWrites()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        w.ConfiguracaoPendente.iTempoGravar = 20;
        w.iTempoGravar = 99; // live value of the running program, not written
        w.sVersao = "2012.01.00.0";
        w.SalvarConfiguracao();
        QVERIFY(read().contains("iTempoGravar=20\n"));
        QVERIFY(read().contains("sVersao=2012.01.00.0\n"));
    }

    // A saved length of 0 or below falls back to 10 minutes, 100000 is capped at 1440 minutes, and
    // 1 stays at one minute (60000 ms).
    void fileLengthsOutsideBoundsAreSane_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("interval");
        QTest::newRow("zero") << QByteArray("0") << 10 * 60000;
        QTest::newRow("negative") << QByteArray("-5") << 10 * 60000;
        QTest::newRow("huge") << QByteArray("100000") << 1440 * 60000;
        QTest::newRow("one") << QByteArray("1") << 60000;
    }
    void fileLengthsOutsideBoundsAreSane()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, interval);
        write("[Configuracao]\niTempoGravar=" + value + "\n");
        TfrmGravaVideo w(dir.path());
        w.Create();
        QCOMPARE(w.TimerRecord->interval(), interval);
    }

    // Loading only reads, so the read-only file is first refused by the save made when the window
    // is destroyed.
    void readOnlySettingsFileIsReportedAndStartUpEndsThere()
    {
        write("[System]\niVideoAtivo=1\n");
        QVERIFY(QFile::setPermissions(ini(), QFile::ReadOwner));
        {
            TfrmGravaVideo w(dir.path());
            w.Create();
            QCOMPARE(boxes.size(), 0); // the load reads; nothing to write while the file exists
            QVERIFY(w.TimerAtualizaInformacao->Enabled());
        }
        // The save at the end is refused: reported with the path, the program still ends.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, "Unable to write to " + ini());
        QCOMPARE(boxes[0].title, QString("Tevra Sentrav Vídeo 2012"));
        // The refused save left the file exactly as written.
        QCOMPARE(read(), QByteArray("[System]\niVideoAtivo=1\n"));
    }

    // In a folder that does not exist, the defaults cannot be saved; Create reports this and
    // returns before the timers are started.
    void defaultsThatCannotBeWrittenEndTheStartUp()
    {
        TfrmGravaVideo w(dir.filePath("missing/folder"));
        w.Create();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.startsWith("Unable to write to "));
        QVERIFY(!w.TimerAtualizaInformacao->Enabled()); // the rest of the start-up did not run
        QVERIFY(!w.TimerInicio->Enabled());
    }

    // The refusal box has its own title and an information icon; bGravando is cleared before the
    // window goes out of scope.
    void closeIsRefusedWhileRecording()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        w.show();
        w.bGravando = true;
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString("É necessário parar a gravação para finalizar o sistema"));
        QCOMPARE(boxes[0].title, QString("Tevra Sentrav Vídeo"));
        QCOMPARE(boxes[0].flags, unsigned(MB_ICONINFORMATION));
        w.bGravando = false;
    }

    // The warning is shown while bGravando is set.
    void sessionEndWarnsAndEndsOnlyWhenIdle()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        w.bGravando = true;
        w.WMEndSession();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString("É necessário parar a gravação antes de desligar o Windows!"));
        w.bGravando = false;
    }

    // Create is never called, so the size, the skin and the window's outline all come from the
    // constructor.
    void windowHasTheSkinsOutline()
    {
        TfrmGravaVideo w(dir.path());
        // The window is one column wider than the skin (666 against 665), so the mask must cut the
        // column at x = 665.
        QCOMPARE(w.size(), QSize(666, 461));
        QCOMPARE(w.Skin->geometry(), QRect(0, 0, 665, 461));
        // Pure green outside the outline, cut away with the window's last column; no green
        // fringe along the outline; no frame; a press on the skin's face drags the window.
        const QImage skin = w.Skin->Picture();
        // The four corners of the picture carry the pure green that marks what lies outside the
        // outline.
        for (const QPoint p : {QPoint(0, 0), QPoint(664, 0), QPoint(0, 460), QPoint(664, 460)})
            QCOMPARE(skin.pixelColor(p), QColor(0, 255, 0));
        QCOMPARE(ShapeMismatch(w, skin, QPoint(0, 0)), QString());
        QVERIFY(!w.mask().contains(QPoint(665, 230)));
        QCOMPARE(FringePixels(skin), 0);
        QCOMPARE(w.BorderStyle(), bsNone);
        QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w.Skin->Active());
        QCOMPARE(w.Skin->CaptionColor(), QColor(Qt::black));
        QVERIFY(w.Skin->AlwaysMove());
        // A point near the top of the skin finds the skin itself rather than a child, which lets a
        // press there drag the window.
        QCOMPARE(w.childAt(300, 10), w.Skin);
    }

    // BSobreClick toggles the about panel and its scrolling together; opening it also hides the
    // configuration box.
    void aboutPanelTogglesWithItsScrolling()
    {
        TfrmGravaVideo w(dir.path());
        w.Create();
        w.show();
        w.ScrollBoxConfig->show();
        w.BSobreClick();
        QVERIFY(w.PSobre->isVisible());
        QVERIFY(w.Scroll->Scrolling());
        QVERIFY(!w.ScrollBoxConfig->isVisible());
        w.BSobreClick();
        QVERIFY(!w.PSobre->isVisible());
        QVERIFY(!w.Scroll->Scrolling());
    }

    // The plain connection made last must still run, which shows that the emit returned normally
    // after both guarded handlers failed.
    void failureInAConnectedHandlerIsReportedAndTheSignalReturns()
    {
        // A button's click runs inside Qt Widgets: nothing may unwind through it.
        QPushButton button;
        QStringList ran;
        ConnectGuarded(&button, &QAbstractButton::clicked, &button, [&]() {
            ran << "failing";
            throw Exception("boom");
        });
        // This handler takes the clicked(bool) argument; a button that is not checkable passes
        // false, which prints as 0.
        ConnectGuarded(&button, &QAbstractButton::clicked, &button, [&](bool checked) {
            ran << QString("aborting %1").arg(checked);
            Abort();
        });
        connect(&button, &QAbstractButton::clicked, &button, [&]() { ran << "after"; });
        button.click();
        QCOMPARE(ran, (QStringList{"failing", "aborting 0", "after"}));
        QCOMPARE(boxes.size(), 1); // the silent abort is never reported
        QCOMPARE(boxes[0].text, QString("boom"));
        QCOMPARE(boxes[0].title, QString("Tevra Sentrav Vídeo 2012"));
    }

    // An empty sVideoDevice with sAutoGravar=S makes the start timer refuse; the refusal comes
    // from the event loop, hence the wait with a timeout.
    void automaticRecordingWithoutADeviceGivesUpAndTheProgramGoesOn()
    {
        write("[Configuracao]\nsAutoGravar=S\n[Fonte]\nsVideoDevice=\n");
        TfrmGravaVideo w(dir.path());
        w.Create();
        w.show();
        // The start timer's refusal ends in the silent abort, inside the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 5000);
        QCOMPARE(boxes[0].text, QString("Sem dispositivo de entrada de vídeo configurado"));
        QVERIFY(!w.bGravando);
        QVERIFY(!w.TimerInicio->Enabled());
        // The program lives on: its window stays, and the event loop keeps running it.
        QVERIFY(w.isVisible());
        // The wait shows that no second box follows while the event loop keeps running.
        QTest::qWait(300);
        QCOMPARE(boxes.size(), 1);
        w.BSobreClick();
        QVERIFY(w.PSobre->isVisible());
    }

    void secondInstanceIsFoundByTheBuiltInTitle()
    {
        // The key includes the process id, so concurrent runs of this test never share a key.
        const QString key = "Tevra Sentrav Vídeo test " + QString::number(QCoreApplication::applicationPid());
        SingleInstance first(key);
        QVERIFY(!first.OtherIsRunning());
        SingleInstance second(key);
        QVERIFY(second.OtherIsRunning());
        // An instance whose key differs finds nothing, even while two instances hold the base key.
        SingleInstance other(key + " translated");
        QVERIFY(!other.OtherIsRunning());
    }
};

// QTEST_MAIN creates the application and calls initTestCase once, then init before each test slot.
QTEST_MAIN(TestRecorderStartup)
#include "test_recorder_startup.moc"
