#include "segments.h"

#include "U_Funcoes.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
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

void BackupCopier::Queue(const QString &source, const QString &backupFolder, const QString &name)
{
    Add(source, backupFolder, name, true);
}

void BackupCopier::QueueIfMissing(const QString &source, const QString &backupFolder, const QString &name)
{
    Add(source, backupFolder, name, false);
}

void BackupCopier::Add(const QString &source, const QString &backupFolder, const QString &name, bool replace)
{
    if (backupFolder.isEmpty() || !QDir::isAbsolutePath(backupFolder))
        return;
    const QString target = PathIn(backupFolder, name);
    {
        std::lock_guard lock(m_mutex);
        if (!replace && m_catchUpDropped)
            return;
        const auto same = std::find_if(m_pending.begin(), m_pending.end(),
                                       [&target](const Copy &c) { return c.target == target; });
        if (same != m_pending.end())
            same->replace = same->replace || replace;
        else
            m_pending.push_back({source, target, replace});
    }
    m_worker.Post([this]() { Drain(); });
}

void BackupCopier::CatchUp(const QString &recordingFolder, const QString &backupFolder)
{
    if (recordingFolder.isEmpty() || backupFolder.isEmpty() || !QDir::isAbsolutePath(recordingFolder) ||
        !QDir::isAbsolutePath(backupFolder))
        return;
    m_worker.Post([this, recordingFolder, backupFolder]() {
        struct Found {
            qint64 mtimeNs;
            QString name;
        };
        std::vector<Found> found;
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
            const QString target = PathIn(backupFolder, name);
            struct stat copy;
            if (::lstat(QFile::encodeName(target).constData(), &copy) == 0 && S_ISREG(copy.st_mode) &&
                copy.st_size == st.st_size)
                continue;
            found.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name});
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name;
        });
        if (found.empty())
            return;
        qCInfo(lcRecording).noquote() << found.size() << "finished recordings in" << recordingFolder
                                      << "have no backup copy yet; copying them to" << backupFolder;
        {
            std::lock_guard lock(m_mutex);
            if (m_catchUpDropped)
                return;
            for (auto it = found.rbegin(); it != found.rend(); ++it) {
                const QString target = PathIn(backupFolder, it->name);
                if (std::none_of(m_pending.begin(), m_pending.end(),
                                 [&target](const Copy &c) { return c.target == target; }))
                    m_pending.push_front({PathIn(recordingFolder, it->name), target, false});
            }
        }
        Drain();
    });
}

void BackupCopier::DropCatchUp()
{
    std::lock_guard lock(m_mutex);
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), [](const Copy &c) { return !c.replace; }),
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

bool BackupCopier::HasCopy(const QString &source, const QString &target)
{
    struct stat s, t;
    return ::stat(QFile::encodeName(source).constData(), &s) == 0 &&
           ::lstat(QFile::encodeName(target).constData(), &t) == 0 && S_ISREG(t.st_mode) &&
           t.st_size == s.st_size;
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
            m_copyingCatchUp = !copy.replace;
            m_cancel = false;
        }
        if (m_worker.Stopping())
            return;
        QString why;
        bool done = false;
        struct stat st;
        const QString folder = QFileInfo(copy.target).path();
        if (::stat(QFile::encodeName(copy.source).constData(), &st) != 0 && errno == ENOENT) {
            done = true; // deleted meanwhile (the retention sweep): nothing left to copy
        } else if (!QFileInfo(folder).isDir()) {
            done = true; // no backup folder: no copy, and nothing to say
        } else if (!copy.replace && HasCopy(copy.source, copy.target)) {
            done = true;
        } else if (CopyFile(copy.source, copy.target, &why, &m_cancel)) {
            done = true;
            qCInfo(lcRecording).noquote() << "backup copy:" << copy.target;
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
            if (done && !m_pending.empty() && m_pending.front().target == copy.target)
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
            report(copy.target, why, missing);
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
                            const std::atomic<bool> *cancel)
{
    const QFileInfo t(target);
    const QByteArray temp =
        QFile::encodeName(PathIn(t.path(), QStringLiteral(".") + t.fileName() + QStringLiteral(".part")));
    const auto fail = [&](const QString &reason, int out) {
        if (out >= 0) {
            ::close(out);
            ::unlink(temp.constData());
        }
        if (why)
            *why = reason;
        return false;
    };
    ::unlink(temp.constData()); // a copy that was cut short
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return fail(SystemError(errno), -1);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIn{in};
    struct stat st;
    if (::fstat(in, &st) != 0)
        return fail(SystemError(errno), -1);
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"), -1);
    // The recorder holds an exclusive lock on a file while it writes it.
    if (::flock(in, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return fail(QStringLiteral("still being written"), -1);
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return fail(SystemError(errno), -1);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (cancel && *cancel)
            return fail(QStringLiteral("cancelled"), out);
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(SystemError(errno), out);
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), n))
            return fail(SystemError(errno), out);
    }
    if (::fsync(out) != 0)
        return fail(SystemError(errno), out);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return fail(SystemError(error), -1);
    }
    if (::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return fail(SystemError(error), -1);
    }
    return true;
}
