// The HTTP client and the page loader against a real server on 127.0.0.1.
#include "httpserver.h"
#include "namedthread.h"
#include "net.h"
#include "page.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

using ts::net::HttpClient;
using ts::net::HttpError;
using Mode = TestHttpServer::Mode;

class TestUpdateNet : public QObject {
    Q_OBJECT

    static QString url(const TestHttpServer &s, const char *path)
    {
        // Builds an http URL from the server's host() text followed by the path.
        return "http://" + QString::fromLatin1(s.host()) + QString::fromLatin1(path);
    }

private slots:
    // The two headers, one persistent connection for several requests, cookies kept.
    void headersKeepAliveAndCookies()
    {
        // The /a reply sets a cookie and /b is plain, so the second request shows both whether the
        // cookie is sent back and whether the connection is reused.
        TestHttpServer server;
        TestHttpServer::Reply login;
        login.body = "ok";
        login.extraHeaders = "Set-Cookie: sessao=42; Path=/\r\n";
        server.route("/a", login);
        server.route("/b", "second");
        HttpClient client;
        QCOMPARE(client.Get(url(server, "/a")), QByteArray("ok"));
        QVERIFY(client.Connected());
        QCOMPARE(client.Get(url(server, "/b")), QByteArray("second"));
        // One accepted connection for both requests shows the client kept the first connection
        // open.
        QCOMPARE(server.connections(), 1);
        const auto headers = server.headers();
        QVERIFY(headers[0].contains("Accept: text/html, */*\r\n"));
        QVERIFY(headers[0].contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"));
        // No cookie is sent on the first request, since none has been received yet.
        QVERIFY(!headers[0].contains("Cookie:"));
        QVERIFY(headers[1].contains("Cookie: sessao=42"));
        QCOMPARE(server.requests()[0], QByteArray("GET /a HTTP/1.1"));

        // After Disconnect the next Get must open a new connection, raising the server's count to
        // 2.
        client.Disconnect();
        QVERIFY(!client.Connected());
        QCOMPARE(client.Get(url(server, "/b")), QByteArray("second"));
        QCOMPARE(server.connections(), 2);
    }

    // Each row gives the status and server behaviour, with the expected error kind and the start
    // of its text. Only the start is compared, so any detail after it may vary.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("server error") << 500 << int(Mode::Normal) << int(HttpError::Status)
                                      << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("redirect is not followed") << 302 << int(Mode::Normal) << int(HttpError::Status)
                                                  << "HTTP/1.1 302 Found";
        QTest::newRow("not found") << 404 << int(Mode::Normal) << int(HttpError::Status) << "HTTP/1.1 404 Not Found";
        QTest::newRow("closed without a reply") << 200 << int(Mode::Hangup) << int(HttpError::ClosedGracefully)
                                                << "Connection Closed Gracefully.";
        // The Silent row's text ties the message to the limit set below: 300 ms is reported as 0.3
        // seconds.
        QTest::newRow("never answers") << 200 << int(Mode::Silent) << int(HttpError::Timeout)
                                       << "The update service did not answer within 0.3 seconds";
        // The extra header announces 5000 bytes but the body is only the four bytes of "body", so
        // the transfer falls short of what was announced.
        QTest::newRow("body shorter than announced") << 200 << int(Mode::NoLength) << int(HttpError::CutOff)
                                                     << "transfer closed";
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(int, kind);
        QFETCH(QString, text);
        TestHttpServer server;
        TestHttpServer::Reply r;
        r.status = status;
        r.mode = Mode(mode);
        r.body = "body";
        // Every reply carries a Location header and /elsewhere is routed, so a client that
        // followed it would make a second request, which the last check counts.
        r.extraHeaders = "Location: /elsewhere\r\n";
        if (r.mode == Mode::NoLength)
            r.extraHeaders += "Content-Length: 5000\r\n";
        server.route("/x", r);
        server.route("/elsewhere", "moved here");
        HttpClient client;
        // 300 ms keeps the silent row quick; the elapsed check below allows 5 seconds for every
        // row.
        client.SetTimeLimit(300);
        QElapsedTimer clock;
        clock.start();
        try {
            client.Get(url(server, "/x"));
            QFAIL("no failure");
        } catch (const HttpError &e) {
            // Compared as int because the data column stores the kind as int.
            QCOMPARE(int(e.kind()), kind);
            QVERIFY2(e.text().startsWith(text), qPrintable(e.text()));
        }
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(server.requests().size(), 1); // nothing followed
    }

    void refusedConnection()
    {
        // A server is started and destroyed only to obtain a local port that nothing listens on
        // any more.
        int port;
        {
            TestHttpServer gone;
            port = gone.port();
        }
        HttpClient client;
        try {
            client.Get(QStringLiteral("http://127.0.0.1:%1/").arg(port));
            QFAIL("no failure");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Connect);
            QVERIFY(!e.text().isEmpty());
        }
        // A refused connection must leave the client disconnected.
        QVERIFY(!client.Connected());
    }

    // A reply with "Connection: close" leaves no connection; one the service drops later is
    // seen as gone too.
    void connectionState()
    {
        TestHttpServer server;
        // The /close route uses Mode::CloseAfter; the keep-alive route requested after it must
        // leave the client connected again.
        server.route("/close", "bye", Mode::CloseAfter);
        server.route("/keep", "stay");
        HttpClient client;
        client.Get(url(server, "/close"));
        QVERIFY(!client.Connected());
        client.Get(url(server, "/keep"));
        QVERIFY(client.Connected());
    }

    // Work events: begin with the announced size (0 without one), progress up to the whole
    // body, end.
    void workEvents_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("announced");
        // 300000 bytes are announced with Content-Length; without it WorkBegin is expected to
        // report 0.
        QTest::newRow("with Content-Length") << int(Mode::Normal) << qint64(300000);
        QTest::newRow("without Content-Length") << int(Mode::NoLength) << qint64(0);
    }
    void workEvents()
    {
        QFETCH(int, mode);
        QFETCH(qint64, announced);
        TestHttpServer server;
        TestHttpServer::Reply r;
        r.body = QByteArray(300000, 'z');
        r.mode = Mode(mode);
        server.route("/big", r);
        HttpClient client;
        QStringList events;
        connect(&client, &HttpClient::WorkBegin, this, [&](qint64 n) { events << "begin " + QString::number(n); });
        connect(&client, &HttpClient::Work, this, [&](qint64 n) { events << "work " + QString::number(n); });
        connect(&client, &HttpClient::WorkEnd, this, [&]() { events << "end"; });
        QCOMPARE(client.Get(url(server, "/big")).size(), 300000);
        // Only the first, last and second-to-last events are checked, so the number of progress
        // steps may vary; the final progress value must be the whole 300000 bytes.
        QCOMPARE(events.first(), "begin " + QString::number(announced));
        QCOMPARE(events.last(), QStringLiteral("end"));
        QCOMPARE(events[events.size() - 2], QStringLiteral("work 300000"));
    }

    // While the anti-freeze is active, a timer ticks during a blocking transfer; while it is
    // not, the transfer holds every timer back.
    void antiFreeze()
    {
        TestHttpServer server;
        TestHttpServer::Reply slow;
        // Ten bytes sent one at a time 40 ms apart make each transfer last about 400 ms, long
        // enough for a 20 ms timer to fire many times.
        slow.body = QByteArray(10, 'x');
        slow.mode = Mode::Slow;
        slow.chunk = 1;
        slow.delayMs = 40;
        server.route("/slow", slow);
        ts::net::AntiFreeze freeze;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&]() { ++ticks; });
        timer.start(20);
        HttpClient client;
        client.Get(url(server, "/slow"));
        // The AntiFreeze object exists but is not yet active, so during the first blocking Get no
        // timer fires.
        QCOMPARE(ticks, 0);
        freeze.SetActive(true);
        client.Get(url(server, "/slow"));
        // All ticks come from the second Get. Requiring at least 3 out of roughly twenty possible
        // leaves room for a slow machine.
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    void bodyInnerHtml_data()
    {
        // Rows show the normalisation expected. Tag and attribute names are lower-cased, and
        // attribute values are double-quoted with an inner quote written as &quot;. Letter
        // entities are decoded to characters while &amp;, &lt; and &nbsp; stay written. Leading
        // blanks and everything before the body are dropped.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("inner");
        QTest::newRow("word") << QByteArray("NADA") << "NADA";
        QTest::newRow("word and line break") << QByteArray("NADA\r\n") << "NADA\r\n";
        QTest::newRow("leading blanks dropped") << QByteArray("  \nErro") << "Erro";
        QTest::newRow("blanks only") << QByteArray("  \r\n ") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("package name") << QByteArray("2012.03.01.1a2012.05.10.2.zip") << "2012.03.01.1a2012.05.10.2.zip";
        QTest::newRow("whole page")
            << QByteArray("<!DOCTYPE html><HTML><HEAD><TITLE>t</TITLE></HEAD>\n<BODY BGCOLOR=white>\n"
                          "<P>Vers&atilde;o <B>nova</B></P><BR>a &amp; b&nbsp;c<IMG SRC=\"a b\" ALT='q\"'></BODY></HTML>")
            << "\n<p>Versão <b>nova</b></p><br>a &amp; b&nbsp;c<img src=\"a b\" alt=\"q&quot;\">";
        QTest::newRow("body element only") << QByteArray("<html><body>SEMPERMISSAO</body></html>") << "SEMPERMISSAO";
        QTest::newRow("escaped text") << QByteArray("a &lt; b") << "a &lt; b";
        QString utf16 = QStringLiteral("<html><body>NADA</body></html>");
        // FF FE is the little-endian UTF-16 byte order mark; the string's code units follow as raw
        // bytes.
        QTest::newRow("UTF-16") << (QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2))
                                << "NADA";
        // A tag of 100,000 attributes (over a minute for the parser) keeps its first ones, in a
        // page of one byte a character and of two.
        QByteArray many = "<html><body><p";
        // kept is built in the same loop as many, holding only the first kParseAttributes
        // attributes in the parser's output form.
        QString kept = QStringLiteral("<p");
        for (int i = 0; i < 100000; ++i) {
            many += " a" + QByteArray::number(i) + "='x'";
            if (i < ts::net::kParseAttributes)
                kept += QStringLiteral(" a%1=\"x\"").arg(i);
        }
        // The comment and the script contain < and > that must be passed through as written rather
        // than read as tags.
        many += "><!-- a>b -->fim</p><script>if (a<b) x='>';</script></body></html>";
        kept += QStringLiteral("><!-- a>b -->fim</p><script>if (a<b) x='>';</script>");
        QTest::newRow("a tag of 100,000 attributes") << many << kept;
        // The page is plain ASCII, so fromLatin1 gives the same text to re-encode as UTF-16, and
        // the expected output is unchanged.
        utf16 = QString::fromLatin1(many);
        QTest::newRow("a tag of 100,000 attributes in UTF-16")
            << (QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2)) << kept;
    }
    void bodyInnerHtml()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, inner);
        QCOMPARE(ts::net::BodyInnerHtml(page), inner);
    }

    void urls_data()
    {
        // Rows show what MakeUrl percent-encodes in a path. Braces, CR, LF, space, <, >, " and #
        // become %XX, and non-ASCII letters become their UTF-8 bytes. ?, &, =, existing %XX
        // sequences and .. segments are left as given.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("unchanged") << "/adm/versao.asp?versao=2012.00.00.0&produto=X&guid={A-1}"
                                   << "http://h/adm/versao.asp?versao=2012.00.00.0&produto=X&guid=%7BA-1%7D";
        QTest::newRow("line break and blank") << "/p/NADA\r\n x" << "http://h/p/NADA%0D%0A%20x";
        QTest::newRow("markup") << "/p/<b>\"#" << "http://h/p/%3Cb%3E%22%23";
        QTest::newRow("non-ASCII") << "/p/versão" << "http://h/p/vers%C3%A3o";
        QTest::newRow("climbing stays as written") << "/p/../x%41" << "http://h/p/../x%41";
    }
    void urls()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(ts::net::MakeUrl("http://h", path), url);
    }

    void hostConfiguration()
    {
        qputenv("TS_UPDATE_HOST", "127.0.0.1:8080/");
        QCOMPARE(ts::net::UpdateHost(), QStringLiteral("http://127.0.0.1:8080"));
        qputenv("TS_UPDATE_HOST", "https://updates.example");
        QCOMPARE(ts::net::UpdateHost(), QStringLiteral("https://updates.example"));
        // Unset, a default host is used; only its scheme prefix is checked.
        qunsetenv("TS_UPDATE_HOST");
        QVERIFY(ts::net::UpdateHost().startsWith("http"));
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "250");
        QCOMPARE(ts::net::UpdateTimeLimit(), 250);
        // A negative limit is not taken as given; only a positive result is required.
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "-5");
        QVERIFY(ts::net::UpdateTimeLimit() > 0);
        // Unset again so the variables do not carry over into later slots.
        qunsetenv("TS_UPDATE_TIME_LIMIT_MS");
    }

    // An https host is checked against the system's certificates: a self-signed one is refused.
    void httpsIsVerified()
    {
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty())
            QSKIP("openssl is needed to make a certificate and serve TLS");
        QTemporaryDir dir;
        QProcess make;
        make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                             "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                             dir.filePath("k.pem"), "-out", dir.filePath("c.pem")});
        QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
        // As in refusedConnection, a short-lived server yields a free port for s_server.
        int port;
        {
            TestHttpServer free;
            port = free.port();
        }
        QProcess tls;
        // -www makes s_server answer each request with a page, so an accepted certificate would
        // let Get succeed.
        tls.start(openssl, {"s_server", "-quiet", "-accept", QString::number(port), "-cert", dir.filePath("c.pem"),
                            "-key", dir.filePath("k.pem"), "-www"});
        QVERIFY(tls.waitForStarted());
        HttpClient client;
        // Loading the system's certificates before the handshake takes seconds under the
        // sanitizer; what is tested here is the verdict, not the time limit.
        client.SetTimeLimit(15000);
        QString text;
        // Aborted is a starting value that the final check rejects. If every try is refused, or
        // Get succeeds and text becomes "accepted", the test fails and prints text.
        HttpError::Kind kind = HttpError::Aborted;
        // A Connect error means s_server is not listening yet. The loop retries every 100 ms, up
        // to 50 times, and stops at the first other outcome.
        for (int i = 0; i < 50; ++i) { // until the server listens
            try {
                client.Get(QStringLiteral("https://127.0.0.1:%1/").arg(port));
                text = "accepted";
                break;
            } catch (const HttpError &e) {
                text = e.text();
                kind = e.kind();
                if (kind != HttpError::Connect)
                    break;
                QTest::qWait(100);
            }
        }
        tls.kill();
        tls.waitForFinished();
        QVERIFY2(kind == HttpError::Certificate, qPrintable(text));
    }

    // A service that trickles or never ends: a reply fails at its overall deadline or its size
    // ceiling, a download at its floor on the rate or its ceiling, whatever keeps arriving.
    void limits_data()
    {
        // Slow rows trickle 100 bytes at one byte every 100 ms, about 10 seconds against a 300 ms
        // limit, and Endless rows stream without end. The last row announces 3000000 bytes against
        // the 2000000-byte download ceiling before any body arrives.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QByteArray>("extraHeaders");
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("kind");
        QTest::newRow("reply trickling") << int(Mode::Slow) << 100 << QByteArray() << false << int(HttpError::Timeout);
        QTest::newRow("download trickling") << int(Mode::Slow) << 100 << QByteArray() << true << int(HttpError::Timeout);
        QTest::newRow("endless reply") << int(Mode::Endless) << 0 << QByteArray() << false << int(HttpError::TooLarge);
        QTest::newRow("endless download") << int(Mode::Endless) << 0 << QByteArray() << true << int(HttpError::TooLarge);
        QTest::newRow("download announced too large")
            << int(Mode::NoLength) << 0 << QByteArray("Content-Length: 3000000\r\n") << true << int(HttpError::TooLarge);
    }
    void limits()
    {
        QFETCH(int, mode);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, extraHeaders);
        QFETCH(bool, download);
        QFETCH(int, kind);
        TestHttpServer server;
        TestHttpServer::Reply r;
        r.mode = Mode(mode);
        // Slow rows need only a short body because the deadline falls long before it would end;
        // the other rows get 65536 bytes.
        r.body = QByteArray(mode == int(Mode::Slow) ? 100 : 65536, 'x');
        r.chunk = 1;
        r.delayMs = delayMs;
        r.extraHeaders = extraHeaders;
        server.route("/x", r);
        server.route("/after", "fine");
        HttpClient client;
        client.SetTimeLimit(300);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        // Work reports a running byte count and most keeps the last one, so the checks below can
        // show no progress was reported past the ceiling.
        qint64 most = 0;
        connect(&client, &HttpClient::Work, this, [&](qint64 n) { most = n; });
        QElapsedTimer clock;
        clock.start();
        try {
            // Download writes into sink with a 2000000-byte ceiling; Get is held to kReplyCeiling,
            // as the check on most shows.
            if (download)
                client.Download(url(server, "/x"), &sink, 2000000);
            else
                client.Get(url(server, "/x"));
            QFAIL("no failure");
        } catch (const HttpError &e) {
            QCOMPARE(int(e.kind()), kind);
        }
        // Far from what the trickle or the stream would take to end, if it ever did.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(most <= (download ? 2000000 : ts::net::kReplyCeiling));
        // The sink must not hold more than the download ceiling either.
        QVERIFY(sink.size() <= 2000000);
        // The client is usable afterwards; nothing of the stopped reply is read as the next one.
        QCOMPARE(client.Get(url(server, "/after")), QByteArray("fine"));
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "2012.05.10.2" << "2012.05.10.2";
        // Rows show EscapeValue percent-encoding &, ;, =, +, %, /, braces, CR, LF and space, and
        // non-ASCII as UTF-8 bytes, while letters, digits, dots and hyphens stay.
        QTest::newRow("separators") << "a&b;c=d+e%f" << "a%26b%3Bc%3Dd%2Be%25f";
        QTest::newRow("entity") << "x&amp;y" << "x%26amp%3By";
        QTest::newRow("line break and blank") << "a\r\n b" << "a%0D%0A%20b";
        QTest::newRow("path and braces") << "../{A-1}/" << "..%2F%7BA-1%7D%2F";
        QTest::newRow("non-ASCII") << "versão" << "vers%C3%A3o";
    }
    void escaping()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(ts::net::EscapeValue(value), escaped);
        // The URL carries it as it is.
        QCOMPARE(ts::net::MakeUrl("http://h", "/p?v=" + ts::net::EscapeValue(value)), "http://h/p?v=" + escaped);
    }

    void pageCharset_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        // The byte E3 decodes as ã here only because the header names ISO-8859-1.
        QTest::newRow("header only") << QByteArray("<p>Vers\xE3o</p>") << QByteArray("text/html; charset=ISO-8859-1")
                                     << "<p>Versão</p>";
        // The header charset is still found when quoted and in lower case.
        QTest::newRow("header quoted") << QByteArray("<p>Vers\xE3o</p>") << QByteArray("text/html;charset=\"iso-8859-1\"")
                                       << "<p>Versão</p>";
        // A meta charset in the page takes precedence over the header, so the bytes C3 A3 are read
        // as UTF-8.
        QTest::newRow("page over header")
            << QByteArray("<meta charset=\"utf-8\"><p>Vers\xC3\xA3o</p>") << QByteArray("text/html; charset=ISO-8859-1")
            << "<meta charset=\"utf-8\"><p>Versão</p>";
        // With no charset anywhere, or one that is not recognised, the page is read as UTF-8.
        QTest::newRow("neither") << QByteArray("<p>Vers\xC3\xA3o</p>") << QByteArray("text/html") << "<p>Versão</p>";
        QTest::newRow("unknown charset") << QByteArray("<p>Vers\xC3\xA3o</p>") << QByteArray("text/html; charset=nonsense")
                                         << "<p>Versão</p>";
    }
    void pageCharset()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        QCOMPARE(ts::net::DecodePage(page, contentType), text);
    }

    // The page loader reports through the event loop; Stop suppresses the report.
    void pageLoader()
    {
        TestHttpServer server;
        server.route("/p", "<html><body>ERRO</body></html>");
        ts::net::PageLoader loader;
        QSignalSpy done(&loader, &ts::net::PageLoader::NavigateComplete);
        // SetParseBody makes BodyInnerHtml available once the navigation completes.
        loader.SetParseBody(true);
        loader.Navigate(url(server, "/p"));
        QCOMPARE(done.count(), 0); // returns at once
        // QSignalSpy::wait runs the event loop until the signal arrives or 5 seconds pass.
        QVERIFY(done.wait(5000));
        QVERIFY(!loader.Failed());
        QCOMPARE(loader.BodyInnerHtml(), QStringLiteral("ERRO"));

        TestHttpServer::Reply slow;
        slow.body = "late";
        slow.mode = Mode::Slow;
        slow.chunk = 1;
        slow.delayMs = 100;
        server.route("/slow", slow);
        // The slow body takes about 400 ms. Still finding one signal after waiting 600 ms shows
        // that Stop suppressed the report for this navigation.
        loader.Navigate(url(server, "/slow"));
        loader.Stop();
        QTest::qWait(600);
        QCOMPARE(done.count(), 1);

        // With a 200 ms limit the silent route fails, and completion is still signalled, with
        // Failed set.
        loader.SetTimeLimit(200);
        server.route("/silent", "", Mode::Silent);
        loader.Navigate(url(server, "/silent"));
        QVERIFY(done.wait(5000));
        QVERIFY(loader.Failed());
    }

    // A loader destroyed right after Navigate still gets its request out.
    void destroyedLoaderSendsItsRequest()
    {
        TestHttpServer server;
        server.route("/report", "ok");
        {
            ts::net::PageLoader loader;
            // The loader goes out of scope at once; QTRY_COMPARE below keeps polling, running
            // events, until the request arrives or its timeout elapses.
            loader.Navigate(url(server, "/report"));
        }
        QTRY_COMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0], QByteArray("GET /report HTTP/1.1"));
    }

    // The end of the program stops a request under way on any thread, and every later one.
    // (Last: nothing can be requested after it.)
    void stopAll()
    {
        TestHttpServer server;
        server.route("/silent", "", Mode::Silent);
        HttpClient client;
        // With a 60-second limit, only StopAllRequests can end the Get within the test.
        client.SetTimeLimit(60000);
        // The stopper waits 200 ms so that Get is already blocked on the silent server when the
        // stop arrives.
        std::thread stopper = ts::StartNamedThread("stop-requests", []() {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ts::net::StopAllRequests();
        });
        try {
            client.Get(url(server, "/silent"));
            QFAIL("no failure");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Aborted);
        }
        stopper.join();
        // After the stop every Get throws, and the unchanged request count shows the second one
        // never reached the server.
        QVERIFY_THROWS_EXCEPTION(HttpError, client.Get(url(server, "/silent")));
        QVERIFY(server.requests().size() == 1);
    }
};

// Runs the slots under a QCoreApplication, with no GUI; the moc include supplies the Q_OBJECT code
// for the class in this file.
QTEST_GUILESS_MAIN(TestUpdateNet)
#include "test_update_net.moc"
