// How long the recorder's folders hold its main thread. Every main-thread figure is the longest
// gap seen by a 1 ms timer on the main thread, never the duration of one call; the first run is
// printed apart from the median, and the page cache is dropped before each run where it matters
// (as root: the folders are then read from the disk, as after a reboot).
// 1. The start-up with large folders: the real program is started as a user starts it (its own
//    process, on the X display) with 100,000 files in the recording folder and as many in the
//    backup folder; printed: when its window is mapped on the X display and when it is painted,
//    from the start of the process, and the longest main-thread gap from the mapping until the
//    workers are done with the folders (repair listing, sweep listing and deletions, backup
//    catch-up). Needs an X display; skipped without one.
// 2. Recordings of real size (allocated, not sparse; a raw minute at 720 x 576 @ 30 is about
//    2.2 GB) swept while the status display runs. The disk rarely holds 144 such files at once,
//    so they are swept in rounds of as many as a quarter of the free space allows.
// 3. The daily sweep of folders of many small files while the program runs.
#include "benchargs.h"
#include "frmgravavideo.h"
#include "namedthread.h"
#include "realprogram.h"
#include "xwatch.h"
#include "sysutils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <vector>

namespace {

// "first run x, median y" for a list of runs.
QString FirstAndMedian(const std::vector<double> &runs);

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString FirstAndMedian(const std::vector<double> &runs)
{
    if (runs.empty())
        return {};
    return QString::asprintf("first %.1f, median %.1f", runs.front(), Median(runs));
}

// A file last written `when`, of `bytes` allocated on the disk (not a sparse file); with
// `written`, the bytes are written as a recording writes them (its pages then sit in the cache).
bool Place(const QString &path, qint64 bytes, const QDateTime &when, bool written = false)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    if (written) {
        const std::vector<char> block(1 << 20, '\x5a');
        for (qint64 left = bytes; ok && left > 0; left -= qint64(block.size()))
            ok = write(fd, block.data(), size_t(std::min<qint64>(left, qint64(block.size())))) > 0;
    } else if (bytes > 0) {
        ok = posix_fallocate(fd, 0, bytes) == 0;
    }
    struct stat st;
    ok = ok && fstat(fd, &st) == 0 && qint64(st.st_blocks) * 512 >= bytes;
    const timespec ts[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
    ok = ok && futimens(fd, ts) == 0;
    close(fd);
    if (!ok)
        unlink(p.constData());
    return ok;
}

// n recordings of 10 minutes named by their start, 40 days old.
QStringList Names(int first, int n)
{
    QStringList out;
    for (int i = first; i < first + n; ++i) {
        const QDateTime startsAt = QDateTime(QDate(2012, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 600);
        out << startsAt.toString("ddMMyyHHmm") + "a" + startsAt.addSecs(600).toString("ddMMyyHHmm") + ".avi";
    }
    return out;
}

qint64 g_worstDisplayNs = 0; // the longest refresh of the status display so far
qint64 g_worstCheckNs = 0;   // the longest look at the files (the benchmark's own share)

// Runs the main thread's event loop with a 1 ms timer and the status display until `done`
// holds; returns the longest gap between two ticks of the timer beyond its interval, in ms.
double LongestBlock(TfrmGravaVideo &frm, const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QEventLoop loop;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        const bool finished = done();
        last = clock.nsecsElapsed();
        g_worstCheckNs = std::max(g_worstCheckNs, last - now);
        if (finished)
            loop.quit();
    });
    QTimer display;
    display.setInterval(250);
    QObject::connect(&display, &QTimer::timeout, [&] {
        const qint64 t0 = clock.nsecsElapsed();
        frm.TimerAtualizaInformacaoTimer();
        g_worstDisplayNs = std::max(g_worstDisplayNs, clock.nsecsElapsed() - t0);
    });
    probe.start();
    display.start();
    QTimer::singleShot(0, [&] {
        last = clock.nsecsElapsed();
        start();
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    loop.exec();
    return std::max(0.0, worst / 1e6 - 1.0);
}

struct StartUp {
    double mappedMs = -1;  // from the start of the process to its window mapped on the X display
    double paintedMs = -1; // to the window's first painting (a row of it no longer of one colour)
    double gapMs = 0;      // longest main-thread gap from the mapping until the folders are done
    double sweptMs = 0;    // when the last file due was deleted
    QString window;        // the window's title and size
};

// Starts the real recorder from a program folder with these settings and measures its start-up
// on the X display until every name in `due` is gone and at least `settleMs` have passed after
// the mapping (the repair listing and the backup catch-up run meanwhile). The names are watched
// from a thread of the benchmark's own. The program is then ended with SIGTERM.
StartUp MeasureStartUp(const QByteArray &settings, const QStringList &due, int settleMs, bool dropCache)
{
    StartUp r;
    RealProgram program(QStringLiteral("TevraSentravVideo"));
    QFile ini(program.FilePath(QStringLiteral("TevraSentravVideo.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(settings) != settings.size())
        return r;
    ini.close();
    MapWatch x;
    if (!x.Ok())
        return r;
    if (dropCache)
        DropCaches("3");
    std::atomic<int64_t> sweptNs{0};
    std::atomic<bool> quit{false};
    if (!program.Start()) {
        std::fprintf(stderr, "%s\n", qPrintable(program.Error()));
        return r;
    }
    const int64_t t0 = program.StartedNs();
    std::thread watcher = ts::StartNamedThread("sweep-watcher", [&] {
        for (int next = 0; next < due.size() && !quit;) {
            if (QFile::exists(due[next]))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            else
                ++next;
        }
        sweptNs = MonotonicNs();
    });
    int64_t mapped = 0;
    const xcb_window_t w = x.WaitMapped(program.Pid(), t0 + 60 * 1000000000LL, &mapped);
    if (w) {
        r.mappedMs = double(mapped - t0) / 1e6;
        r.window = x.Describe(w);
        if (const int64_t painted = x.WaitPainted(w, mapped + 10 * 1000000000LL))
            r.paintedMs = double(painted - t0) / 1e6;
        const int64_t deadline = MonotonicNs() + 600 * 1000000000LL;
        while (MonotonicNs() < deadline && (sweptNs == 0 || MonotonicNs() < mapped + settleMs * 1000000LL))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.gapMs = program.LongestGapMs(mapped, MonotonicNs());
    }
    quit = true;
    watcher.join();
    if (sweptNs > 0)
        r.sweptMs = double(sweptNs - t0) / 1e6;
    program.Terminate();
    program.WaitEnded(30000);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    int files = 144, sizeMb = 2200, runs = 3, round = 0, startupFiles = 100000;
    std::string folder;
    bool skipSmall = false, written = false, skipLarge = false, warm = false;
    BenchArgs args("bench_sweep",
                   "Prints the longest main-thread block while the retention sweep deletes recordings of real\n"
                   "size, and the main thread's share of sweeping folders of many small files.");
    args.Int("--files", &files, 1, 100000, "real-size recordings to sweep per run");
    args.Int("--size-mb", &sizeMb, 0, 100000, "size of each, in MiB (a raw minute is about 2200)");
    args.Int("--round", &round, 0, 100000, "real-size files on the disk at once (0: as free space allows, at most 8)");
    args.Int("--runs", &runs, 1, 99, "runs; the figures are their medians");
    args.Text("--folder", &folder, "folder for the files (default: a temporary folder)");
    args.Flag("--written", &written, "write the files' bytes instead of allocating them (slow; their pages stay cached)");
    args.Flag("--no-small", &skipSmall, "skip the folders of many small files");
    args.Int("--startup-files", &startupFiles, 0, 1000000, "files in each folder at the start-up (0: skip that part)");
    args.Flag("--no-large", &skipLarge, "skip the recordings of real size");
    args.Flag("--warm", &warm, "keep the page cache (by default it is dropped before each run, as root)");
    args.Parse(argc, argv);

    // The in-process parts draw off screen; the start-up part runs the real program on the display.
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TS_UPDATE_HOST"))
        qputenv("TS_UPDATE_HOST", "http://127.0.0.1:9"); // the version query fails at once
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTemporaryDir tmp(folder.empty() ? QDir::tempPath() + "/bench_sweep-XXXXXX"
                                     : QString::fromStdString(folder) + "/bench_sweep-XXXXXX");
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the files\n");
        return 1;
    }
    const QString dirPath = tmp.filePath("gravacoes");
    QDir().mkpath(dirPath);
    const auto coldCache = [warm]() { return !warm && DropCaches("3"); };

    if (startupFiles > 0 && !haveDisplay)
        std::printf("start-up: not measured (it runs the program on an X display: set DISPLAY)\n\n");
    if (startupFiles > 0 && haveDisplay) {
        // The program's settings, the recording folder with half of its files past the period,
        // and a backup folder that holds a copy of each.
        const QString rec = tmp.filePath("rec"), backup = tmp.filePath("backup");
        const QByteArray settings = "[System]\niVideoAtivo=1\niSomAtivo=0\n[Configuracao]\nsAutoGravar=N\niDiasGravar=30\n"
                                    "iTempoGravar=10\nsLocalSalvar=" + QFile::encodeName(rec) + "\nsLocalBackup=" +
                                    QFile::encodeName(backup) + "\n[Fonte]\nsVideoDevice=Test Pattern\nsAudioDevice=\n";
        std::printf("start-up of the real program on the X display with %d files in the recording folder (half past "
                    "the period) and %d copies in the backup folder, %s cache, %d runs\n",
                    startupFiles, startupFiles, warm ? "warm" : "cold", runs);
        std::vector<double> shown, painted, gaps, swept;
        bool cold = false;
        for (int run = 1; run <= runs; ++run) {
            QDir(rec).removeRecursively();
            QDir(backup).removeRecursively();
            QDir().mkpath(rec);
            QDir().mkpath(backup);
            const QStringList names = Names(0, startupFiles);
            QStringList due;
            const QDateTime old = ts::Now().addDays(-40);
            for (int i = 0; i < startupFiles; ++i) {
                const bool isOld = i % 2 == 0;
                const QDateTime when = isOld ? old : ts::Now().addSecs(-i);
                if (!Place(rec + "/" + names[i], 0, when) || !Place(backup + "/" + names[i], 0, when))
                    return 1;
                if (isOld)
                    due << rec + "/" + names[i];
            }
            const StartUp r = MeasureStartUp(settings, due, 3000, !warm);
            cold = !warm && geteuid() == 0;
            if (r.mappedMs < 0) {
                std::fprintf(stderr, "the program's window was not mapped within 60 s\n");
                return 1;
            }
            std::printf("  run %d: window mapped %.1f ms after the process started, painted at %.1f ms (%s); longest "
                        "main-thread gap after the mapping %.1f ms; the sweep's %lld deletions done at %.0f ms (on a "
                        "worker); load %.2f\n",
                        run, r.mappedMs, r.paintedMs, qPrintable(r.window), r.gapMs, qint64(due.size()), r.sweptMs,
                        LoadAverage());
            shown.push_back(r.mappedMs);
            painted.push_back(r.paintedMs);
            gaps.push_back(r.gapMs);
            swept.push_back(r.sweptMs);
        }
        std::printf("start-up, %s cache: window mapped after ms: %s; painted after ms: %s; longest main-thread gap ms: "
                    "%s; sweep done at ms: %s\n\n",
                    cold ? "cold" : "warm", qPrintable(FirstAndMedian(shown)), qPrintable(FirstAndMedian(painted)),
                    qPrintable(FirstAndMedian(gaps)), qPrintable(FirstAndMedian(swept)));
        QDir(rec).removeRecursively();
        QDir(backup).removeRecursively();
    }

    TfrmGravaVideo frm(tmp.path());
    frm.sLocalSalvar = dirPath;
    frm.iDiasGravar = 30;
    const QDateTime longAgo = ts::Now().addDays(-40);
    const qint64 bytes = qint64(sizeMb) * 1024 * 1024;

    struct statvfs sv;
    if (!skipLarge) {
        const qint64 livre = statvfs(QFile::encodeName(dirPath).constData(), &sv) == 0 ? qint64(sv.f_bavail) * sv.f_frsize : 0;
        if (round == 0)
            round = bytes > 0 ? int(std::clamp<qint64>(livre / 4 / bytes, 0, 8)) : files;
        round = std::min(round, files);
        if (round < 1 || qint64(round) * bytes > livre) {
            std::fprintf(stderr, "not enough free space for one file of %d MiB (%.1f GiB free)\n", sizeMb,
                         livre / 1073741824.0);
            return 1;
        }
        std::printf("real-size part: %d files of %d MiB per run, %s, %d on the disk at a time (%.1f GiB free), "
                    "%d runs\n",
                    files, sizeMb, written ? "written" : "allocated", round, livre / 1073741824.0, runs);

        std::vector<double> blocks, calls, perFile;
        for (int run = 1; run <= runs; ++run) {
            double worst = 0, worstCall = 0, deleting = 0;
            for (int first = 0; first < files; first += round) {
                const QStringList nameList = Names(first, std::min(round, files - first));
                for (const QString &n : nameList)
                    if (!Place(dirPath + "/" + n, bytes, longAgo, written)) {
                        std::fprintf(stderr, "cannot allocate %s\n", qPrintable(n));
                        return 1;
                    }
                sync(); // the allocation reaches the disk before the clock starts
                QElapsedTimer t;
                double call = 0;
                const double block = LongestBlock(
                    frm,
                    [&] {
                        t.start();
                        frm.ApagarArquivosAntigos();
                        call = t.nsecsElapsed() / 1e6;
                    },
                    [&] {
                        for (const QString &n : nameList)
                            if (QFile::exists(dirPath + "/" + n))
                                return false;
                        return true;
                    });
                deleting += t.nsecsElapsed() / 1e6;
                worst = std::max(worst, block);
                worstCall = std::max(worstCall, call);
            }
            std::printf("  run %d: longest main-thread block %.2f ms (the sweep call itself at most %.2f ms, a status "
                        "display refresh at most %.2f ms, the benchmark's look at the files at most %.2f ms); deleting "
                        "took %.0f ms in all, %.1f ms a file, on the worker\n",
                        run, worst, worstCall, g_worstDisplayNs / 1e6, g_worstCheckNs / 1e6, deleting, deleting / files);
            g_worstDisplayNs = g_worstCheckNs = 0;
            blocks.push_back(worst);
            calls.push_back(worstCall);
            perFile.push_back(deleting / files);
        }
        std::printf("longest main-thread block during the sweep of %d files of %d MiB, ms: %s (one frame: 33 ms); "
                    "deletion on the worker %.1f ms a file\n",
                    files, sizeMb, qPrintable(FirstAndMedian(blocks)), Median(perFile));
    }

    if (skipSmall)
        return 0;
    // Folders of many small files: the names are chosen on the main thread.
    struct Case {
        int arquivos, oldFiles;
        const char *itemName;
    };
    const Case cases[] = {
        {4320, 144, "30 days of 10-minute files, one day past the period"},
        {100000, 50000, "100,000 files, half past the period"},
    };
    std::printf("\ndaily sweep while running, %s cache\n%-56s %9s %28s %28s\n", warm ? "warm" : "cold",
                "folder of empty files", "deleted", "longest block ms", "again, nothing due, ms");
    for (const Case &c : cases) {
        std::vector<double> b, again;
        int deleted = 0;
        for (int run = 1; run <= runs; ++run) {
            QDir(dirPath).removeRecursively();
            QDir().mkpath(dirPath);
            const QStringList nameList = Names(0, c.arquivos);
            QStringList oldFiles;
            for (int i = 0; i < c.arquivos; ++i) {
                const bool v = (qint64(i) * c.oldFiles) / c.arquivos != (qint64(i + 1) * c.oldFiles) / c.arquivos;
                Place(dirPath + "/" + nameList[i], 0, v ? longAgo : ts::Now().addSecs(-i));
                if (v)
                    oldFiles << dirPath + "/" + nameList[i];
            }
            coldCache();
            // Deleted files never come back, so one pass over the old names tells the end.
            int following = 0;
            b.push_back(LongestBlock(frm, [&] { frm.ApagarArquivosAntigos(); },
                                     [&] {
                                         while (following < oldFiles.size() && !QFile::exists(oldFiles[following]))
                                             ++following;
                                         return following == oldFiles.size();
                                     }));
            deleted = c.arquivos - int(QDir(dirPath).entryList(QDir::Files).size());
            coldCache();
            // Nothing left to delete: the listing alone, until a probe tick after it is done.
            bool posted = false;
            again.push_back(LongestBlock(frm, [&] { frm.ApagarArquivosAntigos(); posted = true; },
                                         [&] { return posted; }));
        }
        std::printf("%-56s %9d %28s %28s\n", c.itemName, deleted, qPrintable(FirstAndMedian(b)),
                    qPrintable(FirstAndMedian(again)));
    }
    return 0;
}
