// CPU cost of the real recorder (its window with the preview, the status timer, the
// notification-area animation and the sound monitor on the default sound device) recording
// "Test Pattern" and "Test Tone" at 720 x 576, 30 frames per second, uncompressed and with MPEG-4,
// against the same graph run by gst-launch-1.0 (the preview by ximagesink at the same size, the
// sound by autoaudiosink). CPU time is divided by the seconds of video written. The first run is
// reported apart from the median of the others. Also the longest gap a 1 ms probe on the main
// thread sees from the start of the recording to its end. Needs an X display (run it under Xvfb).
// Also prints, per thread, where the CPU time goes.
#include "benchargs.h"
#include "capture.h"
#include "devices.h"
#include "displayvideo.h"
#include "gstinit.h"
#include "mainprobe.h"
#include "realrecorder.h"
#include "videologger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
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

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU seconds of each thread of a process, by thread id, with the thread's name.
struct ThreadCpu {
    QString name;
    double cpu = 0;
    double faults = 0; // minor page faults
};
std::map<int, ThreadCpu> ReadThreads(pid_t pid)
{
    std::map<int, ThreadCpu> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(base + u'/' + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = f.readAll();
        const int open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // Fields after the name: state is 0, minflt is 7, utime is 11 and stime is 12.
        out[tid.toInt()] = {QString::fromUtf8(s.mid(open + 1, close - open - 1)),
                            (fields[11].toDouble() + fields[12].toDouble()) / tick, fields[7].toDouble()};
    }
    return out;
}

// Threads' CPU between two readings, summed by a label: the streaming thread of a queue gets the
// label of the chain it runs (the name tells the queue), other threads keep their own name.
using Breakdown = QMap<QString, QPair<double, double>>; // CPU seconds, minor page faults
Breakdown Between(const std::map<int, ThreadCpu> &before, const std::map<int, ThreadCpu> &after,
                  const std::function<QString(const QString &)> &label)
{
    Breakdown b;
    for (const auto &[tid, t] : after) {
        auto it = before.find(tid);
        auto &sum = b[label(t.name)];
        sum.first += t.cpu - (it == before.end() ? 0.0 : it->second.cpu);
        sum.second += t.faults - (it == before.end() ? 0.0 : it->second.faults);
    }
    return b;
}

// The factory an element was made by ("" for elements made otherwise).
QString FactoryName(GstElement *e)
{
    GstElementFactory *f = gst_element_get_factory(e);
    return f ? QString::fromUtf8(GST_OBJECT_NAME(f)) : QString();
}

// The streaming threads of our pipeline are named "<element>:<pad>" (cut to 15 characters);
// this finds which part of the graph each queue belongs to.
QString OurLabel(GstElement *pipeline, const QString &thread)
{
    QString found;
    std::function<void(GstElement *, const QString &)> walk = [&](GstElement *e, const QString &where) {
        if (GST_IS_BIN(e)) {
            QString inside = where;
            GstIterator *it = gst_bin_iterate_elements(GST_BIN(e));
            GValue v = G_VALUE_INIT;
            bool hasMux = false, hasSink = false;
            while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
                const QString f = FactoryName(GST_ELEMENT(g_value_get_object(&v)));
                hasMux |= f == QLatin1String("avimux");
                hasSink |= f == QLatin1String("appsink");
                g_value_reset(&v);
            }
            if (hasMux)
                inside = QStringLiteral("file");
            else if (hasSink)
                inside = QStringLiteral("preview");
            gst_iterator_resync(it);
            while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
                walk(GST_ELEMENT(g_value_get_object(&v)), inside);
                g_value_reset(&v);
            }
            g_value_unset(&v);
            gst_iterator_free(it);
            return;
        }
        const QString name = QString::fromUtf8(GST_OBJECT_NAME(e));
        if (thread != (name + QStringLiteral(":src")).left(15))
            return;
        found = where + u' ' + FactoryName(e);
        // A queue is told by what it carries.
        if (GstPad *pad = gst_element_get_static_pad(e, "sink")) {
            if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
                found += QStringLiteral(" (%1)").arg(QString::fromUtf8(
                    gst_structure_get_name(gst_caps_get_structure(caps, 0))));
                gst_caps_unref(caps);
            }
            gst_object_unref(pad);
        }
    };
    walk(pipeline, QStringLiteral("capture"));
    return found.isEmpty() ? thread : found;
}

void PrintBreakdown(const Breakdown &b, double videoSeconds)
{
    QList<QPair<QPair<double, double>, QString>> rows;
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it.value().first / videoSeconds >= 0.0005)
            rows.append({it.value(), it.key()});
    std::sort(rows.begin(), rows.end(), [](auto &a, auto &c) { return a.first.first > c.first.first; });
    for (const auto &[figures, name] : rows)
        std::printf("      %-34s %.3f CPU-s/s  %7.1f page faults a frame\n", qPrintable(name),
                    figures.first / videoSeconds, figures.second / (videoSeconds * kFrameRate));
}

struct Run {
    double cpuPerVideoSecond = 0;
    double longestGapMs = 0; // main thread
    bool ok = false;
};

struct Options {
    int seconds = 30;
    int runs = 3;
    bool noPreview = false;
    bool noMonitor = false;
    bool threads = false;
    std::string child; // one run of ours in this process: raw or mpeg4
};

Run RunOurs(const QString &compressor, const Options &o, QSize *previewSize)
{
    RealRecorder recorder({!o.noPreview, !o.noMonitor, 9, compressor});
    TfrmGravaVideo &w = recorder.Window();
    WaitInEventLoop(1000); // the window is up and idle, as before an operator presses the button

    MainThreadProbe probe;
    probe.Start(); // from the press of the button to the last file finished
    const double cpu0 = SelfCpu();
    const auto threads0 = ReadThreads(getpid());
    w.BAtivarClick();
    if (!w.bGravando) {
        std::printf("the recorder did not start\n");
        return {};
    }
    WaitInEventLoop(o.seconds * 1000);
    const quint64 produced = w.PlayerVideo->FramesProduced();
    Breakdown breakdown;
    if (o.threads) {
        GstElement *p = w.PlayerVideo->Pipeline();
        breakdown = Between(threads0, ReadThreads(getpid()), [p](const QString &t) { return OurLabel(p, t); });
    }
    w.BAtivarClick(); // stop: the file takes every frame up to here
    recorder.WaitUntilStopped();
    const double cpu = SelfCpu() - cpu0;
    probe.Stop();
    w.WaitForFiles();

    const quint64 written = w.GravaVideo->FramesWritten();
    const double video = double(written) / kFrameRate;
    const QList<FileReport> files = w.GravaVideo->FinishedFiles();
    const bool complete = !files.isEmpty() && files.last().complete;
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(recorder.Folder()).entryInfoList({QStringLiteral("*.avi")}, QDir::Files))
        bytes += f.size();
    *previewSize = w.DisplayVideo->FittedSize();
    std::printf("    ours:       %.3f CPU-s per second of video (%.2f s / %.1f s); main thread's longest gap "
                "%.1f ms; frames produced %llu, written %llu, shown %llu, preview dropped %llu; files %.1f MB%s\n",
                video > 0 ? cpu / video : 0.0, cpu, video, probe.LongestMs(), (unsigned long long)produced,
                (unsigned long long)written, (unsigned long long)w.DisplayVideo->FramesShown(),
                (unsigned long long)w.DisplayVideo->FramesDropped(), bytes / 1048576.0,
                complete ? "" : ", NOT complete");
    if (o.threads)
        PrintBreakdown(breakdown, double(produced) / kFrameRate);
    return {video > 0 ? cpu / video : 0.0, probe.LongestMs(), complete && video > 0};
}

// One run of ours in a child process (this program with --child): its lines are passed on, its
// figures read from its last line.
Run RunOursInItsOwnProcess(const char *key, const char *self, const Options &o, QSize *previewSize)
{
    QStringList args{QStringLiteral("--child"), QString::fromLatin1(key), QStringLiteral("--seconds"),
                     QString::number(o.seconds)};
    if (o.noPreview)
        args << QStringLiteral("--no-preview");
    if (o.noMonitor)
        args << QStringLiteral("--no-monitor");
    if (o.threads)
        args << QStringLiteral("--threads");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self), args);
    child.waitForFinished(-1);
    Run r;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT ")) {
            if (!line.isEmpty())
                std::printf("%s\n", line.constData());
            continue;
        }
        const QList<QByteArray> f = line.mid(7).split(' ');
        if (f.size() == 5) {
            r = {f[0].toDouble(), f[1].toDouble(), f[2].toInt() != 0};
            *previewSize = QSize(f[3].toInt(), f[4].toInt());
        }
    }
    return r;
}

// The same graph as one gst-launch-1.0 command line, with the preview shown by ximagesink at the
// size our display shows it; its CPU time is taken from wait4.
// With `encoderToFakesink`, the encoder's output is dropped instead of muxed: avenc_* of this
// GStreamer release gives its output no usable timestamps, so avimux holds the picture back
// until the sound ends, the picture queue fills and the whole graph stalls and then encodes in
// a burst; dropping the output keeps the reference live, encoding each frame as it comes.
Run RunReference(const QString &encoder, const QString &file, const Options &o, const QSize &preview,
                 bool encoderToFakesink = false)
{
    const int frames = o.seconds * kFrameRate;
    QString line = QStringLiteral(
        "videotestsrc is-live=true pattern=smpte num-buffers=%1 ! "
        "video/x-raw,format=I420,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! "
        "clockoverlay time-format=\"%d/%m/%Y %H:%M:%S\" halignment=right valignment=bottom font-desc=\"Sans 24\" "
        "shaded-background=true ! videoconvert ! videoscale add-borders=false ! "
        "video/x-raw,format=BGR,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! tee name=vt ")
                       .arg(frames);
    if (!o.noPreview)
        line += QStringLiteral("vt. ! queue name=preview leaky=downstream max-size-buffers=2 max-size-bytes=0 "
                               "max-size-time=0 ! videoscale add-borders=false ! videoconvert ! "
                               "video/x-raw,format=BGRx,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                               "ximagesink sync=false ")
                    .arg(preview.width())
                    .arg(preview.height());
    line += QStringLiteral("vt. ! queue name=vfile max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! "
                           "%1 "
                           "audiotestsrc is-live=true volume=0.2 num-buffers=%2 ! audioconvert ! audioresample ! "
                           "audio/x-raw,format=S16LE,rate=44100,channels=2 ! tee name=at "
                           "at. ! queue name=afile max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! "
                           "m.audio_0 avimux name=m ! filesink location=%3 ")
                .arg(encoder.isEmpty()       ? QStringLiteral("m.video_0")
                     : encoderToFakesink ? QStringLiteral("videoconvert ! %1 ! fakesink sync=false").arg(encoder)
                                         : QStringLiteral("videoconvert ! %1 ! m.video_0").arg(encoder))
                .arg(o.seconds * 44100 / 1024)
                .arg(file);
    if (!o.noMonitor)
        line += QStringLiteral("at. ! queue name=monitor ! audioconvert ! audioresample ! autoaudiosink");
    std::vector<QByteArray> args{"gst-launch-1.0", "-q", "-e"};
    for (const QString &a : QProcess::splitCommand(line))
        args.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The sources end by themselves after the given number of buffers, so the file is finished
    // normally. The threads are read now and then while it runs, for the breakdown.
    std::map<int, ThreadCpu> last;
    int status = 0;
    rusage ru{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid)
            break;
        if (o.threads)
            for (const auto &[tid, t] : ReadThreads(pid))
                last[tid] = t;
        usleep(200000);
    }
    const double cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    const double video = double(frames) / kFrameRate;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("    gst-launch%s: %.3f CPU-s per second of video (%.2f s / %.1f s); file %.1f MB%s\n",
                encoderToFakesink ? " (encoder to fakesink)" : "", cpu / video, cpu, video,
                QFileInfo(file).size() / 1048576.0, ok ? "" : ", FAILED");
    if (o.threads)
        PrintBreakdown(Between({}, last, [](const QString &t) { return t; }), video);
    QFile::remove(file);
    return {cpu / video, 0, ok};
}

} // namespace

int main(int argc, char **argv)
{
    ts::media::LimitMemoryGrowth(); // as the program's main does
    Options o;
    std::string only;
    BenchArgs args("bench_media",
                   "Records Test Pattern and Test Tone at 720 x 576 @ 30 with the real recorder (window, preview,\n"
                   "status timer, notification-area animation, sound monitor), raw and MPEG-4, and runs the same\n"
                   "graph with gst-launch-1.0 (ximagesink at the preview's size, autoaudiosink). Prints CPU seconds\n"
                   "per second of video, their ratio and the main thread's longest gap: the first run apart, then\n"
                   "the median of the others. Needs an X display.");
    args.Int("--seconds", &o.seconds, 5, 3600, "seconds of video per run");
    args.Int("--runs", &o.runs, 1, 99, "runs of each measure: the first, and the median of the others");
    args.Flag("--no-preview", &o.noPreview, "record without the preview, in both graphs");
    args.Flag("--no-monitor", &o.noMonitor, "record without the sound monitor, in both graphs");
    args.Flag("--threads", &o.threads, "print the CPU time of each thread");
    args.Text("--only", &only, "raw or mpeg4: one of the two recordings");
    args.Text("--child", &o.child, "(used by the benchmark itself) one run of the recorder: raw or mpeg4");
    args.Parse(argc, argv);
    if (!only.empty() && only != "raw" && only != "mpeg4") {
        std::fprintf(stderr, "bench_media: --only takes raw or mpeg4\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_media needs an X display (for example under Xvfb :N, DISPLAY=:N)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!o.child.empty()) {
        // Each run of ours is a new process, as the program is at each start.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        EnsureGstInitialized();
        QSize preview;
        const Run r = RunOurs(o.child == "mpeg4" ? FactoryDisplayName("avenc_mpeg4") : QString(), o, &preview);
        std::printf("RESULT %f %f %d %d %d\n", r.cpuPerVideoSecond, r.longestGapMs, int(r.ok), preview.width(),
                    preview.height());
        std::fflush(stdout);
        std::_Exit(0); // the figures are out; the window's own end is not measured
    }
    QCoreApplication app(argc, argv);
    EnsureGstInitialized();
    QTemporaryDir dir;

    struct Mode {
        const char *label, *key;
        QString compressor, factory;
    };
    const std::vector<Mode> modes = {{"raw", "raw", QString(), QString()},
                                     {"MPEG-4", "mpeg4", FactoryDisplayName("avenc_mpeg4"), QStringLiteral("avenc_mpeg4")}};
    std::printf("recorder bench: Test Pattern 720x576 @ %d fps, %d s of video a run, %d runs, preview %s, "
                "sound monitor %s\n",
                kFrameRate, o.seconds, o.runs, o.noPreview ? "off" : "shown", o.noMonitor ? "off" : "on");
    struct Figures {
        QString label;
        double ours, ref, ratio, gap;
    };
    std::vector<Figures> table;
    // The first run apart; the median of the others (the first alone when there is no other).
    const auto add = [&table](const QString &label, const std::vector<double> &ours, const std::vector<double> &ref,
                              const std::vector<double> &ratio, const std::vector<double> &gap) {
        if (ours.empty())
            return;
        table.push_back({label + QStringLiteral(" first"), ours[0], ref[0], ratio[0], gap[0]});
        if (ours.size() > 1) {
            const auto rest = [](const std::vector<double> &v) { return Median({v.begin() + 1, v.end()}); };
            table.push_back({label + QStringLiteral(" median"), rest(ours), rest(ref), rest(ratio), rest(gap)});
        }
    };
    for (const Mode &m : modes) {
        if (!only.empty() && only != m.key)
            continue;
        std::vector<double> ours, ref, ratios, gaps, live, liveRatios, liveOurs, liveGaps;
        for (int r = 1; r <= o.runs; ++r) {
            std::printf("\n  %s, run %d\n", m.label, r);
            QSize preview;
            const Run a = RunOursInItsOwnProcess(m.key, argv[0], o, &preview);
            const Run b = RunReference(m.factory, dir.filePath(QStringLiteral("ref.avi")), o, preview);
            if (!a.ok || !b.ok) {
                std::printf("    run failed\n");
                continue;
            }
            ours.push_back(a.cpuPerVideoSecond);
            ref.push_back(b.cpuPerVideoSecond);
            ratios.push_back(a.cpuPerVideoSecond / b.cpuPerVideoSecond);
            gaps.push_back(a.longestGapMs);
            if (!m.factory.isEmpty()) {
                const Run c = RunReference(m.factory, dir.filePath(QStringLiteral("ref.avi")), o, preview, true);
                if (c.ok) {
                    liveOurs.push_back(a.cpuPerVideoSecond);
                    live.push_back(c.cpuPerVideoSecond);
                    liveRatios.push_back(a.cpuPerVideoSecond / c.cpuPerVideoSecond);
                    liveGaps.push_back(a.longestGapMs);
                }
            }
        }
        add(QString::fromLatin1(m.label), ours, ref, ratios, gaps);
        add(QStringLiteral("  live"), liveOurs, live, liveRatios, liveGaps);
    }
    std::printf("\n%-14s %14s %18s %8s %22s\n", "", "ours CPU-s/s", "gst-launch CPU-s/s", "ratio",
                "main thread's gap (ms)");
    for (const Figures &f : table)
        std::printf("%-14s %14.3f %18.3f %8.2f %22.1f\n", qPrintable(f.label), f.ours, f.ref, f.ratio, f.gap);
    std::printf("(\"live\": the reference's encoder output goes to a fakesink; muxed by avimux, its untimed output "
                "stalls the reference until the sound ends, so that it encodes in a burst)\n");
    return 0;
}
