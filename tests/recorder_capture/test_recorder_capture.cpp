// The main window's capture graph: start-up from the saved settings, the switches, the menu.
#include "dialogs.h"
#include "frmgravavideo.h"
#include "gstinit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ts::forms;
using namespace ts::tuner;

// Each test starts a window on a settings file of its own through start() and checks the capture
// graph built from it.
class TestRecorderCapture : public QObject {
    Q_OBJECT

    QTemporaryDir program;
    // Texts of all message boxes; previewWhileRecording requires that none appears.
    QStringList messages;

    // A window started on a settings file holding these lines.
    std::unique_ptr<TfrmGravaVideo> start(const QString &system, const QString &fonte)
    {
        // The file name matches the one the window loads from its folder; %1 fills [System] and %2
        // fills [Fonte], and sCodec is left empty.
        QFile f(program.filePath(QStringLiteral("TevraSentravVideo.ini")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QStringLiteral("[System]\n%1\n[Configuracao]\nsCodec=\n[Fonte]\n%2\n").arg(system, fonte).toUtf8());
        f.close();
        auto w = std::make_unique<TfrmGravaVideo>(program.path());
        // The sound output's device is cleared before Create, so building the graph does not
        // depend on a sound card.
        w->SaidaSom->SetDeviceName(QString()); // no sound card here
        w->Create();
        return w;
    }

private slots:
    void initTestCase()
    {
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            messages.append(t);
            return int(IDOK);
        });
    }

    void deviceBoxes()
    {
        auto w = start(QString(), QString());
        // Both device lists begin with Default and end with the built-in test entry.
        QCOMPARE(w->ComboBoxVideoDevice->itemText(0), QStringLiteral("Default"));
        QCOMPARE(w->ComboBoxVideoDevice->itemText(w->ComboBoxVideoDevice->count() - 1), QStringLiteral("Test Pattern"));
        QCOMPARE(w->ComboBoxAudioDevice->itemText(0), QStringLiteral("Default"));
        QCOMPARE(w->ComboBoxAudioDevice->itemText(w->ComboBoxAudioDevice->count() - 1),
                 QStringLiteral("Share Video Device"));
    }

    // A saved 1 ends on; any other saved value ends off, and the live value follows.
    void savedSwitchStates_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("2") << 2 << false;
        QTest::newRow("-1") << -1 << false;
    }
    void savedSwitchStates()
    {
        QFETCH(int, saved);
        QFETCH(bool, on);
        // One saved value feeds all three keys, so one table row checks the video switch, the
        // sound switch and the preview size.
        auto w = start(QStringLiteral("iVideoAtivo=%1\niSomAtivo=%1\niTamanhoVideo=%1").arg(saved),
                       QStringLiteral("sVideoDevice=Test Pattern\nsAudioDevice=Test Tone"));
        QCOMPARE(w->iVideoAtivo, on ? 1 : 0);
        // A switch that is on shows up as the sink's input pin being connected.
        QCOMPARE(w->DisplayVideo->InputPin.IsConnected(), on);
        QCOMPARE(w->BVideoAtivado->isVisibleTo(w.get()), on);
        QCOMPARE(w->BVideoDesativado->isVisibleTo(w.get()), !on);
        QCOMPARE(w->iSomAtivo, on ? 1 : 0);
        QCOMPARE(w->SaidaSom->InputPin.IsConnected(), on);
        QCOMPARE(w->BSomAtivo->isVisibleTo(w.get()), on);
        QCOMPARE(w->BSomDesativo->isVisibleTo(w.get()), !on);
        // Preview size: 1 is 100 %, anything else fitted to the window.
        QCOMPARE(w->iTamanhoVideo, on ? 1 : 0);
        QCOMPARE(w->DisplayVideo->Stretch(), !on);
        QCOMPARE(w->imeVideo100->isChecked(), on);
        QCOMPARE(w->imeVideoTela->isChecked(), !on);
        // Each menu entry's image depends on the state: Tela shows 0 when checked and 1 when not,
        // 100 % shows 3 when checked and 2 when not.
        QCOMPARE(w->imeVideoTela->ImageIndex(), on ? 1 : 0);
        QCOMPARE(w->imeVideo100->ImageIndex(), on ? 3 : 2);
    }

    void previewSizeMenu()
    {
        auto w = start(QStringLiteral("iTamanhoVideo=0"), QString());
        w->imeVideo100Click();
        QVERIFY(!w->DisplayVideo->Stretch());
        // Clicking the entry that is already checked keeps the 100 % view; it does not toggle back
        // to stretching.
        w->imeVideo100Click(); // the entry already in force keeps it
        QVERIFY(!w->DisplayVideo->Stretch());
        QCOMPARE(w->iTamanhoVideo, 1);
        w->imeVideoTelaClick();
        QVERIFY(w->DisplayVideo->Stretch());
        QVERIFY(w->imeVideoTela->isChecked() && !w->imeVideo100->isChecked());
        QCOMPARE(w->PopupMenuTamanhoVideo->actions().size(), 2);
    }

    // The frame-size table, the tuner mode table and the status line.
    void configurarCaptura_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("resized");
        QTest::addColumn<int>("modo");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("connected");
        // Row 0 keeps the device's own 720x576; 6, 1 and 10 pick table sizes; mode indexes 7 and 1
        // both end in TV mode.
        QTest::newRow("own size") << "Test Pattern" << 0 << QSize(720, 576) << 0 << int(tvmTV) << true;
        QTest::newRow("352x288, satellite") << "Test Pattern" << 6 << QSize(352, 288) << 2 << int(tvmSatellite) << true;
        QTest::newRow("88x60, FM") << "Test Pattern" << 1 << QSize(88, 60) << 3 << int(tvmFMRadio) << true;
        // The lowercase name still opens the device, so the device name is matched without regard
        // to case.
        QTest::newRow("768x576, AM") << "test pattern" << 10 << QSize(768, 576) << 4 << int(tvmAMRadio) << true;
        QTest::newRow("11 keeps the size") << "Test Pattern" << 11 << QSize(123, 45) << 7 << int(tvmTV) << true;
        QTest::newRow("-1 keeps the size") << "Test Pattern" << -1 << QSize(123, 45) << 1 << int(tvmTV) << true;
        // An unknown device never opens, and the resize ends at 0x0; an empty name with size 9
        // ends at 720x576.
        QTest::newRow("unknown device") << "Placa Fantasma" << 0 << QSize(0, 0) << 0 << int(tvmTV) << false;
        QTest::newRow("no device") << "" << 9 << QSize(720, 576) << 0 << int(tvmTV) << false;
    }
    void configurarCaptura()
    {
        QFETCH(QString, device);
        QFETCH(int, size);
        QFETCH(QSize, resized);
        QFETCH(int, modo);
        QFETCH(int, mode);
        QFETCH(bool, connected);
        auto w = start(QString(), QString());
        // With this preset, rows whose index falls outside the table show that the size was left
        // unchanged.
        w->VideoResize->SetSize(123, 45);
        w->sVideoDevice = device;
        w->sAudioDevice = QStringLiteral("Test Tone");
        w->iTamanhoCaptura = size;
        w->iModo = modo;
        w->ConfigurarCaptura();
        QCOMPARE(w->PlayerVideo->IsOpen(), connected);
        // After ConfigurarCaptura the player is configured but not running, and does not take the
        // tuner's current settings.
        QVERIFY(!w->PlayerVideo->Enabled());
        QVERIFY(!w->PlayerVideo->TVTuner.UseCurrent());
        QCOMPARE(QSize(w->VideoResize->Width(), w->VideoResize->Height()), resized);
        QCOMPARE(int(w->PlayerVideo->TVTuner.Mode()), mode);
        QVERIFY(w->VideoResize->Enabled());
        // The resize element is fed from the player's output even when the device did not connect.
        QCOMPARE(w->VideoResize->InputPin.Source(), &w->PlayerVideo->OutputPin);
        const QString state = connected ? QStringLiteral("Conectado") : QStringLiteral("Desconectado");
        // The status line is 'device - Conectado' in white or 'device - Desconectado' in red.
        QCOMPARE(w->LabelDispositivo->Caption(), device + QStringLiteral(" - ") + state);
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText),
                 connected ? QColor(255, 255, 255) : QColor(255, 0, 0));
    }

    // An empty or unknown saved compressor leaves one entry that names none: raw picture.
    void aplicarCodec_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("factory");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("unknown") << QStringLiteral("ffdshow video encoder") << QString();
        QTest::newRow("MPEG-4") << ts::media::FactoryDisplayName("avenc_mpeg4") << QStringLiteral("avenc_mpeg4");
    }
    void aplicarCodec()
    {
        QFETCH(QString, codec);
        QFETCH(QString, factory);
        auto w = start(QString(), QString());
        // This existing entry checks that AplicarCodec replaces the list with exactly one entry
        // instead of adding to it.
        w->GravaVideo->VideoCompression.Compressions.Add().Compressor = QStringLiteral("WMVideo8 Encoder DMO");
        w->sCodec = codec;
        w->AplicarCodec();
        QVERIFY(w->GravaVideo->VideoCompression.Enabled);
        QCOMPARE(w->GravaVideo->VideoCompression.Compressions.Count(), 1);
        QCOMPARE(w->GravaVideo->VideoCompression.Compressions[0].Compressor, codec);
        // Only the display name of a known encoder maps to a factory; an empty or unknown name
        // leaves none, so the picture is stored raw.
        QCOMPARE(w->GravaVideo->ConfiguredEncoderFactory(), factory);
    }

    // With the saved device, the preview shows the moving picture only while recording, and the
    // switches work while it runs.
    void previewWhileRecording()
    {
        QTemporaryDir rec;
        auto w = start(QStringLiteral("iVideoAtivo=1\niSomAtivo=1"),
                       QStringLiteral("sVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=5"));
        w->sLocalSalvar = rec.path();
        QTest::qWait(200);
        // Before recording starts the preview has no picture, even though a device is configured.
        QVERIFY(!w->DisplayVideo->HasPicture());
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QTRY_VERIFY(w->DisplayVideo->FramesShown() > 3);
        QCOMPARE(w->DisplayVideo->SourceSize(), QSize(320, 240));
        // The 320x240 source is fitted into 602x276 at 4:3: the height of 276 limits the width to
        // 368.
        QCOMPARE(w->DisplayVideo->CurrentFrame().size(), QSize(368, 276)); // 4:3 in 602 x 276
        w->BVideoAtivadoClick(); // preview off while recording
        QVERIFY(!w->DisplayVideo->HasPicture());
        QVERIFY(w->BVideoDesativado->isVisibleTo(w.get()));
        w->BSomAtivoClick();
        // The sound switch can be turned off while the recording runs.
        QCOMPARE(w->iSomAtivo, 0);
        quint64 shown = w->DisplayVideo->FramesShown();
        w->BVideoDesativadoClick(); // back on
        QTRY_VERIFY(w->DisplayVideo->FramesShown() > shown + 3);
        w->BAtivarClick();
        QVERIFY(!w->bGravando);
        // Stopping is asynchronous, so the picture is cleared only once the capture has actually
        // stopped.
        QTRY_VERIFY(!w->DisplayVideo->HasPicture()); // once the capture has stopped
        QVERIFY(messages.isEmpty());
    }
};

QTEST_MAIN(TestRecorderCapture)
#include "test_recorder_capture.moc"
