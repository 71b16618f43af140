// Playback in the player window with real AVI files named like the recorder's.
#include "avi_fixture.h"
#include "application.h"
#include "dialogs.h"
#include "frmtocar.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ts::player;
using ts::test::Damage;

namespace {

const QDate kDia(2012, 3, 7);   // day code 070312

// Playback has started at the start position (it may have run on by a fraction of a second).
void NoMinuto(qint64 posicao, qint64 inicio)
{
    QVERIFY2(posicao >= inicio && posicao < inicio + 5000000,
             qPrintable(QStringLiteral("position %1, start %2").arg(posicao).arg(inicio)));
}

struct Caixa {
    QString texto;
    unsigned flags;
};

} // namespace

class TestPlayerPlayback : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void inicioNoMinuto_data();
    void inicioNoMinuto();
    void tresGravacoesEmSequencia();
    void intervaloRelogioSegueONome();
    void arquivoVazioEncadeia();
    void atravessaMeiaNoite();
    void encadeiaPelaMeiaNoite();
    void mesmoArquivoPara();
    void mensagensNaoParamOQueToca();
    void cliqueNaBarra();
    void pausa();
    void danificadaNaCadeia_data();
    void danificadaNaCadeia();
    void playNumaDanificada();
    void limitadaPeloNome();

private:
    void Gravar(const char *nome, const ts::test::AviContents &contents);
    void Tocar(int hora, int minuto, const QDate &dia = kDia);
    void RelogioConfere();
    void Parado();
    // Names of the files opened since the last Play, in order, once playback has stopped.
    QStringList EsperarFim(int ms);

    QTemporaryDir *m_pasta = nullptr;
    TfrmTocar *m_frm = nullptr;
    QList<Caixa> m_caixas;
    // Each file the player opened since the last Play, as it opened: a recording at its end from
    // the start is followed at the timer's next tick, sooner than a look from the test may come.
    QStringList m_abertos;
};

void TestPlayerPlayback::init()
{
    m_pasta = new QTemporaryDir;
    QVERIFY(m_pasta->isValid());
    TfrmTocar::SetCaminhoPrograma(m_pasta->path() + QStringLiteral("/bin/TevraSentravVideoPlayer"));
    m_caixas.clear();
    ts::forms::SetMessageBoxHook([this](const QString &t, const QString &, unsigned f) {
        m_caixas.append({t, f});
        return int(ts::forms::IDOK);
    });
    m_frm = new TfrmTocar;
    m_frm->PlayerVideo->SetAudioDevice(QStringLiteral("none"));
    m_frm->PlayerVideo->SetOpenTimeout(1500);
    m_frm->editDiretorio->setText(m_pasta->path());
    m_abertos.clear();
    connect(m_frm->PlayerVideo, &ts::media::FilePlayer::Opened, m_frm,
            [this]() { m_abertos.append(QFileInfo(m_frm->PlayerVideo->FileName()).fileName()); });
}

void TestPlayerPlayback::cleanup()
{
    delete m_frm;
    m_frm = nullptr;
    ts::forms::SetMessageBoxHook({});
    TfrmTocar::SetCaminhoPrograma(QString());
    delete m_pasta;
    m_pasta = nullptr;
}

void TestPlayerPlayback::Gravar(const char *nome, const ts::test::AviContents &contents)
{
    QCOMPARE(ts::test::MakeAvi(m_pasta->path() + QLatin1Char('/') + QLatin1String(nome), contents), QString());
}

void TestPlayerPlayback::Tocar(int hora, int minuto, const QDate &dia)
{
    m_frm->Calendario->setDate(dia);
    m_frm->LedHora->SetValue(hora);
    m_frm->LedMinuto->SetValue(minuto);
    m_abertos.clear();
    // As a click on the button does: a failure goes to the standard error box.
    ts::forms::Guarded([this]() { m_frm->BPlayClick(m_frm->BPlay); });
    // Opening goes on in the background; the window answers meanwhile.
    QTRY_VERIFY(!m_frm->PlayerVideo->IsOpening());
    QTest::qWait(1);
}

void TestPlayerPlayback::RelogioConfere()
{
    // The clock tells the picture's time: the start that the file's name records plus the position.
    const QString nome = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
    const QDateTime inicio = InicioGravacao(nome);
    QVERIFY2(inicio.isValid(), qPrintable(nome));
    m_frm->PlayerVideoProgress(m_frm->PlayerVideo);
    const qint64 s = m_frm->PlayerVideo->Position100ns() / 10000000;
    QCOMPARE(m_frm->Contador->Text(), inicio.addSecs(s).time().toString(QStringLiteral("HH:mm:ss")));
}

// The Stop state: nothing plays, the clock at zero, the slider at its start.
void TestPlayerPlayback::Parado()
{
    QVERIFY(!m_frm->bTocando);
    QVERIFY(!m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
}

QStringList TestPlayerPlayback::EsperarFim(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && m_frm->TimerVideo->isActive())
        QTest::qWait(5);
    return m_abertos;
}

void TestPlayerPlayback::inicioNoMinuto_data()
{
    QTest::addColumn<QString>("arquivo");
    QTest::addColumn<int>("quadros");   // at 1 a second
    QTest::addColumn<QDate>("dia");
    QTest::addColumn<int>("hora");
    QTest::addColumn<int>("minuto");
    QTest::addColumn<qint64>("inicio");   // 100-ns units
    QTest::addColumn<QString>("relogio");
    QTest::newRow("14:07 in 14:00-14:10") << "0703121400a0703121410.avi" << 600 << kDia << 14 << 7
                                          << qint64(4200000000) << "14:07:00";
    QTest::newRow("00:05 from the day before") << "0603122350a0703120010.avi" << 1200 << kDia << 0 << 5
                                               << qint64(9000000000) << "00:05:00";
    QTest::newRow("23:52 before a later midnight recording")
        << "0703122355a0803120005.avi" << 600 << kDia << 23 << 52 << qint64(0) << "23:55:00";
}

void TestPlayerPlayback::inicioNoMinuto()
{
    QFETCH(QString, arquivo);
    QFETCH(int, quadros);
    QFETCH(QDate, dia);
    QFETCH(int, hora);
    QFETCH(int, minuto);
    QFETCH(qint64, inicio);
    QFETCH(QString, relogio);
    Gravar(arquivo.toLatin1().constData(), {.frames = quadros, .fps = 1, .width = 16, .height = 16, .sound = false});

    Tocar(hora, minuto, dia);
    QVERIFY(m_caixas.isEmpty());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), arquivo);
    NoMinuto(m_frm->PlayerVideo->Position100ns(), inicio);
    QVERIFY(m_frm->bTocando);
    QVERIFY(m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->Localizador.bMeiaNoite);
    QCOMPARE(m_frm->TBProgress->MaxValue(), quadros);
    QTRY_COMPARE(m_frm->Contador->Text(), relogio);
    QTRY_VERIFY(m_frm->TBProgress->Position() >= int(inicio / 10000000));

    // Stop, then Play again: the same recording from the same minute.
    m_frm->BStop->click();
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QVERIFY(!m_frm->TimerVideo->isActive());
    m_frm->BPlay->click();
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), arquivo);
    NoMinuto(m_frm->PlayerVideo->Position100ns(), inicio);
    QTRY_COMPARE(m_frm->Contador->Text(), relogio);
}

void TestPlayerPlayback::tresGravacoesEmSequencia()
{
    Gravar("0703121000a0703121010.avi", {.frames = 25});
    Gravar("0703121010a0703121020.avi", {.frames = 10, .mpeg4 = true});
    Gravar("0703121020a0703121030.avi", {.frames = 10});
    Tocar(10, 0);
    QStringList tocados{QFileInfo(m_frm->PlayerVideo->FileName()).fileName()};
    // The next recording is opened ahead of the end, and the picture stays on screen across each
    // change until the next recording's first replaces it.
    QTRY_COMPARE(m_frm->PlayerVideo->PreparedFileName(), m_pasta->path() + QStringLiteral("/0703121010a0703121020.avi"));
    QTRY_VERIFY(m_frm->DisplayVideo->HasPicture());
    bool semImagem = false;
    QElapsedTimer t;
    t.start();
    while (m_frm->TimerVideo->isActive() && t.elapsed() < 8000) {
        const QString nome = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (tocados.isEmpty() || tocados.last() != nome)
            tocados.append(nome);
        semImagem = semImagem || !m_frm->DisplayVideo->HasPicture();
        QTest::qWait(2);
    }
    QCOMPARE(tocados, (QStringList{"0703121000a0703121010.avi", "0703121010a0703121020.avi", "0703121020a0703121030.avi"}));
    QVERIFY(!semImagem);
    QVERIFY(!m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
    QVERIFY(m_frm->DisplayVideo->FramesShown() >= 20);
    QVERIFY(m_caixas.isEmpty());
}

void TestPlayerPlayback::intervaloRelogioSegueONome()
{
    // Two seconds, then a gap of an hour by the names: the clock follows the next name.
    Gravar("0703121000a0703121010.avi", {.frames = 50});
    Gravar("0703121100a0703121110.avi", {.frames = 75});
    Tocar(10, 0);
    RelogioConfere();
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(),
                              QStringLiteral("0703121100a0703121110.avi"), 5000);
    QCOMPARE(m_frm->dtBaseContador, QDateTime(kDia, QTime(11, 0)));
    QTRY_COMPARE(m_frm->Contador->Text(), QStringLiteral("11:00:01"));
    RelogioConfere();
}

void TestPlayerPlayback::arquivoVazioEncadeia()
{
    Gravar("0703120900a0703120910.avi", {.frames = 0, .sound = false});
    Gravar("0703120910a0703120920.avi", {.frames = 10});
    Tocar(9, 5);
    const QStringList tocados = EsperarFim(5000);
    QCOMPARE(tocados, (QStringList{"0703120900a0703120910.avi", "0703120910a0703120920.avi"}));
    QVERIFY(m_caixas.isEmpty());
}

void TestPlayerPlayback::atravessaMeiaNoite()
{
    // Taken by the 23:50 rule, the recording ends the next day; that day's recordings follow.
    Gravar("0703122350a0803120000.avi", {.frames = 10});
    Gravar("0803120000a0803120010.avi", {.frames = 10});
    Gravar("0703121200a0703121210.avi", {.frames = 10});
    Tocar(23, 55);
    const QStringList tocados = EsperarFim(5000);
    QCOMPARE(tocados, (QStringList{"0703122350a0803120000.avi", "0803120000a0803120010.avi"}));
    QCOMPARE(m_frm->Calendario->date(), kDia.addDays(1));
}

void TestPlayerPlayback::encadeiaPelaMeiaNoite()
{
    // The day's last recording, one running across midnight, and the next day's first: reached by
    // chaining, with the clock on the picture's time in each.
    Gravar("0703122357a0703122359.avi", {.frames = 25});
    Gravar("0703122359a0803120001.avi", {.frames = 50});
    Gravar("0803120001a0803120003.avi", {.frames = 50});
    Tocar(23, 57);
    QStringList tocados;
    QElapsedTimer t;
    t.start();
    while (m_frm->TimerVideo->isActive() && t.elapsed() < 8000) {
        const QString nome = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (tocados.isEmpty() || tocados.last() != nome) {
            tocados.append(nome);
            QTRY_VERIFY(m_frm->PlayerVideo->IsOpen() || !m_frm->TimerVideo->isActive());
            if (m_frm->PlayerVideo->IsOpen() && !m_frm->PlayerVideo->AtEnd())
                RelogioConfere();
        }
        QTest::qWait(5);
    }
    QCOMPARE(tocados, (QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi",
                                   "0803120001a0803120003.avi"}));
    QCOMPARE(m_frm->Calendario->date(), kDia.addDays(1));

    // 23:59 lies at the end of the day's last recording: the one across midnight follows at once.
    Tocar(23, 59, kDia);
    QTRY_COMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703122359a0803120001.avi"));
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    RelogioConfere();
    m_frm->BStop->click();

    // A minute that only the recording across midnight covers plays it from that minute.
    Gravar("0703122300a0803120100.avi", {.frames = 3 * 3600, .fps = 1, .width = 16, .height = 16, .sound = false});
    Tocar(23, 30);
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703122300a0803120100.avi"));
    NoMinuto(m_frm->PlayerVideo->Position100ns(), qint64(30) * 600000000);
    QTRY_COMPARE(m_frm->Contador->Text().left(5), QStringLiteral("23:30"));
    // ...and the minute after midnight, from the next day's date.
    Tocar(0, 30, kDia.addDays(1));
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703122300a0803120100.avi"));
    NoMinuto(m_frm->PlayerVideo->Position100ns(), qint64(90) * 600000000);
    QTRY_COMPARE(m_frm->Contador->Text().left(5), QStringLiteral("00:30"));
    QVERIFY(m_caixas.isEmpty());
}

void TestPlayerPlayback::mesmoArquivoPara()
{
    // A recording from 12:00 to 12:00 is its own next recording: playback stops after it.
    Gravar("0703121200a0703121200.avi", {.frames = 10});
    Tocar(12, 0);
    const QStringList tocados = EsperarFim(5000);
    QCOMPARE(tocados, QStringList{"0703121200a0703121200.avi"});
    QVERIFY(!m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QVERIFY(!m_frm->DisplayVideo->HasPicture());
}

void TestPlayerPlayback::mensagensNaoParamOQueToca()
{
    Gravar("0703121400a0703121410.avi", {.frames = 120, .fps = 1, .width = 16, .height = 16, .sound = false});
    Tocar(14, 0);
    QVERIFY(m_frm->PlayerVideo->Enabled());

    Tocar(15, 0);
    QCOMPARE(m_caixas.size(), 1);
    QCOMPARE(m_caixas[0].texto, QStringLiteral("Arquivo de vídeo não encontrado..."));
    QCOMPARE(m_caixas[0].flags, 64u);
    m_frm->editDiretorio->setText(QString());
    m_frm->BPlay->click();
    QCOMPARE(m_caixas.size(), 2);
    QCOMPARE(m_caixas[1].texto, QStringLiteral("Local dos arquivos de vídeo inexistente!"));

    QVERIFY(m_frm->PlayerVideo->Enabled());
    QVERIFY(m_frm->TimerVideo->isActive());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703121400a0703121410.avi"));
    const qint64 antes = m_frm->PlayerVideo->Position100ns();
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > antes);
}

void TestPlayerPlayback::cliqueNaBarra()
{
    Gravar("0703121400a0703121410.avi", {.frames = 600, .fps = 1, .width = 16, .height = 16, .sound = false});
    Tocar(14, 0);
    m_frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frm));
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > 0);

    // Press at the middle of the channel: paused while held, the thumb there.
    TSlider *barra = m_frm->TBProgress;
    const QPoint meio((barra->ChannelLeft() + barra->ChannelRight()) / 2, barra->height() / 2);
    QTest::mousePress(barra, Qt::LeftButton, {}, meio);
    QVERIFY(m_frm->bPressionado);
    QVERIFY(m_frm->PlayerVideo->Paused());
    QVERIFY(qAbs(barra->Position() - 300) <= 20);
    // Progress does not move the thumb while the button is held.
    const int segurado = barra->Position();
    QTest::qWait(150);
    QCOMPARE(barra->Position(), segurado);

    QTest::mouseRelease(barra, Qt::LeftButton, {}, meio);
    QVERIFY(!m_frm->bPressionado);
    QVERIFY(!m_frm->PlayerVideo->Paused());
    QTRY_VERIFY(m_frm->PlayerVideo->PositionFrames() >= segurado);
    QVERIFY(m_frm->PlayerVideo->PositionFrames() <= segurado + 5);
    QTRY_COMPARE(m_frm->Contador->Text().left(5), QStringLiteral("14:0%1").arg(segurado / 60));
}

void TestPlayerPlayback::pausa()
{
    Gravar("0703121400a0703121410.avi", {.frames = 50});
    Tocar(14, 0);
    // The pictures follow the playback.
    QTRY_VERIFY(m_frm->DisplayVideo->FramesShown() >= 10);
    m_frm->BPausePequeno->click();
    QVERIFY(m_frm->PlayerVideo->Paused());
    const qint64 parado = m_frm->PlayerVideo->Position100ns();
    QTest::qWait(150);
    QCOMPARE(m_frm->PlayerVideo->Position100ns(), parado);
    m_frm->BPausePequeno->click();
    QVERIFY(!m_frm->PlayerVideo->Paused());
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > parado);
}

void TestPlayerPlayback::danificadaNaCadeia_data()
{
    QTest::addColumn<int>("dano");   // a Damage, or -1: a header on which the open waits
    QTest::addColumn<bool>("toca");   // the damaged recording plays all the same
    QTest::newRow("0 bytes") << int(Damage::Empty) << false;
    QTest::newRow("untypeable") << int(Damage::Untypeable) << false;
    QTest::newRow("pictures read as sound") << int(Damage::StreamListSize3) << false;
    QTest::newRow("frame count 0") << int(Damage::NoFrameCount) << true;
    QTest::newRow("open that waits") << -1 << false;
}

void TestPlayerPlayback::danificadaNaCadeia()
{
    QFETCH(int, dano);
    QFETCH(bool, toca);
    const QString ruim = QStringLiteral("0703121001a0703121002.avi");
    Gravar("0703121000a0703121001.avi", {.frames = 25});
    Gravar("0703121002a0703121003.avi", {.frames = 50});
    const QString caminhoRuim = m_pasta->path() + QLatin1Char('/') + ruim;
    if (dano < 0) {
        QFile f(caminhoRuim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("RIFF\x10\x00\x00\x00" "AVI LIST\xff\xff\xff\x7f", 20));
    } else {
        const QString bom = m_pasta->path() + QStringLiteral("/bom.tmp");
        QCOMPARE(ts::test::MakeAvi(bom, {.frames = 25}), QString());
        QCOMPARE(ts::test::WriteDamaged(caminhoRuim, bom, Damage(dano)), QString());
        QFile::remove(bom);
    }

    Tocar(10, 0);
    QString visto;
    QElapsedTimer t;
    t.start();
    while (m_frm->TimerVideo->isActive() && t.elapsed() < 10000) {
        const QString nome = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (m_frm->PlayerVideo->IsOpen() && visto != nome) {
            visto = nome;
            if (!m_frm->PlayerVideo->AtEnd())
                RelogioConfere();
        }
        QTest::qWait(5);
    }
    const QStringList tocados = m_abertos;
    QVERIFY(!tocados.isEmpty());
    QCOMPARE(tocados.first(), QStringLiteral("0703121000a0703121001.avi"));
    QCOMPARE(tocados.last(), QStringLiteral("0703121002a0703121003.avi"));
    QCOMPARE(tocados.contains(ruim), toca);
    // Told on the window in its language, never in a box that would stop an unattended review.
    QVERIFY(m_caixas.isEmpty());
    QCOMPARE(m_frm->Aviso->isVisibleTo(m_frm), !toca);
    if (!toca)
        QCOMPARE(m_frm->Aviso->Caption(), m_frm->lblGravacaoDanificada->Caption() + QLatin1Char(' ') + ruim);
    Parado();
}

void TestPlayerPlayback::playNumaDanificada()
{
    // Play on a damaged recording, from the Stop state and while another recording plays: the
    // notice, and nothing plays afterwards.
    Gravar("0703121400a0703121410.avi", {.frames = 120, .fps = 1, .width = 16, .height = 16, .sound = false});
    const QString ruim = QStringLiteral("0703121500a0703121510.avi");
    QCOMPARE(ts::test::WriteDamaged(m_pasta->path() + QLatin1Char('/') + ruim, QString(), Damage::Untypeable),
             QString());
    Gravar("0703121510a0703121520.avi", {.frames = 10});

    Tocar(15, 0);
    QTRY_VERIFY(m_frm->Aviso->isVisibleTo(m_frm));
    Parado();

    m_frm->Aviso->hide();
    Tocar(14, 0);
    QVERIFY(m_frm->PlayerVideo->IsOpen());
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > 0);
    Tocar(15, 5);
    QTRY_VERIFY(m_frm->Aviso->isVisibleTo(m_frm));
    Parado();
    QVERIFY(!m_frm->DisplayVideo->HasPicture());
    // The timer does not take the closed recording for one that ended: nothing is chained.
    QTest::qWait(600);
    Parado();
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), ruim);
    QVERIFY(m_caixas.isEmpty());
}

void TestPlayerPlayback::limitadaPeloNome()
{
    // A recording that plays longer than its name's span (plus the margin) counts as ended there.
    Gravar("0703121000a0703121001.avi", {.frames = 600, .fps = 1, .width = 16, .height = 16, .sound = false});
    Gravar("0703121003a0703121004.avi", {.frames = 10});
    Tocar(10, 0);
    m_frm->PlayerVideo->SeekTime(qint64(178) * 10000000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(),
                              QStringLiteral("0703121003a0703121004.avi"), 6000);
}

// The program's application object, so that a failure escaping an event reaches its error box.
int main(int argc, char **argv)
{
    ts::forms::TApplication app(argc, argv);
    TestPlayerPlayback teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "test_player_playback.moc"
