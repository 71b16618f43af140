// The file player against real AVI files written in the test, good and damaged.
#include "avi_fixture.h"
#include "slow_storage.h"
#include "fileplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using ts::media::FilePlayer;
using ts::test::Damage;

Q_DECLARE_METATYPE(ts::test::Damage)
Q_DECLARE_METATYPE(ts::media::FilePlayer::Failure)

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

// The numbered pictures a player's sinks show, with when (steady clock), as the screen would.
struct ShownPictures {
    struct Picture {
        int number;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Picture> pictures;   // guarded by mutex

    FilePlayer::SinkFactory Factory()
    {
        return [this]() {
            GstElement *s = gst_element_factory_make("appsink", nullptr);
            GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
            g_object_set(s, "sync", TRUE, "caps", caps, nullptr);
            gst_caps_unref(caps);
            GstAppSinkCallbacks cb{};
            cb.new_sample = [](GstAppSink *sink, gpointer data) {
                GstSample *smp = gst_app_sink_pull_sample(sink);
                if (!smp)
                    return GST_FLOW_OK;
                const auto at = std::chrono::steady_clock::now();
                int number = -1;
                gint w = 0, h = 0;
                const GstStructure *st = gst_caps_get_structure(gst_sample_get_caps(smp), 0);
                GstMapInfo map;
                if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h)
                    && gst_buffer_map(gst_sample_get_buffer(smp), &map, GST_MAP_READ)) {
                    number = ts::test::FrameNumberOf(map.data, w, h, qsizetype(w) * 4, 4);
                    gst_buffer_unmap(gst_sample_get_buffer(smp), &map);
                }
                gst_sample_unref(smp);
                auto *self = static_cast<ShownPictures *>(data);
                std::lock_guard lock(self->mutex);
                self->pictures.push_back({number, at});
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(s), &cb, this, nullptr);
            return s;
        };
    }
    std::vector<Picture> Seen()
    {
        std::lock_guard lock(mutex);
        return pictures;
    }
    bool HasSeen(int number)
    {
        for (const Picture &p : Seen())
            if (p.number == number)
                return true;
        return false;
    }
    std::vector<int> Numbers()
    {
        std::vector<int> n;
        for (const Picture &p : Seen())
            n.push_back(p.number);
        return n;
    }
};

std::vector<int> Range(int from, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back(from + i);
    return v;
}

} // namespace

class TestFilePlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openAndMeasure_data();
    void openAndMeasure();
    void playsToTheEnd();
    void pauseAndStop();
    void seekBeyondTheEnd();
    void ordersBeforeOpen();
    void noData_data();
    void noData();
    void badFiles_data();
    void badFiles();
    void openThatHangs();
    void pictureStreams();
    void preparedOpensAtOnce();
    void preparedFollowsWhileTheWindowIsBusy();
    void preparedHeldBack_data();
    void preparedHeldBack();

private:
    QString File(const char *name) const { return m_folder.path() + QLatin1Char('/') + QLatin1String(name); }
    bool PlayToTheLastPicture(FilePlayer &p, ShownPictures &shown, bool *enabledWhenTaken = nullptr);
    QTemporaryDir m_folder;
};

void TestFilePlayer::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QCOMPARE(ts::test::MakeAvi(File("raw.avi"), {.frames = 50}), QString());
    QCOMPARE(ts::test::MakeAvi(File("mpeg4.avi"), {.frames = 75, .mpeg4 = true}), QString());
    QCOMPARE(ts::test::MakeAvi(File("empty.avi"), {.frames = 0, .sound = false}), QString());
    // Pictures of 200 ms, numbered 0-9 and 100-109: a chain of two.
    QCOMPARE(ts::test::MakeAvi(File("first.avi"), {.frames = 10, .fps = 5, .numbered = true}), QString());
    QCOMPARE(ts::test::MakeAvi(File("second.avi"), {.frames = 10, .fps = 5, .numbered = true, .firstNumber = 100}),
             QString());
}

void TestFilePlayer::openAndMeasure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("frames");
    QTest::newRow("raw") << "raw.avi" << qint64(50);
    QTest::newRow("mpeg4") << "mpeg4.avi" << qint64(75);
}

void TestFilePlayer::openAndMeasure()
{
    QFETCH(QString, name);
    QFETCH(qint64, frames);
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(m_folder.path() + QLatin1Char('/') + name);
    QCOMPARE(OpenAndWait(p), QString());
    QVERIFY(p.IsOpen());
    QVERIFY(p.HasVideo());
    QCOMPARE(p.FrameRate(), 25.0);
    QCOMPARE(p.DurationFrames(), frames);
    QCOMPARE(p.Duration100ns(), frames * 400000);   // 40 ms a picture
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

void TestFilePlayer::playsToTheEnd()
{
    // Pictures reach the sink that the player is given.
    std::atomic<int> frames{0};
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetVideoSinkFactory([&frames]() {
        GstElement *s = gst_element_factory_make("appsink", nullptr);
        g_object_set(s, "sync", TRUE, "emit-signals", FALSE, nullptr);
        GstAppSinkCallbacks cb{};
        cb.new_sample = [](GstAppSink *sink, gpointer data) {
            if (GstSample *smp = gst_app_sink_pull_sample(sink))
                gst_sample_unref(smp);
            ++*static_cast<std::atomic<int> *>(data);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(s), &cb, &frames, nullptr);
        return s;
    });
    p.SetFileName(File("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    int progress = 0;
    bool onMain = true;
    QObject::connect(&p, &FilePlayer::Progress, [&]() {
        ++progress;
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QSignalSpy ended(&p, &FilePlayer::EndOfFile);
    p.SeekFrame(25);
    p.SetEnabled(true);
    QVERIFY(ended.wait(5000));
    QVERIFY(p.AtEnd());
    QCOMPARE(p.PositionFrames(), p.DurationFrames());
    QCOMPARE(p.Position100ns(), p.Duration100ns());
    QVERIFY(progress >= 3);
    QVERIFY(onMain);
    QVERIFY(frames.load() >= 20);
    QVERIFY(frames.load() <= 30);

    // Stopped after its end and started again: it plays from its beginning.
    p.SetEnabled(false);
    QCOMPARE(p.PositionFrames(), qint64(0));
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    QVERIFY(ended.wait(5000));
    QVERIFY(frames.load() >= 60);
}

void TestFilePlayer::pauseAndStop()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(File("mpeg4.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.SetEnabled(true);
    QTRY_VERIFY(p.Position100ns() > 2000000);
    p.Pause();
    QVERIFY(p.Paused());
    QTest::qWait(100);
    const qint64 held = p.Position100ns();
    QTest::qWait(200);
    QCOMPARE(p.Position100ns(), held);
    p.Resume();
    QVERIFY(!p.Paused());
    QTRY_VERIFY(p.Position100ns() > held);

    // Stopped: nothing moves and the next start plays from the beginning.
    p.SetEnabled(false);
    QCOMPARE(p.Position100ns(), qint64(0));
    p.Pause();
    QVERIFY(!p.Paused());
    p.SetEnabled(true);
    QTRY_VERIFY(p.Position100ns() > 0);
    QVERIFY(p.Position100ns() < held + 10000000);
}

void TestFilePlayer::seekBeyondTheEnd()
{
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(File("raw.avi"));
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

void TestFilePlayer::ordersBeforeOpen()
{
    // Start and a seek given while the file still opens take effect once it is open.
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(File("mpeg4.avi"));
    QSignalSpy opened(&p, &FilePlayer::Opened);
    p.Open();
    QVERIFY(p.IsOpening());
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    p.SeekFrame(50);
    QCOMPARE(p.PositionFrames(), qint64(50));
    QVERIFY(opened.wait(5000));
    QTRY_VERIFY(p.PositionFrames() > 50);
    QVERIFY(p.PositionFrames() < 75);

    // The same beyond the end: the file stands at its end once open.
    p.Close();
    p.Open();
    p.SetEnabled(true);
    p.SeekTime(qint64(600000000));
    QVERIFY(opened.wait(5000));
    QVERIFY(p.AtEnd());
}

void TestFilePlayer::noData_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("frames");
    // Closed before its first picture: open, with nothing to play.
    QTest::newRow("headers only") << "empty.avi" << qint64(0);
    // Cut off before its header was finished: the main header counts none, the pictures are there.
    QTest::newRow("frame count 0") << "nocount.avi" << qint64(50);
}

void TestFilePlayer::noData()
{
    QFETCH(QString, name);
    QFETCH(qint64, frames);
    QCOMPARE(ts::test::WriteDamaged(File("nocount.avi"), File("raw.avi"), Damage::NoFrameCount), QString());
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(m_folder.path() + QLatin1Char('/') + name);
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), frames);
    QSignalSpy ended(&p, &FilePlayer::EndOfFile);
    p.SetEnabled(true);
    if (frames == 0) {
        // No pictures at all: it stands at its end from the start.
        QVERIFY(p.AtEnd());
        QCOMPARE(p.PositionFrames(), p.DurationFrames());
    } else {
        QVERIFY(!p.AtEnd());
        QVERIFY(ended.wait(5000));
        QCOMPARE(p.PositionFrames(), frames);
    }
}

void TestFilePlayer::badFiles_data()
{
    QTest::addColumn<int>("damage");   // -1: no file; -2: text; -3: a folder; -4: a FIFO; else a Damage
    QTest::addColumn<FilePlayer::Failure>("failure");
    QTest::newRow("missing") << -1 << FilePlayer::Failure::Missing;
    QTest::newRow("text") << -2 << FilePlayer::Failure::Damaged;
    QTest::newRow("folder") << -3 << FilePlayer::Failure::NotRegular;
    // Never opened: an open for reading would wait for a writer for ever.
    QTest::newRow("FIFO") << -4 << FilePlayer::Failure::NotRegular;
    QTest::newRow("0 bytes") << int(Damage::Empty) << FilePlayer::Failure::Damaged;
    QTest::newRow("untypeable") << int(Damage::Untypeable) << FilePlayer::Failure::Damaged;
}

void TestFilePlayer::badFiles()
{
    QFETCH(int, damage);
    QFETCH(FilePlayer::Failure, failure);
    const QString name = File("bad.avi");
    QFile::remove(name);
    QDir(name).removeRecursively();
    if (damage >= 0) {
        QCOMPARE(ts::test::WriteDamaged(name, File("raw.avi"), Damage(damage)), QString());
    } else if (damage == -2) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a recording\n");
    } else if (damage == -3) {
        QVERIFY(QDir().mkpath(name));
    } else if (damage == -4) {
        QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    }
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(name);
    const QString reason = OpenAndWait(p);
    QVERIFY2(reason.startsWith(name + QStringLiteral(": ")), qPrintable(reason));
    QCOMPARE(p.LastFailure(), failure);
    QVERIFY(!p.IsOpen());
    QVERIFY(!p.AtEnd());
    p.SetEnabled(true);
    QCOMPARE(p.PositionFrames(), qint64(0));
    // The player stays usable.
    p.SetFileName(File("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), qint64(50));
    QFile::remove(name);
    QDir(name).removeRecursively();
}

void TestFilePlayer::openThatHangs()
{
    // A recording on storage that stops answering: its reads never return. The open fails within
    // its time limit, the main thread going on meanwhile; the next file opens as usual.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ts::test::SlowStorage storage(dir.path());
    if (!storage.Ready())
        QSKIP(qPrintable(storage.Why()));
    QVERIFY(QFile::copy(File("raw.avi"), storage.Path("hangs.avi")));
    QVERIFY(storage.Throttle(1));

    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetOpenTimeout(1000);
    p.SetFileName(storage.Path("hangs.avi"));
    qint64 longest = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&]() { longest = qMax(longest, gap.restart()); });
    tick.start(10);
    const QString reason = OpenAndWait(p, 10000);
    QVERIFY2(reason.startsWith(storage.Path("hangs.avi") + QStringLiteral(": ")), qPrintable(reason));
    QCOMPARE(p.LastFailure(), FilePlayer::Failure::TimedOut);
    QVERIFY(!p.IsOpen());
    // The window's thread was never held by the read (a generous bound: the machine is shared).
    QVERIFY2(longest < 500, qPrintable(QString::number(longest)));

    p.SetFileName(File("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
}

void TestFilePlayer::pictureStreams()
{
    // The first stream list's size set to 3: read as it stands, the pictures come out as sound.
    // Its chunks are all there: it plays with its pictures, and the file is left as it was.
    QCOMPARE(ts::test::WriteDamaged(File("strl3.avi"), File("raw.avi"), Damage::StreamListSize3), QString());
    const QByteArray before = [this]() {
        QFile f(File("strl3.avi"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetPicturesRequired(true);
    p.SetFileName(File("strl3.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QVERIFY(p.HasVideo());
    QCOMPARE(p.DurationFrames(), qint64(50));
    QSignalSpy ended(&p, &FilePlayer::EndOfFile);
    p.SetEnabled(true);
    QVERIFY(ended.wait(5000));
    p.Close();
    QFile f(File("strl3.avi"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);

    // Sound alone: open, without pictures; with pictures required it fails, also when prepared
    // ahead, and is never open meanwhile.
    QCOMPARE(ts::test::MakeAvi(File("sound.avi"), {.frames = 25, .video = false}), QString());
    p.SetPicturesRequired(false);
    p.SetFileName(File("sound.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QVERIFY(!p.HasVideo());
    p.Close();
    p.SetPicturesRequired(true);
    QCOMPARE(OpenAndWait(p), File("sound.avi") + QStringLiteral(": no picture stream"));
    QCOMPARE(p.LastFailure(), FilePlayer::Failure::NoPictures);
    QVERIFY(!p.IsOpen());
    p.SetFileName(File("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.Prepare(File("sound.avi"));
    QTest::qWait(300);
    p.SetFileName(File("sound.avi"));
    QSignalSpy opened(&p, &FilePlayer::Opened);
    QCOMPARE(OpenAndWait(p), File("sound.avi") + QStringLiteral(": no picture stream"));
    QVERIFY(opened.isEmpty());
    QVERIFY(!p.IsOpen());
}

void TestFilePlayer::preparedOpensAtOnce()
{
    // A file prepared ahead is open the moment it is asked for.
    FilePlayer p;
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetFileName(File("raw.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    p.Prepare(File("mpeg4.avi"));
    QCOMPARE(p.PreparedFileName(), File("mpeg4.avi"));
    QSignalSpy ended(&p, &FilePlayer::EndOfFile);
    p.SetEnabled(true);
    QVERIFY(ended.wait(5000));
    p.SetFileName(File("mpeg4.avi"));
    p.Open();
    QVERIFY(p.IsOpen());
    QVERIFY(p.PreparedFileName().isEmpty());
    QCOMPARE(p.DurationFrames(), qint64(75));
    p.SetEnabled(true);
    QTRY_VERIFY(p.PositionFrames() > 5);

    // A prepared file that cannot be played fails when it is opened, as any other.
    QCOMPARE(ts::test::WriteDamaged(File("zero.avi"), QString(), Damage::Empty), QString());
    p.Prepare(File("zero.avi"));
    QTest::qWait(200);
    p.SetFileName(File("zero.avi"));
    QSignalSpy failed(&p, &FilePlayer::OpenFailed);
    p.Open();
    QVERIFY(failed.wait(2000));
    QVERIFY(!p.IsOpen());

    // A prepared file that could not be opened ahead (not there yet) is tried again when asked for.
    p.Prepare(File("late.avi"));
    QTest::qWait(50);
    QVERIFY(QFile::copy(File("raw.avi"), File("late.avi")));
    p.SetFileName(File("late.avi"));
    QCOMPARE(OpenAndWait(p), QString());
    QCOMPARE(p.DurationFrames(), qint64(50));
}

// Plays first.avi with second.avi prepared, the end going on with the second file as the player
// window does, until the first file's last picture is on and its end has been announced.
bool TestFilePlayer::PlayToTheLastPicture(FilePlayer &p, ShownPictures &shown, bool *enabledWhenTaken)
{
    p.SetAudioDevice(QStringLiteral("none"));
    p.SetVideoSinkFactory(shown.Factory());
    p.SetFileName(File("first.avi"));
    if (!OpenAndWait(p).isEmpty())
        return false;
    p.Prepare(File("second.avi"));
    QObject::connect(
        &p, &FilePlayer::EndOfFile, &p,
        [this, &p, enabledWhenTaken]() {
            p.SetFileName(File("second.avi"));
            p.Open();
            if (enabledWhenTaken)
                *enabledWhenTaken = p.Enabled();
            p.SetEnabled(true);
        },
        Qt::QueuedConnection);
    p.SetEnabled(true);
    QElapsedTimer t;
    t.start();
    while (!shown.HasSeen(9) && t.elapsed() < 10000)
        QTest::qWait(5);
    QTest::qWait(50);   // the end of the pictures is announced to the player
    return shown.HasSeen(9);
}

void TestFilePlayer::preparedFollowsWhileTheWindowIsBusy()
{
    // The next file takes over from the last picture while the main thread is busy, neither
    // cutting that picture short nor waiting for the main thread; the Open() that comes late finds
    // it playing, and nothing is lost.
    ShownPictures shown;
    FilePlayer p;
    bool enabledWhenTaken = false;
    QVERIFY(PlayToTheLastPicture(p, shown, &enabledWhenTaken));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto awake = std::chrono::steady_clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(shown.HasSeen(109), 10000);

    std::vector<int> expected = Range(0, 10);
    const std::vector<int> second = Range(100, 10);
    expected.insert(expected.end(), second.begin(), second.end());
    QCOMPARE(shown.Numbers(), expected);
    const auto seen = shown.Seen();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[10].at - seen[9].at).count();
    QVERIFY2(gap >= 190, qPrintable(QStringLiteral("the last picture lasted %1 ms").arg(gap)));
    QVERIFY(seen[10].at < awake);
    QVERIFY(enabledWhenTaken);
    QVERIFY(p.PreparedFileName().isEmpty());
}

void TestFilePlayer::preparedHeldBack_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("next");   // the picture shown once the player goes on; -1: none
    QTest::newRow("pause") << "pause" << 100;
    QTest::newRow("seek back") << "seek" << 0;
    QTest::newRow("stop") << "stop" << -1;
}

void TestFilePlayer::preparedHeldBack()
{
    // Stopped, paused or sent back while the last picture is on: nothing of the prepared file
    // plays meanwhile, and the chain goes on from the right place afterwards.
    QFETCH(QString, action);
    QFETCH(int, next);
    ShownPictures shown;
    FilePlayer p;
    QVERIFY(PlayToTheLastPicture(p, shown));
    if (action == QLatin1String("pause"))
        p.Pause();
    else if (action == QLatin1String("seek"))
        p.SeekFrame(0);
    else
        p.SetEnabled(false);
    const size_t held = shown.Seen().size();
    QTest::qWait(500);
    const std::vector<int> during = shown.Numbers();
    for (size_t i = held; i < during.size(); ++i)
        QVERIFY2(during[i] < 100, qPrintable(QStringLiteral("picture %1 of the next file").arg(during[i])));
    if (action == QLatin1String("pause"))
        p.Resume();
    if (next < 0) {
        QTest::qWait(300);
        QCOMPARE(shown.Seen().size(), held);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(shown.Seen().size() > held, 10000);
    QCOMPARE(shown.Numbers()[held], next);
}

QTEST_GUILESS_MAIN(TestFilePlayer)
#include "test_fileplayer.moc"
