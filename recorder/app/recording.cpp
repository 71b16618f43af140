// Recording: start, stop and the rotation into files of the configured length. The window keeps
// the names and the buttons; the recording session does the work (capture, logger, names,
// backup copies) and keeps recording through failures, which the window shows.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "logging.h"
#include "status.h"
#include "sweep.h"
#include "sysutils.h"

#include <QFileInfo>
#include <QFontMetrics>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    Session = new RecordingSession(PlayerVideo, &VideoResize->OutputPin, GravaVideo, this);
    Session->setObjectName(QStringLiteral("Session"));

    lblSemDispositivoEntradaVideoConfigurado =
        MakeMessageLabel(this, "lblSemDispositivoEntradaVideoConfigurado",
                         QStringLiteral("Sem dispositivo de entrada de vídeo configurado"));
    lblLocalGravacaoInexistente =
        MakeMessageLabel(this, "lblLocalGravacaoInexistente",
                         QStringLiteral("O local de gravação dos arquivos de vídeo não existe"));
    lblGravacaoInterrompida =
        MakeMessageLabel(this, "lblGravacaoInterrompida", QStringLiteral("Gravação interrompida"));
    lblFalhaNomeArquivo =
        MakeMessageLabel(this, "lblFalhaNomeArquivo", QStringLiteral("Falha ao renomear arquivo"));
    lblFalhaCopiaSeguranca =
        MakeMessageLabel(this, "lblFalhaCopiaSeguranca", QStringLiteral("Falha na cópia de segurança"));
    const auto reason = [this](const QString &phrase, const char *name, const QString &text) {
        m_reasonTexts.append({phrase, MakeMessageLabel(this, name, text)});
    };
    const auto systemReason = [&reason](int error, const char *name, const QString &text) {
        reason(QString::fromLocal8Bit(std::strerror(error)), name, text);
    };
    reason(RecordingSession::NoAnswerReason(), "lblPastaNaoResponde", QStringLiteral("a pasta de gravação não responde"));
    reason(QStringLiteral("recording folder missing; the file being written goes on where it lies"), "lblPastaAusente",
           QStringLiteral("pasta de gravação ausente; o arquivo em gravação continua onde está"));
    reason(QStringLiteral("recording folder removed and made again"), "lblPastaRecriada",
           QStringLiteral("pasta de gravação removida e criada de novo"));
    reason(QStringLiteral("recording folder removed"), "lblPastaRemovida", QStringLiteral("pasta de gravação removida"));
    reason(QStringLiteral("recording folder on another file system"), "lblPastaOutroSistema",
           QStringLiteral("pasta de gravação em outro sistema de arquivos"));
    reason(QStringLiteral("the file being written was deleted"), "lblArquivoApagado",
           QStringLiteral("o arquivo em gravação foi apagado"));
    reason(QStringLiteral("the file being written goes on"), "lblArquivoContinua",
           QStringLiteral("o arquivo em gravação continua"));
    reason(QStringLiteral("not an absolute path"), "lblCaminhoNaoAbsoluto", QStringLiteral("não é um caminho absoluto"));
    reason(QStringLiteral("recording raw"), "lblGravandoSemCompressao", QStringLiteral("gravando sem compressão"));
    reason(QStringLiteral("recording folder"), "lblPastaGravacao", QStringLiteral("pasta de gravação"));
    reason(QStringLiteral("the compressor"), "lblOCompressor", QStringLiteral("o compressor"));
    reason(QStringLiteral("is not installed"), "lblNaoInstalado", QStringLiteral("não está instalado"));
    reason(QStringLiteral("does not take this picture"), "lblNaoAceitaImagem", QStringLiteral("não aceita esta imagem"));
    reason(QStringLiteral("is not used"), "lblNaoUsado", QStringLiteral("não é usado"));
    reason(QStringLiteral("not connected"), "lblNaoConectado", QStringLiteral("não conectado"));
    reason(QStringLiteral("no sound comes from the device"), "lblSemSomDoDispositivo",
           QStringLiteral("nenhum som vem do dispositivo"));
    systemReason(ENOSPC, "lblErroSemEspaco", QStringLiteral("Não há espaço disponível no dispositivo"));
    systemReason(ENOENT, "lblErroInexistente", QStringLiteral("Arquivo ou diretório inexistente"));
    systemReason(EACCES, "lblErroPermissao", QStringLiteral("Permissão negada"));
    systemReason(EROFS, "lblErroSomenteLeitura", QStringLiteral("Sistema de arquivos somente leitura"));
    systemReason(EIO, "lblErroEntradaSaida", QStringLiteral("Erro de entrada/saída"));
    systemReason(ENOTDIR, "lblErroNaoDiretorio", QStringLiteral("Não é um diretório"));
    std::stable_sort(m_reasonTexts.begin(), m_reasonTexts.end(),
                     [](const ReasonText &a, const ReasonText &b) { return a.phrase.size() > b.phrase.size(); });

    ConnectGuarded(Session, &RecordingSession::StateChanged, this, [this]() { ShowRecordingState(); });
    ConnectGuarded(Session, &RecordingSession::FileBegun, this, [this](const QString &startsAt) {
        // A file begun by the session itself: the elapsed time goes on from it.
        sInicioAtual = startsAt;
        dtTempoAcumulado += dtTempoSegmento;
        dtTempoSegmento = std::chrono::milliseconds(0);
        dtInicioSegmento = SteadyNow();
    });
    ConnectGuarded(Session, &RecordingSession::CaptureReopened, this, [this]() { ApplySourcesAndTuning(); });
    ConnectGuarded(BAtivar, &QAbstractButton::clicked, this, [this]() { BAtivarClick(); });
    ConnectGuarded(BDesativar, &QAbstractButton::clicked, this, [this]() { BDesativarClick(); });
    ConnectGuarded(TimerRecord, &QTimer::timeout, this, [this]() { TimerRecordTimer(); });
}

QString TfrmGravaVideo::NomeArquivo() const { return FileTimeText(ts::Now()); }

void TfrmGravaVideo::BAtivarClick()
{
    if (bGravando)
        StopRecording();
    else
        StartRecording();
}

void TfrmGravaVideo::StartRecording(bool unattended)
{
    sInicioAtual = NomeArquivo();
    dtInicioSegmento = SteadyNow();
    dtTempoSegmento = std::chrono::milliseconds(0);
    m_timeStopped = true; // counts from the first file written
    m_captureStopped = false;
    BAtivar->hide();
    BDesativar->show();
    BDesativar->setEnabled(false);
    MenuAtivar_Desativar->SetCaption(lblParar->Caption());
    MenuAtivar_Desativar->SetImageIndex(8);
    MenuAtivar_Desativar->setEnabled(false);
    bGravando = true;
    TimerIcone->SetEnabled(true);
    // The settings page may hold the card on a tuning or input of its own: the card records as
    // it was, from the first picture (again once the capture is open, should it have been
    // opened anew).
    DevolverPlacaAGravacao();
    const bool hasDevice = Session->StartCapture();
    DevolverPlacaAGravacao();

    // No device, or a recording folder that is missing or cannot be written: nothing could be
    // recorded, so the start is refused. Unattended, nobody is there to read a message about the
    // folder: the recording starts interrupted and begins when the folder can be written (a
    // disk mounted a little after the start).
    TLabel *refusal = nullptr;
    if (!hasDevice)
        refusal = lblSemDispositivoEntradaVideoConfigurado;
    else if (!unattended && !Session->FolderAnswersWritable(sLocalSalvar))
        refusal = lblLocalGravacaoInexistente;
    if (refusal) {
        MessageBox(this, refusal->Caption(), MessageTitle, MB_ICONINFORMATION);
        if (bGravando) // the program may have been ended while the message was open
            StopRecording();
        Abort();
    }

    Session->SetFolders(sLocalSalvar, sLocalBackup);
    Session->Begin(sInicioAtual);
    TimerRecord->SetEnabled(true);
    BDesativar->setEnabled(true);
    MenuAtivar_Desativar->setEnabled(true);
}

void TfrmGravaVideo::StopRecording()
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
    m_timeStopped = false;
    m_captureStopped = true;
    TimerIcone->SetEnabled(false);
    ShowIconFrame(1);

    // The file is finished, the capture stops, and the finished files take their names.
    Session->End(sFimAnterior);

    BAtivar->setEnabled(true);
    MenuAtivar_Desativar->setEnabled(true);
}

void TfrmGravaVideo::TimerRecordTimer()
{
    sInicioAnterior = sInicioAtual;
    sFimAnterior = NomeArquivo();
    dtTempoAcumulado += dtTempoSegmento;
    sInicioAtual = NomeArquivo();
    dtInicioSegmento = SteadyNow();
    try {
        // The file being written closes in the background and takes its finished name when it
        // is complete; an interrupted recording tries again here with a new file.
        Session->Rotate(sFimAnterior, sInicioAtual);
    } catch (...) {
        // A rotation that fails is tried again at the next tick; the recording goes on.
        qCWarning(lcRecording).noquote() << "the file change at" << sInicioAtual
                                         << "failed; it is tried again at the next one:" << ts::forms::CaughtFailureText();
    }
}

void TfrmGravaVideo::WaitForFiles()
{
    Session->WaitForFiles();
}

void TfrmGravaVideo::ShowRecordingState()
{
    ShowDeviceState();
    const bool interrupted = Session->CurrentState() == RecordingSession::State::Interrupted;
    // The elapsed time counts while a file is written only.
    const bool writing = Session->CurrentState() == RecordingSession::State::Recording;
    if (bGravando && m_timeStopped == writing) {
        if (writing) {
            dtInicioSegmento = SteadyNow();
        } else {
            dtTempoAcumulado += std::max(SteadyNow() - dtInicioSegmento, std::chrono::milliseconds(0));
        }
        dtTempoSegmento = std::chrono::milliseconds(0);
        m_timeStopped = !writing;
    }
    // The animation says that files are being written; it stands still while they are not.
    if (bGravando && TimerIcone->Enabled() == interrupted) {
        TimerIcone->SetEnabled(!interrupted);
        if (interrupted)
            ShowIconFrame(1);
    }
    QString hint = QStringLiteral("Tevra Sentrav Vídeo 2010");
    if (interrupted)
        hint += QStringLiteral(" - ") + lblGravacaoInterrompida->Caption();
    if (IconeBandeja.szTip != hint) {
        IconeBandeja.szTip = hint;
        if (IconeBandeja.uFlags != 0)
            ts::tray::Shell_NotifyIcon(ts::tray::NIM_MODIFY, IconeBandeja);
    }
}

void TfrmGravaVideo::ShowDeviceState()
{
    const QString separator = QStringLiteral(" - ");
    QString line = sVideoDevice + separator;
    bool ok = true;
    if (Session->CurrentState() == RecordingSession::State::Interrupted) {
        line += lblDesconectado->Caption() + QStringLiteral(" (") + Session->Reason() + u')';
        ok = false;
    } else if (const QStringList warnings = Session->Warnings(); !warnings.isEmpty()) {
        // Recording, but not as configured or not where it should: the operator must know.
        line += lblConectado->Caption() + QStringLiteral(" (") + warnings.join(QStringLiteral("; ")) + u')';
        ok = false;
        if (Session->SoundMissing())
            line += QStringLiteral("; ") + sAudioDevice + separator + lblDesconectado->Caption() +
                     QStringLiteral(" (") + Session->SoundReason() + u')';
    } else if (PlayerVideo->VideoDeviceName() == QLatin1String(ts::media::kNoDevice) ||
               (m_captureStopped && !bGravando && !PlayerVideo->Enabled())) {
        // No device, or the capture switched off with the recording: nothing is connected.
        line += lblDesconectado->Caption();
        ok = false;
    } else {
        line += lblConectado->Caption();
        if (Session->SoundMissing()) {
            line += QStringLiteral("; ") + sAudioDevice + separator + lblDesconectado->Caption() +
                     QStringLiteral(" (") + Session->SoundReason() + u')';
            ok = false;
        }
    }
    // A finished file without its name or its backup copy: the recording goes on, but the
    // operator must know.
    switch (Session->LastFileProblem()) {
    case RecordingSession::FileProblem::Rename:
        line += QStringLiteral("; ") + lblFalhaNomeArquivo->Caption() + QStringLiteral(" (") +
                 Session->FileProblemText() + u')';
        ok = false;
        break;
    case RecordingSession::FileProblem::Backup:
        line += QStringLiteral("; ") + lblFalhaCopiaSeguranca->Caption() + QStringLiteral(" (") +
                 Session->FileProblemText() + u')';
        ok = false;
        break;
    case RecordingSession::FileProblem::None:
        break;
    }
    // The whole line stays readable: cut to the label's width with its whole text in the tool tip
    // (and each fault in the log).
    line = TranslateReason(line);
    const QFontMetrics metrics(LabelDispositivo->font());
    LabelDispositivo->SetHint(metrics.horizontalAdvance(line) > LabelDispositivo->width() ? line : QString());
    LabelDispositivo->SetCaption(metrics.elidedText(line, Qt::ElideRight, LabelDispositivo->width()));
    LabelDispositivo->SetColors(ok ? QColor(0xFFFFFF) : QColor(255, 0, 0));
}

QString TfrmGravaVideo::TranslateReason(QString reason) const
{
    // Longest phrase first, so that a phrase inside a longer one is not taken apart; each text
    // is the caption of its hidden label at this moment (the window's language).
    for (const ReasonText &r : m_reasonTexts)
        if (r.phrase != r.label->Caption())
            reason.replace(r.phrase, r.label->Caption());
    return reason;
}

void TfrmGravaVideo::RecoverRecordings()
{
    // All of it on worker threads: a folder of many files must not hold the window.
    BackupCopier *copier = Session->Copies();
    const QString backup = sLocalBackup;
    // What the retention sweep deletes is decided by this limit: nothing it takes is repaired
    // or copied first.
    const QDateTime limit = RetentionLimit(ts::Now(), iDiasGravar);
    m_recovery = std::make_unique<Recovery>();
    m_recovery->QueueInterrupted(sLocalSalvar, limit, [copier, backup](const QString &path, const QString &name) {
        copier->QueueIfMissing(path, backup, name);
    });
    // Finished recordings whose copy failed or was cut short by a kill.
    copier->CatchUp(sLocalSalvar, sLocalBackup, limit);
}
