// Construction of the recorder's main window: its components at their places.
#include "frmgravavideo.h"

#include "application.h"
#include "recorder/app/artwork.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

using namespace ts::forms;

// Both calls below read member pointers, so ConnectEvents must follow CreateComponents: until the
// components are made, the buttons and the start timer it connects are still nullptr.
TfrmGravaVideo::TfrmGravaVideo(const QString &programDir, QWidget *parent)
    : TForm(parent), m_programDir(programDir)
{
    setObjectName(QStringLiteral("frmGravaVideo"));
    SetCaption(BuiltInCaption);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // The client area is 666 x 461. Every geometry set in CreateComponents is in this area's
    // coordinates.
    SetClientSizeCentred(666, 461);
    SetBorderStyle(bsSingle);
    CreateComponents();
    ConnectEvents();
}

TfrmGravaVideo::~TfrmGravaVideo()
{
    // FormDestroy runs here only when m_destroyed is still false, so a destroy routine that has
    // already run is not repeated.
    if (!m_destroyed)
        Guarded([this]() { FormDestroy(); });
    // The components go after this body; what they still report reaches no half-gone window.
    Session->disconnect(this);
    // A recording the session still wants at this point is ended with the name NomeArquivo gives.
    if (Session->Wanted())
        Session->End(NomeArquivo());
}

QString TfrmGravaVideo::SettingsFileName() const
{
    // The settings file has a fixed name inside the program folder. For example, programDir
    // "C:/Rec" gives "C:/Rec/TevraSentravVideo.ini".
    return QDir(m_programDir).filePath(QStringLiteral("TevraSentravVideo.ini"));
}

namespace {
TImageButton *imageButton(QWidget *owner, const char *name, Artwork::Glyph glyph, int x, int y,
                          const QString &hint)
{
    // The helper makes one image button: its glyph, its hint, and a geometry taken from the
    // glyph's own size.
    auto *b = Make<TImageButton>(owner, name);
    b->SetPicture(Artwork::Button(glyph));
    b->SetHint(hint);
    // The button's size is the picture's size, so each button covers exactly its artwork at (x,
    // y).
    b->setGeometry(QRect(QPoint(x, y), b->Picture().size()));
    return b;
}
} // namespace

void TfrmGravaVideo::CreateComponents()
{
    using Artwork::Glyph;

    // The window takes the outline of its skin and is dragged by it.
    Skin = Make<TdxfShapedForm>(this, "Skin", this);
    Skin->move(0, 0);
    Skin->SetPicture(Artwork::Skin());
    // The skin is given its outline, caption colour and always-move flag after its picture is set.
    Skin->SetActive(true);
    Skin->SetCaptionColor(Qt::black);
    Skin->SetAlwaysMove(true);

    // Three panes share one rectangle; one of them is visible at a time. The preview may be drawn
    // into a window of its own (see DisplayVideo), so the two panes shown over it have windows of
    // their own too: a pane Qt paints inside the form's window would stay under it.
    PDisplayVideo = Make<TPanel>(this, "PDisplayVideo");
    PDisplayVideo->setGeometry(30, 32, 602, 276);
    PDisplayVideo->SetColor(Qt::black);

    PSobre = Make<TPanel>(this, "PSobre");
    PSobre->setGeometry(30, 32, 602, 276);
    PSobre->SetColor(Qt::black);
    PSobre->setAttribute(Qt::WA_NativeWindow);
    PSobre->hide();
    Scroll = Make<TScrollingText>(PSobre, "Scroll");
    Scroll->setGeometry(0, 0, 602, 276);
    Scroll->SetLines({QStringLiteral("Tevra Sentrav Vídeo 2012"), QString(),
                      QStringLiteral("Gravação contínua de vídeo e áudio"),
                      QStringLiteral("de placas de captura e sintonizadoras de TV."), QString(),
                      QStringLiteral("Arquivos AVI por período, cópia de segurança"),
                      QStringLiteral("e limpeza automática dos arquivos antigos."), QString(),
                      QStringLiteral("Tevra Sistemas"), QStringLiteral("www.tevra.com.br")});

    ScrollBoxConfig = Make<QScrollArea>(this, "ScrollBoxConfig");
    ScrollBoxConfig->setGeometry(30, 32, 602, 276);
    ScrollBoxConfig->setAttribute(Qt::WA_NativeWindow);
    ScrollBoxConfig->hide();
    // The page is created without a parent. setWidget makes the scroll area its owner, so it is
    // deleted with the area.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("PaginaConfig"));
    page->resize(580, 276);
    ScrollBoxConfig->setWidget(page);
    CBIdiomas = Make<TComboBox>(page, "CBIdiomas");
    ComboBoxVideoDevice = Make<TComboBox>(page, "ComboBoxVideoDevice");
    ComboBoxAudioDevice = Make<TComboBox>(page, "ComboBoxAudioDevice");

    PDisplay = Make<TPanel>(this, "PDisplay");
    // The strip starts where the three panes end (32 + 276 = 308) and is 62 high, so it ends at
    // 370, the row of the buttons and the logo.
    PDisplay->setGeometry(30, 308, 602, 62);
    PDisplay->SetColor(Qt::black);
    LabelDispositivo = Make<TLabel>(PDisplay, "LabelDispositivo");
    LabelDispositivo->setGeometry(8, 44, 586, 16);
    LabelDispositivo->SetColors(Qt::white);

    // The buttons sit 38 px apart on row 372. Each on/off pair shares one place (546, 584, 622),
    // and only one button of a pair is shown at a time.
    BSobre = imageButton(this, "BSobre", Glyph::Sobre, 470, 372, QStringLiteral("Sobre"));
    BConfigArq = imageButton(this, "BConfigArq", Glyph::Config, 508, 372, QStringLiteral("Configurações"));
    BSomAtivo = imageButton(this, "BSomAtivo", Glyph::SomAtivo, 546, 372, QStringLiteral("Som ativado"));
    BSomDesativo = imageButton(this, "BSomDesativo", Glyph::SomDesativo, 546, 372, QStringLiteral("Som desativado"));
    BVideoAtivado = imageButton(this, "BVideoAtivado", Glyph::VideoAtivo, 584, 372, QStringLiteral("Video ativado"));
    BVideoDesativado = imageButton(this, "BVideoDesativado", Glyph::VideoDesativo, 584, 372, QStringLiteral("Video desativado"));
    BAtivar = imageButton(this, "BAtivar", Glyph::Gravar, 622, 372, QStringLiteral("Gravar"));
    BDesativar = imageButton(this, "BDesativar", Glyph::Parar, 622, 372, QStringLiteral("Parar"));
    // At the start the stop, sound-off and video-off buttons are hidden, so record, sound-on and
    // video-on are the visible ones.
    BDesativar->hide();
    BSomDesativo->hide();
    BVideoDesativado->hide();
    // The window buttons stand 20 px apart on row 10, at the top right of the skin.
    BMinimizar = imageButton(this, "BMinimizar", Glyph::Minimizar, 594, 10, QStringLiteral("Minimizar"));
    BOcultar = imageButton(this, "BOcultar", Glyph::Ocultar, 614, 10, QStringLiteral("Ocultar"));
    BSair = imageButton(this, "BSair", Glyph::Sair, 634, 10, QStringLiteral("Sair"));

    ImgLogo = Make<TImage>(this, "ImgLogo");
    ImgLogo->setPixmap(Artwork::Logo());
    ImgLogo->setGeometry(QRect(QPoint(12, 370), Artwork::Logo().size()));

    LabelFabricante = Make<TLabel>(this, "LabelFabricante");
    LabelFabricante->SetCaption(QStringLiteral("© Tevra Sistemas - www.tevra.com.br"));
    LabelFabricante->SetColors(QColor(170, 180, 195));
    LabelFabricante->setGeometry(30, 430, 300, 16);
    LabelFabricante->setCursor(Qt::PointingHandCursor);
    // A click on the maker's label opens the maker's site in the system's browser.
    ConnectGuarded(LabelFabricante, &TLabel::Clicked, this,
            []() { QDesktopServices::openUrl(QUrl(QStringLiteral("https://www.tevra.com.br"))); });

    // Array slots 0..7 hold the tray animation frames 1..8, named ImgIcone1..ImgIcone8. All of
    // them stay hidden.
    for (int i = 0; i < 8; ++i) {
        const QByteArray name = "ImgIcone" + QByteArray::number(i + 1);
        ImgIcone[i] = Make<TImage>(this, name.constData());
        ImgIcone[i]->setPixmap(Artwork::TrayFrame(i + 1));
        ImgIcone[i]->hide();
    }
    ListaImagens = Make<TImageList>(this, "ListaImagens");
    // The list holds menu images 0 to 8, nine entries in all.
    for (int i = 0; i < 9; ++i)
        ListaImagens->Add(Artwork::MenuImage(i));

    // The helper makes a named timer with its interval in ms and its enabled state.
    const auto timer = [this](const char *name, int interval, bool on) {
        auto *t = Make<TTimer>(this, name);
        t->SetInterval(interval);
        t->SetEnabled(on);
        return t;
    };
    TimerAtualizaInformacao = timer("TimerAtualizaInformacao", 250, false);
    // 602000 ms is 10 minutes and 2 seconds.
    TimerRecord = timer("TimerRecord", 602000, false);
    TimerIcone = timer("TimerIcone", 600, false);
    TimerPopup = timer("TimerPopup", 200, false);
    TimerInicio = timer("TimerInicio", 1000, false);
    // 86400000 ms is 24 hours. This daily timer is the only one enabled from construction.
    TimerMataArquivos = timer("TimerMataArquivos", 86400000, true);

    lblNecessarioPararGravacaoFinalizarSistema = MakeMessageLabel(
        this, "lblNecessarioPararGravacaoFinalizarSistema",
        QStringLiteral("É necessário parar a gravação para finalizar o sistema"));
    lblNecessarioPararGravacaoAntesDesligarWindows = MakeMessageLabel(
        this, "lblNecessarioPararGravacaoAntesDesligarWindows",
        QStringLiteral("É necessário parar a gravação antes de desligar o Windows!"));
    lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora = MakeMessageLabel(
        this, "lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora",
        QStringLiteral("Há uma nova atualização disponível. Deseja atualizar agora?"));

    // A settings file refused at the start, said in the window's language.
    lblArquivoConfiguracaoNaoComum = MakeMessageLabel(
        this, "lblArquivoConfiguracaoNaoComum",
        QStringLiteral("%s não é um arquivo comum: as configurações não são lidas dele, e ele fica como está"));
    // The three refusal texts share one form; each starts with the placeholder %s.
    lblArquivoConfiguracaoGrande = MakeMessageLabel(
        this, "lblArquivoConfiguracaoGrande",
        QStringLiteral("%s é maior que 1 MiB: as configurações não são lidas dele, e ele fica como está"));
    lblArquivoConfiguracaoIlegivel = MakeMessageLabel(
        this, "lblArquivoConfiguracaoIlegivel",
        QStringLiteral("%s não pode ser lido: as configurações não são lidas dele, e ele fica como está"));

    // The component groups built in the other files are created last, once every component above
    // exists.
    CreateStatusPanel();
    CreateMediaComponents();
    CreateCaptureComponents();
    CreateTrayComponents();
    CreateSettingsPage();
    CreateConfigCapture();
}

void TfrmGravaVideo::ConnectEvents()
{
    // Only the three window buttons, the about button and the start timer are connected here.
    ConnectGuarded(BMinimizar, &QAbstractButton::clicked, this, [this]() { BMinimizarClick(); });
    ConnectGuarded(BOcultar, &QAbstractButton::clicked, this, [this]() { BOcultarClick(); });
    ConnectGuarded(BSair, &QAbstractButton::clicked, this, [this]() { BSairClick(); });
    ConnectGuarded(BSobre, &QAbstractButton::clicked, this, [this]() { BSobreClick(); });
    ConnectGuarded(TimerInicio, &QTimer::timeout, this, [this]() { TimerInicioTimer(); });
}

void TfrmGravaVideo::closeEvent(QCloseEvent *event)
{
    // When m_closeAccepted is already set, FormClose is not called at all. Otherwise its answer
    // decides, and a refusal leaves the window open through ignore().
    if (m_closeAccepted || FormClose()) {
        event->accept();
        QCoreApplication::exit(0); // closing the main window ends the application
    } else {
        event->ignore();
    }
}
