// TevraSentravVideoPlayer: plays any moment of the recorder's archive.
#include "application.h"
#include "fileplayer.h"
#include "frmtocar.h"
#include "gstinit.h"
#include "playerlog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bounds the program's exit once its window is closed: a read of storage that does not answer
// (the lookup's, an opening's, a pipeline's) would otherwise keep the process for as long as the
// read waits. The player writes nothing, so ending without that thread loses nothing. Started
// by its owner when the window has closed, stopped and joined when the exit is done in time.
class ExitLimit {
public:
    explicit ExitLimit(std::chrono::milliseconds limit) : m_thread([this, limit]() { Run(limit); }) {}
    ~ExitLimit()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ExitLimit(const ExitLimit &) = delete;
    ExitLimit &operator=(const ExitLimit &) = delete;

private:
    void Run(std::chrono::milliseconds limit)
    {
        pthread_setname_np(pthread_self(), "ts-exit-limit");
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, limit, [this]() { return m_done; }))
            return;
        qCWarning(lcPlayer) << "a read of the recordings' storage does not return: the program ends without it";
        std::fflush(stderr);
        std::_Exit(0);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;   // guarded by m_mutex
    std::thread m_thread;  // last: started once the rest is set
};

} // namespace

int main(int argc, char **argv)
{
    ts::media::LimitMemoryGrowth();
    // Declared first: its limit also covers the application object's end.
    std::optional<ExitLimit> limit;
    int rc = 0;
    {
        ts::forms::TApplication app(argc, argv);
        ts::forms::TApplication::SetTitle(ts::player::TfrmTocar::Title);

        std::unique_ptr<ts::player::TfrmTocar> frmTocar;
        if (!ts::forms::Guarded([&]() { frmTocar = std::make_unique<ts::player::TfrmTocar>(); }))
            return 1;
        frmTocar->show();
        rc = app.exec();
        // The window has closed: what it owns goes, within the limit whatever storage does.
        limit.emplace(1500ms);
        frmTocar.reset();
        if (!ts::media::WaitForPlayerThreads(1000ms))
            qCInfo(lcPlayer) << "a player thread still waits on storage at exit";
    }
    return rc;
}
