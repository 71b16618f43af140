// The real recorder, on an X display of its own, against an update service that sends what a
// broken or hostile one would: a history page whose pictures name pipes and devices, and an
// offer that comes while automatic recording starts.
#include "application.h"
#include "httpserver.h"
#include "makezip.h"
#include "programonx.h"
#include "wholefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace ts::forms;
using Mode = TestHttpServer::Mode;

namespace {

const QByteArray kPacote = "2012.00.00.0a2012.05.10.2.zip";
const QByteArray kStartupQuery = "/adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&guid=";
const QByteArray kVersionQuery = "/adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=";
const QByteArray kHistory = "/historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.00.00.0";
const QString kMainTitle = QStringLiteral("^Tevra Sentrav V.+deo$");
const QString kMessageTitle = QStringLiteral("^Tevra Sentrav V.+deo 2012$");
const QString kUpdateTitle = QStringLiteral("^Verificar atualiza");
const QString kHistoryTitle = QStringLiteral("^Hist.+rico de Atualiza");

// Finished recordings: start "a" end.
QStringList finished(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^\\d{10}a\\d{10}\\.avi$"));
    return QDir(folder).entryList(QDir::Files, QDir::Name).filter(name);
}

} // namespace

class TestUpdateProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<ProgramOnX> x;
    QString prog, rec;

    bool asked(const QByteArray &target) const { return server->requests().contains("GET " + target + " HTTP/1.1"); }

    // The recorder in a program folder of its own, recording the test pattern by itself into
    // files of one minute.
    void settings(const QByteArray &autoRecord)
    {
        WriteWholeFile(prog + "/TevraSentravVideo.ini",
                       "[System]\nsVersao=2012.00.00.0\niVideoAtivo=1\niSomAtivo=0\n[Configuracao]\nsAutoGravar=" + autoRecord
                           + "\niDiasGravar=30\niTempoGravar=1\nsLocalSalvar=" + QFile::encodeName(rec)
                           + "\n[Fonte]\nsVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=5\n");
    }

    void start(QProcess &recorder)
    {
        QProcessEnvironment env = x->Env();
        env.insert("TMPDIR", dir->filePath("tmp"));
        env.insert("TS_UPDATE_HOST", QString::fromLatin1(server->host()));
        env.insert("QT_LOGGING_RULES", "ts.*.info=true");
        recorder.setProcessEnvironment(env);
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(prog + "/TevraSentravVideo", {});
        QVERIFY(recorder.waitForStarted());
    }

    // Ends the program as the system does; it must be gone within five seconds.
    void terminate(QProcess &recorder)
    {
        ::kill(pid_t(recorder.processId()), SIGTERM);
        QVERIFY2(recorder.waitForFinished(5000), "SIGTERM did not end the program within 5 s");
        QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    }

    // Presses Return in a box of that title until it has gone.
    bool dismiss(const QString &title, int ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && !x->BoxShown(title))
            QTest::qWait(200);
        return x->Answer(title, [&]() { return !x->BoxShown(title); }, QStringLiteral("Return"), 10000);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        x = std::make_unique<ProgramOnX>();
        if (const QString missing = x->Missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        prog = dir->filePath("programa");
        rec = dir->filePath("gravacoes");
        for (const QString &d : {prog, rec, dir->filePath("tmp")})
            QVERIFY(QDir().mkpath(d));
        QVERIFY(QFile::copy(TS_BIN "/TevraSentravVideo", prog + "/TevraSentravVideo"));
        QFile::copy(TS_BIN "/TevraSentravVideo.lcf", prog + "/TevraSentravVideo.lcf");
        server->route("/", "site");
        server->route("/adm/versao_atualiza_cliente.asp*", "ok");
    }

    void cleanup()
    {
        x.reset();
        server.reset();
        dir.reset();
    }

    // A history page whose pictures and style sheets name a pipe held open, standard input, a
    // device without end and local files, shown while the recorder records: the program opens
    // none of them, the recording goes on to its next file, and SIGTERM ends the program.
    void historyPageOpensNoLocalPath()
    {
        // A pipe whose other end stays open, as file descriptor 251 of the program.
        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        QVERIFY(::dup2(pipeFds[0], 251) == 251);
        ::close(pipeFds[0]);
        const auto closePipe = qScopeGuard([&]() {
            ::close(251);
            ::close(pipeFds[1]);
        });
        QVERIFY(::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC) == 0);

        const QString picture = prog + "/foto.png";
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(picture));
        const QStringList local{"/proc/self/fd/251", "/proc/self/fd/0", "/dev/stdin", "/dev/zero", picture, "foto.png"};
        QByteArray page = "<html><head><link rel=\"stylesheet\" href=\"/dev/stdin\">"
                          "<style>@import url(/dev/zero);</style></head><body><h2>Vers\xC3\xA3o 2012.05.10.2</h2>";
        for (const QString &path : local)
            page += "<img src=\"" + path.toUtf8() + "\"><img src=\"file://" + QFileInfo(path).absoluteFilePath().toUtf8() + "\">";
        page += "<table background=\"/dev/zero\"><tr><td style=\"background-image: url(/dev/stdin)\">Fim</td></tr></table>"
                "</body></html>";
        TestHttpServer::Reply reply;
        reply.body = page;
        reply.extraHeaders = "Content-Type: text/html; charset=UTF-8\r\n";
        server->route(kHistory, reply);
        server->route(kStartupQuery, kPacote);
        server->route(kVersionQuery, "NADA");
        settings("S");

        const QString trace = dir->filePath("opens.txt");
        x->Env().insert("LD_PRELOAD", TS_OPENTRACE);
        x->Env().insert("OPEN_TRACE", trace);
        // A sanitized program takes a library loaded ahead of the sanitizer's runtime.
        const QString asan = x->Env().value("ASAN_OPTIONS");
        x->Env().insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + u':') + "verify_asan_link_order=0");
        QProcess recorder;
        start(recorder); // its standard input: a pipe this test keeps open
        // Yes to the offer; the service then has nothing, which the window says.
        QVERIFY2(x->Answer(kMainTitle, [&]() { return asked("/"); }),
                 "no update question");
        QVERIFY2(dismiss(kMessageTitle), "no message that there is nothing new");
        QTRY_VERIFY_WITH_TIMEOUT(!x->Visible(kUpdateTitle).isEmpty(), 10000);
        // "Histórico de Atualizações" at the foot of the update window.
        QVERIFY(x->Click(kUpdateTitle, QPoint(100, 330)));
        QTRY_VERIFY_WITH_TIMEOUT(asked(kHistory), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!x->Visible(kHistoryTitle).isEmpty(), 10000);

        // The recording under way goes on to its next file meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!finished(rec).isEmpty(), 120000);
        QVERIFY(!x->Visible(kHistoryTitle).isEmpty());
        terminate(recorder);

        const QList<QByteArray> opens = ReadWholeFile(trace).split('\n');
        QVERIFY2(opens.contains(QFile::encodeName(prog + "/TevraSentravVideo.ini")), "the trace saw nothing");
        QStringList opened;
        for (const QByteArray &line : opens)
            for (const QString &path : local)
                if (QString::fromUtf8(line).endsWith(path))
                    opened << QString::fromUtf8(line);
        QVERIFY2(opened.isEmpty(), qPrintable(opened.join(", ")));
        // The recording was stopped and its last file named by its end too.
        QVERIFY(finished(rec).size() >= 2);
        QCOMPARE(QDir(rec).entryList(QDir::Files).size(), finished(rec).size());
    }

    // Automatic recording and an offer at start-up: the question is shown and answered while
    // the recording goes on, whether it comes before the automatic start or after the window
    // hid; a window the question found shown is not hidden until the question is answered.
    void startupQuestionWithAutomaticRecording_data()
    {
        QTest::addColumn<int>("replyAfterMs");
        QTest::newRow("offer at once") << 0;
        QTest::newRow("offer after the window hid") << 4000;
    }
    void startupQuestionWithAutomaticRecording()
    {
        QFETCH(int, replyAfterMs);
        // The window hides into the notification area.
        if (const QString missing = x->StartDesktop(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        TestHttpServer::Reply offer;
        offer.body = kPacote;
        if (replyAfterMs > 0) {
            offer.mode = Mode::Slow;
            offer.chunk = 1;
            offer.delayMs = replyAfterMs / int(kPacote.size());
        }
        server->route(kStartupQuery, offer);
        settings("S");
        QProcess recorder;
        start(recorder);
        auto mainShown = [&]() {
            for (const ProgramOnX::Window &w : x->Visible(kMainTitle))
                if (w.height >= 300)
                    return true;
            return false;
        };
        auto recording = [&]() {
            const QFileInfoList files = QDir(rec).entryInfoList(QDir::Files);
            return !files.isEmpty() && files.first().size() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(x->BoxShown(kMainTitle), 30000);
        const bool shownWithQuestion = mainShown();
        // The recording starts under the question.
        QTRY_VERIFY_WITH_TIMEOUT(recording(), 30000);
        QVERIFY(x->BoxShown(kMainTitle));
        QCOMPARE(mainShown(), shownWithQuestion);
        const qint64 before = QDir(rec).entryInfoList(QDir::Files).first().size();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(rec).entryInfoList(QDir::Files).first().size() > before, 30000);
        // No: the window hides, the recording goes on, nothing more is asked of the service.
        QVERIFY2(x->Answer(kMainTitle, [&]() { return !x->BoxShown(kMainTitle); }, QStringLiteral("Escape"), 20000),
                 "the question could not be answered");
        QTRY_VERIFY_WITH_TIMEOUT(!mainShown(), 10000);
        const qint64 after = QDir(rec).entryInfoList(QDir::Files).first().size();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(rec).entryInfoList(QDir::Files).first().size() > after, 30000);
        terminate(recorder);
        QCOMPARE(server->requests(), QList<QByteArray>{"GET " + kStartupQuery + " HTTP/1.1"});
        QCOMPARE(finished(rec).size(), 1);
    }

    // SIGTERM while an update is being unpacked, copied beside its targets or renamed into
    // place: the program ends within five seconds, and the program folder is as it was before
    // the update or as the update leaves it, never between; the stored version goes with it.
    void sigtermDuringInstallation_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("signalledWhen");
        QTest::newRow("unpacking") << "before or after" << "Atualizacoes/f000.bin";
        QTest::newRow("copying beside the targets") << "before or after" << ".atualizacao-0.novo";
        QTest::newRow("renaming into place") << "after" << "f000-old.bin";
    }
    void sigtermDuringInstallation()
    {
        QFETCH(QString, moment);
        QFETCH(QString, signalledWhen);
        constexpr int kFiles = 200;
        QList<ZipEntry> package;
        QRandomGenerator random(7);
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
            WriteWholeFile(prog + "/" + name, "old " + name.toUtf8());
            QByteArray data(256 * 1024, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            package.append({name, data});
        }
        const QByteArray zip = ZipBytes(dir->filePath("p.zip"), package);
        QVERIFY(!zip.isEmpty());
        server->route(kStartupQuery, kPacote);
        server->route(kVersionQuery, kPacote);
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, zip);
        settings("N");

        QProcess recorder;
        start(recorder);
        QVERIFY2(x->Answer(kMainTitle, [&]() { return asked("/"); }), "no update question");
        const QString trigger = prog + "/" + signalledWhen;
        QVERIFY2(QTest::qWaitFor([&]() { return QFileInfo::exists(trigger); }, 60000), qPrintable(trigger));
        terminate(recorder);

        const QByteArray ini = ReadWholeFile(prog + "/TevraSentravVideo.ini");
        int installed = 0, setAside = 0;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
            installed += ReadWholeFile(prog + "/" + name) == package[i].data;
            setAside += ReadWholeFile(prog + "/" + name.chopped(4) + "-old.bin") == "old " + name.toUtf8();
        }
        const QStringList staged = QDir(prog).entryList({".atualizacao-*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(staged.isEmpty(), qPrintable(staged.join(", ")));
        const bool after = installed == kFiles && setAside == kFiles && ini.contains("sVersao=2012.05.10.2\n");
        const bool before = installed == 0 && setAside == 0 && ini.contains("sVersao=2012.00.00.0\n");
        QVERIFY2(before || after, qPrintable(QStringLiteral("%1 of %2 files installed, %3 set aside")
                                                 .arg(installed).arg(kFiles).arg(setAside)));
        if (moment == "after")
            QVERIFY(after);
        qInfo() << "signalled while" << QTest::currentDataTag() << "- the program folder is as" << (after ? "after" : "before");
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestUpdateProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_program.moc"
