// The capture graph on the real GStreamer pipeline, with the synthetic devices.
#include "audiooutput.h"
#include "avicheck.h"
#include "avimeta.h"
#include "avirepair.h"
#include "capture.h"
#include "devices.h"
#include "displayvideo.h"
#include "gstinit.h"
#include "mediafaults.h"
#include "wholefile.h"
#include "videologger.h"
#include "videoresize.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace ts::media;
Q_DECLARE_METATYPE(ts::media::FileFailure)

namespace {

constexpr GstClockTime kFrame = GST_SECOND / kFrameRate;

// The recorder's graph: capture -> resizer -> preview / logger, capture sound -> monitor / logger.
struct Graph {
    Capture capture;
    VideoResize resize;
    DisplayVideo display;
    AudioOutput sound;
    VideoLogger logger;

    explicit Graph(const QString &video = QString::fromLatin1(kTestPattern),
                   const QString &audio = QString::fromLatin1(kTestTone))
    {
        sound.SetDeviceName(QString()); // no sound card here: the sound is consumed silently
        display.resize(320, 240);
        capture.SetVideoDeviceName(video);
        capture.SetAudioDeviceName(audio);
    }
    bool OpenAndJoin(int w = 0, int h = 0)
    {
        bool ok = capture.Open();
        resize.SetSize(w, h);
        resize.InputPin.Connect(capture.OutputPin);
        resize.SetEnabled(true);
        return ok;
    }
    bool StartLogger(const QString &file)
    {
        logger.SetFileName(file);
        logger.InputPin.Connect(resize.OutputPin);
        logger.AudioInputPin.Connect(capture.AudioOutputPin);
        logger.SetEnabled(true);
        return logger.Enabled();
    }
    void StopLogger()
    {
        logger.SetEnabled(false);
        logger.Stop();
        logger.InputPin.Disconnect();
        logger.AudioInputPin.Disconnect();
    }
};

bool WaitFor(const std::function<bool()> &cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Frame numbers of a file's first and last frame on the capture's clock.
qint64 FrameIndex(GstClockTime t)
{
    return qint64((t + kFrame / 2) / kFrame);
}

// The frames of a report follow each other without a gap.
bool Continuous(const FileReport &r)
{
    if (r.videoFrames == 0)
        return false;
    GstClockTime span = r.lastVideo - r.firstVideo;
    qint64 expected = qint64((span + kFrame / 2) / kFrame) + 1;
    return expected == qint64(r.videoFrames);
}

// Collects what the "tsmedia" GStreamer category logs while it lives.
class TraceLog {
public:
    TraceLog()
    {
        gst_debug_set_threshold_for_name("tsmedia", GST_LEVEL_DEBUG);
        gst_debug_add_log_function(&TraceLog::Log, this, nullptr);
    }
    ~TraceLog()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_set_threshold_for_name("tsmedia", GST_LEVEL_NONE);
    }
    QStringList Lines(const QString &about) const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.filter(about);
    }

private:
    static void Log(GstDebugCategory *cat, GstDebugLevel, const gchar *, const gchar *, gint, GObject *,
                    GstDebugMessage *msg, gpointer self)
    {
        if (g_strcmp0(gst_debug_category_get_name(cat), "tsmedia") != 0)
            return;
        auto *t = static_cast<TraceLog *>(self);
        std::lock_guard lock(t->m_mutex);
        t->m_lines << QString::fromUtf8(gst_debug_message_get(msg));
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Whether another process can take the lock of path (flock(1), non-blocking).
bool OthersCanLock(const QString &path)
{
    return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"), path,
                                                      QStringLiteral("true")}) == 0;
}

} // namespace

class TestMedia : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString Path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureGstInitialized());
        QVERIFY(m_dir.isValid());
        qRegisterMetaType<FileFailure>();
    }

    void deviceLists()
    {
        QStringList video = VideoCaptureDevices();
        QStringList audio = AudioCaptureDevices();
        QCOMPARE(video.last(), QStringLiteral("Test Pattern"));
        QCOMPARE(audio.last(), QStringLiteral("Share Video Device"));
        QCOMPARE(audio.at(audio.size() - 2), QStringLiteral("Test Tone"));
    }

    void unknownDevicesReadNone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("None") << QStringLiteral("None");
        QTest::newRow("not installed") << QStringLiteral("Philco TV Card 3000");
        // No capture card on this machine: the system's default device is none.
        if (VideoCaptureDevices().size() == 1)
            QTest::newRow("Default without devices") << QStringLiteral("Default");
    }
    void unknownDevicesReadNone()
    {
        QFETCH(QString, name);
        Graph g(name);
        QCOMPARE(g.capture.VideoDeviceName(), QStringLiteral("None"));
        QVERIFY(!g.OpenAndJoin());
        QVERIFY(!g.capture.IsOpen());
        QCOMPARE(g.capture.FrameWidth(), 0);
        QCOMPARE(g.capture.FrameHeight(), 0);
        g.capture.SetEnabled(true);
        QVERIFY(!g.capture.IsRunning());
        // The logger refuses and leaves no file behind.
        const QString file = Path(QStringLiteral("none-%1.avi").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(!g.StartLogger(file));
        QVERIFY(!QFileInfo::exists(file));
        g.StopLogger();
        g.capture.SetEnabled(false);
        g.capture.Close();
    }

    void testPatternOpensWithoutRunning()
    {
        Graph g(QStringLiteral("test pattern")); // names compare without regard to case
        QVERIFY(g.OpenAndJoin());
        QVERIFY(g.capture.IsOpen());
        QVERIFY(!g.capture.Enabled());
        QCOMPARE(g.capture.FrameWidth(), kTestPatternWidth);
        QCOMPARE(g.capture.FrameHeight(), kTestPatternHeight);
        QVERIFY(g.capture.HasAudio());
        // Synthetic devices have no tuner and no inputs.
        QVERIFY(!g.capture.TVTuner.Present());
        QCOMPARE(g.capture.TVTuner.MinChannel(), 0);
        QCOMPARE(g.capture.VideoSources.Count(), 0);
        QCOMPARE(g.capture.AudioSources.Count(), 0);
        QTest::qWait(200);
        QCOMPARE(g.capture.FramesProduced(), quint64(0));
        g.capture.Close();
        QVERIFY(!g.capture.IsOpen());
    }

    // Preview joined before the capture is opened (as at start-up) shows the running picture,
    // goes black when switched off, and the capture never stops meanwhile.
    void previewShowsFramesWhileRunning()
    {
        Graph g;
        g.display.InputPin.Connect(g.resize.OutputPin);
        QVERIFY(g.OpenAndJoin());
        QTest::qWait(150);
        QVERIFY(!g.display.HasPicture()); // open but not running: no picture
        g.capture.SetEnabled(true);
        QVERIFY(WaitFor([&] { return g.display.FramesShown() >= 5; }));
        QCOMPARE(g.display.SourceSize(), QSize(kTestPatternWidth, kTestPatternHeight));
        QCOMPARE(g.display.CurrentFrame().size(), QSize(320, 240)); // fitted in the pipeline
        // The picture changes from frame to frame (the clock and the moving pattern).
        quint64 shown = g.display.FramesShown();
        QVERIFY(WaitFor([&] { return g.display.FramesShown() > shown + 3; }));

        g.display.InputPin.Disconnect();
        QVERIFY(!g.display.HasPicture()); // clears itself when its input goes
        quint64 produced = g.capture.FramesProduced();
        QTest::qWait(200);
        QVERIFY(g.capture.FramesProduced() > produced);
        QVERIFY(g.capture.IsRunning());

        g.display.InputPin.Connect(g.resize.OutputPin);
        QVERIFY(WaitFor([&] { return g.display.HasPicture(); }));
        g.capture.SetEnabled(false);
        // The graph stops on a thread of its own: the call returns while it still runs.
        QTRY_VERIFY(!g.capture.IsRunning());
        QVERIFY(!g.display.HasPicture()); // capture stopped: black
        g.display.SetStretch(false);
        g.display.grab(); // paints at 100 % without a picture
        g.capture.Close();
    }

    // The pipeline fits the picture to the display (4:3 stretched, or its own size at 100 %) and
    // follows the widget's size; the widget paints the picture 1:1 and only the borders black.
    void previewIsFittedInThePipelineAndPaintedOneToOne()
    {
        Graph g;
        g.display.show();
        g.display.InputPin.Connect(g.resize.OutputPin);
        QVERIFY(g.OpenAndJoin());
        g.capture.SetEnabled(true);
        const auto showsAt = [&](const QSize &size) {
            return WaitFor([&] { return g.display.CurrentFrame().size() == size; });
        };
        const auto shotMatches = [&](const QPoint &at) {
            // The widget as painted holds the picture unscaled at `at`, black elsewhere.
            const QImage frame = g.display.CurrentFrame();
            const QImage shot = g.display.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect picture = QRect(at, frame.size()).intersected(shot.rect());
            if (shot.copy(picture) != frame.copy(picture.translated(-at)))
                return false;
            for (int x : {0, shot.width() - 1})
                if (!picture.contains(x, shot.height() / 2) && shot.pixel(x, shot.height() / 2) != qRgb(0, 0, 0))
                    return false;
            return true;
        };

        QVERIFY(showsAt(QSize(320, 240)));
        QCOMPARE(g.display.CurrentFrame().format(), QImage::Format_RGB32);
        QVERIFY(shotMatches(QPoint(0, 0)));

        g.display.resize(602, 276); // the recorder's preview panel
        QVERIFY(showsAt(QSize(368, 276)));
        QVERIFY(shotMatches(QPoint(117, 0)));

        g.display.SetStretch(false); // 100 %: the picture's own size, centred and cut
        QVERIFY(showsAt(QSize(kTestPatternWidth, kTestPatternHeight)));
        QVERIFY(shotMatches(QPoint((602 - kTestPatternWidth) / 2, (276 - kTestPatternHeight) / 2)));

        g.display.SetStretch(true);
        QVERIFY(showsAt(QSize(368, 276)));
        const quint64 shown = g.display.FramesShown();
        QVERIFY(WaitFor([&] { return g.display.FramesShown() > shown + 5; }));
        QVERIFY(g.capture.IsRunning());
        g.capture.SetEnabled(false);
    }

    // Switching preview and monitor on and off while the logger writes leaves one complete,
    // continuous file; the capture runs throughout.
    void togglingBranchesKeepsRecordingWhole()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin());
        g.display.InputPin.Connect(g.resize.OutputPin);
        g.sound.InputPin.Connect(g.capture.AudioOutputPin);
        g.capture.SetEnabled(true);
        const QString file = Path(QStringLiteral("toggle.avi"));
        QVERIFY(g.StartLogger(file));
        for (int i = 0; i < 6; ++i) {
            QTest::qWait(150);
            if (i % 2 == 0) {
                g.display.InputPin.Disconnect();
                g.sound.InputPin.Connect(g.capture.AudioOutputPin);
            } else {
                g.display.InputPin.Connect(g.resize.OutputPin);
                g.sound.InputPin.Disconnect();
            }
        }
        QTest::qWait(150);
        QSignalSpy finished(&g.logger, &VideoLogger::FileFinished);
        g.StopLogger();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QVERIFY(g.capture.IsRunning());
        g.capture.SetEnabled(false);

        FileReport r = g.logger.FinishedFiles().last();
        QVERIFY(r.complete);
        QVERIFY2(Continuous(r), "frames missing inside the file");
        QVERIFY(r.videoFrames >= 25);
        AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QVERIFY(avi.hasVideo && avi.hasAudio);
        QCOMPARE(avi.video.codec, QStringLiteral("rawvideo"));
        QCOMPARE(avi.video.frames, qint64(r.videoFrames));
        QVERIFY(qAbs(avi.duration - double(r.videoFrames) / kFrameRate) < 0.1);
        QVERIFY(g.sound.BuffersPlayed() > 0);
    }

    // The configured compressor decides the picture's coding; an empty or unknown one gives raw.
    void compressorChoice_data()
    {
        QTest::addColumn<bool>("useItem");
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<QString>("codec");
        QTest::newRow("no item") << false << QString() << QStringLiteral("rawvideo");
        QTest::newRow("empty name") << true << QString() << QStringLiteral("rawvideo");
        QTest::newRow("unknown name") << true << QStringLiteral("ffdshow video encoder") << QStringLiteral("rawvideo");
        QTest::newRow("MPEG-4") << true << FactoryDisplayName("avenc_mpeg4") << QStringLiteral("mpeg4");
        QTest::newRow("Motion JPEG") << true << FactoryDisplayName("jpegenc") << QStringLiteral("rawvideo");
    }
    void compressorChoice()
    {
        QFETCH(bool, useItem);
        QFETCH(QString, compressor);
        QFETCH(QString, codec);
        Graph g;
        g.logger.VideoCompression.Enabled = false;
        g.logger.VideoCompression.Compressions.Clear();
        if (useItem)
            g.logger.VideoCompression.Compressions.Add().Compressor = compressor;
        g.logger.VideoCompression.Enabled = true;
        QVERIFY(g.OpenAndJoin(320, 240));
        g.capture.SetEnabled(true);
        const QString file = Path(QStringLiteral("codec-%1.avi").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(g.StartLogger(file));
        QTest::qWait(1000);
        g.StopLogger();
        g.capture.SetEnabled(false);
        AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.video.codec, codec);
        QCOMPARE(avi.video.frames, qint64(g.logger.FinishedFiles().last().videoFrames));
        QVERIFY(avi.hasAudio);
        QCOMPARE(avi.audio.codec, QStringLiteral("pcm_s16le"));
    }

    // The resizer's size is the written frame size; 0 keeps the device's own size.
    void frameSizeIsWrittenSize_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("expectW");
        QTest::addColumn<int>("expectH");
        QTest::newRow("own size") << 0 << 0 << kTestPatternWidth << kTestPatternHeight;
        QTest::newRow("88x60") << 88 << 60 << 88 << 60;
        QTest::newRow("352x288") << 352 << 288 << 352 << 288;
        QTest::newRow("768x576") << 768 << 576 << 768 << 576;
    }
    void frameSizeIsWrittenSize()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, expectW);
        QFETCH(int, expectH);
        Graph g;
        g.display.InputPin.Connect(g.resize.OutputPin);
        QVERIFY(g.OpenAndJoin(w, h));
        g.capture.SetEnabled(true);
        const QString file = Path(QStringLiteral("size-%1.avi").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(g.StartLogger(file));
        // The first frames take longer to arrive on a loaded machine (or a sanitizer build).
        QTRY_COMPARE_WITH_TIMEOUT(g.display.SourceSize(), QSize(expectW, expectH), 10000);
        QTest::qWait(400);
        g.StopLogger();
        g.capture.SetEnabled(false);
        AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.video.width, expectW);
        QCOMPARE(avi.video.height, expectH);
        QVERIFY(avi.video.frames > 0);
    }

    // Switching files hands every frame and sound sample to exactly one file; the old file is
    // finished in the background and reported complete.
    void switchingFilesLosesNothing_data()
    {
        QTest::addColumn<QString>("compressor");
        QTest::newRow("raw") << QString();
        QTest::newRow("MPEG-4") << FactoryDisplayName("avenc_mpeg4");
    }
    void switchingFilesLosesNothing()
    {
        QFETCH(QString, compressor);
        Graph g;
        g.logger.VideoCompression.Compressions.Add().Compressor = compressor;
        QVERIFY(g.OpenAndJoin(352, 288));
        g.display.InputPin.Connect(g.resize.OutputPin);
        g.capture.SetEnabled(true);
        QSignalSpy finished(&g.logger, &VideoLogger::FileFinished);
        QStringList files;
        for (int i = 0; i < 4; ++i)
            files << Path(QStringLiteral("seg-%1-%2.avi").arg(QTest::currentDataTag()).arg(i));
        // Each switch waits for pictures in the file as well as for the clock: a slowed capture (a
        // loaded machine, a sanitizer build) may deliver less than a frame's worth of media in the
        // wait, and a file without pictures has no frame numbers to follow on from.
        QVERIFY(WaitFor([&] { return g.capture.FramesProduced() > 0; }, 10000));
        QVERIFY(g.StartLogger(files[0]));
        qint64 slowest = 0;
        for (int i = 1; i < files.size(); ++i) {
            QTest::qWait(500 + 37 * i);
            QVERIFY(WaitFor([&] { return g.logger.CurrentFileFrames() >= 5; }, 10000));
            QElapsedTimer t;
            t.start();
            QVERIFY(g.logger.SwitchFile(files[i]));
            slowest = qMax(slowest, t.nsecsElapsed());
        }
        qInfo("slowest file switch on the main thread: %.2f ms", double(slowest) / 1e6);
        QVERIFY(WaitFor([&] { return finished.size() == 3; }));
        QTest::qWait(400);
        QVERIFY(WaitFor([&] { return g.logger.CurrentFileFrames() >= 5; }, 10000));
        g.StopLogger();
        QCOMPARE(finished.size(), 4);
        g.capture.SetEnabled(false);

        QList<FileReport> reps = g.logger.FinishedFiles().mid(g.logger.FinishedFiles().size() - 4);
        for (int i = 0; i < reps.size(); ++i) {
            const FileReport &r = reps[i];
            QCOMPARE(r.fileName, files[i]);
            QCOMPARE(finished.at(i).at(0).toString(), files[i]);
            QVERIFY(r.complete);
            QVERIFY2(Continuous(r), qPrintable(r.fileName));
            AviInfo avi = ProbeAvi(r.fileName);
            QVERIFY2(avi.readable, qPrintable(avi.error));
            QVERIFY(avi.hasVideo && avi.hasAudio);
            QCOMPARE(avi.video.frames, qint64(r.videoFrames));
            QCOMPARE(avi.video.width, 352);
            if (i > 0) {
                const FileReport &p = reps[i - 1];
                // The next file starts with the frame after the last one of the file before, and
                // its sound where the sound of the file before ended (within one sample).
                QCOMPARE(FrameIndex(r.firstVideo), FrameIndex(p.lastVideo) + 1);
                QVERIFY2(qAbs(qint64(r.firstAudio) - qint64(p.audioEnd)) <= qint64(GST_SECOND / kSoundRate),
                         qPrintable(QStringLiteral("sound gap of %1 ns").arg(qint64(r.firstAudio) - qint64(p.audioEnd))));
            }
        }
    }

    // Stopping the capture while the logger writes still finishes the file.
    void stoppingCaptureFinishesFile()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin());
        g.capture.SetEnabled(true);
        const QString file = Path(QStringLiteral("capstop.avi"));
        QVERIFY(g.StartLogger(file));
        QTest::qWait(500);
        g.capture.SetEnabled(false);
        QVERIFY(!g.logger.IsWriting());
        g.logger.Stop();
        QVERIFY(g.logger.FinishedFiles().last().complete);
        AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.video.frames, qint64(g.logger.FinishedFiles().last().videoFrames));
        g.StopLogger();
    }

    // A stop returns at once: the file ends at its split point and the graph stops afterwards on
    // a thread of its own. Wanted again before that, the graph never stops; wanted again while it
    // stops, it starts once the stop is over. Every file is whole.
    void stopReturnsAtOnceAndAStartRightAfterRecords()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin());
        g.capture.SetEnabled(true);
        const QString a = Path(QStringLiteral("again-a.avi")), b = Path(QStringLiteral("again-b.avi")),
                      c = Path(QStringLiteral("again-c.avi"));
        QVERIFY(g.StartLogger(a));
        QTest::qWait(500);
        g.logger.SetEnabled(false);
        g.capture.SetEnabled(false);
        QVERIFY(g.capture.IsRunning()); // the file has not reached its split point yet
        g.capture.SetEnabled(true);
        QVERIFY(g.StartLogger(b));
        QTest::qWait(500);
        g.logger.SetEnabled(false);
        g.capture.SetEnabled(false);
        // b is out: the graph is stopping (or has stopped) when it is wanted again.
        QTRY_VERIFY(g.logger.FinishedFiles().size() == 2);
        g.capture.SetEnabled(true);
        QVERIFY(g.capture.IsRunning());
        QVERIFY(g.StartLogger(c));
        QTest::qWait(500);
        g.logger.SetEnabled(false);
        g.capture.SetEnabled(false);
        QTRY_VERIFY(!g.capture.IsRunning());
        g.logger.Stop();

        const QList<FileReport> r = g.logger.FinishedFiles();
        QCOMPARE(r.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(r[i].complete && Continuous(r[i]), qPrintable(r[i].fileName));
            AviInfo avi = ProbeAvi(r[i].fileName);
            QVERIFY2(avi.readable, qPrintable(avi.error));
            QCOMPARE(avi.video.frames, qint64(r[i].videoFrames));
        }
        // The graph never stopped between a and b: b follows a on the same clock.
        QVERIFY(FrameIndex(r[1].firstVideo) > FrameIndex(r[0].lastVideo));
        g.StopLogger();
    }

    // The device fails while the logger writes (a card pulled out): the file is finished and
    // complete, the capture closes and reads "None".
    void deviceFailureFinishesFile()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin());
        g.display.InputPin.Connect(g.resize.OutputPin);
        g.capture.SetEnabled(true);
        const QString file = Path(QStringLiteral("failure.avi"));
        QVERIFY(g.StartLogger(file));
        QSignalSpy errors(&g.capture, &Capture::Error);
        QSignalSpy finished(&g.logger, &VideoLogger::FileFinished);
        QSignalSpy stopped(&g.logger, &VideoLogger::WritingStopped);
        QTest::qWait(500);
        QVERIFY(FailElement(g.capture.Pipeline(), "videotestsrc"));
        QTRY_COMPARE(errors.size(), 1);
        // The file ended for the device's own reason, reported before the capture's error.
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.at(0).at(0).toString(), QStringLiteral("device removed"));
        QVERIFY(!g.capture.IsOpen());
        QCOMPARE(g.capture.VideoDeviceName(), QStringLiteral("None"));
        QVERIFY(!g.display.HasPicture());
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(finished.at(0).at(1).toBool());
        AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.video.frames, qint64(g.logger.FinishedFiles().last().videoFrames));
        QVERIFY(avi.hasAudio);
        g.StopLogger();
    }

    // A compressor that fails ends only its own file: what it delivered is finished and complete
    // (nothing at all when it failed at once), the capture runs on, and the raw file started when
    // the logger reports the failure takes every picture the compressor did not write: none is
    // lost and none is written twice. Its reason says why it is raw.
    void failingCompressorLosesNoFrame_data()
    {
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<bool>("kept");
        // Listed, but refuses the picture as soon as it flows.
        QTest::newRow("at once") << FactoryDisplayName("avenc_mpeg1video") << QByteArray() << false;
        // Works, then fails mid-file (the error posted by the encoder itself).
        QTest::newRow("mid-file") << FactoryDisplayName("avenc_mpeg4") << QByteArray("avenc_mpeg4") << true;
    }
    void failingCompressorLosesNoFrame()
    {
        QFETCH(QString, compressor);
        QFETCH(QByteArray, failing);
        QFETCH(bool, kept);
        Graph g;
        g.logger.VideoCompression.Compressions.Add().Compressor = compressor;
        QVERIFY(g.OpenAndJoin(320, 240));
        g.capture.SetEnabled(true);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString first = Path(QStringLiteral("enc-%1.avi").arg(tag));
        const QString next = Path(QStringLiteral("enc-%1-raw.avi").arg(tag));
        // As the session does: the raw file begins when the failure is reported.
        QList<FileFailure> stopped;
        bool nextStarted = false;
        connect(&g.logger, &VideoLogger::WritingStopped, this, [&](const QString &, FileFailure f) {
            stopped << f;
            if (f == FileFailure::Encoder) {
                if (kept)
                    QVERIFY(!g.logger.StartFile(first, true)); // never over the failed file
                nextStarted = g.logger.StartFile(next, true);
            }
        });
        QVERIFY(g.StartLogger(first));
        QTest::qWait(800);
        if (!failing.isEmpty()) {
            GstElement *enc = FindElement(g.capture.Pipeline(), failing.constData());
            QVERIFY(enc);
            GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("encoder broke"), ("posted by the test"));
            gst_object_unref(enc);
        }
        QTRY_COMPARE(stopped.size(), 1);
        QCOMPARE(stopped.at(0), FileFailure::Encoder);
        QVERIFY(nextStarted);
        QVERIFY(g.capture.IsRunning());
        QVERIFY2(g.logger.RawReason().contains(QStringLiteral("failed")), qPrintable(g.logger.RawReason()));
        const FileReport failed = g.logger.FinishedFiles().last();
        QCOMPARE(failed.fileName, first);
        QCOMPARE(failed.complete, kept);
        QCOMPARE(QFileInfo::exists(first), kept);
        QTest::qWait(500);
        g.StopLogger();
        g.capture.SetEnabled(false);
        const FileReport raw = g.logger.FinishedFiles().last();
        QCOMPARE(raw.fileName, next);
        QVERIFY(raw.complete);
        QVERIFY(raw.takenOver > 0);
        QVERIFY2(Continuous(raw), qPrintable(QStringLiteral("%1 frames (%2 taken over) from %3 to %4")
                                                 .arg(raw.videoFrames)
                                                 .arg(raw.takenOver)
                                                 .arg(FrameIndex(raw.firstVideo))
                                                 .arg(FrameIndex(raw.lastVideo))));
        AviInfo avi = ProbeAvi(next);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.video.codec, QStringLiteral("rawvideo"));
        QCOMPARE(avi.video.frames, qint64(raw.videoFrames));
        if (kept) {
            AviInfo enc = ProbeAvi(first);
            QVERIFY2(enc.readable, qPrintable(enc.error));
            QCOMPARE(enc.video.codec, QStringLiteral("mpeg4"));
            QCOMPARE(enc.video.frames, qint64(failed.videoFrames));
            QVERIFY(enc.hasAudio);
            // The raw file begins with the picture after the compressor's last one.
            QCOMPARE(FrameIndex(raw.firstVideo), FrameIndex(failed.lastVideo) + 1);
        }
    }

    // The sound device fails (its source posts an error): the picture goes on into the same
    // file, the sound leaves the capture, and when it comes back a new file carries it again.
    void soundFailureLeavesThePicture()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin(320, 240));
        g.sound.InputPin.Connect(g.capture.AudioOutputPin);
        g.capture.SetEnabled(true);
        QSignalSpy lost(&g.capture, &Capture::SoundLost);
        QSignalSpy errors(&g.capture, &Capture::Error);
        QSignalSpy stopped(&g.logger, &VideoLogger::WritingStopped);
        const QString first = Path(QStringLiteral("soundfail-1.avi"));
        QVERIFY(g.StartLogger(first));
        QTest::qWait(600);
        QVERIFY(FailElement(g.capture.Pipeline(), "audiotestsrc"));
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!g.capture.HasAudio());
        QVERIFY(g.capture.SoundMissing());
        QVERIFY(g.capture.IsRunning());
        QVERIFY(g.logger.IsWriting());
        const quint64 frames = g.logger.CurrentFileFrames();
        QTRY_VERIFY(g.logger.CurrentFileFrames() > frames + 10); // the picture goes on
        QVERIFY(g.capture.RestoreSound());
        QVERIFY(!g.capture.SoundMissing());
        const QString second = Path(QStringLiteral("soundfail-2.avi"));
        QVERIFY(g.logger.SwitchFile(second));
        QTest::qWait(600);
        g.StopLogger();
        g.capture.SetEnabled(false);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(stopped.size(), 0);

        const QList<FileReport> reps = g.logger.FinishedFiles().mid(g.logger.FinishedFiles().size() - 2);
        for (const FileReport &r : reps) {
            QVERIFY2(r.complete, qPrintable(r.fileName));
            QVERIFY2(Continuous(r), qPrintable(r.fileName));
            AviInfo avi = ProbeAvi(r.fileName);
            QVERIFY2(avi.readable, qPrintable(avi.error));
            QCOMPARE(avi.video.frames, qint64(r.videoFrames));
            QVERIFY(avi.hasAudio);
            QVERIFY(r.audioSamples > 0);
        }
        // The first file's sound stops where the device failed; its picture runs to the end.
        QVERIFY(reps[0].audioEnd < reps[0].lastVideo);
        QCOMPARE(FrameIndex(reps[1].firstVideo), FrameIndex(reps[0].lastVideo) + 1);
    }

    // A file whose sound stream never receives a sample (the device opens and delivers nothing,
    // or the file ends before the first sound reaches it) is still a file every reader opens,
    // with all its pictures and the recorded sound's format.
    void soundThatNeverCameLeavesAReadableFile_data()
    {
        QTest::addColumn<bool>("soundSendsNothing");
        QTest::addColumn<int>("fileMs");
        QTest::newRow("device sends nothing") << true << 3000;
        QTest::newRow("file ends at once") << false << 0;
    }
    void soundThatNeverCameLeavesAReadableFile()
    {
        QFETCH(bool, soundSendsNothing);
        QFETCH(int, fileMs);
        Graph g;
        QVERIFY(g.OpenAndJoin(320, 240));
        std::unique_ptr<SendsNothing> mute;
        if (soundSendsNothing) {
            mute = std::make_unique<SendsNothing>(g.capture.Pipeline(), "sound-source");
            QVERIFY(mute->Holds());
        }
        g.capture.SetEnabled(true);
        QVERIFY(WaitFor([&] { return g.capture.FramesProduced() > 0; }, 10000));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QStringList files{Path(QStringLiteral("nosound-%1-1.avi").arg(tag)),
                                Path(QStringLiteral("nosound-%1-2.avi").arg(tag))};
        QVERIFY(g.StartLogger(files[0]));
        QTest::qWait(fileMs);
        // The file as it stands while written: what a recorder killed now leaves for the repair.
        const QString cut = Path(QStringLiteral("nosound-%1-cut.avi").arg(tag));
        QVERIFY(QFile::copy(files[0], cut));
        QVERIFY(g.logger.SwitchFile(files[1]));
        QTest::qWait(fileMs);
        g.StopLogger();
        g.capture.SetEnabled(false);
        mute.reset();

        const QList<FileReport> reps = g.logger.FinishedFiles();
        QCOMPARE(reps.size(), 2);
        for (const FileReport &r : reps) {
            QVERIFY2(r.complete, qPrintable(r.fileName + u' ' + r.error));
            if (soundSendsNothing)
                QCOMPARE(r.audioSamples, quint64(0));
            const AviInfo avi = ProbeAvi(r.fileName);
            QVERIFY2(avi.readable, qPrintable(r.fileName + u' ' + avi.error));
            QCOMPARE(avi.video.frames, qint64(r.videoFrames));
            QCOMPARE(avi.video.width, 320);
            if (avi.hasAudio) // its format is the recorded sound's
                QCOMPARE(avi.audio.sampleRate, kSoundRate);
        }
        if (!soundSendsNothing)
            return;
        QVERIFY(reps[0].videoFrames >= quint64(fileMs * kFrameRate / 1000 / 2));
        // The pictures written before the kill are there after the start-up repair.
        QCOMPARE(ts::avi::Repair(cut).outcome, ts::avi::RepairResult::Repaired);
        const AviInfo repaired = ProbeAvi(cut);
        QVERIFY2(repaired.readable, qPrintable(repaired.error));
        QVERIFY(repaired.video.frames > 0);
        if (repaired.hasAudio)
            QCOMPARE(repaired.audio.sampleRate, kSoundRate);
        qInfo("the sound never came: files of %llu and %llu pictures, %lld of them in the copy repaired as unfinished",
              (unsigned long long)reps[0].videoFrames, (unsigned long long)reps[1].videoFrames,
              (long long)repaired.video.frames);
    }

    void unwritableFolderWritesNothing()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin());
        g.capture.SetEnabled(true);
        QVERIFY(!g.StartLogger(Path(QStringLiteral("missing/folder/x.avi"))));
        QVERIFY(g.logger.LastError().contains(QStringLiteral("No such file or directory")));
        QVERIFY(!g.logger.IsWriting());
        QVERIFY(g.capture.IsRunning());
        g.capture.SetEnabled(false);
    }

    // A name that is taken in any way is never written through: the start fails as "name taken"
    // (the caller takes the next name) and whatever has the name stays as it was.
    void takenNameIsNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("link to a file") << QStringLiteral("link");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("directory") << QStringLiteral("dir");
    }
    void takenNameIsNotWrittenThrough()
    {
        QFETCH(QString, kind);
        QTemporaryDir outside;
        const QString name = Path(QStringLiteral("taken-%1.avi").arg(kind));
        const QString target = outside.filePath(QStringLiteral("target.avi"));
        if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, name));
        } else if (kind == QLatin1String("link")) {
            WriteWholeFile(target, "kept");
            QVERIFY(QFile::link(target, name));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(name));
        } else {
            WriteWholeFile(name, kind == QLatin1String("file") ? QByteArray("kept") : QByteArray());
        }
        Graph g;
        QVERIFY(g.OpenAndJoin(88, 60));
        g.capture.SetEnabled(true);
        QVERIFY(!g.StartLogger(name));
        QCOMPARE(g.logger.LastStartFailure(), StartFailure::NameTaken);
        QVERIFY(!g.logger.IsWriting());
        // The next name works at once.
        const QString free = Path(QStringLiteral("taken-%1-next.avi").arg(kind));
        QVERIFY(g.logger.StartFile(free));
        QCOMPARE(g.logger.LastStartFailure(), StartFailure::None);
        QTest::qWait(300);
        g.StopLogger();
        g.capture.SetEnabled(false);
        QVERIFY(ProbeAvi(free).readable);
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(target));
        if (kind == QLatin1String("link"))
            QCOMPARE(ReadWholeFile(target), QByteArray("kept"));
        if (kind == QLatin1String("file") || kind == QLatin1String("empty"))
            QCOMPARE(ReadWholeFile(name), QByteArray(kind == QLatin1String("file") ? "kept" : ""));
        if (kind == QLatin1String("dir"))
            QVERIFY(QFileInfo(name).isDir());
        // A new file is made with the usual permissions, less the umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(free).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0644 & ~mask);
    }

    // Another process sees each file locked from its creation until it is finished, across a
    // switch: the first file is free once finished while the second is still locked.
    void filesAreLockedWhileWritten()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin(88, 60));
        g.capture.SetEnabled(true);
        const QString a = Path(QStringLiteral("locked-a.avi")), b = Path(QStringLiteral("locked-b.avi"));
        QSignalSpy finished(&g.logger, &VideoLogger::FileFinished);
        QVERIFY(g.StartLogger(a));
        QVERIFY(!OthersCanLock(a));
        QTest::qWait(300);
        QVERIFY(g.logger.SwitchFile(b));
        QVERIFY(!OthersCanLock(b));
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(g.logger.WaitClosed(5000));
        QVERIFY(OthersCanLock(a));
        QVERIFY(!OthersCanLock(b));
        QTest::qWait(300);
        g.StopLogger();
        QVERIFY(OthersCanLock(b));
        g.capture.SetEnabled(false);
    }

    // Every header the muxer writes carries our software mark and the local time of the first
    // picture: the file as a power cut leaves it (the first header only), that file repaired,
    // and the finished file, where other tools read the time as its creation time.
    void headerCarriesDateAndMark()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin(88, 60));
        g.capture.SetEnabled(true);
        QVERIFY(WaitFor([&] { return g.capture.FramesProduced() > 0; }, 10000));
        // A start mid-second, as the recorder's files start at any second.
        while (QTime::currentTime().msec() < 400 || QTime::currentTime().msec() > 600)
            QTest::qWait(5);
        const QString file = Path(QStringLiteral("dated.avi"));
        QVERIFY(g.StartLogger(file));
        QVERIFY(WaitFor([&] { return g.logger.CurrentFileFramesMuxed() > 3; }));
        QTest::qWait(300);
        // What a power cut leaves: the bytes written so far.
        const QString cut = Path(QStringLiteral("dated-cut.avi"));
        QVERIFY(QFile::copy(file, cut));
        QTest::qWait(1200);
        g.StopLogger();
        g.capture.SetEnabled(false);
        const FileReport r = g.logger.FinishedFiles().last();
        QVERIFY(r.complete);
        QVERIFY(r.firstPicture.isValid());

        const QDateTime first = r.firstPicture;
        for (const QString &path : {cut, file}) {
            const ts::avi::HeaderInfo info = ts::avi::ReadHeaderInfo(path);
            QVERIFY2(info.avi, qPrintable(path));
            QVERIFY2(info.Ours(), info.software.constData());
            QVERIFY(info.start.has_value());
            // To the millisecond: the first picture's own moment, not the one the file was asked in.
            QCOMPARE(info.start->toMSecsSinceEpoch(), first.toMSecsSinceEpoch());
        }
        QCOMPARE(ts::avi::Repair(cut).outcome, ts::avi::RepairResult::Repaired);
        const ts::avi::HeaderInfo repaired = ts::avi::ReadHeaderInfo(cut);
        QVERIFY(repaired.Ours());
        QVERIFY(repaired.start.has_value());
        QCOMPARE(repaired.start->toMSecsSinceEpoch(), first.toMSecsSinceEpoch());
        const AviInfo avi = ProbeAvi(file);
        QVERIFY2(avi.readable, qPrintable(avi.error));
        QCOMPARE(avi.software, QString::fromLatin1(ts::avi::kSoftwareMark));
        QVERIFY2(!avi.creationTime.isEmpty(), "no creation_time");
        QCOMPARE(avi.creationTime.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')),
                 first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QVERIFY(avi.video.frames > 30);
        QCOMPARE(avi.video.frames, qint64(r.videoFrames));
    }

    // A switch through the file branch's states, as its trace tells it: the split point, each
    // stream's end, the muxer's end and the detach, with every frame in exactly one file.
    void branchStatesThroughASwitch()
    {
        Graph g;
        QVERIFY(g.OpenAndJoin(88, 60));
        g.capture.SetEnabled(true);
        QVERIFY(WaitFor([&] { return g.capture.FramesProduced() > 0; }, 10000));
        const QString a = Path(QStringLiteral("states-a.avi")), b = Path(QStringLiteral("states-b.avi"));
        QString error;
        auto closer = std::make_shared<SerialWorker>("ts-fileclose", false, SerialWorker::AtEnd::RunPending);
        auto first = FileBranch::Create(&g.capture, a, QString(), true, &error);
        QVERIFY2(first, qPrintable(error));
        first->SetCloser(closer);
        QCOMPARE(first->CurrentState(), FileBranch::State::Built);
        QVERIFY(first->Attach(&error));
        QCOMPARE(first->CurrentState(), FileBranch::State::Waiting);
        g.capture.NextSplitPoint([&](GstClockTime t) { first->Begin(t); });
        QCOMPARE(first->CurrentState(), FileBranch::State::Writing);
        QVERIFY(WaitFor([&] { return first->FramesMuxed() > 10; }));

        TraceLog trace;
        auto second = FileBranch::Create(&g.capture, b, QString(), true, &error);
        QVERIFY(second);
        second->SetCloser(closer);
        QVERIFY(second->Attach(&error));
        g.capture.NextSplitPoint([&](GstClockTime t) {
            first->EndAt(t);
            second->Begin(t);
        });
        QCOMPARE(first->CurrentState(), FileBranch::State::Closing);
        QVERIFY(first->WaitFinished(5000));
        QCOMPARE(first->CurrentState(), FileBranch::State::Finished);
        first->Detach();
        QVERIFY(first->Detached());
        QCOMPARE(first->CurrentState(), FileBranch::State::Finished); // the outcome stays
        QVERIFY(WaitFor([&] { return second->FramesMuxed() > 10; }));
        second->ForceEos();
        QVERIFY(second->WaitFinished(5000));
        second->Detach();
        QVERIFY(closer->WaitIdle(std::chrono::milliseconds(5000)));
        g.capture.SetEnabled(false);

        const QString name = QFileInfo(a).fileName();
        for (const char *step : {"last split point", "picture stream ends", "sound stream ends", "the muxer finished",
                                 "closing -> finished", "taken out of the capture (finished)", ": closed"}) {
            const QStringList lines = trace.Lines(QStringLiteral(": ") + QLatin1String(step)).filter(name)
                                      + trace.Lines(QLatin1String(step)).filter(name);
            QVERIFY2(!lines.isEmpty(), step);
        }
        const FileReport ra = first->Report(), rb = second->Report();
        QVERIFY(ra.complete && rb.complete);
        QVERIFY(Continuous(ra) && Continuous(rb));
        QCOMPARE(FrameIndex(rb.firstVideo), FrameIndex(ra.lastVideo) + 1);
        QCOMPARE(ProbeAvi(a).video.frames, qint64(ra.videoFrames));
        QCOMPARE(ProbeAvi(b).video.frames, qint64(rb.videoFrames));
    }
};

QTEST_MAIN(TestMedia)
#include "test_media.moc"
