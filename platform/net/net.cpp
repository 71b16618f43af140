/*
 * Builds update-service URLs and runs blocking HTTP GETs through libcurl. Transfer attaches the
 * client's single easy handle to a multi handle and loops. Each curl_multi_perform runs the Impl
 * callbacks, which store or sink the body and record headers, activity and byte counts.
 * flushEvents then turns that state into the sent handler and the Work signals, and checks between
 * 50 ms polls end the loop on completion, size, abort, silence, deadline or a slow rate. The
 * outcome maps to one HttpError kind or to the returned body. A process-wide stop flag and the
 * AntiFreeze list are shared by all clients.
 */
#include "net.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QThread>

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

// Failures are reported by the caller that owns the request; this category traces requests.
Q_LOGGING_CATEGORY(lcNet, "ts.update.net", QtInfoMsg)

namespace ts::net {

// The text is kept as what() in UTF-8, and text() decodes it back; status defaults to 0, and
// Transfer passes one only for Status errors.
HttpError::HttpError(Kind kind, const QString &text, int status)
    : std::runtime_error(text.toStdString()), m_kind(kind), m_status(status)
{
}

QString UpdateHost()
{
    QString host = qEnvironmentVariable("TS_UPDATE_HOST").trimmed();
    if (host.isEmpty())
        host = QStringLiteral(TS_UPDATE_HOST_DEFAULT);
    if (!host.contains(QLatin1String("://")))
        host.prepend(QLatin1String("http://"));
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

int UpdateTimeLimit()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TS_UPDATE_TIME_LIMIT_MS", &ok);
    return ok && ms > 0 ? ms : TS_UPDATE_TIME_LIMIT_MS_DEFAULT;
}

// Works byte by byte on the UTF-8 form, so a non-ASCII character becomes one escape per byte: "é"
// is C3 A9 and gives "%C3%A9", and a space gives "%20". The host is copied unchanged, and '%', '?'
// and '&' pass through, so an already encoded query survives.
QString MakeUrl(const QString &host, const QString &pathAndQuery)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out = host.toUtf8();
    for (const char ch : pathAndQuery.toUtf8()) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"#<>\\^`{|}", ch)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    return QString::fromUtf8(out);
}

QString EscapeValue(const QString &value)
{
    // toPercentEncoding leaves only letters, digits and -._~ unescaped, so the result is pure
    // ASCII and fromLatin1 loses nothing; "a b/é" becomes "a%20b%2F%C3%A9".
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

namespace {
// Checked before each transfer starts and on every loop turn, from any thread; nothing in this
// file sets it back to false.
std::atomic<bool> g_stopAll{false};
} // namespace

void StopAllRequests() { g_stopAll = true; }

bool RequestsStopped() { return g_stopAll; }

namespace {
// Every anti-freeze in existence, the newest last. Main thread only.
QList<AntiFreeze *> &antiFreezes()
{
    static QList<AntiFreeze *> all;
    return all;
}

void globalInit()
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once per process even when clients are
    // created on several threads at once, as PageLoader's workers do.
    std::call_once(once, []() { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

AntiFreeze::AntiFreeze(QObject *parent) : QObject(parent) { antiFreezes().append(this); }

AntiFreeze::~AntiFreeze() { antiFreezes().removeOne(this); }

AntiFreeze *AntiFreeze::Current() { return antiFreezes().isEmpty() ? nullptr : antiFreezes().last(); }

// All of it is used on the thread that calls Get; curl's callbacks run inside Get.
struct HttpClient::Impl {
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    // curl writes its detailed failure message here; Transfer empties it first so an old message
    // is never reported.
    char error[CURL_ERROR_SIZE] = {};
    std::set<curl_socket_t> sockets; // the connections curl holds open

    // The transfer under way.
    QByteArray body;
    QIODevice *sink = nullptr; // the body goes here instead, when set
    qint64 received = 0;       // bytes of the body
    qint64 maxBytes = 0;
    qint64 moved = 0;          // bytes of headers and body, for the rate floor
    bool tooLarge = false;
    bool sinkFailed = false;
    QByteArray statusLine;
    QByteArray contentType;
    bool headersDone = false;
    bool requestSent = false;
    std::chrono::steady_clock::time_point lastActivity;
    bool busy = false;

    // Returning anything but size * n makes curl end the transfer with a write error. The ceiling
    // is checked before storing, so a chunk that would cross it is dropped whole: with maxBytes
    // 100 and 90 received, a 20-byte chunk sets tooLarge and stores nothing, while a 10-byte one
    // is kept.
    static size_t onWrite(char *ptr, size_t size, size_t n, void *user)
    {
        auto *d = static_cast<Impl *>(user);
        const auto count = qsizetype(size * n);
        d->lastActivity = std::chrono::steady_clock::now();
        d->moved += count;
        if (d->received + count > d->maxBytes) {
            d->tooLarge = true;
            return 0; // ends the transfer
        }
        if (d->sink) {
            // A write may store only part (the disk filling up): the next one says why not.
            for (qsizetype done = 0; done < count;) {
                const qint64 written = d->sink->write(ptr + done, count - done);
                if (written <= 0) {
                    d->sinkFailed = true;
                    return 0;
                }
                done += qsizetype(written);
            }
        } else {
            d->body.append(ptr, count);
        }
        d->received += count;
        return size * n;
    }

    // curl calls this once per header line, status line and blank terminator included. A status
    // line starts a new block, so after "HTTP/1.1 100 Continue" and its blank line, headersDone
    // stays false until the blank line after "HTTP/1.1 200 OK".
    static size_t onHeader(char *ptr, size_t size, size_t n, void *user)
    {
        auto *d = static_cast<Impl *>(user);
        const QByteArray line(ptr, qsizetype(size * n));
        d->lastActivity = std::chrono::steady_clock::now();
        d->moved += line.size();
        if (line.startsWith("HTTP/")) {
            d->statusLine = line.trimmed();
            d->headersDone = false;
        } else if (line == "\r\n" || line == "\n") {
            // An interim response (1xx) is followed by the real one.
            const QList<QByteArray> parts = d->statusLine.split(' ');
            if (!(parts.size() > 1 && parts[1].startsWith('1')))
                d->headersDone = true;
        }
        return size * n;
    }

    static int onDebug(CURL *, curl_infotype type, char *, size_t, void *user)
    {
        if (type == CURLINFO_HEADER_OUT)
            static_cast<Impl *>(user)->requestSent = true;
        return 0;
    }

    static curl_socket_t onOpenSocket(void *user, curlsocktype, curl_sockaddr *a)
    {
        // SOCK_CLOEXEC closes the descriptor in any program this process executes; every socket
        // opened is recorded for Connected.
        const curl_socket_t s = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
        if (s != CURL_SOCKET_BAD)
            static_cast<Impl *>(user)->sockets.insert(s);
        return s;
    }

    static int onCloseSocket(void *user, curl_socket_t s)
    {
        static_cast<Impl *>(user)->sockets.erase(s);
        return ::close(s);
    }

    Impl()
    {
        globalInit();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi)
            throw HttpError(HttpError::Connect, QStringLiteral("The HTTP client could not be created"));
        // curl keeps a pointer to this list rather than a copy, so it is freed only in the
        // destructor.
        headers = curl_slist_append(nullptr, "Accept: text/html, */*");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy string turns proxies off, including any set through environment
        // variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // cookies kept in memory
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as written
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::onDebug);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L); // feeds onDebug only
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    }

    // The multi handle owns the connection cache, so replacing it drops every kept connection;
    // both callers do this only while the easy handle is detached.
    void closeConnections()
    {
        curl_multi_cleanup(multi); // closes every connection it keeps
        multi = curl_multi_init();
    }

    ~Impl()
    {
        if (multi)
            curl_multi_cleanup(multi);
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>()), m_timeLimit(UpdateTimeLimit())
{
}

HttpClient::~HttpClient() = default;

// Polls each socket without waiting. No event means open and idle, and a peeked byte means data
// waits on a live connection. A peek of 0 or an error moves on to the next socket. Returns true at
// the first live one.
bool HttpClient::Connected() const
{
    for (const curl_socket_t s : d->sockets) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return true; // nothing to read: open and idle
        char c;
        const ssize_t n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            return true;
        // 0: the service closed it; an error: it is broken.
    }
    return false;
}

void HttpClient::Disconnect()
{
    // Ignored during a transfer, since its handle is then attached to the multi handle.
    if (!d->busy)
        d->closeConnections();
}

// Both go through Transfer; a null sink makes it a Get that keeps the body in memory and is held
// to the overall deadline.
QByteArray HttpClient::Get(const QString &url, qint64 maxBytes) { return Transfer(url, nullptr, maxBytes); }

void HttpClient::Download(const QString &url, QIODevice *sink, qint64 maxBytes) { Transfer(url, sink, maxBytes); }

QByteArray HttpClient::ContentType() const { return d->contentType; }

namespace {
bool isCertificateError(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}
} // namespace

QByteArray HttpClient::Transfer(const QString &url, QIODevice *sink, qint64 maxBytes)
{
    using clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // A nested call, such as one from an event processed in the loop below, fails with Aborted
    // instead of disturbing the transfer under way.
    if (d->busy)
        throw HttpError(HttpError::Aborted, QStringLiteral("A request is already under way"));
    if (g_stopAll)
        throw HttpError(HttpError::Aborted, QStringLiteral("The program is ending"));
    d->busy = true;
    // Clears busy and the sink on every exit, throws included, so the client stays usable and
    // holds no pointer to the caller's device.
    struct BusyReset {
        Impl *d;
        ~BusyReset()
        {
            d->busy = false;
            d->sink = nullptr;
        }
    } busyReset{d.get()};

    d->body.clear();
    d->sink = sink;
    d->received = 0;
    d->moved = 0;
    d->maxBytes = maxBytes;
    d->tooLarge = false;
    d->sinkFailed = false;
    d->statusLine.clear();
    d->contentType.clear();
    d->headersDone = false;
    d->requestSent = false;
    d->error[0] = 0;
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(d->easy, CURLOPT_URL, u.constData());
    curl_easy_setopt(d->easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(d->easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeLimit));
    qCDebug(lcNet) << "GET" << url;

    curl_multi_add_handle(d->multi, d->easy);
    const clock::time_point start = clock::now();
    d->lastActivity = start;
    // A download keeps a floor on its rate over each period of the time limit; any other
    // request has an overall deadline.
    const bool download = sink != nullptr;
    // A limit of 10 000 ms gives a deadline 30 000 ms after the start, and a floor of 1024 * 10000
    // / 1000 = 10 240 bytes per 10 s period.
    const clock::time_point deadline = start + milliseconds(qint64(m_timeLimit) * kDeadlineFactor);
    const qint64 floorBytes = kMinDownloadRate * m_timeLimit / 1000;
    clock::time_point periodStart = start;
    qint64 periodMoved = 0;
    bool begun = false, sentReported = false, aborted = false;
    QString timedOut;
    qint64 reported = 0;
    const bool onMainThread = QCoreApplication::instance()
                              && QThread::currentThread() == QCoreApplication::instance()->thread();

    // Runs after each curl_multi_perform, outside the callbacks, and reports each fact once. The
    // sent handler fires when the request is out, and WorkBegin when the final headers have ended.
    // Work fires only when the body count has changed. An unknown length (-1) is announced as 0.
    auto flushEvents = [&]() {
        if (d->requestSent && !sentReported) {
            sentReported = true;
            if (m_onSent)
                m_onSent();
        }
        if (d->headersDone && !begun) {
            begun = true;
            curl_off_t length = -1;
            curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // An announced length over the ceiling stops the transfer before the body arrives: 2
            // MiB against a 1 MiB ceiling sets tooLarge, and the loop breaks on it.
            if (length > maxBytes)
                d->tooLarge = true;
            emit WorkBegin(length > 0 ? qint64(length) : 0);
        }
        if (begun && d->received != reported) {
            reported = d->received;
            emit Work(reported);
        }
    };

    try {
        for (;;) {
            int running = 0;
            curl_multi_perform(d->multi, &running);
            flushEvents();
            if (!running || d->tooLarge)
                break;
            if ((m_abort && m_abort->load()) || g_stopAll) {
                aborted = true;
                break;
            }
            const clock::time_point now = clock::now();
            // Silence counts from the last header or body byte, or from the start before any;
            // connecting moves no bytes, so a slow connect falls under it too.
            if (now - d->lastActivity > milliseconds(m_timeLimit)) {
                timedOut = QStringLiteral("no byte moved for %1 ms").arg(m_timeLimit);
                break;
            }
            if (!download && now > deadline) {
                timedOut = QStringLiteral("not complete within %1 ms").arg(qint64(m_timeLimit) * kDeadlineFactor);
                break;
            }
            // Header bytes count toward the floor. At 10 240 bytes per 10 s, a period moving 8 000
            // bytes fails, while one moving 12 000 starts the next period from there.
            if (download && now - periodStart >= milliseconds(m_timeLimit)) {
                if (d->moved - periodMoved < floorBytes) {
                    timedOut = QStringLiteral("slower than %1 bytes per second").arg(kMinDownloadRate);
                    break;
                }
                periodStart = now;
                periodMoved = d->moved;
            }
            curl_multi_poll(d->multi, nullptr, 0, 50, nullptr);
            if (onMainThread) {
                AntiFreeze *af = AntiFreeze::Current();
                if (af && af->Active())
                    QCoreApplication::processEvents();
            }
        }
    } catch (...) {
        // A handler of the transfer events failed: the transfer ends with it.
        curl_multi_remove_handle(d->multi, d->easy);
        if (begun)
            emit WorkEnd();
        throw;
    }

    // curl's result is read only when the loop ended on its own; after a local stop the transfer
    // has no final message to read.
    CURLcode code = CURLE_OK;
    if (timedOut.isEmpty() && !aborted) {
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(d->multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == d->easy)
                code = m->data.result;
    }
    if (const char *type = nullptr; curl_easy_getinfo(d->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        d->contentType = type;
    const bool unfinished = !timedOut.isEmpty() || aborted || d->tooLarge;
    curl_multi_remove_handle(d->multi, d->easy);
    if (unfinished)
        d->closeConnections(); // the rest of that reply must not be read as the next one
    if (begun)
        emit WorkEnd();

    if (aborted)
        throw HttpError(HttpError::Aborted, QStringLiteral("The request was stopped"));
    if (d->tooLarge)
        throw HttpError(HttpError::TooLarge, QStringLiteral("The reply is larger than %1 bytes").arg(maxBytes));
    // curl's own connect timeout also lands here, described by its error text; a limit of 10 000
    // ms reads "within 10 seconds".
    if (!timedOut.isEmpty() || code == CURLE_OPERATION_TIMEDOUT) {
        qCDebug(lcNet) << "no answer in time:" << url << timedOut;
        throw HttpError(HttpError::Timeout,
                        QStringLiteral("The update service did not answer within %1 seconds (%2)")
                            .arg(m_timeLimit / 1000.0)
                            .arg(timedOut.isEmpty() ? QString::fromUtf8(d->error) : timedOut));
    }
    if (d->sinkFailed) {
        // A QFileDevice reporting ResourceError is classed as DiskFull; any other sink or error is
        // Write.
        const auto *file = qobject_cast<const QFileDevice *>(sink);
        const bool full = file && file->error() == QFileDevice::ResourceError;
        throw HttpError(full ? HttpError::DiskFull : HttpError::Write, sink->errorString());
    }
    if (code == CURLE_GOT_NOTHING)
        throw HttpError(HttpError::ClosedGracefully, QStringLiteral("Connection Closed Gracefully."));
    if (code != CURLE_OK) {
        const QString text = d->error[0] ? QString::fromUtf8(d->error)
                                         : QString::fromUtf8(curl_easy_strerror(code));
        qCDebug(lcNet) << "request failed:" << url << text;
        // A certificate result wins; otherwise a failure after the final headers, or a partial
        // body, is CutOff, and anything earlier is Connect.
        HttpError::Kind kind = HttpError::Connect;
        if (isCertificateError(code))
            kind = HttpError::Certificate;
        else if (begun || code == CURLE_PARTIAL_FILE)
            kind = HttpError::CutOff;
        throw HttpError(kind, text);
    }
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    // Redirections are not followed, so a 3xx lands here too; the status line, such as "HTTP/1.1
    // 404 Not Found", becomes the text.
    if (status < 200 || status > 299) {
        qCDebug(lcNet) << "request refused:" << url << d->statusLine;
        throw HttpError(HttpError::Status, QString::fromLatin1(d->statusLine), int(status));
    }
    return d->body;
}

} // namespace ts::net
