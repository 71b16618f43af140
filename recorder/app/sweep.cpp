// The retention sweep: old recordings leave the recording folder.
#include "frmgravavideo.h"
#include "logging.h"
#include "sweep.h"

#include "sysutils.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool EndsInAvi(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".avi") == 0;
}

// Whether a writer holds the file locked (the recorder locks each file while it writes it).
bool Locked(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

QDateTime RetentionLimit(const QDateTime &now, int days)
{
    constexpr int kDefaultDays = 30;
    // About 2,700 years: every file time lies after it, and calendar arithmetic is exact here.
    // Beyond it the date arithmetic itself can wrap round into the future.
    constexpr int kMaxDays = 1000000;
    if (days < 1)
        days = kDefaultDays;
    if (days > kMaxDays)
        return {};
    const QDateTime limit = now.addDays(-qint64(days));
    if (!limit.isValid() || limit >= now)
        return {};
    return limit;
}

bool OldEnough(qint64 writeSeconds, qint64 limitMs)
{
    const qint64 seconds = writeSeconds & ~qint64(1); // two-second steps
    // Compared in seconds, rounded down, so that no time a file system can hold overflows.
    const qint64 limit = limitMs >= 0 ? limitMs / 1000 : -((-limitMs + 999) / 1000);
    return seconds <= limit;
}

std::vector<std::string> ListOldAvis(const QString &folder, const QDateTime &limit, const QStringList &spare)
{
    std::vector<std::string> old;
    const QByteArray path = QFile::encodeName(folder);
    const int dfd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return old;
    DIR *dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return old;
    }
    const qint64 limitMs = limit.toMSecsSinceEpoch();
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_type == DT_DIR || !EndsInAvi(e->d_name))
            continue;
        if (!spare.isEmpty() && spare.contains(QFile::decodeName(e->d_name)))
            continue;
        struct stat st;
        // A link counts by what it points to; only the link itself is ever removed.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (OldEnough(st.st_mtim.tv_sec, limitMs))
            old.emplace_back(e->d_name);
    }
    ::closedir(dir); // closes dfd as well
    return old;
}

SweepDeleter::SweepDeleter() : m_worker("ts-sweep", true) {}

SweepDeleter::~SweepDeleter() = default; // m_worker goes first: the deletion under way ends, the rest stays

void SweepDeleter::Sweep(const QString &folder, const QDateTime &limit, const QStringList &spare)
{
    if (folder.isEmpty() || !limit.isValid())
        return;
    if (!QDir::isAbsolutePath(folder)) {
        qCWarning(lcRecording).noquote() << "retention sweep skipped: the recording folder" << folder
                                         << "is not an absolute path";
        return;
    }
    std::string base = QFile::encodeName(folder).toStdString();
    if (base.back() != '/')
        base += '/';
    m_worker.Post([this, folder, base, limit, spare]() {
        const std::vector<std::string> old = ListOldAvis(folder, limit, spare);
        Delete(base, old, limit.toMSecsSinceEpoch());
    });
}

void SweepDeleter::Queue(const QString &folder, const std::vector<std::string> &names, const QDateTime &limit)
{
    if (names.empty() || folder.isEmpty())
        return;
    std::string base = QFile::encodeName(folder).toStdString();
    if (base.back() != '/')
        base += '/';
    m_worker.Post([this, base, names, limitMs = limit.toMSecsSinceEpoch()]() { Delete(base, names, limitMs); });
}

void SweepDeleter::WaitIdle()
{
    m_worker.WaitIdle();
}

SweepResult SweepDeleter::Result()
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

void SweepDeleter::Delete(const std::string &base, const std::vector<std::string> &names, qint64 limitMs)
{
    for (const std::string &name : names) {
        if (m_worker.Stopping())
            return;
        const std::string path = base + name;
        // Looked at again right before it goes: a file written since it was listed stays; one
        // already gone (an earlier sweep's) is not counted.
        struct stat st;
        const bool exists = ::stat(path.c_str(), &st) == 0;
        const bool due = exists && S_ISREG(st.st_mode) && OldEnough(st.st_mtim.tv_sec, limitMs) && !Locked(path.c_str());
        const bool deleted = due && ::unlink(path.c_str()) == 0;
        if (deleted)
            qCInfo(lcRecording).noquote()
                << "retention: deleted" << QFile::decodeName(path.c_str()) << "last written"
                << QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        std::lock_guard lock(m_mutex);
        if (deleted)
            ++m_result.deleted;
        else if (exists)
            ++m_result.kept;
    }
}

void TfrmGravaVideo::ApagarArquivosAntigos()
{
    // Without a configured recording folder there is nothing to sweep; no other folder is ever
    // searched in its place.
    if (sLocalSalvar.isEmpty())
        return;
    const QDateTime limit = RetentionLimit(ts::Now(), iDiasGravar);
    if (!limit.isValid())
        return; // a period longer than any file can be old keeps everything
    if (!m_deleter)
        m_deleter = std::make_unique<SweepDeleter>();
    // A clock set forward by more than the period must not take the files still being written.
    m_deleter->Sweep(sLocalSalvar, limit, Session->FilesInUse());
}

void TfrmGravaVideo::WaitForSweep()
{
    if (m_deleter)
        m_deleter->WaitIdle();
}

void TfrmGravaVideo::TimerMataArquivosTimer() { ApagarArquivosAntigos(); }
