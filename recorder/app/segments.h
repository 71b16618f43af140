#pragma once
// Names of recording files and what happens to a file once it is finished: it takes the name
// that carries its start and end, and a copy goes to the backup folder in the background.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Ten characters DDMMYYHHMM for a moment.
QString FileTimeText(const QDateTime &moment);

// Path of a file in a folder ("/" joined).
QString PathIn(const QString &folder, const QString &name);

// A start-only file name for a new recording that no file in `folder` carries yet:
// "<start>.avi", else "<start>_2.avi", "<start>_3.avi", ... An earlier recording is never
// overwritten, even when the same minute starts twice or the clock was set back.
QString FreeStartName(const QString &folder, const QString &inicio);

// Gives the start-only file `startFile` in `folder` its finished name "<inicio>a<fim>.avi"
// (or "<inicio>a<fim>_N.avi" when that is taken; the day, "a" and the times stay where readers
// look for them). Never replaces an existing file. Returns the finished file name, or an empty
// text when the rename failed (the file then keeps its start-only name).
QString RenameFinished(const QString &folder, const QString &startFile, const QString &inicio,
                           const QString &fim);

// Copies finished recordings to the backup folder on a thread of its own, one after the other.
// A copy first goes to a temporary name and takes the finished name only when complete, so the
// backup folder never shows a partial file under a recording's name; an existing file of that
// name is replaced. A failed copy leaves no temporary file behind; it is logged and reported.
class BackupCopier {
public:
    BackupCopier();
    ~BackupCopier(); // waits for the copies still queued

    // Called on the copy thread after each copy: the target, and why it failed (empty when it
    // succeeded). Set before the first copy is queued.
    using Report = std::function<void(const QString &target, const QString &why)>;
    void SetReport(Report report);

    // Queues a copy of `source` to `backupFolder`/`name` when the folder is set and exists.
    void Queue(const QString &source, const QString &backupFolder, const QString &name);
    // Blocks until every queued copy has ended.
    void WaitIdle();

    // Copies one file the way the worker does (used by the worker and by tests); *why says why
    // it failed.
    static bool CopyFile(const QString &source, const QString &target, QString *why = nullptr);

private:
    struct Job {
        QString source, target;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    Report m_report; // guarded by m_mutex
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
