// How long the retention sweep holds the main thread. Recordings of real size (allocated, not
// sparse; a raw minute at 720 x 576 @ 30 is about 2.2 GB) are swept while a 1 ms timer and the
// status display run on the main thread; the longest gap between the timer's ticks is the
// longest block. The disk rarely holds 144 such files at once, so they are swept in rounds of as
// many as a quarter of the free space allows. A second part sweeps folders of many small files,
// where choosing the names is the main thread's whole share.
#include "benchargs.h"
#include "frmgravavideo.h"
#include "sysutils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
        const QDateTime inicio = QDateTime(QDate(2012, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 600);
        out << inicio.toString("ddMMyyHHmm") + "a" + inicio.addSecs(600).toString("ddMMyyHHmm") + ".avi";
    }
    return out;
}

qint64 g_worstDisplayNs = 0; // the longest refresh of the status display so far
qint64 g_worstCheckNs = 0;   // the longest look at the files (the benchmark's own share)

// Runs the main thread's event loop with a 1 ms timer and the status display until `done`
// holds; returns the longest gap between two ticks of the timer beyond its interval, in ms.
double LongestBlock(TfrmGravaVideo &janela, const std::function<void()> &start, const std::function<bool()> &done)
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
        janela.TimerAtualizaInformacaoTimer();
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

} // namespace

int main(int argc, char **argv)
{
    int files = 144, sizeMb = 2200, runs = 3, round = 0;
    std::string folder;
    bool skipSmall = false, written = false;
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
    args.Parse(argc, argv);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTemporaryDir tmp(folder.empty() ? QDir::tempPath() + "/bench_sweep-XXXXXX"
                                     : QString::fromStdString(folder) + "/bench_sweep-XXXXXX");
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the files\n");
        return 1;
    }
    const QString pasta = tmp.filePath("gravacoes");
    QDir().mkpath(pasta);
    TfrmGravaVideo janela(tmp.path());
    janela.sLocalSalvar = pasta;
    janela.iDiasGravar = 30;
    const QDateTime velho = ts::Now().addDays(-40);
    const qint64 bytes = qint64(sizeMb) * 1024 * 1024;

    struct statvfs sv;
    const qint64 livre = statvfs(QFile::encodeName(pasta).constData(), &sv) == 0 ? qint64(sv.f_bavail) * sv.f_frsize : 0;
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
            const QStringList nomes = Names(first, std::min(round, files - first));
            for (const QString &n : nomes)
                if (!Place(pasta + "/" + n, bytes, velho, written)) {
                    std::fprintf(stderr, "cannot allocate %s\n", qPrintable(n));
                    return 1;
                }
            sync(); // the allocation reaches the disk before the clock starts
            QElapsedTimer t;
            double call = 0;
            const double block = LongestBlock(
                janela,
                [&] {
                    t.start();
                    janela.ApagarArquivosAntigos();
                    call = t.nsecsElapsed() / 1e6;
                },
                [&] {
                    for (const QString &n : nomes)
                        if (QFile::exists(pasta + "/" + n))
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
    std::printf("median: longest main-thread block during the sweep of %d files of %d MiB: %.2f ms "
                "(one frame: 33 ms); deletion on the worker %.1f ms a file\n",
                files, sizeMb, Median(blocks), Median(perFile));

    if (skipSmall)
        return 0;
    // Folders of many small files: the names are chosen on the main thread.
    struct Caso {
        int arquivos, velhos;
        const char *nome;
    };
    const Caso casos[] = {
        {4320, 144, "30 days of 10-minute files, one day past the period"},
        {100000, 50000, "100,000 files, half past the period"},
    };
    std::printf("\n%-56s %9s %18s %18s\n", "folder of empty files", "deleted", "longest block ms", "listing only ms");
    for (const Caso &c : casos) {
        std::vector<double> b, again;
        int apagados = 0;
        for (int run = 1; run <= runs; ++run) {
            QDir(pasta).removeRecursively();
            QDir().mkpath(pasta);
            const QStringList nomes = Names(0, c.arquivos);
            QStringList velhos;
            for (int i = 0; i < c.arquivos; ++i) {
                const bool v = (qint64(i) * c.velhos) / c.arquivos != (qint64(i + 1) * c.velhos) / c.arquivos;
                Place(pasta + "/" + nomes[i], 0, v ? velho : ts::Now().addSecs(-i));
                if (v)
                    velhos << pasta + "/" + nomes[i];
            }
            // Deleted files never come back, so one pass over the old names tells the end.
            int seguinte = 0;
            b.push_back(LongestBlock(janela, [&] { janela.ApagarArquivosAntigos(); },
                                     [&] {
                                         while (seguinte < velhos.size() && !QFile::exists(velhos[seguinte]))
                                             ++seguinte;
                                         return seguinte == velhos.size();
                                     }));
            apagados = c.arquivos - int(QDir(pasta).entryList(QDir::Files).size());
            QElapsedTimer t;
            t.start();
            janela.ApagarArquivosAntigos(); // nothing left to delete: the listing alone
            again.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%-56s %9d %18.2f %18.2f\n", c.nome, apagados, Median(b), Median(again));
    }
    return 0;
}
