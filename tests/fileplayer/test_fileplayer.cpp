// The file player against real AVI files written in the test.
#include "avi_fixture.h"
#include "fileplayer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <stdexcept>

using ts::media::FilePlayer;

class TestFilePlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void abreEMede_data();
    void abreEMede();
    void tocaAteOFim();
    void pausaEParada();
    void procuraAlemDoFim();
    void arquivoVazio();
    void arquivosRuins_data();
    void arquivosRuins();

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
    p.Open();
    QVERIFY(p.IsOpen());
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
    p.Open();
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
}

void TestFilePlayer::pausaEParada()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("mpeg4.avi"));
    p.Open();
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
    p.Open();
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

void TestFilePlayer::arquivoVazio()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(Arquivo("vazio.avi"));
    p.Open();
    QCOMPARE(p.DurationFrames(), qint64(0));
    p.SetEnabled(true);
    // No pictures at all: it stands at its end from the start.
    QCOMPARE(p.PositionFrames(), p.DurationFrames());
}

void TestFilePlayer::arquivosRuins_data()
{
    QTest::addColumn<QByteArray>("conteudo");   // empty: no file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("text") << QByteArray("this is not a recording\n");
    QByteArray riff("RIFF\x10\x00\x00\x00" "AVI LIST\xff\xff\xff\x7f", 20);
    QTest::newRow("broken header") << riff;
}

void TestFilePlayer::arquivosRuins()
{
    QFETCH(QByteArray, conteudo);
    const QString nome = Arquivo("ruim.avi");
    QFile::remove(nome);
    if (!conteudo.isEmpty()) {
        QFile f(nome);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(nome);
    bool lancou = false;
    try {
        p.Open();
    } catch (const std::runtime_error &e) {
        lancou = true;
        QVERIFY(QString::fromUtf8(e.what()).startsWith(nome));
    }
    QVERIFY(lancou);
    QVERIFY(!p.IsOpen());
    // The player stays usable.
    p.SetFileName(Arquivo("raw.avi"));
    p.Open();
    QCOMPARE(p.DurationFrames(), qint64(50));
}

QTEST_GUILESS_MAIN(TestFilePlayer)
#include "test_fileplayer.moc"
