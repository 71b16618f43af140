#pragma once
// A probe on the main thread: the longest stretch in which the main thread's event loop did not
// look for new events (from the end of one poll to the start of the next), i.e. how long the
// window could not answer. It sits in the loop's poll function, so it adds no wake-up and no CPU
// time of its own to what is measured. Qt runs its main loop on GLib's default context.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <glib.h>

class MainThreadProbe {
public:
    MainThreadProbe()
    {
        s_clock.start();
        s_original = g_main_context_get_poll_func(g_main_context_default());
        g_main_context_set_poll_func(g_main_context_default(), &Poll);
    }
    ~MainThreadProbe() { g_main_context_set_poll_func(g_main_context_default(), s_original); }
    MainThreadProbe(const MainThreadProbe &) = delete;
    MainThreadProbe &operator=(const MainThreadProbe &) = delete;

    // Starts a watch from now.
    void Start()
    {
        s_longest = 0;
        s_returned = s_clock.nsecsElapsed();
    }
    // Ends the watch; the stretch still open counts too.
    void Stop() { m_result = std::max(s_longest, s_clock.nsecsElapsed() - s_returned); }
    // Longest stretch of the last watch, in milliseconds.
    double LongestMs() const { return double(m_result) / 1e6; }

private:
    static gint Poll(GPollFD *fds, guint n, gint timeout)
    {
        s_longest = std::max(s_longest, s_clock.nsecsElapsed() - s_returned);
        const gint r = s_original(fds, n, timeout);
        s_returned = s_clock.nsecsElapsed();
        return r;
    }
    // Main thread only.
    static inline GPollFunc s_original = nullptr;
    static inline QElapsedTimer s_clock;
    static inline qint64 s_returned = 0, s_longest = 0;
    qint64 m_result = 0;
};

// Waits in the event loop for ms, as the program's own loop runs. QTest::qWait sleeps in steps of
// 10 ms between its rounds of events, which the probe would count as pauses of the program; a
// nested QEventLoop returns at once once a window has ended the application.
inline void WaitInEventLoop(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (clock.elapsed() < ms) {
        wake.start(int(ms - clock.elapsed()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
