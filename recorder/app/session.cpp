#include "session.h"

#include "application.h"
#include "sysutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using ts::media::FileFailure;

namespace {
QString NowText()
{
    return FileTimeText(ts::Now());
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString DeviceText(dev_t dev)
{
    return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev));
}

bool StatPath(const QString &path, struct stat *st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// Removes path when it still leads to the file (dev, ino).
void RemoveIfSame(const QString &path, dev_t dev, ino_t ino)
{
    struct stat named {};
    const QByteArray p = QFile::encodeName(path);
    if (::lstat(p.constData(), &named) == 0 && named.st_dev == dev && named.st_ino == ino)
        ::unlink(p.constData());
}
} // namespace

// A file the session began, followed wherever it lies: an O_PATH descriptor stays with the file
// through a rename or move of its folder, tells whether the file still has a name (its link
// count), and which path leads to it now. A second one holds its folder, which still leads to the
// file when a file system is mounted over the folder or the folder's own is unmounted. It never
// reads or writes the file.
class RecordingSession::Tracked {
public:
    explicit Tracked(const QString &path) : m_name(QFileInfo(path).fileName())
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        m_dirFd = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
            m_dev = st.st_dev;
            m_ino = st.st_ino;
        }
    }
    ~Tracked()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_dirFd >= 0)
            ::close(m_dirFd);
    }
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &) = delete;

    bool Valid() const { return m_fd >= 0 && m_ino != 0; }
    const QString &Name() const { return m_name; }
    dev_t Device() const { return m_dev; }
    // Names the file still has; 0 once it was deleted (alone or with its folder).
    nlink_t Links() const
    {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 ? st.st_nlink : 0;
    }
    // Whether `path` leads to this file.
    bool At(const QString &path) const
    {
        struct stat st {};
        return StatPath(path, &st) && st.st_dev == m_dev && st.st_ino == m_ino;
    }
    // The path that leads to the file now; empty when none does (deleted, or out of sight: a file
    // system mounted over its folder, or its own unmounted; the kernel's name for it then leads
    // elsewhere or nowhere).
    QString Where() const
    {
        char buf[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        if (n <= 0)
            return {};
        const QString path = QFile::decodeName(QByteArray(buf, int(n)));
        return At(path) ? path : QString();
    }
    // For a file out of sight that still lies in its folder under its name: a path to that folder
    // that only this process can follow (through the folder it holds). Empty otherwise.
    QString HiddenFolder() const
    {
        if (m_dirFd < 0)
            return {};
        const QString folder = QStringLiteral("/proc/self/fd/%1").arg(m_dirFd);
        return At(PathIn(folder, m_name)) ? folder : QString();
    }

private:
    int m_fd = -1;
    int m_dirFd = -1;
    QString m_name;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

namespace {
// Runs `work` on the opener thread and waits `wait` at most for its result. When it takes longer
// the result is given up: `behind` counts it until it comes, and `discard` undoes what it made.
template <typename T>
std::optional<T> AskOpener(SerialWorker &opener, const std::shared_ptr<std::atomic<int>> &behind,
                           std::chrono::milliseconds wait, std::function<T()> work,
                           std::function<void(T &)> discard = {})
{
    struct Exchange {
        std::mutex mutex;
        std::condition_variable cv;
        bool abandoned = false;
        std::optional<T> result;
    };
    auto exchange = std::make_shared<Exchange>();
    opener.Post([exchange, behind, work = std::move(work), discard = std::move(discard)]() {
        T result = work();
        std::lock_guard lock(exchange->mutex);
        if (exchange->abandoned) {
            if (discard)
                discard(result);
            --*behind;
            return;
        }
        exchange->result = std::move(result);
        exchange->cv.notify_all();
    });
    std::unique_lock lock(exchange->mutex);
    if (!exchange->cv.wait_for(lock, wait, [&exchange] { return exchange->result.has_value(); })) {
        exchange->abandoned = true;
        ++*behind;
        return std::nullopt;
    }
    return std::move(exchange->result);
}

// Where the file system of `dev` is mounted in this process's view; empty when nowhere (it was
// unmounted, and lives on only while something holds it).
QString MountPointOf(dev_t dev)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() > 4 && f[2] == wanted)
            return QFile::decodeName(f[4]).replace(QLatin1String("\\040"), QLatin1String(" "));
    }
    return {};
}
} // namespace

RecordingSession::RecordingSession(ts::media::Capture *capture, ts::media::SourcePin *picture,
                                   ts::media::VideoLogger *logger, QObject *parent)
    : QObject(parent), m_capture(capture), m_picture(picture), m_logger(logger),
      m_copies(std::make_unique<BackupCopier>()), m_repairs(std::make_unique<Recovery>())
{
    m_retry.setInterval(kDefaultRetryMs);
    ts::forms::ConnectGuarded(&m_retry, &QTimer::timeout, this, &RecordingSession::Retry);
    // The file being written is looked after at least once a second (a stat or two).
    m_watch.setInterval(qMin(kDefaultRetryMs, 1000));
    ts::forms::ConnectGuarded(&m_watch, &QTimer::timeout, this, &RecordingSession::Watch);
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
    if (!m_backup.isEmpty() && QDir::isRelativePath(m_backup)) {
        // It would depend on where the program was started: refused like a missing folder.
        qCWarning(lcRecording).noquote() << "backup folder" << m_backup
                                         << "is not an absolute path; no backup copies are made";
        m_backup.clear();
    }
}

void RecordingSession::SetDevices(const QString &video, const QString &audio)
{
    m_video = video;
    m_audio = audio;
}

void RecordingSession::SetRetryInterval(int ms)
{
    m_retry.setInterval(qMax(1, ms));
    m_watch.setInterval(qMin(m_retry.interval(), 1000));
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
        return fail(ErrnoText(ENOENT));
    if (QDir::isRelativePath(folder))
        return fail(QStringLiteral("not an absolute path"));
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

bool RecordingSession::FolderAnswersWritable(const QString &folder, QString *why)
{
    struct Answer {
        bool writable = false;
        QString why;
    };
    if (*m_openerBehind == 0) {
        const std::optional<Answer> answer = AskOpener<Answer>(*m_opener, m_openerBehind, kCreateWaitMs, [folder]() {
            Answer a;
            a.writable = FolderWritable(folder, &a.why);
            return a;
        });
        if (answer) {
            if (why)
                *why = answer->why;
            return answer->writable;
        }
    }
    if (why)
        *why = NoAnswerReason();
    return false;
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

QStringList RecordingSession::Warnings() const
{
    QStringList texts;
    for (const QString &t : m_notices)
        if (!t.isEmpty())
            texts << t;
    return texts;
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

void RecordingSession::Begin(const QString &startsAt)
{
    m_wanted = true;
    m_reason.clear();
    m_reasonGeneric = false;
    m_interruptionLogged = false;
    m_nextDue = false;
    m_encoderFailure.clear();
    m_recordingDevice = 0; // the file system of the first file's folder (see BeginFile)
    m_watch.start();
    ConnectLogger();
    if (!BeginFile(startsAt, false)) // the folder is checked where the file is created
        Interrupt(m_reason);
    UpdateState();
}

bool RecordingSession::BeginFile(const QString &startsAt, bool raw, bool needRoom)
{
    if (m_look.NotAnswering() || *m_openerBehind > 0) {
        // Nothing touches a folder that does not answer (or whose last creation has not ended).
        m_reason = NoAnswerReason();
        return false;
    }
    // The folder's check, the name's lookup and the file's creation run on the opener thread;
    // the window waits for them a short while at most: a folder that takes longer does not
    // answer, and what the opener makes after that is removed again.
    struct Made {
        QString path, reason;
        ts::media::CreatedFile file;
        dev_t folderDev = 0;
        ino_t folderIno = 0;
        std::shared_ptr<const Tracked> where;
    };
    QSet<QString> taken; // names still closing from before (a folder replaced) are never used
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        taken.insert(it.key());
    auto create = [folder = m_folder, startsAt, taken, needRoom]() {
        Made made;
        QString why;
        qint64 free = -1;
        if (!FolderWritable(folder, &why)) {
            made.reason = QStringLiteral("recording folder: %1").arg(why);
        } else if (needRoom && (free = FreeBytes(folder)) >= 0 && free < kMinFreeBytes) {
            made.reason = ErrnoText(ENOSPC); // a folder that filled up waits for some room
        } else {
            struct stat st {};
            StatPath(folder, &st);
            made.folderDev = st.st_dev;
            made.folderIno = st.st_ino;
            made.reason = QStringLiteral("no free file name in %1").arg(folder);
            // A name taken in any way (a file, a link, a folder) is never used: the next free one is.
            for (int attempt = 0; attempt < 100; ++attempt) {
                QString name = FreeStartName(folder, startsAt);
                for (int n = 2; taken.contains(PathIn(folder, name)); ++n)
                    name = FreeStartName(folder, startsAt + u'_' + QString::number(n));
                const QString path = PathIn(folder, name);
                ts::media::StartFailure failure = ts::media::StartFailure::None;
                QString error;
                made.file = ts::media::FileBranch::CreateFile(path, &error, &failure);
                if (made.file.fd >= 0) {
                    made.path = path;
                    auto where = std::make_shared<const Tracked>(path);
                    made.where = where->Valid() ? where : nullptr;
                    break;
                }
                if (failure == ts::media::StartFailure::NameTaken)
                    continue; // taken between the choice and the creation: the next free name
                made.reason = FolderWritable(folder, &why) ? error : QStringLiteral("recording folder: %1").arg(why);
                break;
            }
        }
        return made;
    };
    // Nobody waits for a file made late any more: the empty file goes again.
    auto discard = [](Made &late) {
        if (late.file.fd >= 0) {
            RemoveIfSame(late.path, late.file.dev, late.file.ino);
            ::close(late.file.fd);
        }
    };
    std::optional<Made> answer = AskOpener<Made>(*m_opener, m_openerBehind, kCreateWaitMs, create, discard);
    if (!answer) {
        qCDebug(lcRecording).noquote() << "creating a file in" << m_folder << "takes longer than"
                                       << kCreateWaitMs.count() << "ms: the folder does not answer";
        m_reason = NoAnswerReason();
        return false;
    }
    Made made = std::move(*answer);
    if (made.file.fd < 0) {
        m_reason = made.reason;
        return false;
    }
    const QString path = made.path;
    if (!m_logger->StartFile(path, raw, made.file)) { // the logger removed the empty file
        m_reason = m_logger->LastError();
        return false;
    }
    m_files.insert(path, {startsAt, QString(), made.where});
    m_current = path;
    m_folderDevice = made.folderDev;
    m_folderInode = made.folderIno;
    if (m_recordingDevice == 0)
        m_recordingDevice = made.folderDev;
    m_nextDue = false;
    SetNotice(FolderNotice, {});
    SetNotice(FileSystemNotice,
              m_recordingDevice != 0 && made.folderDev != m_recordingDevice
                  ? QStringLiteral("recording folder on another file system")
                  : QString(),
              QStringLiteral("recording folder %1 now lies on another file system (device %2, was %3)")
                  .arg(m_folder, DeviceText(made.folderDev), DeviceText(m_recordingDevice)));
    UpdateRawNotice();
    return true;
}

bool RecordingSession::BeginNextFile()
{
    const QString startsAt = NowText();
    const QString previous = m_current;
    if (!previous.isEmpty())
        m_files[previous].endsAt = startsAt;
    if (!BeginFile(startsAt, false)) {
        if (!previous.isEmpty())
            m_files[previous].endsAt.clear();
        return false;
    }
    emit FileBegun(startsAt);
    return true;
}

void RecordingSession::BeginFileWithSound()
{
    if (!m_soundDue || !m_wanted || m_capture->SoundMissing()) {
        m_soundDue = false;
        return;
    }
    if (m_capture->SoundBuffers() <= m_soundBuffersAtRestore) {
        // Looked at again at the next look; a device that opened but sends nothing is taken out
        // and tried again, rather than shown as connected.
        if (++m_soundWaits > kSoundWaits) {
            m_soundDue = false;
            m_capture->DropSound(QStringLiteral("no sound comes from the device"));
        }
        return;
    }
    m_soundDue = false;
    m_capture->SoundFlows();
    if (m_logger->IsWriting() && BeginNextFile())
        qCInfo(lcRecording).noquote() << "the sound is back; recording with sound goes on into" << m_current;
}

// What a look at the recording folder and the file being written found (on the look thread).
struct RecordingSession::Look {
    QString file;             // the file looked after
    bool folderThere = false;
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 1;        // names the file still has (1 when it cannot be followed)
    bool at = true;           // its path still leads to it
    int access = 0;           // errno of a look at the folder's permissions; 0 when writable
};

void RecordingSession::Watch()
{
    BeginFileWithSound();
    if (!m_wanted || !m_logger->IsWriting() || !m_files.contains(m_current))
        return;
    UpdateRawNotice();
    // The look runs on a thread of its own: a folder that does not answer holds that thread, not
    // the window, and is shown as such.
    if (m_look.NotAnswering()) {
        SetNotice(FolderNotice, NoAnswerReason());
        return;
    }
    const QString folder = m_folder, file = m_current;
    const std::shared_ptr<const Tracked> where = m_files.value(m_current).where;
    m_look.Ask<Look>([folder, file, where]() {
        Look l;
        l.file = file;
        struct stat st {};
        l.folderThere = StatPath(folder, &st) && S_ISDIR(st.st_mode);
        l.dev = st.st_dev;
        l.ino = st.st_ino;
        if (where) {
            l.links = where->Links();
            l.at = where->At(file);
        }
        // Cheap look at the folder's permissions, so that a folder that can no longer take the
        // next file shows before the rotation finds it out.
        l.access = ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
        return l;
    }, [this](const Look &l) { OnLook(l); });
}

void RecordingSession::OnLook(const Look &look)
{
    if (!m_wanted || !m_logger->IsWriting() || look.file != m_current || !m_files.contains(m_current))
        return;
    const bool folderThere = look.folderThere;
    const bool sameFolder = folderThere && look.dev == m_folderDevice && look.ino == m_folderInode;
    if (look.links == 0) {
        // Deleted, alone or with its folder: what it holds is gone with it, and writing on would
        // only fill the disk. The picture goes to a new file as soon as one can be written.
        const QString reason = !folderThere  ? QStringLiteral("recording folder removed")
                               : sameFolder ? QStringLiteral("the file being written was deleted")
                                            : QStringLiteral("recording folder removed and made again");
        m_files[m_current].faultReported = true;
        if (BeginNextFile()) {
            qCWarning(lcRecording).noquote() << reason << "- recording goes on into" << m_current;
            return;
        }
        m_files[m_current].endsAt = NowText();
        m_current.clear();
        m_logger->SetEnabled(false);
        Interrupt(reason); // logs it
        return;
    }
    if (!sameFolder || !look.at) {
        // The folder was moved away, replaced or unmounted: the file goes on where it lies and
        // is finished and named there; the next one begins in the folder as it now stands.
        QString why;
        if (folderThere) { // whether it can be written is found where the next file is created
            const QString previous = m_current;
            const bool shown = !m_notices[FolderNotice].isEmpty();
            m_files[previous].faultReported = true;
            if (BeginNextFile()) {
                // One report of the fault: the notice already shown, the other file system, or this.
                const QString text = QStringLiteral("recording folder %1 was replaced; %2 is finished where it lies, "
                                                    "and recording goes on into %3")
                                         .arg(m_folder, QFileInfo(previous).fileName(), m_current);
                if (shown || !m_notices[FileSystemNotice].isEmpty())
                    qCInfo(lcRecording).noquote() << text;
                else
                    qCWarning(lcRecording).noquote() << text;
                return;
            }
            why = m_reason;
        }
        SetNotice(FolderNotice,
                  folderThere ? QStringLiteral("%1; the file being written goes on")
                                    .arg(why.startsWith(QLatin1String("recording folder")) ? why
                                                                                         : QStringLiteral("recording folder: ") + why)
                              : QStringLiteral("recording folder missing; the file being written goes on where it lies"));
        return;
    }
    if (m_nextDue) {
        // A rotation could not begin the next file: it begins as soon as it can.
        if (BeginNextFile())
            qCInfo(lcRecording).noquote() << "the next file begins:" << m_current;
        return;
    }
    if (look.access != 0)
        SetNotice(FolderNotice,
                  QStringLiteral("recording folder: %1; the file being written goes on").arg(ErrnoText(look.access)));
    else
        SetNotice(FolderNotice, {});
}

void RecordingSession::SetNotice(Notice notice, const QString &text, const QString &detail)
{
    QString &current = m_notices[notice];
    if (current == text)
        return;
    // Logged once when it begins and once when it ends, with the folder it concerns; a changed
    // wording is not a new fault.
    const QString logged = detail.isEmpty() ? QStringLiteral("%1 (recording folder %2)").arg(text, m_folder) : detail;
    if (current.isEmpty())
        qCWarning(lcRecording).noquote() << logged;
    else if (text.isEmpty())
        qCInfo(lcRecording).noquote() << "resolved:" << m_noticeLogs[notice];
    current = text;
    m_noticeLogs[notice] = text.isEmpty() ? QString() : logged;
    emit StateChanged();
}

void RecordingSession::UpdateRawNotice()
{
    // The logger knows why the file it writes is raw (not installed, does not take the picture,
    // failed in this recording).
    QString text;
    if (m_wanted && m_logger->IsWriting() && !m_logger->RawReason().isEmpty()) {
        text = QStringLiteral("recording raw: %1").arg(m_logger->RawReason());
    } else if (m_wanted && !m_encoderFailure.isEmpty() && m_logger->IsWriting()) {
        // The compressor is tried again after a failure: the notice stays until it has shown
        // that it works (a second of picture compressed).
        if (m_logger->CurrentFileFramesMuxed() < 30)
            return;
        m_encoderFailure.clear();
    }
    SetNotice(RawNotice, text, text);
}

void RecordingSession::Rotate(const QString &endsAt, const QString &startsAt)
{
    if (!m_wanted)
        return;
    if (m_logger->IsWriting()) {
        const QString previous = m_current;
        m_files[previous].endsAt = endsAt;
        if (!BeginFile(startsAt, false)) {
            // The next file cannot be opened: the one being written goes on, nothing is lost,
            // and the next file begins as soon as one can be created.
            m_files[previous].endsAt.clear();
            m_nextDue = true;
            SetNotice(FolderNotice, QStringLiteral("%1; the file being written goes on").arg(m_reason));
        }
        return;
    }
    // Interrupted: the rotation is one more try, with a new file.
    Retry();
}

void RecordingSession::End(const QString &endsAt)
{
    m_wanted = false;
    m_retry.stop();
    m_watch.stop();
    m_nextDue = false;
    m_soundDue = false;
    m_encoderFailure.clear();
    m_stalled.clear(); // still finished and named when the storage answers
    if (!m_current.isEmpty() && m_files.contains(m_current))
        m_files[m_current].endsAt = endsAt;
    m_current.clear();
    // The file ends at the next split point and is named when it has; the capture stops once
    // it is out. Neither is waited for here.
    m_logger->SetEnabled(false);
    DisconnectLogger();
    m_logger->SetFileName(QString());
    m_capture->SetEnabled(false);
    m_reason.clear();
    for (QString &notice : m_notices) // the recording ends, not the faults: nothing to log
        notice.clear();
    RepairBroken();
    UpdateState();
}

void RecordingSession::WaitForFiles()
{
    m_logger->Stop();
    // The names the finished files take, and what follows from them (their copies).
    m_naming->WaitIdle();
    QCoreApplication::sendPostedEvents(this);
    m_capture->WaitStopped();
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
        if (it->endsAt.isEmpty())
            it->endsAt = NowText();
    }
    if (it->endsAt.isEmpty())
        return; // still being written
    if (!m_stalled.isEmpty() && path == m_stalled) {
        // The file that ended at the stall is written out: the storage answers again, and the
        // next file begins now.
        m_stalled.clear();
        qCInfo(lcRecording).noquote() << "the storage of recording folder" << m_folder << "answers again";
        QTimer::singleShot(0, this, [this]() { Retry(); });
    }
    const Pending p = *it;
    m_files.erase(it);
    // Where the file lies now (its folder may have been moved, removed, unmounted or mounted over
    // under it) and its finished name are found on the naming thread: a folder that does not
    // answer holds that thread, not the window. The names are taken in the order the files finished.
    auto named = std::make_shared<Named>();
    m_naming->Post([this, path, complete, p, named]() {
        if (p.where) {
            named->at = p.where->Where();
            if (named->at.isEmpty() && !p.where->HiddenFolder().isEmpty()) {
                // Out of sight but whole: finished and copied where it lies, as after a move.
                named->at = PathIn(p.where->HiddenFolder(), p.where->Name());
                const QString mount = MountPointOf(p.where->Device());
                named->hiddenIn =
                    mount.isEmpty()
                        ? QStringLiteral("on a file system that was unmounted (device %1), reachable only "
                                         "through this program: its backup copy is what stays")
                              .arg(DeviceText(p.where->Device()))
                        : QStringLiteral("in the folder %1 on device %2 (mounted on %3), hidden by a file system "
                                         "mounted over that folder; it shows again once that one is unmounted")
                              .arg(QFileInfo(path).path(), DeviceText(p.where->Device()), mount);
            }
        } else if (QFileInfo::exists(path)) {
            named->at = path;
        }
        if (!named->at.isEmpty() && complete) {
            const QFileInfo info(named->at);
            named->finished = RenameFinished(info.path(), info.fileName(), p.startsAt, p.endsAt);
        }
        QMetaObject::invokeMethod(this, [this, path, complete, p, named]() { OnNamed(path, complete, p, *named); },
                                  Qt::QueuedConnection);
    });
}

void RecordingSession::OnNamed(const QString &path, bool complete, const Pending &p, const Named &named)
{
    const QString &at = named.at;
    const QString &hiddenIn = named.hiddenIn;
    const QString &finished = named.finished;
    if (at.isEmpty()) {
        if (!p.where)
            return;
        const QString text = path + QStringLiteral(" can no longer be reached (deleted, or its file system "
                                                   "unmounted); what it held is lost");
        if (p.faultReported) // the fault that put it out of reach has been logged
            qCInfo(lcRecording).noquote() << text;
        else
            qCWarning(lcRecording).noquote() << text;
        return;
    }
    if (!hiddenIn.isEmpty()) {
        const QString text = path + QStringLiteral(" lies ") + hiddenIn + QStringLiteral(" - it is finished and copied there");
        if (p.faultReported) // the fault itself has been logged; this says where the file is
            qCInfo(lcRecording).noquote() << text;
        else
            qCWarning(lcRecording).noquote() << text;
    } else if (at != path) {
        qCInfo(lcRecording).noquote() << path << "now lies at" << at;
    }
    const QFileInfo info(at);
    if (!complete) {
        // Never named as finished nor copied as it is: what it holds stays under its start-only
        // name until it can be made whole.
        qCInfo(lcRecording).noquote() << at << "is not complete; it keeps its start-only name";
        if (info.path() == QFileInfo(path).path())
            m_broken << info.fileName(); // made whole with the others of m_folder
        if (!m_wanted) // the last file of a recording that has ended: nothing else will do it
            RepairBroken();
        return;
    }
    if (finished.isEmpty()) {
        qCWarning(lcRecording).noquote() << at << "cannot take its finished name; it keeps its start-only name";
        SetFileProblem(FileProblem::Rename, info.fileName());
        return;
    }
    if (hiddenIn.isEmpty())
        qCInfo(lcRecording).noquote() << "finished:" << PathIn(info.path(), finished);
    else
        qCInfo(lcRecording).noquote() << "finished:" << finished << hiddenIn;
    if (m_fileProblem == FileProblem::Rename)
        SetFileProblem(FileProblem::None, {});
    // A hidden file's folder stays held until its copy is made: the copy reaches it through that.
    // (Only then: copies that wait for a missing backup folder must not pile up descriptors.)
    m_copies->Queue(PathIn(info.path(), finished), m_backup, finished,
                    hiddenIn.isEmpty() ? nullptr : p.where);
}

void RecordingSession::OnWritingStopped(const QString &reason, FileFailure failure)
{
    if (failure == FileFailure::Stalled) {
        // The storage stopped taking the file: it ends at the stall, holding everything up to
        // here, and is finished and named once the storage answers; nothing touches the folder
        // until then.
        if (m_files.contains(m_current)) {
            m_files[m_current].endsAt = NowText();
            m_stalled = m_current;
        }
        m_current.clear();
        if (m_wanted) {
            // Already said when the next file could not be created: one fault, one warning.
            if (m_notices[FolderNotice].startsWith(NoAnswerReason()))
                m_interruptionLogged = true;
            Interrupt(NoAnswerReason());
        }
        return;
    }
    // The logger reports the file's end first (OnFileFinished); here is what comes next.
    for (auto it = m_files.begin(); it != m_files.end();) {
        const bool gone = it->where ? it->where->Links() == 0 : !QFileInfo::exists(it.key());
        if (it.key() != m_current && it->endsAt.isEmpty() && gone)
            it = m_files.erase(it); // failed before anything was written, and removed
        else
            ++it;
    }
    if (!m_current.isEmpty() && m_files.contains(m_current)) {
        const Pending &p = m_files[m_current];
        if (p.where ? p.where->Links() == 0 : !QFileInfo::exists(m_current))
            m_files.remove(m_current);
    }
    m_current.clear();
    if (!m_wanted)
        return;
    if (failure == FileFailure::Encoder) {
        // The compressor failed: the rest of this file's period is written raw, in a new file;
        // the next rotation tries the compressor again.
        const QString startsAt = NowText();
        m_encoderFailure = reason;
        if (BeginFile(startsAt, true)) {
            emit FileBegun(startsAt);
            UpdateState();
            return;
        }
        Interrupt(m_reason);
        return;
    }
    Interrupt(reason, failure == FileFailure::Capture);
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

void RecordingSession::Interrupt(const QString &reason, bool generic)
{
    // A device's own reason replaces the mere note that the capture stopped, whichever came first.
    if (!reason.isEmpty() && (m_reason.isEmpty() || m_reasonGeneric || !generic)) {
        m_reason = reason;
        m_reasonGeneric = generic;
    }
    if (!m_retry.isActive())
        m_retry.start();
    if (!m_interruptedSinceSet) {
        m_interruptedSinceSet = true;
        m_interruptedSince = std::chrono::steady_clock::now();
    }
    if (!m_interruptionLogged) {
        m_interruptionLogged = true;
        // The other reports of the same fault arrive within the same turn of the event loop.
        QTimer::singleShot(0, this, &RecordingSession::ReportInterruption);
    }
    UpdateState();
}

void RecordingSession::ReportInterruption()
{
    if (m_state != State::Interrupted)
        return;
    qCWarning(lcRecording).noquote() << QStringLiteral("recording interrupted: %1 - trying again every %2 ms "
                                                       "(recording folder %3)")
                                            .arg(m_reason)
                                            .arg(m_retry.interval())
                                            .arg(m_folder);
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
            if (!m_capture->LastError().isEmpty())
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
    // The sound's device: when it comes back, a new file takes the sound from the moment it flows.
    if (m_capture->SoundMissing()) {
        const quint64 before = m_capture->SoundBuffers();
        if (m_capture->RestoreSound()) {
            m_soundDue = true;
            m_soundBuffersAtRestore = before;
            m_soundWaits = 0;
            BeginFileWithSound();
        }
    }
    // The file.
    if (!m_logger->IsWriting()) {
        // Nothing touches a folder whose storage does not answer: the file that ended at the
        // stall tells when it answers again.
        if (!m_stalled.isEmpty() || m_look.NotAnswering()) {
            m_reason = NoAnswerReason();
            UpdateState();
            return;
        }
        // The folder's check, its free room and the new file, all on the opener thread.
        ConnectLogger();
        const QString startsAt = NowText();
        if (!BeginFile(startsAt, false, /*needRoom=*/true)) {
            qCDebug(lcRecording).noquote() << "cannot begin a file yet:" << m_reason;
            UpdateState();
            return;
        }
        const auto lost = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                            m_interruptedSince);
        qCInfo(lcRecording).noquote()
            << QStringLiteral("recording resumed into %1; the interruption (%2) has ended; %3 s of picture were not recorded")
                   .arg(m_current, m_reason)
                   .arg(m_interruptedSinceSet ? qint64(lost.count()) : 0);
        emit FileBegun(startsAt);
        RepairBroken();
    }
    UpdateState();
}

void RecordingSession::UpdateState()
{
    State s = State::Idle;
    if (m_wanted)
        s = m_capture->IsRunning() && m_logger->IsWriting() ? State::Recording : State::Interrupted;
    if (s != State::Interrupted) {
        m_interruptedSinceSet = false;
        m_reason.clear();
        m_reasonGeneric = false;
        m_interruptionLogged = false;
    }
    if (!m_wanted || (s == State::Recording && !m_capture->SoundMissing()))
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start();
    m_state = s;
    if (s == State::Recording)
        UpdateRawNotice();
    emit StateChanged();
}
