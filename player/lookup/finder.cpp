/*
 * Decides which recordings in a folder to play. CheckRecording tests one file through stat, open,
 * fstat and a read of its AVI header. FindMomentNow and FindNextNow run that check over the names
 * returned for a moment or after a current name, collecting playable candidates and passed-over
 * files. RecordingFinder runs the same lookups on m_worker and returns each result, tagged with a
 * rising request number, through Answered in its own thread. A start time from a file header
 * replaces the one from its name only when it falls within that name's minutes.
 */
#include "finder.h"

#include "avimeta.h"
#include "playerlog.h"

#include <QFile>
#include <QMetaObject>
#include <QSet>

#include <mutex>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::player {

FileCheck CheckRecording(const QString &path)
{
    FileCheck c;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // A failed stat with EACCES means Unreadable, and any other error means Missing.
        c.kind = errno == EACCES ? FileCheck::Unreadable : FileCheck::Missing;
        c.detail = QString::fromLocal8Bit(strerror(errno));
        return c;
    }
    if (!S_ISREG(st.st_mode)) {
        c.kind = FileCheck::NotRecording;
        c.detail = QStringLiteral("not a regular file");
        return c;
    }
    // O_NONBLOCK keeps the open from blocking if a special file has replaced the regular one since
    // the stat, and O_NOCTTY keeps a terminal from becoming the controlling terminal.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        c.kind = e == EACCES || e == EPERM ? FileCheck::Unreadable : FileCheck::Missing;
        c.detail = QString::fromLocal8Bit(strerror(e));
        return c;
    }
    // Swapped for something else between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        c.kind = FileCheck::NotRecording;
        c.detail = QStringLiteral("not a regular file");
        return c;
    }
    const ts::avi::HeaderInfo info = ts::avi::ReadHeaderInfo(fd);
    ::close(fd);
    // A file whose header is not AVI counts as Damaged, and an empty file is reported as 0 bytes.
    if (!info.avi) {
        c.kind = FileCheck::Damaged;
        c.detail = st.st_size == 0 ? QStringLiteral("0 bytes") : QStringLiteral("not an AVI file");
        return c;
    }
    c.kind = FileCheck::Playable;
    c.start = info.start;
    return c;
}

namespace {

// The folder's own trouble, if any: missing, or present and not to be listed.
std::optional<FindResult::Outcome> FolderTrouble(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (folder.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return errno == EACCES ? FindResult::FolderUnreadable : FindResult::NoFolder;
    // The folder must also open as a directory stream; it is closed again at once, since only
    // listing access is being tested.
    DIR *d = ::opendir(name.constData());
    if (!d)
        return FindResult::FolderUnreadable;
    ::closedir(d);
    return std::nullopt;
}

// Names whose date chunk was found outside their minutes and logged (each once).
struct Disbelieved {
    std::mutex mutex;
    QSet<QString> names; // guarded by mutex
};

Candidate Checked(const QString &folder, const NamedRecording &r, const FileCheck &c)
{
    Candidate k;
    k.path = folder + QLatin1Char('/') + r.name;
    k.name = r.name;
    k.start = r.start;
    if (c.start) {
        // A header start that disagrees with the name is logged and ignored, and the time taken
        // from the name stays.
        if (HeaderStartAgreesWithName(*c.start, r)) {
            k.startFromHeader = true;
            k.start = *c.start;
        } else {
            // Shared by every call for the life of the program. The mutex is needed because
            // Checked runs inside lookups posted to the worker.
            static Disbelieved logged;
            std::lock_guard lock(logged.mutex);
            if (!logged.names.contains(k.path)) {
                logged.names.insert(k.path);
                qCWarning(lcPlayer).noquote() << k.path << "says its first picture came at"
                                              << c.start->toString(Qt::ISODateWithMs)
                                              << "outside the minutes of its name: timed by its name";
            }
        }
    }
    return k;
}

} // namespace

bool HeaderStartAgreesWithName(const QDateTime &start, const NamedRecording &r)
{
    // Accepted from kStartBeforeName seconds before the name's start up to, but not including, one
    // minute after its end. For a name ending at 10:05, 10:05:59 passes and 10:06:00 does not.
    return r.start.isValid() && r.end.isValid() && start >= r.start.addSecs(-kStartBeforeName)
        && start < r.end.addSecs(60);
}

FindResult FindMomentNow(const QString &folder, const QDateTime &moment)
{
    FindResult result;
    if (const auto trouble = FolderTrouble(folder)) {
        result.outcome = *trouble;
        return result;
    }
    const QList<NamedRecording> named = RecordingsForMoment(folder, moment, &result.midnightRule);
    QList<Candidate> playable;
    for (const NamedRecording &r : named) {
        const FileCheck c = CheckRecording(folder + QLatin1Char('/') + r.name);
        if (c.kind != FileCheck::Playable) {
            result.passedOver.append({r.name, c.kind, c.detail});
            continue;
        }
        playable.append(Checked(folder, r, c));
    }
    // The recording that holds the moment is the last to begin at or before it (its first picture
    // by its header); when all begin after it, the first plays from its start.
    std::stable_sort(playable.begin(), playable.end(),
                     [](const Candidate &a, const Candidate &b) { return a.start < b.start; });
    // After the stable sort, equal starts keep their listing order. With starts 10:00, 10:05 and
    // 10:10 and a moment of 10:07, holder is 1, so 10:05 plays from 120000 ms and 10:10 from 0.
    // When every start is after the moment, holder stays 0 and every offset is clamped to 0.
    qsizetype holder = 0;
    for (qsizetype i = 0; i < playable.size(); ++i)
        if (playable[i].start <= moment)
            holder = i;
    for (qsizetype i = holder; i < playable.size(); ++i) {
        Candidate k = playable[i];
        k.offsetMs = qMax<qint64>(0, k.start.msecsTo(moment));
        result.candidates.append(k);
    }
    result.outcome = result.candidates.isEmpty() ? FindResult::NotFound : FindResult::Found;
    return result;
}

FindResult FindNextNow(const QString &folder, const QString &currentName)
{
    FindResult result;
    if (const auto trouble = FolderTrouble(folder)) {
        result.outcome = *trouble;
        return result;
    }
    // Unplayable recordings before the first playable one are listed in passedOver, and the loop
    // stops at the first playable one.
    for (const NamedRecording &r : RecordingsAfter(folder, currentName)) {
        const FileCheck c = CheckRecording(folder + QLatin1Char('/') + r.name);
        if (c.kind != FileCheck::Playable) {
            result.passedOver.append({r.name, c.kind, c.detail});
            continue;
        }
        result.candidates.append(Checked(folder, r, c));
        break;
    }
    result.outcome = result.candidates.isEmpty() ? FindResult::NotFound : FindResult::Found;
    return result;
}

RecordingFinder::RecordingFinder(QObject *parent) : QObject(parent)
{
    // Registers FindResult so that Answered can carry it through queued connections.
    qRegisterMetaType<ts::player::FindResult>();
}

// The worker goes first and waits for the lookup under way; an answer it queued is dropped with
// this object.
RecordingFinder::~RecordingFinder() = default;

quint64 RecordingFinder::FindMoment(const QString &folder, const QDateTime &moment)
{
    // Each call gets a number higher than any before it, which lets a receiver tell which call an
    // answer belongs to.
    const quint64 request = ++m_lastRequest;
    // The folder, moment and request are captured by value, so the caller's values may change once
    // this returns.
    m_worker.Post([this, folder, moment, request]() {
        FindResult r = FindMomentNow(folder, moment);
        r.request = request;
        // With this as the context, the queued functor runs in the finder's thread, so Answered is
        // emitted there and not on the worker.
        QMetaObject::invokeMethod(this, [this, r]() { emit Answered(r); }, Qt::QueuedConnection);
    });
    return request;
}

quint64 RecordingFinder::FindNext(const QString &folder, const QString &currentName)
{
    const quint64 request = ++m_lastRequest;
    m_worker.Post([this, folder, currentName, request]() {
        FindResult r = FindNextNow(folder, currentName);
        r.request = request;
        QMetaObject::invokeMethod(this, [this, r]() { emit Answered(r); }, Qt::QueuedConnection);
    });
    return request;
}

} // namespace ts::player
