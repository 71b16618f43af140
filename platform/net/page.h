#pragma once
// Pages as a web browser sees them: the markup inside the body element of a page, and a page
// load that runs on its own thread and reports its completion through the event loop.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace ts::net {

// The inner HTML of the page's body element, parsed and serialised as a browser does: a page
// without a body element gets one implied around its content, leading blanks are dropped,
// text is escaped (&amp; &lt; &gt; &nbsp;), attributes are written in double quotes.
QString BodyInnerHtml(const QByteArray &page);

// A hidden browser: Navigate starts loading and returns at once; NavigateComplete follows
// through the event loop when the load has ended, successfully or not.
class PageLoader : public QObject {
    Q_OBJECT
public:
    explicit PageLoader(QObject *parent = nullptr);
    // A load still under way is given the time to send its request (bounded by the time
    // limit), then stopped.
    ~PageLoader() override;

    void Navigate(const QString &url);
    // Stops loading: no NavigateComplete follows for the load that was under way.
    void Stop();

    bool Busy() const { return m_thread.joinable() && !m_completed; }
    // Of the last completed load: whether it failed and why, and what it received.
    bool Failed() const { return m_failed; }
    QString ErrorText() const { return m_error; }
    QByteArray Content() const { return m_content; }
    QString BodyInnerHtml() const { return ts::net::BodyInnerHtml(m_content); }

    void SetTimeLimit(int ms) { m_timeLimit = ms; }

signals:
    void NavigateComplete(const QString &url);

private:
    struct Load;
    void Finish(quint64 generation, bool failed, const QString &error, const QByteArray &content,
                const QString &url);
    void WaitAndJoin(bool waitForSend);

    // main thread only; the worker shares only *m_load.
    std::shared_ptr<Load> m_load;
    std::thread m_thread;
    quint64 m_generation = 0;
    bool m_completed = true;
    bool m_failed = false;
    QString m_error;
    QByteArray m_content;
    int m_timeLimit;
};

} // namespace ts::net
