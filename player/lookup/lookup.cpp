#include "lookup.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

void ListarArquivos(const QString &caminhoBusca, QStringList &lista)
{
    const qsizetype barra = caminhoBusca.lastIndexOf(QLatin1Char('/'));
    const QString pasta = barra < 0 ? QStringLiteral(".") : caminhoBusca.left(barra);
    const QString padrao = barra < 0 ? caminhoBusca : caminhoBusca.mid(barra + 1);

    const QDir dir(pasta.isEmpty() ? QStringLiteral("/") : pasta);
    const QStringList nomes = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QString &nome : nomes) {
        if (nome.startsWith(QLatin1Char('.')))
            continue;
        if (CorrespondePadrao(nome, padrao))
            lista.append(nome);
    }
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
    bDiaAnterior = false;
    bDiaSeguinte = false;
    return false;
}

bool TLocalizador::LocalizarProxima(const QDate &dia)
{
    sArquivoAtual.clear();
    bDiaAnterior = false;
    bDiaSeguinte = false;
    const QString codigo = CodigoDia(dia);
    LocalizarArquivo(PadraoDia(codigo, codigo), ModoBusca::Proximo);
    return ArquivoAtualExiste();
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
