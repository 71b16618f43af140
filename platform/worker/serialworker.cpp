/*
 * Runs posted jobs on one owned thread in posting order, and keeps delayed jobs in a separate list
 * until they fall due. One mutex guards both lists and the busy flag. m_wake wakes the worker on
 * new work or shutdown, and m_idle wakes WaitIdle callers when the queue drains or the worker
 * stops. The destructor sets m_stopping under the lock, so Post and PostAfter called after that
 * are silently dropped.
 */
#include "serialworker.h"

#include "namedthread.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

SerialWorker::SerialWorker(const char *name, bool lowPriority, AtEnd atEnd)
    : m_name(name), m_lowPriority(lowPriority), m_atEnd(atEnd), m_thread([this]() { Run(); })
{
}

SerialWorker::SerialWorker(bool lowPriority) : SerialWorker("ts-worker", lowPriority) {}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // With RunPending the queued jobs stay and Run drains them before leaving; delayed jobs
        // are dropped either way.
        if (m_atEnd == AtEnd::DropPending)
            m_jobs.clear();
        m_later.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialWorker::Post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void SerialWorker::PostAfter(std::chrono::milliseconds delay, Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_later.push_back({Clock::now() + delay, std::move(job)});
    }
    m_wake.notify_all();
}

void SerialWorker::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    // m_stopping ends the wait too, so a waiter is released at shutdown even while jobs remain
    // queued.
    m_idle.wait(lock, [this]() { return m_stopping || (m_jobs.empty() && !m_busy); });
}

bool SerialWorker::WaitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this]() { return m_stopping || (m_jobs.empty() && !m_busy); });
}

void SerialWorker::Run()
{
    ts::NameThisThread(m_name.c_str());
    if (m_lowPriority)
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Delayed jobs that are due join the queue in the order they fall due.
        const Clock::time_point now = Clock::now();
        // A stable sort keeps jobs with the same due time in the order they were posted.
        std::stable_sort(m_later.begin(), m_later.end(),
                         [](const Later &a, const Later &b) { return a.due < b.due; });
        auto due = m_later.begin();
        for (; due != m_later.end() && due->due <= now; ++due)
            m_jobs.push_back(std::move(due->job));
        m_later.erase(m_later.begin(), due);

        if (m_stopping && (m_atEnd == AtEnd::DropPending || m_jobs.empty()))
            break;
        if (m_jobs.empty()) {
            // Waiters are told the worker is idle each time it finds the queue empty, before it
            // sleeps until the next post or the earliest due time.
            m_idle.notify_all();
            if (m_later.empty())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, m_later.front().due);
            continue;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        ts::RunReported(m_name.c_str(), job);
        job = nullptr; // what the job holds goes on this thread, before the worker is idle
        lock.lock();
        m_busy = false;
    }
    m_idle.notify_all();
}
