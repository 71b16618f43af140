// The HTTP client and the page loader against a real server on 127.0.0.1.
#include "httpserver.h"
#include "net.h"
#include "page.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using ts::net::HttpClient;
using ts::net::HttpError;
using Mode = TestHttpServer::Mode;

class TestUpdateNet : public QObject {
    Q_OBJECT

    static QString url(const TestHttpServer &s, const char *path)
    {
        return "http://" + QString::fromLatin1(s.host()) + QString::fromLatin1(path);
    }

private slots:
    // The two headers, one persistent connection for several requests, cookies kept.
    void headersKeepAliveAndCookies()
    {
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
        QCOMPARE(server.connections(), 1);
        const auto headers = server.headers();
        QVERIFY(headers[0].contains("Accept: text/html, */*\r\n"));
        QVERIFY(headers[0].contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"));
        QVERIFY(!headers[0].contains("Cookie:"));
        QVERIFY(headers[1].contains("Cookie: sessao=42"));
        QCOMPARE(server.requests()[0], QByteArray("GET /a HTTP/1.1"));

        client.Disconnect();
        QVERIFY(!client.Connected());
        QCOMPARE(client.Get(url(server, "/b")), QByteArray("second"));
        QCOMPARE(server.connections(), 2);
    }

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
        QTest::newRow("never answers") << 200 << int(Mode::Silent) << int(HttpError::Timeout)
                                       << "The update service did not answer within 0.3 seconds";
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
        r.extraHeaders = "Location: /elsewhere\r\n";
        server.route("/x", r);
        server.route("/elsewhere", "moved here");
        HttpClient client;
        client.SetTimeLimit(300);
        QElapsedTimer clock;
        clock.start();
        try {
            client.Get(url(server, "/x"));
            QFAIL("no failure");
        } catch (const HttpError &e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.text(), text);
        }
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(server.requests().size(), 1); // nothing followed
    }

    void refusedConnection()
    {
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
        QVERIFY(!client.Connected());
    }

    // A reply with "Connection: close" leaves no connection; one the service drops later is
    // seen as gone too.
    void connectionState()
    {
        TestHttpServer server;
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
        QCOMPARE(ticks, 0);
        freeze.SetActive(true);
        client.Get(url(server, "/slow"));
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    void bodyInnerHtml_data()
    {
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
    }
    void bodyInnerHtml()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, inner);
        QCOMPARE(ts::net::BodyInnerHtml(page), inner);
    }

    void urls_data()
    {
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
        qunsetenv("TS_UPDATE_HOST");
        QVERIFY(ts::net::UpdateHost().startsWith("http"));
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "250");
        QCOMPARE(ts::net::UpdateTimeLimit(), 250);
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "-5");
        QVERIFY(ts::net::UpdateTimeLimit() > 0);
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
        int port;
        {
            TestHttpServer free;
            port = free.port();
        }
        QProcess tls;
        tls.start(openssl, {"s_server", "-quiet", "-accept", QString::number(port), "-cert", dir.filePath("c.pem"),
                            "-key", dir.filePath("k.pem"), "-www"});
        QVERIFY(tls.waitForStarted());
        HttpClient client;
        client.SetTimeLimit(3000);
        QString text;
        for (int i = 0; i < 50; ++i) { // until the server listens
            try {
                client.Get(QStringLiteral("https://127.0.0.1:%1/").arg(port));
                text = "accepted";
                break;
            } catch (const HttpError &e) {
                text = e.text();
                if (!text.contains("connect", Qt::CaseInsensitive))
                    break;
                QTest::qWait(100);
            }
        }
        tls.kill();
        tls.waitForFinished();
        QVERIFY2(text.contains("certificate", Qt::CaseInsensitive), qPrintable(text));
    }

    // The page loader reports through the event loop; Stop suppresses the report.
    void pageLoader()
    {
        TestHttpServer server;
        server.route("/p", "<html><body>ERRO</body></html>");
        ts::net::PageLoader loader;
        QSignalSpy done(&loader, &ts::net::PageLoader::NavigateComplete);
        loader.Navigate(url(server, "/p"));
        QCOMPARE(done.count(), 0); // returns at once
        QVERIFY(done.wait(5000));
        QVERIFY(!loader.Failed());
        QCOMPARE(loader.BodyInnerHtml(), QStringLiteral("ERRO"));

        TestHttpServer::Reply slow;
        slow.body = "late";
        slow.mode = Mode::Slow;
        slow.chunk = 1;
        slow.delayMs = 100;
        server.route("/slow", slow);
        loader.Navigate(url(server, "/slow"));
        loader.Stop();
        QTest::qWait(600);
        QCOMPARE(done.count(), 1);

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
            loader.Navigate(url(server, "/report"));
        }
        QTRY_COMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0], QByteArray("GET /report HTTP/1.1"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateNet)
#include "test_update_net.moc"
