// The update window and the history window against a real HTTP server on 127.0.0.1, with real
// zip archives and real file system faults.
#include "immutable.h"
#include "application.h"
#include "dialogs.h"
#include "frmatualizacao.h"
#include "frmhistorico.h"
#include "httpserver.h"
#include "lcf.h"
#include "makezip.h"
#include "protocol.h"
#include "windowtexts.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace ts::forms;
using namespace ts::update;
using Mode = TestHttpServer::Mode;

namespace {

// The package name the version query answers with in most tests; the window downloads it from
// "/adm/atualiza/TEVRASENTRAVVIDEO/" plus this name, and the text after the lower-case "a", less
// ".zip", is the new version the tests expect (2012.05.10.2).
const QByteArray kPacote = "2012.03.01.1a2012.05.10.2.zip";
// The exact request the window built by frm() must send: version 2012.00.00.0, the product and
// alias set there, and an empty guid. A route keyed on it only answers when every byte of the
// query matches.
const QByteArray kVersionQuery = "/adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=";

// One message box caught by the hook set in initTestCase: its text, and the flags the window
// passed, which tests compare against MB_ICONHAND.
struct Box {
    QString text;
    unsigned flags;
};

// Gives the entries of an archive other permissions: a mode, or -1 for none at all (the host
// MS-DOS, as zip tools on Windows write them).
bool setModes(const QString &archive, const QMap<QString, int> &modes)
{
    // zip_open with no flags opens the existing archive in place. Its changes are only written
    // when zip_close succeeds.
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), 0, &error);
    if (!za)
        return false;
    // Each key is an entry name. For a mode such as 0644 the Unix attribute becomes (S_IFREG |
    // 0644) << 16, because zip stores the Unix mode in the high 16 bits.
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        const zip_int64_t i = zip_name_locate(za, it.key().toUtf8().constData(), 0);
        const bool dos = it.value() < 0;
        // An entry that is not found, or whose attributes cannot be set, discards every change and
        // returns false, so a half-changed archive never reaches the server.
        if (i < 0 || zip_file_set_external_attributes(za, zip_uint64_t(i), 0, dos ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX,
                                                       dos ? 0x20 : zip_uint32_t(S_IFREG | it.value()) << 16) != 0) {
            zip_discard(za);
            return false;
        }
    }
    // A false result from zip_close also fails routePackage's QVERIFY.
    return zip_close(za) == 0;
}

// The resource the history page gets for every name: one transparent pixel.
bool isBlank(const QVariant &v)
{
    // value<QImage>() yields a null image for a variant holding anything else. The metatype test
    // then fails first, so text, URLs or empty variants never pass as blank.
    const QImage image = v.value<QImage>();
    return v.metaType() == QMetaType::fromType<QImage>() && image.size() == QSize(1, 1) && image.pixelColor(0, 0).alpha() == 0;
}

// The permission bits of a path as the installer left them, setuid, setgid and sticky included; -1
// when the path does not exist.
int modeOf(const QString &path)
{
    struct stat st;
    // lstat is used rather than stat, so a symbolic link reports its own mode and not that of its
    // target.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The image index of each of the six step rows, joined into one string. Tests compare it whole,
// for example "111111" after a full update and "000000" for a window that was never started.
QString images(TFrmAtualizacaoSemBanco *w)
{
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QString::number(w->TreeView1->ImageIndex(i));
    return s;
}

} // namespace

// Each private slot is one test, run by QTest::qExec in main. init and cleanup give every test a
// new temporary program folder, a new local server and an empty list of captured messages.
class TestUpdateWindow : public QObject {
    Q_OBJECT

    QList<Box> boxes;
    // Recreated in init and dropped in cleanup, which removes the folder with everything the
    // update wrote to it.
    std::unique_ptr<QTemporaryDir> program;
    // Its host is exported as TS_UPDATE_HOST in init, so every request of the windows goes to this
    // server.
    std::unique_ptr<TestHttpServer> server;

    // With no name this gives the program folder itself. That is how the tests take its folder
    // name and build paths beside it.
    QString prog(const QString &name = {}) const { return program->filePath(name); }
    // The texts of the captured message boxes, in the order they were shown; tests compare the
    // whole list, so an extra or missing message fails.
    QStringList texts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }

    // Product, alias, guid and version are chosen so that the window's version query is exactly
    // kVersionQuery.
    std::unique_ptr<TFrmAtualizacaoSemBanco> frm()
    {
        auto w = std::make_unique<TFrmAtualizacaoSemBanco>(program->path());
        w->Produto = kProduct;
        w->Alias = kAlias;
        w->Guid = QString();
        w->Versao = QStringLiteral("2012.00.00.0");
        return w;
    }

    // Starts the update and waits until the version reply has been handled.
    void conectar(TFrmAtualizacaoSemBanco *w)
    {
        // After the click the test waits up to 10 s for the browser to stop being busy.
        // processEvents then lets work queued by the last reply run before the test checks
        // anything.
        Guarded([w]() { w->ConnectButtonClick(); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->WebBrowser1->Busy(), 10000);
        QCoreApplication::processEvents();
    }

    // Builds the package from the entries, optionally rewrites their permissions, and serves its
    // bytes at the download path of kPacote.
    void routePackage(const QList<ZipEntry> &entries, const QMap<QString, int> &modes = {})
    {
        // The archive is built next to the program folder, not inside it, so listings of the
        // program folder never see it. The folder's unique name in the file name keeps it distinct
        // between tests.
        const QString path = program->filePath("../p-" + QFileInfo(prog()).fileName() + ".zip");
        QVERIFY(MakeZip(path, entries));
        if (!modes.isEmpty())
            QVERIFY(setModes(path, modes));
        // The route keeps its own copy of the bytes, so the archive file is removed at once.
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, ReadWholeFile(path));
        QFile::remove(path);
    }

private slots:
    // initTestCase runs once, before every other test.
    void initTestCase()
    {
        TApplication::SetTitle(QStringLiteral("Tevra Sentrav Vídeo 2012"));
        // Every message box is recorded and answered with OK at once, so no modal dialog blocks a
        // test and each message can be compared later.
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned f) {
            boxes.append({t, f});
            return int(IDOK);
        });
        // The expected figures such as "0,012.50 KB" depend on this locale. numberPatterns
        // switches to German briefly and then restores it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ::umask(022);
    }

    // The state each test starts from. The 2000 ms time limit is the default; closeEndsTheStep and
    // outcomes override it.
    void init()
    {
        boxes.clear();
        program = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        qputenv("TS_UPDATE_HOST", server->host());
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "2000");
        // The root page answers the window's connection test, which every update begins with.
        server->route("/", "<html><body>site</body></html>");
        // The report the window sends after a successful update. The request's query string
        // varies, so it is routed with a trailing asterisk.
        server->route("/adm/versao_atualiza_cliente.asp*", "ok");
    }

    // The server is stopped before the program folder is removed.
    void cleanup()
    {
        server.reset();
        program.reset();
    }

    // A whole update: the requests byte for byte, files replaced with their backups, the
    // update folder emptied, the new version, the completion report.
    void successfulUpdate()
    {
        // The old program is marked executable by its owner; the check at the end shows the new
        // file keeps that bit.
        WriteWholeFile(prog("app.bin"), "old program");
        QFile::setPermissions(prog("app.bin"), QFile::permissions(prog("app.bin")) | QFile::ExeOwner);
        // A file left in the update folder from an earlier run; the listing at the end shows it is
        // gone.
        WriteWholeFile(prog("Atualizacoes/sobra.txt"), "left from before");
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program", false, true}, {"leia.txt", "new text"}});
        {
            auto w = frm();
            QSignalSpy closed(w.get(), &TFrmAtualizacaoSemBanco::Closed);
            conectar(w.get());
            // The window closes itself after a successful update and emits Closed exactly once.
            QCOMPARE(closed.count(), 1);
            QCOMPARE(texts(), QStringList{"Atualização concluída com sucesso.\n\n"
                                          "Reinicie o sistema para que as atualizações tenham efeito."});
            QCOMPARE(images(w.get()), QStringLiteral("111111"));
            QCOMPARE(w->LStatus->Caption(), QStringLiteral("Concluído"));
            QCOMPARE(w->NovaVersao, QStringLiteral("2012.05.10.2"));
            QVERIFY(!w->Falhou);
            QVERIFY(!w->IdAntiFreeze1->Active());
            // CutTexts lists the texts that do not fit whole in their boxes; an empty list means
            // every text is shown entire.
            const QStringList cut = CutTexts(w.get());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new program"));
        // The replaced file is kept with "-old" put before its extension: app.bin becomes
        // app-old.bin.
        QCOMPARE(ReadWholeFile(prog("app-old.bin")), QByteArray("old program"));
        QVERIFY(QFileInfo(prog("app.bin")).isExecutable());
        QCOMPARE(ReadWholeFile(prog("leia.txt")), QByteArray("new text"));
        // leia.txt had no earlier version, so it gets no backup.
        QVERIFY(!QFileInfo::exists(prog("leia-old.txt")));
        QCOMPARE(QDir(prog("Atualizacoes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());

        // The version report can arrive after the window has closed, so the test waits for all
        // four requests: connection test, version query, download and report. The report carries
        // no alias.
        QTRY_COMPARE(server->requests().size(), 4);
        QCOMPARE(server->requests(),
                 (QList<QByteArray>{"GET / HTTP/1.1", "GET " + kVersionQuery + " HTTP/1.1",
                                    "GET /adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote + " HTTP/1.1",
                                    "GET /adm/versao_atualiza_cliente.asp?versao=2012.00.00.0"
                                    "&produto=TEVRASENTRAVVIDEO&guid= HTTP/1.1"}));
        // Only the connection test (request 0) and the download (request 2) are checked for these
        // two headers.
        for (int i : {0, 2}) {
            QVERIFY(server->headers()[i].contains("\r\nAccept: text/html, */*\r\n"));
            QVERIFY(server->headers()[i].contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        }
    }

    // "Fechar" pressed during any request: the request stops, the window closes at once, no
    // message, nothing installed.
    void closeEndsTheStep_data()
    {
        // Each row names the one path that trickles; the close is pressed while that request is
        // running.
        QTest::addColumn<QByteArray>("trickling");
        QTest::newRow("connection test") << QByteArray("/");
        QTest::newRow("version query") << kVersionQuery;
        QTest::newRow("download") << QByteArray("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote);
    }
    void closeEndsTheStep()
    {
        QFETCH(QByteArray, trickling);
        // A 30 s limit means no timeout can end the step within the 10 s this test waits for.
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "30000");
        server->route(kVersionQuery, kPacote);
        // A 40000-byte leia.txt; it must never appear in the program folder.
        routePackage({{"leia.txt", QByteArray(40000, 'n')}});
        TestHttpServer::Reply slow;
        // 100000 bytes in 1024-byte chunks every 500 ms is about 98 chunks, roughly 49 s, far past
        // the 10 s the test allows for the close.
        slow.body = QByteArray(100000, 'x');
        slow.mode = Mode::Slow;
        slow.chunk = 1024;
        slow.delayMs = 500; // above the download's floor on the rate, so only Close ends it
        server->route(trickling, slow);
        auto w = frm();
        w->show();
        QSignalSpy closed(w.get(), &TFrmAtualizacaoSemBanco::Closed);
        QTimer press;
        // The timer polls every 50 ms. It clicks only once the trickling request has reached the
        // server, so the close always falls inside that step.
        connect(&press, &QTimer::timeout, this, [&]() {
            if (server->requests().contains("GET " + trickling + " HTTP/1.1")) {
                press.stop();
                QTest::mouseClick(w->BFechar, Qt::LeftButton); // delivered like the operator's click
            }
        });
        press.start(50);
        QElapsedTimer clock;
        clock.start();
        Guarded([&]() { w->ConnectButtonClick(); });
        // Closed must come within 10 s, well before the roughly 49 s the trickle alone would take.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!w->isVisible());
        QVERIFY(boxes.isEmpty());
        QVERIFY(w->NovaVersao.isEmpty());
        // The download never completed, so nothing was installed.
        QVERIFY(!QFileInfo::exists(prog("leia.txt")));
        // The browser is no longer busy, so no request is left running after the close.
        QVERIFY(!w->WebBrowser1->Busy());
    }

    // Each outcome of the connection, the version reply and the download: the messages, the
    // step images, the start button and the failure flag.
    void outcomes_data()
    {
        // scenario picks the server behaviour in outcomes. messages is the expected list of box
        // texts, steps the expected images() string, and falhou the expected failure flag. An
        // empty lastRequest means the last request is not checked.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("falhou");
        QTest::addColumn<QByteArray>("lastRequest");

        const QString erro = "Erro, não foi possível efetuar a atualização\n\n";
        const QString baixar = "Não foi possível baixar o arquivo de atualização\n\n";
        const QString recusou = "O serviço recusou o pedido";
        const QString semResposta = "O serviço não respondeu a tempo";
        const QString grande = "Resposta grande demais";
        const QString efetuar = "Não foi possível efetuar a atualização";
        const QString semConexao = "Não há conexão com a internet";
        const QString unpack = "Não foi possível efetuar a atualização\n\nErro ao descompactar o arquivo de atualização";
        const QByteArray download = "GET /adm/atualiza/TEVRASENTRAVVIDEO/";
        // "nada", "SEMPERMISSAO" and "Erro" fall to the last branch of outcomes, which serves the
        // scenario name itself as the version reply.
        QTest::newRow("nada") << "nada" << QStringList{"Não há atualizações disponíveis"} << "000000" << false
                              << QByteArray("GET " + kVersionQuery + " HTTP/1.1");
        QTest::newRow("SEMPERMISSAO") << "SEMPERMISSAO" << QStringList{"Cliente sem permissão para atualizações"}
                                      << "122222" << true << QByteArray();
        QTest::newRow("Erro") << "Erro" << QStringList{"Não foi possível baixar o arquivo de atualização"} << "122222"
                              << true << QByteArray();
        // Nothing listens on the port, so the window shows two messages: the refusal and then the
        // lack of a connection.
        QTest::newRow("service refuses the connection") << "refused" << QStringList{erro + recusou, semConexao}
                                                        << "222222" << true << QByteArray();
        QTest::newRow("connection test answered 500") << "root500" << QStringList{erro + recusou} << "222222" << true
                                                      << QByteArray("GET / HTTP/1.1");
        QTest::newRow("connection test redirected") << "root302" << QStringList{erro + recusou} << "222222" << true
                                                    << QByteArray("GET / HTTP/1.1");
        QTest::newRow("service never answers") << "silent" << QStringList{erro + semResposta, semConexao} << "222222"
                                               << true << QByteArray("GET / HTTP/1.1");
        QTest::newRow("connection test trickling") << "rootSlow" << QStringList{erro + semResposta, semConexao}
                                                   << "222222" << true << QByteArray("GET / HTTP/1.1");
        // The server answers the connection test and then closes that connection. The window
        // reports no connection, yet the version query that follows answers NADA and the outcome
        // is not a failure.
        QTest::newRow("service closes after the test")
            << "rootclose" << QStringList{semConexao, "Não há atualizações disponíveis"} << "000000" << false
            << QByteArray();
        QTest::newRow("version query answered 500") << "query500" << QStringList{erro + recusou} << "122222" << true
                                                    << QByteArray();
        QTest::newRow("version query trickling") << "querySlow" << QStringList{erro + semResposta} << "122222" << true
                                                 << QByteArray();
        QTest::newRow("endless version reply") << "queryEndless" << QStringList{erro + grande} << "122222" << true
                                               << QByteArray();
        QTest::newRow("NADA and a line break: a version that cannot be stored")
            << "nadaLF" << QStringList{efetuar} << "122222" << true << QByteArray("GET " + kVersionQuery + " HTTP/1.1");
        QTest::newRow("a whole page: a version that cannot be stored")
            << "page" << QStringList{efetuar} << "122222" << true << QByteArray("GET " + kVersionQuery + " HTTP/1.1");
        QTest::newRow("package name with a line break")
            << "versionLF" << QStringList{efetuar} << "122222" << true << QByteArray("GET " + kVersionQuery + " HTTP/1.1");
        // An empty version reply is taken as a package name, so the window asks for the download
        // folder itself and that request is the last one.
        QTest::newRow("empty reply is a package name")
            << "empty" << QStringList{baixar + "Não encontrado no serviço"} << "112222" << true
            << QByteArray(download + " HTTP/1.1");
        // In these rows the request list is not compared; only the messages, steps and flag are.
        QTest::newRow("download closed by the service") << "hangup" << QStringList{baixar + "Transferência interrompida"}
                                                        << "112222" << true << QByteArray();
        QTest::newRow("download cut short") << "short" << QStringList{baixar + "Transferência interrompida"}
                                            << "112222" << true << QByteArray();
        QTest::newRow("download trickling") << "downloadSlow" << QStringList{baixar + semResposta} << "112222" << true
                                            << QByteArray();
        QTest::newRow("endless package") << "downloadEndless" << QStringList{baixar + grande} << "112222" << true
                                         << QByteArray();
        QTest::newRow("package announced too large") << "downloadHuge" << QStringList{baixar + grande} << "112222"
                                                     << true << QByteArray();
        // From here on the download succeeds and unpacking fails, hence "111222".
        QTest::newRow("package that is no archive") << "junk" << QStringList{unpack} << "111222" << true
                                                    << QByteArray();
        QTest::newRow("entry climbing out") << "slip" << QStringList{unpack} << "111222" << true << QByteArray();
        QTest::newRow("absolute entry") << "absolute" << QStringList{unpack} << "111222" << true << QByteArray();
        QTest::newRow("link entry") << "link" << QStringList{unpack} << "111222" << true << QByteArray();
    }
    void outcomes()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, messages);
        QFETCH(QString, steps);
        QFETCH(bool, falhou);
        QFETCH(QByteArray, lastRequest);

        // A short limit, so the silent and trickling scenarios end within a fraction of a second.
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "300");
        WriteWholeFile(prog("app.bin"), "old program");
        // A path beside the program folder, named after it, where an escaping entry of the slip,
        // absolute and link rows would land; the test checks it never appears.
        const QString fora = QFileInfo(prog("..")).absoluteFilePath() + "/fora-" + QFileInfo(prog()).fileName();
        server->route(kVersionQuery, kPacote);
        // Every scenario starts from a valid package; the branches below replace only the route
        // they are about.
        routePackage({{"app.bin", "new program"}});
        TestHttpServer::Reply r;
        // A server is opened just to get a free port and closed at the end of the block, so
        // connections to that port are refused.
        if (scenario == "refused") {
            int port;
            {
                TestHttpServer gone;
                port = gone.port();
            }
            qputenv("TS_UPDATE_HOST", "127.0.0.1:" + QByteArray::number(port));
        } else if (scenario == "root500" || scenario == "root302") {
            // Both statuses carry a Location header; for 500 it is only an extra header.
            r.status = scenario == "root500" ? 500 : 302;
            r.extraHeaders = "Location: /elsewhere\r\n";
            server->route("/", r);
        } else if (scenario == "silent") {
            server->route("/", "", Mode::Silent);
        } else if (scenario.endsWith("Slow") || scenario.endsWith("Endless") || scenario == "downloadHuge"
                   || scenario == "short") {
            // Trickling at 10 bytes a second: under the silence limit, over the deadline and
            // under the download's floor; endless: over every ceiling.
            r.body = scenario.endsWith("Slow") ? QByteArray(1000, 'x') : QByteArray(65536, 'x');
            // Slow rows send 1000 bytes, so they end by timeout. Endless rows never stop sending.
            // downloadHuge and short use NoLength, whose length, if any, comes from the extra
            // header set below.
            r.mode = scenario.endsWith("Slow") ? Mode::Slow : scenario.endsWith("Endless") ? Mode::Endless : Mode::NoLength;
            r.chunk = 1;
            r.delayMs = 100;
            if (scenario == "downloadHuge")
                r.extraHeaders = "Content-Length: 900000000\r\n";
            if (scenario == "short")
                r.extraHeaders = "Content-Length: 70000\r\n";
            // The route is picked by the prefix of the scenario name: "root" for the connection
            // test, "query" for the version query, otherwise the package download.
            server->route(scenario.startsWith("root") ? QByteArray("/")
                          : scenario.startsWith("query") ? kVersionQuery
                                                         : "/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote,
                          r);
        } else if (scenario == "versionLF") {
            // The version reply carries a line break in the middle of the package name.
            server->route(kVersionQuery, "2012.03.01.1a2012.05\n.10.2.zip");
        } else if (scenario == "rootclose") {
            server->route("/", "bye", Mode::CloseAfter);
            server->route(kVersionQuery, "NADA");
        } else if (scenario == "query500") {
            // A 500 status whose body reads NADA; the expected messages show the body is not taken
            // as an answer.
            r.status = 500;
            r.body = "NADA";
            server->route(kVersionQuery, r);
        } else if (scenario == "nadaLF") {
            // NADA followed by CR LF; this row expects a failure, not "no updates".
            server->route(kVersionQuery, "NADA\r\n");
        } else if (scenario == "page") {
            server->route(kVersionQuery, "<html><head><title>x</title></head><body>\n<p>sem versão</p></body></html>");
        } else if (scenario == "empty") {
            server->route(kVersionQuery, "");
        } else if (scenario == "hangup") {
            server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, "", Mode::Hangup);
        } else if (scenario == "junk") {
            server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, "this is not a zip archive");
        } else if (scenario == "slip") {
            // A relative entry that climbs out of the folder through "..".
            routePackage({{"app.bin", "new program"}, {"../fora-" + QFileInfo(prog()).fileName(), "escaped"}});
        } else if (scenario == "absolute") {
            // An entry named by the absolute path of fora.
            routePackage({{"app.bin", "new program"}, {fora, "escaped"}});
        } else if (scenario == "link") {
            // The third field marks a link entry whose target is the path of fora.
            routePackage({{"app.bin", "new program"}, {"ligacao", fora.toUtf8(), true}});
        } else {
            // The scenario text itself becomes the version reply.
            server->route(kVersionQuery, scenario.toUtf8());
        }

        auto w = frm();
        // Above every package of this test and below the 900000000 bytes that downloadHuge
        // announces.
        w->PackageCeiling = 5000000;
        conectar(w.get());
        QCOMPARE(texts(), messages);
        QCOMPARE(images(w.get()), steps);
        QCOMPARE(w->Falhou, falhou);
        // Whatever the outcome, the start button is enabled again, so the operator can retry.
        QVERIFY(w->ConnectButton->isEnabled());
        QVERIFY(w->NovaVersao.isEmpty());
        if (!lastRequest.isEmpty())
            QCOMPARE(server->requests().last(), lastRequest);
        // Nothing of a failed update reaches the program folder, nor any place outside it.
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(prog("app-old.bin")));
        QVERIFY(!QFileInfo::exists(fora));
        // An extracted link entry must not be left in the update folder.
        QVERIFY(!QFileInfo(prog("Atualizacoes/ligacao")).isSymLink());
        // A failed step never reads as a complete transfer.
        QVERIFY(w->LStatus->Caption() != QStringLiteral("Transferência completa"));

        // Starting again clears the update folder and resets the steps before anything else.
        if (scenario == "hangup" || scenario == "nadaLF") {
            // A stale package is planted in the update folder before starting again.
            WriteWholeFile(prog("Atualizacoes/atualizacao.zip"), "stale");
            boxes.clear();
            // The root now never answers, so the second attempt fails at the connection test; the
            // steps read "222222" only if the earlier steps were reset first.
            server->route("/", "", Mode::Silent);
            conectar(w.get());
            QVERIFY(!QFileInfo::exists(prog("Atualizacoes/atualizacao.zip")));
            QCOMPARE(images(w.get()), QStringLiteral("222222"));
        }
    }

    // A program folder that cannot be written: saving the package fails with its own text, and
    // the window stays usable.
    void unwritableProgramFolder()
    {
        // The package route is set up before the folder is locked, because routePackage writes
        // nothing inside it.
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}});
        // setImmutable fails on file systems that do not support the mark, and the test is then
        // skipped.
        if (!setImmutable(prog(), true))
            QSKIP("the file system refuses the immutable mark");
        auto w = frm();
        conectar(w.get());
        // The mark is removed before any check, so a failed check cannot leave the folder locked
        // and block the removal of the temporary folder.
        setImmutable(prog(), false);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.contains("atualizacao.zip"), qPrintable(boxes[0].text));
        // The message names atualizacao.zip and carries the hand icon.
        QCOMPARE(boxes[0].flags, unsigned(MB_ICONHAND));
        // The first two steps pass, the third shows image 3, and the rows after it remain at 0.
        QCOMPARE(images(w.get()), QStringLiteral("113000"));
        QVERIFY(w->ConnectButton->isEnabled());
        // After the failure the HTTP client is no longer connected.
        QVERIFY(!w->IdHTTP1->Connected());
        QVERIFY(!QFileInfo::exists(prog("app.bin")));
    }

    // A download that fills the disk: the step fails with the window's own words for a full
    // disk, the system's reason goes to the log, and nothing of the package stays.
    void downloadOnAFullDisk()
    {
        // A 1 MiB tmpfs mounted over the program folder. Mounting needs privileges, so without
        // them the test is skipped.
        const QByteArray point = QFile::encodeName(prog());
        if (mount("tmpfs", point.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs is not permitted here: ") + QString::fromLocal8Bit(strerror(errno))));
        // The guard unmounts on every exit, failed checks included.
        const auto unmount = qScopeGuard([&]() { umount(point.constData()); });
        WriteWholeFile(prog("app.bin"), "old program");
        server->route(kVersionQuery, kPacote);
        // 2 << 20 is 2097152 bytes, twice the mounted size, so the saved download must run out of
        // space.
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, QByteArray(2 << 20, 'z'));
        // Static, because the handler below is a lambda without captures, turned into a plain
        // function pointer, and can only reach static storage.
        static QStringList log;
        log.clear();
        // Each logged line is stored as its category, a space and the message, which the regular
        // expression at the end relies on.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &c, const QString &m) {
            log << QString::fromLatin1(c.category) + u' ' + m;
        });
        auto w = frm();
        conectar(w.get());
        // The previous handler is restored straight after the update, before any check.
        qInstallMessageHandler(previous);
        const QString full = QStringLiteral("Não há espaço suficiente no disco");
        QCOMPARE(texts(), QStringList{"Não foi possível baixar o arquivo de atualização\n\n" + full});
        QCOMPARE(images(w.get()), QStringLiteral("112222"));
        QVERIFY(w->Falhou);
        // The status label carries the same text as the message.
        QCOMPARE(w->LStatus->Caption(), full);
        QVERIFY(w->ConnectButton->isEnabled());
        // Nothing of the package is left in the update folder.
        QCOMPARE(QDir(prog("Atualizacoes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        // The system's reason, the strerror text for a full device, appears under the ts.update
        // category.
        QVERIFY2(!log.filter(QRegularExpression(QStringLiteral("^ts\\.update .*No space left on device"))).isEmpty(),
                 qPrintable(log.join(u'\n')));
    }

    // The figures of a transfer, with and without an announced size.
    void transferFigures_data()
    {
        // The server mode, the expected size and remaining captions, and the gauge maximum.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("tamanho");
        QTest::addColumn<QString>("restante");
        QTest::addColumn<qint64>("maximo");
        // 12800 bytes / 1024 = 12.50 KB. With a known length the total is 12.50 KB, nothing
        // remains, and the gauge maximum is 12800.
        QTest::newRow("with Content-Length") << int(Mode::Normal) << "0,012.50 KB" << "0,000.00 KB" << qint64(12800);
        // With no length the total reads 0 and remaining is 0 − 12.50 = −12.50 KB; the gauge
        // maximum stays 0.
        QTest::newRow("without Content-Length") << int(Mode::NoLength) << "0,000.00 KB" << "-0,012.50 KB" << qint64(0);
    }
    void transferFigures()
    {
        QFETCH(int, mode);
        QFETCH(QString, tamanho);
        QFETCH(QString, restante);
        QFETCH(qint64, maximo);
        TestHttpServer::Reply r;
        r.body = QByteArray(12800, 'k');
        r.mode = Mode(mode);
        server->route("/t", r);
        auto w = frm();
        QStringList last;
        qint64 gaugeMax = -1, progress = -1;
        // Each Work signal overwrites the recorded figures, so after the transfer they hold those
        // of its last report.
        connect(w->IdHTTP1, &ts::net::HttpClient::Work, this, [&]() {
            last = {w->LTamanho->Caption(), w->LBaixado->Caption(), w->LRestante->Caption(), w->LStatus->Caption()};
            gaugeMax = w->Gauge1->MaxValue();
            progress = w->Gauge1->Progress();
        });
        // The checks follow the call directly, so this test expects Get to return only after the
        // whole body has arrived.
        w->IdHTTP1->Get(ts::update::ServiceUrl("/t"));
        QCOMPARE(last.value(0), tamanho);
        QCOMPARE(last.value(1), QStringLiteral("0,012.50 KB"));
        QCOMPARE(last.value(2), restante);
        // Only the frame of the rate is checked, because the measured rate varies from run to run.
        QVERIFY(last.value(3).startsWith("Taxa de Transferência "));
        QVERIFY(last.value(3).endsWith(" KB/s"));
        QCOMPARE(gaugeMax, maximo);
        QCOMPARE(progress, qint64(12800));
        QVERIFY(w->IdAntiFreeze1->Active());
        // After the end: the status says so and the figures are gone.
        QCOMPARE(w->LStatus->Caption(), QStringLiteral("Transferência completa"));
        QCOMPARE(w->LTamanho->Caption(), QString());
        QCOMPARE(w->Gauge1->Progress(), qint64(0));
        // The size announced by the server is cleared as well.
        QCOMPARE(w->TamanhoTotal, 0u);
    }

    void numberPatterns()
    {
        // FormatKB keeps two decimals and at least four digits before the point, grouped by the
        // locale: 12.5 becomes "0,012.50 KB".
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(12.5), QStringLiteral("0,012.50 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(9876543.21), QStringLiteral("9,876,543.21 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(-12.5), QStringLiteral("-0,012.50 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(0), QStringLiteral("0,000.00 KB"));
        // 4194303.999 rounds to two decimals and carries into the integer part: 4,194,304.00.
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(4194303.999), QStringLiteral("4,194,304.00 KB"));
        // FormatRate has no padding: 3.14159 becomes "3.14 KB/s".
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatRate(3.14159), QStringLiteral("3.14 KB/s"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatRate(0), QStringLiteral("0.00 KB/s"));
        // Under German the grouping and decimal separators swap, so both formats follow the
        // default locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatKB(9876543.21), QStringLiteral("9.876.543,21 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatRate(35.2), QStringLiteral("35,20 KB/s"));
        // The English default is restored, because later tests compare English figures.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The rules of installing: backups, archives, sub-folders, hidden files.
    void installation()
    {
        WriteWholeFile(prog("app.bin"), "old app");
        WriteWholeFile(prog("readme"), "old readme");
        // readme already has two backups. After installing, readme-old holds the replaced file and
        // readme-old1 is gone.
        WriteWholeFile(prog("readme-old"), "older readme");
        WriteWholeFile(prog("readme-old1"), "oldest readme");
        WriteWholeFile(prog("index.html"), "old index");
        // index-old.html is made immutable below, so that backup name cannot be reused.
        WriteWholeFile(prog("index-old.html"), "busy backup");
        // A backup with no current file beside it; the check below shows it is removed.
        WriteWholeFile(prog("novo-old.txt"), "stray backup");
        WriteWholeFile(prog("sub/data.txt"), "old data");
        const QString upd = prog("Atualizacoes/");
        WriteWholeFile(upd + "app.bin", "new app");
        WriteWholeFile(upd + "readme", "new readme");
        WriteWholeFile(upd + "index.html", "new index");
        WriteWholeFile(upd + "novo.txt", "new file");
        // A hidden file of the package is installed like any other.
        WriteWholeFile(upd + ".oculto", "hidden");
        // Zip archives in the package, in any letter case and at any depth, are never installed.
        WriteWholeFile(upd + "pacote.ZIP", "archive");
        WriteWholeFile(upd + "x.zip", "archive");
        WriteWholeFile(upd + "sub/data.txt", "new data");
        WriteWholeFile(upd + "sub/deep.Zip", "archive");
        // A folder the program folder does not have; nothing of it is installed.
        WriteWholeFile(upd + "nova/x.txt", "no counterpart");
        // locked is false where the file system refuses the mark, and the checks that need it are
        // then left out.
        const bool locked = setImmutable(prog("index-old.html"), true);

        auto w = frm();
        // InstalarArquivos is called directly on a prepared update folder, without any download.
        const bool done = Guarded([&]() { w->InstalarArquivos(upd); });
        // The mark is removed before the checks, so a failure cannot leave an immutable file
        // behind.
        if (locked)
            setImmutable(prog("index-old.html"), false);
        QVERIFY(done);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new app"));
        QCOMPARE(ReadWholeFile(prog("app-old.bin")), QByteArray("old app"));
        QCOMPARE(ReadWholeFile(prog("readme")), QByteArray("new readme"));
        QCOMPARE(ReadWholeFile(prog("readme-old")), QByteArray("old readme"));
        // The older extra backup, readme-old1, is removed in the process.
        QVERIFY(!QFileInfo::exists(prog("readme-old1")));
        QCOMPARE(ReadWholeFile(prog("index.html")), QByteArray("new index"));
        if (locked) { // its "-old" name still taken: the "-old1" name serves
            QCOMPARE(ReadWholeFile(prog("index-old.html")), QByteArray("busy backup"));
            QCOMPARE(ReadWholeFile(prog("index-old1.html")), QByteArray("old index"));
        }
        QCOMPARE(ReadWholeFile(prog("novo.txt")), QByteArray("new file"));
        QVERIFY(!QFileInfo::exists(prog("novo-old.txt")));
        QCOMPARE(ReadWholeFile(prog(".oculto")), QByteArray("hidden"));
        QVERIFY(!QFileInfo::exists(prog("pacote.ZIP")));
        QVERIFY(!QFileInfo::exists(prog("x.zip")));
        QCOMPARE(ReadWholeFile(prog("sub/data.txt")), QByteArray("new data"));
        // Replaced files in sub-folders get their backups beside them.
        QCOMPARE(ReadWholeFile(prog("sub/data-old.txt")), QByteArray("old data"));
        QVERIFY(!QFileInfo::exists(prog("sub/deep.Zip")));
        QVERIFY(!QFileInfo::exists(prog("nova")));
    }

    // A package of archives only installs nothing and still succeeds.
    void packageOfArchivesOnly()
    {
        WriteWholeFile(prog("app.bin"), "old program");
        server->route(kVersionQuery, kPacote);
        // A folder entry, "d/", with no data, and archives at two levels.
        routePackage({{"a.zip", "x"}, {"d/", {}}, {"d/b.ZIP", "y"}});
        auto w = frm();
        conectar(w.get());
        // Every step still succeeds although nothing was installed.
        QCOMPARE(images(w.get()), QStringLiteral("111111"));
        QCOMPARE(w->NovaVersao, QStringLiteral("2012.05.10.2"));
        QStringList left = QDir(prog()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        // No backup appears, since no file was replaced.
        QCOMPARE(left, (QStringList{"Atualizacoes", "app.bin"}));
    }

    // A file that can be given no other name stops the installation with two messages.
    void targetThatCannotBeSetAside()
    {
        WriteWholeFile(prog("app.bin"), "old program");
        // The immutable program cannot be renamed to its backup name, so it cannot be set aside.
        if (!setImmutable(prog("app.bin"), true))
            QSKIP("the file system refuses the immutable mark");
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}});
        auto w = frm();
        conectar(w.get());
        // The mark is removed before the checks, so a failure cannot leave it in place.
        setImmutable(prog("app.bin"), false);
        QCOMPARE(texts(), (QStringList{"Atualização cancelada", "Não foi possível efetuar a atualização"}));
        // Download and unpacking pass; installing and the steps after it fail.
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QVERIFY(w->Falhou);
        QVERIFY(w->NovaVersao.isEmpty());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(prog("app-old.bin")));
        // The package's copy is not left in the update folder either.
        QVERIFY(!QFileInfo::exists(prog("Atualizacoes/app.bin")));
    }

    // A copy that fails once the old file is set aside (a full disk) puts the old file back
    // and reports the failure.
    void failedCopyIsRestored()
    {
        // A 64 KiB tmpfs is mounted on a sub-folder of the program folder; the skip covers systems
        // that do not permit it.
        const QString disco = prog("disco");
        QDir().mkpath(disco);
        if (mount("tmpfs", QFile::encodeName(disco).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("no permission to mount a small file system");
        // The old file of 20000 bytes fits on the small file system; the new one of 200000 bytes
        // cannot.
        WriteWholeFile(disco + "/big.bin", QByteArray(20000, 'o'));
        server->route(kVersionQuery, kPacote);
        routePackage({{"disco/big.bin", QByteArray(200000, 'n')}});
        auto w = frm();
        conectar(w.get());
        // Contents and listing are read before unmounting, because afterwards the path shows the
        // empty folder under the mount.
        const QByteArray after = ReadWholeFile(disco + "/big.bin");
        const QStringList left = QDir(disco).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        umount(QFile::encodeName(disco).constData());
        QCOMPARE(after, QByteArray(20000, 'o'));
        // Neither a backup nor a partial copy is left beside the restored file.
        QCOMPARE(left, QStringList{"big.bin"});
        QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização"});
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QVERIFY(w->NovaVersao.isEmpty());
    }

    // LimparPasta is called directly on a folder holding files, nested folders, a hidden file, a
    // hidden folder and a link.
    void emptyingTheUpdateFolder()
    {
        const QString upd = prog("Atualizacoes/");
        WriteWholeFile(upd + "a.txt", "a");
        WriteWholeFile(upd + ".oculto", "h");
        WriteWholeFile(upd + "sub/b.txt", "b");
        WriteWholeFile(upd + "sub/deeper/c.txt", "c");
        WriteWholeFile(upd + ".pasta/d.txt", "d");
        WriteWholeFile(prog("fora.txt"), "outside");
        // A link inside the update folder pointing at a file of the program folder.
        QVERIFY(QFile::link(prog("fora.txt"), upd + "ligacao"));
        auto w = frm();
        w->LimparPasta(upd);
        // Only the hidden folder remains. The hidden file, the plain folders and the link are
        // gone.
        QCOMPARE(QDir(upd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".pasta"});
        QVERIFY(QFileInfo::exists(upd + ".pasta/d.txt"));
        // Removing the link does not touch the file it points to.
        QCOMPARE(ReadWholeFile(prog("fora.txt")), QByteArray("outside"));
    }

    void newVersion_data()
    {
        // retorno is the version reply; versao is what NewVersionOf must give for it.
        QTest::addColumn<QString>("retorno");
        QTest::addColumn<QString>("versao");
        // The text after the lower-case "a", less ".zip".
        QTest::newRow("package name") << "2012.03.01.1a2012.05.10.2.zip" << "2012.05.10.2";
        // With no lower-case "a", only one trailing ".zip" is removed.
        QTest::newRow("no lower-case a") << "2012.05.10.2.zip.zip" << "2012.05.10.2.zip";
        // An upper-case "A" does not split the name, and an upper-case ".ZIP" is not removed.
        QTest::newRow("upper-case A is no separator") << "2012A2013.ZIP" << "2012A2013.ZIP";
        // With only ".zip" after the "a", the version is empty.
        QTest::newRow("only .zip after the a") << "xa.zip" << "";
    }
    void newVersion()
    {
        QFETCH(QString, retorno);
        QFETCH(QString, versao);
        QCOMPARE(NewVersionOf(retorno), versao);
    }

    // The history page in its window; Esc from the page, "Sair", and an error page of our own.
    void historyWindow()
    {
        // The page is served at the exact query the history window builds from its product and
        // version.
        server->route("/historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.00.00.0",
                      "<html><body><h2>Versão 2012.05.10.2</h2><ul><li>Gravação mais estável</li></ul></body></html>");
        QPointer<TFrmHistoricoAtualizacoesSemBanco> h = new TFrmHistoricoAtualizacoesSemBanco;
        h->Produto = kProduct;
        h->Versao = "2012.00.00.0";
        h->show();
        // The page loads asynchronously, so the test waits for its text.
        QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("Gravação mais estável"));
        QCOMPARE(server->requests().last(),
                 QByteArray("GET /historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.00.00.0 HTTP/1.1"));
        // The history window is 684 by 462, and its browser is 35 pixels less tall than the
        // window.
        QCOMPARE(h->size(), QSize(684, 462));
        QCOMPARE(h->webHistoricoAtualizacoes->height(), 462 - 35);
        // Both the browser and its viewport refuse a context menu.
        QCOMPARE(h->webHistoricoAtualizacoes->viewport()->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(h->webHistoricoAtualizacoes->contextMenuPolicy(), Qt::NoContextMenu);
        QTest::keyClick(h->webHistoricoAtualizacoes->viewport(), Qt::Key_Escape);
        // Esc on the page closes the window, and the QPointer turning null shows it was also
        // freed.
        QTRY_VERIFY(h.isNull()); // closed and freed

        // With the server gone, the request cannot be answered and the window must show its own
        // error text.
        server.reset(); // unreachable
        // This window is given no product and no version.
        h = new TFrmHistoricoAtualizacoesSemBanco;
        h->show();
        QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("Não foi possível exibir o histórico"));
        // "Sair" closes the window and frees it the same way.
        QTest::mouseClick(h->BSair, Qt::LeftButton);
        QTRY_VERIFY(h.isNull());
    }

    // The update window opens the history window modally with its product and version.
    void historyFromTheUpdateWindow()
    {
        // The asterisk lets any product and version reach this page.
        server->route("/historico_atualizacoes.asp*", "<html><body>lista</body></html>");
        auto w = frm();
        w->Versao = "2012.02.00.1";
        // The single-shot timer fires inside the modal loop started by BDetalhesClick, which
        // returns only after Esc has closed the history window.
        QTimer::singleShot(0, this, [&]() {
            // findChild finds the history window, so it was created as a child of the update
            // window.
            auto *h = w->findChild<TFrmHistoricoAtualizacoesSemBanco *>();
            QVERIFY(h && h->isVisible());
            QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("lista"));
            QTest::keyClick(h, Qt::Key_Escape);
        });
        w->BDetalhesClick();
        // The version of the request is the one set on the update window, not the default of
        // frm().
        QCOMPARE(server->requests().last(),
                 QByteArray("GET /historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.02.00.1 HTTP/1.1"));
    }

    // The permissions of installed files: those of the file replaced; for a new file the
    // archive's, or, where the archive carries none (zipped on Windows), those of its kind.
    void installedPermissions()
    {
        WriteWholeFile(prog("gravador"), "old program");
        // An existing program with mode 0750; the archive carries no mode for it, and the 0750 is
        // kept.
        QVERIFY(::chmod(QFile::encodeName(prog("gravador")).constData(), 0750) == 0);
        WriteWholeFile(prog("notas.txt"), "old notes");
        // An existing 0600 file; the archive says 0644, yet the replaced file's mode wins.
        QVERIFY(::chmod(QFile::encodeName(prog("notas.txt")).constData(), 0600) == 0);
        server->route(kVersionQuery, kPacote);
        // Bytes that begin with the ELF magic, so they read as a program when the archive carries
        // no mode.
        const QByteArray elf = QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(100, '\0');
        routePackage({{"gravador", elf}, {"notas.txt", "new notes"}, {"novo", elf}, {"script", "#!/bin/sh\nexit 0\n"},
                      {"leia.txt", "text"}, {"ferramenta", "tool"}, {"publico.txt", "shared"}},
                     {{"gravador", -1}, {"notas.txt", 0644}, {"novo", -1}, {"script", -1}, {"leia.txt", -1},
                      {"ferramenta", 0700}, {"publico.txt", 0666}});
        auto w = frm();
        conectar(w.get());
        QCOMPARE(images(w.get()), QStringLiteral("111111"));
        // New files without a mode get 0755 as programs and scripts, and 0644 as text. New files
        // with a mode keep it, masked by the umask 022 set in initTestCase: 0666 becomes 0644.
        const QList<QPair<QString, int>> expected{{"gravador", 0750}, {"notas.txt", 0600}, {"novo", 0755},
                                                  {"script", 0755},   {"leia.txt", 0644},  {"ferramenta", 0700},
                                                  {"publico.txt", 0644 /* the umask applies */}};
        // A mismatch reports the name and the mode found, in octal.
        for (const auto &[name, mode] : expected)
            QVERIFY2(modeOf(prog(name)) == mode,
                     qPrintable(QStringLiteral("%1: %2").arg(name).arg(modeOf(prog(name)), 0, 8)));
        QCOMPARE(ReadWholeFile(prog("gravador")), elf);
        // The new program really runs.
        QProcess run;
        // Running the script shows that it got the executable bit and arrived whole.
        run.start(prog("script"), {});
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.exitCode(), 0);
    }

    // A package over any limit is refused with the unpacking failure, nothing of it installed.
    void unpackingLimits_data()
    {
        // Each row lowers, or reaches, one limit of unpacking.
        QTest::addColumn<QString>("limit");
        QTest::newRow("entries") << "entries";
        QTest::newRow("total size") << "total";
        QTest::newRow("ratio to the package") << "ratio";
        QTest::newRow("free space") << "space";
    }
    void unpackingLimits()
    {
        QFETCH(QString, limit);
        bool mounted = false;
        if (limit == "space") {
            // The space row mounts a 256 KiB tmpfs over the program folder and is skipped where
            // that is not permitted.
            if (mount("tmpfs", QFile::encodeName(prog()).constData(), "tmpfs", 0, "size=256k") != 0)
                QSKIP("no permission to mount a small file system");
            mounted = true;
        }
        WriteWholeFile(prog("app.bin"), "old program");
        server->route(kVersionQuery, kPacote);
        QList<ZipEntry> entries{{"app.bin", "new program"}};
        auto w = frm();
        if (limit == "entries") {
            // app.bin plus 50 entries makes 51, one over the limit of 50.
            w->PackageLimits.maxEntries = 50;
            for (int i = 0; i < 50; ++i)
                entries.append({QStringLiteral("entrada%1").arg(i), "e"});
        } else if (limit == "total") {
            // 11 bytes of app.bin plus 100000 bytes makes 100011, over the total of 100000.
            w->PackageLimits.maxTotal = 100000;
            entries.append({"grande.bin", QByteArray(100000, 'g')});
        } else if (limit == "ratio") {
            w->PackageLimits.ratioAllowance = 1000000;
            // Two million zero bytes, which the archive shrinks to a small fraction of that,
            // against the ratio allowance set here.
            entries.append({"zeros.bin", QByteArray(2000000, '\0')});
        } else {
            entries.append({"grande.bin", QByteArray(150000, 'g')});
        }
        // The package is routed only after the entries are final.
        routePackage(entries);
        conectar(w.get());
        // Everything is read before the mount is removed, because afterwards the path shows the
        // folder under it.
        const QByteArray app = ReadWholeFile(prog("app.bin"));
        QStringList left = QDir(prog()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        const QStringList update = QDir(prog("Atualizacoes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (mounted)
            umount(QFile::encodeName(prog()).constData());
        QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização\n\nErro ao descompactar o arquivo de atualização"});
        QCOMPARE(images(w.get()), QStringLiteral("111222"));
        QCOMPARE(app, QByteArray("old program"));
        // The listing shows no backup and no extracted file in the program folder.
        QCOMPARE(left, (QStringList{"Atualizacoes", "app.bin"}));
        QCOMPARE(update, QStringList());
    }

    // Chains of folders: a package whose entries lie too deep or have too long names, or make
    // more folders than the entry limit allows, is refused before anything is written; a chain
    // within the limits unpacks (and, with no such folders in the program folder, installs
    // nothing of them).
    void folderChains_data()
    {
        QTest::addColumn<QList<ZipEntry>>("chain");
        QTest::addColumn<bool>("refused");
        // deep builds a name of the given number of parts: first, levels − 2 further "a" folders,
        // and f.txt. deep(33) has 32 folders and a file.
        auto deep = [](int levels, const QString &first = QStringLiteral("a")) {
            return first + QStringLiteral("/a").repeated(levels - 2) + QStringLiteral("/f.txt");
        };
        QList<ZipEntry> thousands;
        // Ten names of 30000 parts each, far beyond any depth or length limit.
        for (int i = 0; i < 10; ++i)
            thousands.append({deep(30000, QStringLiteral("c%1").arg(i)), "x"});
        QTest::newRow("ten files 30,000 folders deep") << thousands << true;
        QTest::newRow("33 levels") << QList<ZipEntry>{{deep(33), "x"}} << true;
        QTest::newRow("32 levels") << QList<ZipEntry>{{deep(32), "x"}} << false;
        const QString part = QStringLiteral("p").repeated(99);
        // Ten parts of 99 "p" and a slash make 1000 bytes; with 25 more the name is 1025 bytes,
        // one over; with 24 it is 1024 and is accepted.
        QTest::newRow("name of 1,025 bytes") << QList<ZipEntry>{{(part + u'/').repeated(10) + QStringLiteral("f").repeated(25), "x"}}
                                            << true;
        QTest::newRow("name of 1,024 bytes") << QList<ZipEntry>{{(part + u'/').repeated(10) + QStringLiteral("f").repeated(24), "x"}}
                                            << false;
        QList<ZipEntry> branches;
        // Each branch adds four folders and a file, 5 × 10 = 50 items; with app.bin that makes 51,
        // the limit set in folderChains.
        for (int i = 0; i < 10; ++i)
            branches.append({QStringLiteral("r%1/b/c/d/f.txt").arg(i), "x"});
        QTest::newRow("51 files and folders, 51 allowed") << branches << false;
        // The new branch adds r10, r10/b and a file, three items: 51 + 3 = 54, over the limit.
        branches.append({QStringLiteral("r10/b/f.txt"), "x"});
        QTest::newRow("54 files and folders, 51 allowed") << branches << true;
    }
    void folderChains()
    {
        QFETCH(QList<ZipEntry>, chain);
        QFETCH(bool, refused);
        WriteWholeFile(prog("app.bin"), "old program");
        server->route(kVersionQuery, kPacote);
        routePackage(QList<ZipEntry>{{"app.bin", "new program"}} + chain);
        auto w = frm();
        // The entry limit every row of folderChains_data is counted against.
        w->PackageLimits.maxEntries = 51;
        conectar(w.get());
        QStringList left = QDir(prog()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        // An accepted package replaces app.bin and keeps app-old.bin. Its folder chains install
        // nothing, since the program folder has none of them.
        const QStringList expected = refused ? QStringList{"Atualizacoes", "app.bin"}
                                             : QStringList{"Atualizacoes", "app-old.bin", "app.bin"};
        QCOMPARE(left, expected);
        // Either way the update folder ends empty.
        QCOMPARE(QDir(prog("Atualizacoes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (refused) {
            QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização\n\nErro ao descompactar o arquivo de atualização"});
            QCOMPARE(images(w.get()), QStringLiteral("111222"));
            QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        } else {
            QCOMPARE(images(w.get()), QStringLiteral("111111"));
            QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new program"));
        }
    }

    // Only files of the program folder are set aside: a file of the package where the program
    // folder has a folder (the recording folder, say), or a folder of the package where it has
    // a file, refuses the package before anything is written.
    void packageEntryNamedLikeAFolder_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        // gravacoes is a folder of the program folder; the package brings a file by that name.
        QTest::newRow("a file where a folder is") << QList<ZipEntry>{{"app.bin", "new program"}, {"gravacoes", "39 bytes standing for a folder.........."}};
        QTest::newRow("a file where a folder is, deeper") << QList<ZipEntry>{{"app.bin", "new program"}, {"sub/gravacoes", "x"}};
        // notas.txt is a file of the program folder; the package treats it as a folder.
        QTest::newRow("a folder where a file is") << QList<ZipEntry>{{"app.bin", "new program"}, {"notas.txt/x.txt", "x"}};
    }
    void packageEntryNamedLikeAFolder()
    {
        QFETCH(QList<ZipEntry>, entries);
        WriteWholeFile(prog("app.bin"), "old program");
        // Recordings in folders that the package names as files; they must survive.
        WriteWholeFile(prog("gravacoes/0101120000.avi"), "recording");
        WriteWholeFile(prog("sub/gravacoes/0101120000.avi"), "recording");
        WriteWholeFile(prog("notas.txt"), "notes");
        server->route(kVersionQuery, kPacote);
        routePackage(entries);
        auto w = frm();
        conectar(w.get());
        QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização"});
        // Download and unpacking pass, installing fails.
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QVERIFY(w->NovaVersao.isEmpty());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QCOMPARE(ReadWholeFile(prog("gravacoes/0101120000.avi")), QByteArray("recording"));
        QCOMPARE(ReadWholeFile(prog("sub/gravacoes/0101120000.avi")), QByteArray("recording"));
        QCOMPARE(ReadWholeFile(prog("notas.txt")), QByteArray("notes"));
        QStringList left = QDir(prog()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        // No app-old.bin in the listing: the package was refused before app.bin was set aside.
        QCOMPARE(left, (QStringList{"Atualizacoes", "app.bin", "gravacoes", "notas.txt", "sub"}));
        QCOMPARE(QDir(prog("sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"gravacoes"});
    }

    // Nothing is written outside the program folder: a folder of it that links elsewhere makes
    // the installation refused; an update folder that is a link is replaced by a real one.
    void foldersThatAreLinks()
    {
        // A folder outside the program folder, standing for data that is not the program's.
        QTemporaryDir fora;
        WriteWholeFile(fora.filePath("data.txt"), "outside recording");
        WriteWholeFile(prog("app.bin"), "old program");
        // sub in the program folder is a link to that outside folder.
        QVERIFY(QFile::link(fora.path(), prog("sub")));
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}, {"sub/data.txt", "package data"}, {"sub/novo.txt", "new"}});
        auto w = frm();
        conectar(w.get());
        // Entries under the linked sub refuse the whole package, app.bin included.
        QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização"});
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QStringList outside = QDir(fora.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // No file was added outside, and the existing one was not changed.
        QCOMPARE(outside, QStringList{"data.txt"});
        QCOMPARE(ReadWholeFile(fora.filePath("data.txt")), QByteArray("outside recording"));

        // The update folder itself a link to elsewhere: the link goes, what it led to stays.
        QFile::remove(prog("sub"));
        QDir(prog("Atualizacoes")).removeRecursively();
        // Now the update folder itself is a link to the outside folder.
        QVERIFY(QFile::link(fora.path(), prog("Atualizacoes")));
        boxes.clear();
        // A fresh package without sub, installed by the same window.
        routePackage({{"app.bin", "new program"}});
        conectar(w.get());
        QCOMPARE(images(w.get()), QStringLiteral("111111"));
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new program"));
        // The window replaced the linked update folder with a real one.
        QVERIFY(!QFileInfo(prog("Atualizacoes")).isSymLink());
        outside = QDir(fora.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(outside, QStringList{"data.txt"});
    }

    // Values with the query's own separators and escapes travel whole.
    void queryValuesEscaped()
    {
        // Each separator is escaped: "&" as %26, ";" as %3B, "%" as %25, "=" as %3D and "+" as
        // %2B, so "2012&amp;1%=+" travels as "2012%26amp%3B1%25%3D%2B" and the guid "a;b" as
        // "a%3Bb".
        const QByteArray query = "/adm/versao.asp?versao=2012%26amp%3B1%25%3D%2B&produto=TEVRASENTRAVVIDEO"
                                 "&alias=TRSV&guid=a%3Bb";
        server->route(query, "NADA");
        auto w = frm();
        w->Versao = "2012&amp;1%=+";
        w->Guid = "a;b";
        conectar(w.get());
        // The query reached the server exactly as routed, so it was not split at the escaped
        // separators.
        QCOMPARE(server->requests().last(), "GET " + query + " HTTP/1.1");
        QCOMPARE(texts(), QStringList{"Não há atualizações disponíveis"});
    }

    // The history page shows what it was given and loads nothing else: no local picture, no
    // pipe, no device, no remote resource, whatever names a picture or a style sheet (one name
    // may be asked for as both); its character set may come from the HTTP header alone.
    void historyLoadsNothingElse()
    {
        QTemporaryDir local;
        const QByteArray foto = QFile::encodeName(local.filePath("foto.png"));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(local.filePath("foto.png")));
        // A pipe holding a few bytes, its writing end closed: whoever reads it takes them.
        int fds[2];
        // A pipe holding four bytes with its writing end closed; if anything read it, FIONREAD
        // would show fewer than four left.
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        QCOMPARE(::write(fds[1], "data", 4), 4);
        ::close(fds[1]);
        const auto closePipe = qScopeGuard([&]() { ::close(fds[0]); });
        const QByteArray pipe = "/proc/self/fd/" + QByteArray::number(fds[0]);
        TestHttpServer::Reply page;
        // The page names the picture, the pipe, a device and a remote picture as images,
        // backgrounds and style sheets, through file URLs, bare paths and a relative name.
        page.body = "<html><head><link rel=\"stylesheet\" href=\"/dev/zero\"><link rel=\"stylesheet\" href=\"" + foto
                    + "\"><style>@import url(" + pipe + ");</style></head><body><h2>Vers\xE3o nova</h2>"
                    "<img src=\"file://" + foto + "\"><img src=\"" + foto + "\"><img src=\"" + pipe + "\">"
                    "<img src=\"/dev/zero\"><img src=\"foto.png\"><table background=\"" + foto + "\"><tr>"
                    "<td style=\"background-image: url(" + pipe + ")\">x</td></tr></table>"
                    "<img src=\"http://" + server->host() + "/remota.png\"></body></html>";
        page.extraHeaders = "Content-Type: text/html; charset=ISO-8859-1\r\n";
        server->route("/historico_atualizacoes.asp*", page);
        // The picture is read here for the remote route, before the watch is set up, so this read
        // is not counted.
        server->route("/remota.png", ReadWholeFile(local.filePath("foto.png")));
        // From here on, every open of the picture is seen.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([&]() { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, foto.constData(), IN_OPEN | IN_ACCESS) >= 0);

        QPointer<TFrmHistoricoAtualizacoesSemBanco> h = new TFrmHistoricoAtualizacoesSemBanco;
        h->show();
        QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("Versão nova"));
        // grab forces layout and painting, the point at which pictures would be asked for.
        h->grab(); // laid out and painted, pictures asked for
        int unread = 0;
        QVERIFY(::ioctl(fds[0], FIONREAD, &unread) == 0);
        QCOMPARE(unread, 4);
        char events[4096];
        // On a non-blocking watch with no events, read fails with -1: the picture was never
        // opened.
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
        QTextDocument *doc = h->webHistoricoAtualizacoes->document();
        // Each name, whatever its form, resolves to the one transparent pixel.
        for (const QByteArray &src : {"file://" + foto, foto, pipe, QByteArray("/dev/zero"), QByteArray("foto.png"),
                                      "http://" + server->host() + "/remota.png"})
            QVERIFY2(isBlank(doc->resource(QTextDocument::ImageResource, QUrl(QString::fromUtf8(src)))), src.constData());
        // 100 is QTextDocument::UserResource; every type asked for a device gets the same blank
        // resource.
        for (int type : {int(QTextDocument::ImageResource), int(QTextDocument::StyleSheetResource), 100})
            QVERIFY(isBlank(h->webHistoricoAtualizacoes->loadResource(type, QUrl("/dev/zero"))));
        // Only the page itself was requested; remota.png was never fetched.
        QCOMPARE(server->requests().size(), 1);
        h->close();
        QTRY_VERIFY(h.isNull());
    }

    // Hostile history pages (deep nesting, an element with thousands of attributes) are parsed
    // off the main thread and shown bounded: the text appears, and nothing overflows.
    void historyHostilePages_data()
    {
        // Each page puts "Fim da lista" before its hostile part, so that text shows only if the
        // hostile part does not stop the rendering.
        QTest::addColumn<QByteArray>("page");
        QByteArray deep, attributes = "<p";
        // 20000 repeats of four opening tags, which makes 80000 unclosed elements.
        for (int i = 0; i < 20000; ++i)
            deep += "<div><table><tr><td>";
        // One element with 20000 attributes.
        for (int i = 0; i < 20000; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"x\"";
        QTest::newRow("deep nesting") << QByteArray("<html><body>Fim da lista" + deep + "</body></html>");
        QTest::newRow("many attributes") << QByteArray("<html><body>Fim da lista" + attributes + ">x</p></body></html>");
    }
    void historyHostilePages()
    {
        QFETCH(QByteArray, page);
        server->route("/historico_atualizacoes.asp*", page);
        QPointer<TFrmHistoricoAtualizacoesSemBanco> h = new TFrmHistoricoAtualizacoesSemBanco;
        h->show();
        // A long wait, as such pages take a while to parse.
        QTRY_VERIFY_WITH_TIMEOUT(h->webHistoricoAtualizacoes->toPlainText().contains("Fim da lista"), 60000);
        // grab paints the bounded page; reaching close shows that painting did not crash.
        h->grab();
        h->close();
        QTRY_VERIFY(h.isNull());
    }

    // The window as designed, and every text of both windows in the English translation, which
    // the update window applies to itself when it is created.
    void faceAndTranslation()
    {
        {
            // A fresh window, before any language is loaded.
            auto w = frm();
            // The window's designed size, six step rows and an image list of four 16 by 16 images.
            QCOMPARE(w->size(), QSize(602, 354));
            QCOMPARE(w->Caption(), QStringLiteral("Verificar atualizações"));
            QCOMPARE(w->TreeView1->topLevelItemCount(), 6);
            QCOMPARE(w->ImageList1->Count(), 4);
            QCOMPARE(w->ImageList1->Image(0).size(), QSize(16, 16));
            QCOMPARE(images(w.get()), QStringLiteral("000000"));
            QVERIFY(!w->IdAntiFreeze1->Active());
            const QStringList cut = CutTexts(w.get());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        const QString tsv = TS_SOURCE "/resources/lang/TevraSentravVideo.tsv";
        // 1033 is the Windows locale identifier for US English; a negative result fails the test.
        QVERIFY(ts::lang::LcLoadLanguage(TS_BIN "/TevraSentravVideo.lcf", 1033, nullptr, nullptr) >= 0);
        // Created after the language is loaded, so the window translates itself on creation.
        auto w = frm();
        TFrmHistoricoAtualizacoesSemBanco h;
        for (QObject *window : {static_cast<QObject *>(w.get()), static_cast<QObject *>(&h)}) {
            // The tsv column is keyed by the class name after its last colon, upper-cased:
            // "ts::forms::TFrmAtualizacaoSemBanco" gives "TFRMATUALIZACAOSEMBANCO".
            const auto english = EnglishColumn(tsv, QString::fromLatin1(window->metaObject()->className())
                                                        .section(u':', -1).toUpper());
            const auto shown = WindowTexts(window);
            QStringList missing;
            // A text the tsv lacks, and a text still differing from its English, are both
            // reported.
            for (auto it = shown.cbegin(); it != shown.cend(); ++it)
                if (!english.contains(it.key()))
                    missing << it.key();
                else if (english.value(it.key()) != it.value())
                    missing << it.key() + " not translated";
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
            // Every text stands whole in its box in English too.
            const QStringList cut = CutTexts(static_cast<QWidget *>(window));
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        QCOMPARE(w->Caption(), QStringLiteral("Check for updates"));
        QCOMPARE(w->TreeView1->topLevelItem(2)->text(0), QStringLiteral("Downloading updates"));
        // The loaded language is released, so it stays with this test only.
        ts::lang::LcFreeInstance();
    }
};

int main(int argc, char **argv)
{
    // The application object is built before the test object, so the windows the tests create have
    // it.
    TApplication app(argc, argv);
    TestUpdateWindow test;
    // qExec runs initTestCase, then each test with its data rows wrapped in init and cleanup, in
    // the order declared.
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_window.moc"
