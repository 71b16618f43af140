// Records "Test Pattern" and "Test Tone" with a file change every few seconds and prints the
// program's resident memory once a minute: a recorder that runs for months must stay flat.
// Finished files are deleted as they come so the disk does not fill.
#include "dialogs.h"
#include "frmgravavideo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// Resident memory of this process in kilobytes.
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Records the synthetic devices with a file change every few seconds and prints the resident "
        "memory after each minute (the figures after 1 and after 10 minutes should match)."));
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

    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });
    QTemporaryDir program, rec;
    TfrmGravaVideo w(program.path());
    w.Create();
    w.sLocalSalvar = rec.path();
    w.sLocalBackup.clear();
    w.PlayerVideo->SetVideoDeviceName(QStringLiteral("Test Pattern"));
    w.PlayerVideo->SetAudioDeviceName(QStringLiteral("Test Tone"));
    w.PlayerVideo->Open();
    w.VideoResize->InputPin.Connect(w.PlayerVideo->OutputPin);
    w.VideoResize->SetSize(320, 240);
    w.VideoResize->SetEnabled(true);
    w.GravaVideo->VideoCompression.Compressions.Clear();
    w.GravaVideo->VideoCompression.Compressions.Add().Compressor = cli.value(compressor);

    std::printf("recording memory: 320x240 @30 fps with sound, %d s, a file change every %d s, compressor: %s\n",
                total, every, cli.value(compressor).isEmpty() ? "none (raw BGR)" : qPrintable(cli.value(compressor)));
    std::printf("%10s %8s %14s\n", "seconds", "files", "resident KB");
    std::printf("%10d %8d %14ld\n", 0, 0, residentKb());
    std::fflush(stdout);

    w.BAtivarClick();
    QElapsedTimer clock;
    clock.start();
    int files = 0;
    qint64 nextChange = every * 1000LL, nextReport = reportEvery * 1000LL;
    while (clock.elapsed() < total * 1000LL) {
        QTest::qWait(100);
        if (clock.elapsed() >= nextChange) {
            nextChange += every * 1000LL;
            w.TimerRecordTimer();
            ++files;
            // Finished files (their names carry "a") are of no further use here.
            for (const QString &n : QDir(rec.path()).entryList({QStringLiteral("*a*.avi")}, QDir::Files))
                QFile::remove(rec.filePath(n));
        }
        if (clock.elapsed() >= nextReport) {
            nextReport += reportEvery * 1000LL;
            std::printf("%10lld %8d %14ld\n", clock.elapsed() / 1000, files, residentKb());
            std::fflush(stdout);
        }
    }
    w.BAtivarClick();
    w.WaitForFiles();
    std::printf("%10lld %8d %14ld  (stopped)\n", clock.elapsed() / 1000, files + 1, residentKb());
    return 0;
}
