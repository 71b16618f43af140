// How long the retention sweep holds the main thread, for recording folders of several sizes.
// Usage: bench_sweep [folder-for-the-files]   (default: a temporary folder)
#include "application.h"
#include "frmgravavideo.h"
#include "sysutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// n recordings of 10 minutes named by their start; `velhos` of them written 40 days ago, the
// rest today, spread over the folder.
bool preparar(const QString &pasta, int n, int velhos)
{
    QDir(pasta).removeRecursively();
    if (!QDir().mkpath(pasta))
        return false;
    const QDateTime agora = ts::Now();
    for (int i = 0; i < n; ++i) {
        const bool velho = velhos > 0 && (qint64(i) * velhos) / n != (qint64(i + 1) * velhos) / n;
        const QDateTime t = velho ? agora.addDays(-40) : agora.addSecs(-i);
        const QDateTime inicio = QDateTime(QDate(2012, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 600);
        const QString nome = inicio.toString("ddMMyyHHmm") + "a" +
                             inicio.addSecs(600).toString("ddMMyyHHmm") + ".avi";
        const QByteArray p = QFile::encodeName(pasta + "/" + nome);
        const int fd = open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        timespec ts[2] = {{t.toSecsSinceEpoch(), 0}, {t.toSecsSinceEpoch(), 0}};
        futimens(fd, ts);
        close(fd);
    }
    return true;
}

int contar(const QString &pasta) { return int(QDir(pasta).entryList(QDir::Files).size()); }

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ts::forms::TApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString pasta = base + "/gravacoes";

    TfrmGravaVideo janela(tmp.path());
    janela.sLocalSalvar = pasta;
    janela.iDiasGravar = 30;

    struct Caso {
        int arquivos, velhos;
        const char *nome;
    };
    const Caso casos[] = {
        {4320, 144, "30 days of 10-minute files, one day past the period (the daily case)"},
        {4320, 2160, "30 days of 10-minute files, half past the period"},
        {5000, 2500, "5,000 files, half past the period"},
        {100000, 50000, "100,000 files, half past the period"},
    };
    std::printf("%-72s %9s %9s %12s %12s\n", "recording folder", "deleted", "left", "sweep ms",
                "again ms");
    bool ok = true;
    for (const Caso &c : casos) {
        if (!preparar(pasta, c.arquivos, c.velhos)) {
            std::printf("cannot create the files in %s\n", qPrintable(pasta));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        janela.ApagarArquivosAntigos();
        const double ms = t.nsecsElapsed() / 1e6;
        const int restantes = contar(pasta);
        // A second sweep right away finds nothing to delete: the cost of listing alone.
        t.restart();
        janela.ApagarArquivosAntigos();
        const double ms2 = t.nsecsElapsed() / 1e6;
        std::printf("%-72s %9d %9d %12.1f %12.1f\n", c.nome, c.arquivos - restantes, restantes, ms, ms2);
        if (restantes != c.arquivos - c.velhos) {
            std::printf("  WRONG: %d old files left behind\n", restantes - (c.arquivos - c.velhos));
            ok = false;
        }
    }
    QDir(pasta).removeRecursively();
    return ok ? 0 : 1;
}
