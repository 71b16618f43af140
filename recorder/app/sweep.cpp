// The retention sweep: old recordings leave the recording folder.
#include "frmgravavideo.h"
#include "sweep.h"

#include "sysutils.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool terminaEmAvi(const char *nome)
{
    const size_t n = std::strlen(nome);
    return n >= 4 && strcasecmp(nome + n - 4, ".avi") == 0;
}

} // namespace

QDateTime LimiteRetencao(const QDateTime &agora, int dias)
{
    constexpr int kDiasPadrao = 30;
    // About 2,700 years: every file time lies after it, and calendar arithmetic is exact here.
    // Beyond it the date arithmetic itself can wrap round into the future.
    constexpr int kDiasMaximo = 1000000;
    if (dias < 1)
        dias = kDiasPadrao;
    if (dias > kDiasMaximo)
        return {};
    const QDateTime limite = agora.addDays(-qint64(dias));
    if (!limite.isValid() || limite >= agora)
        return {};
    return limite;
}

TResultadoVarredura ApagarAvisAte(const QString &pasta, const QDateTime &limite,
                                  const QStringList &poupar)
{
    TResultadoVarredura r;
    const QByteArray caminho = QFile::encodeName(pasta);
    const int dfd = open(caminho.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return r;
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return r;
    }
    const qint64 limiteMs = limite.toMSecsSinceEpoch();

    // The names are gathered first and deleted afterwards, so that removing entries cannot make
    // the listing skip others.
    std::vector<std::string> velhos;
    while (const dirent *e = readdir(dir)) {
        if (e->d_type == DT_DIR || !terminaEmAvi(e->d_name))
            continue;
        if (!poupar.isEmpty() && poupar.contains(QFile::decodeName(e->d_name)))
            continue;
        struct stat st;
        // A link counts by what it points to; only the link itself is ever removed.
        if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        ++r.iExaminados;
        const qint64 segundos = qint64(st.st_mtim.tv_sec) & ~qint64(1); // two-second steps
        if (limiteMs >= segundos * 1000)
            velhos.emplace_back(e->d_name);
    }
    for (const std::string &nome : velhos) {
        if (unlinkat(dfd, nome.c_str(), 0) == 0)
            ++r.iApagados;
        else
            ++r.iMantidos;
    }
    closedir(dir); // closes dfd as well
    return r;
}

void TfrmGravaVideo::ApagarArquivosAntigos()
{
    // Without a configured recording folder there is nothing to sweep; no other folder is ever
    // searched in its place.
    if (sLocalSalvar.isEmpty())
        return;
    const QDateTime limite = LimiteRetencao(ts::Now(), iDiasGravar);
    if (!limite.isValid())
        return; // a period longer than any file can be old keeps everything
    // A clock set forward by more than the period must not take the files still being written.
    ApagarAvisAte(sLocalSalvar, limite, Session->FilesInUse());
}

void TfrmGravaVideo::TimerMataArquivosTimer() { ApagarArquivosAntigos(); }
