// CPU cost of the real recorder program (TevraSentravVideo as its own process: its window on the
// X display with the preview, the status timer, the notification-area animation and the sound
// monitor on the default sound device) recording "Test Pattern" and "Test Tone" at 720 x 576, 30
// frames per second, uncompressed and with MPEG-4, against the same graph run as a gst-launch
// pipeline (bench_gst_launch: the preview drawn by ximagesink at the preview's size, the sound
// monitor by autoaudiosink, the file written by avimux), both running at the same time, so that
// the machine's load weighs on both alike. Both are measured over the same stretch of wall-clock
// time once both record; then both are ended with SIGTERM (the recorder stops and names its
// file, the reference finishes its file) and the pictures in each file are counted (ffprobe).
// Also the minor page faults of each, and the longest stretch in which the recorder's main thread
// did not look for events while it recorded. The first run is reported apart from the median of
// the others. Needs an X display (run it under Xvfb).
#include "benchargs.h"
#include "gstinit.h"
#include "realprogram.h"
#include "soundserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// Used only in the heading; the reference line spells out its own framerate=30/1.
constexpr int kFrameRate = 30;
// The preview's picture: 4:3 in the recorder's 602 x 276 display.
constexpr int kPreviewWidth = 368;
// 276 * 4 / 3 = 368, so the reference's preview gets the width of the recorder's 4:3 picture in
// its 276-high display.
constexpr int kPreviewHeight = 276;

// Takes v by value, so sorting leaves the caller's vector alone. An odd count gives the middle
// value: {3,1,2} gives 2. An even count gives the mean of the two middle values: {4,1,3,2} gives
// (2+3)/2 = 2.5. An empty vector gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Set from the command line in main; these initial values are the defaults --help shows.
struct Options {
    int seconds = 30;
    int settle = 5;
    int runs = 3;
    bool noPreview = false;
    bool noMonitor = false;
    bool threads = false;
    // Empty means the program built here.
    QString recorder; // another build of the program to measure
};

// Pictures in an AVI file, by ffprobe (its index); -1 when it cannot be read.
long long PicturesIn(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v:0"), QStringLiteral("-count_packets"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    // Waits up to two minutes. A timeout, a failing ffprobe or output that is not a whole number
    // all give -1.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const long long n = p.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

// The reference graph as a gst-launch description (the arguments of bench_gst_launch).
QStringList ReferenceLine(const QString &encoder, const QString &file, const Options &o)
{
    // The source matches the recorder's settings: 720 x 576 at 30 fps, converted to BGR, with a
    // clock drawn at the bottom right. The tee "vt" then splits it between the preview and the
    // file.
    QString line = QStringLiteral(
        "videotestsrc is-live=true pattern=smpte ! "
        "video/x-raw,format=I420,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! "
        "clockoverlay time-format=\"%d/%m/%Y %H:%M:%S\" halignment=right valignment=bottom font-desc=\"Sans 24\" "
        "shaded-background=true ! videoconvert ! videoscale add-borders=false ! "
        "video/x-raw,format=BGR,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! tee name=vt ");
    // The leaky queue of 2 buffers drops old frames rather than hold back the file branch, and
    // sync=false draws each frame as it arrives.
    if (!o.noPreview)
        line += QStringLiteral("vt. ! queue leaky=downstream max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! "
                               "videoscale add-borders=false ! videoconvert ! "
                               "video/x-raw,format=BGRx,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                               "ximagesink sync=false ")
                    .arg(kPreviewWidth)
                    .arg(kPreviewHeight);
    // %1 is either a direct link into avimux (raw) or videoconvert plus the encoder named "enc".
    // The queues hold up to 4 s each, so avimux can interleave picture and sound without stalling
    // either source.
    line += QStringLiteral("vt. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! %1 "
                           "audiotestsrc is-live=true volume=0.2 ! audioconvert ! audioresample ! "
                           "audio/x-raw,format=S16LE,rate=44100,channels=2 ! tee name=at "
                           "at. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=4000000000 ! "
                           "m.audio_0 avimux name=m ! filesink location=\"%2\" ")
                .arg(encoder.isEmpty() ? QStringLiteral("m.video_0")
                                       : QStringLiteral("videoconvert ! %1 name=enc ! m.video_0").arg(encoder),
                     file);
    // Without this branch, the sound tee "at" feeds only the file.
    if (!o.noMonitor)
        line += QStringLiteral("at. ! queue ! audioconvert ! audioresample ! autoaudiosink");
    // "--restamp enc" goes before the pipeline, since bench_gst_launch looks for it only as its
    // first argument; "enc" is the name given to the encoder above.
    QStringList args;
    if (!encoder.isEmpty())
        args << QStringLiteral("--restamp") << QStringLiteral("enc");
    // splitCommand keeps the quoted time format, font and file name as single arguments.
    return args + QProcess::splitCommand(line);
}

// Threads' CPU between two readings, summed by thread name.
using Breakdown = QMap<QString, QPair<double, double>>; // CPU seconds, minor page faults
// Each thread in after is charged with what it gained since before. A thread that started in
// between counts from zero, and one that ended before the second reading is not counted. Threads
// sharing a name add up into one row.
Breakdown Between(const std::map<int, ProcFigures> &before, const std::map<int, ProcFigures> &after)
{
    Breakdown b;
    for (const auto &[tid, t] : after) {
        auto it = before.find(tid);
        auto &sum = b[t.name];
        sum.first += t.cpu - (it == before.end() ? 0.0 : it->second.cpu);
        sum.second += t.faults - (it == before.end() ? 0.0 : it->second.faults);
    }
    return b;
}

void PrintBreakdown(const char *who, const Breakdown &b, double seconds)
{
    std::printf("      %s, by thread:\n", who);
    QList<QPair<QPair<double, double>, QString>> rows;
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it.value().first / seconds >= 0.0005)
            rows.append({it.value(), it.key()});
    std::sort(rows.begin(), rows.end(), [](auto &a, auto &c) { return a.first.first > c.first.first; });
    for (const auto &[figures, name] : rows)
        std::printf("        %-20s %.3f CPU-s/s  %8.0f page faults/s\n", qPrintable(name), figures.first / seconds,
                    figures.second / seconds);
}

// ok is set only at the end of RunOnce, so each early return leaves it false and main counts the
// run as failed.
struct Run {
    double ours = 0, ref = 0;             // CPU-s per second
    double oursFaults = 0, refFaults = 0; // minor page faults per second
    double gapMs = 0;                     // the recorder's main thread while it recorded
    double load = 0;
    bool ok = false;
};

// Checks done every 20 ms without running the event loop, so done must read state that changes on
// its own, such as files on disk. Returns false once ms have passed.
bool WaitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Writes the recorder's settings, starts the recorder and then the reference, and waits until both
// write a file. After the settle time it reads /proc for each around a sleep of o.seconds, then
// ends both and counts the pictures. Fresh temporary folders each run keep files of earlier runs
// out of the counts.
Run RunOnce(const QString &compressor, const QString &encoder, const Options &o)
{
    Run r;
    RealProgram recorder(QStringLiteral("TevraSentravVideo"), o.recorder);
    QTemporaryDir folder, refDir;
    const QString refFile = refDir.filePath(QStringLiteral("reference.avi"));
    {
        QFile ini(recorder.FilePath(QStringLiteral("TevraSentravVideo.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            std::printf("    cannot write the settings file\n");
            return r;
        }
        // Recording starts by itself one second after the program starts.
        ini.write(QStringLiteral("[System]\niVideoAtivo=%1\niSomAtivo=%2\n"
                                 "[Configuracao]\nsAutoGravar=S\nsLocalSalvar=%3\nsCodec=%4\n"
                                 "[Fonte]\nsVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=9\n")
                      .arg(o.noPreview ? 0 : 1)
                      .arg(o.noMonitor ? 0 : 1)
                      .arg(folder.path(), compressor)
                      .toUtf8());
    }
    QProcess reference;
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Built before the recorder starts, so the reference follows the recorder's start as closely
    // as possible.
    const QStringList refArgs = ReferenceLine(encoder, refFile, o);
    if (!recorder.Start()) {
        std::printf("    %s\n", qPrintable(recorder.Error()));
        return r;
    }
    reference.start(QStringLiteral(TS_BENCH_DIR "/bench_gst_launch"), refArgs);
    if (!reference.waitForStarted(10000)) {
        std::printf("    the reference does not start\n");
        return r;
    }
    const auto recording = [&] {
        return !QDir(folder.path()).entryList({QStringLiteral("*.avi")}, QDir::Files).isEmpty();
    };
    // Both must have begun writing: the recorder a .avi in its folder, the reference a non-empty
    // file. If not, the recorder's own output is printed to show why.
    if (!WaitFor([&] { return recording() && QFileInfo(refFile).size() > 0; }, 30000)) {
        std::printf("    no recording within 30 s (recorder %s, reference %s)\n", recording() ? "records" : "does not",
                    QFileInfo::exists(refFile) ? "records" : "does not");
        std::printf("%s", recorder.Output().constData());
        return r;
    }
    // Keeps start-up work out of the measure.
    QThread::sleep(o.settle);
    const pid_t oursPid = recorder.Pid(), refPid = pid_t(reference.processId());
    // t0 is taken before the first readings and t1 after the second, so wall covers both sets of
    // /proc reads for both processes. These are also the moments the gap file is filtered by.
    const auto t0 = MonotonicNs();
    const ProcFigures ours0 = ReadProcess(oursPid), ref0 = ReadProcess(refPid);
    const auto oursThreads0 = ReadThreads(oursPid), refThreads0 = ReadThreads(refPid);
    QThread::sleep(o.seconds);
    const ProcFigures ours1 = ReadProcess(oursPid), ref1 = ReadProcess(refPid);
    const auto t1 = MonotonicNs();
    const auto oursThreads1 = ReadThreads(oursPid), refThreads1 = ReadThreads(refPid);
    r.load = LoadAverage();
    const double wall = double(t1 - t0) / 1e9;
    r.ours = (ours1.cpu - ours0.cpu) / wall;
    r.ref = (ref1.cpu - ref0.cpu) / wall;
    r.oursFaults = (ours1.faults - ours0.faults) / wall;
    r.refFaults = (ref1.faults - ref0.faults) / wall;
    // Gaps are matched by their end, on the same monotonic clock as t0 and t1.
    r.gapMs = recorder.LongestGapMs(t0, t1);

    // Both are asked to end together, so neither runs alone while the other finishes.
    recorder.Terminate();
    reference.terminate();
    const bool oursEnded = recorder.WaitEnded(30000);
    // A reference that ends with a nonzero status counts as not ended.
    const bool refEnded = reference.waitForFinished(30000) && reference.exitCode() == 0;
    long long oursPictures = 0;
    int finished = 0, unfinished = 0;
    for (const QFileInfo &f : QDir(folder.path()).entryInfoList({QStringLiteral("*.avi")}, QDir::Files)) {
        // A finished recording's name carries its start and its end.
        (f.fileName().contains(u'a') ? finished : unfinished)++;
        const long long n = PicturesIn(f.filePath());
        // Once any file cannot be read the total becomes -1 and stays there, which makes the run
        // fail.
        oursPictures = (n < 0 || oursPictures < 0) ? -1 : oursPictures + n;
    }
    const long long refPictures = PicturesIn(refFile);
    std::printf("    ours:       %.3f CPU-s/s, %6.0f page faults/s; main thread's longest gap while recording "
                "%.1f ms; %d file(s) finished%s, %lld pictures%s\n",
                r.ours, r.oursFaults, r.gapMs, finished, unfinished ? ", some NOT finished" : "", oursPictures,
                oursEnded ? "" : "; did NOT end within 30 s");
    std::printf("    reference:  %.3f CPU-s/s, %6.0f page faults/s; %lld pictures%s\n", r.ref, r.refFaults,
                refPictures, refEnded ? "" : "; did NOT end cleanly");
    // Above 1 means the recorder used more CPU per second than the reference.
    std::printf("    ratio %.2f   (load average %.2f)\n", r.ours / r.ref, r.load);
    if (o.threads) {
        PrintBreakdown("ours", Between(oursThreads0, oursThreads1), wall);
        PrintBreakdown("reference", Between(refThreads0, refThreads1), wall);
    }
    r.ok = oursEnded && refEnded && finished > 0 && unfinished == 0 && oursPictures > 0 && refPictures > 0;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string only;
    BenchArgs args("bench_media",
                   "Runs the real recorder program (its window on the X display, preview, status timer,\n"
                   "notification-area animation, sound monitor) recording Test Pattern and Test Tone at 720 x 576\n"
                   "@ 30, raw and MPEG-4, and at the same time the same graph as a gst-launch pipeline writing its own\n"
                   "file. Prints CPU seconds per second of each over the same stretch, their ratio, page faults, the\n"
                   "recorder's longest main-thread gap while recording, and the pictures in the files: the first run\n"
                   "apart, then the median of the others, with the load average. Needs an X display; starts a\n"
                   "private sound server when none answers.");
    args.Int("--seconds", &o.seconds, 5, 3600, "seconds measured in each run, once both record");
    args.Int("--settle", &o.settle, 0, 600, "seconds of recording before the measure starts");
    args.Int("--runs", &o.runs, 1, 99, "runs of each measure: the first, and the median of the others");
    args.Flag("--no-preview", &o.noPreview, "record without the preview, in both graphs");
    args.Flag("--no-monitor", &o.noMonitor, "record without the sound monitor, in both graphs");
    args.Flag("--threads", &o.threads, "print the CPU time of each thread of both");
    args.Text("--only", &only, "raw or mpeg4: one of the two recordings");
    std::string recorderBinary;
    args.Text("--recorder", &recorderBinary, "another build of TevraSentravVideo to measure (default: the one built here)");
    args.Parse(argc, argv);
    // Text options fill a std::string, so the value is converted only after Parse.
    o.recorder = QString::fromStdString(recorderBinary);
    // Checked here because BenchArgs accepts any text for --only.
    if (!only.empty() && only != "raw" && only != "mpeg4") {
        std::fprintf(stderr, "bench_media: --only takes raw or mpeg4\n");
        return 2;
    }
    // Checked before anything starts, since both graphs open windows on X.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_media needs an X display (for example under Xvfb :N, DISPLAY=:N)\n");
        return 2;
    }
    // Unbuffered, so each progress line appears as soon as it is printed, even when stdout is a
    // file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Created after Parse, so --help and refused arguments end the program before Qt starts.
    QCoreApplication app(argc, argv);
    ts::media::EnsureGstInitialized();
    SoundServer sound(SoundServer::Use::RunningOrPrivate);

    // compressor is what the settings file's sCodec gets; encoder is the element the reference
    // pipeline uses. Both are empty for raw.
    struct Mode {
        const char *label, *key;
        QString compressor, encoder;
    };
    const std::vector<Mode> modes = {
        {"raw", "raw", QString(), QString()},
        {"MPEG-4", "mpeg4", ts::media::FactoryDisplayName("avenc_mpeg4"), QStringLiteral("avenc_mpeg4")}};
    std::printf("recorder bench: Test Pattern 720x576 @ %d fps, %d s measured a run after %d s, %d runs, preview %s, "
                "sound monitor %s (%s)\n",
                kFrameRate, o.seconds, o.settle, o.runs, o.noPreview ? "off" : "shown", o.noMonitor ? "off" : "on",
                qPrintable(sound.What()));
    struct Row {
        QString label;
        double ours, ref, ratio, gap, load;
    };
    std::vector<Row> table;
    // Failed runs are dropped. The first successful run becomes the "first" row and the median of
    // the later successful ones the "median" row. With --runs 3 and run 2 failing, the median row
    // is run 3 alone.
    for (const Mode &m : modes) {
        if (!only.empty() && only != m.key)
            continue;
        std::vector<Run> runs;
        for (int i = 1; i <= o.runs; ++i) {
            std::printf("\n  %s, run %d\n", m.label, i);
            const Run r = RunOnce(m.compressor, m.encoder, o);
            if (r.ok)
                runs.push_back(r);
            else
                std::printf("    run failed\n");
        }
        if (runs.empty())
            continue;
        const Run &f = runs.front();
        table.push_back({QString::fromLatin1(m.label) + QStringLiteral(" first"), f.ours, f.ref, f.ours / f.ref,
                         f.gapMs, f.load});
        if (runs.size() > 1) {
            // rest takes the median of one field over the runs after the first. The ratio column
            // is the median of each run's own ratio, not the ratio of the two medians.
            const auto rest = [&runs](auto field) {
                std::vector<double> v;
                for (size_t i = 1; i < runs.size(); ++i)
                    v.push_back(field(runs[i]));
                return Median(v);
            };
            table.push_back({QString::fromLatin1(m.label) + QStringLiteral(" median"), rest([](const Run &r) { return r.ours; }),
                             rest([](const Run &r) { return r.ref; }), rest([](const Run &r) { return r.ours / r.ref; }),
                             rest([](const Run &r) { return r.gapMs; }), rest([](const Run &r) { return r.load; })});
        }
    }
    // These column widths match the row format below.
    std::printf("\n%-14s %14s %18s %8s %24s %6s\n", "", "ours CPU-s/s", "reference CPU-s/s", "ratio",
                "main thread's gap (ms)", "load");
    for (const Row &r : table)
        std::printf("%-14s %14.3f %18.3f %8.2f %24.1f %6.2f\n", qPrintable(r.label), r.ours, r.ref, r.ratio, r.gap,
                    r.load);
    return 0;
}
