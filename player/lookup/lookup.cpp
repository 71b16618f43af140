#include "lookup.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <dirent.h>
#include <string.h>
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

// The last folder listed: its names as one block of NUL-ended bytes, and the sorted matches of
// each pattern asked for since (a day's worth of names, not the folder's).
struct CopiaPasta {
    QString pasta;
    CarimboPasta carimbo;
    bool confiavel = false;   // read long enough after its last change to trust the stamp
    QByteArray nomes;
    QHash<QString, QStringList> porPadrao;
};

std::mutex g_copiaMutex;
CopiaPasta g_copia;               // guarded by g_copiaMutex
std::atomic<quint64> g_leituras{0};

// A change within this span of the listing might carry the same modification time on a file
// system with coarse times: such a listing is used once and read again next time.
constexpr qint64 kMargemCarimboNs = 2000000000;

// Every name of the folder but "." and "..", each followed by a NUL; false when it cannot be read.
bool LerNomes(const QString &pasta, QByteArray &nomes)
{
    DIR *d = ::opendir(QFile::encodeName(pasta).constData());
    if (!d)
        return false;
    nomes.clear();
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        nomes.append(e->d_name, qsizetype(strlen(e->d_name)) + 1);
    }
    ::closedir(d);
    nomes.squeeze();
    return true;
}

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
        g_copia = CopiaPasta{};
        g_copia.pasta = caminhoPasta;
        g_copia.carimbo = carimbo;
        if (!LerNomes(caminhoPasta, g_copia.nomes))
            return;
        const qint64 idadeNs = (qint64(agora.tv_sec) - carimbo.modificacao.tv_sec) * 1000000000
                               + (agora.tv_nsec - carimbo.modificacao.tv_nsec);
        CarimboPasta depois;
        g_copia.confiavel = idadeNs > kMargemCarimboNs && Carimbar(caminhoPasta, depois) && depois == carimbo;
        ++g_leituras;
    }
    auto it = g_copia.porPadrao.find(padrao);
    if (it == g_copia.porPadrao.end()) {
        QStringList achados;
        const char *p = g_copia.nomes.constData();
        const char *fim = p + g_copia.nomes.size();
        while (p < fim) {
            const qsizetype n = qsizetype(strlen(p));
            if (*p != '.') {
                const QString nome = QFile::decodeName(QByteArray::fromRawData(p, n));
                if (CorrespondePadrao(nome, padrao))
                    achados.append(nome);
            }
            p += n + 1;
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

bool EarlierRecording(const NamedRecording &a, const NamedRecording &b)
{
    if (a.start != b.start)
        return a.start < b.start;
    if (a.end != b.end)
        return a.end < b.end;
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

namespace {

// The recordings named by the folder's entries that match the pattern (names that cannot be read
// as a start and an end are passed over), added to out.
void Recordings(const QString &folder, const QString &pattern, QList<NamedRecording> &out)
{
    QStringList names;
    ListarArquivos(folder + QLatin1Char('/') + pattern, names);
    for (const QString &n : std::as_const(names)) {
        NamedRecording r{n, InicioGravacao(n), FimGravacao(n)};
        if (r.start.isValid() && r.end.isValid() && r.start <= r.end)
            out.append(r);
    }
}

void SortUnique(QList<NamedRecording> &list)
{
    std::sort(list.begin(), list.end(), EarlierRecording);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const NamedRecording &a, const NamedRecording &b) { return a.name == b.name; }),
               list.end());
}

} // namespace

QList<NamedRecording> RecordingsForMoment(const QString &folder, const QDateTime &moment, bool *midnightRule)
{
    if (midnightRule)
        *midnightRule = false;
    const QDate day = moment.date();
    const QString code = CodigoDia(day);
    const QString before = CodigoDia(day.addDays(-1));
    const QString after = CodigoDia(day.addDays(1));
    QList<NamedRecording> all;
    Recordings(folder, PadraoDia(code, code), all);
    Recordings(folder, PadraoDia(before, code), all);
    Recordings(folder, PadraoDia(code, after), all);
    SortUnique(all);

    QList<NamedRecording> covering;
    for (const NamedRecording &r : std::as_const(all))
        if (r.start <= moment && moment <= r.end)
            covering.append(r);
    if (!covering.isEmpty())
        return covering;

    // The midnight neighbours: the earliest recording across that midnight, and what follows it.
    const QTime t = moment.time();
    QString from, to;
    if (t.hour() == 0 && t.minute() <= 10) {
        from = before;
        to = code;
    } else if (t.hour() == 23 && t.minute() >= 50) {
        from = code;
        to = after;
    } else {
        return {};
    }
    QList<NamedRecording> across;
    for (const NamedRecording &r : std::as_const(all)) {
        if (!across.isEmpty())
            across.append(r);
        else if (r.name.left(6) == from && r.name.mid(11, 6) == to)
            across.append(r);
    }
    if (midnightRule)
        *midnightRule = !across.isEmpty();
    return across;
}

QList<NamedRecording> RecordingsAfter(const QString &folder, const QString &name)
{
    const NamedRecording current{name, InicioGravacao(name), FimGravacao(name)};
    if (!current.start.isValid() || !current.end.isValid())
        return {};
    QList<QDate> days{current.start.date(), current.start.date().addDays(1), current.end.date(),
                      current.end.date().addDays(1)};
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    QList<NamedRecording> all;
    for (const QDate &d : std::as_const(days))
        Recordings(folder, CodigoDia(d) + QStringLiteral("*a*.avi"), all);
    SortUnique(all);
    QList<NamedRecording> next;
    for (const NamedRecording &r : std::as_const(all))
        if (r.name != name && r.start >= current.start && EarlierRecording(current, r))
            next.append(r);
    return next;
}

} // namespace ts::player
