#include "session.h"

#include "application.h"
#include "sysutils.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using ts::media::FileFailure;

namespace {
QString Agora()
{
    return FileTimeText(ts::Now());
}
} // namespace

RecordingSession::RecordingSession(ts::media::Capture *capture, ts::media::SourcePin *picture,
                                   ts::media::VideoLogger *logger, QObject *parent)
    : QObject(parent), m_capture(capture), m_picture(picture), m_logger(logger),
      m_copies(std::make_unique<BackupCopier>()), m_repairs(std::make_unique<Recovery>())
{
    m_retry.setInterval(kDefaultRetryMs);
    ts::forms::ConnectGuarded(&m_retry, &QTimer::timeout, this, &RecordingSession::Retry);
    ts::forms::ConnectGuarded(m_logger, &ts::media::VideoLogger::FileFinished, this, &RecordingSession::OnFileFinished);
    ts::forms::ConnectGuarded(m_logger, &ts::media::VideoLogger::WritingStopped, this, &RecordingSession::OnWritingStopped);
    ts::forms::ConnectGuarded(m_capture, &ts::media::Capture::Error, this, &RecordingSession::OnCaptureError);
    ts::forms::ConnectGuarded(m_capture, &ts::media::Capture::SoundLost, this, &RecordingSession::OnSoundChanged);
    ts::forms::ConnectGuarded(m_capture, &ts::media::Capture::SoundRestored, this, &RecordingSession::OnSoundChanged);
    // The copy thread reports each copy; the session learns it on its own thread.
    m_copies->SetReport([this](const QString &target, const QString &why, int missing) {
        QMetaObject::invokeMethod(
            this, [this, target, why, missing]() { OnCopyDone(target, why, missing); }, Qt::QueuedConnection);
    });
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::SetFolders(const QString &recording, const QString &backup)
{
    m_folder = recording;
    m_backup = backup;
}

void RecordingSession::SetDevices(const QString &video, const QString &audio)
{
    m_video = video;
    m_audio = audio;
}

void RecordingSession::SetRetryInterval(int ms)
{
    m_retry.setInterval(qMax(1, ms));
    m_copies->SetRetryInterval(qMax(1, ms));
}

bool RecordingSession::FolderWritable(const QString &folder, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(QString::fromLocal8Bit(std::strerror(ENOENT)));
    // Only creating a file tells the truth (permissions, a read-only mount, access lists).
    const QByteArray probe =
        QFile::encodeName(PathIn(folder, QStringLiteral(".ts-write-test-%1").arg(::getpid())));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) { // a test file left by a crash: the folder is writable if it goes
            if (::unlink(probe.constData()) == 0)
                return FolderWritable(folder, why);
        }
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

qint64 RecordingSession::FreeBytes(const QString &folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    const auto blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    return qint64(blocks) * qint64(st.f_frsize);
}

bool RecordingSession::SoundMissing() const
{
    return m_wanted && m_capture->SoundMissing();
}

QString RecordingSession::SoundReason() const
{
    return m_capture->SoundError();
}

QStringList RecordingSession::FilesInUse() const
{
    QStringList names;
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        names << QFileInfo(it.key()).fileName();
    return names;
}

void RecordingSession::ConnectLogger()
{
    m_logger->InputPin.Connect(*m_picture);
    m_logger->AudioInputPin.Connect(m_capture->AudioOutputPin);
}

void RecordingSession::DisconnectLogger()
{
    m_logger->InputPin.Disconnect();
    m_logger->AudioInputPin.Disconnect();
}

bool RecordingSession::StartCapture()
{
    if (m_capture->IsOpen()) {
        // The devices in use are the ones to open again should they fail.
        m_video = m_capture->VideoDeviceName();
        m_audio = m_capture->AudioDeviceName();
    } else if (!m_video.isEmpty()) {
        m_capture->SetVideoDeviceName(m_video);
        m_capture->SetAudioDeviceName(m_audio);
        if (m_capture->Open())
            emit CaptureReopened();
    }
    m_capture->SetEnabled(true);
    return m_capture->VideoDeviceName() != QLatin1String(ts::media::kNoDevice);
}

void RecordingSession::Begin(const QString &inicio)
{
    m_wanted = true;
    m_reason.clear();
    ConnectLogger();
    if (!BeginFile(inicio, false))
        Interrupt(m_reason);
    UpdateState();
}

bool RecordingSession::BeginFile(const QString &inicio, bool raw)
{
    const QString path = PathIn(m_folder, FreeStartName(m_folder, inicio));
    if (!m_logger->StartFile(path, raw)) {
        QString why;
        m_reason = FolderWritable(m_folder, &why) ? m_logger->LastError() : why;
        return false;
    }
    m_files.insert(path, {inicio, QString()});
    m_current = path;
    return true;
}

void RecordingSession::Rotate(const QString &fim, const QString &inicio)
{
    if (!m_wanted)
        return;
    if (m_logger->IsWriting()) {
        const QString previous = m_current;
        m_files[previous].fim = fim;
        if (!BeginFile(inicio, false)) {
            // The next file cannot be opened: the one being written goes on, nothing is lost,
            // and the next rotation tries again.
            m_files[previous].fim.clear();
            qCWarning(lcRecording).noquote() << "the next file cannot begin; going on with" << previous << "-"
                                             << m_reason;
        }
        return;
    }
    // Interrupted: the rotation is one more try, with a new file.
    Retry();
}

void RecordingSession::End(const QString &fim)
{
    m_wanted = false;
    m_retry.stop();
    if (!m_current.isEmpty() && m_files.contains(m_current))
        m_files[m_current].fim = fim;
    m_current.clear();
    m_logger->SetEnabled(false);
    m_logger->Stop();
    DisconnectLogger();
    m_logger->SetFileName(QString());
    m_capture->SetEnabled(false);
    m_reason.clear();
    RepairBroken();
    UpdateState();
}

void RecordingSession::WaitForFiles()
{
    m_logger->Stop();
    m_repairs->Wait();
    m_copies->WaitIdle();
}

void RecordingSession::RepairBroken()
{
    if (m_broken.isEmpty())
        return;
    BackupCopier *copies = m_copies.get();
    const QString backup = m_backup;
    m_repairs->QueueOwn(m_folder, std::exchange(m_broken, {}),
                        [copies, backup](const QString &path, const QString &name) { copies->Queue(path, backup, name); });
}

void RecordingSession::OnFileFinished(const QString &path, bool complete)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return; // not a file of this session
    if (path == m_current) {
        // Ended by a failure while being written: it ends now.
        m_current.clear();
        if (it->fim.isEmpty())
            it->fim = Agora();
    }
    if (it->fim.isEmpty())
        return; // still being written
    const Pending p = *it;
    m_files.erase(it);
    if (!complete) {
        // Never named as finished nor copied as it is: what it holds stays under its start-only
        // name until it can be made whole.
        qCWarning(lcRecording).noquote() << path << "is not complete; it keeps its start-only name";
        m_broken << QFileInfo(path).fileName(); // files are written in m_folder
        return;
    }
    const QFileInfo info(path);
    const QString finished = RenameFinished(info.path(), info.fileName(), p.inicio, p.fim);
    if (finished.isEmpty()) {
        qCWarning(lcRecording).noquote() << path << "cannot take its finished name; it keeps its start-only name";
        SetFileProblem(FileProblem::Rename, info.fileName());
        return;
    }
    qCInfo(lcRecording).noquote() << "finished:" << finished;
    if (m_fileProblem == FileProblem::Rename)
        SetFileProblem(FileProblem::None, {});
    m_copies->Queue(PathIn(info.path(), finished), m_backup, finished);
}

void RecordingSession::OnWritingStopped(const QString &reason, FileFailure failure)
{
    // The logger reports the file's end first (OnFileFinished); here is what comes next.
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (it.key() != m_current && it->fim.isEmpty() && !QFileInfo::exists(it.key()))
            it = m_files.erase(it); // failed before anything was written, and removed
        else
            ++it;
    }
    if (!m_current.isEmpty() && !QFileInfo::exists(m_current))
        m_files.remove(m_current);
    m_current.clear();
    if (!m_wanted)
        return;
    if (failure == FileFailure::Encoder) {
        // The compressor failed: the rest of this file's period is written raw, in a new file;
        // the next rotation tries the compressor again.
        const QString inicio = Agora();
        qCWarning(lcRecording).noquote() << "compressor failed:" << reason << "- going on raw";
        if (BeginFile(inicio, true)) {
            emit FileBegun(inicio);
            UpdateState();
            return;
        }
        Interrupt(m_reason);
        return;
    }
    Interrupt(reason);
}

void RecordingSession::OnCaptureError(const QString &message)
{
    if (m_wanted)
        Interrupt(message);
}

void RecordingSession::OnSoundChanged()
{
    if (!m_wanted)
        return;
    if (m_capture->SoundMissing() && !m_retry.isActive())
        m_retry.start();
    emit StateChanged();
}

void RecordingSession::OnCopyDone(const QString &target, const QString &why, int missing)
{
    // The notice stays until no copy is missing any more.
    if (!why.isEmpty())
        SetFileProblem(FileProblem::Backup, QStringLiteral("%1: %2").arg(QFileInfo(target).fileName(), why));
    else if (m_fileProblem == FileProblem::Backup && missing == 0)
        SetFileProblem(FileProblem::None, {});
}

void RecordingSession::SetFileProblem(FileProblem kind, const QString &text)
{
    if (kind == m_fileProblem && text == m_fileProblemText)
        return;
    m_fileProblem = kind;
    m_fileProblemText = text;
    emit StateChanged();
}

void RecordingSession::Interrupt(const QString &reason)
{
    if (!reason.isEmpty())
        m_reason = reason;
    qCWarning(lcRecording).noquote() << "recording interrupted:" << m_reason << "- trying again every"
                                     << m_retry.interval() << "ms";
    if (!m_retry.isActive())
        m_retry.start();
    UpdateState();
}

void RecordingSession::Retry()
{
    if (!m_wanted) {
        m_retry.stop();
        return;
    }
    // The picture's device.
    if (!m_capture->IsOpen()) {
        m_capture->SetVideoDeviceName(m_video);
        m_capture->SetAudioDeviceName(m_audio);
        if (!m_capture->Open()) {
            qCDebug(lcRecording).noquote() << "video device" << m_video << "still unavailable:"
                                           << m_capture->LastError();
            m_reason = m_capture->LastError();
            UpdateState();
            return;
        }
        qCInfo(lcRecording).noquote() << "video device" << m_video << "opened again";
        emit CaptureReopened();
    }
    if (!m_capture->IsRunning()) {
        m_capture->SetEnabled(true);
        if (!m_capture->IsRunning()) {
            UpdateState();
            return;
        }
    }
    // The sound's device: when it comes back, a new file takes the sound from then on.
    if (m_capture->SoundMissing() && m_capture->RestoreSound() && m_logger->IsWriting()) {
        const QString inicio = Agora();
        m_files[m_current].fim = inicio;
        const QString previous = m_current;
        if (BeginFile(inicio, false))
            emit FileBegun(inicio);
        else
            m_files[previous].fim.clear();
    }
    // The file.
    if (!m_logger->IsWriting()) {
        QString why;
        if (!FolderWritable(m_folder, &why)) {
            qCDebug(lcRecording).noquote() << "recording folder still cannot be written:" << why;
            m_reason = why;
            UpdateState();
            return;
        }
        const qint64 free = FreeBytes(m_folder);
        if (free >= 0 && free < kMinFreeBytes) {
            qCDebug(lcRecording) << "recording folder still full:" << free << "bytes free";
            m_reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
            UpdateState();
            return;
        }
        ConnectLogger();
        const QString inicio = Agora();
        if (!BeginFile(inicio, false)) {
            qCDebug(lcRecording).noquote() << "cannot begin a file yet:" << m_reason;
            UpdateState();
            return;
        }
        qCInfo(lcRecording).noquote() << "recording resumed into" << m_current;
        emit FileBegun(inicio);
        RepairBroken();
    }
    UpdateState();
}

void RecordingSession::UpdateState()
{
    State s = State::Idle;
    if (m_wanted)
        s = m_capture->IsRunning() && m_logger->IsWriting() ? State::Recording : State::Interrupted;
    if (s != State::Interrupted)
        m_reason.clear();
    if (!m_wanted || (s == State::Recording && !m_capture->SoundMissing()))
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start();
    m_state = s;
    emit StateChanged();
}
