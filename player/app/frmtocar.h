#pragma once
// The player's main window: the recording folder, a date, an hour and a minute, and the controls
// that play the recording of that moment.
#include "displayvideo.h"
#include "dxfshapedform.h"
#include "fileplayer.h"
#include "finder.h"
#include "playerbuttons.h"
#include "forms.h"
#include "lookup.h"
#include "editors.h"
#include "spinslider.h"

#include <QDateEdit>
#include <QDateTime>

namespace ts::player {

class TfrmTocar : public ts::forms::TForm {
    Q_OBJECT
public:
    explicit TfrmTocar(QWidget *parent = nullptr);
    ~TfrmTocar() override;

    // Title of the program and of its message boxes.
    static const QString Title;
    // Name of the recorder's settings file, next to the player.
    static const QString SettingsFileName;

    // The path of the player's own program file; tests point it elsewhere before creating the window.
    static QString ProgramPath();
    static void SetProgramPath(const QString &path);

    // Fields of the window.
    int iHora = 0;
    int iMinuto = 0;
    int iSegundo = 0;
    int iTamanhoVideo = 0;
    int iIdioma = 0;
    // Clock base: the time of the first picture of the recording playing (from its header, else the
    // minute its name records); the clock shows it plus the playback position.
    QDateTime dtBaseContador;
    bool bTocando = false;
    bool bPressionado = false;
    // The lookup's state: dtHoraProcurada, dtInicioArquivo, dtFimArquivo, bMeiaNoite, sArquivoAtual.
    TLocalizador Localizador;
    // Lists the folder and looks at the files on its own thread; answers come back queued.
    RecordingFinder *Buscador = nullptr;

    // Components.
    TdxfShapedForm *Skin = nullptr;
    ts::forms::TImageButton *BMinimizar = nullptr;
    ts::forms::TImageButton *BSair = nullptr;
    ts::forms::TPanel *PVideoDisplay = nullptr;
    ts::media::DisplayVideo *DisplayVideo = nullptr;
    ts::forms::TButtonEdit *editDiretorio = nullptr;
    QDateEdit *Calendario = nullptr;
    ts::forms::TPanel *PHoraMinuto = nullptr;
    ts::forms::TLedSpin *LedHora = nullptr;
    ts::forms::TLedSpin *LedMinuto = nullptr;
    ts::forms::TPanel *PDisplay = nullptr;
    ts::forms::TLedDisplay *Contador = nullptr;
    ts::forms::TPanel *PControle = nullptr;
    ts::btnmetal::TBtnMetal *BPlay = nullptr;
    ts::btnmetal::TBtnMetal *BStop = nullptr;
    ts::forms::TSlider *TBProgress = nullptr;
    ts::forms::TImageButton *BPausePequeno = nullptr;
    ts::forms::TImage *ImgLogo = nullptr;
    ts::forms::TComboBox *CBIdiomas = nullptr;
    ts::forms::TTimer *TimerVideo = nullptr;
    ts::forms::TImageList *ListaImagens = nullptr;
    ts::forms::TPopupMenu *PopupMenuTamanhoVideo = nullptr;
    ts::forms::TMenuItem *imeVideoTela = nullptr;
    ts::forms::TMenuItem *imeVideo100 = nullptr;
    ts::forms::TLabel *lblLocalArquivosVideoInexistente = nullptr;
    ts::forms::TLabel *lblArquivoVideoNaoEncontrado = nullptr;
    ts::forms::TLabel *lblGravacaoDanificada = nullptr;
    ts::forms::TLabel *lblLocalArquivosVideoSemPermissao = nullptr;
    ts::forms::TLabel *lblArquivoVideoSemPermissao = nullptr;
    ts::forms::TLabel *lblGravacaoSemImagem = nullptr;
    ts::forms::TLabel *lblGravacaoNaoResponde = nullptr;
    // A notice over the foot of the picture: what was passed over, without stopping a review.
    ts::forms::TLabel *Aviso = nullptr;
    ts::media::FilePlayer *PlayerVideo = nullptr;
    QString SaidaSom = QStringLiteral("Default");   // sound output device of PlayerVideo

    // Event handlers.
    void FormCreate(QObject *sender);
    void FormShow(QObject *sender);
    void FormClose(QObject *sender);
    void FormKeyDown(QObject *sender, int key, Qt::KeyboardModifiers shift);
    void BMinimizarClick(QObject *sender);
    void BSairClick(QObject *sender);
    void LedHoraChange(QObject *sender);
    void LedMinutoChange(QObject *sender);
    void imeVideoTelaClick(QObject *sender);
    void imeVideo100Click(QObject *sender);
    void EditDiretorioPropertiesButtonClick(QObject *sender);
    void BPlayClick(QObject *sender);
    void BStopClick(QObject *sender);
    void BPausePequenoClick(QObject *sender);
    void PlayerVideoProgress(QObject *sender);
    void TimerVideoTimer(QObject *sender);
    void TBProgressChange(QObject *sender);
    void TBProgressTrack(QObject *sender);
    void TBProgressTrackEnd(QObject *sender);
    // The recording asked for is open (or cannot be played): playback goes on from there.
    void PlayerVideoOpened(QObject *sender);
    void PlayerVideoOpenFailed(QObject *sender, const QString &reason);
    // An answer of the finder: the recording for Play, or the one that follows.
    void BuscadorAnswered(const FindResult &result);
    // A lookup for Play or for the chain is under way.
    bool Searching() const { return m_playRequest != 0 || m_awaitingNext; }
    // The slider's mouse presses and releases, seen before the slider's own handling.
    bool ProgressoWndProc(QEvent *e);

    void LerConfiguracao();
    void AjustarTamanhoVideo();
    // Language enumeration callback: adds the language's name to CBIdiomas with its identifier.
    static int AdicionaIdioma(int lcid, void *userData);
    // Lists the library's languages, opens and applies the one at the stored position, and sets
    // the date picker to the language the window shows.
    void LoadLanguage();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void CreateComponents();
    // Closes what plays and opens path; clearDisplay false keeps the last picture on screen until
    // the first of the new recording replaces it (a chain).
    void OpenRecording(const QString &path, bool clearDisplay = true);
    // Plays the recording found from where the lookup says; chained keeps the last picture.
    void PlayCandidate(const Candidate &c, bool chained);
    void PlayAnswer(const FindResult &result);
    void NextAnswer(const FindResult &result);
    // Goes on with the recording that follows the one just ended (or passed over), or stops.
    void ChainNext();
    // Looks up the recording that follows the current one ahead of its end and opens it, so that
    // the chain shows no gap.
    void PrepareNext();
    // A recording that cannot be played: passed over in a chain, the next that holds the moment
    // after Play, or the Stop state.
    void RecordingWontPlay(ts::media::FilePlayer::Failure kind);
    // The notice for a file that cannot be played, by why.
    QString FailureText(ts::media::FilePlayer::Failure kind, const QString &name) const;
    // Logs the files the finder passed over; the notice for the last one that is a recording.
    void LogPassedOver(const FindResult &result);
    void ShowNotice(const QString &text);
    void ShowMessageText(const QString &text);
    void SwitchOffDisplay();
    // Runs fn with the slider's OnChange detached.
    void WithoutOnChange(const std::function<void()> &fn);
    bool m_progressFilter = false;
    bool m_chaining = false;          // the recording opening was reached by the chain
    quint64 m_playRequest = 0;           // the finder's request for Play under way (0: none)
    quint64 m_nextRequest = 0;        // the finder's request for the next recording (0: none)
    bool m_awaitingNext = false;    // the chain waits for m_nextRequest
    bool m_nextKnown = false;    // m_next holds the answer for the current recording
    std::optional<Candidate> m_next; // the recording that follows the current one
    FindResult m_nextAnswer;       // the finder's answer that gave m_next
    QString m_folder;                    // the folder of the recording playing
    Candidate m_current;                  // the recording playing (or last tried)
    QList<Candidate> m_alternatives;        // the others that hold the moment asked for by Play
    qint64 m_recordingLimit = 0;        // 100-ns units a recording may play at most (0: no bound)
    QTimer m_noticeTimer;
};

} // namespace ts::player
