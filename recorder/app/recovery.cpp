#include "recovery.h"

#include "avimeta.h"
#include "avirepair.h"
#include "logging.h"
#include "segments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

QDateTime StartOfInterruptedName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(_\\d{1,9})?\\.avi$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return {};
    const auto n = [&m](int i) { return m.captured(i).toInt(); };
    const QDate d(2000 + n(3), n(2), n(1));
    const QTime t(n(4), n(5));
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t);
}

namespace {

// True when any process that /proc shows holds `path` open (the file a running recorder
// writes, for one). A writer in another PID namespace or on another machine is not seen here:
// the lock tells about those.
bool HeldOpen(const QString &path)
{
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), real))
        return false;
    const std::string wanted(real);
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent *p = ::readdir(proc)) {
        if (found)
            break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent *f = ::readdir(fds)) {
            char link[PATH_MAX];
            const std::string entry = fdDir + "/" + f->d_name;
            const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, std::size_t(n)) == wanted) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// Whether the permission bits let this user write the file, as for any user: root's power to
// write whatever it likes does not count, so a file made read-only stays so.
bool WritableByMode(const struct stat &st)
{
    if (st.st_uid == ::geteuid())
        return st.st_mode & S_IWUSR;
    if (st.st_gid == ::getegid())
        return st.st_mode & S_IWGRP;
    std::vector<gid_t> groups(std::max(0, ::getgroups(0, nullptr)));
    const int n = groups.empty() ? 0 : ::getgroups(int(groups.size()), groups.data());
    if (std::find(groups.begin(), groups.begin() + std::max(0, n), st.st_gid) != groups.begin() + std::max(0, n))
        return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QStringList InterruptedFiles(const QString &folder, const QDateTime &limit)
{
    QStringList result;
    if (folder.isEmpty())
        return result;
    const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = dfd < 0 ? nullptr : ::fdopendir(dfd);
    if (!dir) {
        if (dfd >= 0)
            ::close(dfd);
        return result;
    }
    const qint64 limitS = limit.isValid() ? limit.toSecsSinceEpoch() : LLONG_MIN;
    while (const dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!StartOfInterruptedName(name).isValid())
            continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (st.st_mtim.tv_sec <= limitS)
            continue; // old enough for the retention sweep
        result.append(name);
    }
    ::closedir(dir);
    result.sort();
    return result;
}

QString RecoverFile(const QString &folder, const QString &name, const std::atomic<bool> *cancel, RepairCheck check)
{
    const QDateTime start = StartOfInterruptedName(name);
    if (!start.isValid())
        return {};
    const QString path = PathIn(folder, name);
    const QByteArray encoded = QFile::encodeName(path);
    const auto leftAlone = [&path](const char *why) {
        qCInfo(lcRecording).noquote() << "Left alone," << why << path;
        return QString();
    };
    // The type first: a device or a pipe is never opened for writing, nor a link followed.
    struct stat st;
    if (::lstat(encoded.constData(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        return leftAlone("not a regular file:");
    if (st.st_nlink != 1)
        return leftAlone("the file has other names (hard links):");
    if (!WritableByMode(st))
        return leftAlone("its permissions do not allow writing:");
    if (HeldOpen(path))
        return leftAlone("being written:");
    Fd reader{::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened;
    if (reader.fd < 0 || ::fstat(reader.fd, &opened) != 0 || !SameFile(st, opened) || !S_ISREG(opened.st_mode) ||
        opened.st_nlink != 1)
        return leftAlone("it changed while it was looked at:");
    // A writer holds an exclusive lock on the file, wherever it runs; ours is held until the
    // file has its finished name.
    if (::flock(reader.fd, LOCK_EX | LOCK_NB) != 0)
        return leftAlone("being written (locked):");
    if (opened.st_size == 0) {
        // Killed right after the file was created: nothing was recorded into it.
        struct stat again;
        if (::lstat(encoded.constData(), &again) == 0 && SameFile(again, opened) && ::unlink(encoded.constData()) == 0)
            qCInfo(lcRecording).noquote() << "Empty interrupted recording removed:" << path;
        return {};
    }
    if (check == RepairCheck::Mark && !ts::avi::ReadHeaderInfo(reader.fd).Ours())
        return leftAlone("not written by this recorder:");
    // The same file for writing, reached through the descriptor already checked.
    Fd writer{::open(QByteArray("/proc/self/fd/" + QByteArray::number(reader.fd)).constData(),
                     O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    struct stat writable;
    if (writer.fd < 0 || ::fstat(writer.fd, &writable) != 0 || !SameFile(writable, opened))
        return leftAlone("it cannot be opened for writing:");

    // The last write before the power went is the moment of the last frame, to the second.
    const QDateTime lastWrite = QDateTime::fromSecsSinceEpoch(opened.st_mtim.tv_sec);
    const ts::avi::RepairResult r = ts::avi::RepairDescriptor(writer.fd, true, cancel);
    if (r.outcome == ts::avi::RepairResult::NotRepairable) {
        qCWarning(lcRecording).noquote() << "Interrupted recording" << path
                                         << "keeps its name; it cannot be made whole:" << r.reason;
        return {};
    }
    if (r.outcome == ts::avi::RepairResult::Repaired)
        qCInfo(lcRecording).noquote() << "Interrupted recording" << path << "made whole:" << r.videoFrames
                                      << "frames," << r.audioChunks << "sound chunks," << r.seconds << "s;"
                                      << r.bytesDropped << "bytes after the last complete chunk cut off,"
                                      << r.bytesSkipped << "damaged bytes between chunks passed over";
    // The end is the moment of the last frame. The name gives the start to the minute only, so
    // the start plus what the file holds may be up to a minute early: the last write time is
    // taken where it agrees with that span (a clock changed since, or a file copied in, does not).
    // A header whose rates give no length leaves the last write time alone; either way the end
    // lies between the start and the moment of this repair (by the clock that stamps the files).
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime earliest = start.addSecs(qint64(std::floor(std::min(r.seconds, 1e10))));
    const bool plausible = r.seconds > 0 ? lastWrite >= earliest && lastWrite <= earliest.addSecs(62)
                                         : lastWrite >= start;
    const QDateTime end = std::max(start, std::min(plausible ? lastWrite : earliest, now));
    if (end != (plausible ? lastWrite : earliest))
        qCWarning(lcRecording).noquote() << "Interrupted recording" << path << "holds" << r.seconds
                                         << "s by its header, more than it can: named to end at" << end.toString(Qt::ISODate);
    const QString finished = RenameFinished(folder, name, name.left(10), FileTimeText(end));
    if (finished.isEmpty())
        qCWarning(lcRecording).noquote() << "Interrupted recording" << path << "could not be renamed";
    else
        qCInfo(lcRecording).noquote() << "Interrupted recording" << path << "finished as" << finished;
    return finished;
}

Recovery::Recovery() : m_worker("ts-repair", true) {}

Recovery::~Recovery() = default; // m_worker goes first: it stops the repair under way

void Recovery::QueueOwn(const QString &folder, const QStringList &names, OnRecovered onRecovered)
{
    m_worker.Post([this, folder, names, onRecovered = std::move(onRecovered)]() {
        Repair(folder, names, onRecovered, RepairCheck::NoMark);
    });
}

void Recovery::QueueInterrupted(const QString &folder, const QDateTime &limit, OnRecovered onRecovered)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return;
    m_worker.Post([this, folder, limit, onRecovered = std::move(onRecovered)]() {
        Repair(folder, InterruptedFiles(folder, limit), onRecovered, RepairCheck::Mark);
    });
}

void Recovery::Repair(const QString &folder, const QStringList &names, const OnRecovered &onRecovered,
                      RepairCheck check)
{
    for (const QString &name : names) {
        if (m_worker.Stopping())
            return;
        const QString finished = RecoverFile(folder, name, &m_worker.Stopping(), check);
        if (finished.isEmpty())
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_recovered.append(finished);
        }
        if (onRecovered)
            onRecovered(PathIn(folder, finished), finished);
    }
}

void Recovery::Wait()
{
    m_worker.WaitIdle();
}

QStringList Recovery::Recovered() const
{
    std::lock_guard lock(m_mutex);
    return m_recovered;
}
