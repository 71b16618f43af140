#pragma once
// Looks at a folder on a thread of its own, so that a file system that stops answering (a hung
// share, a frozen disk) never holds the window: the main thread asks for a look and learns the
// answer when it comes; while a look has gone unanswered for a while, the folder "does not
// answer". One look at a time: asking again while one runs does nothing.
//
// Thread ownership: the look thread belongs to this object (a SerialWorker), started with it and
// joined when it goes. The job runs on that thread and touches nothing but what it was given;
// its answer is handed to the main thread, where `done` runs.
#include "serialworker.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

class FolderLook : public QObject {
    Q_OBJECT
public:
    // A look that has run this long without an answer means that the folder does not answer.
    static constexpr std::chrono::milliseconds kNoAnswer{1500};

    explicit FolderLook(QObject *parent = nullptr) : QObject(parent) {}

    // Runs job on the look thread and then done(result) on the main thread; false (and nothing
    // runs) while an earlier look has not answered.
    template <class R>
    bool Ask(std::function<R()> job, std::function<void(const R &)> done)
    {
        if (m_busy)
            return false;
        m_busy = true;
        m_since = std::chrono::steady_clock::now();
        // The worker goes first when this object goes (joining the look that runs), so the
        // object is there for the answer to be queued to; a queued answer goes with it.
        m_worker->Post([this, job = std::move(job), done = std::move(done)]() {
            auto result = std::make_shared<R>(job());
            QMetaObject::invokeMethod(this, [this, done, result]() {
                m_busy = false;
                done(*result);
            }, Qt::QueuedConnection);
        });
        return true;
    }
    // Whether a look has been waiting longer than kNoAnswer.
    bool NotAnswering() const
    {
        return m_busy && std::chrono::steady_clock::now() - m_since >= kNoAnswer;
    }
    bool Busy() const { return m_busy; }

private:
    bool m_busy = false; // main thread only
    std::chrono::steady_clock::time_point m_since;
    std::unique_ptr<SerialWorker> m_worker = std::make_unique<SerialWorker>("ts-folderlook");
};
