#pragma once
// Pages as a web browser sees them: the markup inside the body element of a page, and a page
// load that runs on its own thread (the request and the parse of the page both) and reports its
// completion through the event loop.
#include <QByteArray>
#include <QObject>
#include <QString>

#include "net.h"

#include <memory>
#include <thread>

namespace ts::net {

// The inner HTML of the page's body element, parsed and serialised as a browser does: a page
// without a body element gets one implied around its content, leading blanks are dropped,
// text is escaped (&amp; &lt; &gt; &nbsp;), attributes are written in double quotes.
QString BodyInnerHtml(const QByteArray &page);

// The page as text: in the character set the page declares (a byte order mark, or a meta
// element's charset), else the one of the HTTP Content-Type header, else UTF-8.
QString DecodePage(const QByteArray &page, const QByteArray &contentType);

// The page (decoded as DecodePage does) parsed and written out again as a page a text view can
// lay out in bounded time: elements nested deeper than kPageDepth and attributes of an element
// beyond kPageAttributes are dropped. Parsing a hostile page may take long: call it off the
// main thread.
constexpr int kPageDepth = 64;
constexpr int kPageAttributes = 32;
// Attributes of one element beyond this are left out before a page is parsed at all (BodyInnerHtml
// and BoundedPage both): the parse then takes a time in proportion to the page's size.
constexpr int kParseAttributes = 256;
QString BoundedPage(const QByteArray &page, const QByteArray &contentType);

// A hidden browser: Navigate starts loading and returns at once; NavigateComplete follows
// through the event loop when the load has ended, successfully or not.
class PageLoader : public QObject {
    Q_OBJECT
public:
    explicit PageLoader(QObject *parent = nullptr);
    // A load still under way is given the time to send its request (bounded by the time
    // limit), then stopped; its thread (named "ts-page") is joined.
    ~PageLoader() override;

    // Whether the destructor gives a load under way the time to send its request (the default)
    // or stops it at once.
    void SetSendBeforeDestroy(bool on) { m_sendBeforeDestroy = on; }
    // Whether a load also works out the bounded page (on its own thread).
    void SetBoundPage(bool on) { m_boundPage = on; }
    // Whether a load also works out the inner HTML of the page's body (on its own thread).
    void SetParseBody(bool on) { m_parseBody = on; }

    void Navigate(const QString &url);
    // Stops loading and joins the load's thread: no NavigateComplete follows for the load that
    // was under way.
    void Stop();

    bool Busy() const { return m_thread.joinable() && !m_completed; }
    // Of the last completed load: whether it failed and why, and what it received.
    bool Failed() const { return m_result.failed; }
    HttpError::Kind ErrorKind() const { return m_result.kind; }
    int ErrorStatus() const { return m_result.status; }
    QString ErrorText() const { return m_result.error; }
    QByteArray Content() const { return m_result.content; }
    QByteArray ContentType() const { return m_result.contentType; }
    // Empty unless SetParseBody(true) was in force for the load.
    QString BodyInnerHtml() const { return m_result.inner; }
    // Empty unless SetBoundPage(true) was in force for the load.
    QString BoundedPage() const { return m_result.bounded; }

    void SetTimeLimit(int ms) { m_timeLimit = ms; }

signals:
    void NavigateComplete(const QString &url);

private:
    struct Load;
    // What a load ended with.
    struct Result {
        bool failed = false;
        HttpError::Kind kind = HttpError::Connect;
        int status = 0;
        QString error;
        QByteArray content;
        QByteArray contentType;
        QString inner;
        QString bounded;
    };
    void Finish(quint64 generation, const Result &result, const QString &url);
    void WaitAndJoin(bool waitForSend);

    // main thread only; the worker shares only *m_load.
    std::shared_ptr<Load> m_load;
    std::thread m_thread;
    quint64 m_generation = 0;
    bool m_completed = true;
    Result m_result; // of the last load that ended
    int m_timeLimit;
    bool m_parseBody = false;
    bool m_boundPage = false;
    bool m_sendBeforeDestroy = true;
};

} // namespace ts::net
