#pragma once
// Names of recording files and what happens to a file once it is finished: it takes the name
// that carries its start and end, and a copy goes to the backup folder in the background.
#include "serialworker.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

// Ten characters DDMMYYHHMM for a moment.
QString FileTimeText(const QDateTime &moment);

// Path of a file in a folder ("/" joined).
QString PathIn(const QString &folder, const QString &name);

// Whether `name` is a finished recording's name: "<start>a<end>.avi" or "<start>a<end>_N.avi".
bool IsFinishedName(const QString &name);

// A start-only file name for a new recording that nothing in `folder` carries yet:
// "<start>.avi", else "<start>_2.avi", "<start>_3.avi", ... Any entry counts as taken, a
// dangling link, a folder or a pipe as much as a file, so an earlier recording is never
// overwritten and nothing is written through a link, even when the same minute starts twice
// or the clock was set back.
QString FreeStartName(const QString &folder, const QString &start);

// Gives the start-only file `startFile` in `folder` its finished name "<start>a<end>.avi"
// (or "<start>a<end>_N.avi" when that is taken; the day, "a" and the times stay where readers
// look for them). Never replaces an existing entry. Returns the finished file name, or an empty
// text when the rename failed (the file then keeps its start-only name).
QString RenameFinished(const QString &folder, const QString &startFile, const QString &start,
                       const QString &end);

// Copies finished recordings to the backup folder on a thread of its own, one after the other,
// oldest first. A copy first goes to a hidden temporary name (".<name>.part", locked while it is
// written) and takes its name only once it is complete and on the disk, so the backup folder never
// shows a partial file under a recording's name. A copy keeps its recording's last-write time.
//
// A copy never replaces anything: a name that a different file holds (another recorder backing up
// to the same folder, a recording folder replaced within a minute) makes the copy take the next
// free name ("<start>a<end>_2.avi", as the recording folder does), and that is logged. A file of
// the name with the recording's size and content is the copy already made.
//
// A copy that fails (the backup folder full, read-only or missing) stays missing and is tried
// again every retry period, and whenever another copy is queued, until it succeeds; the failure
// is logged once when it begins and once when copies succeed again.
class BackupCopier {
public:
    BackupCopier();
    // The copy under way stops (its temporary file removed); what was not copied yet is caught
    // up at the next start.
    ~BackupCopier();

    // Called on the copy thread after each copy that was tried: the target, why it failed
    // (empty when it succeeded, or when its recording is gone) and how many copies are still
    // missing. Set before the first copy is queued.
    using Report = std::function<void(const QString &target, const QString &why, int missing)>;
    void SetReport(Report report);
    void SetRetryInterval(int ms);

    // Queues a copy of the finished recording `source` to `backupFolder`/`name` (or the next free
    // name). Nothing is copied when the backup folder is empty or not an absolute path; a backup
    // folder that is missing is a failure, tried again until it is there. `hold` is kept until the
    // copy is made (what keeps a source reachable that no ordinary path leads to).
    void Queue(const QString &source, const QString &backupFolder, const QString &name,
               std::shared_ptr<const void> hold = {});
    // The same for a recording that may have its copy already (one repaired at the start).
    void QueueIfMissing(const QString &source, const QString &backupFolder, const QString &name);
    // Looks, on the copy thread, for the finished recordings in `recordingFolder` without their
    // copy in `backupFolder` and queues them, oldest first, before the copies queued so far.
    // Recordings last written at or before `retentionLimit` are left out: the retention sweep
    // deletes them, and a copy would only outlive them in the backup folder, which is never swept.
    void CatchUp(const QString &recordingFolder, const QString &backupFolder, const QDateTime &retentionLimit = {});
    // Blocks until every queued copy has been tried (a retry waiting for its time aside).
    void WaitIdle();
    // Gives up the copies that only catch up (queued by CatchUp or QueueIfMissing), the one
    // under way included: the program is ending and they are made at its next start. Copies
    // queued by Queue are still made.
    void DropCatchUp();
    // Copies queued or failed and not made yet.
    int Missing();

    // Copies one file the way the worker does, to `target` or, when a different file holds that
    // name, the next free one; *madeAt receives the path the copy has (made now, or found made).
    // *why says why it failed (the system's reason). A source that another process holds locked
    // for writing is not copied. `cancel` ends the copy early.
    static bool CopyFile(const QString &source, const QString &target, QString *why = nullptr,
                         const std::atomic<bool> *cancel = nullptr, QString *madeAt = nullptr);

private:
    struct Copy {
        QString source, target;
        bool thisRun;                      // queued by Queue: made even when the program ends
        qint64 retentionLimitMs = kNoLimit; // a catch-up not made once the sweep is due to delete it
        std::shared_ptr<const void> hold;
    };
    static constexpr qint64 kNoLimit = std::numeric_limits<qint64>::min();
    void Add(const QString &source, const QString &backupFolder, const QString &name, bool thisRun,
             std::shared_ptr<const void> hold = {});
    void Drain(); // copy thread

    std::mutex m_mutex;               // guards the fields below but m_failing and m_worker
    Report m_report;
    std::deque<Copy> m_pending;       // oldest first
    int m_retryMs = 5000;
    bool m_retryPosted = false;
    bool m_copyingCatchUp = false;    // the copy under way only catches up
    bool m_ending = false;            // the destructor runs: no copy begins
    bool m_catchUpDropped = false;    // DropCatchUp was called: no catch-up is queued any more
    std::atomic<bool> m_cancel{false}; // ends the copy under way; set by DropCatchUp or the destructor
    QString m_failing;                // copy thread only: the reason of the failure last logged
    SerialWorker m_worker;            // last: stops before the fields its jobs use go
};
