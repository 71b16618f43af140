// The file player against real AVI files written in the test, good and damaged.
#include "avi_fixture.h"
#include "fileplayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/app/gstappsink.h>

#include <atomic>

using ts::media::FilePlayer;
using ts::test::Damage;

Q_DECLARE_METATYPE(ts::test::Damage)

namespace {

// Opens the player's file and waits for the outcome: empty text when opened, else the reason.
QString OpenAndWait(FilePlayer &p, int ms = 5000)
{
    QSignalSpy opened(&p, &FilePlayer::Opened);
    QSignalSpy failed(&p, &FilePlayer::OpenFailed);
    p.Open();
    QElapsedTimer t;
    t.start();
    while (opened.isEmpty() && failed.isEmpty() && t.elapsed() < ms)
        QTest::qWait(5);
    if (!failed.isEmpty())
        return failed.first().first().toString();
    return opened.isEmpty() ? QStringLiteral("no outcome") : QString();
}

} // namespace

class TestFilePlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void abreEMede_data();
    void abreEMede();
    void tocaAteOFim();
    void pausaEParada();
    void procuraAlemDoFim();
    void ordensAntesDeAbrir();
    void semDados_data();
    void semDados();
    void arquivosRuins_data();
    void arquivosRuins();
    void aberturaQueNaoTermina();
    void semImagem();
    void preparadoAbreNaHora();

private:
    QString Arquivo(const char *nome) const { return m_pasta.path() + QLatin1Char('/') + QLatin1String(nome); }
    QTemporaryDir m_pasta;
};

void TestFilePlayer::initTestCase()
{
    QVERIFY(m_pasta.isValid());
    QCOMPARE(ts::test::MakeAvi(Arquivo("raw.avi"), {.frames = 50}), QString());
    QCOMPARE(ts::test::MakeAvi(Arquivo("mpeg4.avi"), {.frames = 75, .mpeg4 = true}), QString());
    QCOMPARE(ts::test::MakeAvi(Arquivo("vazio.avi"), {.frames = 0, .sound = false}), QString());
}

void TestFilePlayer::abreEMede_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<qint64>("quadros");
    QTest::newRow("raw") << "raw.avi" << qint64(50);
    QTest::newRow("mpeg4") << "mpeg4.avi" << qint64(75);
}

void TestFilePlayer::abreEMede()
{
    QFETCH(QString, nome);
    QFETCH(qint64, quadros);
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(m_pasta.path() + QLatin1Char('/') + nome);
    QCOMPARE(OpenAndWait(p), QString());
    QVERIFY(p.IsOpen());
    QVERIFY(p.HasVideo());
    QCOMPARE(p.FrameRate(), 25.0);
    QCOMPARE(p.DurationFrames(), quadros);
    QCOMPARE(p.Duration100ns(), quadros * 400000);   // 40 ms a picture
    QCOMPARE(p.PositionFrames(), qint64(0));

    // Seeks while paused land exactly where asked, by time and by frame.
    p.SeekTime(10000000);
    QCOMPARE(p.Position100ns(), qint64(10000000));
    QTRY_COMPARE(p.PositionFrames(), qint64(25));
    p.SeekFrame(30);
    QTRY_COMPARE(p.Position100ns(), qint64(12000000));
    QVERIFY(!p.AtEnd());

    p.Close();
    QVERIFY(!p.IsOpen());
    QCOMPARE(p.DurationFrames(), qint64(0));
    QCOMPARE(p.Position100ns(), qint64(0));
}

void TestFilePlayer::tocaAteOFim()
{
    // Pictures reach the sink that the player is given.
    std::atomic<int> quadros{0};
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetVideoSinkFactory([&quadros]() {
        GstElement *s = gst_element_factory_make("appsink", nullptr);
        g_object_set(s, "sync", TRUE, "emit-signals", FALSE, nullptr);
        GstAppSinkCallbacks cb{};
        cb.new_sample = [](GstAppSink *sink, gpointer data) {
            if (GstSample *smp = gst_app_sink_pull_sample(sink))
                gst_sample_unref(smp);
            ++*static_cast<std::atomic<int> *>(data);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(s), &cb, &quadros, nullptr);
        return s;
    });
    p.SetFileName(Arquivo("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    int progressos = 0;
    bool noPrincipal = true;
    p.OnProgress = [&](QObject *s) {
        ++progressos;
        noPrincipal = noPrincipal && s == &p && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    QSignalSpy fim(&p, &FilePlayer::EndOfFile);
    p.SeekFrame(25);
    p.SetEnabled(true);
    QVERIFY(fim.wait(5000));
    QVERIFY(p.AtEnd());
    QCOMPARE(p.PositionFrames(), p.DurationFrames());
    QCOMPARE(p.Position100ns(), p.Duration100ns());
    QVERIFY(progressos >= 3);
    QVERIFY(noPrincipal);
    QVERIFY(quadros.load() >= 20);
    QVERIFY(quadros.load() <= 30);

    // Stopped after its end and started again: it plays from its beginning.
    p.SetEnabled(false);
    QCOMPARE(p.PositionFrames(), qint64(0));
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    QVERIFY(fim.wait(5000));
    QVERIFY(quadros.load() >= 60);
}

void TestFilePlayer::pausaEParada()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("mpeg4.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.SetEnabled(true);
    QTRY_VERIFY(p.Position100ns() > 2000000);
    p.Pause();
    QVERIFY(p.Paused());
    QTest::qWait(100);
    const qint64 parado = p.Position100ns();
    QTest::qWait(200);
    QCOMPARE(p.Position100ns(), parado);
    p.Resume();
    QVERIFY(!p.Paused());
    QTRY_VERIFY(p.Position100ns() > parado);

    // Stopped: nothing moves and the next start plays from the beginning.
    p.SetEnabled(false);
    QCOMPARE(p.Position100ns(), qint64(0));
    p.Pause();
    QVERIFY(!p.Paused());
    p.SetEnabled(true);
    QTRY_VERIFY(p.Position100ns() > 0);
    QVERIFY(p.Position100ns() < parado + 10000000);
}

void TestFilePlayer::procuraAlemDoFim()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.SetEnabled(true);
    p.SeekTime(qint64(600000000) * 3);   // minute 3 of a two-second file
    QVERIFY(p.AtEnd());
    QCOMPARE(p.PositionFrames(), p.DurationFrames());
    // A seek back inside the file plays on from there.
    p.SeekFrame(10);
    QVERIFY(!p.AtEnd());
    QTRY_VERIFY(p.PositionFrames() > 10);
    QTRY_VERIFY_WITH_TIMEOUT(p.AtEnd(), 5000);
}

void TestFilePlayer::ordensAntesDeAbrir()
{
    // Start and a seek given while the file still opens take effect once it is open.
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("mpeg4.avi"));
    QSignalSpy aberto(&p, &FilePlayer::Opened);
    p.Open();
    QVERIFY(p.IsOpening());
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    p.SeekFrame(50);
    QCOMPARE(p.PositionFrames(), qint64(50));
    QVERIFY(aberto.wait(5000));
    QTRY_VERIFY(p.PositionFrames() > 50);
    QVERIFY(p.PositionFrames() < 75);

    // The same beyond the end: the file stands at its end once open.
    p.Close();
    p.Open();
    p.SetEnabled(true);
    p.SeekTime(qint64(600000000));
    QVERIFY(aberto.wait(5000));
    QVERIFY(p.AtEnd());
}

void TestFilePlayer::semDados_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<qint64>("quadros");
    // Closed before its first picture: open, with nothing to play.
    QTest::newRow("headers only") << "vazio.avi" << qint64(0);
    // Cut off before its header was finished: the main header counts none, the pictures are there.
    QTest::newRow("frame count 0") << "semcontagem.avi" << qint64(50);
}

void TestFilePlayer::semDados()
{
    QFETCH(QString, nome);
    QFETCH(qint64, quadros);
    QCOMPARE(ts::test::WriteDamaged(Arquivo("semcontagem.avi"), Arquivo("raw.avi"), Damage::NoFrameCount), QString());
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(m_pasta.path() + QLatin1Char('/') + nome);
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), quadros);
    QSignalSpy fim(&p, &FilePlayer::EndOfFile);
    p.SetEnabled(true);
    if (quadros == 0) {
        // No pictures at all: it stands at its end from the start.
        QVERIFY(p.AtEnd());
        QCOMPARE(p.PositionFrames(), p.DurationFrames());
    } else {
        QVERIFY(!p.AtEnd());
        QVERIFY(fim.wait(5000));
        QCOMPARE(p.PositionFrames(), quadros);
    }
}

void TestFilePlayer::arquivosRuins_data()
{
    QTest::addColumn<int>("dano");   // -1: no file; -2: text; else a Damage
    QTest::newRow("missing") << -1;
    QTest::newRow("text") << -2;
    QTest::newRow("0 bytes") << int(Damage::Empty);
    QTest::newRow("untypeable") << int(Damage::Untypeable);
}

void TestFilePlayer::arquivosRuins()
{
    QFETCH(int, dano);
    const QString nome = Arquivo("ruim.avi");
    QFile::remove(nome);
    if (dano >= 0) {
        QCOMPARE(ts::test::WriteDamaged(nome, Arquivo("raw.avi"), Damage(dano)), QString());
    } else if (dano == -2) {
        QFile f(nome);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a recording\n");
    }
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(nome);
    const QString motivo = OpenAndWait(p);
    QVERIFY2(motivo.startsWith(nome + QStringLiteral(": ")), qPrintable(motivo));
    QVERIFY(!p.IsOpen());
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    QCOMPARE(p.PositionFrames(), qint64(0));
    // The player stays usable.
    p.SetFileName(Arquivo("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), qint64(50));
}

void TestFilePlayer::aberturaQueNaoTermina()
{
    // A header whose first list claims 2 GB: the demuxer mostly waits for data that never comes
    // (now and then it refuses the file at once). Either way the open fails within its time limit
    // while the main thread goes on.
    const QString nome = Arquivo("semfim.avi");
    {
        QFile f(nome);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("RIFF\x10\x00\x00\x00" "AVI LIST\xff\xff\xff\x7f", 20));
    }
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetOpenTimeout(1000);
    p.SetFileName(nome);
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&ticks]() { ++ticks; });
    tick.start(20);
    QElapsedTimer t;
    t.start();
    const QString motivo = OpenAndWait(p);
    QVERIFY2(motivo.startsWith(nome + QStringLiteral(": ")), qPrintable(motivo));
    QVERIFY(t.elapsed() < 1500);
    QVERIFY(ticks >= t.elapsed() / 20 / 2);
    QVERIFY(!p.IsOpen());
}

void TestFilePlayer::semImagem()
{
    // The first stream list's size set to 3: the demuxer takes the pictures for sound. Open, and
    // it says that there is no picture, so that the caller can pass the file over.
    QCOMPARE(ts::test::WriteDamaged(Arquivo("strl3.avi"), Arquivo("raw.avi"), Damage::StreamListSize3), QString());
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("strl3.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QVERIFY(!p.HasVideo());

    // Pictures required: it fails to open, also when prepared ahead, and is never open meanwhile.
    p.Close();
    p.SetPicturesRequired(true);
    QCOMPARE(OpenAndWait(p), Arquivo("strl3.avi") + QStringLiteral(": no picture stream"));
    QVERIFY(!p.IsOpen());
    p.SetFileName(Arquivo("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.Prepare(Arquivo("strl3.avi"));
    QTest::qWait(300);
    p.SetFileName(Arquivo("strl3.avi"));
    QSignalSpy opened(&p, &FilePlayer::Opened);
    QCOMPARE(OpenAndWait(p), Arquivo("strl3.avi") + QStringLiteral(": no picture stream"));
    QVERIFY(opened.isEmpty());
    QVERIFY(!p.IsOpen());
}

void TestFilePlayer::preparadoAbreNaHora()
{
    // A file prepared ahead is open the moment it is asked for.
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.Prepare(Arquivo("mpeg4.avi"));
    QCOMPARE(p.PreparedFileName(), Arquivo("mpeg4.avi"));
    QSignalSpy fim(&p, &FilePlayer::EndOfFile);
    p.SetEnabled(true);
    QVERIFY(fim.wait(5000));
    p.SetFileName(Arquivo("mpeg4.avi"));
    p.Open();
    QVERIFY(p.IsOpen());
    QVERIFY(p.PreparedFileName().isEmpty());
    QCOMPARE(p.DurationFrames(), qint64(75));
    p.SetEnabled(true);
    QTRY_VERIFY(p.PositionFrames() > 5);

    // A prepared file that cannot be played fails when it is opened, as any other.
    QCOMPARE(ts::test::WriteDamaged(Arquivo("zero.avi"), QString(), Damage::Empty), QString());
    p.Prepare(Arquivo("zero.avi"));
    QTest::qWait(200);
    p.SetFileName(Arquivo("zero.avi"));
    QSignalSpy falhou(&p, &FilePlayer::OpenFailed);
    p.Open();
    QVERIFY(falhou.wait(2000));
    QVERIFY(!p.IsOpen());

    // A prepared file that could not be opened ahead (not there yet) is tried again when asked for.
    p.Prepare(Arquivo("tarde.avi"));
    QTest::qWait(50);
    QVERIFY(QFile::copy(Arquivo("raw.avi"), Arquivo("tarde.avi")));
    p.SetFileName(Arquivo("tarde.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), qint64(50));
}

QTEST_GUILESS_MAIN(TestFilePlayer)
#include "test_fileplayer.moc"
