// Recording lookup against real files in a temporary folder.
#include "lookup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ts::player;

namespace {

// Creates each entry in the folder: a name ending in "/" becomes a folder, any other an empty file.
void Criar(const QString &pasta, const QStringList &entradas)
{
    for (const QString &e : entradas) {
        if (e.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(pasta).mkpath(e.chopped(1)));
        } else {
            QFile f(pasta + QLatin1Char('/') + e);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
}

const QDate kDia(2012, 3, 7);   // day code 070312

} // namespace

class TestPlayerLookup : public QObject {
    Q_OBJECT
private slots:
    void codigoEPadrao();
    void correspondePadrao_data();
    void correspondePadrao();
    void listarArquivos();
    void gravacaoParaMomento_data();
    void gravacaoParaMomento();
    void proximaGravacao_data();
    void proximaGravacao();
    void listaGuardadaAteMudar();
    void pastaInexistente();
    void pastaRede_data();
    void pastaRede();
};

void TestPlayerLookup::codigoEPadrao()
{
    QCOMPARE(CodigoDia(kDia), QStringLiteral("070312"));
    QCOMPARE(CodigoDia(QDate(2000, 12, 31)), QStringLiteral("311200"));
    QCOMPARE(CodigoDia(QDate(2013, 1, 1).addDays(-1)), QStringLiteral("311212"));
    QCOMPARE(PadraoDia(QStringLiteral("060312"), QStringLiteral("070312")), QStringLiteral("060312*a070312*.avi"));
}

void TestPlayerLookup::correspondePadrao_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("padrao");
    QTest::addColumn<bool>("corresponde");
    const QString p = PadraoDia(QStringLiteral("070312"), QStringLiteral("070312"));
    QTest::newRow("finished") << "0703121200a0703121210.avi" << p << true;
    QTest::newRow("upper-case extension") << "0703121200A0703121210.AVI" << p << true;
    QTest::newRow("still being written") << "0703121200.avi" << p << false;
    QTest::newRow("other day") << "0803121200a0803121210.avi" << p << false;
    QTest::newRow("ends next day") << "0703122350a0803120010.avi" << p << false;
    QTest::newRow("other extension") << "0703121200a0703121210.avi.part" << p << false;
    QTest::newRow("star runs") << "070312xx a070312.avi" << p << true;
    QTest::newRow("question mark") << "abc" << "a?c" << true;
    QTest::newRow("empty pattern") << "abc" << "" << false;
    QTest::newRow("star only") << "" << "*" << true;
}

void TestPlayerLookup::correspondePadrao()
{
    QFETCH(QString, nome);
    QFETCH(QString, padrao);
    QFETCH(bool, corresponde);
    QCOMPARE(CorrespondePadrao(nome, padrao), corresponde);
}

void TestPlayerLookup::listarArquivos()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Criar(tmp.path(), {"0703121210a0703121220.avi", "0703121200A0703121210.AVI", ".0703121100a0703121110.avi",
                       "0703120900a0703120910.avi/", "0703121300.avi", "notes.txt"});
    QStringList lista{QStringLiteral("kept")};
    ListarArquivos(tmp.path() + QStringLiteral("/070312*a070312*.avi"), lista);
    // Adds to what the list held, sorted ignoring case; hidden names never, a matching folder as well.
    QCOMPARE(lista, (QStringList{"0703120900a0703120910.avi", "0703121200A0703121210.AVI",
                                 "0703121210a0703121220.avi", "kept"}));
}

void TestPlayerLookup::gravacaoParaMomento_data()
{
    QTest::addColumn<QStringList>("arquivos");
    QTest::addColumn<QDate>("dia");
    QTest::addColumn<int>("hora");
    QTest::addColumn<int>("minuto");
    QTest::addColumn<QString>("esperado");   // empty: not found
    QTest::addColumn<bool>("meiaNoite");

    const QStringList doisArquivos{"0703121200a0703121210.avi", "0703121210a0703121220.avi"};
    QTest::newRow("12:10 takes the first") << doisArquivos << kDia << 12 << 10 << "0703121200a0703121210.avi" << false;
    QTest::newRow("12:11 takes the second") << doisArquivos << kDia << 12 << 11 << "0703121210a0703121220.avi" << false;
    QTest::newRow("12:25 none") << doisArquivos << kDia << 12 << 25 << "" << false;
    QTest::newRow("start-only file") << QStringList{"0703121200.avi"} << kDia << 12 << 5 << "" << false;
    QTest::newRow("upper-case extension")
        << QStringList{"0703121200a0703121210.AVI"} << kDia << 12 << 5 << "0703121200a0703121210.AVI" << false;
    QTest::newRow("23:55 across midnight")
        << QStringList{"0703122350a0803120010.avi"} << kDia << 23 << 55 << "0703122350a0803120010.avi" << true;
    QTest::newRow("23:50 first of several across midnight")
        << QStringList{"0703122355a0803120005.avi", "0703122352a0803120010.avi"} << kDia << 23 << 50
        << "0703122352a0803120010.avi" << true;
    // Outside the midnight rules, a recording running across midnight is found when it alone covers
    // the moment.
    QTest::newRow("23:45 covered only across midnight")
        << QStringList{"0703122340a0803120020.avi"} << kDia << 23 << 45 << "0703122340a0803120020.avi" << false;
    QTest::newRow("22:30 in a long recording into the next day")
        << QStringList{"0703122200a0803120200.avi", "0703122300a0803120100.avi"} << kDia << 22 << 30
        << "0703122200a0803120200.avi" << false;
    QTest::newRow("21:59 before any across midnight")
        << QStringList{"0703122200a0803120200.avi"} << kDia << 21 << 59 << "" << false;
    QTest::newRow("00:05 from the day before")
        << QStringList{"0603122350a0703120010.avi"} << kDia << 0 << 5 << "0603122350a0703120010.avi" << true;
    QTest::newRow("00:05 across a year end")
        << QStringList{"3112122350a0101130010.avi"} << QDate(2013, 1, 1) << 0 << 5 << "3112122350a0101130010.avi"
        << true;
    QTest::newRow("00:11 covered only from the day before")
        << QStringList{"0603122355a0703120015.avi"} << kDia << 0 << 11 << "0603122355a0703120015.avi" << false;
    QTest::newRow("00:16 after the one from the day before")
        << QStringList{"0603122355a0703120015.avi"} << kDia << 0 << 16 << "" << false;
    QTest::newRow("23:59 at the end of the day's last and the start of the next")
        << QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi"} << kDia << 23 << 59
        << "0703122357a0703122359.avi" << false;
    QTest::newRow("00:00 on the day itself")
        << QStringList{"0603122350a0703120000.avi", "0703120000a0703120010.avi"} << kDia << 0 << 0
        << "0703120000a0703120010.avi" << false;
    QTest::newRow("equal start and end") << QStringList{"0703121200a0703121200.avi"} << kDia << 12 << 0
                                         << "0703121200a0703121200.avi" << false;
    // The recorder's second recording of a name already taken carries "_2" after its end.
    QTest::newRow("second recording of a taken name")
        << QStringList{"0703121200a0703121200.avi", "0703121200a0703121210_2.avi"} << kDia << 12 << 5
        << "0703121200a0703121210_2.avi" << false;
    QTest::newRow("hidden name never listed")
        << QStringList{".0703121200a0703121210.avi"} << kDia << 12 << 5 << "" << false;
    QTest::newRow("matching folder is not a recording")
        << QStringList{"0703121200a0703121210.avi/"} << kDia << 12 << 5 << "" << false;
    // A name that matches the day's pattern but carries no valid time is passed over, the rest found.
    QTest::newRow("foreign names passed over")
        << QStringList{"0703120000a070312.avi", "070312abcda0703121210.avi", "0703122500a0703121210.avi",
                       "0703121200a070312xx99.avi", "0703121200a0703121210.avi"}
        << kDia << 12 << 5 << "0703121200a0703121210.avi" << false;
    QTest::newRow("foreign name before a midnight recording")
        << QStringList{"0603129999a0703129999.avi", "0603122350a0703120010.avi"} << kDia << 0 << 5
        << "0603122350a0703120010.avi" << true;
}

void TestPlayerLookup::gravacaoParaMomento()
{
    QFETCH(QStringList, arquivos);
    QFETCH(QDate, dia);
    QFETCH(int, hora);
    QFETCH(int, minuto);
    QFETCH(QString, esperado);
    QFETCH(bool, meiaNoite);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Criar(tmp.path(), arquivos);

    TLocalizador loc;
    loc.sDiretorio = tmp.path();
    loc.sArquivoAtual = QStringLiteral("left over");
    const bool achou = loc.LocalizarGravacao(dia, hora, minuto);
    QCOMPARE(achou, !esperado.isEmpty());
    QCOMPARE(loc.bMeiaNoite, meiaNoite);
    QCOMPARE(loc.dtHoraProcurada, QTime(hora, minuto));
    if (achou) {
        QCOMPARE(loc.sArquivoAtual, esperado);
        QCOMPARE(loc.CaminhoAtual(), tmp.path() + QLatin1Char('/') + esperado);
        QCOMPARE(loc.dtInicioArquivo, HoraInicioNome(esperado));
        QCOMPARE(loc.dtFimArquivo, HoraFimNome(esperado));
        QCOMPARE(loc.bDiaAnterior, esperado.left(6) != CodigoDia(dia));
        QCOMPARE(loc.bDiaSeguinte, esperado.mid(11, 6) != CodigoDia(dia));
    }
}

void TestPlayerLookup::proximaGravacao_data()
{
    QTest::addColumn<QStringList>("arquivos");
    QTest::addColumn<QTime>("fimAnterior");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("starts at the end") << QStringList{"0703121211a0703121220.avi", "0703121210a0703121215.avi"}
                                       << QTime(12, 10) << "0703121210a0703121215.avi";
    QTest::newRow("after a gap") << QStringList{"0703121000a0703121010.avi", "0703121100a0703121110.avi"}
                                 << QTime(10, 10) << "0703121100a0703121110.avi";
    QTest::newRow("after the last of the day")
        << QStringList{"0703121200a0703121210.avi", "0703121210a0703121220.avi"} << QTime(12, 20) << "";
    QTest::newRow("equal start and end") << QStringList{"0703121200a0703121200.avi", "0703121205a0703121210.avi"}
                                         << QTime(12, 0) << "0703121200a0703121200.avi";
    QTest::newRow("foreign name passed over")
        << QStringList{"0703121230a07031212zz.avi", "0703121240a0703121250.avi"} << QTime(12, 20)
        << "0703121240a0703121250.avi";
    // Recordings that run into the next day follow as well; the earlier start wins.
    QTest::newRow("into the next day after 23:59")
        << QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi"} << QTime(23, 59)
        << "0703122359a0803120001.avi";
    QTest::newRow("into the next day after 23:30")
        << QStringList{"0703122300a0703122330.avi", "0703122330a0803120000.avi"} << QTime(23, 30)
        << "0703122330a0803120000.avi";
    QTest::newRow("same day first on a tie")
        << QStringList{"0703122355a0803120005.avi", "0703122355a0703122358.avi"} << QTime(23, 50)
        << "0703122355a0703122358.avi";
    QTest::newRow("into the next day starts earlier")
        << QStringList{"0703122356a0703122358.avi", "0703122352a0803120005.avi"} << QTime(23, 50)
        << "0703122352a0803120005.avi";
}

void TestPlayerLookup::proximaGravacao()
{
    QFETCH(QStringList, arquivos);
    QFETCH(QTime, fimAnterior);
    QFETCH(QString, esperado);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Criar(tmp.path(), arquivos);

    TLocalizador loc;
    loc.sDiretorio = tmp.path();
    loc.sArquivoAtual = QStringLiteral("left over");
    loc.dtFimArquivo = fimAnterior;
    QCOMPARE(loc.LocalizarProxima(kDia), !esperado.isEmpty());
    QCOMPARE(loc.dtHoraProcurada, fimAnterior);
    QCOMPARE(loc.sArquivoAtual, esperado);
    if (!esperado.isEmpty()) {
        QCOMPARE(loc.dtInicioArquivo, HoraInicioNome(esperado));
        QCOMPARE(loc.dtFimArquivo, HoraFimNome(esperado));
        QCOMPARE(loc.bDiaSeguinte, esperado.mid(11, 6) != CodigoDia(kDia));
    }
}

void TestPlayerLookup::listaGuardadaAteMudar()
{
    // A folder last changed a while ago is read once; a change makes the next lookup read it again.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Criar(tmp.path(), {"0703121000a0703121010.avi", "0803121000a0803121010.avi"});
    auto envelhecer = [&tmp]() {
        const timespec t[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(tmp.path()).constData(), t, 0), 0);
    };
    envelhecer();
    TLocalizador loc;
    loc.sDiretorio = tmp.path();
    const quint64 antes = LeiturasDePasta();
    QVERIFY(loc.LocalizarGravacao(kDia, 10, 5));
    QVERIFY(!loc.LocalizarProxima(kDia));
    QVERIFY(loc.LocalizarGravacao(kDia.addDays(1), 10, 5));
    QCOMPARE(LeiturasDePasta(), antes + 1);

    Criar(tmp.path(), {"0703121010a0703121020.avi"});
    QVERIFY(loc.LocalizarGravacao(kDia, 10, 0));
    QVERIFY(loc.LocalizarProxima(kDia));
    QCOMPARE(loc.sArquivoAtual, QStringLiteral("0703121010a0703121020.avi"));
    // Changed just now: not trusted yet, read at each lookup until the change is old enough.
    QVERIFY(LeiturasDePasta() >= antes + 3);

    // A deletion counts as a change too, even with the modification time put back.
    envelhecer();
    QVERIFY(loc.LocalizarGravacao(kDia, 10, 15));
    const quint64 lidas = LeiturasDePasta();
    QVERIFY(QFile::remove(tmp.path() + QStringLiteral("/0703121010a0703121020.avi")));
    envelhecer();
    QVERIFY(!loc.LocalizarGravacao(kDia, 10, 15));
    QCOMPARE(LeiturasDePasta(), lidas + 1);
}

void TestPlayerLookup::pastaInexistente()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    TLocalizador loc;
    loc.sDiretorio = tmp.path() + QStringLiteral("/gone");
    QVERIFY(!loc.LocalizarGravacao(kDia, 12, 0));
    QVERIFY(loc.Arquivos.isEmpty());
    QVERIFY(loc.sArquivoAtual.isEmpty());
}

void TestPlayerLookup::pastaRede_data()
{
    QTest::addColumn<QString>("pasta");
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("local path") << "D:\\Gravacoes" << "C:\\Tevra\\TevraSentravVideoPlayer.exe" << "D:\\Gravacoes";
    QTest::newRow("linux path") << "/srv/gravacoes" << "/opt/tevra/TevraSentravVideoPlayer" << "/srv/gravacoes";
    QTest::newRow("network start") << "D:\\Gravacoes" << "\\\\Servidor\\Tevra\\TevraSentravVideoPlayer.exe"
                                   << "\\\\Servidor\\D\\Gravacoes";
    QTest::newRow("every occurrence, case kept")
        << "D:\\a;d:\\b;D:\\c" << "\\\\srv\\x\\p.exe" << "\\\\srv\\D\\a;d:\\b;\\\\srv\\D\\c";
    QTest::newRow("already a network folder")
        << "\\\\Outro\\Gravacoes" << "\\\\Servidor\\Tevra\\p.exe" << "\\\\Outro\\Gravacoes";
    QTest::newRow("empty folder") << "" << "\\\\Servidor\\Tevra\\p.exe" << "";
    QTest::newRow("program path without a further backslash") << "E:\\x" << "\\\\srv" << "\\\\srvE\\x";
}

void TestPlayerLookup::pastaRede()
{
    QFETCH(QString, pasta);
    QFETCH(QString, programa);
    QFETCH(QString, esperado);
    QCOMPARE(AjustarPastaRede(pasta, programa), esperado);
}

QTEST_GUILESS_MAIN(TestPlayerLookup)
#include "test_player_lookup.moc"
