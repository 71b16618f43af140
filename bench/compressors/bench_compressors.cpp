// What each installed compressor does with a recording: records a few seconds of the synthetic
// devices through the real logger with each compressor in turn (and with none, raw picture) and
// prints whether the file came out whole, what it was written with (a compressor that does not
// take the picture's size leaves it raw), its frames and what a second and a 10-minute file cost
// on disk.
#include "benchargs.h"
#include "capture.h"
#include "devices.h"
#include "videologger.h"
#include "videoresize.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace ts::media;

namespace {

void Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

struct Result {
    bool whole = false;
    quint64 frames = 0;
    qint64 bytes = 0;
    QString encoder;  // the encoder the file was written with; empty: raw picture
    QString error;
};

Result Record(const QString &compressor, const QString &file, int width, int height, int seconds)
{
    Capture capture;
    VideoResize resize;
    VideoLogger logger;
    capture.SetVideoDeviceName(QString::fromLatin1(kTestPattern));
    capture.SetAudioDeviceName(QString::fromLatin1(kTestTone));
    Result r;
    if (!capture.Open()) {
        r.error = QStringLiteral("the synthetic devices cannot be opened");
        return r;
    }
    resize.SetSize(width, height);
    resize.InputPin.Connect(capture.OutputPin);
    resize.SetEnabled(true);
    if (!compressor.isEmpty())
        logger.VideoCompression.Compressions.Add().Compressor = compressor;
    logger.SetFileName(file);
    logger.InputPin.Connect(resize.OutputPin);
    logger.AudioInputPin.Connect(capture.AudioOutputPin);
    capture.SetEnabled(true);
    logger.SetEnabled(true);
    if (!logger.Enabled()) {
        r.error = logger.LastError();
        return r;
    }
    Wait(seconds * 1000);
    logger.SetEnabled(false);
    logger.Stop(30000);
    capture.SetEnabled(false);
    const auto reports = logger.FinishedFiles();
    if (reports.isEmpty()) {
        r.error = QStringLiteral("no file finished");
        return r;
    }
    const FileReport &f = reports.last();
    r.whole = f.complete && f.failure == FileFailure::None;
    r.frames = f.videoFrames;
    r.error = f.error;
    r.encoder = f.compressor;
    r.bytes = QFileInfo(file).size();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 5, width = kTestPatternWidth, height = kTestPatternHeight;
    BenchArgs args("bench_compressors",
                   "Records the synthetic devices for a few seconds with each installed compressor and with\n"
                   "none, and prints whether each file came out whole and its cost on disk.");
    args.Int("--seconds", &seconds, 1, 600, "length of each recording");
    args.Int("--width", &width, 16, 4096, "frame width");
    args.Int("--height", &height, 16, 4096, "frame height");
    args.Parse(argc, argv);
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    QStringList compressors{QString()};
    compressors += VideoLogger::InstalledCompressors();
    std::printf("%d x %d at %d fps, %d s each\n\n", width, height, kFrameRate, seconds);
    std::printf("%-56s %-6s %-14s %7s %8s %12s  %s\n", "compressor (sCodec)", "whole", "written as", "frames",
                "MB/s", "GB / 10 min", "error");
    int n = 0;
    for (const QString &c : compressors) {
        const QString file = dir.filePath(QStringLiteral("f%1.avi").arg(n++));
        const Result r = Record(c, file, width, height, seconds);
        const double perSecond = double(r.bytes) / seconds / 1e6;
        std::printf("%-56s %-6s %-14s %7llu %8.2f %12.2f  %s\n",
                    c.isEmpty() ? "(empty: raw BGR)" : qPrintable(c), r.whole ? "yes" : "NO",
                    r.encoder.isEmpty() ? "raw" : qPrintable(r.encoder), static_cast<unsigned long long>(r.frames), perSecond, perSecond * 600 / 1000,
                    qPrintable(r.error.left(60)));
        std::fflush(stdout);
        QFile::remove(file);
    }
    return 0;
}
