// The capture graph of the main window: device lists, the live capture set up from the saved
// settings, the saved compressor, and the preview, sound monitor and preview-size switches.
#include "frmgravavideo.h"

#include "application.h"
#include "devices.h"
#include "logging.h"

#include <QContextMenuEvent>

using namespace ts::forms;

namespace {

// Recorded frame sizes by the saved index; index 0 is the capture's own size.
struct Tamanho {
    int width, height;
};
constexpr Tamanho kSizes[] = {{0, 0},     {88, 60},   {88, 72},   {180, 120}, {180, 144}, {320, 240},
                                 {352, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};

} // namespace

QSize TfrmGravaVideo::CaptureSize(int index)
{
    if (index <= 0 || index >= int(std::size(kSizes)))
        return {};
    return {kSizes[index].width, kSizes[index].height};
}

void TfrmGravaVideo::CreateCaptureComponents()
{
    lblConectado = MakeMessageLabel(this, "lblConectado", QStringLiteral("Conectado"));
    lblDesconectado = MakeMessageLabel(this, "lblDesconectado", QStringLiteral("Desconectado"));

    PopupMenuTamanhoVideo = Make<TPopupMenu>(this, "PopupMenuTamanhoVideo");
    imeVideoTela = PopupMenuTamanhoVideo->AddItem("imeVideoTela", QStringLiteral("Ajustar tamanho do vídeo a tela"), 0,
                                                  ListaImagens);
    imeVideo100 = PopupMenuTamanhoVideo->AddItem("imeVideo100", QStringLiteral("Ajustar tamanho do vídeo a 100%"), 3,
                                                 ListaImagens);
    imeVideoTela->setCheckable(true);
    imeVideo100->setCheckable(true);
    imeVideoTela->setChecked(true);
    PopupMenuTamanhoVideo->PopupOnRightClick(DisplayVideo);
    ConnectGuarded(imeVideoTela, &QAction::triggered, this, [this]() { imeVideoTelaClick(); });
    ConnectGuarded(imeVideo100, &QAction::triggered, this, [this]() { imeVideo100Click(); });

    ConnectGuarded(BVideoAtivado, &QAbstractButton::clicked, this, [this]() { BVideoAtivadoClick(); });
    ConnectGuarded(BVideoDesativado, &QAbstractButton::clicked, this, [this]() { BVideoDesativadoClick(); });
    ConnectGuarded(BSomAtivo, &QAbstractButton::clicked, this, [this]() { BSomAtivoClick(); });
    ConnectGuarded(BSomDesativo, &QAbstractButton::clicked, this, [this]() { BSomDesativoClick(); });
}

void TfrmGravaVideo::FillDevices()
{
    ComboBoxVideoDevice->clear();
    ComboBoxVideoDevice->addItem(QStringLiteral("Default"));
    ComboBoxVideoDevice->addItems(ts::media::VideoCaptureDevices());
    ComboBoxAudioDevice->clear();
    ComboBoxAudioDevice->addItem(QStringLiteral("Default"));
    ComboBoxAudioDevice->addItems(ts::media::AudioCaptureDevices());
}

void TfrmGravaVideo::ApplySavedStates()
{
    // Each switch is set to the opposite of its saved state and then run once, so a saved 1 ends
    // on and any other value ends off.
    iVideoAtivo = iVideoAtivo == 1 ? 0 : 1;
    BVideoAtivadoClick();
    iSomAtivo = iSomAtivo == 1 ? 0 : 1;
    BSomAtivoClick();
    iTamanhoVideo = iTamanhoVideo == 1 ? 0 : 1;
    AjustarTamanhoVideo();
}

void TfrmGravaVideo::ConfigurarCaptura()
{
    // The graph for the saved devices, opened without running.
    if (PlayerVideo->IsOpen())
        PlayerVideo->Close();
    PlayerVideo->SetVideoDeviceName(sVideoDevice);
    PlayerVideo->SetAudioDeviceName(sAudioDevice);
    PlayerVideo->Open();
    Session->SetDevices(sVideoDevice, sAudioDevice);

    ApplySourcesAndTuning();

    // Recorded frame size.
    if (iTamanhoCaptura == 0)
        VideoResize->SetSize(PlayerVideo->FrameWidth(), PlayerVideo->FrameHeight());
    else if (iTamanhoCaptura > 0 && iTamanhoCaptura < int(std::size(kSizes)))
        VideoResize->SetSize(kSizes[iTamanhoCaptura].width, kSizes[iTamanhoCaptura].height);

    // The resizer takes the capture's picture.
    VideoResize->InputPin.Connect(PlayerVideo->OutputPin);
    VideoResize->SetEnabled(true);

    ShowDeviceState();
}

void TfrmGravaVideo::ApplySourcesAndTuning()
{
    // The saved tuner settings are passed on from here.
    PlayerVideo->TVTuner.SetUseCurrent(false);

    // The saved inputs, by name, on the capture's own input lists.
    if (!sVideoSource.isEmpty()) {
        int k = PlayerVideo->VideoSources.IndexOf(sVideoSource);
        if (k >= 0)
            PlayerVideo->VideoSources.SetEnabled(k, true);
    }
    if (!sAudioSource.isEmpty()) {
        int k = PlayerVideo->AudioSources.IndexOf(sAudioSource);
        if (k >= 0)
            PlayerVideo->AudioSources.SetEnabled(k, true);
    }

    // Tuner mode, input type and channel.
    using namespace ts::tuner;
    switch (iModo) {
    case 1: PlayerVideo->TVTuner.SetMode(tvmTV); break;
    case 2: PlayerVideo->TVTuner.SetMode(tvmSatellite); break;
    case 3: PlayerVideo->TVTuner.SetMode(tvmFMRadio); break;
    case 4: PlayerVideo->TVTuner.SetMode(tvmAMRadio); break;
    default: break; // not stored: the tuner keeps TV
    }
    if (iTipoEntrada >= -1 && iTipoEntrada <= 1)
        PlayerVideo->TVTuner.SetInputType(TVInputType(iTipoEntrada + 1));
    PlayerVideo->TVTuner.SetChannel(iCanal);
}

void TfrmGravaVideo::AplicarCodec()
{
    try {
        GravaVideo->VideoCompression.Enabled = false;
        GravaVideo->VideoCompression.Compressions.Clear();
        ts::media::CompressionItem &item = GravaVideo->VideoCompression.Compressions.Add();
        // An empty or unknown name leaves the picture uncompressed.
        item.Compressor = sCodec;
        GravaVideo->VideoCompression.Enabled = true;
        GravaVideo->PreloadCompressor(sCodec);
    } catch (...) {
        // The start goes on; the files show what was recorded (raw when the compressor is missing).
        qCWarning(lcRecording).noquote() << "the compressor" << sCodec << "could not be set:" << ts::forms::CaughtFailureText();
    }
}

void TfrmGravaVideo::BVideoAtivadoClick()
{
    if (iVideoAtivo == 1) {
        iVideoAtivo = 0;
        DisplayVideo->InputPin.Disconnect();
        DisplayVideo->Clear();
        BVideoAtivado->hide();
        BVideoDesativado->show();
    } else {
        iVideoAtivo = 1;
        DisplayVideo->InputPin.Connect(VideoResize->OutputPin);
        BVideoAtivado->show();
        BVideoDesativado->hide();
    }
}

void TfrmGravaVideo::BVideoDesativadoClick()
{
    BVideoAtivadoClick();
}

void TfrmGravaVideo::BSomAtivoClick()
{
    if (iSomAtivo == 1) {
        iSomAtivo = 0;
        SaidaSom->InputPin.Disconnect();
        BSomAtivo->hide();
        BSomDesativo->show();
    } else {
        iSomAtivo = 1;
        SaidaSom->InputPin.Connect(PlayerVideo->AudioOutputPin);
        BSomAtivo->show();
        BSomDesativo->hide();
    }
}

void TfrmGravaVideo::AjustarTamanhoVideo()
{
    iTamanhoVideo = ToggleVideoSize(iTamanhoVideo, DisplayVideo, imeVideoTela, imeVideo100);
}

void TfrmGravaVideo::imeVideoTelaClick()
{
    iTamanhoVideo = 1;
    AjustarTamanhoVideo();
}

void TfrmGravaVideo::imeVideo100Click()
{
    iTamanhoVideo = 0;
    AjustarTamanhoVideo();
}
