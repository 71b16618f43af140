#pragma once
// Repair of recordings that a power cut, a killed recorder or a failed write left behind: a file
// still under its start-only name is made whole (index and header written in place), given its
// finished name from the time of its last frame, and copied to the backup folder.
//
// Only files this recorder wrote and nobody writes now are touched: a regular file with one
// link, that this user may write by its permissions, that no process holds open or locked, and
// whose header carries the recorder's mark. Anything else stays byte for byte as it is.
#include "serialworker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

// Start-only recording names: "DDMMYYHHMM.avi" or "DDMMYYHHMM_N.avi". Returns the start moment
// of such a name, or an invalid moment for any other name.
QDateTime StartOfInterruptedName(const QString &name);

// The entries in `folder` with start-only names, sorted, last written after `limit` (older ones
// are left to the retention sweep; an invalid limit keeps them all).
QStringList InterruptedFiles(const QString &folder, const QDateTime &limit = {});

// Mark: only a file whose header carries the recorder's mark is repaired. NoMark: for the files
// the running recorder itself wrote and knows by name; every other check still applies.
enum class RepairCheck { Mark, NoMark };
// Makes the start-only file `name` in `folder` whole and gives it its finished name. Returns the
// finished name, or an empty text when the file keeps its name (it could not be made whole, it
// is in use, or it is not ours to touch). An empty file (the recorder was killed right after
// creating it) is removed.
QString RecoverFile(const QString &folder, const QString &name, const std::atomic<bool> *cancel = nullptr,
                    RepairCheck check = RepairCheck::Mark);

// Runs repairs on a thread of its own, one file after the other, so a big file holds up neither
// the start-up nor the window. `onRecovered` receives each finished file (path, finished name)
// on that thread.
class Recovery {
public:
    using OnRecovered = std::function<void(const QString &path, const QString &name)>;
    Recovery();
    ~Recovery(); // stops before the next file and waits for the one being repaired

    // Repairs the files `names` of `folder` that this recorder wrote.
    void QueueOwn(const QString &folder, const QStringList &names, OnRecovered onRecovered);
    // Looks in `folder` for recordings left unfinished (InterruptedFiles) and repairs them.
    void QueueInterrupted(const QString &folder, const QDateTime &limit, OnRecovered onRecovered);
    void Wait(); // until every queued file has been handled
    QStringList Recovered() const; // finished names so far

private:
    void Repair(const QString &folder, const QStringList &names, const OnRecovered &onRecovered, RepairCheck check);

    mutable std::mutex m_mutex;
    QStringList m_recovered; // guarded by m_mutex
    SerialWorker m_worker;   // last: stops before the fields its jobs use go
};
