#pragma once
// A probe on the main thread: a 1 ms timer that keeps the longest gap between its ticks. A gap
// is how long the main thread (the window) did not answer.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class MainThreadProbe : public QObject {
public:
    MainThreadProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Longest gap so far, in milliseconds; the gap still open counts too.
    double LongestMs() const
    {
        return double(qMax(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6;
    }
    void Stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longest = 0;
};
