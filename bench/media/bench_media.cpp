// Live capture of "Test Pattern" at 720 x 576, 30 frames per second, preview on, logger writing,
// for a given time (60 s by default), uncompressed and with MPEG-4. Prints frames produced,
// written, shown and dropped, CPU time per second and memory over time, then runs the
// equivalent gst-launch-1.0 pipeline for the same time and prints the ratio of CPU time.
//   bench_media [seconds]
#include "audiooutput.h"
#include "capture.h"
#include "devices.h"
#include "displayvideo.h"
#include "gstinit.h"
#include "videologger.h"
#include "videoresize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ts::media;

namespace {

double Seconds(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

double SelfCpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

long RssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    double cpu = 0;
};

Result RunOurs(const QString &label, const QString &compressor, const QString &file, int seconds)
{
    Capture capture;
    VideoResize resize;
    DisplayVideo display;
    VideoLogger logger;
    display.resize(602, 276);
    display.show();
    capture.SetVideoDeviceName(QString::fromLatin1(kTestPattern));
    capture.SetAudioDeviceName(QString::fromLatin1(kTestTone));
    logger.VideoCompression.Compressions.Clear();
    logger.VideoCompression.Compressions.Add().Compressor = compressor;
    if (!capture.Open()) {
        std::printf("cannot open the capture: %s\n", qPrintable(capture.LastError()));
        return {};
    }
    resize.SetSize(720, 576);
    resize.InputPin.Connect(capture.OutputPin);
    resize.SetEnabled(true);
    display.InputPin.Connect(resize.OutputPin);
    logger.SetFileName(file);
    logger.InputPin.Connect(resize.OutputPin);
    logger.AudioInputPin.Connect(capture.AudioOutputPin);

    double cpu0 = SelfCpu();
    QElapsedTimer wall;
    wall.start();
    logger.SetEnabled(true); // joined before the capture runs: every frame produced belongs to the file
    capture.SetEnabled(true);
    std::printf("\n== ours, %s (%s), %d s ==\n", qPrintable(label),
                logger.ConfiguredEncoderFactory().isEmpty() ? "raw BGR" : qPrintable(logger.ConfiguredEncoderFactory()),
                seconds);
    std::printf("  t(s)  RSS(MB)  produced  written  muxed  shown\n");
    long firstRss = 0, peakRss = 0;
    for (int s = 1; s <= seconds; ++s) {
        Wait(1000);
        long rss = RssKb();
        peakRss = std::max(peakRss, rss);
        if (s == 5)
            firstRss = rss;
        if (s % 10 == 0 || s == seconds || qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("  %4d  %7.1f  %8llu  %7llu  %5llu  %5llu\n", s, rss / 1024.0,
                        (unsigned long long)capture.FramesProduced(), (unsigned long long)logger.FramesWritten(),
                        (unsigned long long)logger.CurrentFileFramesMuxed(), (unsigned long long)display.FramesShown());
    }
    quint64 produced = capture.FramesProduced();
    logger.SetEnabled(false); // the file takes every frame up to here
    logger.Stop();
    capture.SetEnabled(false);
    double elapsed = wall.elapsed() / 1000.0;
    double cpu = SelfCpu() - cpu0;

    quint64 written = logger.FramesWritten();
    quint64 shown = display.FramesShown();
    quint64 previewDropped = display.FramesDropped();
    quint64 lost = produced > written ? produced - written : 0;
    bool complete = !logger.FinishedFiles().isEmpty() && logger.FinishedFiles().last().complete;
    std::printf("  frames produced %llu, written %llu, shown %llu, dropped %llu (logger %llu, preview %llu)\n",
                (unsigned long long)produced, (unsigned long long)written, (unsigned long long)shown,
                (unsigned long long)(lost + previewDropped), (unsigned long long)lost,
                (unsigned long long)previewDropped);
    std::printf("  expected frames at 30 fps over %.1f s: %.0f\n", elapsed, elapsed * kFrameRate);
    std::printf("  CPU %.2f s over %.1f s = %.3f CPU-s per second of recording\n", cpu, elapsed, cpu / elapsed);
    std::printf("  RSS after 5 s %.1f MB, peak %.1f MB, growth %.1f MB\n", firstRss / 1024.0, peakRss / 1024.0,
                (peakRss - firstRss) / 1024.0);
    std::printf("  file %s: %.1f MB, complete %s\n", qPrintable(QFileInfo(file).fileName()),
                QFileInfo(file).size() / 1048576.0, complete ? "yes" : "NO");
    return {cpu / elapsed};
}

// The same graph as one gst-launch-1.0 command line (the preview's picture goes to a fakesink,
// as gst-launch has no window of ours); its CPU time is taken from wait4.
Result RunGstLaunch(const QString &encoder, const QString &file, int seconds)
{
    QString video = QStringLiteral(
        "videotestsrc is-live=true pattern=smpte num-buffers=%3 ! "
        "video/x-raw,format=I420,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! "
        "clockoverlay time-format=\"%d/%m/%Y %H:%M:%S\" halignment=right valignment=bottom font-desc=\"Sans 24\" "
        "shaded-background=true ! videoconvert ! videoscale add-borders=false ! "
        "video/x-raw,format=BGR,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! tee name=vt "
        "vt. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! fakesink sync=false "
        "vt. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! %1 m.video_0 "
        "audiotestsrc is-live=true volume=0.2 num-buffers=%4 ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,rate=44100,channels=2 ! tee name=at "
        "at. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! m.audio_0 "
        "avimux name=m ! filesink location=%2");
    // The sources end by themselves after the given time, so the file is finished normally.
    video = video.arg(encoder.isEmpty() ? QString() : QStringLiteral("videoconvert ! %1 !").arg(encoder), file)
                .arg(seconds * kFrameRate)
                .arg(seconds * 44100 / 1024);
    std::vector<QByteArray> args{"gst-launch-1.0", "-q", "-e"};
    for (const QString &a : QProcess::splitCommand(video))
        args.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::printf("\n== gst-launch-1.0, %s, %d s ==\n", encoder.isEmpty() ? "raw BGR" : qPrintable(encoder), seconds);
    std::fflush(stdout);
    QElapsedTimer wall;
    wall.start();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double elapsed = wall.elapsed() / 1000.0;
    double cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    std::printf("  CPU %.2f s over %.1f s = %.3f CPU-s per second, peak RSS %.1f MB, file %.1f MB\n", cpu, elapsed,
                cpu / elapsed, ru.ru_maxrss / 1024.0, QFileInfo(file).size() / 1048576.0);
    return {cpu / elapsed};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    EnsureGstInitialized();
    int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    QTemporaryDir dir;
    std::printf("capture bench: Test Pattern 720x576 @ %d fps, preview on, logger writing\n", kFrameRate);

    const QString mpeg4 = FactoryDisplayName("avenc_mpeg4");
    struct Mode {
        QString label, compressor, factory;
    } modes[] = {{QStringLiteral("uncompressed"), QString(), QString()},
                 {QStringLiteral("MPEG-4"), mpeg4, QStringLiteral("avenc_mpeg4")}};
    for (const Mode &m : modes) {
        Result ours = RunOurs(m.label, m.compressor, dir.filePath(QStringLiteral("ours-%1.avi").arg(m.label)), seconds);
        QFile::remove(dir.filePath(QStringLiteral("ours-%1.avi").arg(m.label)));
        Result ref = RunGstLaunch(m.factory, dir.filePath(QStringLiteral("ref-%1.avi").arg(m.label)), seconds);
        QFile::remove(dir.filePath(QStringLiteral("ref-%1.avi").arg(m.label)));
        std::printf("  CPU ratio ours / gst-launch (%s): %.2f\n", qPrintable(m.label),
                    ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0);
    }
    return 0;
}
