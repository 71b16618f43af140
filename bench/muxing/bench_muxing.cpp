// How far the muxer lags behind the picture handed to a file while it is being written: the
// frames given to the file minus those the muxer has taken, sampled every 50 ms. The muxer waits
// for the sound of the same moment, and an encoder holds a few frames; a lag that grows means
// the file is only written when it ends. "Test Pattern" and "Test Tone" at 320 x 240.
#include "benchargs.h"
#include "capture.h"
#include "devices.h"
#include "gstinit.h"
#include "mainprobe.h"
#include "videologger.h"
#include "videoresize.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ts::media;

namespace {

void Run(const char *label, const char *factory, int seconds, const QString &folder)
{
    Capture capture;
    VideoResize resize;
    VideoLogger logger;
    capture.SetVideoDeviceName(QString::fromLatin1(kTestPattern));
    capture.SetAudioDeviceName(QString::fromLatin1(kTestTone));
    if (!capture.Open()) {
        std::printf("cannot open the capture: %s\n", qPrintable(capture.LastError()));
        return;
    }
    resize.SetSize(320, 240);
    resize.InputPin.Connect(capture.OutputPin);
    resize.SetEnabled(true);
    logger.VideoCompression.Compressions.Add().Compressor = factory ? FactoryDisplayName(factory) : QString();
    logger.InputPin.Connect(resize.OutputPin);
    logger.AudioInputPin.Connect(capture.AudioOutputPin);
    capture.SetEnabled(true);
    if (!logger.StartFile(folder + QStringLiteral("/%1.avi").arg(QString::fromLatin1(label)))) {
        std::printf("cannot start the file: %s\n", qPrintable(logger.LastError()));
        return;
    }
    std::vector<qint64> lags;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        WaitInEventLoop(50);
        lags.push_back(qint64(logger.CurrentFileFrames()) - qint64(logger.CurrentFileFramesMuxed()));
    }
    const quint64 frames = logger.CurrentFileFrames();
    logger.SetEnabled(false);
    logger.Stop();
    capture.SetEnabled(false);
    std::sort(lags.begin(), lags.end());
    const auto at = [&](double q) { return lags.empty() ? 0 : lags[size_t(q * double(lags.size() - 1))]; };
    std::printf("  %-8s %6llu frames  lag in frames: median %3lld, 95th %3lld, max %3lld  (%.0f ms at most)\n", label,
                (unsigned long long)frames, (long long)at(0.5), (long long)at(0.95), (long long)at(1.0),
                double(at(1.0)) * 1000.0 / kFrameRate);
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 10;
    BenchArgs args("bench_muxing", "Muxing delay of a file being written, raw and compressed.");
    args.Int("--seconds", &seconds, 1, 3600, "seconds of recording for each coding (default 10)");
    args.Parse(argc, argv);
    QCoreApplication app(argc, argv);
    if (!EnsureGstInitialized())
        return 1;
    QTemporaryDir dir;
    std::printf("muxing delay over %d s per coding\n", seconds);
    Run("raw", nullptr, seconds, dir.path());
    Run("MPEG-4", "avenc_mpeg4", seconds, dir.path());
    return 0;
}
