#pragma once
// The recorder's main window. It lives as long as the program and owns every component and
// every piece of state of the recorder; its operations are spread over several files by concern
// (construction, start-up and closing, settings file, ...).
#include "dxfshapedform.h"
#include "editors.h"
#include "forms.h"
#include "tray.h"

#include "audiooutput.h"
#include "capture.h"
#include "displayvideo.h"
#include "videologger.h"
#include "videoresize.h"
#include "recovery.h"
#include "segments.h"
#include "session.h"
#include "sweep.h"

#include <QHash>
#include <QPair>
#include <memory>

#include <QDateTime>
#include <QScrollArea>
#include <QString>
#include <QTime>
#include <chrono>

namespace ts::net {
class PageLoader;
}
namespace ts::update {
class TFrmAtualizacaoSemBanco;
}

using ts::forms::TComboBox;
using ts::forms::TImage;
using ts::forms::TImageButton;
using ts::forms::TImageList;
using ts::forms::TLabel;
using ts::forms::TLedDisplay;
using ts::forms::TMenuItem;
using ts::forms::TPanel;
using ts::forms::TPopupMenu;
using ts::forms::TProgressBar;
using ts::forms::TScrollingText;
using ts::forms::TTimer;

// The settings of the sections "Configuracao" and "Fonte" that the settings page edits and a
// save writes; they take effect at the next start.
struct TPendingSettings {
    QString sAutoGravar;
    int iDiasGravar = 0;
    int iTempoGravar = 0;
    QString sCodec;
    QString sLocalSalvar;
    QString sLocalBackup;
    QString sVideoDevice;
    QString sAudioDevice;
    QString sVideoSource;
    QString sAudioSource;
    int iModo = 0;
    int iTipoEntrada = 0;
    int iCanal = 0;
    int iTamanhoCaptura = 0;
};

class TfrmGravaVideo : public ts::forms::TForm {
    Q_OBJECT
public:
    // The built-in caption, by which a running recorder is recognised.
    static inline const QString BuiltInCaption = QStringLiteral("Tevra Sentrav Vídeo");
    // Title of every message box of the recorder.
    static inline const QString MessageTitle = QStringLiteral("Tevra Sentrav Vídeo");

    // programDir: the folder that holds the settings file and the language library.
    explicit TfrmGravaVideo(const QString &programDir, QWidget *parent = nullptr);
    ~TfrmGravaVideo() override;

    // Runs the start-up sequence; a failure is reported in the standard way and ends it there.
    void Create();

    QString ProgramDir() const { return m_programDir; }
    QString SettingsFileName() const;

    // --- settings file
    void CarregarConfiguracao();
    void SalvarConfiguracao();
    void CriarConfiguracaoPadrao();
    // Says the refusal of the settings file that a load met, once, in the window's language.
    void AvisarConfiguracaoRecusada();
    // The refusal of the settings file in the window's language (empty for no refusal).
    QString MensagemRecusa(int identificador, const QString &detalhe) const;

    // --- start-up, buttons, closing
    void FormCreate();
    bool FormClose();  // false when the close is refused
    void FormDestroy();
    void BMinimizarClick();
    void BOcultarClick();
    void BSairClick();
    void BSobreClick();
    void TimerInicioTimer();
    void WMEndSession();

    // --- language
    // The language library beside the program: its file name with the extension ".lcf".
    QString LanguageFile() const;
    // Enumeration callback: adds the language's name to CBIdiomas with its identifier.
    static int AdicionaIdioma(int lcid, void *userData);
    void LoadLanguage();
    void TranslateWindow();
    // The program is being ended from outside (a signal, the session going away): no question
    // that nobody could answer; the settings are kept and the program ends.
    void TerminateNow();

    // --- state
    bool bGravando = false;

    // Live settings, one per key.
    int iVideoAtivo = 1;
    int iTamanhoVideo = 0;
    int iSomAtivo = 1;
    int iIdioma = -1;
    QString sAutoGravar;
    int iDiasGravar = 30;
    int iTempoGravar = 10;
    QString sCodec;
    QString sLocalSalvar;
    QString sLocalBackup;
    QString sVideoDevice;
    QString sAudioDevice;
    QString sVideoSource;
    QString sAudioSource;
    int iModo = 0;
    int iTipoEntrada = 0;
    int iCanal = 0;
    int iTamanhoCaptura = 0;
    QString sVersao;
    QString sGuid;

    TPendingSettings ConfiguracaoPendente;

    // --- components
    TPanel *PDisplayVideo = nullptr;
    TPanel *PSobre = nullptr;
    TScrollingText *Scroll = nullptr;
    QScrollArea *ScrollBoxConfig = nullptr;
    TPanel *PDisplay = nullptr;
    TLabel *LabelDispositivo = nullptr;

    TImageButton *BSobre = nullptr;
    TImageButton *BConfigArq = nullptr;
    TImageButton *BSomAtivo = nullptr;
    TImageButton *BSomDesativo = nullptr;
    TImageButton *BVideoAtivado = nullptr;
    TImageButton *BVideoDesativado = nullptr;
    TImageButton *BAtivar = nullptr;
    TImageButton *BDesativar = nullptr;
    TImageButton *BMinimizar = nullptr;
    TImageButton *BOcultar = nullptr;
    TImageButton *BSair = nullptr;
    TImage *ImgLogo = nullptr;
    TLabel *LabelFabricante = nullptr;
    TdxfShapedForm *Skin = nullptr;

    TComboBox *CBIdiomas = nullptr;
    TComboBox *ComboBoxVideoDevice = nullptr;
    TComboBox *ComboBoxAudioDevice = nullptr;

    TImage *ImgIcone[8] = {};
    TImageList *ListaImagens = nullptr;

    TTimer *TimerAtualizaInformacao = nullptr;
    TTimer *TimerRecord = nullptr;
    TTimer *TimerIcone = nullptr;
    TTimer *TimerPopup = nullptr;
    TTimer *TimerInicio = nullptr;
    TTimer *TimerMataArquivos = nullptr;

    TLabel *lblNecessarioPararGravacaoFinalizarSistema = nullptr;
    TLabel *lblNecessarioPararGravacaoAntesDesligarWindows = nullptr;
    TLabel *lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora = nullptr;
    TLabel *lblArquivoConfiguracaoNaoComum = nullptr;
    TLabel *lblArquivoConfiguracaoGrande = nullptr;
    TLabel *lblArquivoConfiguracaoIlegivel = nullptr;

    // --- retention sweep and status display (sweep.cpp, status.cpp)
    // Deletes from the recording folder every ".avi" file at least iDiasGravar days old. The
    // files are chosen here and deleted by a worker thread; the window is never held.
    void ApagarArquivosAntigos();
    // Blocks until the deletions of earlier sweeps have ended.
    void WaitForSweep();
    void TimerMataArquivosTimer();
    // One refresh of the elapsed time and the disk figures, four times a second.
    void TimerAtualizaInformacaoTimer();

    // Elapsed time of the recording as a running sum. The recording sets dtInicioSegmento to
    // the monotonic clock's time (SteadyNow) when a file begins and, when a file ends, adds
    // dtTempoSegmento (the running file's length, kept current by the status display) to
    // dtTempoAcumulado. The display shows dtTempoAcumulado + dtTempoSegmento and turns each full
    // day over into iDias.
    std::chrono::milliseconds dtInicioSegmento{0};
    std::chrono::milliseconds dtTempoSegmento{0};
    std::chrono::milliseconds dtTempoAcumulado{0};
    int iDias = 0;
    // Size and free space (available to the user) of the recording folder's file system, MB.
    int iEspacoTotal = 0;
    int iEspacoLivre = 0;
    // The disk figures are read on a thread of their own: a recording folder that does not
    // answer never holds the window (its figures then stay as they were).
    FolderLook *m_diskLook = nullptr;
    void ShowDiskSpace(std::uint64_t totalBytes, std::uint64_t freeBytes);
    // Set by the sweep at 23:59:59 while recording; cleared again on a later day.
    bool bVarreduraFeita = false;

    TLabel *LDuracao = nullptr;
    TLedDisplay *LDias = nullptr;
    TLabel *Label4 = nullptr;
    TLedDisplay *LTempo = nullptr;
    TLabel *Label5 = nullptr;
    TLabel *LEspaco = nullptr;
    TLedDisplay *LOcupado = nullptr;
    TLabel *LEspacoOcupado = nullptr;
    TLedDisplay *LLivre = nullptr;
    TProgressBar *BarraProgressoEspaco = nullptr;
    TLabel *lblEspacoOcupado = nullptr;

    // --- media graph
    ts::media::Capture *PlayerVideo = nullptr;
    ts::media::VideoResize *VideoResize = nullptr;
    ts::media::DisplayVideo *DisplayVideo = nullptr;
    ts::media::AudioOutput *SaidaSom = nullptr;
    ts::media::VideoLogger *GravaVideo = nullptr;
    // Does the recording's work (capture, logger, names, backup copies, retries after a failure);
    // the handlers below drive it.
    RecordingSession *Session = nullptr;
    void CreateMediaComponents();

    // --- capture graph, preview and sound monitor (capture.cpp)
    TPopupMenu *PopupMenuTamanhoVideo = nullptr;
    TMenuItem *imeVideoTela = nullptr;
    TMenuItem *imeVideo100 = nullptr;
    TLabel *lblConectado = nullptr;
    TLabel *lblDesconectado = nullptr;
    void CreateCaptureComponents();
    // Start-up: the device boxes, then the saved preview, sound and preview-size states.
    void FillDevices();
    void ApplySavedStates();
    // Opens the live capture from the saved settings, without running it.
    void ConfigurarCaptura();
    // The saved inputs and tuner settings, on the open capture (also after it was opened again).
    void ApplySourcesAndTuning();
    // The device status line: the device with "Conectado" in white, or "Desconectado" in red
    // with the reason when the device or the recording failed.
    void ShowDeviceState();
    // Puts the saved compressor into the logger.
    void AplicarCodec();
    // The recorded frame size of a stored size index; empty for 0 (the device's own) and for
    // indexes outside the table.
    static QSize CaptureSize(int index);
    void BVideoAtivadoClick();
    void BVideoDesativadoClick();
    void BSomAtivoClick();
    void BSomDesativoClick() { BSomAtivoClick(); }
    // Flips the preview between fitted to the window and 100 %.
    void AjustarTamanhoVideo();
    void imeVideoTelaClick();
    void imeVideo100Click();

    // --- recording and segment rotation
    QString sInicioAtual;    // start part of the file being written
    QString sInicioAnterior; // start part of the file being finished
    QString sFimAnterior;    // end part of the file being finished
    QString NomeArquivo() const;
    // The record toggle: starts a recording when none runs, else stops it.
    void BAtivarClick();
    void BDesativarClick() { BAtivarClick(); }
    void TimerRecordTimer();
    // Waits until every finished file has its finished name and its backup copy.
    void WaitForFiles();
    // Shows the session's state: the status line, the notification tip and the animation.
    void ShowRecordingState();
    // Start-up: recordings left under their start-only names by a power cut are made whole,
    // named and copied in the background; partial backup copies are removed.
    void RecoverRecordings();
    Recovery *RecoveryRun() const { return m_recovery.get(); }
    TLabel *lblSemDispositivoEntradaVideoConfigurado = nullptr;
    TLabel *lblLocalGravacaoInexistente = nullptr;
    TLabel *lblGravacaoInterrompida = nullptr;
    TLabel *lblFalhaNomeArquivo = nullptr;
    TLabel *lblFalhaCopiaSeguranca = nullptr;
    // The reasons the recording session gives (in the log's words) as the window's language says
    // them: each phrase it uses, and the system's reasons it passes on, has a hidden label.
    struct ReasonText {
        QString phrase; // as the session (or the system) says it
        TLabel *label;
    };
    QList<ReasonText> m_reasonTexts; // longest phrase first
    QString TranslateReason(QString reason) const;
    // The elapsed time stands while nothing is written (before the first file, while the
    // recording is interrupted); it goes on when a file is written again.
    bool m_timeStopped = false;
    // The operator stopped the recording and the capture is off: the device is not shown as
    // connected.
    bool m_captureStopped = false;

    // --- notification-area icon and menu
    ts::tray::NOTIFYICONDATA IconeBandeja;
    quint8 iQuadroIcone = 0;
    TPopupMenu *PopupTrayIcon = nullptr;
    TMenuItem *MenuAtivar_Desativar = nullptr;
    TMenuItem *MenuOcultar_Restaurar = nullptr;
    TMenuItem *Fechar1 = nullptr;
    TLabel *lblOcultar = nullptr;
    TLabel *lblRestaurar = nullptr;
    TLabel *lblParar = nullptr;
    TLabel *lblGravar = nullptr;
    void CreateTrayComponents();
    void AddTrayIcon();
    void RemoveTrayIcon();
    // Shows animation frame `frame` (1..8) as the application's and the notification icon.
    void ShowIconFrame(int frame);
    void TimerIconeTimer();
    void WMIconeBandeja(int lParam);
    void TimerPopupTimer();
    void PopupTrayIconPopup();
    void MenuAtivar_DesativarClick();
    void MenuOcultar_RestaurarClick();
    void Fechar1Click();

    // --- update client (update.cpp)
    ts::net::PageLoader *IdHTTP1 = nullptr; // the start-up query, on a thread of its own
    ts::update::TFrmAtualizacaoSemBanco *FrmAtualizacao = nullptr; // the launcher's window while it runs
    // Start-up: asks the update service for a newer version and returns at once; the reply,
    // when it comes, offers the update.
    void CheckVersionAtStart();
    void StartVersionReceived();
    // While the start-up question is open the automatic start does not hide the window; it
    // hides once the question has been answered.
    bool m_startupQuestionOpen = false;
    bool m_hideAfterStartupQuestion = false;
    // Runs the update window modally (starting the update at once when asked) and stores the
    // version an installation brought.
    void AbrirAtualizacao(bool startNow);
    // --- settings page (settingspage.cpp)
    TLabel *LabelConfiguracaoArq = nullptr;
    ts::forms::TGroupBox *GroupBoxIdioma = nullptr;
    TLabel *LabelIdioma = nullptr;
    ts::forms::TGroupBox *GroupBoxDispositivo = nullptr;
    TLabel *LabelVideoDevice = nullptr;
    TLabel *LabelAudioDevice = nullptr;
    ts::forms::TPNGButton *BCarregar = nullptr;
    ts::forms::TGroupBox *GroupBoxFonteDados = nullptr;
    TLabel *LabelVideoSource = nullptr;
    TLabel *LabelAudioSource = nullptr;
    ts::forms::TCheckListBox *CheckListBoxVideoSource = nullptr;
    ts::forms::TCheckListBox *CheckListBoxAudioSource = nullptr;
    ts::forms::TGroupBox *TunerGroupBox = nullptr;
    ts::forms::TGroupBox *GroupBoxMode = nullptr;
    ts::forms::TRadioButton *RadioButtonTV = nullptr;
    ts::forms::TRadioButton *RadioButtonFM = nullptr;
    ts::forms::TRadioButton *RadioButtonSatelite = nullptr;
    ts::forms::TRadioButton *RadioButtonAM = nullptr;
    TLabel *LabelCanal = nullptr;
    ts::forms::TSpinEdit *EditCanal = nullptr;
    ts::forms::TRadioGroup *RadioGroupInputType = nullptr;
    TLabel *TVSignalLabel = nullptr;
    TLabel *TVVideoFqLabel = nullptr;
    TLabel *TVAudioFqLabel = nullptr;
    ts::forms::TGroupBox *GrupoTempoGravacao = nullptr;
    ts::forms::TCheckBox *CheckAutoGravar = nullptr;
    ts::forms::TSpinEdit *EditDias = nullptr;
    TLabel *LabelDias = nullptr;
    TLabel *LabelGerarArquivos = nullptr;
    ts::forms::TSpinEdit *EditTempoGravaArq = nullptr;
    TLabel *LabelMinutos = nullptr;
    ts::forms::TGroupBox *GroupBoxLocal = nullptr;
    TLabel *LabelLocalSalvar = nullptr;
    ts::forms::TButtonEdit *editLocalSalvar = nullptr;
    TLabel *LabelLocalBackup = nullptr;
    ts::forms::TButtonEdit *editLocalBackup = nullptr;
    ts::forms::TGroupBox *GrupoCompactacaoArquivo = nullptr;
    TLabel *LabelTamanho = nullptr;
    TComboBox *ComboBoxTamanhoVideo = nullptr;
    TLabel *LabelCodec = nullptr;
    ts::forms::TCheckListBox *CheckListBoxCompressor = nullptr;
    ts::forms::TPNGButton *BCarregarCodec = nullptr;
    ts::forms::TPNGButton *BSalvarArq = nullptr;
    ts::forms::TPNGButton *BCancelarURL = nullptr;
    ts::forms::TPNGButton *btnVerificarAtualizacoes = nullptr;
    ts::forms::TFolderDialog *dlgAbrirPasta = nullptr;
    TLabel *lblLocalGravacaoInformadoInvalido = nullptr;
    TLabel *lblLocalBackupInformadoInvalido = nullptr;
    TLabel *lblLocalGravacaoDeveSerDiferenteLocalBackup = nullptr;
    TLabel *lblReinicieAplicativoParaAlteracoesTenhamEfeito = nullptr;
    void CreateSettingsPage();
    void BConfigArqClick();
    void PreencherConfiguracao();
    // What the page's controls say for each setting it edits; a setting they say nothing about
    // (no item checked, no mode button, no device selected) keeps `base`'s value.
    TPendingSettings ValoresDaPagina(const TPendingSettings &base) const;
    // Calls f with each setting of TPendingSettings that the save takes from the page only
    // when the operator changed it (the folders are taken as the save's checks leave them).
    template <typename F>
    static void ParaCadaValorDaPagina(F f)
    {
        f(&TPendingSettings::sAutoGravar);
        f(&TPendingSettings::iDiasGravar);
        f(&TPendingSettings::iTempoGravar);
        f(&TPendingSettings::sCodec);
        f(&TPendingSettings::sVideoDevice);
        f(&TPendingSettings::sAudioDevice);
        f(&TPendingSettings::sVideoSource);
        f(&TPendingSettings::sAudioSource);
        f(&TPendingSettings::iModo);
        f(&TPendingSettings::iTipoEntrada);
        f(&TPendingSettings::iCanal);
        f(&TPendingSettings::iTamanhoCaptura);
    }
    // What the page showed after its fill, and after each load of the operator's for what the
    // load changed: a save stores a setting only when the page shows something else now.
    TPendingSettings m_paginaPreenchida;
    // The operator's "Carregar".
    void CarregarDispositivosEscolhidos();
    // Position in CBIdiomas of the stored language, or of the language the program started in
    // when none is stored.
    int PosicaoIdiomaSalvo() const;
    int m_posicaoIdiomaInicial = -1;
    void BSalvarArqClick();
    void BCancelarURLClick();
    void editLocalSalvarPropertiesButtonClick(int buttonIndex);
    void editLocalBackupPropertiesButtonClick(int buttonIndex);
    void CBIdiomasPropertiesChange();
    // The update button: opens the update window idle.
    void btnVerificarAtualizacoesClick();

    // --- device, tuner and codec configuration (configcapture.cpp)
    // Opened on the page's devices, never switched on, nothing connected.
    ts::media::Capture *PlayerVideoConfig = nullptr;
    // Holds the compressor of the last codec test; never connected or switched on.
    ts::media::VideoLogger *GravaVideoTemp = nullptr;
    // True only while PreencherSintonizador runs.
    bool Preenchendo = false;
    TLabel *lblCodecCarregadoSucesso = nullptr;
    TLabel *lblNaoPossivelCarregarCodecSelecionado = nullptr;
    TLabel *lblSelecioneUmCodec = nullptr;
    TLabel *lblSinalDesconhecido = nullptr;
    TLabel *lblSemSinal = nullptr;
    TLabel *lblSintonizado = nullptr;
    void CreateConfigCapture();
    void BCarregarClick();
    void PreencherSintonizador();
    void RadioButtonTVClick();
    void RadioButtonFMClick();
    void RadioButtonSateliteClick();
    void RadioButtonAMClick();
    void RadioGroupInputTypeClick();
    void EditCanalPropertiesChange();
    void CheckListBoxVideoSourceClickCheck(int index, bool oldState, bool newState);
    void CheckListBoxAudioSourceClickCheck(int index, bool oldState, bool newState);
    void CheckListBoxCompressorClickCheck(int index, bool oldState, bool newState);
    void BCarregarCodecClick();
    // Lists the installed compressors with the pending one checked (the page fill does it first).
    void FillCompressors();
    // When the page is hidden.
    void CloseConfigCapture();
    // Status display: the configuration capture's tuner signal and frequencies.
    void UpdateTunerSignal();
    // True while the configuration capture is open on the card that is recording: then the
    // page keeps its tuner and input choices for the save and passes none of them to the card.
    bool CardIsRecording() const;
    // While the card records: puts back what the page changed on it (restoring sets only what
    // differs).
    void DevolverPlacaAGravacao();
    // EditCanal's limits from the configuration tuner's mode and input type.
    void UpdateChannelLimits();
    // The codec test of a compressor at the frame size the page shows: the test logger records
    // a few frames with it. Results are kept per compressor and size for this run; with
    // `alreadyTested`, a kept result is given without testing again.
    bool TestCompressor(const QString &itemName, bool alreadyTested);
    // The card as the configuration capture found it; put back when that capture closes.
    ts::tuner::TVTuner::DeviceState ConfigCardState;
    QHash<QString, bool> TestedCompressors;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // unattended: the automatic start, which nobody watches (see recording.cpp).
    void StartRecording(bool unattended = false);
    void StopRecording();
    std::unique_ptr<Recovery> m_recovery;

    void CreateComponents();
    void ConnectEvents();
    void CreateStatusPanel(); // status.cpp
    void LayOutStatusPanel();

    QString m_programDir;
    bool m_settingsRefused = false; // the settings file was refused at load
    // The refusal not yet said: the start says it once the window's language is applied.
    int m_recusaIdentificador = 0;
    QString m_recusaDetalhe;
    bool m_idiomaAplicado = false;
    bool m_destroyed = false;
    bool m_closeAccepted = false;
    QDate m_sweepDay; // day of the last 23:59:59 sweep
    std::unique_ptr<SweepDeleter> m_deleter; // deletes what the sweeps chose
};
