// Recording: start, stop and the rotation into files of the configured length. A rotation
// switches the logger to the next file without losing a frame; the finished file takes its
// finished name when the logger has closed it, and its backup copy is made in the background.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "sweep.h"
#include "sysutils.h"

#include <QFileInfo>

using namespace ts::forms;

void TfrmGravaVideo::CreateMediaComponents()
{
    PlayerVideo = Make<ts::media::Capture>(this, "PlayerVideo");
    VideoResize = Make<ts::media::VideoResize>(this, "VideoResize");
    DisplayVideo = Make<ts::media::DisplayVideo>(PDisplayVideo, "DisplayVideo");
    DisplayVideo->setGeometry(0, 0, PDisplayVideo->width(), PDisplayVideo->height());
    DisplayVideo->SetStretch(true);
    SaidaSom = Make<ts::media::AudioOutput>(this, "SaidaSom");
    SaidaSom->SetDeviceName(QStringLiteral("Default"));
    GravaVideo = Make<ts::media::VideoLogger>(this, "GravaVideo");
    m_copias = std::make_unique<TCopiaBackup>();

    lblSemDispositivoEntradaVideoConfigurado =
        MakeMessageLabel(this, "lblSemDispositivoEntradaVideoConfigurado",
                         QStringLiteral("Sem dispositivo de entrada de vídeo configurado"));
    lblLocalGravacaoInexistente =
        MakeMessageLabel(this, "lblLocalGravacaoInexistente",
                         QStringLiteral("O local de gravação dos arquivos de vídeo não existe"));

    connect(GravaVideo, &ts::media::VideoLogger::FileFinished, this,
            [this](const QString &path, bool) { ArquivoFechado(path); });
    connect(BAtivar, &QAbstractButton::clicked, this, [this]() { BAtivarClick(); });
    connect(BDesativar, &QAbstractButton::clicked, this, [this]() { BDesativarClick(); });
    connect(TimerRecord, &QTimer::timeout, this, [this]() { TimerRecordTimer(); });
}

QString TfrmGravaVideo::NomeArquivo() const { return NomeArquivoDe(ts::Now()); }

void TfrmGravaVideo::BAtivarClick()
{
    if (bGravando)
        PararGravacao();
    else
        IniciarGravacao();
}

void TfrmGravaVideo::ConectarGravador()
{
    GravaVideo->InputPin.Connect(VideoResize->OutputPin);
    GravaVideo->AudioInputPin.Connect(PlayerVideo->AudioOutputPin);
}

void TfrmGravaVideo::DesconectarGravador()
{
    GravaVideo->InputPin.Disconnect();
    GravaVideo->AudioInputPin.Disconnect();
}

bool TfrmGravaVideo::IniciarArquivo()
{
    const QString path = CaminhoEm(sLocalSalvar, NomeInicioLivre(sLocalSalvar, sInicioAtual));
    GravaVideo->SetFileName(path);
    ConectarGravador();
    GravaVideo->SetEnabled(true);
    if (!GravaVideo->IsWriting()) {
        m_arquivoAtual.clear();
        return false;
    }
    m_arquivoAtual = path;
    m_fechando.insert(path, {sInicioAtual, QString()});
    return true;
}

void TfrmGravaVideo::IniciarGravacao()
{
    sInicioAtual = NomeArquivo();
    dtInicioSegmento = ts::Now().time();
    BAtivar->hide();
    BDesativar->show();
    BDesativar->setEnabled(false);
    MenuAtivar_Desativar->SetCaption(lblParar->Caption());
    MenuAtivar_Desativar->SetImageIndex(8);
    MenuAtivar_Desativar->setEnabled(false);
    bGravando = true;
    TimerIcone->SetEnabled(true);
    PlayerVideo->SetEnabled(true);

    TLabel *refusal = nullptr;
    if (PlayerVideo->VideoDeviceName() == QLatin1String("None"))
        refusal = lblSemDispositivoEntradaVideoConfigurado;
    else if (sLocalSalvar.isEmpty() || !QFileInfo(sLocalSalvar).isDir())
        refusal = lblLocalGravacaoInexistente;
    if (refusal) {
        MessageBox(this, refusal->Caption(), MessageTitle, MB_ICONINFORMATION);
        if (bGravando) // the program may have been ended while the message was open
            PararGravacao();
        Abort();
    }

    IniciarArquivo();
    TimerRecord->SetEnabled(true);
    BDesativar->setEnabled(true);
    MenuAtivar_Desativar->setEnabled(true);
}

void TfrmGravaVideo::PararGravacao()
{
    dtTempoAcumulado += dtTempoSegmento;
    TimerRecord->SetEnabled(false);
    sInicioAnterior = sInicioAtual;
    sFimAnterior = NomeArquivo();
    BDesativar->hide();
    BAtivar->show();
    BAtivar->setEnabled(false);
    MenuAtivar_Desativar->SetCaption(lblGravar->Caption());
    MenuAtivar_Desativar->SetImageIndex(7);
    MenuAtivar_Desativar->setEnabled(false);
    bGravando = false;
    TimerIcone->SetEnabled(false);
    MostrarQuadroIcone(1);

    // Close the logger and wait until the file is complete.
    const QString last = m_arquivoAtual;
    m_arquivoAtual.clear();
    if (m_fechando.contains(last))
        m_fechando[last].second = sFimAnterior;
    GravaVideo->SetEnabled(false);
    GravaVideo->Stop();
    DesconectarGravador();
    GravaVideo->SetFileName(QString());
    PlayerVideo->SetEnabled(false);

    // Every file the logger has closed by now takes its finished name.
    const QStringList closing = m_fechando.keys();
    for (const QString &path : closing)
        ArquivoFechado(path);

    BAtivar->setEnabled(true);
    MenuAtivar_Desativar->setEnabled(true);
}

void TfrmGravaVideo::TimerRecordTimer()
{
    sInicioAnterior = sInicioAtual;
    sFimAnterior = NomeArquivo();
    dtTempoAcumulado += dtTempoSegmento;
    sInicioAtual = NomeArquivo();
    dtInicioSegmento = ts::Now().time();
    try {
        const QString previous = m_arquivoAtual;
        if (m_fechando.contains(previous))
            m_fechando[previous].second = sFimAnterior;
        const QString next = CaminhoEm(sLocalSalvar, NomeInicioLivre(sLocalSalvar, sInicioAtual));
        if (GravaVideo->IsWriting() && GravaVideo->SwitchFile(next)) {
            // The previous file closes in the background and is renamed when it is complete.
            GravaVideo->SetFileName(next);
            m_arquivoAtual = next;
            m_fechando.insert(next, {sInicioAtual, QString()});
        } else {
            // The logger is off, or the next file could not be opened while writing: close what
            // is open, finish it, and start afresh.
            m_arquivoAtual.clear();
            GravaVideo->SetEnabled(false);
            GravaVideo->Stop();
            DesconectarGravador();
            if (!previous.isEmpty())
                ArquivoFechado(previous);
            IniciarArquivo();
        }
    } catch (...) {
        // A rotation that fails is tried again at the next tick; the recording goes on.
    }
}

void TfrmGravaVideo::ArquivoFechado(const QString &path)
{
    auto it = m_fechando.find(path);
    if (it == m_fechando.end() || it->second.isEmpty() || path == m_arquivoAtual)
        return; // not ours, still being written, or already done
    const auto [inicio, fim] = *it;
    m_fechando.erase(it);
    const QFileInfo info(path);
    const QString finished = RenomearFinalizado(info.path(), info.fileName(), inicio, fim);
    if (!finished.isEmpty())
        m_copias->Enfileirar(CaminhoEm(info.path(), finished), sLocalBackup, finished);
}

void TfrmGravaVideo::AguardarArquivos()
{
    GravaVideo->Stop();
    const QStringList closing = m_fechando.keys();
    for (const QString &path : closing)
        ArquivoFechado(path);
    m_copias->AguardarTodas();
}

void TfrmGravaVideo::RecuperarGravacoes()
{
    RemoverCopiasParciais(sLocalBackup); // no copy runs yet
    const QStringList nomes = ArquivosInterrompidos(sLocalSalvar, LimiteRetencao(ts::Now(), iDiasGravar));
    if (nomes.isEmpty())
        return;
    TCopiaBackup *copias = m_copias.get();
    const QString backup = sLocalBackup;
    m_recuperacao = std::make_unique<TRecuperacao>(
        sLocalSalvar, nomes,
        [copias, backup](const QString &path, const QString &name) { copias->Enfileirar(path, backup, name); });
}
