// Records "Test Pattern" and "Test Tone" at 720 x 576, 30 frames per second, through the recorder's
// window, with a file change forced every few seconds (use minutes for real-sized files), and prints
// for each change the picture frames and sound samples lost between the two files (from the files'
// own timestamps) and the longest pause of the main thread (the longest stretch its event loop did
// not look for events) around the start, each change (with the old file's teardown that follows
// it) and the stop (with the file's end and the capture's stop that follow it). The first run is printed apart from the median of the others.
#include "benchargs.h"
#include "gstinit.h"
#include "mainprobe.h"
#include "devices.h"
#include "dialogs.h"
#include "frmgravavideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Result {
    qint64 lostFrames = 0, lostSamples = 0;
    double startMs = 0, changeMs = 0, stopMs = 0; // longest main-thread gaps
    int files = 0;
};

// The longest main-thread pause since the last call, in ms.
double Take(MainThreadProbe &probe)
{
    probe.Stop();
    const double ms = probe.LongestMs();
    probe.Start();
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Result RunOnce(int rotations, int seconds, const QString &compressor)
{
    QTemporaryDir program, rec, backup;
    TfrmGravaVideo w(program.path());
    w.Create();
    w.sLocalSalvar = rec.path();
    w.sLocalBackup = backup.path();
    w.PlayerVideo->SetVideoDeviceName("Test Pattern");
    w.PlayerVideo->SetAudioDeviceName("Test Tone");
    w.PlayerVideo->Open();
    w.VideoResize->InputPin.Connect(w.PlayerVideo->OutputPin);
    w.VideoResize->SetSize(720, 576);
    w.VideoResize->SetEnabled(true);
    w.sCodec = compressor; // as read from the settings
    w.AplicarCodec();

    MainThreadProbe probe;
    WaitInEventLoop(500);
    Take(probe);
    w.BAtivarClick();
    WaitInEventLoop(std::min(seconds * 1000, 2000));
    Result r;
    r.startMs = Take(probe);
    WaitInEventLoop(seconds * 1000 - std::min(seconds * 1000, 2000));
    QList<double> blocks;
    for (int i = 0; i < rotations; ++i) {
        Take(probe);
        w.TimerRecordTimer();
        // The change and the old file's teardown: the seconds that follow it.
        WaitInEventLoop(seconds * 1000);
        blocks.append(Take(probe));
    }
    Take(probe);
    w.BAtivarClick();
    WaitInEventLoop(1000);
    r.stopMs = Take(probe);
    w.WaitForFiles();

    const QList<ts::media::FileReport> files = w.GravaVideo->FinishedFiles();
    const double frameNs = 1e9 / 30.0;
    std::printf("%-4s %-40s %8s %10s %12s %12s %10s\n", "#", "file", "frames", "samples", "lost frames",
                "lost samples", "pause ms");
    r.files = int(files.size());
    for (int i = 0; i < files.size(); ++i) {
        const auto &f = files[i];
        qint64 lostFrames = 0, lostSamples = 0;
        if (i > 0) {
            const auto &p = files[i - 1];
            lostFrames = qint64((double(f.firstVideo) - double(p.lastVideo)) / frameNs + 0.5) - 1;
            // Sound: the gap between where one file's sound ends and the next one's begins,
            // in samples of the recorded sound's rate.
            lostSamples = qint64((double(f.firstAudio) - double(p.audioEnd)) * ts::media::kSoundRate / 1e9);
            r.lostFrames += lostFrames;
            r.lostSamples += lostSamples;
        }
        std::printf("%-4d %-40s %8llu %10llu %12lld %12lld %10.3f\n", i, qPrintable(QFileInfo(f.fileName).fileName()),
                    (unsigned long long)f.videoFrames, (unsigned long long)f.audioSamples, (long long)lostFrames,
                    (long long)lostSamples, i > 0 && i - 1 < blocks.size() ? blocks[i - 1] : 0.0);
    }
    for (double ms : blocks)
        r.changeMs = std::max(r.changeMs, ms);
    std::printf("longest main-thread pause: start %.1f ms, changes %.1f ms, stop %.1f ms\n", r.startMs, r.changeMs,
                r.stopMs);
    if (r.files != rotations + 1)
        std::printf("  %d files finished, %d expected\n", r.files, rotations + 1);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    ts::media::LimitMemoryArenas(); // as the program's main does
    int rotations = 8, seconds = 3, runs = 3;
    std::string compressor;
    BenchArgs args("bench_rotation",
                   "Records Test Pattern and Test Tone at 720 x 576 @ 30 with a file change every few seconds and\n"
                   "prints the frames and samples lost at each change and the main thread's block by it.");
    args.Int("--rotations", &rotations, 1, 10000, "file changes per run");
    args.Int("--seconds", &seconds, 1, 3600, "seconds between two changes");
    args.Int("--runs", &runs, 1, 99, "runs; the summary figures are their medians");
    args.Text("--compressor", &compressor, "name of the video compressor (default: none, raw BGR)");
    args.Parse(argc, argv);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });
    std::printf("rotation benchmark: 720x576 @30 fps, %d changes every %d s, %d runs, compressor: %s\n", rotations,
                seconds, runs, compressor.empty() ? "none (raw BGR)" : compressor.c_str());
    std::vector<Result> results;
    bool allFiles = true;
    for (int run = 1; run <= runs; ++run) {
        std::printf("\nrun %d\n", run);
        results.push_back(RunOnce(rotations, seconds, QString::fromStdString(compressor)));
        allFiles = allFiles && results.back().files == rotations + 1;
    }
    auto median = [&](double Result::*field, size_t from) {
        std::vector<double> v;
        for (size_t i = from; i < results.size(); ++i)
            v.push_back(results[i].*field);
        return Median(v);
    };
    const Result &first = results.front();
    std::printf("\nfirst run: frames lost %lld, sound samples lost %lld; longest main-thread pause: start %.1f ms, "
                "changes %.1f ms, stop %.1f ms\n",
                (long long)first.lostFrames, (long long)first.lostSamples, first.startMs, first.changeMs, first.stopMs);
    if (results.size() > 1) {
        std::vector<double> lost;
        for (size_t i = 1; i < results.size(); ++i)
            lost.push_back(double(results[i].lostFrames));
        std::printf("median of the other %zu runs: frames lost %.0f; longest main-thread pause: start %.1f ms, "
                    "changes %.1f ms, stop %.1f ms\n",
                    results.size() - 1, Median(lost), median(&Result::startMs, 1), median(&Result::changeMs, 1),
                    median(&Result::stopMs, 1));
    }
    if (!allFiles)
        std::printf("some runs finished fewer files than expected\n");
    return 0;
}
