/*
 * Runs posted jobs one at a time, in posting order, on a thread the constructor starts. Post
 * queues under the mutex and wakes that thread. WaitIdle blocks until the queue is empty and no
 * job runs. The destructor joins only once the queue has drained.
 */
#include "filecloser.h"

#include "medialog.h"

#include <exception>
#include <pthread.h>

namespace ts::media {

FileCloser::FileCloser() : m_thread([this] { Run(); }) {}

FileCloser::~FileCloser()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so Run cannot test its wait predicate between this store and the
        // notify and then sleep on.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void FileCloser::Post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool FileCloser::WaitIdle(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_jobs.empty() && !m_busy; });
}

void FileCloser::Run()
{
    pthread_setname_np(pthread_self(), "ts-fileclose");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // Jobs still queued run before the thread returns, even after stopping was asked.
        if (m_jobs.empty())
            return; // stopping, and every file is closed
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // Unlocked while the job runs, so Post and WaitIdle do not wait on a slow close.
        lock.unlock();
        try {
            job();
        } catch (const std::exception &e) {
            qCWarning(lcMedia) << "closing a file failed:" << e.what();
        }
        job = nullptr; // what it held goes on this thread, before the closer says it is idle
        lock.lock();
        m_busy = false;
        // Waiters are woken only when the queue is empty, matching WaitIdle's predicate.
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

} // namespace ts::media
