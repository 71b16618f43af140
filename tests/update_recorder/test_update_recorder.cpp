// The recorder's side of updating: the start-up query and its offer, the launcher storing the
// version an installation brought, and the real program updated end to end.
#include "application.h"
#include "dialogs.h"
#include "frmatualizacao.h"
#include "frmgravavideo.h"
#include "httpserver.h"
#include "makezip.h"
#include "programonx.h"
#include "U_Funcoes.h"
#include "wholefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <csignal>

using namespace ts::forms;
using Mode = TestHttpServer::Mode;

namespace {

const QByteArray kPacote = "2012.03.01.1a2012.05.10.2.zip";

struct Box {
    QString text, title;
    unsigned flags;
};

} // namespace

class TestUpdateRecorder : public QObject {
    Q_OBJECT

    QList<Box> boxes;
    int answer = IDNO;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;

    QString ini() const { return dir->filePath("TevraSentravVideo.ini"); }
    QByteArray startupQuery(const QByteArray &versao, const QByteArray &guid = {}) const
    {
        return "/adm/versao.asp?versao=" + versao + "&produto=TEVRASENTRAVVIDEO&guid=" + guid;
    }

private slots:
    void initTestCase()
    {
        TApplication::SetTitle(QStringLiteral("Tevra Sentrav Vídeo 2012"));
        SetMessageBoxHook([this](const QString &t, const QString &ti, unsigned f) {
            boxes.append({t, ti, f});
            return (f & 0x0F) == MB_YESNO ? answer : int(IDOK);
        });
    }

    void init()
    {
        // The end of a recorder window tells the application to end, which makes every event
        // loop started afterwards return at once; a short run of the main loop clears that.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        boxes.clear();
        answer = IDNO;
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        qputenv("TS_UPDATE_HOST", server->host());
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "2000");
    }

    // Which replies offer an update at start-up: the words in any letter case do not, blank
    // replies do not, anything else does (the word tests do not trim).
    void offer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("offered");
        QTest::newRow("nada") << QByteArray("nada") << false;
        QTest::newRow("Erro") << QByteArray("Erro") << false;
        QTest::newRow("SEMPERMISSAO") << QByteArray("SEMPERMISSAO") << false;
        QTest::newRow("NADA and a line break") << QByteArray("NADA\r\n") << true;
        QTest::newRow("whole page") << QByteArray("<html><body>NADA</body></html>") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blanks and line breaks") << QByteArray("  \r\n\t ") << false;
        QTest::newRow("package name") << kPacote << true;
    }
    void offer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, offered);
        WriteWholeFile(ini(), "[System]\nsVersao=2012.00.00.0\n");
        server->route(startupQuery("2012.00.00.0"), reply);
        {
            TfrmGravaVideo w(dir->path());
            w.Create();
            QTRY_VERIFY(!w.IdHTTP1->Busy()); // the reply is handled when it comes
            QCOMPARE(w.FrmAtualizacao, nullptr);
        }
        QCOMPARE(server->requests().first(),
                 QByteArray("GET /adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&guid= HTTP/1.1"));
        QVERIFY(server->headers().first().contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        QCOMPARE(boxes.size(), offered ? 1 : 0);
        if (offered) {
            QCOMPARE(boxes[0].text, QStringLiteral("Há uma nova atualização disponível. Deseja atualizar agora?"));
            QCOMPARE(boxes[0].title, QStringLiteral("Tevra Sentrav Vídeo"));
            QCOMPARE(boxes[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION));
        }
        // Answered No (or nothing offered): no update window, nothing more asked of the service.
        QCOMPARE(server->requests().size(), 1);
    }

    // The start-up sends what the file holds: no version, and a client identifier set by hand.
    void startupSendsTheStoredValues()
    {
        WriteWholeFile(ini(), "[System]\nsGuid=ABC-1\n");
        server->route("/adm/*", "NADA");
        {
            TfrmGravaVideo w(dir->path());
            w.Create();
            QTRY_VERIFY(!w.IdHTTP1->Busy());
        }
        QCOMPARE(server->requests(), QList<QByteArray>{"GET " + startupQuery("", "ABC-1") + " HTTP/1.1"});
        QVERIFY(ReadWholeFile(ini()).contains("sGuid=ABC-1\n"));
        QVERIFY(boxes.isEmpty());
    }

    // A service that never answers, trickles its reply, or is not there at all: the start-up
    // does not wait for it, automatic recording starts on time, and the window can go at once.
    void unreachableServiceDoesNotHoldTheStartUp_data()
    {
        QTest::addColumn<QString>("service");
        QTest::newRow("never answers") << "silent";
        QTest::newRow("trickles a byte a second") << "trickle";
        QTest::newRow("nobody listening") << "none";
    }
    void unreachableServiceDoesNotHoldTheStartUp()
    {
        QFETCH(QString, service);
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "5000");
        if (service == "silent") {
            server->route("/adm/*", "", Mode::Silent);
        } else if (service == "trickle") {
            TestHttpServer::Reply r;
            r.body = kPacote;
            r.mode = Mode::Slow;
            r.chunk = 1;
            r.delayMs = 1000;
            server->route("/adm/*", r);
        } else {
            const QByteArray host = server->host();
            server.reset();
            qputenv("TS_UPDATE_HOST", host);
        }
        QElapsedTimer clock;
        {
            TfrmGravaVideo w(dir->path());
            w.Create();
            QVERIFY(w.TimerInicio->Enabled()); // the start-up ran to its end
            // The automatic start fires on its time while the query is still under way.
            QTRY_VERIFY_WITH_TIMEOUT(!w.TimerInicio->Enabled(), 5000);
            if (service != "none")
                QVERIFY(w.IdHTTP1->Busy());
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(boxes.isEmpty());
    }

    // Yes: the update runs, the new version is stored in the file and in the live settings, and
    // the end of the program keeps it.
    void acceptedUpdateStoresTheNewVersion()
    {
        WriteWholeFile(ini(), "[System]\nsVersao=\n");
        WriteWholeFile(dir->filePath("leiame.txt"), "old");
        answer = IDYES;
        server->route(startupQuery(""), kPacote);
        server->route("/", "site");
        const QByteArray query = "/adm/versao.asp?versao=" + VersaoSistema().toUtf8()
                                 + "&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=";
        server->route(query, kPacote);
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote,
                      ZipBytes(dir->filePath("p.zip"), {{"leiame.txt", "new"}}));
        server->route("/adm/versao_atualiza_cliente.asp*", "ok");
        {
            TfrmGravaVideo w(dir->path());
            w.Create();
            QTRY_COMPARE_WITH_TIMEOUT(w.sVersao, QStringLiteral("2012.05.10.2"), 15000);
            QCOMPARE(w.FrmAtualizacao, nullptr);
            QVERIFY(ReadWholeFile(ini()).contains("sVersao=2012.05.10.2\n"));
        }
        QVERIFY(ReadWholeFile(ini()).contains("sVersao=2012.05.10.2\n"));
        QCOMPARE(ReadWholeFile(dir->filePath("leiame.txt")), QByteArray("new"));
        QCOMPARE(ReadWholeFile(dir->filePath("leiame-old.txt")), QByteArray("old"));
        // With no stored version the update window sends the program's own version text.
        QVERIFY(server->requests().contains("GET " + query + " HTTP/1.1"));
        QCOMPARE(boxes.size(), 2);
    }

    // The settings page's button opens the window idle; closed without an installation it
    // leaves the stored version alone.
    void updateButtonOpensTheWindowIdle()
    {
        WriteWholeFile(ini(), "[System]\nsVersao=2012.01.00.0\n");
        server->route("/adm/*", "NADA");
        TfrmGravaVideo w(dir->path());
        w.Create();
        QTRY_VERIFY(!w.IdHTTP1->Busy());
        server->clear();
        QTimer::singleShot(0, this, [&]() {
            QVERIFY(w.FrmAtualizacao && w.FrmAtualizacao->isVisible());
            QVERIFY(w.FrmAtualizacao->ConnectButton->isEnabled());
            QCOMPARE(w.FrmAtualizacao->Versao, QStringLiteral("2012.01.00.0"));
            w.FrmAtualizacao->BFecharClick();
        });
        w.btnVerificarAtualizacoes->click();
        QCOMPARE(w.FrmAtualizacao, nullptr);
        QCOMPARE(w.sVersao, QStringLiteral("2012.01.00.0"));
        QVERIFY(ReadWholeFile(ini()).contains("sVersao=2012.01.00.0\n"));
        QVERIFY(server->requests().isEmpty());
    }

    // The real program in a program folder of its own: it offers the update, installs a package
    // that replaces the program file itself and a file beside it, and the next start sends the
    // new version.
    void endToEnd()
    {
        ProgramOnX x;
        if (const QString missing = x.Missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));

        const QString prog = dir->filePath("programa");
        const QString tmp = dir->filePath("tmp");
        QVERIFY(QDir().mkpath(prog) && QDir().mkpath(tmp));
        const QString exe = prog + "/TevraSentravVideo";
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo", exe));
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo.lcf", prog + "/TevraSentravVideo.lcf"));
        WriteWholeFile(prog + "/leiame.txt", "old notes");
        const QByteArray program = ReadWholeFile(exe);

        server->route("/", "site");
        server->route(startupQuery(""), kPacote);
        server->route("/adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=", kPacote);
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote,
                      ZipBytes(dir->filePath("p.zip"),
                               {{"TevraSentravVideo", program, false, true}, {"leiame.txt", "new notes"}}));
        server->route("/adm/versao_atualiza_cliente.asp*", "ok");
        server->route(startupQuery("2012.05.10.2"), "NADA");

        QProcessEnvironment env = x.Env();
        env.insert("TMPDIR", tmp);
        env.insert("TS_UPDATE_HOST", QString::fromLatin1(server->host()));
        auto xdo = [&](const QStringList &args) { return x.Xdo(args); };
        auto answer = [&](const QString &title, const std::function<bool()> &answered) { return x.Answer(title, answered); };
        auto asked = [&](const QByteArray &line) { return server->requests().contains("GET " + line + " HTTP/1.1"); };

        QProcess recorder;
        recorder.setProcessEnvironment(env);
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(exe);
        QVERIFY(recorder.waitForStarted());
        // Yes: the update starts with the connection test.
        QVERIFY2(answer("^Tevra Sentrav V.+deo$", [&]() { return asked("/"); }), "no update question");
        // OK: the launcher stores the new version once the window has closed.
        QVERIFY2(answer("^Tevra Sentrav V.+deo 2012$",
                        [&]() { return ReadWholeFile(prog + "/TevraSentravVideo.ini").contains("sVersao=2012.05.10.2"); }),
                 "no outcome message");
        QVERIFY(xdo({"search", "--sync", "--onlyvisible", "--name", "^Tevra Sentrav V.+deo$"})); // the main window
        ::kill(pid_t(recorder.processId()), SIGTERM);
        QVERIFY(recorder.waitForFinished(15000));

        QCOMPARE(ReadWholeFile(prog + "/leiame.txt"), QByteArray("new notes"));
        QCOMPARE(ReadWholeFile(prog + "/leiame-old.txt"), QByteArray("old notes"));
        QCOMPARE(ReadWholeFile(prog + "/TevraSentravVideo-old"), program);
        QVERIFY(QFileInfo(exe).isExecutable());
        QVERIFY(ReadWholeFile(prog + "/TevraSentravVideo.ini").contains("sVersao=2012.05.10.2\n"));
        QVERIFY(QDir(prog + "/Atualizacoes").isEmpty());

        // The next start asks with the new version, is told there is nothing, and asks nothing.
        server->clear();
        recorder.start(exe);
        QVERIFY(recorder.waitForStarted());
        QVERIFY(xdo({"search", "--sync", "--onlyvisible", "--name", "^Tevra Sentrav V.+deo$"}));
        ::kill(pid_t(recorder.processId()), SIGTERM);
        QVERIFY(recorder.waitForFinished(15000));
        QCOMPARE(server->requests(), QList<QByteArray>{"GET " + startupQuery("2012.05.10.2") + " HTTP/1.1"});

        // Ended from outside while the update question waits: the program ends, keeping its file.
        server->route(startupQuery("2012.05.10.2"), "2012.05.10.2a2012.06.01.0.zip");
        recorder.start(exe);
        QVERIFY(recorder.waitForStarted());
        QVERIFY(xdo({"search", "--sync", "--onlyvisible", "--name", "^Tevra Sentrav V.+deo$"}));
        ::kill(pid_t(recorder.processId()), SIGTERM);
        QVERIFY(recorder.waitForFinished(15000));
        QVERIFY(ReadWholeFile(prog + "/TevraSentravVideo.ini").contains("sVersao=2012.05.10.2\n"));

        // Ended from outside while a request trickles a byte a second: the start-up query, the
        // connection test, the download. The program ends within a few seconds all the same.
        const QByteArray offer = "2012.05.10.2a2012.06.01.0.zip";
        const QByteArray download = "/adm/atualiza/TEVRASENTRAVVIDEO/" + offer;
        TestHttpServer::Reply trickle;
        trickle.body = QByteArray(100000, 'x');
        trickle.mode = Mode::Slow;
        trickle.chunk = 1;
        trickle.delayMs = 1000;
        for (const QByteArray &slow : {startupQuery("2012.05.10.2"), QByteArray("/"), download}) {
            server->route(startupQuery("2012.05.10.2"), offer);
            server->route("/", "site");
            server->route("/adm/versao.asp?versao=2012.05.10.2&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=", offer);
            server->route(slow, trickle);
            server->clear();
            recorder.start(exe);
            QVERIFY(recorder.waitForStarted());
            if (slow != startupQuery("2012.05.10.2"))
                QVERIFY2(answer("^Tevra Sentrav V.+deo$", [&]() { return asked("/"); }), "no update question");
            QTRY_VERIFY_WITH_TIMEOUT(asked(slow), 20000);
            QTest::qWait(500);
            ::kill(pid_t(recorder.processId()), SIGTERM);
            QVERIFY2(recorder.waitForFinished(5000), slow.constData());
        }
        QVERIFY(ReadWholeFile(prog + "/TevraSentravVideo.ini").contains("sVersao=2012.05.10.2\n"));
        QCOMPARE(ReadWholeFile(exe), program);
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestUpdateRecorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_recorder.moc"
