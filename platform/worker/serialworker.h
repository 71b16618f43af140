#pragma once
// One named thread that runs jobs one after the other, in the order they were posted: the
// project's one way to take work off the window's thread (backup copies, retention deletions,
// repairs of interrupted recordings, the player's lookups, loading a compressor ahead, closing
// finished files), so that file and setup work never holds the window.
//
// Thread ownership: the thread belongs to the worker; it is started by the constructor and
// joined by the destructor. Post, PostAfter and WaitIdle may be called from any thread but the
// worker's own (WaitIdle from a job would wait for itself). A job runs on the worker thread
// only; what it shares with other threads it guards itself. A job that fails is reported once
// (ts::ReportFailure: the standard failure report, like a failing handler) and the worker goes
// on with the next one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SerialWorker {
public:
    using Job = std::function<void()>;
    // What the destructor does with the jobs posted but not begun: drop them (the default), or
    // run them all first (closing files: none may be left half closed).
    enum class AtEnd { DropPending, RunPending };

    // name: the thread's name (15 characters at most are kept). lowPriority: the thread runs at
    // the lowest CPU priority, so the window and the recording go first when the processors are
    // busy.
    explicit SerialWorker(const char *name, bool lowPriority = false, AtEnd atEnd = AtEnd::DropPending);
    explicit SerialWorker(bool lowPriority = false);
    // Raises Stopping, drops the jobs not begun (or runs them, with AtEnd::RunPending) and waits
    // for the one running (a long job watches Stopping and ends early).
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    void Post(Job job);
    // Runs `job` once `delay` has passed (a retry); it then takes its turn like any other.
    void PostAfter(std::chrono::milliseconds delay, Job job);
    // Blocks until no job is due or running. Jobs posted for later do not count: a retry that
    // waits its time does not hold anyone up.
    void WaitIdle();
    // The same, for at most `limit`; false when it passed first.
    bool WaitIdle(std::chrono::milliseconds limit);
    // Set when the worker is being destroyed.
    const std::atomic<bool> &Stopping() const { return m_stopping; }
    const std::string &Name() const { return m_name; }

private:
    using Clock = std::chrono::steady_clock;
    struct Later {
        Clock::time_point due;
        Job job;
    };
    void Run();

    std::mutex m_mutex; // guards every field below but m_stopping and m_thread
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<Later> m_later;
    bool m_busy = false;
    std::atomic<bool> m_stopping{false};
    const std::string m_name;
    const bool m_lowPriority;
    const AtEnd m_atEnd;
    std::thread m_thread; // last: started when everything above exists
};
