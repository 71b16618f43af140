// The real player program (TevraSentravVideoPlayer as its own process, its window on the X
// display, its sound through PulseAudio) plays a chain of recordings from the first picture to
// the last as a user lets it play: a click on Play at 00:00 of today, then nothing, each
// recording followed by the next of the day when it ends. Recordings are numbered pictures
// (blocks across the top of each picture carry its number), 720 x 576 MPEG-4 at 30 a second with
// 44.1 kHz stereo sound, as the recorder writes them, in a folder that holds many other
// recordings. The benchmark reads the picture on the screen (the X server's copy of the window)
// every millisecond and prints what a user would see: the time from the click to the first
// picture, the pictures shown against the pictures in the files (per file: missing ones), the gap
// from the last picture of each recording to the first of the next, the player's resident memory
// along the chain, and the longest stretch in which the player's main thread did not look for
// events. With root and the block-I/O cgroup, the same on storage that reads 256 KB/s. The player
// runs on an X server of the benchmark's own (Xvfb), where no other window can cover its picture.
#include "avi_fixture.h"
#include "benchargs.h"
#include "realprogram.h"
#include "resident.h"
#include "slow_storage.h"
#include "soundserver.h"
#include "xvfb.h"
#include "xwatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFps = 30;
constexpr int kNumbersPerFile = 10000; // file i's pictures are numbered from 10000 i
// The player's window: its display (a 624 x 284 panel at 34, 30) and the Play button's middle.
constexpr int kDisplayX = 34, kDisplayY = 30, kDisplayW = 624, kDisplayH = 284;
constexpr int kPlayX = 34 + 354 + 2 + 40, kPlayY = 30 + 336 + 2 + 12;

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString DayCode(const QDate &d)
{
    return d.toString(QStringLiteral("ddMMyy"));
}

QString RecordingName(const QDateTime &start, const QDateTime &end)
{
    return DayCode(start.date()) + start.time().toString(QStringLiteral("HHmm")) + QLatin1Char('a') +
           DayCode(end.date()) + end.time().toString(QStringLiteral("HHmm")) + QStringLiteral(".avi");
}

bool MakeFillers(const QString &folder, int n)
{
    // Ten-minute recordings of earlier days, named as the recorder names them; empty files.
    QDateTime t(QDate(2011, 1, 1), QTime(0, 0));
    for (int i = 0; i < n; ++i, t = t.addSecs(600)) {
        QFile f(folder + QLatin1Char('/') + RecordingName(t, t.addSecs(600)));
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// The chain: recordings of today from 00:00 on, `seconds` long each (a minute's name for each).
QStringList MakeChain(const QString &folder, int files, int seconds)
{
    QStringList names;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < files; ++i) {
        const QDateTime a(today, QTime(0, 0).addSecs(60 * i)), b = a.addSecs(60);
        const QString name = RecordingName(a, b);
        ts::test::AviContents c{.frames = seconds * kFps, .fps = kFps, .width = kWidth, .height = kHeight,
                                .mpeg4 = true, .sound = true, .soundRate = 44100, .channels = 2, .numbered = true,
                                .firstNumber = kNumbersPerFile * i, .start = a};
        const QString error = ts::test::MakeAvi(folder + QLatin1Char('/') + name, c);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(name), qPrintable(error));
            return {};
        }
        names << name;
    }
    return names;
}

// A picture as the screen showed it: first seen when, and its number.
struct Seen {
    int64_t ns;
    int number;
};

// Where the picture lies in the window: the row of its number blocks and its width.
struct PictureRow {
    int x = 0, y = 0, width = 0;
    bool Valid() const { return width > 0; }
};

// Finds the picture in the player's display: the bounding box of its mid-grey pixels (the
// numbered pictures are grey below a row of black or white blocks a sixteenth of the width high).
PictureRow FindPicture(const QByteArray &px, int w, int h)
{
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uchar *p = reinterpret_cast<const uchar *>(px.constData()) + (qsizetype(y) * w + x) * 4;
            const int v = (p[0] + p[1] + p[2]) / 3;
            if (v > 118 && v < 138 && std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    PictureRow r;
    const int width = x1 - x0 + 1;
    if (x1 < 0 || width < 64 || y1 - y0 < 32)
        return r;
    const int block = width / ts::test::kNumberBits;
    if (y0 - block / 2 < 0)
        return r;
    r.x = x0;
    r.y = y0 - block / 2;
    r.width = width;
    return r;
}

// The number of the picture on the screen, -1 when the screen shows no numbered picture there
// (the blocks' row, and half a block below them the picture's grey: a black screen would read 0).
int ReadNumber(MapWatch &x, xcb_window_t w, const PictureRow &row)
{
    const int block = row.width / ts::test::kNumberBits;
    const QByteArray px = x.Grab(w, row.x, row.y, row.width, block + 1);
    if (px.isEmpty())
        return -1;
    const uchar *below = reinterpret_cast<const uchar *>(px.constData()) + qsizetype(block) * row.width * 4 +
                         (row.width / 2) * 4;
    const int grey = (below[0] + below[1] + below[2]) / 3;
    if (grey < 100 || grey > 156)
        return -1;
    return ts::test::FrameNumberOf(reinterpret_cast<const uchar *>(px.constData()), row.width, 1, row.width * 4, 4);
}

struct Playback {
    double toFirstMs = -1;       // from the click on Play to the first picture on the screen
    std::vector<Seen> seen;      // every change of the picture on the screen
    std::vector<long> residentKb; // the player's, when each recording's first picture shows
    std::vector<int64_t> stepNs; // when each next recording's first picture showed
    double longestGapMs = 0;     // the player's main thread, from the click to the end
    double stepGapMs = 0;        // the same within half a second of each chain step
    double playGapMs = 0;        // the same from the click to the first picture
    QString failure;
};

// Starts the player on `folder`, clicks Play and watches the screen until the last picture of
// the last recording has shown (or nothing changed for `quietSeconds`).
Playback Play(const QString &folder, int files, int framesPerFile, int quietSeconds)
{
    Playback out;
    RealProgram player(QStringLiteral("TevraSentravVideoPlayer"));
    {
        QFile ini(player.FilePath(QStringLiteral("TevraSentravVideo.ini")));
        if (!ini.open(QIODevice::WriteOnly) ||
            ini.write(QStringLiteral("[Configuracao]\nsLocalSalvar=%1\n").arg(folder).toUtf8()) < 0) {
            out.failure = QStringLiteral("cannot write the settings file");
            return out;
        }
    }
    MapWatch x;
    if (!x.Ok() || !player.Start()) {
        out.failure = x.Ok() ? player.Error() : QStringLiteral("no X display");
        return out;
    }
    int64_t mapped = 0;
    const xcb_window_t w = x.WaitMapped(player.Pid(), player.StartedNs() + 60 * 1000000000LL, &mapped);
    if (!w || !x.WaitPainted(w, mapped + 10 * 1000000000LL)) {
        out.failure = QStringLiteral("the player's window was not shown");
        return out;
    }
    QThread::msleep(500); // the window is up and idle, as when a user reaches for the button
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                  QString::number(w), QString::number(kPlayX),
                                                  QString::number(kPlayY), QStringLiteral("click"), QStringLiteral("1")});
    const int64_t clicked = MonotonicNs();

    // The picture's place, once it shows.
    PictureRow row;
    while (!row.Valid() && MonotonicNs() < clicked + 30 * 1000000000LL) {
        row = FindPicture(x.Grab(w, kDisplayX, kDisplayY, kDisplayW, kDisplayH), kDisplayW, kDisplayH);
        if (!row.Valid())
            QThread::msleep(5);
    }
    if (!row.Valid()) {
        out.failure = QStringLiteral("no picture within 30 s of the click");
        return out;
    }
    row.x += kDisplayX;
    row.y += kDisplayY;
    const int last = kNumbersPerFile * (files - 1) + framesPerFile - 1;
    int64_t changed = MonotonicNs();
    int current = -2;
    while (MonotonicNs() < changed + quietSeconds * 1000000000LL) {
        const int n = ReadNumber(x, w, row);
        const int64_t now = MonotonicNs();
        if (n >= 0 && n != current) {
            if (out.seen.empty())
                out.toFirstMs = double(now - clicked) / 1e6;
            if (!out.seen.empty() && n / kNumbersPerFile != out.seen.back().number / kNumbersPerFile) {
                out.stepNs.push_back(now);
            }
            if (out.seen.empty() || n / kNumbersPerFile != out.seen.back().number / kNumbersPerFile)
                out.residentKb.push_back(ResidentKb(player.Pid()));
            out.seen.push_back({now, n});
            current = n;
            changed = now;
            if (n == last)
                break;
        }
        usleep(1000);
    }
    const int64_t end = MonotonicNs();
    if (current != last) {
        // Stopped short: what the screen shows now (saved in the temporary folder for a look).
        const QByteArray px = x.Grab(w, kDisplayX, kDisplayY, kDisplayW, kDisplayH);
        const QString shot = QDir::temp().filePath(QStringLiteral("bench_player_playback-stopped-short.png"));
        if (!px.isEmpty())
            QImage(reinterpret_cast<const uchar *>(px.constData()), kDisplayW, kDisplayH, QImage::Format_RGB32)
                .save(shot);
        const int now = ReadNumber(x, w, row);
        QList<QByteArray> said = player.Output().trimmed().split('\n');
        while (said.size() > 4)
            said.removeFirst();
        out.failure = QStringLiteral("the screen stayed %1 for %2 s (%3; now it shows %4); the player's last words: %5")
                          .arg(current >= 0 ? QStringLiteral("on picture %1").arg(current) : QStringLiteral("without a picture"))
                          .arg(quietSeconds)
                          .arg(shot)
                          .arg(now >= 0 ? QStringLiteral("picture %1").arg(now) : QStringLiteral("no numbered picture"))
                          .arg(QString::fromLocal8Bit(said.join(" | ")));
    }
    out.longestGapMs = player.LongestGapMs(clicked, end);
    out.playGapMs = out.seen.empty() ? 0 : player.LongestGapMs(clicked, out.seen.front().ns);
    for (const int64_t s : out.stepNs)
        out.stepGapMs = std::max(out.stepGapMs, player.LongestGapMs(s - 500000000, s + 500000000));
    out.residentKb.push_back(ResidentKb(player.Pid()));
    player.Terminate();
    if (!player.WaitEnded(10000))
        out.failure = QStringLiteral("the player did not end on SIGTERM within 10 s");
    return out;
}

// Prints what the screen showed of each recording and the chain's steps; the steps' gaps in ms.
std::vector<double> Report(const Playback &p, int files, int framesPerFile)
{
    std::map<int, int64_t> first; // number: first seen
    for (const Seen &s : p.seen)
        first.emplace(s.number, s.ns);
    std::vector<double> gaps;
    long long shownAll = 0;
    for (int i = 0; i < files; ++i) {
        int shown = 0, missingFirst = -1, missing = 0;
        for (int k = 0; k < framesPerFile; ++k) {
            if (first.count(kNumbersPerFile * i + k))
                ++shown;
            else if (++missing == 1)
                missingFirst = k;
        }
        shownAll += shown;
        std::printf("    recording %d: %d of %d pictures shown", i + 1, shown, framesPerFile);
        if (missing)
            std::printf(" (%d missing, the first of them picture %d)", missing, missingFirst);
        if (i + 1 < files) {
            const auto next = first.find(kNumbersPerFile * (i + 1));
            // The last picture of this recording that showed.
            int64_t lastNs = -1;
            int lastK = -1;
            for (int k = framesPerFile - 1; k >= 0 && lastK < 0; --k)
                if (auto it = first.find(kNumbersPerFile * i + k); it != first.end()) {
                    lastK = k;
                    // Its last moment on the screen is when the next picture came; the step is
                    // timed from when it came up.
                    lastNs = it->second;
                }
            if (next != first.end() && lastK >= 0) {
                gaps.push_back(double(next->second - lastNs) / 1e6);
                std::printf("; to the next recording's first picture %.1f ms%s", gaps.back(),
                            lastK == framesPerFile - 1 ? "" : " (from the last one shown)");
            } else {
                std::printf("; the next recording's first picture NEVER showed");
            }
        }
        std::printf("\n");
    }
    std::printf("    pictures shown %lld of %lld in the files; click to the first picture %.1f ms\n", shownAll,
                (long long)files * framesPerFile, p.toFirstMs);
    return gaps;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 1, fillers = 100000, seconds = 60, chain = 4;
    BenchArgs args("bench_player_playback",
                   "Runs the real player program on the X display with its sound through PulseAudio and lets it play\n"
                   "a chain of numbered 720 x 576 MPEG-4 recordings at 30 pictures a second with 44.1 kHz stereo\n"
                   "sound from a click on Play to the end; reads the picture on the screen every millisecond and\n"
                   "prints the pictures shown against those in the files, the gap from each recording's last\n"
                   "picture to the next one's first, the click to the first picture, the resident memory along the\n"
                   "chain and the main thread's longest gaps; then the same on storage that reads 256 KB/s (root\n"
                   "only). Starts a private sound server (PulseAudio, null output at 44.1 kHz) when none answers,\n"
                   "and its own X server (Xvfb), so that no other window covers the player's. Needs xdotool.");
    args.Int("--runs", &runs, 1, 99, "plays of the chain");
    args.Int("--fillers", &fillers, 0, 10000000, "other recordings in the folder, of earlier days");
    args.Int("--seconds", &seconds, 2, 3600, "length of each recording (each is named as a minute)");
    args.Int("--chain", &chain, 2, 50, "recordings in the chain");
    args.Parse(argc, argv);
    PrivateXServer display("1280x1024x24");
    if (!display.IsRunning()) {
        std::fprintf(stderr, "bench_player_playback: Xvfb does not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.Display().toLatin1());
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    SoundServer sound(SoundServer::Use::RunningOrPrivate);
    std::printf("the player program plays %d recordings of %d s, 720 x 576 MPEG-4 at %d pictures a second, 44.1 kHz "
                "stereo sound (%s), %d other recordings in the folder\n",
                chain, seconds, kFps, qPrintable(sound.What()), fillers);

    QTemporaryDir folder;
    if (!folder.isValid() || !MakeFillers(folder.path(), fillers)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(folder.path()));
        return 1;
    }
    const QStringList names = MakeChain(folder.path(), chain, seconds);
    if (names.isEmpty())
        return 1;
    const int frames = seconds * kFps;
    std::vector<double> gaps, firsts;
    for (int run = 1; run <= runs; ++run) {
        // The folder's names read cold at the Play, as after a start of the machine (root only).
        DropCaches("2");
        std::printf("\n  run %d (load %.2f)\n", run, LoadAverage());
        const Playback p = Play(folder.path(), chain, frames, 15);
        if (!p.failure.isEmpty())
            std::printf("    %s\n", qPrintable(p.failure));
        if (p.seen.empty())
            continue;
        const std::vector<double> g = Report(p, chain, frames);
        gaps.insert(gaps.end(), g.begin(), g.end());
        firsts.push_back(p.toFirstMs);
        std::printf("    resident memory at each recording's first picture and at the end:");
        for (long kb : p.residentKb)
            std::printf(" %ld", kb / 1024);
        std::printf(" MB\n    main thread's longest gap: from the click to the first picture %.1f ms, within half a "
                    "second of a chain step %.1f ms, over the whole play %.1f ms; load %.2f\n",
                    p.playGapMs, p.stepGapMs, p.longestGapMs, LoadAverage());
    }
    if (!gaps.empty()) {
        const auto [mn, mx] = std::minmax_element(gaps.begin(), gaps.end());
        std::printf("\nchain step, last picture to the next's first: median %.1f ms (min %.1f, max %.1f, %zu steps); one "
                    "picture lasts %.1f ms\n",
                    Median(gaps), *mn, *mx, gaps.size(), 1000.0 / kFps);
    }

    // The same start of a chain on storage that reads 256 KB/s: two short recordings.
    QTemporaryDir slowDir;
    ts::test::SlowStorage storage(slowDir.path());
    if (!storage.Ready()) {
        std::printf("256 KB/s storage: not measured (%s)\n", qPrintable(storage.Why()));
        return 0;
    }
    const QString slowFolder = storage.Path("").chopped(1);
    const QStringList slowNames = MakeChain(slowFolder, 2, 5);
    // The player inherits the throttled cgroup of this process.
    if (slowNames.isEmpty() || !storage.Throttle(256 * 1024)) {
        std::printf("256 KB/s storage: cannot set up\n");
        return 0;
    }
    DropCaches("3");
    const Playback p = Play(slowFolder, 2, 5 * kFps, 30);
    if (!p.failure.isEmpty())
        std::printf("    %s\n", qPrintable(p.failure));
    std::printf("256 KB/s storage, two recordings of 5 s: main thread's longest gap from the click to the first picture "
                "%.1f ms, within half a second of the chain step %.1f ms; click to the first picture %.1f ms (load "
                "%.2f)\n",
                p.playGapMs, p.stepGapMs, p.toFirstMs, LoadAverage());
    if (!p.seen.empty())
        Report(p, 2, 5 * kFps);
    return 0;
}
