#pragma once
// Retention sweep of the recording folder. The window decides what goes (names and times, a
// quick listing); a worker thread deletes, one file after the other, so that deleting large
// recordings never holds the window.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The moment at or before which a recording is old enough for a retention of `dias` days,
// counted back from `agora`. A period below one day (a typo in the settings file) is taken as
// the default 30 days: the safe side is to keep evidence. A period reaching back beyond any
// time a file system can carry keeps everything: the result is then invalid.
QDateTime RetentionLimit(const QDateTime &agora, int dias);

// Whether a file's last-write time (seconds since the epoch, counted in two-second steps) is
// at or before the limit (milliseconds since the epoch).
bool OldEnough(qint64 segundosEscrita, qint64 limiteMs);

// The names in `pasta` (not its sub-folders) of the files whose name ends in ".avi", in any
// letter case, whose last-write time is at or before `limite`, except those in `poupar` (files
// still being written). Folders are never listed; a link counts by what it points to.
std::vector<std::string> ListOldAvis(const QString &pasta, const QDateTime &limite, const QStringList &poupar = {});

struct SweepResult {
    int deleted = 0; // deleted
    int kept = 0; // due but could not be deleted, or written again meanwhile
};

// Deletes listed files on a thread of its own, one after the other. Before each deletion the
// file is looked at again: one written since it was listed (a new recording under an old name)
// stays. A file that cannot be deleted stays without a message. When the owner goes, the file
// being deleted is finished and the rest is left for the next sweep.
class SweepDeleter {
public:
    SweepDeleter();
    ~SweepDeleter();

    // Queues the files `nomes` of `pasta`, due at `limite`; names already queued are skipped.
    void Queue(const QString &pasta, const std::vector<std::string> &nomes, const QDateTime &limite);
    // Blocks until the queue is empty and no deletion runs.
    void WaitIdle();
    // What the worker has done so far.
    SweepResult Result();

private:
    struct Job {
        std::string caminho; // folder and name
        qint64 limiteMs;
    };
    void run();

    std::mutex m_mutex; // guards every field below but m_thread
    std::condition_variable m_cv;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::set<std::string> m_queued; // paths in m_jobs
    SweepResult m_result;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread; // runs run(); joined by the destructor
};
