// The retention sweep: old recordings leave the recording folder.
#include "frmgravavideo.h"
#include "sweep.h"

#include "sysutils.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

QDateTime RetentionLimit(const QDateTime &agora, int dias)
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

bool OldEnough(qint64 segundosEscrita, qint64 limiteMs)
{
    const qint64 segundos = segundosEscrita & ~qint64(1); // two-second steps
    // Compared in seconds, rounded down, so that no time a file system can hold overflows.
    const qint64 limite = limiteMs >= 0 ? limiteMs / 1000 : -((-limiteMs + 999) / 1000);
    return segundos <= limite;
}

std::vector<std::string> ListOldAvis(const QString &pasta, const QDateTime &limite, const QStringList &poupar)
{
    std::vector<std::string> velhos;
    const QByteArray caminho = QFile::encodeName(pasta);
    const int dfd = open(caminho.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return velhos;
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return velhos;
    }
    const qint64 limiteMs = limite.toMSecsSinceEpoch();
    while (const dirent *e = readdir(dir)) {
        if (e->d_type == DT_DIR || !terminaEmAvi(e->d_name))
            continue;
        if (!poupar.isEmpty() && poupar.contains(QFile::decodeName(e->d_name)))
            continue;
        struct stat st;
        // A link counts by what it points to; only the link itself is ever removed.
        if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (OldEnough(st.st_mtim.tv_sec, limiteMs))
            velhos.emplace_back(e->d_name);
    }
    closedir(dir); // closes dfd as well
    return velhos;
}

SweepDeleter::SweepDeleter() : m_thread([this]() { run(); }) {}

SweepDeleter::~SweepDeleter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_jobs.clear();
        m_queued.clear();
    }
    m_cv.notify_all();
    m_thread.join();
}

void SweepDeleter::Queue(const QString &pasta, const std::vector<std::string> &nomes, const QDateTime &limite)
{
    if (nomes.empty())
        return;
    std::string base = QFile::encodeName(pasta).toStdString();
    if (!base.empty() && base.back() != '/')
        base += '/';
    const qint64 limiteMs = limite.toMSecsSinceEpoch();
    {
        std::lock_guard lock(m_mutex);
        for (const std::string &nome : nomes) {
            std::string caminho = base + nome;
            if (m_queued.insert(caminho).second)
                m_jobs.push_back({std::move(caminho), limiteMs});
        }
    }
    m_cv.notify_all();
}

void SweepDeleter::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this]() { return m_jobs.empty() && !m_busy; });
}

SweepResult SweepDeleter::Result()
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

void SweepDeleter::run()
{
    // Housekeeping: the window's thread and the recording go first when the CPUs are busy.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this]() { return m_quit || !m_jobs.empty(); });
            if (m_quit)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queued.erase(job.caminho);
            m_busy = true;
        }
        // Looked at again right before it goes: a file written since it was listed stays; one
        // already gone (an earlier sweep's) is not counted.
        struct stat st;
        const bool existe = stat(job.caminho.c_str(), &st) == 0;
        const bool devido = existe && S_ISREG(st.st_mode) && OldEnough(st.st_mtim.tv_sec, job.limiteMs);
        const bool apagado = devido && unlink(job.caminho.c_str()) == 0;
        {
            std::lock_guard lock(m_mutex);
            if (apagado)
                ++m_result.deleted;
            else if (existe)
                ++m_result.kept;
            m_busy = false;
        }
        m_idle.notify_all();
    }
}

void TfrmGravaVideo::ApagarArquivosAntigos()
{
    // Without a configured recording folder there is nothing to sweep; no other folder is ever
    // searched in its place.
    if (sLocalSalvar.isEmpty())
        return;
    const QDateTime limite = RetentionLimit(ts::Now(), iDiasGravar);
    if (!limite.isValid())
        return; // a period longer than any file can be old keeps everything
    // A clock set forward by more than the period must not take the files still being written.
    const std::vector<std::string> velhos = ListOldAvis(sLocalSalvar, limite, Session->FilesInUse());
    if (velhos.empty())
        return;
    if (!m_deleter)
        m_deleter = std::make_unique<SweepDeleter>();
    m_deleter->Queue(sLocalSalvar, velhos, limite);
}

void TfrmGravaVideo::WaitForSweep()
{
    if (m_deleter)
        m_deleter->WaitIdle();
}

void TfrmGravaVideo::TimerMataArquivosTimer() { ApagarArquivosAntigos(); }
