// Records "Test Pattern" and "Test Tone" at 720 x 576, 30 frames per second, with a file change
// forced every few seconds, and prints for each change the picture frames and sound samples lost
// between the two files (from the files' own timestamps) and how long the main thread was held.
// Usage: bench_rotation [rotations=8] [seconds-between=3] [compressor]
#include "dialogs.h"
#include "frmgravavideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rotations = argc > 1 ? atoi(argv[1]) : 8;
    const int seconds = argc > 2 ? atoi(argv[2]) : 3;
    const QString compressor = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });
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

    std::printf("rotation benchmark: 720x576 @30 fps, %d changes every %d s, compressor: %s\n",
                rotations, seconds, compressor.isEmpty() ? "none (raw BGR)" : qPrintable(compressor));
    w.BAtivarClick();
    qint64 worstBlockUs = 0;
    QList<qint64> blocks;
    for (int i = 0; i < rotations; ++i) {
        QTest::qWait(seconds * 1000);
        QElapsedTimer t;
        t.start();
        w.TimerRecordTimer();
        const qint64 us = t.nsecsElapsed() / 1000;
        blocks.append(us);
        worstBlockUs = qMax(worstBlockUs, us);
    }
    QTest::qWait(seconds * 1000);
    w.BAtivarClick();
    w.AguardarArquivos();

    const QList<ts::media::FileReport> files = w.GravaVideo->FinishedFiles();
    const double frameNs = 1e9 / 30.0;
    std::printf("%-4s %-40s %8s %10s %12s %12s %10s\n", "#", "file", "frames", "samples",
                "lost frames", "lost samples", "block ms");
    qint64 totalLostFrames = 0;
    for (int i = 0; i < files.size(); ++i) {
        const auto &f = files[i];
        qint64 lostFrames = 0, lostSamples = 0;
        if (i > 0) {
            const auto &p = files[i - 1];
            lostFrames = qint64((double(f.firstVideo) - double(p.lastVideo)) / frameNs + 0.5) - 1;
            // Sound: the gap between where one file's sound ends and the next one's begins,
            // in samples of the capture's rate (44.1 kHz for the test tone).
            lostSamples = qint64((double(f.firstAudio) - double(p.audioEnd)) * 44100.0 / 1e9);
            totalLostFrames += lostFrames;
        }
        std::printf("%-4d %-40s %8llu %10llu %12lld %12lld %10.3f\n", i,
                    qPrintable(QFileInfo(f.fileName).fileName()), (unsigned long long)f.videoFrames,
                    (unsigned long long)f.audioSamples, (long long)lostFrames, (long long)lostSamples,
                    i > 0 && i - 1 < blocks.size() ? blocks[i - 1] / 1000.0 : 0.0);
    }
    std::printf("frames lost at file changes: %lld; longest main-thread block by a change: %.3f ms "
                "(one frame: %.1f ms)\n",
                (long long)totalLostFrames, worstBlockUs / 1000.0, frameNs / 1e6);
    return 0;
}
