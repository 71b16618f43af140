// The settings page: its controls, showing and hiding it, filling it from the pending settings,
// the save with its checks, cancel, the two folder pickers and the language choice.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "inifile.h"
#include "lcf.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <climits>

using namespace ts::forms;

namespace {

TLabel *label(QWidget *owner, const char *name, const QString &text)
{
    auto *l = Make<TLabel>(owner, name);
    l->SetCaption(text);
    l->SetColors(Qt::white);
    // Grey, like the other controls, inside a disabled group.
    QPalette p = l->palette();
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    l->setPalette(p);
    return l;
}

TGroupBox *group(QWidget *owner, const char *name, const QString &caption)
{
    auto *g = Make<TGroupBox>(owner, name);
    g->SetCaption(caption);
    return g;
}

TPNGButton *button(QWidget *owner, const char *name, const QString &caption)
{
    auto *b = Make<TPNGButton>(owner, name);
    b->SetCaption(caption);
    return b;
}

// The page's scroll bar, dark like the page, with its two step buttons.
const char *const kScrollBarStyle = R"(
QScrollBar:vertical { background: #161616; width: 14px; margin: 14px 0 14px 0; }
QScrollBar::handle:vertical { background: #6c6c74; min-height: 28px; border-radius: 4px; margin: 1px 2px; }
QScrollBar::handle:vertical:hover { background: #8a8a94; }
QScrollBar::sub-line:vertical { subcontrol-origin: margin; subcontrol-position: top; height: 14px; background: #2c2c30; }
QScrollBar::add-line:vertical { subcontrol-origin: margin; subcontrol-position: bottom; height: 14px; background: #2c2c30; }
QScrollBar::up-arrow:vertical { width: 0; height: 0; border-left: 4px solid #2c2c30; border-right: 4px solid #2c2c30;
                                border-bottom: 5px solid #c8c8c8; }
QScrollBar::down-arrow:vertical { width: 0; height: 0; border-left: 4px solid #2c2c30; border-right: 4px solid #2c2c30;
                                  border-top: 5px solid #c8c8c8; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// The page's face: black, white text and bold white group captions around white editors; the
// marks of check boxes, radio buttons and check lists in one blue.
const char *const kPageStyle = R"(
QGroupBox { color: white; font-weight: bold; border: 1px solid #5a5a5a; border-radius: 4px;
            margin-top: 9px; padding-top: 6px; }
QGroupBox:disabled { color: #808080; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QCheckBox, QRadioButton { color: white; }
QCheckBox:disabled, QRadioButton:disabled { color: #808080; }
QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid #b4b4b4;
                                                background: white; }
QRadioButton::indicator { border-radius: 7px; }
QCheckBox::indicator:checked { background: #00c8ff; border: 3px solid white; width: 8px; height: 8px;
                               outline: 1px solid #b4b4b4; }
QRadioButton::indicator:checked { background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                  stop: 0 #00a0e0, stop: 0.55 #00a0e0, stop: 0.65 white, stop: 1 white); }
QListView::indicator { width: 12px; height: 12px; border: 1px solid #b4b4b4; background: white; }
QListView::indicator:checked { background: #00c8ff; border: 3px solid white; width: 8px; height: 8px; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background: #707070; border-color: #707070; }
QRadioButton::indicator:checked:disabled { background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5,
                                           fy: 0.5, stop: 0 #303030, stop: 0.55 #303030, stop: 0.65 #707070,
                                           stop: 1 #707070); }
)";

QPalette PagePalette(QPalette p)
{
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    return p;
}

// The text with one trailing "/" cut, except the root, which stays "/".
QString WithoutTrailingSeparator(const QString &text)
{
    if (text.size() > 1 && text.endsWith(u'/'))
        return text.chopped(1);
    return text;
}

// What the recorder uses for a stored retention and file length (the sweep and the segment
// timer bound them so): the page shows and keeps these values.
int EffectiveDays(int dias) { return dias < 1 ? 30 : dias; }
int EffectiveMinutes(int minutos) { return minutos < 1 ? 10 : qMin(minutos, 1440); }
constexpr int kMinMinutes = 10, kMaxMinutes = 60; // what the operator can choose

// A folder the recorder can use: it exists, is a folder, takes a new file, and the settings file
// gives its name back unchanged at the next start (one line, no blank at either end, no enclosing
// quotes, not longer than a value is read); otherwise the next start would record elsewhere.
bool ValidFolder(const QString &text)
{
    if (text.isEmpty() || !ts::TIniFile::IsSingleLine(text) || ts::TIniFile::ValueAsRead(text) != text)
        return false;
    // A relative name would depend on the folder the recorder is started from.
    if (!QDir::isAbsolutePath(text))
        return false;
    if (!QFileInfo(text).isDir())
        return false;
    QTemporaryFile probe(QDir(text).filePath(QStringLiteral(".tevra-XXXXXX")));
    return probe.open();
}

} // namespace

void TfrmGravaVideo::CreateSettingsPage()
{
    ScrollBoxConfig->setWidgetResizable(true);
    ScrollBoxConfig->setFrameShape(QFrame::NoFrame);
    ScrollBoxConfig->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBoxConfig->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScrollBoxConfig->verticalScrollBar()->setSingleStep(5);
    ScrollBoxConfig->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    ScrollBoxConfig->setPalette(PagePalette(ScrollBoxConfig->palette()));
    ScrollBoxConfig->setAutoFillBackground(true);
    QWidget *page = ScrollBoxConfig->widget();
    page->setPalette(PagePalette(page->palette()));
    page->setAutoFillBackground(true);
    page->setStyleSheet(QString::fromLatin1(kPageStyle));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(10, 6, 10, 10);
    column->setSpacing(6);

    LabelConfiguracaoArq = label(page, "LabelConfiguracaoArq", QStringLiteral("Configurações"));
    {
        QFont f = LabelConfiguracaoArq->font();
        f.setBold(true);
        f.setPixelSize(16);
        LabelConfiguracaoArq->setFont(f);
        LabelConfiguracaoArq->SetColors(QColor(0, 255, 255));
    }
    column->addWidget(LabelConfiguracaoArq);

    // Language.
    GroupBoxIdioma = group(page, "GroupBoxIdioma", QStringLiteral("Idioma"));
    {
        auto *l = new QHBoxLayout(GroupBoxIdioma);
        LabelIdioma = label(GroupBoxIdioma, "LabelIdioma", QStringLiteral("Idioma:"));
        CBIdiomas->setParent(GroupBoxIdioma);
        CBIdiomas->setMinimumWidth(240);
        l->addWidget(LabelIdioma);
        l->addWidget(CBIdiomas);
        l->addStretch(1);
    }
    column->addWidget(GroupBoxIdioma);

    // Devices.
    GroupBoxDispositivo = group(page, "GroupBoxDispositivo", QStringLiteral("Dispositivo"));
    {
        auto *l = new QGridLayout(GroupBoxDispositivo);
        LabelVideoDevice = label(GroupBoxDispositivo, "LabelVideoDevice", QStringLiteral("Vídeo:"));
        LabelAudioDevice = label(GroupBoxDispositivo, "LabelAudioDevice", QStringLiteral("Áudio:"));
        ComboBoxVideoDevice->setParent(GroupBoxDispositivo);
        ComboBoxAudioDevice->setParent(GroupBoxDispositivo);
        BCarregar = button(GroupBoxDispositivo, "BCarregar", QStringLiteral("Carregar"));
        l->addWidget(LabelVideoDevice, 0, 0);
        l->addWidget(ComboBoxVideoDevice, 0, 1);
        l->addWidget(LabelAudioDevice, 1, 0);
        l->addWidget(ComboBoxAudioDevice, 1, 1);
        l->addWidget(BCarregar, 0, 2, 2, 1, Qt::AlignVCenter);
        l->setColumnStretch(1, 1);
    }
    column->addWidget(GroupBoxDispositivo);

    // Inputs and tuner.
    GroupBoxFonteDados = group(page, "GroupBoxFonteDados", QStringLiteral("Fonte de dados"));
    {
        auto *l = new QVBoxLayout(GroupBoxFonteDados);
        auto *lists = new QGridLayout;
        LabelVideoSource = label(GroupBoxFonteDados, "LabelVideoSource", QStringLiteral("Vídeo:"));
        LabelAudioSource = label(GroupBoxFonteDados, "LabelAudioSource", QStringLiteral("Áudio:"));
        CheckListBoxVideoSource = Make<TCheckListBox>(GroupBoxFonteDados, "CheckListBoxVideoSource");
        CheckListBoxAudioSource = Make<TCheckListBox>(GroupBoxFonteDados, "CheckListBoxAudioSource");
        CheckListBoxVideoSource->setFixedHeight(70);
        CheckListBoxAudioSource->setFixedHeight(70);
        lists->addWidget(LabelVideoSource, 0, 0, Qt::AlignTop);
        lists->addWidget(CheckListBoxVideoSource, 0, 1);
        lists->addWidget(LabelAudioSource, 0, 2, Qt::AlignTop);
        lists->addWidget(CheckListBoxAudioSource, 0, 3);
        lists->setColumnStretch(1, 1);
        lists->setColumnStretch(3, 1);
        l->addLayout(lists);

        TunerGroupBox = group(GroupBoxFonteDados, "TunerGroupBox", QStringLiteral("Sintonizador de TV"));
        auto *t = new QHBoxLayout(TunerGroupBox);
        GroupBoxMode = group(TunerGroupBox, "GroupBoxMode", QStringLiteral("Modo"));
        {
            auto *m = new QGridLayout(GroupBoxMode);
            RadioButtonTV = Make<TRadioButton>(GroupBoxMode, "RadioButtonTV");
            RadioButtonFM = Make<TRadioButton>(GroupBoxMode, "RadioButtonFM");
            RadioButtonSatelite = Make<TRadioButton>(GroupBoxMode, "RadioButtonSatelite");
            RadioButtonAM = Make<TRadioButton>(GroupBoxMode, "RadioButtonAM");
            RadioButtonTV->SetCaption(QStringLiteral("TV"));
            RadioButtonFM->SetCaption(QStringLiteral("Rádio FM"));
            RadioButtonSatelite->SetCaption(QStringLiteral("Satélite"));
            RadioButtonAM->SetCaption(QStringLiteral("Rádio AM"));
            m->addWidget(RadioButtonTV, 0, 0);
            m->addWidget(RadioButtonFM, 0, 1);
            m->addWidget(RadioButtonSatelite, 1, 0);
            m->addWidget(RadioButtonAM, 1, 1);
        }
        t->addWidget(GroupBoxMode);

        auto *middle = new QVBoxLayout;
        auto *canal = new QHBoxLayout;
        LabelCanal = label(TunerGroupBox, "LabelCanal", QStringLiteral("Canal:"));
        EditCanal = Make<TSpinEdit>(TunerGroupBox, "EditCanal");
        EditCanal->setMinimumWidth(110);
        canal->addWidget(LabelCanal);
        canal->addWidget(EditCanal);
        canal->addStretch(1);
        middle->addLayout(canal);
        RadioGroupInputType = Make<TRadioGroup>(TunerGroupBox, "RadioGroupInputType");
        RadioGroupInputType->SetCaption(QStringLiteral("Tipo de entrada"));
        RadioGroupInputType->AddItem(QStringLiteral("Cabo"));
        RadioGroupInputType->AddItem(QStringLiteral("Antena"));
        middle->addWidget(RadioGroupInputType);
        t->addLayout(middle);

        auto *sinal = new QVBoxLayout;
        TVSignalLabel = label(TunerGroupBox, "TVSignalLabel", QStringLiteral("Sem sinal"));
        TVVideoFqLabel = label(TunerGroupBox, "TVVideoFqLabel", QStringLiteral("Vídeo Fq. = 0"));
        TVAudioFqLabel = label(TunerGroupBox, "TVAudioFqLabel", QStringLiteral("Áudio Fq. = 0"));
        {
            QFont f = TVSignalLabel->font();
            f.setBold(true);
            TVSignalLabel->setFont(f);
        }
        for (TLabel *lb : {TVSignalLabel, TVVideoFqLabel, TVAudioFqLabel})
            sinal->addWidget(lb);
        sinal->addStretch(1);
        t->addLayout(sinal, 1);
        l->addWidget(TunerGroupBox);
    }
    column->addWidget(GroupBoxFonteDados);

    // Recording time.
    GrupoTempoGravacao = group(page, "GrupoTempoGravacao", QStringLiteral("Tempo de gravação:"));
    {
        auto *l = new QGridLayout(GrupoTempoGravacao);
        CheckAutoGravar = Make<TCheckBox>(GrupoTempoGravacao, "CheckAutoGravar");
        CheckAutoGravar->SetCaption(QStringLiteral("Auto gravar"));
        EditDias = Make<TSpinEdit>(GrupoTempoGravacao, "EditDias");
        EditDias->setRange(1, INT_MAX);
        EditDias->SetValue(30);
        EditDias->setFixedWidth(110);
        LabelDias = label(GrupoTempoGravacao, "LabelDias", QStringLiteral("Dias"));
        LabelGerarArquivos = label(GrupoTempoGravacao, "LabelGerarArquivos", QStringLiteral("Gerar arquivos de"));
        EditTempoGravaArq = Make<TSpinEdit>(GrupoTempoGravacao, "EditTempoGravaArq");
        EditTempoGravaArq->setRange(kMinMinutes, kMaxMinutes);
        EditTempoGravaArq->SetValue(10);
        EditTempoGravaArq->setFixedWidth(110);
        LabelMinutos = label(GrupoTempoGravacao, "LabelMinutos", QStringLiteral("minutos"));
        l->addWidget(CheckAutoGravar, 0, 0, 1, 3);
        l->addWidget(EditDias, 1, 1);
        l->addWidget(LabelDias, 1, 2);
        l->addWidget(LabelGerarArquivos, 2, 0);
        l->addWidget(EditTempoGravaArq, 2, 1);
        l->addWidget(LabelMinutos, 2, 2);
        l->setColumnStretch(3, 1);
    }
    column->addWidget(GrupoTempoGravacao);

    // Folders.
    GroupBoxLocal = group(page, "GroupBoxLocal", QStringLiteral("Local:"));
    {
        auto *l = new QGridLayout(GroupBoxLocal);
        LabelLocalSalvar = label(GroupBoxLocal, "LabelLocalSalvar", QStringLiteral("Local:"));
        LabelLocalBackup = label(GroupBoxLocal, "LabelLocalBackup", QStringLiteral("Backup:"));
        editLocalSalvar = Make<TButtonEdit>(GroupBoxLocal, "editLocalSalvar");
        editLocalBackup = Make<TButtonEdit>(GroupBoxLocal, "editLocalBackup");
        l->addWidget(LabelLocalSalvar, 0, 0);
        l->addWidget(editLocalSalvar, 0, 1);
        l->addWidget(LabelLocalBackup, 1, 0);
        l->addWidget(editLocalBackup, 1, 1);
        l->setColumnStretch(1, 1);
    }
    column->addWidget(GroupBoxLocal);

    // Frame size and compressor.
    GrupoCompactacaoArquivo = group(page, "GrupoCompactacaoArquivo", QStringLiteral("Compressor:"));
    {
        auto *l = new QGridLayout(GrupoCompactacaoArquivo);
        LabelTamanho = label(GrupoCompactacaoArquivo, "LabelTamanho", QStringLiteral("Tamanho:"));
        ComboBoxTamanhoVideo = Make<TComboBox>(GrupoCompactacaoArquivo, "ComboBoxTamanhoVideo");
        ComboBoxTamanhoVideo->addItems({QStringLiteral("Tamanho original do vídeo"), QStringLiteral("88x60"),
                                        QStringLiteral("88x72"), QStringLiteral("180x120"), QStringLiteral("180x144"),
                                        QStringLiteral("320x240"), QStringLiteral("352x288"), QStringLiteral("640x480"),
                                        QStringLiteral("720x480"), QStringLiteral("720x576"), QStringLiteral("768x576")});
        LabelCodec = label(GrupoCompactacaoArquivo, "LabelCodec", QStringLiteral("Codec:"));
        CheckListBoxCompressor = Make<TCheckListBox>(GrupoCompactacaoArquivo, "CheckListBoxCompressor");
        CheckListBoxCompressor->setFixedHeight(120);
        BCarregarCodec = button(GrupoCompactacaoArquivo, "BCarregarCodec", QStringLiteral("Carregar codec"));
        l->addWidget(LabelTamanho, 0, 0);
        l->addWidget(ComboBoxTamanhoVideo, 0, 1, Qt::AlignLeft);
        l->addWidget(LabelCodec, 1, 0, Qt::AlignTop);
        l->addWidget(CheckListBoxCompressor, 1, 1);
        l->addWidget(BCarregarCodec, 2, 1, Qt::AlignRight);
        l->setColumnStretch(1, 1);
    }
    column->addWidget(GrupoCompactacaoArquivo);

    // Save, cancel, updates.
    {
        auto *l = new QHBoxLayout;
        BSalvarArq = button(page, "BSalvarArq", QStringLiteral("Salvar"));
        BCancelarURL = button(page, "BCancelarURL", QStringLiteral("Cancelar"));
        btnVerificarAtualizacoes = button(page, "btnVerificarAtualizacoes", QStringLiteral("Verificar Atualizações"));
        l->addWidget(BSalvarArq);
        l->addWidget(BCancelarURL);
        l->addStretch(1);
        l->addWidget(btnVerificarAtualizacoes);
        column->addLayout(l);
    }

    dlgAbrirPasta = Make<TFolderDialog>(this, "dlgAbrirPasta");
    dlgAbrirPasta->SetTitle(QStringLiteral("Local de gravação do arquivo:"));

    lblLocalGravacaoInformadoInvalido = MakeMessageLabel(
        this, "lblLocalGravacaoInformadoInvalido", QStringLiteral("O local para gravação informado não é válido"));
    lblLocalBackupInformadoInvalido = MakeMessageLabel(
        this, "lblLocalBackupInformadoInvalido", QStringLiteral("O local para backup informado não é válido"));
    lblLocalGravacaoDeveSerDiferenteLocalBackup =
        MakeMessageLabel(this, "lblLocalGravacaoDeveSerDiferenteLocalBackup",
                         QStringLiteral("O local para gravação deve ser diferente do local para backup"));
    lblReinicieAplicativoParaAlteracoesTenhamEfeito =
        MakeMessageLabel(this, "lblReinicieAplicativoParaAlteracoesTenhamEfeito",
                         QStringLiteral("Reinicie o aplicativo para que as alterações tenham efeito"));

    ConnectGuarded(BConfigArq, &QAbstractButton::clicked, this, &TfrmGravaVideo::BConfigArqClick);
    ConnectGuarded(BSalvarArq, &QAbstractButton::clicked, this, &TfrmGravaVideo::BSalvarArqClick);
    ConnectGuarded(BCancelarURL, &QAbstractButton::clicked, this, &TfrmGravaVideo::BCancelarURLClick);
    ConnectGuarded(btnVerificarAtualizacoes, &QAbstractButton::clicked, this,
                   &TfrmGravaVideo::btnVerificarAtualizacoesClick);
    // The operator's choice of a language; code that selects one calls the handler itself.
    ConnectGuarded(CBIdiomas, &QComboBox::activated, this, &TfrmGravaVideo::CBIdiomasPropertiesChange);
    ConnectGuarded(editLocalSalvar, &TButtonEdit::PropertiesButtonClick, this,
                   &TfrmGravaVideo::editLocalSalvarPropertiesButtonClick);
    ConnectGuarded(editLocalBackup, &TButtonEdit::PropertiesButtonClick, this,
                   &TfrmGravaVideo::editLocalBackupPropertiesButtonClick);
}

void TfrmGravaVideo::BConfigArqClick()
{
    PSobre->hide();
    Scroll->SetScrolling(false);
    ScrollBoxConfig->raise();
    ScrollBoxConfig->verticalScrollBar()->setValue(0);
    ScrollBoxConfig->setVisible(ScrollBoxConfig->isHidden());
    if (ScrollBoxConfig->isHidden()) {
        CloseConfigCapture();
        return;
    }
    PreencherConfiguracao();
    if (ComboBoxVideoDevice->isEnabled() && ComboBoxVideoDevice->isVisible())
        ComboBoxVideoDevice->setFocus();
}

void TfrmGravaVideo::PreencherConfiguracao()
{
    const TPendingSettings &p = ConfiguracaoPendente;
    FillCompressors();

    CheckAutoGravar->SetChecked(p.sAutoGravar == QLatin1String("S"));
    EditDias->SetValue(EffectiveDays(p.iDiasGravar));
    // A stored length outside what the operator can choose is shown, and kept, as it is used.
    const int minutos = EffectiveMinutes(p.iTempoGravar);
    EditTempoGravaArq->setRange(qMin(kMinMinutes, minutos), qMax(kMaxMinutes, minutos));
    EditTempoGravaArq->SetValue(minutos);
    editLocalSalvar->SetText(p.sLocalSalvar);
    editLocalBackup->SetText(p.sLocalBackup);

    // Device names compare without regard to case; an unknown name selects nothing.
    ComboBoxVideoDevice->setCurrentIndex(ComboBoxVideoDevice->findText(p.sVideoDevice, Qt::MatchFixedString));
    ComboBoxAudioDevice->setCurrentIndex(ComboBoxAudioDevice->findText(p.sAudioDevice, Qt::MatchFixedString));

    BCarregarClick();
    if (PlayerVideoConfig->IsOpen()) {
        // The saved input gets its check mark; the device's inputs are not switched here.
        const auto check = [](TCheckListBox *items, const QString &itemName) {
            for (int i = 0; i < items->Count(); ++i)
                if (items->ItemText(i).compare(itemName, Qt::CaseInsensitive) == 0) {
                    items->SetChecked(i, true);
                    break;
                }
        };
        check(CheckListBoxVideoSource, p.sVideoSource);
        check(CheckListBoxAudioSource, p.sAudioSource);
    }

    // The saved tuning and frame size are shown also when the device cannot be opened now, so
    // that a save keeps them. The channel's limits follow the saved mode and input type before
    // the channel is set, so the saved channel is never cut to another plan's limits.
    switch (p.iModo) {
    case 1: RadioButtonTV->SetChecked(true); break;
    case 2: RadioButtonSatelite->SetChecked(true); break;
    case 3: RadioButtonFM->SetChecked(true); break;
    case 4: RadioButtonAM->SetChecked(true); break;
    default: break;
    }
    RadioGroupInputType->SetItemIndex(p.iTipoEntrada);
    UpdateChannelLimits();
    if (p.iCanal >= EditCanal->minimum() && p.iCanal <= EditCanal->maximum()) {
        EditCanal->SetValue(p.iCanal);
    } else {
        // A channel the card's plan has no place for (0: none stored) is not passed to the card:
        // the edit shows its nearest limit and the card keeps its tuning.
        const QSignalBlocker quiet(EditCanal);
        EditCanal->SetValue(p.iCanal);
    }
    const int tamanho = p.iTamanhoCaptura;
    ComboBoxTamanhoVideo->setCurrentIndex(tamanho >= 0 && tamanho < ComboBoxTamanhoVideo->count() ? tamanho : -1);

    // What the page shows now is what the operator has not changed.
    m_paginaPreenchida = ValoresDaPagina(p);
}

TPendingSettings TfrmGravaVideo::ValoresDaPagina(const TPendingSettings &base) const
{
    TPendingSettings v = base;
    v.sAutoGravar = CheckAutoGravar->Checked() ? QStringLiteral("S") : QStringLiteral("N");
    v.iDiasGravar = EditDias->Value();
    v.iTempoGravar = EditTempoGravaArq->Value();
    v.sLocalSalvar = editLocalSalvar->Text();
    v.sLocalBackup = editLocalBackup->Text();
    // A device the list cannot offer now (a card unplugged) stays as it is.
    if (ComboBoxVideoDevice->currentIndex() >= 0)
        v.sVideoDevice = ComboBoxVideoDevice->currentText();
    if (ComboBoxAudioDevice->currentIndex() >= 0)
        v.sAudioDevice = ComboBoxAudioDevice->currentText();
    v.iCanal = EditCanal->Value();
    v.iTipoEntrada = RadioGroupInputType->ItemIndex();
    v.iTamanhoCaptura = ComboBoxTamanhoVideo->currentIndex();

    // The first checked item of each list; the name stays when none is checked.
    const auto firstOne = [](const TCheckListBox *items, QString &destination) {
        const int i = items->FirstChecked();
        if (i >= 0)
            destination = items->ItemText(i);
    };
    firstOne(CheckListBoxVideoSource, v.sVideoSource);
    firstOne(CheckListBoxAudioSource, v.sAudioSource);
    firstOne(CheckListBoxCompressor, v.sCodec);

    if (RadioButtonTV->Checked())
        v.iModo = 1;
    else if (RadioButtonSatelite->Checked())
        v.iModo = 2;
    else if (RadioButtonFM->Checked())
        v.iModo = 3;
    else if (RadioButtonAM->Checked())
        v.iModo = 4;
    return v;
}

void TfrmGravaVideo::CarregarDispositivosEscolhidos()
{
    // What the load itself puts into the controls (the new device's inputs and tuning) is the
    // card's, not a choice of the operator's.
    const TPendingSettings antes = ValoresDaPagina(ConfiguracaoPendente);
    BCarregarClick();
    const TPendingSettings later = ValoresDaPagina(ConfiguracaoPendente);
    ParaCadaValorDaPagina([&](auto campo) {
        if (later.*campo != antes.*campo)
            m_paginaPreenchida.*campo = later.*campo;
    });
}

int TfrmGravaVideo::PosicaoIdiomaSalvo() const
{
    // None saved: the language the program started in.
    return iIdioma >= 0 ? iIdioma : m_posicaoIdiomaInicial;
}

void TfrmGravaVideo::BSalvarArqClick()
{
    const auto recusar = [this](TLabel *message, QWidget *edit) {
        MessageBox(this, message->Caption(), MessageTitle, MB_ICONWARNING);
        if (edit->isEnabled() && edit->isVisible()) {
            edit->setFocus();
            ScrollBoxConfig->ensureWidgetVisible(edit);
        }
    };

    if (!ValidFolder(editLocalSalvar->Text()))
        return recusar(lblLocalGravacaoInformadoInvalido, editLocalSalvar);
    editLocalSalvar->SetText(WithoutTrailingSeparator(editLocalSalvar->Text()));
    if (!editLocalBackup->Text().isEmpty()) {
        editLocalBackup->SetText(WithoutTrailingSeparator(editLocalBackup->Text()));
        if (!ValidFolder(editLocalBackup->Text()))
            return recusar(lblLocalBackupInformadoInvalido, editLocalBackup);
        // Compared as texts, letter case included.
        if (editLocalSalvar->Text() == editLocalBackup->Text())
            return recusar(lblLocalGravacaoDeveSerDiferenteLocalBackup, editLocalSalvar);
    }
    // A compressor that cannot record at the chosen size would leave the recording raw: the
    // codec test runs first (once per compressor and size), and a failure is refused.
    const int codec = CheckListBoxCompressor->FirstChecked();
    if (codec >= 0 && !TestCompressor(CheckListBoxCompressor->ItemText(codec), true))
        return recusar(lblNaoPossivelCarregarCodecSelecionado, CheckListBoxCompressor);

    // Only what the operator changed is stored: a value the fill showed unchanged keeps the
    // saved one, also where the page could not show it as saved (an input the card lacks, no
    // channel, a name in other letter case, a mode the page does not know).
    TPendingSettings &p = ConfiguracaoPendente;
    const TPendingSettings pagina = ValoresDaPagina(p);
    ParaCadaValorDaPagina([&](auto campo) {
        if (pagina.*campo != m_paginaPreenchida.*campo)
            p.*campo = pagina.*campo;
    });
    // The folders as the checks above left them.
    p.sLocalSalvar = pagina.sLocalSalvar;
    p.sLocalBackup = pagina.sLocalBackup;
    if (CBIdiomas->currentIndex() != PosicaoIdiomaSalvo())
        iIdioma = CBIdiomas->currentIndex();

    SalvarConfiguracao(); // a refused write ends the save here, with its report
    MessageBox(this, lblReinicieAplicativoParaAlteracoesTenhamEfeito->Caption(), MessageTitle, MB_ICONINFORMATION);
    BConfigArqClick();
}

void TfrmGravaVideo::BCancelarURLClick()
{
    CBIdiomas->setCurrentIndex(PosicaoIdiomaSalvo());
    CBIdiomasPropertiesChange();
    BConfigArqClick();
}

void TfrmGravaVideo::editLocalSalvarPropertiesButtonClick(int)
{
    if (QFileInfo(editLocalSalvar->Text()).isDir())
        dlgAbrirPasta->SetPath(editLocalSalvar->Text());
    if (dlgAbrirPasta->Execute(this))
        editLocalSalvar->SetText(dlgAbrirPasta->Path());
}

void TfrmGravaVideo::editLocalBackupPropertiesButtonClick(int)
{
    if (QFileInfo(editLocalBackup->Text()).isDir())
        dlgAbrirPasta->SetPath(editLocalBackup->Text());
    if (dlgAbrirPasta->Execute(this))
        editLocalBackup->SetText(dlgAbrirPasta->Path());
}

void TfrmGravaVideo::CBIdiomasPropertiesChange()
{
    const int i = CBIdiomas->currentIndex();
    if (i < 0)
        return;
    ts::lang::LcLoadLanguage(LanguageFile(), CBIdiomas->ItemObject(i), nullptr, nullptr);
    TranslateWindow();
    // The record item of the tray menu names what a click on it does now.
    MenuAtivar_Desativar->SetCaption(bGravando ? lblParar->Caption() : lblGravar->Caption());
    // The device line carries a translated word ("Conectado").
    ShowDeviceState();
}
