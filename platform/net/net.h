#pragma once
// A blocking HTTP/1.1 client (libcurl): persistent connections, cookies, no redirections
// followed, the request headers Accept "text/html, */*" and User-Agent
// "Mozilla/3.0 (compatible; Indy Library)", no proxy. It reports each transfer with a begin,
// progress and end event, tells whether it still holds an open connection, and, while the
// process-wide AntiFreeze is active, processes pending Qt events every 50 ms during a transfer.
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ts::net {

// A request that did not succeed. Its text is the library's own, for the log; the kind says
// what the operator is told.
class HttpError : public std::runtime_error {
public:
    enum Kind {
        Connect,          // the connection could not be made or broke
        Timeout,          // no answer in time: silence, the overall deadline or a download too slow
        Status,           // the response's status is not of the 2xx class (a redirection included)
        ClosedGracefully, // the service closed the connection without sending a response
        Aborted,          // the caller stopped the request, or the program is ending
        Certificate,      // the service's certificate was not accepted
        CutOff,           // the connection ended before the whole body had arrived
        TooLarge,         // the body is larger than the request allows
        Write,            // the body could not be stored where the caller wanted it
        DiskFull,         // ... because the disk it goes to is full
    };
    HttpError(Kind kind, const QString &text, int status = 0);
    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
    int m_status;
};

// The update service's host, "http://host[:port]" or "https://host[:port]", without a trailing
// "/": the environment variable TS_UPDATE_HOST when set, else the value the build was given.
QString UpdateHost();

// Time limit of every request in milliseconds: TS_UPDATE_TIME_LIMIT_MS when set to a positive
// number, else the value the build was given (10 000 ms unless configured otherwise). A request
// fails when no byte moves for this long; besides, a reply must be complete within
// kDeadlineFactor times this, and a download must move kMinDownloadRate bytes a second over
// each period of this length.
int UpdateTimeLimit();
constexpr int kDeadlineFactor = 3;
constexpr qint64 kMinDownloadRate = 1024;

// Size ceilings: a reply or page, and a package.
constexpr qint64 kReplyCeiling = qint64(1) << 20;
constexpr qint64 kPackageCeiling = qint64(512) << 20;

// Ends every request under way and refuses new ones, on every thread: the program is ending.
void StopAllRequests();
bool RequestsStopped();

// host + pathAndQuery as a URL: the values stay as they are, except that characters a URL
// cannot carry (controls, blanks, non-ASCII, and " # < > \ ^ ` { | }) are percent-encoded.
QString MakeUrl(const QString &host, const QString &pathAndQuery);

// One value of a query or one segment of a path: every character but letters, digits and
// "-._~" percent-encoded (UTF-8).
QString EscapeValue(const QString &value);

// While an AntiFreeze is active, blocking transfers on the main thread process the pending Qt
// events every IdleTimeMs. The newest one in existence is the one in force.
class AntiFreeze : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    explicit AntiFreeze(QObject *parent = nullptr);
    ~AntiFreeze() override;
    bool Active() const { return m_active; }
    void SetActive(bool on) { m_active = on; }
    int IdleTimeMs() const { return 50; }
    static AntiFreeze *Current();

private:
    bool m_active = false;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // GET of a reply of at most maxBytes, complete within the overall deadline; returns the
    // body byte for byte, or throws HttpError.
    QByteArray Get(const QString &url, qint64 maxBytes = kReplyCeiling);
    // GET of a download: the body is written to sink as it arrives; no overall deadline, a floor
    // on the rate instead; at most maxBytes. Throws HttpError.
    void Download(const QString &url, QIODevice *sink, qint64 maxBytes = kPackageCeiling);

    // The Content-Type of the last response, as the service sent it.
    QByteArray ContentType() const;

    // True while the client holds a connection that the service has not closed.
    bool Connected() const;
    // Closes the connection it holds, if any.
    void Disconnect();

    int TimeLimit() const { return m_timeLimit; }
    void SetTimeLimit(int ms) { m_timeLimit = ms; }

    // A request can be stopped through this flag (checked every 50 ms).
    void SetAbortFlag(const std::atomic<bool> *flag) { m_abort = flag; }
    // Called once the request has been written to the connection.
    void SetRequestSentHandler(std::function<void()> handler) { m_onSent = std::move(handler); }

signals:
    // size: the length the response announces, 0 when it announces none.
    void WorkBegin(qint64 size);
    // count: bytes of the body received so far in this transfer.
    void Work(qint64 count);
    void WorkEnd();

private:
    QByteArray Transfer(const QString &url, QIODevice *sink, qint64 maxBytes);

    struct Impl;
    std::unique_ptr<Impl> d;
    int m_timeLimit;
    const std::atomic<bool> *m_abort = nullptr;
    std::function<void()> m_onSent;
};

} // namespace ts::net
