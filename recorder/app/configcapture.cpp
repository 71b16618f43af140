// The settings page's device, input, tuner and compressor controls, the configuration capture
// behind them and the codec test. The configuration capture is opened on the page's devices,
// never switched on and has nothing connected: it lists inputs, sets the tuner and reports its
// signal, and leaves the live capture and a recording in progress alone.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "devices.h"
#include "logging.h"

#include <QPointer>
#include <QScrollBar>

using namespace ts::forms;
using namespace ts::tuner;

namespace {
// Bits of the tuner's available modes, one per mode value.
constexpr unsigned kBitTV = 1u << tvmTV;
constexpr unsigned kBitFM = 1u << tvmFMRadio;
constexpr unsigned kBitAM = 1u << tvmAMRadio;
constexpr unsigned kBitSatelite = 1u << tvmSatellite;
} // namespace

void TfrmGravaVideo::CreateConfigCapture()
{
    PlayerVideoConfig = new ts::media::Capture(this);
    PlayerVideoConfig->setObjectName(QStringLiteral("PlayerVideoConfig"));
    GravaVideoTemp = new ts::media::VideoLogger(this);
    GravaVideoTemp->setObjectName(QStringLiteral("GravaVideoTemp"));

    lblCodecCarregadoSucesso =
        MakeMessageLabel(this, "lblCodecCarregadoSucesso", QStringLiteral("Codec carregado com sucesso"));
    lblNaoPossivelCarregarCodecSelecionado = MakeMessageLabel(
        this, "lblNaoPossivelCarregarCodecSelecionado", QStringLiteral("Não foi possível carregar o codec selecionado"));
    lblSelecioneUmCodec = MakeMessageLabel(this, "lblSelecioneUmCodec", QStringLiteral("Selecione um codec"));
    lblSinalDesconhecido = MakeMessageLabel(this, "lblSinalDesconhecido", QStringLiteral("Sinal desconhecido"));
    lblSemSinal = MakeMessageLabel(this, "lblSemSinal", QStringLiteral("Sem sinal"));
    lblSintonizado = MakeMessageLabel(this, "lblSintonizado", QStringLiteral("Sintonizado"));

    ConnectGuarded(BCarregar, &QAbstractButton::clicked, this, &TfrmGravaVideo::CarregarDispositivosEscolhidos);
    ConnectGuarded(BCarregarCodec, &QAbstractButton::clicked, this, &TfrmGravaVideo::BCarregarCodecClick);
    ConnectGuarded(RadioButtonTV, &TRadioButton::Click, this, &TfrmGravaVideo::RadioButtonTVClick);
    ConnectGuarded(RadioButtonFM, &TRadioButton::Click, this, &TfrmGravaVideo::RadioButtonFMClick);
    ConnectGuarded(RadioButtonSatelite, &TRadioButton::Click, this, &TfrmGravaVideo::RadioButtonSateliteClick);
    ConnectGuarded(RadioButtonAM, &TRadioButton::Click, this, &TfrmGravaVideo::RadioButtonAMClick);
    ConnectGuarded(RadioGroupInputType, &TRadioGroup::Click, this, &TfrmGravaVideo::RadioGroupInputTypeClick);
    ConnectGuarded(EditCanal, &TSpinEdit::PropertiesChange, this, &TfrmGravaVideo::EditCanalPropertiesChange);
    ConnectGuarded(CheckListBoxVideoSource, &TCheckListBox::ClickCheck, this,
                   &TfrmGravaVideo::CheckListBoxVideoSourceClickCheck);
    ConnectGuarded(CheckListBoxAudioSource, &TCheckListBox::ClickCheck, this,
                   &TfrmGravaVideo::CheckListBoxAudioSourceClickCheck);
    ConnectGuarded(CheckListBoxCompressor, &TCheckListBox::ClickCheck, this,
                   &TfrmGravaVideo::CheckListBoxCompressorClickCheck);
}

void TfrmGravaVideo::BCarregarClick()
{
    // The card may be the live capture's: what the page changes on it is put back when the page
    // closes it or loads another device. Loading the same device again keeps the page's changes.
    const bool mesmaPlaca = PlayerVideoConfig->IsOpen() &&
        PlayerVideoConfig->VideoDeviceName().compare(ComboBoxVideoDevice->currentText(), Qt::CaseInsensitive) == 0;
    if (PlayerVideoConfig->IsOpen()) {
        if (mesmaPlaca)
            PlayerVideoConfig->Close();
        else
            FecharCapturaConfig();
        CheckListBoxVideoSource->Clear();
        CheckListBoxAudioSource->Clear();
    }
    PlayerVideoConfig->SetVideoDeviceName(ComboBoxVideoDevice->currentText());
    PlayerVideoConfig->SetAudioDeviceName(ComboBoxAudioDevice->currentText());
    PlayerVideoConfig->Open();
    if (!mesmaPlaca)
        EstadoPlacaConfig = PlayerVideoConfig->TVTuner.SaveDeviceState();
    // Each load starts from the card's own tuning: a mode or input type the fill shows is passed
    // on only with a channel set on the page, the operator's or the saved one.
    PlayerVideoConfig->TVTuner.SetUseCurrent(true);
    PreencherSintonizador();
    AtualizarLimitesCanal();
    if (PlayerVideoConfig->VideoDeviceName() == QLatin1String(ts::media::kNoDevice))
        MessageBox(this, lblSemDispositivoEntradaVideoConfigurado->Caption(), MessageTitle, MB_ICONINFORMATION);
}

void TfrmGravaVideo::PreencherSintonizador()
{
    Preenchendo = true;
    struct Fim {
        bool &flag;
        ~Fim() { flag = false; }
    } fim{Preenchendo};

    TVTuner &tuner = PlayerVideoConfig->TVTuner;
    const bool temSintonizador = tuner.Present();
    TunerGroupBox->setEnabled(temSintonizador);
    if (temSintonizador) {
        const unsigned modos = tuner.AvailableModes();
        RadioButtonTV->setEnabled(modos & kBitTV);
        RadioButtonFM->setEnabled(modos & kBitFM);
        RadioButtonAM->setEnabled(modos & kBitAM);
        RadioButtonSatelite->setEnabled(modos & kBitSatelite);
        switch (tuner.Mode()) {
        case tvmTV: RadioButtonTV->SetChecked(true); break;
        case tvmFMRadio: RadioButtonFM->SetChecked(true); break;
        case tvmAMRadio: RadioButtonAM->SetChecked(true); break;
        case tvmSatellite: RadioButtonSatelite->SetChecked(true); break;
        case tvmCurrent: break;
        }
        RadioGroupInputType->SetItemIndex(int(tuner.InputType()) - 1);
    } else {
        for (TRadioButton *b : {RadioButtonTV, RadioButtonFM, RadioButtonAM, RadioButtonSatelite})
            b->setEnabled(false);
    }

    const auto encher = [](TCheckListBox *lista, const SourceList &entradas) {
        lista->Clear();
        for (int k = 0; k < entradas.Count(); ++k) {
            lista->Add(entradas.Name(k));
            lista->SetChecked(k, entradas.Enabled(k));
        }
    };
    encher(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    encher(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
}

bool TfrmGravaVideo::PlacaEmGravacao() const
{
    const QString no = PlayerVideoConfig->VideoNodePath();
    return bGravando && PlayerVideoConfig->IsOpen() && !no.isEmpty() && no == PlayerVideo->VideoNodePath();
}

namespace {
// Sets a tuner value: passed on to the card, or only kept while the card records.
template <typename Change>
void Sintonizar(TVTuner &tuner, bool manter, Change change)
{
    if (!manter) {
        change();
        return;
    }
    const bool useCurrent = tuner.UseCurrent();
    tuner.SetUseCurrent(true);
    change();
    tuner.SetUseCurrent(useCurrent);
}
} // namespace

void TfrmGravaVideo::AtualizarLimitesCanal()
{
    EditCanal->SetLimits(PlayerVideoConfig->TVTuner.MinChannel(), PlayerVideoConfig->TVTuner.MaxChannel());
}

void TfrmGravaVideo::RadioButtonTVClick()
{
    Sintonizar(PlayerVideoConfig->TVTuner, PlacaEmGravacao(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmTV); });
    AtualizarLimitesCanal();
}

void TfrmGravaVideo::RadioButtonFMClick()
{
    Sintonizar(PlayerVideoConfig->TVTuner, PlacaEmGravacao(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmFMRadio); });
    AtualizarLimitesCanal();
}

void TfrmGravaVideo::RadioButtonSateliteClick()
{
    Sintonizar(PlayerVideoConfig->TVTuner, PlacaEmGravacao(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmSatellite); });
    AtualizarLimitesCanal();
}

void TfrmGravaVideo::RadioButtonAMClick()
{
    Sintonizar(PlayerVideoConfig->TVTuner, PlacaEmGravacao(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmAMRadio); });
    AtualizarLimitesCanal();
}

void TfrmGravaVideo::RadioGroupInputTypeClick()
{
    if (Preenchendo)
        return;
    Sintonizar(PlayerVideoConfig->TVTuner, PlacaEmGravacao(), [this]() {
        PlayerVideoConfig->TVTuner.SetInputType(TVInputType(RadioGroupInputType->ItemIndex() + 1));
    });
    AtualizarLimitesCanal();
}

void TfrmGravaVideo::EditCanalPropertiesChange()
{
    TVTuner &tuner = PlayerVideoConfig->TVTuner;
    tuner.SetUseCurrent(false);
    Sintonizar(tuner, PlacaEmGravacao(), [&]() { tuner.SetChannel(EditCanal->Value()); });
}

namespace {
// Passes the operator's toggle of item k to input k.
void AlternarEntrada(TCheckListBox *lista, SourceList &entradas)
{
    const int k = lista->currentRow();
    if (k >= 0 && k < lista->Count() && k < entradas.Count())
        entradas.SetEnabled(k, lista->Checked(k));
}

// Shows every input as the component reports it: a toggle the device does not carry out is
// undone, and a sound input that follows the picture input shows its move.
void MostrarEntradas(TCheckListBox *lista, const SourceList &entradas)
{
    for (int j = 0; j < entradas.Count() && j < lista->Count(); ++j)
        lista->SetChecked(j, entradas.Enabled(j));
}
} // namespace

namespace {
// One check mark at most, on the item the operator toggled: a choice kept for the save.
void MarcarSo(TCheckListBox *lista, int index)
{
    for (int i = 0; i < lista->Count(); ++i)
        lista->SetChecked(i, i == index);
}
} // namespace

void TfrmGravaVideo::CheckListBoxVideoSourceClickCheck(int index, bool, bool)
{
    if (Preenchendo)
        return;
    if (PlacaEmGravacao())
        return MarcarSo(CheckListBoxVideoSource, index);
    AlternarEntrada(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    MostrarEntradas(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    MostrarEntradas(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
}

void TfrmGravaVideo::CheckListBoxAudioSourceClickCheck(int index, bool, bool)
{
    if (Preenchendo)
        return;
    if (PlacaEmGravacao())
        return MarcarSo(CheckListBoxAudioSource, index);
    AlternarEntrada(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
    MostrarEntradas(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
    MostrarEntradas(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
}

void TfrmGravaVideo::PreencherCompressores()
{
    const QStringList nomes = ts::media::VideoLogger::InstalledCompressors();
    CheckListBoxCompressor->Clear();
    for (const QString &nome : nomes) {
        const int i = CheckListBoxCompressor->Add(nome);
        // Compressor names are matched without regard to case, as the recording logger does.
        CheckListBoxCompressor->SetChecked(i, nome.compare(ConfiguracaoPendente.sCodec, Qt::CaseInsensitive) == 0);
    }
}

void TfrmGravaVideo::CheckListBoxCompressorClickCheck(int index, bool, bool)
{
    MarcarSo(CheckListBoxCompressor, index);
}

bool TfrmGravaVideo::TestarCompressor(const QString &nome, bool jaTestado)
{
    // The picture the recording would give the compressor: the chosen frame size, or the
    // device's own when the page's capture has one.
    QSize tamanho = TamanhoCaptura(ComboBoxTamanhoVideo->currentIndex());
    if (tamanho.isEmpty())
        tamanho = QSize(PlayerVideoConfig->FrameWidth(), PlayerVideoConfig->FrameHeight());
    const QString chave = QStringLiteral("%1\n%2x%3").arg(nome).arg(tamanho.width()).arg(tamanho.height());

    if (jaTestado && CompressoresTestados.contains(chave))
        return CompressoresTestados.value(chave);

    auto &entradas = GravaVideoTemp->VideoCompression.Compressions;
    if (entradas.Count() == 0)
        entradas.Add();
    bool ok = true;
    // The test runs the window's events while frames flow: the page takes no input meanwhile.
    const QPointer<QWidget> foco = focusWidget();
    // A focused control that is disabled hands the focus on, and the page would scroll to the
    // control that takes it: the window holds the focus meanwhile, and the page stays put.
    const int rolagem = ScrollBoxConfig->verticalScrollBar()->value();
    if (foco && ScrollBoxConfig->isAncestorOf(foco))
        setFocus(Qt::OtherFocusReason);
    ScrollBoxConfig->setEnabled(false);
    BConfigArq->setEnabled(false);
    try {
        entradas[0].Compressor = nome;
        GravaVideoTemp->ConfigureCompressor(0, tamanho.width(), tamanho.height());
    } catch (...) {
        ok = false;
        qCInfo(lcSettings).noquote() << "the compressor" << nome << "failed its test:" << ts::forms::CaughtFailureText();
    }
    BConfigArq->setEnabled(true);
    ScrollBoxConfig->setEnabled(true);
    if (foco)
        foco->setFocus();
    ScrollBoxConfig->verticalScrollBar()->setValue(rolagem);
    CompressoresTestados.insert(chave, ok);
    return ok;
}

void TfrmGravaVideo::BCarregarCodecClick()
{
    auto &entradas = GravaVideoTemp->VideoCompression.Compressions;
    entradas.Clear();
    entradas.Add();
    const int k = CheckListBoxCompressor->FirstChecked();
    if (k < 0) {
        MessageBox(this, lblSelecioneUmCodec->Caption(), MessageTitle, MB_ICONWARNING);
        return;
    }
    if (TestarCompressor(CheckListBoxCompressor->ItemText(k), false))
        MessageBox(this, lblCodecCarregadoSucesso->Caption(), MessageTitle, MB_ICONINFORMATION);
    else
        MessageBox(this, lblNaoPossivelCarregarCodecSelecionado->Caption(), MessageTitle, MB_ICONWARNING);
}

void TfrmGravaVideo::FecharCapturaConfig()
{
    if (PlayerVideoConfig->IsOpen())
        PlayerVideoConfig->TVTuner.RestoreDeviceState(EstadoPlacaConfig);
    PlayerVideoConfig->Close();
}

void TfrmGravaVideo::DevolverPlacaAGravacao()
{
    if (PlacaEmGravacao())
        PlayerVideoConfig->TVTuner.RestoreDeviceState(EstadoPlacaConfig);
}

void TfrmGravaVideo::AtualizarSinalSintonizador()
{
    if (!PlayerVideoConfig || !PlayerVideoConfig->IsOpen())
        return;
    DevolverPlacaAGravacao();
    if (!PlayerVideoConfig->TVTuner.Present())
        return;
    // While the card records, the page's mode is only kept for the save: the card is tuned as
    // the recording's capture tuned it, and its readouts say so.
    const TVTuner &tuner = PlacaEmGravacao() && PlayerVideo->TVTuner.Present() ? PlayerVideo->TVTuner
                                                                               : PlayerVideoConfig->TVTuner;
    switch (tuner.SignalState()) {
    case tvsUnknown: TVSignalLabel->SetCaption(lblSinalDesconhecido->Caption()); break;
    case tvsNoSignal: TVSignalLabel->SetCaption(lblSemSinal->Caption()); break;
    case tvsTuned: TVSignalLabel->SetCaption(lblSintonizado->Caption()); break;
    }
    TVVideoFqLabel->SetCaption(QStringLiteral("Vídeo Fq. = ") + QString::number(tuner.VideoFrequency()));
    TVAudioFqLabel->SetCaption(QStringLiteral("Áudio Fq. = ") + QString::number(tuner.AudioFrequency()));
}
