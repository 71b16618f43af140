/*
 * Builds the player window in code. Each control is created with Make, placed at fixed pixel
 * positions and tied to a handler named after it, through ConnectGuarded, connect or an
 * OnChange-style callback. The constructor runs CreateComponents and then FormCreate, which reads
 * the settings and the language and applies the video size. showEvent and closeEvent call FormShow
 * and FormClose. The file player's Opened, OpenFailed and EndOfFile signals arrive queued, and
 * EndOfFile runs the same handler as the 100 ms timer.
 */
#include "frmtocar.h"

#include "application.h"
#include "dialogs.h"
#include "sysutils.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>


// The pictures are compiled into this library; a static library registers them itself.
static void RegisterPictures() { Q_INIT_RESOURCE(player); }

namespace ts::player {

using namespace ts::forms;

const QString TfrmTocar::Title = QStringLiteral("Tevra Sentrav Vídeo - Player");
const QString TfrmTocar::SettingsFileName = QStringLiteral("TevraSentravVideo.ini");

namespace {

// A function-local static exists from its first use, whatever order other static objects are built
// in.
QString &programPathSet()
{
    static QString path;
    return path;
}

// Caption label above a control: white bold text on black.
TLabel *CaptionLabel(QWidget *parent, const char *name, const QString &caption, int left, int top)
{
    auto *l = Make<TLabel>(parent, name);
    l->SetCaption(caption);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setBold(true);
    l->setFont(f);
    l->SetColors(Qt::white, Qt::black);
    l->move(left, top);
    l->adjustSize();
    l->SetAutoSize(true);   // a translated caption keeps its whole width
    return l;
}

TPanel *MakePanel(QWidget *parent, const char *name, const QRect &r)
{
    auto *p = Make<TPanel>(parent, name);
    p->SetColor(Qt::black);
    p->setGeometry(r);
    return p;
}

QPixmap Picture(const char *name)
{
    // Pictures come from the :/player/ resource prefix registered by RegisterPictures; a missing
    // name gives a null pixmap.
    return QPixmap(QStringLiteral(":/player/") + QLatin1String(name));
}

} // namespace

// The path given to SetProgramPath wins, unless it was empty; otherwise the running executable's
// own path is returned.
QString TfrmTocar::ProgramPath()
{
    if (!programPathSet().isEmpty())
        return programPathSet();
    return QCoreApplication::applicationFilePath();
}

void TfrmTocar::SetProgramPath(const QString &path) { programPathSet() = path; }

TfrmTocar::TfrmTocar(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmTocar"));
    // The resources must be registered before CreateComponents loads any picture.
    RegisterPictures();
    CreateComponents();
    // FormCreate needs the controls, since it installs the filter on TBProgress and sets
    // Calendario.
    FormCreate(this);
}

TfrmTocar::~TfrmTocar() = default;

void TfrmTocar::CreateComponents()
{
    SetCaption(Title);
    // The client area is 690 by 488; the minimize and exit buttons sit near its right edge, at x
    // 638 and 658.
    SetClientSizeCentred(690, 488);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Qt paints the black Window colour behind the children.
    setAutoFillBackground(true);

    SetBorderStyle(ts::forms::bsSingle);
    // The window takes the outline of its skin and is dragged by it.
    Skin = Make<TdxfShapedForm>(this, "Skin", this);
    Skin->move(0, 0);
    Skin->SetPicture(Picture("skin.png"));
    Skin->SetActive(true);
    Skin->SetCaptionColor(Qt::black);
    Skin->SetAlwaysMove(true);

    BMinimizar = Make<TImageButton>(this, "BMinimizar");
    BMinimizar->SetPicture(Picture("minimizar.png"));
    BMinimizar->SetHint(QStringLiteral("Minimizar"));
    BMinimizar->setGeometry(638, 6, 22, 22);
    ConnectGuarded(BMinimizar, &QAbstractButton::clicked, this, [this]() { BMinimizarClick(BMinimizar); });

    BSair = Make<TImageButton>(this, "BSair");
    BSair->SetPicture(Picture("sair.png"));
    BSair->SetHint(QStringLiteral("Sair"));
    BSair->setGeometry(658, 6, 22, 22);
    ConnectGuarded(BSair, &QAbstractButton::clicked, this, [this]() { BSairClick(BSair); });

    // This panel at 34,30, 624 by 366, holds the video, the place and date fields and the playback
    // controls; positions given below for its children are relative to it.
    PVideoDisplay = MakePanel(this, "PVideoDisplay", QRect(34, 30, 624, 366));

    ListaImagens = Make<TImageList>(this, "ListaImagens");
    ListaImagens->Add(Picture("menu-tela-ativo.png"));   // 0: fitted, in force
    ListaImagens->Add(Picture("menu-tela.png"));         // 1: fitted, not in force
    ListaImagens->Add(Picture("menu-100.png"));          // 2: 100 %, not in force
    ListaImagens->Add(Picture("menu-100-ativo.png"));    // 3: 100 %, in force

    PopupMenuTamanhoVideo = Make<TPopupMenu>(this, "PopupMenuTamanhoVideo");
    // A menu given a parent widget must stay a pop-up window, not become a child control.
    PopupMenuTamanhoVideo->setParent(this, Qt::Popup);
    // The starting pictures show "fitted" as in force and "100 %" as not in force.
    imeVideoTela = PopupMenuTamanhoVideo->AddItem("imeVideoTela", QStringLiteral("Ajustar tamanho do vídeo a tela"),
                                                  0, ListaImagens);
    imeVideo100 = PopupMenuTamanhoVideo->AddItem("imeVideo100", QStringLiteral("Ajustar tamanho do vídeo a 100%"),
                                                 2, ListaImagens);
    imeVideoTela->setCheckable(true);
    imeVideo100->setCheckable(true);
    ConnectGuarded(imeVideoTela, &QAction::triggered, this, [this]() { imeVideoTelaClick(imeVideoTela); });
    ConnectGuarded(imeVideo100, &QAction::triggered, this, [this]() { imeVideo100Click(imeVideo100); });

    DisplayVideo = Make<ts::media::DisplayVideo>(PVideoDisplay, "DisplayVideo");
    // The video takes the top 284 pixels of the panel; the captions and controls start at y 287.
    DisplayVideo->setGeometry(0, 0, 624, 284);
    // A right click on the video opens the size menu.
    PopupMenuTamanhoVideo->PopupOnRightClick(DisplayVideo);

    CaptionLabel(PVideoDisplay, "LabelLocal", QStringLiteral("Local"), 4, 287);
    editDiretorio = Make<TButtonEdit>(PVideoDisplay, "editDiretorio");
    editDiretorio->Button()->setIcon(QIcon(Picture("pasta.png")));
    // The button is labelled by the folder icon alone.
    editDiretorio->Button()->setText(QString());
    editDiretorio->setGeometry(4, 302, 344, 22);
    connect(editDiretorio, &TButtonEdit::PropertiesButtonClick, this,
            [this]() { EditDiretorioPropertiesButtonClick(editDiretorio); });

    CaptionLabel(PVideoDisplay, "LabelData", QStringLiteral("Data"), 4, 327);
    Calendario = Make<QDateEdit>(PVideoDisplay, "Calendario");
    Calendario->setCalendarPopup(true);
    // The same format is set again in FormCreate and FormShow.
    Calendario->setDisplayFormat(QString::fromLatin1(ts::ShortDateFormat));
    Calendario->setGeometry(4, 342, 161, 22);

    PHoraMinuto = MakePanel(PVideoDisplay, "PHoraMinuto", QRect(354, 288, 128, 50));
    CaptionLabel(PHoraMinuto, "LabelHora", QStringLiteral("Hora"), 8, 1);
    CaptionLabel(PHoraMinuto, "LabelMinuto", QStringLiteral("Minuto"), 70, 1);
    LedHora = Make<TLedSpin>(PHoraMinuto, "LedHora");
    LedHora->setGeometry(8, 16, 50, 27);
    LedHora->SetDigits(2);
    // The range runs one past each end, -1 to 24, so that LedHoraChange turns a step past 23 into
    // 0 and a step below 0 into 23, making the hour wrap.
    LedHora->SetMinValue(-1);
    LedHora->SetMaxValue(24);
    LedHora->SetIncrement(1);
    LedHora->SetValue(0);
    LedHora->OnChange = [this](QObject *s) { LedHoraChange(s); };
    LedMinuto = Make<TLedSpin>(PHoraMinuto, "LedMinuto");
    LedMinuto->setGeometry(70, 16, 50, 27);
    LedMinuto->SetDigits(2);
    LedMinuto->SetMinValue(-1);
    // Minutes wrap the same way: 60 becomes 0 and -1 becomes 59.
    LedMinuto->SetMaxValue(60);
    LedMinuto->SetIncrement(1);
    LedMinuto->SetValue(0);
    LedMinuto->OnChange = [this](QObject *s) { LedMinutoChange(s); };

    PDisplay = MakePanel(PVideoDisplay, "PDisplay", QRect(480, 288, 142, 50));
    Contador = Make<TLedDisplay>(PDisplay, "Contador");
    Contador->setGeometry(4, 9, 134, 32);
    Contador->SetText(QStringLiteral("00:00:00"));

    PControle = MakePanel(PVideoDisplay, "PControle", QRect(354, 336, 268, 29));
    BPlay = Make<ts::btnmetal::TBtnMetal>(PControle, "BPlay");
    ts::btnmetal::SetupPlayButton(BPlay);
    // Without focus, a click leaves the keyboard with the window, so F10 still reaches FormKeyDown
    // through keyPressEvent.
    BPlay->setFocusPolicy(Qt::NoFocus);
    ConnectGuarded(BPlay, &QAbstractButton::clicked, this, [this]() { BPlayClick(BPlay); });
    BStop = Make<ts::btnmetal::TBtnMetal>(PControle, "BStop");
    ts::btnmetal::SetupStopButton(BStop);
    BStop->setFocusPolicy(Qt::NoFocus);
    ConnectGuarded(BStop, &QAbstractButton::clicked, this, [this]() { BStopClick(BStop); });
    TBProgress = Make<TSlider>(PControle, "TBProgress");
    TBProgress->setGeometry(114, 6, 136, 18);
    TBProgress->SetMaxValue(100);
    TBProgress->SetThumbSize(QSize(7, 12));
    TBProgress->OnChange = [this](QObject *s) { TBProgressChange(s); };
    TBProgress->OnTrack = [this](QObject *s) { TBProgressTrack(s); };
    TBProgress->OnTrackEnd = [this](QObject *s) { TBProgressTrackEnd(s); };
    BPausePequeno = Make<TImageButton>(PControle, "BPausePequeno");
    BPausePequeno->SetPicture(Picture("pausa.png"));
    BPausePequeno->setGeometry(250, 8, 16, 16);
    ConnectGuarded(BPausePequeno, &QAbstractButton::clicked, this, [this]() { BPausePequenoClick(BPausePequeno); });

    ImgLogo = Make<TImage>(this, "ImgLogo");
    ImgLogo->setPixmap(Picture("logo.png"));
    ImgLogo->move(90, 396);
    ImgLogo->adjustSize();
    // Takes no mouse input; the picture is drawn as it is, not greyed like a disabled control.
    ImgLogo->setAttribute(Qt::WA_TransparentForMouseEvents);

    CBIdiomas = Make<TComboBox>(this, "CBIdiomas");
    CBIdiomas->hide();

    TimerVideo = Make<TTimer>(this, "TimerVideo");
    // It ticks every 100 ms once enabled, and it starts stopped.
    TimerVideo->SetInterval(100);
    TimerVideo->SetEnabled(false);
    ConnectGuarded(TimerVideo, &QTimer::timeout, this, [this]() { TimerVideoTimer(TimerVideo); });

    PlayerVideo = Make<ts::media::FilePlayer>(this, "PlayerVideo");
    PlayerVideo->SetAudioDevice(SaidaSom);
    // A recording whose header the demuxer misreads so that it finds no picture (pictures read as
    // sound) is damaged: it fails to open, before any of it plays.
    PlayerVideo->SetPicturesRequired(true);
    // The player takes its video sink from DisplayVideo through this factory, so pictures are
    // shown in that widget.
    PlayerVideo->SetVideoSinkFactory([this]() { return DisplayVideo->CreateSinkBin(true, "sink"); });
    connect(PlayerVideo, &ts::media::FilePlayer::Progress, this, [this]() { PlayerVideoProgress(PlayerVideo); });
    // Queued: each runs after the player's own call has returned.
    ConnectGuarded(PlayerVideo, &ts::media::FilePlayer::Opened, this, [this]() { PlayerVideoOpened(PlayerVideo); },
            Qt::QueuedConnection);
    ConnectGuarded(
        PlayerVideo, &ts::media::FilePlayer::OpenFailed, this,
        [this](const QString &reason) { PlayerVideoOpenFailed(PlayerVideo, reason); }, Qt::QueuedConnection);
    // The end of a recording goes on with the next at once, without waiting for the timer's tick.
    ConnectGuarded(PlayerVideo, &ts::media::FilePlayer::EndOfFile, this, [this]() { TimerVideoTimer(TimerVideo); },
            Qt::QueuedConnection);

    lblLocalArquivosVideoInexistente = MakeMessageLabel(this, "lblLocalArquivosVideoInexistente",
                                                        QStringLiteral("Local dos arquivos de vídeo inexistente!"));
    lblArquivoVideoNaoEncontrado = MakeMessageLabel(this, "lblArquivoVideoNaoEncontrado",
                                                    QStringLiteral("Arquivo de vídeo não encontrado"));
    lblGravacaoDanificada = MakeMessageLabel(this, "lblGravacaoDanificada",
                                             QStringLiteral("Gravação danificada, não pode ser tocada:"));
    lblLocalArquivosVideoSemPermissao =
        MakeMessageLabel(this, "lblLocalArquivosVideoSemPermissao",
                         QStringLiteral("Sem permissão para ler o local dos arquivos de vídeo!"));
    lblArquivoVideoSemPermissao = MakeMessageLabel(this, "lblArquivoVideoSemPermissao",
                                                   QStringLiteral("Sem permissão para ler o arquivo de vídeo:"));
    lblGravacaoSemImagem = MakeMessageLabel(this, "lblGravacaoSemImagem",
                                            QStringLiteral("Gravação sem imagem, não pode ser tocada:"));
    lblGravacaoNaoResponde = MakeMessageLabel(this, "lblGravacaoNaoResponde",
                                              QStringLiteral("Gravação não respondeu a tempo, não pode ser tocada:"));

    // The window is its QObject parent, so the finder is destroyed with the window.
    Buscador = new RecordingFinder(this);
    Buscador->setObjectName(QStringLiteral("Buscador"));
    connect(Buscador, &RecordingFinder::Answered, this, [this](const FindResult &r) { BuscadorAnswered(r); });

    Aviso = Make<TLabel>(PVideoDisplay, "Aviso");
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(12);
        f.setBold(true);
        Aviso->setFont(f);
    }
    Aviso->SetColors(QColor(255, 220, 0), QColor(0, 0, 0));
    Aviso->setAlignment(Qt::AlignCenter);
    // The notice covers the bottom 22 pixels of the video area, y 262 to 284.
    Aviso->setGeometry(0, 284 - 22, 624, 22);
    Aviso->hide();
    // Single shot: a notice hides 15 s after the timer starts, and starting it again restarts the
    // count.
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(15000);
    connect(&m_noticeTimer, &QTimer::timeout, Aviso, &QWidget::hide);
}

void TfrmTocar::FormCreate(QObject *)
{
    // Qt paints every window through a back buffer: nothing to switch on for double buffering.
    Calendario->setDisplayFormat(QString::fromLatin1(ts::ShortDateFormat));
    // The filter sends the slider's events to this window's eventFilter; m_progressFilter records
    // that it is installed, and FormClose clears both.
    TBProgress->installEventFilter(this);
    m_progressFilter = true;
    LerConfiguracao();
    LoadLanguage();
    // Inverts iTamanhoVideo as it stands after LerConfiguracao and LoadLanguage: 0 becomes 1 and
    // any other value becomes 0. AjustarTamanhoVideo then applies the result.
    iTamanhoVideo = iTamanhoVideo == 0 ? 1 : 0;
    AjustarTamanhoVideo();
}

void TfrmTocar::FormShow(QObject *)
{
    Calendario->setDisplayFormat(QString::fromLatin1(ts::ShortDateFormat));
    // Each show the program requests resets the date to today and clears Localizador.bMeiaNoite.
    Calendario->setDate(ts::Now().date());
    Localizador.bMeiaNoite = false;
}

void TfrmTocar::FormClose(QObject *)
{
    TBProgress->removeEventFilter(this);
    m_progressFilter = false;
}

void TfrmTocar::showEvent(QShowEvent *e)
{
    TForm::showEvent(e);
    // Spontaneous shows come from the window system, such as a restore from minimized; only shows
    // the program requests run FormShow again.
    if (!e->spontaneous()) {
        FormShow(this);
        // The window itself holds the keyboard at first, so that F10 plays at once.
        setFocus(Qt::OtherFocusReason);
    }
}

void TfrmTocar::closeEvent(QCloseEvent *e)
{
    // FormClose runs first, whatever the base class then does with the event.
    FormClose(this);
    TForm::closeEvent(e);
}

void TfrmTocar::keyPressEvent(QKeyEvent *e)
{
    // Keys reach the window only when none of its controls holds the keyboard focus.
    QWidget *focused = QApplication::focusWidget();
    // F10 is handled only then; a focused control keeps its own use of the key.
    if (focused == nullptr || focused == this)
        FormKeyDown(this, e->key(), e->modifiers());
    // The event is always ignored, so it also travels on to the parent widget, if there is one.
    e->ignore();
}

void TfrmTocar::FormKeyDown(QObject *, int key, Qt::KeyboardModifiers)
{
    // F10 acts as a click on BPlay; modifiers are not looked at, so Shift+F10 plays too.
    if (key == Qt::Key_F10)
        BPlayClick(BPlay);
}

void TfrmTocar::BMinimizarClick(QObject *) { showMinimized(); }

void TfrmTocar::BSairClick(QObject *) { close(); }

void TfrmTocar::LedHoraChange(QObject *)
{
    if (LedHora->Value() == 24)
        LedHora->SetValue(0);
    if (LedHora->Value() == -1)
        LedHora->SetValue(23);
}

void TfrmTocar::LedMinutoChange(QObject *)
{
    if (LedMinuto->Value() == 60)
        LedMinuto->SetValue(0);
    if (LedMinuto->Value() == -1)
        LedMinuto->SetValue(59);
}

void TfrmTocar::imeVideoTelaClick(QObject *)
{
    // 1 is the fitted size and 0 the 100 % size, as these two handlers set them.
    iTamanhoVideo = 1;
    AjustarTamanhoVideo();
}

void TfrmTocar::imeVideo100Click(QObject *)
{
    iTamanhoVideo = 0;
    AjustarTamanhoVideo();
}

void TfrmTocar::EditDiretorioPropertiesButtonClick(QObject *)
{
    QFileDialog dlgAbrirPasta(this);
    dlgAbrirPasta.setObjectName(QStringLiteral("dlgAbrirPasta"));
    dlgAbrirPasta.setFileMode(QFileDialog::Directory);
    dlgAbrirPasta.setOption(QFileDialog::ShowDirsOnly, true);
    // The dialog starts in the folder already typed only when that names an existing folder;
    // otherwise QFileDialog picks its starting folder.
    const QFileInfo current(editDiretorio->Text());
    if (!editDiretorio->Text().isEmpty() && current.isDir())
        dlgAbrirPasta.setDirectory(current.absoluteFilePath());
    if (dlgAbrirPasta.exec() == QDialog::Accepted && !dlgAbrirPasta.selectedFiles().isEmpty())
        editDiretorio->SetText(QDir::toNativeSeparators(dlgAbrirPasta.selectedFiles().constFirst()));
}

} // namespace ts::player
