// The real recorder (its window with the preview, sound monitor, status timer and notification-area
// animation) records "Test Pattern" and "Test Tone" at 720 x 576 with a file change every few
// seconds; prints the program's resident memory once a minute and the main thread's longest gap
// in that minute: a recorder that runs for months must stay flat. Finished files are deleted as
// they come so the disk does not fill. Uses the X display when there is one (DISPLAY), else draws
// off screen.
#include "gstinit.h"
#include "mainprobe.h"
#include "realrecorder.h"
#include "resident.h"
#include "serialworker.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>


int main(int argc, char **argv)
{
    ts::media::LimitMemoryArenas(); // as the program's main does
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "The real recorder records the synthetic devices at 720 x 576 with the preview and the sound monitor, with\n"
        "a file change every few seconds, and prints the resident memory and the main thread's longest gap after\n"
        "each minute; at the end, the first figure apart from the median of the later ones."));
    cli.addHelpOption();
    const QCommandLineOption duration({QStringLiteral("d"), QStringLiteral("duration")},
                                      QStringLiteral("Seconds to record (default 600)."), QStringLiteral("seconds"), QStringLiteral("600"));
    const QCommandLineOption change({QStringLiteral("c"), QStringLiteral("change")},
                                    QStringLiteral("Seconds between file changes (default 5)."), QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption report({QStringLiteral("r"), QStringLiteral("report")},
                                    QStringLiteral("Seconds between memory figures (default 60)."), QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption compressor({QStringLiteral("z"), QStringLiteral("compressor")},
                                        QStringLiteral("Video compressor by display name (default none: raw)."), QStringLiteral("name"));
    cli.addOptions({duration, change, report, compressor});
    cli.process(app);
    const int total = qMax(1, cli.value(duration).toInt());
    const int every = qMax(1, cli.value(change).toInt());
    const int reportEvery = qMax(1, cli.value(report).toInt());

    RealRecorder recorder({true, true, 9, cli.value(compressor)});
    TfrmGravaVideo &w = recorder.Window();
    const QString rec = recorder.Folder();
    WaitInEventLoop(1000); // up and idle, as before an operator presses the button

    std::printf("recording memory: the recorder at 720x576 @30 fps with preview and sound monitor, %d s, a file change "
                "every %d s, compressor: %s\n",
                total, every, cli.value(compressor).isEmpty() ? "none (raw BGR)" : qPrintable(cli.value(compressor)));
    std::printf("%10s %8s %14s %26s\n", "seconds", "files", "resident KB", "main thread's gap (ms)");
    std::printf("%10d %8d %14ld\n", 0, 0, ResidentKb());
    std::fflush(stdout);

    SerialWorker cleanup("bench-cleanup");
    MainThreadProbe probe;
    probe.Start();
    w.BAtivarClick();
    QElapsedTimer clock;
    clock.start();
    int files = 0;
    std::vector<long> resident;
    std::vector<double> gaps;
    qint64 nextChange = every * 1000LL, nextReport = reportEvery * 1000LL;
    while (clock.elapsed() < total * 1000LL) {
        WaitInEventLoop(100);
        if (clock.elapsed() >= nextChange) {
            nextChange += every * 1000LL;
            w.TimerRecordTimer();
            ++files;
            // Finished files (their names carry "a") are of no further use here. They are deleted
            // off the main thread, as the recorder deletes its old files, so that the probe sees
            // the recorder and not this clean-up.
            cleanup.Post([rec] {
                for (const QString &n : QDir(rec).entryList({QStringLiteral("*a*.avi")}, QDir::Files))
                    QFile::remove(QDir(rec).filePath(n));
            });
        }
        if (clock.elapsed() >= nextReport) {
            nextReport += reportEvery * 1000LL;
            probe.Stop();
            resident.push_back(ResidentKb());
            gaps.push_back(probe.LongestMs());
            std::printf("%10lld %8d %14ld %26.1f\n", clock.elapsed() / 1000, files, resident.back(), gaps.back());
            std::fflush(stdout);
            probe.Start();
        }
    }
    w.BAtivarClick();
    recorder.WaitUntilStopped();
    probe.Stop();
    w.WaitForFiles();
    cleanup.WaitIdle();
    std::printf("%10lld %8d %14ld %26.1f  (stopped)\n", clock.elapsed() / 1000, files + 1, ResidentKb(),
                probe.LongestMs());
    if (!resident.empty()) {
        const auto median = [](auto v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("first figure: %ld KB, main thread's gap %.1f ms", resident[0], gaps[0]);
        if (resident.size() > 1)
            std::printf("; median of the later ones: %ld KB, %.1f ms",
                        median(std::vector<long>(resident.begin() + 1, resident.end())),
                        median(std::vector<double>(gaps.begin() + 1, gaps.end())));
        std::printf("\n");
    }
    std::fflush(stdout);
    std::_Exit(0); // the figures are out; the window's own end is not measured
}
