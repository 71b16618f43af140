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

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ts::forms;
using namespace ts::update;
using Mode = TestHttpServer::Mode;

namespace {

const QByteArray kPacote = "2012.03.01.1a2012.05.10.2.zip";
const QByteArray kVersionQuery = "/adm/versao.asp?versao=2012.00.00.0&produto=TEVRASENTRAVVIDEO&alias=TRSV&guid=";

struct Box {
    QString text;
    unsigned flags;
};

QString images(TFrmAtualizacaoSemBanco *w)
{
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QString::number(w->TreeView1->ImageIndex(i));
    return s;
}

} // namespace

class TestUpdateWindow : public QObject {
    Q_OBJECT

    QList<Box> boxes;
    std::unique_ptr<QTemporaryDir> programa;
    std::unique_ptr<TestHttpServer> server;

    QString prog(const QString &name = {}) const { return programa->filePath(name); }
    QStringList texts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }

    std::unique_ptr<TFrmAtualizacaoSemBanco> janela()
    {
        auto w = std::make_unique<TFrmAtualizacaoSemBanco>(programa->path());
        w->Produto = kProduto;
        w->Alias = kAlias;
        w->Guid = QString();
        w->Versao = QStringLiteral("2012.00.00.0");
        return w;
    }

    // Starts the update and waits until the version reply has been handled.
    void conectar(TFrmAtualizacaoSemBanco *w)
    {
        Guarded([w]() { w->ConnectButtonClick(); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->WebBrowser1->Busy(), 10000);
        QCoreApplication::processEvents();
    }

    void routePackage(const QList<ZipEntry> &entries)
    {
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, ZipBytes(QDir::temp().filePath("p.zip"), entries));
    }

private slots:
    void initTestCase()
    {
        TApplication::SetTitle(QStringLiteral("Tevra Sentrav Vídeo 2012"));
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned f) {
            boxes.append({t, f});
            return int(IDOK);
        });
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        boxes.clear();
        programa = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        qputenv("TS_UPDATE_HOST", server->host());
        qputenv("TS_UPDATE_TIME_LIMIT_MS", "2000");
        server->route("/", "<html><body>site</body></html>");
        server->route("/adm/versao_atualiza_cliente.asp*", "ok");
    }

    void cleanup()
    {
        server.reset();
        programa.reset();
    }

    // A whole update: the requests byte for byte, files replaced with their backups, the
    // update folder emptied, the new version, the completion report.
    void successfulUpdate()
    {
        WriteWholeFile(prog("app.bin"), "old program");
        WriteWholeFile(prog("Atualizacoes/sobra.txt"), "left from before");
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program", false, true}, {"leia.txt", "new text"}});
        {
            auto w = janela();
            QSignalSpy closed(w.get(), &TFrmAtualizacaoSemBanco::Closed);
            conectar(w.get());
            QCOMPARE(closed.count(), 1);
            QCOMPARE(texts(), QStringList{"Atualização concluída com sucesso.\n\n"
                                          "Reinicie o sistema para que as atualizações tenham efeito."});
            QCOMPARE(images(w.get()), QStringLiteral("111111"));
            QCOMPARE(w->LStatus->Caption(), QStringLiteral("Concluído"));
            QCOMPARE(w->NovaVersao, QStringLiteral("2012.05.10.2"));
            QVERIFY(!w->Falhou);
            QVERIFY(!w->IdAntiFreeze1->Active());
            const QStringList cut = CutTexts(w.get());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new program"));
        QCOMPARE(ReadWholeFile(prog("app-old.bin")), QByteArray("old program"));
        QVERIFY(QFileInfo(prog("app.bin")).isExecutable());
        QCOMPARE(ReadWholeFile(prog("leia.txt")), QByteArray("new text"));
        QVERIFY(!QFileInfo::exists(prog("leia-old.txt")));
        QCOMPARE(QDir(prog("Atualizacoes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());

        QTRY_COMPARE(server->requests().size(), 4);
        QCOMPARE(server->requests(),
                 (QList<QByteArray>{"GET / HTTP/1.1", "GET " + kVersionQuery + " HTTP/1.1",
                                    "GET /adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote + " HTTP/1.1",
                                    "GET /adm/versao_atualiza_cliente.asp?versao=2012.00.00.0"
                                    "&produto=TEVRASENTRAVVIDEO&guid= HTTP/1.1"}));
        for (int i : {0, 2}) {
            QVERIFY(server->headers()[i].contains("\r\nAccept: text/html, */*\r\n"));
            QVERIFY(server->headers()[i].contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        }
    }

    // "Fechar" pressed during the download: the download and the installation run to their end
    // with the window on the screen, and the window closes once.
    void closingDuringTheDownloadWaitsForIt()
    {
        server->route(kVersionQuery, kPacote);
        TestHttpServer::Reply slow;
        slow.body = ZipBytes(QDir::temp().filePath("p.zip"), {{"leia.txt", QByteArray(40000, 'n')}});
        slow.mode = Mode::Slow;
        slow.chunk = 4096;
        slow.delayMs = 20;
        server->route("/adm/atualiza/TEVRASENTRAVVIDEO/" + kPacote, slow);
        auto w = janela();
        w->show();
        QSignalSpy closed(w.get(), &TFrmAtualizacaoSemBanco::Closed);
        bool pressed = false, visibleAfter = true;
        connect(w->IdHTTP1, &ts::net::HttpClient::Work, this, [&](qint64 n) {
            if (n == 0 || n >= slow.body.size())
                return;
            if (!pressed) {
                pressed = true;
                QTest::mouseClick(w->BFechar, Qt::LeftButton); // delivered like the operator's click
            } else {
                visibleAfter = visibleAfter && w->isVisible();
            }
        });
        conectar(w.get());
        QVERIFY(pressed);
        QVERIFY(visibleAfter);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->NovaVersao, QStringLiteral("2012.05.10.2"));
        QCOMPARE(ReadWholeFile(prog("leia.txt")), QByteArray(40000, 'n'));
    }

    // Each outcome of the connection, the version reply and the download: the messages, the
    // step images, the start button and the failure flag.
    void outcomes_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("falhou");
        QTest::addColumn<QByteArray>("lastRequest");

        const QString erro = "Erro, não foi possível efetuar a atualização";
        const QString semConexao = "Não há conexão com a internet";
        const QString unpack = "Não foi possível efetuar a atualização\n\nErro ao descompactar o arquivo de atualização";
        const QByteArray download = "GET /adm/atualiza/TEVRASENTRAVVIDEO/";
        QTest::newRow("nada") << "nada" << QStringList{"Não há atualizações disponíveis"} << "000000" << false
                              << QByteArray("GET " + kVersionQuery + " HTTP/1.1");
        QTest::newRow("SEMPERMISSAO") << "SEMPERMISSAO" << QStringList{"Cliente sem permissão para atualizações"}
                                      << "122222" << true << QByteArray();
        QTest::newRow("Erro") << "Erro" << QStringList{"Não foi possível baixar o arquivo de atualização"} << "122222"
                              << true << QByteArray();
        QTest::newRow("service refuses the connection") << "refused" << QStringList{erro, semConexao} << "222222"
                                                        << true << QByteArray();
        QTest::newRow("connection test answered 500") << "root500" << QStringList{erro} << "222222" << true
                                                      << QByteArray("GET / HTTP/1.1");
        QTest::newRow("connection test redirected") << "root302" << QStringList{erro} << "222222" << true
                                                    << QByteArray("GET / HTTP/1.1");
        QTest::newRow("service never answers") << "silent" << QStringList{erro, semConexao} << "222222" << true
                                               << QByteArray("GET / HTTP/1.1");
        QTest::newRow("service closes after the test")
            << "rootclose" << QStringList{semConexao, "Não há atualizações disponíveis"} << "000000" << false
            << QByteArray();
        QTest::newRow("version query answered 500") << "query500" << QStringList{erro} << "122222" << true
                                                    << QByteArray();
        QTest::newRow("NADA and a line break is a package name")
            << "nadaLF" << QStringList{"HTTP/1.1 404 Not Found"} << "113000" << false
            << QByteArray(download + "NADA%0D%0A HTTP/1.1");
        QTest::newRow("a whole page is a package name")
            << "page" << QStringList{"HTTP/1.1 404 Not Found"} << "113000" << false
            << QByteArray(download + "%0A%3Cp%3Esem%20vers%C3%A3o%3C/p%3E HTTP/1.1");
        QTest::newRow("empty reply is a package name") << "empty" << QStringList{"HTTP/1.1 404 Not Found"}
                                                       << "113000" << false << QByteArray(download + " HTTP/1.1");
        QTest::newRow("download closed by the service") << "hangup" << QStringList{} << "113000" << false
                                                        << QByteArray();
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

        qputenv("TS_UPDATE_TIME_LIMIT_MS", "300");
        WriteWholeFile(prog("app.bin"), "old program");
        const QString fora = QFileInfo(prog("..")).absoluteFilePath() + "/fora-" + QFileInfo(prog()).fileName();
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}});
        TestHttpServer::Reply r;
        if (scenario == "refused") {
            int port;
            {
                TestHttpServer gone;
                port = gone.port();
            }
            qputenv("TS_UPDATE_HOST", "127.0.0.1:" + QByteArray::number(port));
        } else if (scenario == "root500" || scenario == "root302") {
            r.status = scenario == "root500" ? 500 : 302;
            r.extraHeaders = "Location: /elsewhere\r\n";
            server->route("/", r);
        } else if (scenario == "silent") {
            server->route("/", "", Mode::Silent);
        } else if (scenario == "rootclose") {
            server->route("/", "bye", Mode::CloseAfter);
            server->route(kVersionQuery, "NADA");
        } else if (scenario == "query500") {
            r.status = 500;
            r.body = "NADA";
            server->route(kVersionQuery, r);
        } else if (scenario == "nadaLF") {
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
            routePackage({{"app.bin", "new program"}, {"../fora-" + QFileInfo(prog()).fileName(), "escaped"}});
        } else if (scenario == "absolute") {
            routePackage({{"app.bin", "new program"}, {fora, "escaped"}});
        } else if (scenario == "link") {
            routePackage({{"app.bin", "new program"}, {"ligacao", fora.toUtf8(), true}});
        } else {
            server->route(kVersionQuery, scenario.toUtf8());
        }

        auto w = janela();
        conectar(w.get());
        QCOMPARE(texts(), messages);
        QCOMPARE(images(w.get()), steps);
        QCOMPARE(w->Falhou, falhou);
        QVERIFY(w->ConnectButton->isEnabled());
        QVERIFY(w->NovaVersao.isEmpty());
        if (!lastRequest.isEmpty())
            QCOMPARE(server->requests().last(), lastRequest);
        // Nothing of a failed update reaches the program folder, nor any place outside it.
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(prog("app-old.bin")));
        QVERIFY(!QFileInfo::exists(fora));
        QVERIFY(!QFileInfo(prog("Atualizacoes/ligacao")).isSymLink());

        // Starting again clears the update folder and resets the steps before anything else.
        if (scenario == "hangup" || scenario == "nadaLF") {
            WriteWholeFile(prog("Atualizacoes/atualizacao.zip"), "stale");
            boxes.clear();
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
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}});
        if (!setImmutable(prog(), true))
            QSKIP("the file system refuses the immutable mark");
        auto w = janela();
        conectar(w.get());
        setImmutable(prog(), false);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.contains("atualizacao.zip"), qPrintable(boxes[0].text));
        QCOMPARE(boxes[0].flags, unsigned(MB_ICONHAND));
        QCOMPARE(images(w.get()), QStringLiteral("113000"));
        QVERIFY(w->ConnectButton->isEnabled());
        QVERIFY(!w->IdHTTP1->Connected());
        QVERIFY(!QFileInfo::exists(prog("app.bin")));
    }

    // The figures of a transfer, with and without an announced size.
    void transferFigures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("tamanho");
        QTest::addColumn<QString>("restante");
        QTest::addColumn<qint64>("maximo");
        QTest::newRow("with Content-Length") << int(Mode::Normal) << "0,012.50 KB" << "0,000.00 KB" << qint64(12800);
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
        auto w = janela();
        QStringList last;
        qint64 gaugeMax = -1, progress = -1;
        connect(w->IdHTTP1, &ts::net::HttpClient::Work, this, [&]() {
            last = {w->LTamanho->Caption(), w->LBaixado->Caption(), w->LRestante->Caption(), w->LStatus->Caption()};
            gaugeMax = w->Gauge1->MaxValue();
            progress = w->Gauge1->Progress();
        });
        w->IdHTTP1->Get(ts::update::ServiceUrl("/t"));
        QCOMPARE(last.value(0), tamanho);
        QCOMPARE(last.value(1), QStringLiteral("0,012.50 KB"));
        QCOMPARE(last.value(2), restante);
        QVERIFY(last.value(3).startsWith("Taxa de Transferência "));
        QVERIFY(last.value(3).endsWith(" KB/s"));
        QCOMPARE(gaugeMax, maximo);
        QCOMPARE(progress, qint64(12800));
        QVERIFY(w->IdAntiFreeze1->Active());
        // After the end: the status says so and the figures are gone.
        QCOMPARE(w->LStatus->Caption(), QStringLiteral("Transferência completa"));
        QCOMPARE(w->LTamanho->Caption(), QString());
        QCOMPARE(w->Gauge1->Progress(), qint64(0));
        QCOMPARE(w->TamanhoTotal, 0u);
    }

    void numberPatterns()
    {
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(12.5), QStringLiteral("0,012.50 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(9876543.21), QStringLiteral("9,876,543.21 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(-12.5), QStringLiteral("-0,012.50 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(0), QStringLiteral("0,000.00 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(4194303.999), QStringLiteral("4,194,304.00 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarTaxa(3.14159), QStringLiteral("3.14 KB/s"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarTaxa(0), QStringLiteral("0.00 KB/s"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarKB(9876543.21), QStringLiteral("9.876.543,21 KB"));
        QCOMPARE(TFrmAtualizacaoSemBanco::FormatarTaxa(35.2), QStringLiteral("35,20 KB/s"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The rules of installing: backups, archives, sub-folders, hidden files.
    void installation()
    {
        WriteWholeFile(prog("app.bin"), "old app");
        WriteWholeFile(prog("readme"), "old readme");
        WriteWholeFile(prog("readme-old"), "older readme");
        WriteWholeFile(prog("readme-old1"), "oldest readme");
        WriteWholeFile(prog("index.html"), "old index");
        WriteWholeFile(prog("index-old.html"), "busy backup");
        WriteWholeFile(prog("novo-old.txt"), "stray backup");
        WriteWholeFile(prog("sub/data.txt"), "old data");
        const QString upd = prog("Atualizacoes/");
        WriteWholeFile(upd + "app.bin", "new app");
        WriteWholeFile(upd + "readme", "new readme");
        WriteWholeFile(upd + "index.html", "new index");
        WriteWholeFile(upd + "novo.txt", "new file");
        WriteWholeFile(upd + ".oculto", "hidden");
        WriteWholeFile(upd + "pacote.ZIP", "archive");
        WriteWholeFile(upd + "x.zip", "archive");
        WriteWholeFile(upd + "sub/data.txt", "new data");
        WriteWholeFile(upd + "sub/deep.Zip", "archive");
        WriteWholeFile(upd + "nova/x.txt", "no counterpart");
        const bool locked = setImmutable(prog("index-old.html"), true);

        auto w = janela();
        const bool done = Guarded([&]() { w->InstalarArquivos(upd); });
        if (locked)
            setImmutable(prog("index-old.html"), false);
        QVERIFY(done);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("new app"));
        QCOMPARE(ReadWholeFile(prog("app-old.bin")), QByteArray("old app"));
        QCOMPARE(ReadWholeFile(prog("readme")), QByteArray("new readme"));
        QCOMPARE(ReadWholeFile(prog("readme-old")), QByteArray("old readme"));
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
        QCOMPARE(ReadWholeFile(prog("sub/data-old.txt")), QByteArray("old data"));
        QVERIFY(!QFileInfo::exists(prog("sub/deep.Zip")));
        QVERIFY(!QFileInfo::exists(prog("nova")));
    }

    // A package of archives only installs nothing and still succeeds.
    void packageOfArchivesOnly()
    {
        WriteWholeFile(prog("app.bin"), "old program");
        server->route(kVersionQuery, kPacote);
        routePackage({{"a.zip", "x"}, {"d/", {}}, {"d/b.ZIP", "y"}});
        auto w = janela();
        conectar(w.get());
        QCOMPARE(images(w.get()), QStringLiteral("111111"));
        QCOMPARE(w->NovaVersao, QStringLiteral("2012.05.10.2"));
        QStringList left = QDir(prog()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, (QStringList{"Atualizacoes", "app.bin"}));
    }

    // A file that can be given no other name stops the installation with two messages.
    void targetThatCannotBeSetAside()
    {
        WriteWholeFile(prog("app.bin"), "old program");
        if (!setImmutable(prog("app.bin"), true))
            QSKIP("the file system refuses the immutable mark");
        server->route(kVersionQuery, kPacote);
        routePackage({{"app.bin", "new program"}});
        auto w = janela();
        conectar(w.get());
        setImmutable(prog("app.bin"), false);
        QCOMPARE(texts(), (QStringList{"Atualização cancelada", "Não foi possível efetuar a atualização"}));
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QVERIFY(w->Falhou);
        QVERIFY(w->NovaVersao.isEmpty());
        QCOMPARE(ReadWholeFile(prog("app.bin")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(prog("app-old.bin")));
        QVERIFY(!QFileInfo::exists(prog("Atualizacoes/app.bin")));
    }

    // A copy that fails once the old file is set aside (a full disk) puts the old file back
    // and reports the failure.
    void failedCopyIsRestored()
    {
        const QString disco = prog("disco");
        QDir().mkpath(disco);
        if (mount("tmpfs", QFile::encodeName(disco).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("no permission to mount a small file system");
        WriteWholeFile(disco + "/big.bin", QByteArray(20000, 'o'));
        server->route(kVersionQuery, kPacote);
        routePackage({{"disco/big.bin", QByteArray(200000, 'n')}});
        auto w = janela();
        conectar(w.get());
        const QByteArray after = ReadWholeFile(disco + "/big.bin");
        const QStringList left = QDir(disco).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        umount(QFile::encodeName(disco).constData());
        QCOMPARE(after, QByteArray(20000, 'o'));
        QCOMPARE(left, QStringList{"big.bin"});
        QCOMPARE(texts(), QStringList{"Não foi possível efetuar a atualização"});
        QCOMPARE(images(w.get()), QStringLiteral("111122"));
        QVERIFY(w->NovaVersao.isEmpty());
    }

    void emptyingTheUpdateFolder()
    {
        const QString upd = prog("Atualizacoes/");
        WriteWholeFile(upd + "a.txt", "a");
        WriteWholeFile(upd + ".oculto", "h");
        WriteWholeFile(upd + "sub/b.txt", "b");
        WriteWholeFile(upd + "sub/deeper/c.txt", "c");
        WriteWholeFile(upd + ".pasta/d.txt", "d");
        WriteWholeFile(prog("fora.txt"), "outside");
        QVERIFY(QFile::link(prog("fora.txt"), upd + "ligacao"));
        auto w = janela();
        w->LimparPasta(upd);
        QCOMPARE(QDir(upd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".pasta"});
        QVERIFY(QFileInfo::exists(upd + ".pasta/d.txt"));
        QCOMPARE(ReadWholeFile(prog("fora.txt")), QByteArray("outside"));
    }

    void newVersion_data()
    {
        QTest::addColumn<QString>("retorno");
        QTest::addColumn<QString>("versao");
        QTest::newRow("package name") << "2012.03.01.1a2012.05.10.2.zip" << "2012.05.10.2";
        QTest::newRow("no lower-case a") << "2012.05.10.2.zip.zip" << "2012.05.10.2.zip";
        QTest::newRow("upper-case A is no separator") << "2012A2013.ZIP" << "2012A2013.ZIP";
        QTest::newRow("only .zip after the a") << "xa.zip" << "";
    }
    void newVersion()
    {
        QFETCH(QString, retorno);
        QFETCH(QString, versao);
        QCOMPARE(NovaVersaoDe(retorno), versao);
    }

    // The history page in its window; Esc from the page, "Sair", and an error page of our own.
    void historyWindow()
    {
        server->route("/historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.00.00.0",
                      "<html><body><h2>Versão 2012.05.10.2</h2><ul><li>Gravação mais estável</li></ul></body></html>");
        QPointer<TFrmHistoricoAtualizacoesSemBanco> h = new TFrmHistoricoAtualizacoesSemBanco;
        h->Produto = kProduto;
        h->Versao = "2012.00.00.0";
        h->show();
        QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("Gravação mais estável"));
        QCOMPARE(server->requests().last(),
                 QByteArray("GET /historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.00.00.0 HTTP/1.1"));
        QCOMPARE(h->size(), QSize(684, 462));
        QCOMPARE(h->webHistoricoAtualizacoes->height(), 462 - 35);
        QCOMPARE(h->webHistoricoAtualizacoes->viewport()->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(h->webHistoricoAtualizacoes->contextMenuPolicy(), Qt::NoContextMenu);
        QTest::keyClick(h->webHistoricoAtualizacoes->viewport(), Qt::Key_Escape);
        QTRY_VERIFY(h.isNull()); // closed and freed

        server.reset(); // unreachable
        h = new TFrmHistoricoAtualizacoesSemBanco;
        h->show();
        QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("Não foi possível exibir o histórico"));
        QTest::mouseClick(h->BSair, Qt::LeftButton);
        QTRY_VERIFY(h.isNull());
    }

    // The update window opens the history window modally with its product and version.
    void historyFromTheUpdateWindow()
    {
        server->route("/historico_atualizacoes.asp*", "<html><body>lista</body></html>");
        auto w = janela();
        w->Versao = "2012.02.00.1";
        QTimer::singleShot(0, this, [&]() {
            auto *h = w->findChild<TFrmHistoricoAtualizacoesSemBanco *>();
            QVERIFY(h && h->isVisible());
            QTRY_VERIFY(h->webHistoricoAtualizacoes->toPlainText().contains("lista"));
            QTest::keyClick(h, Qt::Key_Escape);
        });
        w->BDetalhesClick();
        QCOMPARE(server->requests().last(),
                 QByteArray("GET /historico_atualizacoes.asp?Produto=TEVRASENTRAVVIDEO&Versao=2012.02.00.1 HTTP/1.1"));
    }

    // The window as designed, and every text of both windows in the English translation, which
    // the update window applies to itself when it is created.
    void faceAndTranslation()
    {
        {
            auto w = janela();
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
        QVERIFY(ts::lang::LcLoadLanguage(TS_BIN "/TevraSentravVideo.lcf", 1033, nullptr, nullptr) >= 0);
        auto w = janela();
        TFrmHistoricoAtualizacoesSemBanco h;
        for (QObject *window : {static_cast<QObject *>(w.get()), static_cast<QObject *>(&h)}) {
            const auto english = EnglishColumn(tsv, QString::fromLatin1(window->metaObject()->className())
                                                        .section(u':', -1).toUpper());
            const auto shown = WindowTexts(window);
            QStringList missing;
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
        ts::lang::LcFreeInstance();
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestUpdateWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_window.moc"
