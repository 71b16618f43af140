#pragma once
// Retention sweep of the recording folder. A worker thread lists the folder and deletes what is
// due, one file after the other, so that neither a folder of many files nor deleting large
// recordings holds the window. Each deletion is logged with the file's name and date.
#include "serialworker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

// The moment at or before which a recording is old enough for a retention of `days` days,
// counted back from `now`. A period below one day (a typo in the settings file) is taken as
// the default 30 days: the safe side is to keep evidence. A period reaching back beyond any
// time a file system can carry keeps everything: the result is then invalid.
QDateTime RetentionLimit(const QDateTime &now, int days);

// Whether a file's last-write time (seconds since the epoch, counted in two-second steps) is
// at or before the limit (milliseconds since the epoch).
bool OldEnough(qint64 writeSeconds, qint64 limitMs);

// The names in `folder` (not its sub-folders) of the files whose name ends in ".avi", in any
// letter case, whose last-write time is at or before `limit`, except those in `spare` (files
// still being written). Folders are never listed; a link counts by what it points to.
std::vector<std::string> ListOldAvis(const QString &folder, const QDateTime &limit, const QStringList &spare = {});

struct SweepResult {
    int deleted = 0;
    int kept = 0; // due but could not be deleted, being written, or written again meanwhile
};

// Deletes on a thread of its own. Before each deletion the file is looked at again: one written
// since it was listed (a new recording under an old name) or locked by a writer stays. A file
// that cannot be deleted stays without a message. When the owner goes, the file being deleted
// is finished and the rest is left for the next sweep.
class SweepDeleter {
public:
    SweepDeleter();
    ~SweepDeleter();

    // Lists `folder` (ListOldAvis) on the worker and deletes what is due. A folder that is not
    // an absolute path is never swept: what it names depends on where the program was started.
    void Sweep(const QString &folder, const QDateTime &limit, const QStringList &spare);
    // Deletes the files `names` of `folder`, due at `limit`.
    void Queue(const QString &folder, const std::vector<std::string> &names, const QDateTime &limit);
    // Blocks until no sweep or deletion is queued or runs.
    void WaitIdle();
    // What the worker has done so far.
    SweepResult Result();

private:
    void Delete(const std::string &base, const std::vector<std::string> &names, qint64 limitMs); // worker thread

    std::mutex m_mutex;
    SweepResult m_result;  // guarded by m_mutex
    SerialWorker m_worker; // last: stops before the fields its jobs use go
};
