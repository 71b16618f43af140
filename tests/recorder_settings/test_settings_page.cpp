// The settings page: the save and its checks, the folder pickers, the language choice, the
// device, input and tuner controls on a simulated card, the compressor list and the codec test,
// and the whole page used while a recording runs.
#include "immutable.h"
#include "application.h"
#include "avicheck.h"
#include "avimeta.h"
#include "devices.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "inifile.h"
#include "lcf.h"
#include "simulatedcard.h"
#include "sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace ts::forms;
using namespace ts::tuner;

namespace {

constexpr uint64_t MHz(double f) { return uint64_t(f * 1e6 + 0.5); }


struct Message {
    QString text;
    unsigned flags;
};

const QString kPlaca = QStringLiteral("Placa Simulada");

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT

    QTemporaryDir program, folders;
    QList<Message> messages;
    std::function<void()> onMessage; // runs while a message box is open
    std::unique_ptr<SimulatedCard> sim;

    QString ini() const { return program.filePath(QStringLiteral("TevraSentravVideo.ini")); }
    QString folder(const QString &name) const { return folders.filePath(name); }
    // A real folder whose name is longer than the settings file gives a value back.
    QString longFolder() const
    {
        QString path = folder("longo");
        while (path.size() <= ts::TIniFile::MaxValueLength)
            path += '/' + QString(200, u'p');
        return path;
    }
    QString library() const
    {
        return program.filePath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".lcf");
    }
    QByteArray readIni() const
    {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A window started on the settings file as it is (written with defaults when missing), shown.
    std::unique_ptr<TfrmGravaVideo> open()
    {
        auto w = std::make_unique<TfrmGravaVideo>(program.path());
        w->SaidaSom->SetDeviceName(QString()); // no sound card here
        w->Create();
        w->show();
        messages.clear();
        return w;
    }
    // A window started on a settings file holding these sections' lines, shown.
    std::unique_ptr<TfrmGravaVideo> start(const QString &configuracao, const QString &fonte,
                                          const QString &system = QString())
    {
        QFile f(ini());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QStringLiteral("[System]\n%1\n[Configuracao]\n%2\n[Fonte]\n%3\n").arg(system, configuracao, fonte).toUtf8());
        f.close();
        return open();
    }
    // The frequency the card was on at that moment (ms since the epoch), from its tuning log.
    uint64_t tunedAt(qint64 ms) const
    {
        uint64_t hz = 0;
        for (const SimulatedCard::Tuning &t : sim->TuningLog())
            if (t.atMs <= ms)
                hz = t.hz;
        return hz;
    }
    void emptyFolder(const QString &name) const
    {
        for (const QString &n : QDir(folder(name)).entryList(QDir::Files))
            QFile::remove(folder(name + "/" + n));
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Message &m : messages)
            out << m.text;
        return out;
    }
    static QStringList checked(const TCheckListBox *list)
    {
        QStringList out;
        for (int i = 0; i < list->Count(); ++i)
            if (list->Checked(i))
                out << list->ItemText(i);
        return out;
    }
    // A toggle of the check mark as the list view makes it for a click on the box or Space.
    static void toggle(TCheckListBox *list, int row)
    {
        QListWidgetItem *item = list->item(row);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }

private slots:
    void initTestCase()
    {
        qputenv("TS_UPDATE_HOST", "127.0.0.1:9"); // the start-up version query stays on this machine
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned flags) {
            messages.append({t, flags});
            if (onMessage)
                onMessage();
            return int(IDOK);
        });
        ts::media::AddSimulatedVideoDevice(kPlaca, QStringLiteral("/dev/video-sim0"));
        for (const char *d : {"rec", "Rec", "bak", "semescrita", "a\nb", "fim "})
            QVERIFY(QDir().mkpath(folder(d)));
        QVERIFY(QDir().mkpath(longFolder()));
        QFile f(folder("arquivo"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    void cleanupTestCase()
    {
        setImmutable(folder("semescrita"), false);
        ts::media::RemoveSimulatedVideoDevice(kPlaca);
        SetBackend(nullptr);
    }
    void init()
    {
        // A fresh card for each test: the composite input routed, a station on cable channel 14.
        sim = std::make_unique<SimulatedCard>("/dev/video-sim0");
        sim->AddStation(MHz(121.25));
        SetBackend(sim.get());
        QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(library());
        ts::lang::LcFreeInstance();
        onMessage = {};
    }

    // The save's checks, in their order; each refusal names its folder, stores nothing and keeps
    // the page open.
    void saveChecks_data()
    {
        QTest::addColumn<QString>("salvar");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("refusal"); // hidden label, empty when the save passes
        QTest::addColumn<QString>("salvarAfter");
        QTest::addColumn<QString>("backupAfter");
        const QString rec = folder("rec"), bak = folder("bak");
        QTest::newRow("empty recording folder") << "" << "" << "lblLocalGravacaoInformadoInvalido" << "" << "";
        QTest::newRow("missing folder") << folder("nada") << "" << "lblLocalGravacaoInformadoInvalido" << folder("nada") << "";
        QTest::newRow("a file") << folder("arquivo") << "" << "lblLocalGravacaoInformadoInvalido" << folder("arquivo") << "";
        QTest::newRow("line break in the name") << folder("a\nb") << "" << "lblLocalGravacaoInformadoInvalido" << folder("a\nb") << "";
        // Names the settings file would give back changed: the next start would record elsewhere.
        QTest::newRow("blank at the end of the name") << folder("fim ") << "" << "lblLocalGravacaoInformadoInvalido" << folder("fim ") << "";
        QTest::newRow("name longer than a setting")
            << longFolder() << "" << "lblLocalGravacaoInformadoInvalido" << longFolder() << "";
        QTest::newRow("backup name with a blank at the end")
            << rec << folder("fim ") << "lblLocalBackupInformadoInvalido" << rec << folder("fim ");
        QTest::newRow("trailing / cut") << rec + "/" << "" << "" << rec << "";
        QTest::newRow("only one / cut") << rec + "//" << "" << "" << rec + "/" << "";
        QTest::newRow("the root stays /") << "/" << bak << "" << "/" << bak;
        QTest::newRow("backup empty") << rec << "" << "" << rec << "";
        QTest::newRow("backup cut, then equal") << rec << rec + "/" << "lblLocalGravacaoDeveSerDiferenteLocalBackup" << rec << rec;
        QTest::newRow("backup differs in case only") << rec << folder("Rec") << "" << rec << folder("Rec");
        QTest::newRow("backup missing, recording folder already cut")
            << rec + "/" << folder("nada/") << "lblLocalBackupInformadoInvalido" << rec << folder("nada");
        QTest::newRow("backup a file") << rec << folder("arquivo") << "lblLocalBackupInformadoInvalido" << rec << folder("arquivo");
        // A relative name would follow the folder the recorder is started from.
        QTest::newRow("relative recording folder") << "." << "" << "lblLocalGravacaoInformadoInvalido" << "." << "";
        QTest::newRow("relative backup folder") << rec << "./" << "lblLocalBackupInformadoInvalido" << rec << ".";
    }
    void saveChecks()
    {
        QFETCH(QString, salvar);
        QFETCH(QString, backup);
        QFETCH(QString, refusal);
        auto w = start("sLocalSalvar=/antes\nsLocalBackup=/antes-bak", "sVideoDevice=Test Pattern");
        const QByteArray before = readIni();
        w->BConfigArq->click();
        QVERIFY(w->ScrollBoxConfig->isVisible());
        w->editLocalSalvar->SetText(salvar);
        w->editLocalBackup->SetText(backup);
        messages.clear();
        w->BSalvarArq->click();
        QTEST(w->editLocalSalvar->Text(), "salvarAfter");
        QTEST(w->editLocalBackup->Text(), "backupAfter");
        QCOMPARE(messages.size(), 1);
        if (!refusal.isEmpty()) {
            auto *label = w->findChild<TLabel *>(refusal);
            QCOMPARE(messages[0].text, label->Caption());
            QCOMPARE(messages[0].flags, unsigned(MB_ICONWARNING));
            QVERIFY(w->ScrollBoxConfig->isVisible());
            QCOMPARE(readIni(), before);
            QCOMPARE(w->ConfiguracaoPendente.sLocalSalvar, QStringLiteral("/antes"));
            QWidget *focus = refusal == "lblLocalBackupInformadoInvalido" ? w->editLocalBackup : w->editLocalSalvar;
            QVERIFY(w->focusWidget() == focus->focusProxy());
            // ... and in sight, though the page opened scrolled to its top.
            QWidget *vista = w->ScrollBoxConfig->viewport();
            QVERIFY(vista->rect().contains(QRect(focus->mapTo(vista, QPoint()), focus->size())));
        } else {
            QCOMPARE(messages[0].text, w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption());
            QCOMPARE(messages[0].flags, unsigned(MB_ICONINFORMATION));
            QVERIFY(!w->ScrollBoxConfig->isVisible());
            QVERIFY(!w->PlayerVideoConfig->IsOpen());
            QTEST(w->ConfiguracaoPendente.sLocalSalvar, "salvarAfter");
            QTEST(w->ConfiguracaoPendente.sLocalBackup, "backupAfter");
            QVERIFY(readIni().contains("sLocalSalvar=" + w->editLocalSalvar->Text().toUtf8() + "\n"));
        }
    }

    // A folder the recorder could not write into is refused like a missing one.
    void unwritableFoldersRefused()
    {
        if (!setImmutable(folder("semescrita"), true)) {
            if (geteuid() == 0)
                QSKIP("root on a file system without the immutable mark: every folder is writable");
            QVERIFY(QFile::setPermissions(folder("semescrita"), QFile::ReadOwner | QFile::ExeOwner));
        }
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        w->editLocalSalvar->SetText(folder("semescrita"));
        w->BSalvarArq->click();
        w->editLocalSalvar->SetText(folder("rec"));
        w->editLocalBackup->SetText(folder("semescrita"));
        w->BSalvarArq->click();
        setImmutable(folder("semescrita"), false);
        QFile::setPermissions(folder("semescrita"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(texts(), QStringList({w->lblLocalGravacaoInformadoInvalido->Caption(),
                                       w->lblLocalBackupInformadoInvalido->Caption()}));
        QVERIFY(w->ScrollBoxConfig->isVisible());
    }

    // Every control reaches its pending setting and the file; live settings stay for this run.
    void saveStoresThePageAndNotTheLiveSettings()
    {
        auto w = start("iTempoGravar=10\nsCodec=Compressor Antigo",
                       "sVideoDevice=Test Pattern\nsAudioDevice=default\nsVideoSource=Entrada Antiga");
        w->BConfigArq->click();
        QCOMPARE(w->ComboBoxVideoDevice->currentText(), QStringLiteral("Test Pattern"));
        QCOMPARE(w->ComboBoxAudioDevice->currentText(), QStringLiteral("Default")); // case ignored
        w->ComboBoxAudioDevice->setCurrentIndex(w->ComboBoxAudioDevice->findText(QStringLiteral("Test Tone")));
        QCOMPARE(w->CheckListBoxVideoSource->Count(), 0); // the synthetic device has no inputs
        QCOMPARE(checked(w->CheckListBoxCompressor), QStringList()); // not installed: none checked
        w->CheckAutoGravar->SetChecked(true);
        w->EditDias->SetValue(7);
        w->EditTempoGravaArq->SetValue(15);
        w->editLocalSalvar->SetText(folder("rec"));
        w->ComboBoxTamanhoVideo->setCurrentIndex(5);
        w->RadioGroupInputType->SetItemIndex(1);
        w->EditCanal->SetValue(14);
        w->RadioButtonFM->SetChecked(true);
        w->BSalvarArq->click();
        const QByteArray file = readIni();
        for (const char *line : {"sAutoGravar=S\n", "iDiasGravar=7\n", "iTempoGravar=15\n", "sVideoDevice=Test Pattern\n",
                                 "sAudioDevice=Test Tone\n", "iTamanhoCaptura=5\n", "iTipoEntrada=1\n", "iCanal=14\n",
                                 "iModo=3\n", "sVideoSource=Entrada Antiga\n", "sCodec=Compressor Antigo\n"})
            QVERIFY2(file.contains(line), line);
        QCOMPARE(w->iTempoGravar, 10); // the running recorder keeps its file length
        QCOMPARE(w->TimerRecord->interval(), 10 * 60000);
        QCOMPARE(w->sAutoGravar, QStringLiteral("N"));
    }

    // The spin edits hold their limits: a file length of 1440 minutes cannot be entered.
    void spinEditLimits()
    {
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        w->EditTempoGravaArq->selectAll();
        QTest::keyClicks(w->EditTempoGravaArq, "1440");
        QVERIFY(w->EditTempoGravaArq->Value() <= 60);
        w->EditTempoGravaArq->SetValue(1440);
        QCOMPARE(w->EditTempoGravaArq->Value(), 60);
        w->EditTempoGravaArq->SetValue(1);
        QCOMPARE(w->EditTempoGravaArq->Value(), 10);
        w->EditDias->SetValue(0);
        QCOMPARE(w->EditDias->Value(), 1);
        w->EditDias->SetValue(100000);
        QCOMPARE(w->EditDias->Value(), 100000);
    }

    // A settings file that cannot be written: its report, the page stays open, no restart message.
    void unwritableSettingsFile()
    {
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        QVERIFY(QFile::setPermissions(ini(), QFile::ReadOwner));
        const QByteArray before = readIni();
        w->BConfigArq->click();
        w->editLocalSalvar->SetText(folder("rec"));
        messages.clear();
        w->BSalvarArq->click();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("Unable to write to %1").arg(ini()));
        QVERIFY(w->ScrollBoxConfig->isVisible());
        QCOMPARE(readIni(), before);
        QCOMPARE(w->ConfiguracaoPendente.sLocalSalvar, folder("rec")); // held for a later save
    }

    // One dialog for both edits: it starts at an edit's folder when that exists, else at the
    // folder last chosen; cancel changes nothing.
    void folderPickers()
    {
        QStringList started, titles;
        QString answer;
        TFolderDialog::SetHook([&](const QString &title, QString &path) {
            started << path;
            titles << title;
            if (answer.isEmpty())
                return false;
            path = answer;
            return true;
        });
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        answer = folder("rec");
        w->editLocalSalvar->Button()->click();
        QCOMPARE(w->editLocalSalvar->Text(), folder("rec"));
        answer.clear();
        w->editLocalBackup->Button()->click(); // empty edit: starts at the last folder; cancelled
        QCOMPARE(w->editLocalBackup->Text(), QString());
        w->editLocalBackup->SetText(folder("bak"));
        w->editLocalBackup->Button()->click(); // an existing folder in the edit: starts there
        w->editLocalBackup->SetText(folder("nada"));
        w->editLocalBackup->Button()->click(); // a missing one: the dialog keeps its folder
        QCOMPARE(w->editLocalBackup->Text(), folder("nada"));
        TFolderDialog::SetHook({});
        QCOMPARE(started, QStringList({QString(), folder("rec"), folder("bak"), folder("bak")}));
        QCOMPARE(titles.first(), QStringLiteral("Local de gravação do arquivo:"));
    }

    // The language changes at once and only the save stores it; cancel returns to the stored one.
    void languageChoice()
    {
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        auto w = start(QString(), "sVideoDevice=Test Pattern", "iIdioma=0");
        // Qt's own dialogs (the folder browser) speak the window's language.
        const auto pastaDialogo = []() { return QCoreApplication::translate("QFileDialog", "Look in:"); };
        QVERIFY(pastaDialogo() != QStringLiteral("Look in:"));
        QVERIFY(w->LabelDispositivo->Caption().endsWith(QStringLiteral("Conectado")));
        w->BConfigArq->click();
        QCOMPARE(w->CBIdiomas->currentIndex(), 0);
        QTest::keyClick(w->CBIdiomas, Qt::Key_Down); // the operator picks the second language
        QCOMPARE(w->CBIdiomas->currentIndex(), 1);
        QCOMPARE(pastaDialogo(), QStringLiteral("Look in:"));
        QVERIFY(w->LabelDispositivo->Caption().endsWith(QStringLiteral("Connected")));
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Save"));
        QCOMPARE(w->RadioGroupInputType->Properties()->Items()->Item(0)->property("Caption").toString(),
                 QStringLiteral("Cable"));
        QCOMPARE(w->ComboBoxTamanhoVideo->itemText(0), QStringLiteral("Original video size"));
        QCOMPARE(w->MenuAtivar_Desativar->Caption(), QStringLiteral("Record"));
        QCOMPARE(w->lblSelecioneUmCodec->Caption(), QStringLiteral("Select a codec"));
        QCOMPARE(w->iIdioma, 0);
        // The status panel makes room for the longer texts: nothing cut off, nothing overlapping.
        for (TLabel *l : {w->LDuracao, w->Label4, w->Label5, w->LEspaco, w->LEspacoOcupado})
            QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()), qPrintable(l->text()));
        QVERIFY(w->LTempo->x() > w->Label4->geometry().right());
        QVERIFY(w->BarraProgressoEspaco->x() > w->Label5->geometry().right());

        w->BCancelarURL->click();
        QVERIFY(!w->ScrollBoxConfig->isVisible());
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Salvar"));
        QCOMPARE(w->lblSelecioneUmCodec->Caption(), QStringLiteral("Selecione um codec"));
        QVERIFY(pastaDialogo() != QStringLiteral("Look in:"));
        QVERIFY(w->LabelDispositivo->Caption().endsWith(QStringLiteral("Conectado")));

        // Chosen, then the page closed with the settings button: in use, not stored.
        w->BConfigArq->click();
        QTest::keyClick(w->CBIdiomas, Qt::Key_Down);
        w->BConfigArq->click();
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Save"));
        QCOMPARE(w->iIdioma, 0);
        w->SalvarConfiguracao();
        QVERIFY(readIni().contains("iIdioma=0\n"));

        // The save stores it.
        w->BConfigArq->click();
        w->editLocalSalvar->SetText(folder("rec"));
        w->BSalvarArq->click();
        QCOMPARE(texts().last(), QStringLiteral("Restart the program for the changes to take effect"));
        QCOMPARE(w->iIdioma, 1);
        QVERIFY(readIni().contains("iIdioma=1\n"));
        w.reset();
        ts::lang::LcFreeInstance();
    }

    // The tuner controls follow the card: modes it offers, its channel range, its inputs.
    void tunerFill_data()
    {
        QTest::addColumn<bool>("tuner");
        QTest::addColumn<bool>("fm");
        QTest::addColumn<QList<bool>>("modes"); // TV, FM, Satélite, AM enabled
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("highest");
        // The saved input type (0, cable, by default) sets the channel plan's limits.
        QTest::newRow("TV and FM") << true << true << QList<bool>{true, true, false, false} << 1 << 125;
        QTest::newRow("TV only") << true << false << QList<bool>{true, false, false, false} << 1 << 125;
        QTest::newRow("no tuner") << false << true << QList<bool>{false, false, false, false} << INT_MIN << INT_MAX;
    }
    void tunerFill()
    {
        QFETCH(bool, tuner);
        QFETCH(bool, fm);
        QFETCH(QList<bool>, modes);
        sim->SetTunerPresent(tuner);
        sim->SetFmBand(fm);
        auto w = start(QString(), QStringLiteral("sVideoDevice=%1\nsVideoSource=video svideo").arg(kPlaca));
        w->PlayerVideo->VideoSources.SetEnabled(0, true); // the card now routes another input
        w->BConfigArq->click();
        QVERIFY(w->PlayerVideoConfig->IsOpen());
        QVERIFY(messages.isEmpty());
        QCOMPARE(w->TunerGroupBox->isEnabled(), tuner);
        // The labels of a disabled tuner group are drawn grey, as its other controls: no white.
        const QImage canal = w->LabelCanal->grab().toImage();
        bool branco = false;
        for (int y = 0; y < canal.height(); ++y)
            for (int x = 0; x < canal.width(); ++x)
                branco = branco || qGray(canal.pixel(x, y)) > 200;
        QCOMPARE(branco, tuner);
        QCOMPARE(QList<bool>({w->RadioButtonTV->isEnabled(), w->RadioButtonFM->isEnabled(),
                              w->RadioButtonSatelite->isEnabled(), w->RadioButtonAM->isEnabled()}),
                 modes);
        QTEST(w->EditCanal->minimum(), "lowest");
        QTEST(w->EditCanal->maximum(), "highest");
        QCOMPARE(w->CheckListBoxVideoSource->Count(), 3);
        QCOMPARE(w->CheckListBoxAudioSource->Count(), 2);
        // The routed input and the saved one (its name in any case) both carry a mark.
        QCOMPARE(checked(w->CheckListBoxVideoSource), QStringList({"Video Tuner", "Video SVideo"}));
        QCOMPARE(sim->RoutedInput(), 0); // the fill marks; it does not switch the device
        QVERIFY(!w->Preenchendo);
        w->BConfigArq->click();
        QVERIFY(!w->PlayerVideoConfig->IsOpen());
        QCOMPARE(sim->OpenCount(), 1); // the live capture's
    }

    // Mode, input type and channel as the operator sets them; the readouts of the status display.
    void tunerControls()
    {
        auto w = start(QString(), QStringLiteral("sVideoDevice=%1\niModo=0\niTipoEntrada=-1\niCanal=0").arg(kPlaca));
        w->PlayerVideoConfig->TVTuner.SetMode(tvmCurrent);
        w->BConfigArq->click();
        // A current mode and input type of the card's own: no button, no position.
        QCOMPARE(w->RadioGroupInputType->ItemIndex(), -1);
        QVERIFY(!w->RadioButtonTV->Checked() && !w->RadioButtonFM->Checked());
        // Opening the page passed nothing to the card: the channel only met its new limits.
        QVERIFY(w->PlayerVideoConfig->TVTuner.UseCurrent());
        QCOMPARE(sim->FrequencyHz(), quint64(0));
        w->RadioGroupInputType->SetItemIndex(0); // "Cabo"
        QCOMPARE(w->PlayerVideoConfig->TVTuner.InputType(), tviCable);
        w->RadioButtonTV->click();
        QCOMPARE(w->PlayerVideoConfig->TVTuner.Mode(), tvmTV);
        toggle(w->CheckListBoxVideoSource, 0); // the tuner input routed
        w->EditCanal->SetLimits(1, 125); // cable plan
        w->PlayerVideoConfig->TVTuner.SetUseCurrent(true);
        w->EditCanal->SetValue(14);
        QVERIFY(!w->PlayerVideoConfig->TVTuner.UseCurrent());
        QCOMPARE(sim->FrequencyHz(), MHz(121.25));

        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->TVSignalLabel->Caption(), QStringLiteral("Sintonizado"));
        QCOMPARE(w->TVVideoFqLabel->Caption(), QStringLiteral("Vídeo Fq. = 121250000"));
        QCOMPARE(w->TVAudioFqLabel->Caption(), QStringLiteral("Áudio Fq. = 125750000"));
        // The about button hides the page but leaves its capture open: the readout goes on.
        w->BSobre->click();
        QVERIFY(!w->ScrollBoxConfig->isVisible() && w->PlayerVideoConfig->IsOpen());
        w->EditCanal->SetValue(15);
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->TVSignalLabel->Caption(), QStringLiteral("Sem sinal"));
        w->BSobre->click();

        // A mode button checked by an earlier fill stays checked when the card reports no mode.
        w->PlayerVideoConfig->TVTuner.SetMode(tvmCurrent);
        w->BCarregar->click();
        QVERIFY(w->RadioButtonTV->Checked());
    }

    // The lists always show the inputs as the card reports them after a toggle.
    void inputToggles()
    {
        auto w = start(QString(), QStringLiteral("sVideoDevice=%1").arg(kPlaca));
        w->BConfigArq->click();
        TCheckListBox *video = w->CheckListBoxVideoSource;
        QCOMPARE(checked(video), QStringList({"Video Composite"}));
        toggle(video, 1); // unchecking the only routed input: the card keeps it, the mark returns
        QCOMPARE(checked(video), QStringList({"Video Composite"}));
        toggle(video, 2); // another input: the single mark moves
        QCOMPARE(checked(video), QStringList({"Video SVideo"}));
        QCOMPARE(sim->RoutedInput(), 2);
        QCOMPARE(video->currentRow(), 2);
        toggle(video, 0);
        QCOMPARE(checked(w->CheckListBoxAudioSource), QStringList({"Audio Tuner"})); // the sound follows
        // Loading again reopens the card and fills both lists from scratch.
        w->BCarregar->click();
        QCOMPARE(video->Count(), 3);
        QCOMPARE(checked(video), QStringList({"Video Tuner"}));
        QCOMPARE(sim->OpenCount(), 2); // the live capture and the page's
    }

    // A device that vanishes while the page is open: the next load says there is no video device.
    void deviceVanishes()
    {
        auto w = start(QString(), QStringLiteral("sVideoDevice=%1").arg(kPlaca));
        w->BConfigArq->click();
        QCOMPARE(w->CheckListBoxVideoSource->Count(), 3);
        ts::media::RemoveSimulatedVideoDevice(kPlaca);
        w->BCarregar->click();
        ts::media::AddSimulatedVideoDevice(kPlaca, QStringLiteral("/dev/video-sim0"));
        QCOMPARE(texts(), QStringList({w->lblSemDispositivoEntradaVideoConfigurado->Caption()}));
        QCOMPARE(messages[0].flags, unsigned(MB_ICONINFORMATION));
        QVERIFY(!w->PlayerVideoConfig->IsOpen());
        QCOMPARE(w->CheckListBoxVideoSource->Count(), 0);
        QVERIFY(!w->TunerGroupBox->isEnabled());
    }

    // One compressor at most, moved by a click and never removed by one; the save stores it.
    void compressorChoice()
    {
        const QStringList installed = ts::media::VideoLogger::InstalledCompressors();
        if (installed.size() < 3)
            QSKIP("fewer than three compressors installed");
        auto w = start(QStringLiteral("sCodec=%1").arg(installed[0]), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        TCheckListBox *list = w->CheckListBoxCompressor;
        QCOMPARE(list->Count(), installed.size());
        QCOMPARE(checked(list), QStringList({installed[0]}));
        toggle(list, 2);
        QCOMPARE(checked(list), QStringList({installed[2]}));
        toggle(list, 2); // a click on the checked item leaves it checked
        QCOMPARE(checked(list), QStringList({installed[2]}));
        w->editLocalSalvar->SetText(folder("rec"));
        w->BSalvarArq->click();
        QVERIFY(readIni().contains(("sCodec=" + installed[2] + "\n").toUtf8()));
    }

    // The codec test succeeds only for a compressor that really encodes a stream.
    void codecTest_data()
    {
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<QString>("result");
        QTest::addColumn<unsigned>("icon");
        QTest::newRow("none checked") << "" << "lblSelecioneUmCodec" << unsigned(MB_ICONWARNING);
        QTest::newRow("MPEG-4 works") << "libav MPEG-4 part 2 encoder" << "lblCodecCarregadoSucesso"
                                      << unsigned(MB_ICONINFORMATION);
        QTest::newRow("MPEG-1 fails once frames flow")
            << "libav MPEG-1 video encoder" << "lblNaoPossivelCarregarCodecSelecionado" << unsigned(MB_ICONWARNING);
    }
    void codecTest()
    {
        QFETCH(QString, compressor);
        QFETCH(QString, result);
        auto w = start(QStringLiteral("sCodec=%1").arg(compressor), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        if (!compressor.isEmpty() && w->CheckListBoxCompressor->FirstChecked() < 0)
            QSKIP("compressor not installed here");
        messages.clear();
        w->BCarregarCodec->click();
        QCOMPARE(texts(), QStringList({w->findChild<TLabel *>(result)->Caption()}));
        QTEST(messages[0].flags, "icon");
        QCOMPARE(w->GravaVideoTemp->VideoCompression.Compressions.Count(), 1);
        QCOMPARE(w->GravaVideoTemp->VideoCompression.Compressions[0].Compressor, compressor);
        QVERIFY(w->BCarregarCodec->isEnabled());
        QCOMPARE(w->ConfiguracaoPendente.sCodec, compressor); // the test stores nothing
        QCOMPARE(w->GravaVideo->VideoCompression.Compressions[0].Compressor, w->sCodec); // nor passes it on
    }

    // A fresh install with a tuner card chosen: the save writes the operator's choices and
    // nothing else, line by line; the next start's page tunes nothing and a save with nothing
    // changed leaves the file as it is.
    void freshInstallSaveWritesOnlyTheChoices()
    {
        QFile::remove(ini());
        auto w = open();
        const QByteArray fresh = readIni();
        for (const char *line : {"iModo=0", "iCanal=0", "sVideoSource=", "sAudioSource=", "iIdioma=-1"})
            QVERIFY2(fresh.split('\n').contains(line), line);
        w->BConfigArq->click();
        w->ComboBoxVideoDevice->setCurrentIndex(w->ComboBoxVideoDevice->findText(kPlaca));
        w->BCarregar->click();
        QVERIFY(w->PlayerVideoConfig->IsOpen());
        QVERIFY(w->RadioButtonTV->Checked()); // what the card reports: shown, not chosen
        QCOMPARE(checked(w->CheckListBoxVideoSource), QStringList({"Video Composite"}));
        w->editLocalSalvar->SetText(folder("rec"));
        w->BSalvarArq->click();
        QVERIFY(!w->ScrollBoxConfig->isVisible());
        QList<QByteArray> expected = fresh.split('\n');
        for (QByteArray &line : expected) {
            if (line.startsWith("sVideoDevice="))
                line = "sVideoDevice=" + kPlaca.toUtf8();
            else if (line.startsWith("sLocalSalvar="))
                line = "sLocalSalvar=" + QFile::encodeName(folder("rec"));
        }
        QCOMPARE(readIni().split('\n'), expected);
        QCOMPARE(sim->TuningLog().size(), size_t(0));

        // The next start: the card is opened with no channel stored, and the page opened on it
        // leaves its tuning alone.
        w.reset();
        const QByteArray saved = readIni();
        w = open();
        w->BConfigArq->click();
        QCOMPARE(w->CheckListBoxVideoSource->Count(), 3);
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(sim->TuningLog().size(), size_t(0)); // not 73.25 MHz (cable channel 1)
        w->BSalvarArq->click();
        QCOMPARE(texts(), QStringList({w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption()}));
        QCOMPARE(readIni(), saved);
        QCOMPARE(sim->TuningLog().size(), size_t(0));
        // A choice of the operator's is passed on and stored.
        w->BConfigArq->click();
        w->EditCanal->SetValue(14);
        QCOMPARE(sim->FrequencyHz(), MHz(121.25));
        w->BSalvarArq->click();
        QVERIFY(readIni().contains("\niCanal=14\n"));
        QVERIFY(readIni().contains("\niModo=0\n"));
    }

    // Saved values the page cannot show as they are stay as saved through a save that changes
    // nothing, byte for byte, and the page passes none of them to the card.
    void untouchedSaveKeepsWhatThePageCannotShow()
    {
        auto w = start(QStringLiteral("sAutoGravar=s\niDiasGravar=0\niTempoGravar=5000\nsCodec=Compressor Sumido\n"
                                      "sLocalSalvar=%1").arg(folder("rec")),
                       QStringLiteral("sVideoDevice=%1\nsAudioDevice=test tone\nsVideoSource=Entrada Sumida\n"
                                      "sAudioSource=audio line\niModo=7\niTipoEntrada=5\niCanal=500\niTamanhoCaptura=42").arg(kPlaca));
        const size_t tunings = sim->TuningLog().size();
        // The file as every save writes it: all keys.
        w->SalvarConfiguracao();
        const QByteArray before = readIni();
        w->BConfigArq->click();
        QCOMPARE(w->ComboBoxAudioDevice->currentText(), QStringLiteral("Test Tone"));
        QVERIFY(checked(w->CheckListBoxAudioSource).contains("Audio Line"));
        w->BSalvarArq->click();
        QCOMPARE(texts(), QStringList({w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption()}));
        QCOMPARE(readIni(), before);
        QCOMPARE(sim->TuningLog().size(), tunings);
    }

    // Record pressed while the page holds the card on a channel of its own: the card is back on
    // the recording's tuning before the first picture of the file; while it records, the page's
    // FM choice is kept for the save and the readouts say what the card receives.
    void recordWhileThePageHoldsAChangedChannel()
    {
        auto w = start(QStringLiteral("sLocalSalvar=%1").arg(folder("rec")),
                       QStringLiteral("sVideoDevice=%1\niModo=1\niTipoEntrada=0\niCanal=100").arg(kPlaca));
        emptyFolder("rec");
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        w->BConfigArq->click();
        w->EditCanal->SetValue(14);
        QCOMPARE(sim->FrequencyHz(), MHz(121.25));
        w->BAtivar->click();
        QVERIFY(w->bGravando);
        QTest::qWait(800);
        w->RadioButtonFM->click();
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->TVVideoFqLabel->Caption(), QStringLiteral("Vídeo Fq. = 649250000"));
        QCOMPARE(w->TVAudioFqLabel->Caption(), QStringLiteral("Áudio Fq. = 653750000"));
        w->BDesativar->click();
        w->WaitForFiles();

        const QStringList files = QDir(folder("rec")).entryList({"*.avi"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const ts::avi::HeaderInfo header = ts::avi::ReadHeaderInfo(folder("rec/" + files[0]));
        QVERIFY(header.start.has_value());
        const qint64 first = header.start->toMSecsSinceEpoch();
        QCOMPARE(tunedAt(first), MHz(649.25));
        for (const SimulatedCard::Tuning &t : sim->TuningLog())
            if (t.atMs > first)
                QCOMPARE(t.hz, MHz(649.25));
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
    }

    // Cancel after a language choice while none is stored: the window and the language box are
    // back as they were before the page opened, and a save without a choice stores none.
    void cancelLanguageChoiceWithNoneStored()
    {
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", library()));
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        QCOMPARE(w->iIdioma, -1);
        const int shown = w->CBIdiomas->currentIndex();
        const QString shownText = w->CBIdiomas->currentText();
        QVERIFY(shown >= 0 && !shownText.isEmpty());
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Salvar"));
        w->BConfigArq->click();
        QTest::keyClick(w->CBIdiomas, Qt::Key_Down);
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Save"));
        w->BCancelarURL->click();
        QCOMPARE(w->BSalvarArq->Caption(), QStringLiteral("Salvar"));
        QCOMPARE(w->lblSelecioneUmCodec->Caption(), QStringLiteral("Selecione um codec"));
        w->BConfigArq->click();
        QCOMPARE(w->CBIdiomas->currentIndex(), shown);
        QCOMPARE(w->CBIdiomas->currentText(), shownText);
        w->editLocalSalvar->SetText(folder("rec"));
        w->BSalvarArq->click();
        QCOMPARE(w->iIdioma, -1);
        QVERIFY(readIni().contains("\niIdioma=-1\n"));
        w.reset();
        ts::lang::LcFreeInstance();
    }

    // A stored compressor name in other letter case: shown checked, tested by the save as any
    // other, and kept as stored.
    void compressorNameInOtherCase_data()
    {
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<bool>("refused");
        QTest::newRow("MPEG-4 records") << "libav MPEG-4 part 2 encoder" << false;
        QTest::newRow("MPEG-1 cannot at 352x288") << "libav MPEG-1 video encoder" << true;
    }
    void compressorNameInOtherCase()
    {
        QFETCH(QString, compressor);
        QFETCH(bool, refused);
        if (!ts::media::VideoLogger::InstalledCompressors().contains(compressor))
            QSKIP("compressor not installed here");
        auto w = start(QStringLiteral("sLocalSalvar=%1\nsCodec=%2").arg(folder("rec"), compressor.toUpper()),
                       "sVideoDevice=Test Pattern\niTamanhoCaptura=6");
        w->SalvarConfiguracao(); // every key written
        const QByteArray before = readIni();
        w->BConfigArq->click();
        QCOMPARE(checked(w->CheckListBoxCompressor), QStringList({compressor}));
        w->BSalvarArq->click();
        QCOMPARE(w->GravaVideoTemp->VideoCompression.Compressions.Count(), 1);
        QCOMPARE(w->GravaVideoTemp->VideoCompression.Compressions[0].Compressor, compressor);
        if (refused) {
            QCOMPARE(texts(), QStringList({w->lblNaoPossivelCarregarCodecSelecionado->Caption()}));
            QVERIFY(w->ScrollBoxConfig->isVisible());
        } else {
            QCOMPARE(texts(), QStringList({w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption()}));
        }
        QCOMPARE(readIni(), before);
    }

    // The page stays where the operator scrolled it while the codec test runs and after it.
    void codecTestKeepsTheScrollPosition()
    {
        const QString compressor = QStringLiteral("libav MPEG-4 part 2 encoder");
        if (!ts::media::VideoLogger::InstalledCompressors().contains(compressor))
            QSKIP("compressor not installed here");
        auto w = start(QStringLiteral("sCodec=%1").arg(compressor), "sVideoDevice=Test Pattern");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->BConfigArq->click(); // the focus goes to the device box at the top
        QScrollBar *bar = w->ScrollBoxConfig->verticalScrollBar();
        w->ScrollBoxConfig->ensureWidgetVisible(w->BCarregarCodec);
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);
        QList<int> during;
        connect(bar, &QScrollBar::valueChanged, this, [&](int v) { during << v; });
        int atMessage = -1;
        onMessage = [&]() { atMessage = bar->value(); };
        QTest::mouseClick(w->BCarregarCodec, Qt::LeftButton);
        QCOMPARE(texts(), QStringList({w->lblCodecCarregadoSucesso->Caption()}));
        QCOMPARE(atMessage, scrolled);
        QCOMPARE(bar->value(), scrolled);
        QCOMPARE(during, QList<int>());
    }

    // A checked radio button, check box or check-list item carries a strong mark the unchecked
    // one lacks.
    void checkMarksReadable()
    {
        auto w = start(QString(), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        const auto marca = [](QWidget *c) {
            const QImage img = c->grab().toImage();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor p = img.pixelColor(x, y);
                    n += p.blue() > 180 && p.red() < 80; // the mark's blue, far from white and grey
                }
            return n;
        };
        w->TunerGroupBox->setEnabled(true); // the synthetic device has no tuner
        for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{w->CheckAutoGravar, w->RadioButtonAM}) {
            b->setEnabled(true);
            b->setChecked(false);
            QCOMPARE(marca(b), 0);
            b->setChecked(true);
            QVERIFY2(marca(b) >= 12, qPrintable(b->objectName()));
        }
        // The marks of the check lists are the same blue.
        TCheckListBox *list = w->CheckListBoxCompressor;
        QVERIFY(list->Count() > 0);
        list->setCurrentRow(-1);
        for (int i = 0; i < list->Count(); ++i)
            list->SetChecked(i, false);
        QCoreApplication::processEvents();
        QCOMPARE(marca(list->viewport()), 0);
        list->SetChecked(0, true);
        QCoreApplication::processEvents(); // the list lays its items out anew
        QVERIFY(marca(list->viewport()) >= 12);
        if (qEnvironmentVariableIsSet("TS_SHOT"))
            w->ScrollBoxConfig->widget()->grab().save(qEnvironmentVariable("TS_SHOT"));
    }

    // Saved tunings through open, close, cancel and save with the card's own limits: the page shows
    // the saved channel, leaves the card as the live capture tuned it and the file as it was.
    void savedTunings_data()
    {
        QTest::addColumn<bool>("tuner");
        QTest::addColumn<int>("modo");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("canal");
        QTest::addColumn<quint64>("hz"); // what the live capture tuned the card to at the start
        QTest::newRow("cable 100") << true << 1 << 0 << 100 << quint64(MHz(649.25));
        QTest::newRow("cable 1") << true << 1 << 0 << 1 << quint64(MHz(73.25));
        QTest::newRow("antenna 69") << true << 1 << 1 << 69 << quint64(MHz(801.25));
        QTest::newRow("FM 98.1 MHz") << true << 3 << 0 << 98100000 << quint64(MHz(98.1));
        QTest::newRow("satellite") << true << 2 << 0 << 5 << quint64(0); // the card has no satellite band
        QTest::newRow("no tuner") << false << 1 << 0 << 100 << quint64(0);
    }
    void savedTunings()
    {
        QFETCH(bool, tuner);
        QFETCH(int, modo);
        QFETCH(int, tipo);
        QFETCH(int, canal);
        QFETCH(quint64, hz);
        sim->SetTunerPresent(tuner);
        auto w = start(QStringLiteral("sLocalSalvar=%1").arg(folder("rec")),
                       QStringLiteral("sVideoDevice=%1\niModo=%2\niTipoEntrada=%3\niCanal=%4").arg(kPlaca).arg(modo).arg(tipo).arg(canal));
        QCOMPARE(quint64(sim->FrequencyHz()), hz);
        const QByteArray before = readIni();
        const int routed = sim->RoutedInput();
        const auto leftAlone = [&]() {
            QCOMPARE(quint64(sim->FrequencyHz()), hz);
            QCOMPARE(sim->RoutedInput(), routed);
            QVERIFY(!w->PlayerVideoConfig->IsOpen());
        };
        w->BConfigArq->click();
        QCOMPARE(w->EditCanal->Value(), canal);
        QCOMPARE(w->RadioGroupInputType->ItemIndex(), tipo);
        QCOMPARE(w->RadioButtonFM->Checked(), modo == 3);
        QCOMPARE(w->RadioButtonSatelite->Checked(), modo == 2);
        w->BConfigArq->click();
        leftAlone();
        QCOMPARE(readIni(), before);
        w->BConfigArq->click();
        w->BCancelarURL->click();
        leftAlone();
        QCOMPARE(readIni(), before);
        w->BConfigArq->click();
        w->BSalvarArq->click();
        QCOMPARE(texts(), QStringList({w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption()}));
        leftAlone();
        const ts::TIniFile file(ini());
        QCOMPARE(file.ReadInteger("Fonte", "iModo", -9), modo);
        QCOMPARE(file.ReadInteger("Fonte", "iTipoEntrada", -9), tipo);
        QCOMPARE(file.ReadInteger("Fonte", "iCanal", -9), canal);
    }

    // What the page changes on the card is put back when it closes; while the card records, the
    // page passes no tuner or input change to it and keeps them for the save.
    void pageLeavesTheLiveCardAlone()
    {
        auto w = start(QStringLiteral("sLocalSalvar=%1").arg(folder("rec")),
                       QStringLiteral("sVideoDevice=%1\niModo=1\niTipoEntrada=0\niCanal=100").arg(kPlaca));
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        QCOMPARE(sim->RoutedInput(), 1);
        // Not recording: the card follows the page while it is open, and is put back at cancel.
        w->BConfigArq->click();
        w->EditCanal->SetValue(14);
        toggle(w->CheckListBoxVideoSource, 0);
        QCOMPARE(sim->FrequencyHz(), MHz(121.25));
        QCOMPARE(sim->RoutedInput(), 0);
        w->BCancelarURL->click();
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        QCOMPARE(sim->RoutedInput(), 1);

        // A recording that begins while the page has changed the card gets the card back at once
        // (the status timer's next tick); from then on the card stays as the recording uses it,
        // and the choices reach the file.
        for (const QString &n : QDir(folder("rec")).entryList(QDir::Files))
            QFile::remove(folder("rec/" + n));
        w->BConfigArq->click();
        w->EditCanal->SetValue(14);
        QCOMPARE(sim->FrequencyHz(), MHz(121.25));
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        w->EditCanal->SetValue(20);
        w->RadioGroupInputType->SetItemIndex(1);
        toggle(w->CheckListBoxVideoSource, 2);
        QCOMPARE(checked(w->CheckListBoxVideoSource), QStringList({"Video SVideo"}));
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        QCOMPARE(sim->RoutedInput(), 1);
        w->BSalvarArq->click();
        QCOMPARE(sim->FrequencyHz(), MHz(649.25));
        QCOMPARE(sim->RoutedInput(), 1);
        QVERIFY(w->bGravando);
        w->BAtivarClick();
        w->WaitForFiles();
        const QByteArray file = readIni();
        for (const char *line : {"iCanal=20\n", "iTipoEntrada=1\n", "sVideoSource=Video SVideo\n"})
            QVERIFY2(file.contains(line), line);
    }

    // The wheel over a control scrolls the page; only a control the operator gave the focus takes it.
    void wheelScrollsThePage_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("spin edit") << "EditDias";
        QTest::newRow("device box the page gave the focus") << "ComboBoxVideoDevice";
        QTest::newRow("combo box") << "ComboBoxAudioDevice";
        QTest::newRow("check list") << "CheckListBoxCompressor";
        QTest::newRow("frame size box") << "ComboBoxTamanhoVideo";
    }
    void wheelScrollsThePage()
    {
        QFETCH(QString, control);
        auto w = start(QString(), "sVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=5");
        w->BConfigArq->click();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QWidget *c = w->findChild<QWidget *>(control);
        QVERIFY(c);
        QScrollBar *bar = w->ScrollBoxConfig->verticalScrollBar();
        const auto value = [&]() -> QVariant {
            if (auto *spin = qobject_cast<QSpinBox *>(c))
                return spin->value();
            if (auto *combo = qobject_cast<QComboBox *>(c))
                return combo->currentIndex();
            return static_cast<QAbstractScrollArea *>(c)->verticalScrollBar()->value();
        };
        const auto wheel = [&]() {
            QWidget *target = c->childAt(c->rect().center());
            if (!target)
                target = c;
            const QPointF at = target->mapFrom(c, QPointF(c->rect().center()));
            QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            // As from the mouse: spontaneous, so that it travels up to the page when not taken
            // (sendEvent would make it a program's event, which stays where it is sent).
            QSpontaneKeyEvent::setSpontaneous(&e);
            qApp->notify(target, &e);
        };
        if (auto *combo = qobject_cast<QComboBox *>(c))
            combo->setCurrentIndex(0); // a wheel notch down can move it
        w->ComboBoxVideoDevice->setFocus();
        const QVariant before = value();
        w->ScrollBoxConfig->ensureWidgetVisible(c);
        const int scrolled = bar->value();
        wheel();
        QCOMPARE(value(), before);
        QVERIFY2(bar->value() > scrolled, qPrintable(QString::number(bar->value())));
        c->clearFocus();
        c->setFocus(Qt::MouseFocusReason); // the operator clicks into it
        QVERIFY(c->hasFocus());
        const int page = bar->value();
        wheel();
        QCOMPARE(bar->value(), page);
        if (!qobject_cast<QAbstractScrollArea *>(c)) // a list scrolls its own items, when it has more
            QVERIFY(value() != before);
    }

    // A card absent at the save: its name, tuning, inputs and frame size stay saved.
    void saveWithTheDeviceAbsent()
    {
        const QString fonte = QStringLiteral("sVideoDevice=%1\nsAudioDevice=Placa de Som Sumida\nsVideoSource=Video Tuner\n"
                                             "sAudioSource=Audio Tuner\niModo=3\niTipoEntrada=1\niCanal=98100000\n"
                                             "iTamanhoCaptura=6").arg(kPlaca);
        ts::media::RemoveSimulatedVideoDevice(kPlaca);
        auto w = start(QStringLiteral("sLocalSalvar=%1").arg(folder("rec")), fonte);
        w->BConfigArq->click();
        QCOMPARE(texts(), QStringList({w->lblSemDispositivoEntradaVideoConfigurado->Caption()}));
        w->BSalvarArq->click();
        ts::media::AddSimulatedVideoDevice(kPlaca, QStringLiteral("/dev/video-sim0"));
        QVERIFY(!w->ScrollBoxConfig->isVisible());
        const QByteArray file = readIni();
        for (const QString &line : fonte.split('\n'))
            QVERIFY2(file.contains((line + '\n').toUtf8()), qPrintable(line));
    }

    // Stored retention and file length outside the page's limits: shown as the recorder uses
    // them, and kept as stored by a save that does not change them.
    void storedPeriodsAsTheRecorderUsesThem_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("dias");
        QTest::addColumn<int>("minutos");
        QTest::newRow("0 days, 0 minutes") << "iDiasGravar=0\niTempoGravar=0" << 30 << 10;
        QTest::newRow("negative") << "iDiasGravar=-4\niTempoGravar=-1" << 30 << 10;
        QTest::newRow("5 minutes") << "iDiasGravar=2\niTempoGravar=5" << 2 << 5;
        QTest::newRow("a day per file") << "iDiasGravar=400\niTempoGravar=1440" << 400 << 1440;
        QTest::newRow("beyond a day") << "iDiasGravar=1\niTempoGravar=5000" << 1 << 1440;
    }
    void storedPeriodsAsTheRecorderUsesThem()
    {
        QFETCH(QString, stored);
        QFETCH(int, dias);
        QFETCH(int, minutos);
        auto w = start(stored + QStringLiteral("\nsLocalSalvar=%1").arg(folder("rec")), "sVideoDevice=Test Pattern");
        w->BConfigArq->click();
        QCOMPARE(w->EditDias->Value(), dias);
        QCOMPARE(w->EditTempoGravaArq->Value(), minutos);
        w->BSalvarArq->click();
        for (const QString &line : stored.split('\n'))
            QVERIFY2(readIni().contains((line + '\n').toUtf8()), qPrintable(line));
        // The operator still chooses within 10 to 60 minutes.
        w->BConfigArq->click();
        w->EditTempoGravaArq->SetValue(30);
        QCOMPARE(w->EditTempoGravaArq->Value(), 30);
        w->BSalvarArq->click();
        const ts::TIniFile file(ini());
        QCOMPARE(file.ReadInteger("Configuracao", "iTempoGravar", -9), 30);
    }

    // The save runs the codec test for a compressor not tested at the chosen size, and refuses
    // one that cannot record.
    void saveTestsTheCompressor_data()
    {
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<int>("tamanho");
        QTest::addColumn<bool>("refused");
        QTest::newRow("MPEG-1") << "libav MPEG-1 video encoder" << 6 << true;
        QTest::newRow("MPEG-2 at 352x288") << "libav MPEG-2 video encoder" << 6 << true;
        QTest::newRow("MPEG-4 at 352x288") << "libav MPEG-4 part 2 encoder" << 6 << false;
    }
    void saveTestsTheCompressor()
    {
        QFETCH(QString, compressor);
        QFETCH(int, tamanho);
        QFETCH(bool, refused);
        auto w = start(QStringLiteral("sLocalSalvar=%1").arg(folder("rec")), "sVideoDevice=Test Pattern");
        const QByteArray before = readIni();
        w->BConfigArq->click();
        const int item = w->CheckListBoxCompressor->findItems(compressor, Qt::MatchExactly).value(0)
                             ? w->CheckListBoxCompressor->row(w->CheckListBoxCompressor->findItems(compressor, Qt::MatchExactly)[0])
                             : -1;
        if (item < 0)
            QSKIP("compressor not installed here");
        toggle(w->CheckListBoxCompressor, item);
        w->ComboBoxTamanhoVideo->setCurrentIndex(tamanho);
        w->BSalvarArq->click();
        QVERIFY(w->ScrollBoxConfig->isEnabled());
        if (refused) {
            QCOMPARE(texts(), QStringList({w->lblNaoPossivelCarregarCodecSelecionado->Caption()}));
            QCOMPARE(messages[0].flags, unsigned(MB_ICONWARNING));
            QVERIFY(w->ScrollBoxConfig->isVisible());
            QCOMPARE(readIni(), before);
        } else {
            QCOMPARE(texts(), QStringList({w->lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption()}));
            QVERIFY(readIni().contains(("sCodec=" + compressor + "\n").toUtf8()));
        }
    }

    // Using the whole page while recording leaves the recording complete and without gaps.
    void pageWhileRecording()
    {
        auto w = start(QStringLiteral("sLocalSalvar=%1\nsCodec=libav MPEG-4 part 2 encoder").arg(folder("rec")),
                       "sVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=5");
        for (const QString &n : QDir(folder("rec")).entryList(QDir::Files))
            QFile::remove(folder("rec/" + n));
        ts::SetNowFunction([]() { return QDateTime(QDate(2013, 5, 6), QTime(10, 0)); });
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QTest::qWait(700);
        w->BConfigArq->click();
        QVERIFY(w->PlayerVideoConfig->IsOpen());
        w->BCarregar->click();
        QTest::qWait(300);
        w->BCarregarCodec->click();
        QTest::keyClick(w->CBIdiomas, Qt::Key_Down);
        w->ComboBoxTamanhoVideo->setCurrentIndex(9);
        QTest::qWait(300);
        w->BCancelarURL->click();
        QVERIFY(!w->PlayerVideoConfig->IsOpen());
        QTest::qWait(700);
        w->BAtivarClick();
        w->WaitForFiles();
        ts::SetNowFunction({});

        const QStringList files = QDir(folder("rec")).entryList({"*.avi"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const AviInfo info = ProbeAvi(folder("rec/" + files[0]));
        QVERIFY2(info.readable && info.hasVideo && info.hasAudio, qPrintable(info.error));
        QCOMPARE(info.video.width, 320);
        QVERIFY2(info.duration > 1.5, qPrintable(QString::number(info.duration)));
        // Every frame of the recorded span is there: 30 per second, within a frame or two.
        QVERIFY2(qAbs(info.video.frames - info.duration * 30) <= 2,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(info.video.frames).arg(info.duration)));
        QCOMPARE(texts(), QStringList({w->lblCodecCarregadoSucesso->Caption()}));
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
