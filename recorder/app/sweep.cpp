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

namespace {

bool terminaEmAvi(const char *nome)
{
    const size_t n = std::strlen(nome);
    return n >= 4 && strcasecmp(nome + n - 4, ".avi") == 0;
}

} // namespace

int DiasRetencao(int iDiasGravar)
{
    return iDiasGravar < 1 ? 30 : iDiasGravar;
}

std::optional<qint64> LimiteRetencao(const QDateTime &agora, int dias)
{
    // Calendar arithmetic on the day number (64-bit), never on milliseconds: a period of
    // millions of years would overflow those and land in the future.
    const QDate dia = agora.date().addDays(-qint64(dias));
    if (!dia.isValid() || dia.year() < 1)
        return std::nullopt;
    return QDateTime(dia, agora.time()).toMSecsSinceEpoch();
}

bool VelhoDemais(qint64 segundosEscrita, qint64 limiteMs)
{
    const qint64 segundos = segundosEscrita & ~qint64(1); // two-second steps
    // Compared in seconds so that no time a file system can hold overflows.
    const qint64 limite = limiteMs >= 0 ? limiteMs / 1000 : -((-limiteMs + 999) / 1000);
    return segundos <= limite;
}

std::vector<std::string> ListarAvisAte(const QString &pasta, qint64 limiteMs, const QStringList &poupar,
                                       int *examinados)
{
    std::vector<std::string> velhos;
    if (examinados)
        *examinados = 0;
    const QByteArray caminho = QFile::encodeName(pasta);
    const int dfd = open(caminho.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return velhos;
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return velhos;
    }
    while (const dirent *e = readdir(dir)) {
        if (e->d_type == DT_DIR || !terminaEmAvi(e->d_name))
            continue;
        if (!poupar.isEmpty() && poupar.contains(QFile::decodeName(e->d_name)))
            continue;
        struct stat st;
        // A link counts by what it points to; only the link itself is ever removed.
        if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (examinados)
            ++*examinados;
        if (VelhoDemais(st.st_mtim.tv_sec, limiteMs))
            velhos.emplace_back(e->d_name);
    }
    closedir(dir); // closes dfd as well
    return velhos;
}

TApagador::TApagador() : m_thread([this]() { run(); }) {}

TApagador::~TApagador()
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

void TApagador::Enfileirar(const QString &pasta, const std::vector<std::string> &nomes, qint64 limiteMs)
{
    if (nomes.empty())
        return;
    std::string base = QFile::encodeName(pasta).toStdString();
    if (!base.empty() && base.back() != '/')
        base += '/';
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

void TApagador::AguardarTodos()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this]() { return m_jobs.empty() && !m_busy; });
}

TResultadoVarredura TApagador::Resultado()
{
    std::lock_guard lock(m_mutex);
    return m_resultado;
}

void TApagador::run()
{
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
        // Looked at again right before it goes: a file written since it was listed stays.
        struct stat st;
        const bool ainda = stat(job.caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           VelhoDemais(st.st_mtim.tv_sec, job.limiteMs);
        const bool apagado = ainda && unlink(job.caminho.c_str()) == 0;
        {
            std::lock_guard lock(m_mutex);
            ++(apagado ? m_resultado.iApagados : m_resultado.iMantidos);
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
    const std::optional<qint64> limite = LimiteRetencao(ts::Now(), DiasRetencao(iDiasGravar));
    if (!limite)
        return; // a period longer than any file can be old keeps everything
    // A clock set forward by more than the period must not take the files still being written.
    QStringList abertos;
    for (const QString &caminho : m_fechando.keys())
        abertos.append(QFileInfo(caminho).fileName());
    const std::vector<std::string> velhos = ListarAvisAte(sLocalSalvar, *limite, abertos);
    if (velhos.empty())
        return;
    if (!m_apagador)
        m_apagador = std::make_unique<TApagador>();
    m_apagador->Enfileirar(sLocalSalvar, velhos, *limite);
}

void TfrmGravaVideo::AguardarVarredura()
{
    if (m_apagador)
        m_apagador->AguardarTodos();
}

void TfrmGravaVideo::TimerMataArquivosTimer() { ApagarArquivosAntigos(); }
