#include "lookup.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <sys/stat.h>
#include <time.h>

namespace ts::player {

QString CodigoDia(const QDate &dia)
{
    return QStringLiteral("%1%2%3")
        .arg(dia.day(), 2, 10, QLatin1Char('0'))
        .arg(dia.month(), 2, 10, QLatin1Char('0'))
        .arg(((dia.year() % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
}

QString PadraoDia(const QString &codigoInicio, const QString &codigoFim)
{
    return codigoInicio + QStringLiteral("*a") + codigoFim + QStringLiteral("*.avi");
}

namespace {

bool MesmaLetra(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

} // namespace

bool CorrespondePadrao(const QString &nome, const QString &padrao)
{
    // Greedy match with one back-tracking point: the last '*' seen.
    qsizetype n = 0, p = 0;
    qsizetype estrela = -1, retorno = 0;
    while (n < nome.size()) {
        if (p < padrao.size() && padrao[p] == QLatin1Char('*')) {
            estrela = p++;
            retorno = n;
        } else if (p < padrao.size() && (padrao[p] == QLatin1Char('?') || MesmaLetra(padrao[p], nome[n]))) {
            ++p;
            ++n;
        } else if (estrela >= 0) {
            p = estrela + 1;
            n = ++retorno;
        } else {
            return false;
        }
    }
    while (p < padrao.size() && padrao[p] == QLatin1Char('*'))
        ++p;
    return p == padrao.size();
}

namespace {

// What identifies a state of a folder's list of names.
struct CarimboPasta {
    dev_t dispositivo = 0;
    ino_t inode = 0;
    timespec modificacao{};
    timespec mudanca{};   // moves with every change of the entry, even when its times are set back
    bool operator==(const CarimboPasta &o) const
    {
        return dispositivo == o.dispositivo && inode == o.inode && modificacao.tv_sec == o.modificacao.tv_sec
               && modificacao.tv_nsec == o.modificacao.tv_nsec && mudanca.tv_sec == o.mudanca.tv_sec
               && mudanca.tv_nsec == o.mudanca.tv_nsec;
    }
};

bool Carimbar(const QString &pasta, CarimboPasta &c)
{
    struct stat st {};
    if (::stat(QFile::encodeName(pasta).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    c.dispositivo = st.st_dev;
    c.inode = st.st_ino;
    c.modificacao = st.st_mtim;
    c.mudanca = st.st_ctim;
    return true;
}

// The last folder listed: its names, and the sorted matches of each pattern asked for since.
struct CopiaPasta {
    QString pasta;
    CarimboPasta carimbo;
    bool confiavel = false;   // read long enough after its last change to trust the stamp
    QStringList nomes;
    QHash<QString, QStringList> porPadrao;
};

std::mutex g_copiaMutex;
CopiaPasta g_copia;               // guarded by g_copiaMutex
std::atomic<quint64> g_leituras{0};

// A change within this span of the listing might carry the same modification time on a file
// system with coarse times: such a listing is used once and read again next time.
constexpr qint64 kMargemCarimboNs = 2000000000;

} // namespace

quint64 LeiturasDePasta() { return g_leituras.load(); }

void ListarArquivos(const QString &caminhoBusca, QStringList &lista)
{
    const qsizetype barra = caminhoBusca.lastIndexOf(QLatin1Char('/'));
    const QString pasta = barra < 0 ? QStringLiteral(".") : caminhoBusca.left(barra);
    const QString padrao = barra < 0 ? caminhoBusca : caminhoBusca.mid(barra + 1);
    const QString caminhoPasta = pasta.isEmpty() ? QStringLiteral("/") : pasta;

    CarimboPasta carimbo;
    if (!Carimbar(caminhoPasta, carimbo))
        return;   // a missing folder lists nothing

    std::lock_guard lock(g_copiaMutex);
    if (!(g_copia.confiavel && g_copia.pasta == caminhoPasta && g_copia.carimbo == carimbo)) {
        timespec agora{};
        clock_gettime(CLOCK_REALTIME, &agora);
        const QDir dir(caminhoPasta);
        g_copia = CopiaPasta{};
        g_copia.pasta = caminhoPasta;
        g_copia.carimbo = carimbo;
        g_copia.nomes = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
        const qint64 idadeNs = (qint64(agora.tv_sec) - carimbo.modificacao.tv_sec) * 1000000000
                               + (agora.tv_nsec - carimbo.modificacao.tv_nsec);
        CarimboPasta depois;
        g_copia.confiavel = idadeNs > kMargemCarimboNs && Carimbar(caminhoPasta, depois) && depois == carimbo;
        ++g_leituras;
    }
    auto it = g_copia.porPadrao.find(padrao);
    if (it == g_copia.porPadrao.end()) {
        QStringList achados;
        for (const QString &nome : std::as_const(g_copia.nomes)) {
            if (nome.startsWith(QLatin1Char('.')))
                continue;
            if (CorrespondePadrao(nome, padrao))
                achados.append(nome);
        }
        std::stable_sort(achados.begin(), achados.end(), [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        it = g_copia.porPadrao.insert(padrao, achados);
    }
    lista.append(*it);
    std::stable_sort(lista.begin(), lista.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

namespace {

int DoisDigitos(const QString &nome, qsizetype pos)
{
    if (pos + 2 > nome.size())
        return -1;
    const QChar a = nome[pos], b = nome[pos + 1];
    if (a < QLatin1Char('0') || a > QLatin1Char('9') || b < QLatin1Char('0') || b > QLatin1Char('9'))
        return -1;
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

QTime HoraNaPosicao(const QString &nome, qsizetype pos)
{
    const int h = DoisDigitos(nome, pos);
    const int m = DoisDigitos(nome, pos + 2);
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return {};
    return QTime(h, m);
}

} // namespace

QTime HoraInicioNome(const QString &nome) { return HoraNaPosicao(nome, 6); }
QTime HoraFimNome(const QString &nome) { return HoraNaPosicao(nome, 17); }

namespace {

QDateTime DataHoraNaPosicao(const QString &nome, qsizetype pos)
{
    const int d = DoisDigitos(nome, pos), m = DoisDigitos(nome, pos + 2), a = DoisDigitos(nome, pos + 4);
    const QDate dia = d < 0 || m < 0 || a < 0 ? QDate() : QDate(2000 + a, m, d);
    const QTime hora = HoraNaPosicao(nome, pos + 6);
    if (!dia.isValid() || !hora.isValid())
        return {};
    return QDateTime(dia, hora);
}

} // namespace

QDateTime InicioGravacao(const QString &nome) { return DataHoraNaPosicao(nome, 0); }
QDateTime FimGravacao(const QString &nome) { return DataHoraNaPosicao(nome, 11); }

QString AjustarPastaRede(const QString &pasta, const QString &caminhoPrograma)
{
    const QString duasBarras = QStringLiteral("\\\\");
    if (pasta.isEmpty() || !caminhoPrograma.contains(duasBarras))
        return pasta;
    // Server name and the backslash after it: from the third character of the program path.
    const qsizetype fimServidor = caminhoPrograma.indexOf(QLatin1Char('\\'), 3);
    const QString servidor = fimServidor < 0 ? caminhoPrograma.mid(2)
                                             : caminhoPrograma.mid(2, fimServidor - 2 + 1);
    const QString unidade = pasta.left(1);
    QString resultado = pasta;
    resultado.replace(unidade + QStringLiteral(":\\"), duasBarras + servidor + unidade + QLatin1Char('\\'),
                      Qt::CaseSensitive);
    return resultado;
}

void TLocalizador::LocalizarArquivo(const QString &padrao, ModoBusca modo, QTime momento)
{
    Arquivos.clear();
    ListarArquivos(sDiretorio + QLatin1Char('/') + padrao, Arquivos);

    dtHoraProcurada = modo == ModoBusca::Momento ? momento : dtFimArquivo;

    for (const QString &nome : std::as_const(Arquivos)) {
        const QTime inicio = HoraInicioNome(nome);
        const QTime fim = HoraFimNome(nome);
        // A foreign name that merely matches the pattern: not a recording, go on with the others.
        if (!inicio.isValid() || !fim.isValid())
            continue;
        dtInicioArquivo = inicio;
        dtFimArquivo = fim;

        bool tomar = false;
        if (modo == ModoBusca::Momento)
            tomar = bMeiaNoite || (dtInicioArquivo <= dtHoraProcurada && dtHoraProcurada <= dtFimArquivo);
        else
            tomar = dtInicioArquivo >= dtHoraProcurada;
        if (tomar) {
            sArquivoAtual = nome;
            return;
        }
    }
}

bool TLocalizador::LocalizarGravacao(const QDate &dia, int hora, int minuto)
{
    sArquivoAtual.clear();
    bMeiaNoite = false;
    bDiaAnterior = false;
    bDiaSeguinte = false;
    const QString codigo = CodigoDia(dia);
    const QTime momento(hora, minuto);

    LocalizarArquivo(PadraoDia(codigo, codigo), ModoBusca::Momento, momento);
    if (ArquivoAtualExiste())
        return true;

    if (hora == 0 && minuto >= 0 && minuto <= 10) {
        bMeiaNoite = true;
        bDiaAnterior = true;
        LocalizarArquivo(PadraoDia(CodigoDia(dia.addDays(-1)), codigo), ModoBusca::Momento, momento);
    } else if (hora == 23 && minuto >= 50 && minuto <= 59) {
        bMeiaNoite = true;
        bDiaSeguinte = true;
        LocalizarArquivo(PadraoDia(codigo, CodigoDia(dia.addDays(1))), ModoBusca::Momento, momento);
    }
    if (ArquivoAtualExiste())
        return true;
    bMeiaNoite = false;
    bDiaAnterior = false;
    bDiaSeguinte = false;

    // A moment that only a recording running across one of the day's midnights covers: one that
    // began the day before and ends at or after it, or one that began at or before it and ends the
    // next day.
    auto cobre = [this](const QString &padrao, bool anterior, QTime m) {
        Arquivos.clear();
        ListarArquivos(sDiretorio + QLatin1Char('/') + padrao, Arquivos);
        for (const QString &nome : std::as_const(Arquivos)) {
            const QTime inicio = HoraInicioNome(nome);
            const QTime fim = HoraFimNome(nome);
            if (!inicio.isValid() || !fim.isValid())
                continue;
            if (anterior ? m <= fim : inicio <= m) {
                dtInicioArquivo = inicio;
                dtFimArquivo = fim;
                sArquivoAtual = nome;
                return ArquivoAtualExiste();
            }
        }
        return false;
    };
    if (cobre(PadraoDia(CodigoDia(dia.addDays(-1)), codigo), true, momento)) {
        bDiaAnterior = true;
        return true;
    }
    if (cobre(PadraoDia(codigo, CodigoDia(dia.addDays(1))), false, momento)) {
        bDiaSeguinte = true;
        return true;
    }
    sArquivoAtual.clear();
    return false;
}

bool TLocalizador::LocalizarProxima(const QDate &dia)
{
    sArquivoAtual.clear();
    bDiaAnterior = false;
    bDiaSeguinte = false;
    const QTime fimAnterior = dtFimArquivo;
    const QString codigo = CodigoDia(dia);
    LocalizarArquivo(PadraoDia(codigo, codigo), ModoBusca::Proximo);
    const QString mesmoDia = ArquivoAtualExiste() ? sArquivoAtual : QString();
    const QTime inicioMesmoDia = dtInicioArquivo;
    const QTime fimMesmoDia = dtFimArquivo;
    const QStringList listaMesmoDia = Arquivos;

    // A recording that runs into the next day may start first.
    sArquivoAtual.clear();
    dtFimArquivo = fimAnterior;
    LocalizarArquivo(PadraoDia(codigo, CodigoDia(dia.addDays(1))), ModoBusca::Proximo);
    if (ArquivoAtualExiste() && (mesmoDia.isEmpty() || dtInicioArquivo < inicioMesmoDia)) {
        bDiaSeguinte = true;
        return true;
    }
    Arquivos = listaMesmoDia;
    dtHoraProcurada = fimAnterior;
    sArquivoAtual = mesmoDia;
    dtInicioArquivo = inicioMesmoDia;
    dtFimArquivo = fimMesmoDia;
    return !mesmoDia.isEmpty();
}

QString TLocalizador::CaminhoAtual() const
{
    return sDiretorio + QLatin1Char('/') + sArquivoAtual;
}

bool TLocalizador::ArquivoAtualExiste() const
{
    if (sArquivoAtual.isEmpty())
        return false;
    const QFileInfo info(CaminhoAtual());
    return info.exists() && !info.isDir();
}

} // namespace ts::player
