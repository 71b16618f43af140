// Records "Test Pattern" and "Test Tone" at 720 x 576, 30 frames per second, with a file change
// forced every few seconds, and prints for each change the picture frames and sound samples lost
// between the two files (from the files' own timestamps) and how long the main thread was held.
// The summary figures are medians of the runs.
#include "benchargs.h"
#include "devices.h"
#include "dialogs.h"
#include "frmgravavideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Result {
    qint64 lostFrames = 0, lostSamples = 0;
    double worstBlockMs = 0;
    int files = 0;
};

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
    w.GravaVideo->VideoCompression.Compressions.Clear();
    w.GravaVideo->VideoCompression.Compressions.Add().Compressor = compressor;

    w.BAtivarClick();
    QList<qint64> blocks;
    for (int i = 0; i < rotations; ++i) {
        QTest::qWait(seconds * 1000);
        QElapsedTimer t;
        t.start();
        w.TimerRecordTimer();
        blocks.append(t.nsecsElapsed() / 1000);
    }
    QTest::qWait(seconds * 1000);
    w.BAtivarClick();
    w.WaitForFiles();

    const QList<ts::media::FileReport> files = w.GravaVideo->FinishedFiles();
    const double frameNs = 1e9 / 30.0;
    std::printf("%-4s %-40s %8s %10s %12s %12s %10s\n", "#", "file", "frames", "samples", "lost frames",
                "lost samples", "block ms");
    Result r;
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
                    (long long)lostSamples, i > 0 && i - 1 < blocks.size() ? blocks[i - 1] / 1000.0 : 0.0);
    }
    for (qint64 us : blocks)
        r.worstBlockMs = std::max(r.worstBlockMs, us / 1000.0);
    if (r.files != rotations + 1)
        std::printf("  %d files finished, %d expected\n", r.files, rotations + 1);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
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
    std::vector<double> frames, samples, blocks;
    bool allFiles = true;
    for (int run = 1; run <= runs; ++run) {
        std::printf("\nrun %d\n", run);
        const Result r = RunOnce(rotations, seconds, QString::fromStdString(compressor));
        frames.push_back(double(r.lostFrames));
        samples.push_back(double(r.lostSamples));
        blocks.push_back(r.worstBlockMs);
        allFiles = allFiles && r.files == rotations + 1;
    }
    std::printf("\nmedian of %d runs: frames lost at file changes %.0f (worst run %.0f), sound samples lost %.0f; "
                "longest main-thread block by a change %.3f ms (one frame: 33.3 ms)%s\n",
                runs, Median(frames), *std::max_element(frames.begin(), frames.end()), Median(samples),
                Median(blocks), allFiles ? "" : "; some runs finished fewer files than expected");
    return 0;
}
