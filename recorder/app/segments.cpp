#include "segments.h"

#include "U_Funcoes.h"
#include "logging.h"
#include "sweep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether anything at all carries this path: a file, a folder, a pipe, a link even when it
// leads nowhere.
bool Taken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// Moves a file to a name that must not exist yet; atomic, never replaces.
bool RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // File systems without that rename: a hard link, else a checked rename.
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return true;
    }
    if (errno == EEXIST || Taken(to))
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}

// Writes all of `size` bytes; false with errno set when the file system refuses.
bool WriteAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file, -1 on an error.
ssize_t ReadAt(int fd, char *data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Whether two files carry the same last-write time: to the nanosecond where both file systems
// keep nanoseconds, else within the two seconds that the coarsest ones round to.
bool SameWriteTime(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec)
        return true;
    if (a.st_mtim.tv_nsec != 0 && b.st_mtim.tv_nsec != 0)
        return false;
    return std::llabs(qint64(a.st_mtim.tv_sec) - qint64(b.st_mtim.tv_sec)) <= 2;
}

// Whether `candidate` holds the recording open as `in` (described by `st`): a regular file of the
// same size and content. A copy made here keeps the recording's time to the nanosecond, which is
// taken as the proof without reading; a match found by reading gets that time, so that it is not
// read again.
bool SameRecording(int in, const struct stat &st, const QString &candidate, const std::atomic<bool> *cancel)
{
    const Fd c{::open(QFile::encodeName(candidate).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat t;
    if (c.fd < 0 || ::fstat(c.fd, &t) != 0 || !S_ISREG(t.st_mode) || t.st_size != st.st_size)
        return false;
    if (st.st_mtim.tv_nsec != 0 && t.st_mtim.tv_sec == st.st_mtim.tv_sec && t.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
        return true;
    constexpr size_t kBlock = 1 << 20;
    std::vector<char> a(kBlock), b(kBlock);
    for (off_t offset = 0; offset < st.st_size;) {
        if (cancel && *cancel)
            return false;
        const ssize_t n = ReadAt(in, a.data(), kBlock, offset);
        if (n <= 0 || ReadAt(c.fd, b.data(), size_t(n), offset) != n || std::memcmp(a.data(), b.data(), size_t(n)) != 0)
            return false;
        offset += n;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(c.fd, times); // may be refused (a read-only backup): it is then read again next time
    return true;
}

constexpr int kMaxCopyNames = 1000;

// The n-th name a copy of `target` may take: the name itself, then "<start>a<end>_2.avi" and so
// on (a recording named "..._2.avi" goes on with "_3"); empty for a name already tried.
QString CopyName(const QString &target, int n)
{
    if (n == 1)
        return target;
    static const QRegularExpression numbered(QStringLiteral("^(.*)_\\d{1,9}\\.avi$"), QRegularExpression::CaseInsensitiveOption);
    const QFileInfo info(target);
    QString base = info.fileName();
    if (const QRegularExpressionMatch m = numbered.match(base); m.hasMatch())
        base = m.captured(1);
    else if (base.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive))
        base.chop(4);
    const QString name = PathIn(info.path(), base + u'_' + QString::number(n) + QStringLiteral(".avi"));
    return name == target ? QString() : name;
}

// A copy being made under its hidden temporary name, locked while it is written so that a second
// copier (another recorder backing up to the same folder) leaves it alone. Removed unless placed.
class TempCopy {
public:
    enum Outcome { Written, Busy, Failed };
    TempCopy() = default;
    TempCopy(const TempCopy &) = delete;
    TempCopy &operator=(const TempCopy &) = delete;
    ~TempCopy()
    {
        if (m_fd < 0)
            return;
        if (!m_placed)
            ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
    bool Ready() const { return m_fd >= 0; }
    const QString &Path() const { return m_path; }
    void Placed() { m_placed = true; }

    // Writes all of `in` to the temporary name of `name`, with the recording's times, and puts it
    // on the disk. Busy: another copier holds that temporary name, or something that is no file.
    Outcome Write(int in, const struct stat &st, const QString &name, const std::atomic<bool> *cancel, QString *error)
    {
        const QFileInfo t(name);
        m_path = PathIn(t.path(), QStringLiteral(".") + t.fileName() + QStringLiteral(".part"));
        const QByteArray path = QFile::encodeName(m_path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == ETXTBSY)
                return Busy;
            *error = SystemError(errno);
            return Failed;
        }
        // A temporary file another copier holds is its own; one nobody holds is what a copy cut
        // short left, and is written afresh. A file system without locks is written unlocked.
        struct stat opened, named;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (!locked || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::lstat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            ::close(fd);
            return Busy;
        }
        m_fd = fd;
        const auto failed = [error](const QString &why) {
            *error = why;
            return Failed;
        };
        if (::ftruncate(fd, 0) != 0)
            return failed(SystemError(errno));
        std::vector<char> buffer(1 << 20);
        for (off_t offset = 0;;) {
            if (cancel && *cancel)
                return failed(QStringLiteral("cancelled"));
            const ssize_t n = ReadAt(in, buffer.data(), buffer.size(), offset);
            if (n < 0)
                return failed(SystemError(errno));
            if (n == 0)
                break;
            if (!WriteAll(fd, buffer.data(), n))
                return failed(SystemError(errno));
            offset += n;
        }
        // The copy keeps the recording's last-write time, as a copy of a file does.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(fd, times) != 0)
            qCDebug(lcRecording).noquote() << "the copy" << m_path << "cannot take the recording's time:" << SystemError(errno);
        if (::fsync(fd) != 0)
            return failed(SystemError(errno));
        return Written;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_placed = false;
};

// Whether `folder` is there as a folder; otherwise *why says why not (the system's reason).
bool FolderThere(const QString &folder, QString *why)
{
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        *why = SystemError(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = SystemError(ENOTDIR);
        return false;
    }
    return true;
}

} // namespace

QString FileTimeText(const QDateTime &moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    QString year = QString::number(d.year());
    if (year.size() == 4)
        year = year.mid(2, 2);
    const auto two = [](int n) { return CompletaEsquerda(QString::number(n), u'0', 2); };
    return two(d.day()) + two(d.month()) + year + two(t.hour()) + two(t.minute());
}

QString PathIn(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

bool IsFinishedName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\d{10}a\\d{10}(_\\d{1,9})?\\.avi$"));
    return re.match(name).hasMatch();
}

QString FreeStartName(const QString &folder, const QString &start)
{
    QString name = start + QStringLiteral(".avi");
    for (int n = 2; Taken(PathIn(folder, name)); ++n)
        name = start + u'_' + QString::number(n) + QStringLiteral(".avi");
    return name;
}

QString RenameFinished(const QString &folder, const QString &startFile, const QString &start, const QString &end)
{
    const QString source = PathIn(folder, startFile);
    if (!QFileInfo(source).isFile())
        return {};
    const QString base = start + u'a' + end;
    QString name = base + QStringLiteral(".avi");
    for (int n = 2; n < 1000; ++n) {
        if (!Taken(PathIn(folder, name)) && RenameNoReplace(source, PathIn(folder, name)))
            return name;
        if (!QFileInfo(source).isFile())
            return {};
        name = base + u'_' + QString::number(n) + QStringLiteral(".avi");
    }
    return {};
}

BackupCopier::BackupCopier() : m_worker("ts-backup", true) {}

BackupCopier::~BackupCopier()
{
    std::lock_guard lock(m_mutex);
    m_ending = true;
    m_cancel = true; // m_worker then goes first and waits for the copy under way to end
}

void BackupCopier::SetReport(Report report)
{
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

void BackupCopier::SetRetryInterval(int ms)
{
    std::lock_guard lock(m_mutex);
    m_retryMs = std::max(1, ms);
}

void BackupCopier::Queue(const QString &source, const QString &backupFolder, const QString &name,
                         std::shared_ptr<const void> hold)
{
    Add(source, backupFolder, name, true, std::move(hold));
}

void BackupCopier::QueueIfMissing(const QString &source, const QString &backupFolder, const QString &name)
{
    Add(source, backupFolder, name, false);
}

void BackupCopier::Add(const QString &source, const QString &backupFolder, const QString &name, bool thisRun,
                       std::shared_ptr<const void> hold)
{
    if (backupFolder.isEmpty() || !QDir::isAbsolutePath(backupFolder))
        return;
    const QString target = PathIn(backupFolder, name);
    {
        std::lock_guard lock(m_mutex);
        if (!thisRun && m_catchUpDropped)
            return;
        const auto same = std::find_if(m_pending.begin(), m_pending.end(), [&](const Copy &c) {
            return c.target == target && c.source == source;
        });
        if (same != m_pending.end()) {
            same->thisRun = same->thisRun || thisRun;
            if (hold)
                same->hold = std::move(hold);
        } else {
            m_pending.push_back({source, target, thisRun, kNoLimit, std::move(hold)});
        }
    }
    m_worker.Post([this]() { Drain(); });
}

void BackupCopier::CatchUp(const QString &recordingFolder, const QString &backupFolder, const QDateTime &retentionLimit)
{
    if (recordingFolder.isEmpty() || backupFolder.isEmpty() || !QDir::isAbsolutePath(recordingFolder) ||
        !QDir::isAbsolutePath(backupFolder))
        return;
    const qint64 limitMs = retentionLimit.isValid() ? retentionLimit.toMSecsSinceEpoch() : kNoLimit;
    m_worker.Post([this, recordingFolder, backupFolder, limitMs]() {
        struct Found {
            qint64 mtimeNs;
            QString name;
        };
        std::vector<Found> found;
        int expiring = 0;
        const QByteArray path = QFile::encodeName(recordingFolder);
        const int dfd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = dfd < 0 ? nullptr : ::fdopendir(dfd);
        if (!dir) {
            if (dfd >= 0)
                ::close(dfd);
            return;
        }
        while (const dirent *e = ::readdir(dir)) {
            if (m_worker.Stopping())
                break;
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
                continue;
            const QString name = QFile::decodeName(e->d_name);
            if (!IsFinishedName(name))
                continue;
            struct stat st;
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (limitMs != kNoLimit && OldEnough(st.st_mtim.tv_sec, limitMs)) {
                ++expiring; // the retention sweep deletes it
                continue;
            }
            struct stat copy;
            if (::lstat(QFile::encodeName(PathIn(backupFolder, name)).constData(), &copy) == 0 &&
                S_ISREG(copy.st_mode) && copy.st_size == st.st_size && SameWriteTime(st, copy))
                continue; // a copy keeps its recording's time: not read again
            found.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name});
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name;
        });
        if (found.empty())
            return;
        qCInfo(lcRecording).noquote() << found.size() << "finished recordings in" << recordingFolder
                                      << "may have no backup copy yet; copying what is missing to" << backupFolder
                                      << QStringLiteral("(%1 due for deletion left out)").arg(expiring);
        {
            std::lock_guard lock(m_mutex);
            if (m_catchUpDropped)
                return;
            for (auto it = found.rbegin(); it != found.rend(); ++it) {
                const QString source = PathIn(recordingFolder, it->name);
                const QString target = PathIn(backupFolder, it->name);
                if (std::none_of(m_pending.begin(), m_pending.end(),
                                 [&](const Copy &c) { return c.target == target && c.source == source; }))
                    m_pending.push_front({source, target, false, limitMs, {}});
            }
        }
        Drain();
    });
}

void BackupCopier::DropCatchUp()
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), [](const Copy &c) { return !c.thisRun; }),
                    m_pending.end());
    m_catchUpDropped = true;
    if (m_copyingCatchUp)
        m_cancel = true;
}

void BackupCopier::WaitIdle()
{
    m_worker.WaitIdle();
}

int BackupCopier::Missing()
{
    std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

void BackupCopier::Drain()
{
    for (;;) {
        Copy copy;
        Report report;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty() || m_ending)
                return;
            copy = m_pending.front();
            report = m_report;
            m_copyingCatchUp = !copy.thisRun;
            m_cancel = false;
        }
        if (m_worker.Stopping())
            return;
        QString why;
        QString made = copy.target;
        bool done = false;
        struct stat st {};
        const QString folder = QFileInfo(copy.target).path();
        const bool there = ::stat(QFile::encodeName(copy.source).constData(), &st) == 0;
        if (!there && errno == ENOENT) {
            done = true; // deleted meanwhile (the retention sweep): nothing left to copy
        } else if (there && copy.retentionLimitMs != kNoLimit && OldEnough(st.st_mtim.tv_sec, copy.retentionLimitMs)) {
            done = true; // due for deletion: the sweep takes it
        } else if (!FolderThere(folder, &why)) {
            // No backup folder (removed, or its disk not mounted): a failure like a full one;
            // the copy is made once the folder is there again.
        } else if (CopyFile(copy.source, copy.target, &why, &m_cancel, &made)) {
            done = true;
        } else if (m_worker.Stopping()) {
            return;
        } else if (m_cancel) {
            continue; // a catch-up given up (DropCatchUp took it off the list); the next copy
        }
        int missing = 0;
        bool postRetry = false;
        int retryMs = 0;
        {
            std::lock_guard lock(m_mutex);
            if (done && !m_pending.empty() && m_pending.front().target == copy.target &&
                m_pending.front().source == copy.source)
                m_pending.pop_front();
            missing = int(m_pending.size());
            if (!done && !m_retryPosted) {
                m_retryPosted = postRetry = true;
                retryMs = m_retryMs;
            }
        }
        // A failure is logged when it begins or its reason changes, and once when copies succeed again.
        if (!done && why != m_failing) {
            qCWarning(lcRecording).noquote() << "backup copy of" << copy.source << "to" << copy.target
                                             << "failed:" << why << "- trying again; copies missing:" << missing;
            m_failing = why;
        } else if (done && !m_failing.isEmpty()) {
            qCInfo(lcRecording).noquote() << "backup copies succeed again; copies missing:" << missing;
            m_failing.clear();
        }
        if (report)
            report(made, why, missing);
        if (postRetry)
            m_worker.PostAfter(std::chrono::milliseconds(retryMs), [this]() {
                {
                    std::lock_guard lock(m_mutex);
                    m_retryPosted = false;
                }
                Drain();
            });
        if (!done)
            return; // the oldest copy waits for the retry; the others wait behind it
    }
}

bool BackupCopier::CopyFile(const QString &source, const QString &target, QString *why,
                            const std::atomic<bool> *cancel, QString *madeAt)
{
    const auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return fail(SystemError(errno));
    const Fd closeIn{in};
    struct stat st;
    if (::fstat(in, &st) != 0)
        return fail(SystemError(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // The recorder holds an exclusive lock on a file while it writes it.
    if (::flock(in, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return fail(QStringLiteral("still being written"));
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    // The wanted name, else the next free one; a name holding this recording already is its copy.
    TempCopy temp;
    for (int n = 1; n <= kMaxCopyNames; ++n) {
        const QString name = CopyName(target, n);
        if (name.isEmpty())
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat t;
        if (::lstat(encoded.constData(), &t) == 0) {
            if (S_ISREG(t.st_mode) && SameRecording(in, st, name, cancel)) {
                if (madeAt)
                    *madeAt = name;
                return true;
            }
            if (cancel && *cancel)
                return fail(QStringLiteral("cancelled"));
            continue; // a different file: the next name
        }
        if (errno != ENOENT)
            return fail(SystemError(errno));
        if (!temp.Ready()) {
            QString error;
            switch (temp.Write(in, st, name, cancel, &error)) {
            case TempCopy::Written:
                break;
            case TempCopy::Busy:
                continue; // another copier writes this name now: the next name
            case TempCopy::Failed:
                return fail(error);
            }
        }
        if (RenameNoReplace(temp.Path(), name)) {
            temp.Placed();
            if (name != target)
                qCWarning(lcRecording).noquote()
                    << "backup folder" << QFileInfo(target).path() << "holds a different file named"
                    << QFileInfo(target).fileName() << "(or another copy is being made under it); the copy of"
                    << source << "takes the name" << QFileInfo(name).fileName();
            else
                qCInfo(lcRecording).noquote() << "backup copy:" << name;
            if (madeAt)
                *madeAt = name;
            return true;
        }
        const int error = errno;
        if (!Taken(name))
            return fail(SystemError(error));
        --n; // taken meanwhile: looked at again, then the next name
    }
    return fail(QStringLiteral("no free name for the copy"));
}
