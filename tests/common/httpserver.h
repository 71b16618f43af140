/*
 * Runs a loopback HTTP test server: the constructor binds a free port and starts an accept thread,
 * which starts one worker thread per connection running serve. A worker reads each request head up
 * to the blank line, records its request line and header block under m_lock, asks find for the
 * Reply of the target and writes it as its Mode says, then waits for the next request unless the
 * mode or a failed send closes the connection. Routes may change while connections are served,
 * since find hands back a copy taken under the lock. The destructor sets m_stop, closes the
 * listener so accept fails, and shuts down the open client sockets so that blocked workers return
 * before it joins them.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it logs every request line as received and
// answers with scripted replies, one thread per connection, connections kept open.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    enum class Mode {
        Normal,      // the reply, the connection kept open
        CloseAfter,  // the reply with "Connection: close", then closed
        NoLength,    // the body without Content-Length, the connection closed at its end
        Silent,      // reads the request and never answers
        Hangup,      // reads the request and closes the connection without a word
        Slow,        // the body in pieces of `chunk` bytes, `delayMs` apart
        Endless,     // the body over and over without Content-Length, until the client goes
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Normal;
        QByteArray extraHeaders; // "Name: value\r\n" lines
        int chunk = 0;
        int delayMs = 0;
    };

    TestHttpServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 16);
        // sin_port was left zero by a{}, so bind takes any free port from the kernel, and
        // getsockname reads back which one.
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this]() {
            pthread_setname_np(pthread_self(), "http-accept");
            acceptLoop();
        });
    }

    ~TestHttpServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // The acceptor is joined first, so no worker or client is added while the shutdown loop
        // below runs.
        m_acceptor.join();
        {
            std::lock_guard<std::mutex> l(m_lock);
            for (int s : m_clients)
                ::shutdown(s, SHUT_RDWR);
        }
        // With the acceptor ended, m_workers no longer grows, so it is walked here without the
        // lock.
        for (std::thread &t : m_workers)
            t.join();
    }

    int port() const { return m_port; }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_port); }

    // target: the exact path and query, or a prefix ending in "*".
    void route(const QByteArray &target, const Reply &reply)
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_routes[target] = reply;
    }
    void route(const QByteArray &target, const QByteArray &body, Mode mode = Mode::Normal)
    {
        Reply r;
        r.body = body;
        r.mode = mode;
        route(target, r);
    }

    // Every request line received ("GET /path?query HTTP/1.1"), in order.
    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_requests;
    }
    // The header lines of every request, in order.
    QList<QByteArray> headers() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_headers;
    }
    // Accepted connections since construction or the last clear; atomic because the acceptor
    // increments it while tests read it.
    int connections() const { return m_connections; }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_requests.clear();
        m_headers.clear();
        m_connections = 0;
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            // Fails once the destructor shuts down and closes the listener, which ends the loop.
            if (s < 0)
                break;
            std::lock_guard<std::mutex> l(m_lock);
            ++m_connections;
            m_clients.push_back(s);
            m_workers.emplace_back([this, s]() {
                pthread_setname_np(pthread_self(), "http-serve");
                serve(s);
            });
        }
    }

    // An exact match wins; otherwise the longest "*" prefix does. With routes "/a*" and "/a/b*",
    // target "/a/b/c" matches both and "/a/b*" is chosen (5 characters against 3). With no match
    // the reply is a 404 with body "not found" in Normal mode.
    Reply find(const QByteArray &target) const
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_routes.contains(target))
            return m_routes.value(target);
        QByteArray best;
        for (auto it = m_routes.cbegin(); it != m_routes.cend(); ++it)
            if (it.key().endsWith('*') && target.startsWith(it.key().chopped(1)) && it.key().size() > best.size())
                best = it.key();
        if (!best.isEmpty())
            return m_routes.value(best);
        Reply notFound;
        notFound.status = 404;
        notFound.body = "not found";
        return notFound;
    }

    // The descriptor leaves m_clients under the lock before it is closed, so the destructor never
    // shuts down a number the kernel may already have handed out again.
    void closeClient(int s)
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            std::erase(m_clients, s);
        }
        ::close(s);
    }

    // Loops because send may write only part of the data; MSG_NOSIGNAL turns a vanished client
    // into an error instead of SIGPIPE. False on any error or zero-byte send.
    static bool sendAll(int s, const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(s, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    void serve(int s)
    {
        // Kept across requests: bytes past a head's blank line stay here as the start of the next
        // request.
        QByteArray buffer;
        for (;;) {
            qsizetype end;
            // Reads until a blank line ends the head; end of stream or an error closes the
            // connection.
            while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
                char chunk[4096];
                const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    closeClient(s);
                    return;
                }
                buffer.append(chunk, n);
            }
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            // The request line is the head up to its first CRLF, or the whole head when it has one
            // line only.
            const QByteArray line = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
            {
                std::lock_guard<std::mutex> l(m_lock);
                m_requests.append(line);
                // Everything after the request line and its CRLF, with a CRLF added so each header
                // line ends in one: "GET / HTTP/1.1\r\nHost: x" gives "Host: x\r\n".
                m_headers.append(head.mid(line.size() + 2) + "\r\n");
            }
            const QList<QByteArray> parts = line.split(' ');
            // A request line without a second field looks up the empty target.
            const Reply r = find(parts.value(1));
            if (r.mode == Mode::Silent) {
                // Polls every 50 ms and only peeks, so nothing is consumed; it ends when the
                // client closes or the server stops.
                while (!m_stop) {
                    pollfd p{s, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0) {
                        char c;
                        if (::recv(s, &c, 1, MSG_PEEK) <= 0)
                            break;
                    }
                }
                closeClient(s);
                return;
            }
            if (r.mode == Mode::Hangup) {
                closeClient(s);
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reason(r.status) + "\r\n";
            // The match is case-sensitive, so only an exact "Content-Type:" in extraHeaders
            // suppresses the default.
            if (!r.extraHeaders.contains("Content-Type:"))
                out += "Content-Type: text/html\r\n";
            out += r.extraHeaders;
            // Without Content-Length the client can only find the body's end by the connection
            // closing.
            if (r.mode != Mode::NoLength && r.mode != Mode::Endless)
                out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
            if (r.mode == Mode::CloseAfter || r.mode == Mode::NoLength)
                out += "Connection: close\r\n";
            out += "\r\n";
            bool ok;
            if (r.mode == Mode::Endless) {
                ok = sendAll(s, out);
                // Repeats the body until a send fails or the server stops; with an empty body only
                // the head is sent and the connection closes.
                while (ok && !m_stop && !r.body.isEmpty())
                    ok = sendAll(s, r.body);
                closeClient(s);
                return;
            }
            // A 10-byte body with chunk 4 goes out as 4, 4 and 2 bytes, with the delay after each
            // piece, the last included. With chunk 0, Slow falls through to a single send.
            if (r.mode == Mode::Slow && r.chunk > 0) {
                ok = sendAll(s, out);
                for (qsizetype i = 0; ok && i < r.body.size() && !m_stop; i += r.chunk) {
                    ok = sendAll(s, r.body.mid(i, r.chunk));
                    std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
                }
            } else {
                ok = sendAll(s, out + r.body);
            }
            // Normal and Slow with a successful send loop back for the next request on the same
            // connection.
            if (!ok || r.mode == Mode::CloseAfter || r.mode == Mode::NoLength) {
                closeClient(s);
                return;
            }
        }
    }

    // Codes not listed here go out with the phrase "Status".
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    int m_listen = -1;
    int m_port = 0;
    // Read by every worker without the lock, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::vector<std::thread> m_workers; // guarded by m_lock
    std::vector<int> m_clients;         // guarded by m_lock
    QMap<QByteArray, Reply> m_routes;   // guarded by m_lock
    QList<QByteArray> m_requests;       // guarded by m_lock
    QList<QByteArray> m_headers;        // guarded by m_lock
    std::atomic<int> m_connections{0};
};
