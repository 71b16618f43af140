// The player's main road as an operator walks it: Play at a minute, and the recordings follow one
// another at their natural ends (no seek), in the player window on a real X screen, the sound
// played through a real sound server. Every picture of every file reaches the screen, in order,
// and the last file plays to its end. And the real program closed by its window while a read of
// storage that stopped answering waits: the process ends all the same.
#include "avi_fixture.h"
#include "slow_storage.h"
#include "application.h"
#include "dialogs.h"
#include "frmtocar.h"
#include "soundserver.h"
#include "xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gst/video/video.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

using namespace ts::player;

namespace {

const QDate kDay(2012, 3, 7);   // day code 070312
constexpr int kFps = 25;
// 10 s a recording; TS_CHAIN_FRAMES=1500 plays the recorder's own minute (three minutes a run).
const int kFrames = qEnvironmentVariableIsSet("TS_CHAIN_FRAMES") ? qEnvironmentVariableIntValue("TS_CHAIN_FRAMES") : 250;

// The numbers of the pictures entering the display, read on the streaming threads: one list for
// each file's pipeline (a file opened ahead takes in its first pictures before its turn).
struct Arrivals {
    std::mutex mutex;
    QList<QList<int>> byPipeline;   // guarded by mutex
};

struct ArrivalTag {
    std::shared_ptr<Arrivals> arrivals;   // a pipeline may go after the test
    qsizetype pipeline;
};

GstPadProbeReturn OnDisplayInput(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstVideoInfo vi;
    const bool known = caps && gst_video_info_from_caps(&vi, caps);
    if (caps)
        gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &vi, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    // The first plane carries the blocks: luma of a planar picture, or the packed pixels.
    const int n = ts::test::FrameNumberOf(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                          GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                          GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                          GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0));
    gst_video_frame_unmap(&frame);
    auto *tag = static_cast<ArrivalTag *>(data);
    std::lock_guard lock(tag->arrivals->mutex);
    tag->arrivals->byPipeline[tag->pipeline].append(n);
    return GST_PAD_PROBE_OK;
}

// A sequence of picture numbers as runs of consecutive ones: "0-249 250-480 500-749".
QString Runs(const QList<int> &numbers)
{
    QStringList runs;
    for (int i = 0; i < numbers.size();) {
        int j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        runs << (i == j ? QString::number(numbers[i]) : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return runs.join(u' ');
}

// Whether a sequence of picture numbers is 0, 1, 2 ... total-1.
bool AllInOrder(const QList<int> &numbers, int total)
{
    if (numbers.size() != total)
        return false;
    for (int i = 0; i < total; ++i)
        if (numbers[i] != i)
            return false;
    return true;
}

} // namespace

class TestPlayerChain : public QObject {
    Q_OBJECT
public:
    explicit TestPlayerChain(const QString &noSound) : m_noSound(noSound) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void naturalChainWithSound();
    void nextFileAtItsOwnSize();
    void chainOnSlowStorage();
    void closeWhileAReadHangs_data();
    void closeWhileAReadHangs();

private:
    QString m_noSound;   // why no sound server runs (empty when one does)
    QTemporaryDir m_folder;
    QStringList m_names;
};

void TestPlayerChain::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("no X server (Xvfb) to show the player window on");
    if (!m_noSound.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no sound server: %1").arg(m_noSound)));
    QVERIFY(m_folder.isValid());
    ts::forms::SetMessageBoxHook([](const QString &text, const QString &, unsigned) {
        qWarning().noquote() << "message box:" << text;
        return int(ts::forms::IDOK);
    });
    // Three 10-s recordings as the recorder writes them, in consecutive minutes: 720 x 576 MPEG-4
    // pictures numbered on from one file to the next, 44.1 kHz stereo sound. The sound of the
    // second ends a little after its pictures, that of the third a little before.
    const int soundFrames[] = {kFrames, kFrames + 8, kFrames - 8};
    for (int i = 0; i < 3; ++i) {
        const QTime from(10, i);
        const QString name = QStringLiteral("070312%1a070312%2.avi")
                                 .arg(from.toString(u"HHmm"), from.addSecs(60).toString(u"HHmm"));
        m_names << name;
        QCOMPARE(ts::test::MakeAvi(m_folder.filePath(name),
                                   {.frames = kFrames, .fps = kFps, .width = 720, .height = 576, .mpeg4 = true,
                                    .soundRate = 44100, .channels = 2, .soundFrames = soundFrames[i],
                                    .numbered = true, .firstNumber = i * kFrames,
                                    .start = QDateTime(kDay, from.addSecs(2))}),
                 QString());
    }
}

void TestPlayerChain::cleanupTestCase() { ts::forms::SetMessageBoxHook({}); }

// Every pipeline the window opens gets its display input counted: the numbers of the pictures
// entering the display, one list a pipeline.
void CountArrivals(TfrmTocar &frm, const std::shared_ptr<Arrivals> &arrivals)
{
    frm.PlayerVideo->SetVideoSinkFactory([&frm, arrivals]() {
        GstElement *bin = frm.DisplayVideo->CreateSinkBin(true, "sink");
        GstPad *in = gst_element_get_static_pad(bin, "sink");
        qsizetype index = 0;
        {
            std::lock_guard lock(arrivals->mutex);
            index = arrivals->byPipeline.size();
            arrivals->byPipeline.append(QList<int>());
        }
        gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, OnDisplayInput, new ArrivalTag{arrivals, index},
                          [](gpointer d) { delete static_cast<ArrivalTag *>(d); });
        gst_object_unref(in);
        return bin;
    });
}

// What a recording of the sound output (8 kHz, mono, 16-bit) holds: the seconds in which sound
// is heard, and the longest silence between the first and the last of them, in 50-ms steps.
struct Sound {
    double heardS = 0;
    double longestSilenceS = 0;
};
Sound Listen(const QByteArray &pcm)
{
    constexpr int kStep = 400;   // 50 ms
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    QList<bool> loud;
    for (qsizetype at = 0; at + kStep <= n; at += kStep) {
        double sum = 0;
        for (int i = 0; i < kStep; ++i)
            sum += double(samples[at + i]) * samples[at + i];
        loud << (std::sqrt(sum / kStep) > 300);   // the recordings' tone is near 2300
    }
    Sound s;
    const qsizetype first = loud.indexOf(true), last = loud.lastIndexOf(true);
    int silent = 0;
    for (qsizetype i = first; first >= 0 && i <= last; ++i) {
        if (loud[i]) {
            s.heardS += 0.05;
            silent = 0;
        } else {
            s.longestSilenceS = std::max(s.longestSilenceS, ++silent * 0.05);
        }
    }
    return s;
}

void TestPlayerChain::naturalChainWithSound()
{
    TfrmTocar::SetProgramPath(m_folder.filePath(QStringLiteral("bin/TevraSentravVideoPlayer")));
    TfrmTocar frm;
    QCOMPARE(frm.SaidaSom, QStringLiteral("Default"));   // the desktop's sound output
    // The pictures entering the display, counted and read as they come, besides those painted.
    auto arrivals = std::make_shared<Arrivals>();
    CountArrivals(frm, arrivals);
    QList<int> painted;
    connect(frm.DisplayVideo, &ts::media::DisplayVideo::FrameShown, &frm, [&]() {
        const QImage img = frm.DisplayVideo->CurrentFrame();
        painted << ts::test::FrameNumberOf(img.constBits(), img.width(), img.height(), img.bytesPerLine(), 4);
    });
    QStringList opened;
    connect(frm.PlayerVideo, &ts::media::FilePlayer::Opened, &frm,
            [&]() { opened << QFileInfo(frm.PlayerVideo->FileName()).fileName(); });
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    frm.editDiretorio->SetText(m_folder.path());
    frm.Calendario->setDate(kDay);
    frm.LedHora->SetValue(10);
    frm.LedMinuto->SetValue(0);
    // What the sound server plays, as a listener hears it: its output's monitor, 8 kHz mono.
    QProcess listener;
    listener.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                             QStringLiteral("--channels=1"), QStringLiteral("--raw")});
    QVERIFY2(listener.waitForStarted(5000), "parec does not start (pulseaudio-utils)");
    QTest::keyClick(&frm, Qt::Key_F10);
    QTRY_VERIFY(frm.bTocando);

    // Played out to the end of the day's last recording, where the chain stops by itself. The
    // limit only ends a test that hangs: three times the recordings' length.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3 * 3 * kFrames * 1000 / kFps && (frm.TimerVideo->isActive() || frm.Searching()))
        QTest::qWait(20);
    QTest::qWait(100);   // a picture still queued to the window is taken
    listener.terminate();
    listener.waitForFinished(5000);
    const QByteArray heard = listener.readAllStandardOutput();
    QList<int> arrived;
    {
        std::lock_guard lock(arrivals->mutex);
        for (const QList<int> &l : arrivals->byPipeline)
            arrived += l;
    }
    const int total = 3 * kFrames;
    std::fprintf(stderr, "natural chain with sound: %lld of %d pictures painted (%s), %lld reached the display\n",
                 static_cast<long long>(painted.size()), total, qPrintable(Runs(painted)),
                 static_cast<long long>(arrived.size()));
    QCOMPARE(opened, m_names);
    QVERIFY2(!frm.TimerVideo->isActive() && !frm.bTocando, "the chain did not come to its end");
    // Every picture of every file reached the display, once and in order: none passed over, none
    // held back until its time had gone.
    QVERIFY2(AllInOrder(arrived, total), qPrintable(QStringLiteral("reached the display: ") + Runs(arrived)));
    // ...and was painted, in order, the last file to its last picture. The window misses a picture
    // only when the next one comes before it took the last (a busy machine).
    for (int i = 1; i < painted.size(); ++i)
        QVERIFY2(painted[i] > painted[i - 1],
                 qPrintable(QStringLiteral("painted %1 after %2").arg(painted[i]).arg(painted[i - 1])));
    QVERIFY(!painted.isEmpty());
    QCOMPARE(painted.last(), total - 1);
    QVERIFY2(painted.size() >= total * 95 / 100,
             qPrintable(QStringLiteral("%1 of %2 pictures painted").arg(painted.size()).arg(total)));
    // The sound of every file was heard with its pictures: from the first sound to the last, no
    // silence longer than half a second (a file's sound written ahead of what the server plays
    // leaves a hole as long as the file waited for its start), and all of it.
    const Sound sound = Listen(heard);
    std::fprintf(stderr, "natural chain with sound: %.1f s of sound heard, longest silence inside it %.2f s\n",
                 sound.heardS, sound.longestSilenceS);
    QVERIFY2(sound.longestSilenceS < 0.5, qPrintable(QStringLiteral("silent for %1 s").arg(sound.longestSilenceS)));
    QVERIFY2(sound.heardS > 0.8 * total / kFps, qPrintable(QStringLiteral("%1 s of sound heard").arg(sound.heardS)));
}

// At 100 % each file of a chain is shown at its own picture size, as when it is played by itself:
// a recording made at another frame size follows one of 720 x 576, and one of 720 x 576 again.
void TestPlayerChain::nextFileAtItsOwnSize()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QSize sizes[] = {{720, 576}, {352, 288}, {720, 576}};
    constexpr int frames = 2 * kFps;
    for (int i = 0; i < 3; ++i) {
        const QTime from(11, i);
        const QString name = QStringLiteral("070312%1a070312%2.avi")
                                 .arg(from.toString(u"HHmm"), from.addSecs(60).toString(u"HHmm"));
        QCOMPARE(ts::test::MakeAvi(folder.filePath(name),
                                   {.frames = frames, .fps = kFps, .width = sizes[i].width(),
                                    .height = sizes[i].height(), .mpeg4 = true, .soundRate = 44100, .channels = 2,
                                    .soundFrames = frames, .numbered = true, .firstNumber = i * frames,
                                    .start = QDateTime(kDay, from)}),
                 QString());
    }
    TfrmTocar::SetProgramPath(folder.filePath(QStringLiteral("bin/TevraSentravVideoPlayer")));
    TfrmTocar frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    frm.imeVideo100Click(frm.imeVideo100);
    QVERIFY(!frm.DisplayVideo->Stretch());
    // The size of each picture painted, by the file its number belongs to.
    QList<QSet<QString>> paintedSizes(3);
    const auto text = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    int painted = 0;
    connect(frm.DisplayVideo, &ts::media::DisplayVideo::FrameShown, &frm, [&, text]() {
        const QImage img = frm.DisplayVideo->CurrentFrame();
        const int n = ts::test::FrameNumberOf(img.constBits(), img.width(), img.height(), img.bytesPerLine(), 4);
        ++painted;
        if (n >= 0 && n < 3 * frames)
            paintedSizes[n / frames].insert(text(img.size()));
    });
    frm.editDiretorio->SetText(folder.path());
    frm.Calendario->setDate(kDay);
    frm.LedHora->SetValue(11);
    frm.LedMinuto->SetValue(0);
    QTest::keyClick(&frm, Qt::Key_F10);
    QTRY_VERIFY(frm.bTocando);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3 * 3 * frames * 1000 / kFps && (frm.TimerVideo->isActive() || frm.Searching()))
        QTest::qWait(20);
    QTest::qWait(100);
    QVERIFY2(!frm.TimerVideo->isActive() && !frm.bTocando, "the chain did not come to its end");
    for (int i = 0; i < 3; ++i) {
        const QStringList seen = paintedSizes[i].values();
        std::fprintf(stderr, "file %d (%s) painted at %s\n", i + 1, qPrintable(text(sizes[i])),
                     qPrintable(seen.join(u' ')));
        QCOMPARE(paintedSizes[i], QSet<QString>{text(sizes[i])});
    }
    QVERIFY2(painted >= 3 * frames * 9 / 10, qPrintable(QString::number(painted)));
}

// Recordings at the recorder's own rates (720 x 576 MPEG-4 at its encoder's 200 kbit/s, 44.1 kHz
// stereo PCM: about 200 KB a second) on storage that reads 256 KB/s: the chain plays every picture
// of both, in order, the next file read ahead while the first plays. (Files of more bytes a second
// than the storage gives cannot play at their rate on it, whatever the player does.)
void TestPlayerChain::chainOnSlowStorage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ts::test::SlowStorage storage(dir.path());
    if (!storage.Ready())
        QSKIP(qPrintable(storage.Why()));
    constexpr int frames = 15 * kFps;
    for (int i = 0; i < 2; ++i) {
        const QTime from(12, i);
        const QString name = QStringLiteral("070312%1a070312%2.avi")
                                 .arg(from.toString(u"HHmm"), from.addSecs(60).toString(u"HHmm"));
        QCOMPARE(ts::test::MakeAvi(storage.Path(name.toLatin1().constData()),
                                   {.frames = frames, .fps = kFps, .width = 720, .height = 576, .mpeg4 = true,
                                    .mpeg4Bitrate = 200000, .soundRate = 44100, .channels = 2,
                                    .numbered = true, .firstNumber = i * frames, .start = QDateTime(kDay, from)}),
                 QString());
    }
    QVERIFY(storage.Throttle(256 * 1024));
    TfrmTocar::SetProgramPath(dir.filePath(QStringLiteral("bin/TevraSentravVideoPlayer")));
    TfrmTocar frm;
    auto arrivals = std::make_shared<Arrivals>();
    CountArrivals(frm, arrivals);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    frm.editDiretorio->SetText(storage.Path("").chopped(1));
    frm.Calendario->setDate(kDay);
    frm.LedHora->SetValue(12);
    frm.LedMinuto->SetValue(0);
    QElapsedTimer t;
    t.start();
    QTest::keyClick(&frm, Qt::Key_F10);
    QTRY_VERIFY_WITH_TIMEOUT(frm.bTocando, 20000);
    while (t.elapsed() < 3 * 2 * frames * 1000 / kFps && (frm.TimerVideo->isActive() || frm.Searching()))
        QTest::qWait(20);
    QList<int> arrived;
    {
        std::lock_guard lock(arrivals->mutex);
        for (const QList<int> &l : arrivals->byPipeline)
            arrived += l;
    }
    std::fprintf(stderr, "256 KB/s storage: %lld of %d pictures reached the display (%s) in %.1f s for %d s of recording\n",
                 static_cast<long long>(arrived.size()), 2 * frames, qPrintable(Runs(arrived)), t.elapsed() / 1000.0,
                 2 * frames / kFps);
    QVERIFY2(!frm.TimerVideo->isActive() && !frm.bTocando, "the chain did not come to its end");
    QVERIFY2(AllInOrder(arrived, 2 * frames), qPrintable(Runs(arrived)));
}

// Runs xdotool; its output, or a null string when it fails.
QString Xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()) + QLatin1Char(' ');
}

// Whether a thread of the process waits in the kernel without end in sight (state D: a read of
// throttled storage).
bool WaitsOnStorage(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        if (close > 0 && stat.mid(close + 2, 1) == "D")
            return true;
    }
    return false;
}

void TestPlayerChain::closeWhileAReadHangs_data()
{
    QTest::addColumn<bool>("playing");   // false: the lookup's read hangs; true: a playing file's
    QTest::newRow("the lookup reads") << false;
    QTest::newRow("the file playing is read") << true;
}

void TestPlayerChain::closeWhileAReadHangs()
{
    // The real program, its recordings on storage that stops answering: closed by its exit button
    // while a read waits, the process ends (at once; the bound below only ends a test that hangs).
    QFETCH(bool, playing);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is needed (tools/setup.sh installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ts::test::SlowStorage storage(dir.path());
    if (!storage.Ready())
        QSKIP(qPrintable(storage.Why()));
    const QString prog = dir.filePath(QStringLiteral("prog"));
    QVERIFY(QDir().mkpath(prog));
    QVERIFY(QFile::copy(QStringLiteral(TS_BIN "/TevraSentravVideoPlayer"), prog + QStringLiteral("/TevraSentravVideoPlayer")));
    QVERIFY(QFile::copy(QStringLiteral(TS_BIN "/TevraSentravVideoPlayer.lcf"), prog + QStringLiteral("/TevraSentravVideoPlayer.lcf")));
    QVERIFY(ts::test::WriteText(prog + QStringLiteral("/TevraSentravVideo.ini"),
                                "[Configuracao]\nsLocalSalvar=" + QFile::encodeName(storage.Path("")) + "\n"));
    // Today's first minute: where the window's date, hour and minute stand at its start.
    const QString day = QDate::currentDate().toString(QStringLiteral("ddMMyy"));
    const QString name = day + QStringLiteral("0000a") + day + QStringLiteral("0001.avi");
    QCOMPARE(ts::test::MakeAvi(storage.Path(name.toLatin1().constData()),
                               {.frames = kFrames, .fps = kFps, .width = 720, .height = 576, .mpeg4 = true,
                                .soundRate = 44100, .channels = 2}),
             QString());
    // A slow share while the file opens; then no answer at all.
    QVERIFY(storage.Throttle(playing ? 256 * 1024 : 1));

    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ts.media.player.debug=true"));
    QTemporaryDir tmp;
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    player.setProcessEnvironment(env);
    player.start(prog + QStringLiteral("/TevraSentravVideoPlayer"));
    QVERIFY(player.waitForStarted());
    QString window;
    for (QElapsedTimer t; window.isEmpty() && (t.isValid() || (t.start(), true)) && t.elapsed() < 20000;) {
        window = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(player.processId())})
                     .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                     .value(0);
        QTest::qWait(100);
    }
    QVERIFY2(!window.isEmpty(), "the player window did not show");
    const auto click = [&window](int x, int y) {
        QVERIFY(!Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                          QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
                     .isNull());
    };
    // Play, at this hour's first minute (the hour and minute boxes start at the present).
    QTest::qWait(500);
    click(34 + 354 + 2 + 40, 30 + 336 + 2 + 12);
    QByteArray log;
    if (playing) {
        QTRY_VERIFY2_WITH_TIMEOUT((log += player.readAll()).contains("-> Playing"), log.constData(), 30000);
        QTest::qWait(500);
        QVERIFY(storage.SetRate(1));
    }
    QTRY_VERIFY_WITH_TIMEOUT(WaitsOnStorage(player.processId()), 30000);

    click(658 + 11, 6 + 11);
    QElapsedTimer t;
    t.start();
    const bool ended = player.waitForFinished(20000);
    log += player.readAll();
    std::fprintf(stderr, "closed while a read hangs (%s): the process ended after %lld ms\n",
                 playing ? "playing" : "lookup", static_cast<long long>(t.elapsed()));
    if (!ended) {
        storage.SetRate(0);   // lifted: the read returns, and so does the program
        player.waitForFinished(30000);
    }
    QVERIFY2(ended, log.constData());
}

// The program's application object on a private X screen, with a private sound server.
int main(int argc, char **argv)
{
    PrivateXServer x;
    x.UseForQt("the chain tests are");
    SoundServer sound;
    // A temporary folder of its own (the single-instance key lives there).
    char tmp[] = "/tmp/ts-chain-XXXXXX";
    if (mkdtemp(tmp))
        qputenv("TMPDIR", tmp);
    int rc = 0;
    {
        ts::forms::TApplication app(argc, argv);
        TestPlayerChain t(sound.IsRunning() ? QString() : sound.What());
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&t, argc, argv);
    }
    QDir(QString::fromLocal8Bit(tmp)).removeRecursively();
    return rc;
}

#include "test_player_chain.moc"
