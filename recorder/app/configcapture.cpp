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
constexpr unsigned kBitSatellite = 1u << tvmSatellite;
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
    const bool sameCard = PlayerVideoConfig->IsOpen() &&
        PlayerVideoConfig->VideoDeviceName().compare(ComboBoxVideoDevice->currentText(), Qt::CaseInsensitive) == 0;
    if (PlayerVideoConfig->IsOpen()) {
        if (sameCard)
            PlayerVideoConfig->Close();
        else
            CloseConfigCapture();
        CheckListBoxVideoSource->Clear();
        CheckListBoxAudioSource->Clear();
    }
    PlayerVideoConfig->SetVideoDeviceName(ComboBoxVideoDevice->currentText());
    PlayerVideoConfig->SetAudioDeviceName(ComboBoxAudioDevice->currentText());
    PlayerVideoConfig->Open();
    if (!sameCard)
        ConfigCardState = PlayerVideoConfig->TVTuner.SaveDeviceState();
    // Each load starts from the card's own tuning: a mode or input type the fill shows is passed
    // on only with a channel set on the page, the operator's or the saved one.
    PlayerVideoConfig->TVTuner.SetUseCurrent(true);
    PreencherSintonizador();
    UpdateChannelLimits();
    if (PlayerVideoConfig->VideoDeviceName() == QLatin1String(ts::media::kNoDevice))
        MessageBox(this, lblSemDispositivoEntradaVideoConfigurado->Caption(), MessageTitle, MB_ICONINFORMATION);
}

void TfrmGravaVideo::PreencherSintonizador()
{
    Preenchendo = true;
    struct ResetOnExit {
        bool &flag;
        ~ResetOnExit() { flag = false; }
    } endsAt{Preenchendo};

    TVTuner &tuner = PlayerVideoConfig->TVTuner;
    const bool hasTuner = tuner.Present();
    TunerGroupBox->setEnabled(hasTuner);
    if (hasTuner) {
        const unsigned modes = tuner.AvailableModes();
        RadioButtonTV->setEnabled(modes & kBitTV);
        RadioButtonFM->setEnabled(modes & kBitFM);
        RadioButtonAM->setEnabled(modes & kBitAM);
        RadioButtonSatelite->setEnabled(modes & kBitSatellite);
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

    const auto fill = [](TCheckListBox *items, const SourceList &sources) {
        items->Clear();
        for (int k = 0; k < sources.Count(); ++k) {
            items->Add(sources.Name(k));
            items->SetChecked(k, sources.Enabled(k));
        }
    };
    fill(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    fill(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
}

bool TfrmGravaVideo::CardIsRecording() const
{
    const QString no = PlayerVideoConfig->VideoNodePath();
    return bGravando && PlayerVideoConfig->IsOpen() && !no.isEmpty() && no == PlayerVideo->VideoNodePath();
}

namespace {
// Sets a tuner value: passed on to the card, or only kept while the card records.
template <typename Change>
void Tune(TVTuner &tuner, bool keep, Change change)
{
    if (!keep) {
        change();
        return;
    }
    const bool useCurrent = tuner.UseCurrent();
    tuner.SetUseCurrent(true);
    change();
    tuner.SetUseCurrent(useCurrent);
}
} // namespace

void TfrmGravaVideo::UpdateChannelLimits()
{
    EditCanal->SetLimits(PlayerVideoConfig->TVTuner.MinChannel(), PlayerVideoConfig->TVTuner.MaxChannel());
}

void TfrmGravaVideo::RadioButtonTVClick()
{
    Tune(PlayerVideoConfig->TVTuner, CardIsRecording(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmTV); });
    UpdateChannelLimits();
}

void TfrmGravaVideo::RadioButtonFMClick()
{
    Tune(PlayerVideoConfig->TVTuner, CardIsRecording(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmFMRadio); });
    UpdateChannelLimits();
}

void TfrmGravaVideo::RadioButtonSateliteClick()
{
    Tune(PlayerVideoConfig->TVTuner, CardIsRecording(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmSatellite); });
    UpdateChannelLimits();
}

void TfrmGravaVideo::RadioButtonAMClick()
{
    Tune(PlayerVideoConfig->TVTuner, CardIsRecording(), [this]() { PlayerVideoConfig->TVTuner.SetMode(tvmAMRadio); });
    UpdateChannelLimits();
}

void TfrmGravaVideo::RadioGroupInputTypeClick()
{
    if (Preenchendo)
        return;
    Tune(PlayerVideoConfig->TVTuner, CardIsRecording(), [this]() {
        PlayerVideoConfig->TVTuner.SetInputType(TVInputType(RadioGroupInputType->ItemIndex() + 1));
    });
    UpdateChannelLimits();
}

void TfrmGravaVideo::EditCanalPropertiesChange()
{
    TVTuner &tuner = PlayerVideoConfig->TVTuner;
    tuner.SetUseCurrent(false);
    Tune(tuner, CardIsRecording(), [&]() { tuner.SetChannel(EditCanal->Value()); });
}

namespace {
// Passes the operator's toggle of item k to input k.
void ToggleSource(TCheckListBox *items, SourceList &sources)
{
    const int k = items->currentRow();
    if (k >= 0 && k < items->Count() && k < sources.Count())
        sources.SetEnabled(k, items->Checked(k));
}

// Shows every input as the component reports it: a toggle the device does not carry out is
// undone, and a sound input that follows the picture input shows its move.
void ShowSources(TCheckListBox *items, const SourceList &sources)
{
    for (int j = 0; j < sources.Count() && j < items->Count(); ++j)
        items->SetChecked(j, sources.Enabled(j));
}
} // namespace

namespace {
// One check mark at most, on the item the operator toggled: a choice kept for the save.
void CheckOnly(TCheckListBox *items, int index)
{
    for (int i = 0; i < items->Count(); ++i)
        items->SetChecked(i, i == index);
}
} // namespace

void TfrmGravaVideo::CheckListBoxVideoSourceClickCheck(int index, bool, bool)
{
    if (Preenchendo)
        return;
    if (CardIsRecording())
        return CheckOnly(CheckListBoxVideoSource, index);
    ToggleSource(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    ShowSources(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
    ShowSources(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
}

void TfrmGravaVideo::CheckListBoxAudioSourceClickCheck(int index, bool, bool)
{
    if (Preenchendo)
        return;
    if (CardIsRecording())
        return CheckOnly(CheckListBoxAudioSource, index);
    ToggleSource(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
    ShowSources(CheckListBoxAudioSource, PlayerVideoConfig->AudioSources);
    ShowSources(CheckListBoxVideoSource, PlayerVideoConfig->VideoSources);
}

void TfrmGravaVideo::FillCompressors()
{
    const QStringList nameList = ts::media::VideoLogger::InstalledCompressors();
    CheckListBoxCompressor->Clear();
    for (const QString &itemName : nameList) {
        const int i = CheckListBoxCompressor->Add(itemName);
        // Compressor names are matched without regard to case, as the recording logger does.
        CheckListBoxCompressor->SetChecked(i, itemName.compare(ConfiguracaoPendente.sCodec, Qt::CaseInsensitive) == 0);
    }
}

void TfrmGravaVideo::CheckListBoxCompressorClickCheck(int index, bool, bool)
{
    CheckOnly(CheckListBoxCompressor, index);
}

bool TfrmGravaVideo::TestCompressor(const QString &itemName, bool alreadyTested)
{
    // The picture the recording would give the compressor: the chosen frame size, or the
    // device's own when the page's capture has one.
    QSize tamanho = CaptureSize(ComboBoxTamanhoVideo->currentIndex());
    if (tamanho.isEmpty())
        tamanho = QSize(PlayerVideoConfig->FrameWidth(), PlayerVideoConfig->FrameHeight());
    const QString key = QStringLiteral("%1\n%2x%3").arg(itemName).arg(tamanho.width()).arg(tamanho.height());

    if (alreadyTested && TestedCompressors.contains(key))
        return TestedCompressors.value(key);

    auto &sources = GravaVideoTemp->VideoCompression.Compressions;
    if (sources.Count() == 0)
        sources.Add();
    bool ok = true;
    // The test runs the window's events while frames flow: the page takes no input meanwhile.
    const QPointer<QWidget> focused = focusWidget();
    // A focused control that is disabled hands the focus on, and the page would scroll to the
    // control that takes it: the window holds the focus meanwhile, and the page stays put.
    const int rolagem = ScrollBoxConfig->verticalScrollBar()->value();
    if (focused && ScrollBoxConfig->isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    ScrollBoxConfig->setEnabled(false);
    BConfigArq->setEnabled(false);
    try {
        sources[0].Compressor = itemName;
        GravaVideoTemp->ConfigureCompressor(0, tamanho.width(), tamanho.height());
    } catch (...) {
        ok = false;
        qCInfo(lcSettings).noquote() << "the compressor" << itemName << "failed its test:" << ts::forms::CaughtFailureText();
    }
    BConfigArq->setEnabled(true);
    ScrollBoxConfig->setEnabled(true);
    if (focused)
        focused->setFocus();
    ScrollBoxConfig->verticalScrollBar()->setValue(rolagem);
    TestedCompressors.insert(key, ok);
    return ok;
}

void TfrmGravaVideo::BCarregarCodecClick()
{
    auto &sources = GravaVideoTemp->VideoCompression.Compressions;
    sources.Clear();
    sources.Add();
    const int k = CheckListBoxCompressor->FirstChecked();
    if (k < 0) {
        MessageBox(this, lblSelecioneUmCodec->Caption(), MessageTitle, MB_ICONWARNING);
        return;
    }
    if (TestCompressor(CheckListBoxCompressor->ItemText(k), false))
        MessageBox(this, lblCodecCarregadoSucesso->Caption(), MessageTitle, MB_ICONINFORMATION);
    else
        MessageBox(this, lblNaoPossivelCarregarCodecSelecionado->Caption(), MessageTitle, MB_ICONWARNING);
}

void TfrmGravaVideo::CloseConfigCapture()
{
    if (PlayerVideoConfig->IsOpen())
        PlayerVideoConfig->TVTuner.RestoreDeviceState(ConfigCardState);
    PlayerVideoConfig->Close();
}

void TfrmGravaVideo::DevolverPlacaAGravacao()
{
    if (CardIsRecording())
        PlayerVideoConfig->TVTuner.RestoreDeviceState(ConfigCardState);
}

void TfrmGravaVideo::UpdateTunerSignal()
{
    if (!PlayerVideoConfig || !PlayerVideoConfig->IsOpen())
        return;
    DevolverPlacaAGravacao();
    if (!PlayerVideoConfig->TVTuner.Present())
        return;
    // While the card records, the page's mode is only kept for the save: the card is tuned as
    // the recording's capture tuned it, and its readouts say so.
    const TVTuner &tuner = CardIsRecording() && PlayerVideo->TVTuner.Present() ? PlayerVideo->TVTuner
                                                                               : PlayerVideoConfig->TVTuner;
    switch (tuner.SignalState()) {
    case tvsUnknown: TVSignalLabel->SetCaption(lblSinalDesconhecido->Caption()); break;
    case tvsNoSignal: TVSignalLabel->SetCaption(lblSemSinal->Caption()); break;
    case tvsTuned: TVSignalLabel->SetCaption(lblSintonizado->Caption()); break;
    }
    TVVideoFqLabel->SetCaption(QStringLiteral("Vídeo Fq. = ") + QString::number(tuner.VideoFrequency()));
    TVAudioFqLabel->SetCaption(QStringLiteral("Áudio Fq. = ") + QString::number(tuner.AudioFrequency()));
}
