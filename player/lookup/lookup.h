#pragma once
// Finding recordings by their file names. A finished recording is named
// DDMMYYHHMMaDDMMYYHHMM.avi (start, "a", end); a file still being written carries only its start.
// Nothing here opens or changes a file: the lookup reads names and tests that the chosen one exists.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

namespace ts::player {

// Six characters DDMMYY of a date: day, month and the last two digits of the year.
QString CodigoDia(const QDate &dia);

// The search pattern of the recordings that start on day code S and end on day code E: S*aE*.avi.
QString PadraoDia(const QString &codigoInicio, const QString &codigoFim);

// Whether a name matches a file-name pattern ('*' any run, '?' any one character), letters in any case.
bool CorrespondePadrao(const QString &nome, const QString &padrao);

// Adds to lista every entry of the folder of caminhoBusca (folder "/" pattern) whose name matches the
// pattern, whatever kind of entry it is, except names beginning with "."; then sorts the list by
// name, ignoring case. A missing folder adds nothing. The folder's names are kept between calls
// and read again when the folder changes (its modification or change time, inode or device), so that
// looking up the next recording in a folder of many files costs no listing.
void ListarArquivos(const QString &caminhoBusca, QStringList &lista);

// How many times ListarArquivos has read a folder from the disk (the rest came from its copy).
quint64 LeiturasDePasta();

// Reads the start (characters 7-10) or the end (characters 18-21) of a recording's name as a time of
// day. An invalid QTime when those characters are not an hour 00-23 and a minute 00-59.
QTime HoraInicioNome(const QString &nome);
QTime HoraFimNome(const QString &nome);

// The start (characters 1-10) or end (12-21) of a recording's name as a date and time, the year
// read as 20YY. Invalid when those characters are not a date and a time.
QDateTime InicioGravacao(const QString &nome);
QDateTime FimGravacao(const QString &nome);

// The folder text as a player started from a network share reaches it: when the program path holds
// two backslashes in a row (\\server\share\...), every "X:\" of the folder (X its first character)
// becomes "\\server\X\". Otherwise the folder comes back unchanged.
QString AjustarPastaRede(const QString &pasta, const QString &caminhoPrograma);

enum class ModoBusca {
    Momento,   // the recording that encloses dtHoraProcurada
    Proximo,   // the first recording that starts at or after the end of the one just played
};

// The state of the player's lookups: what was searched for, the last name examined and the name taken.
class TLocalizador {
public:
    QString sDiretorio;          // recording folder
    QStringList Arquivos;        // names found by the last listing, sorted
    QTime dtHoraProcurada;       // the moment searched for
    QTime dtInicioArquivo;       // start of the last name examined (of the one taken after a success)
    QTime dtFimArquivo;          // its end
    bool bMeiaNoite = false;     // the lookup in progress is a midnight-neighbour lookup
    bool bDiaAnterior = false;   // the last recording found began the day before the chosen day
    bool bDiaSeguinte = false;   // the last recording found ends the day after the chosen day
    QString sArquivoAtual;       // the name taken, without folder; empty when none

    // Lists the recording folder with the pattern and takes the first name that satisfies the mode;
    // momento is the moment searched for in Momento mode. Names whose times cannot be read are passed
    // over. sArquivoAtual keeps its value when nothing is taken.
    void LocalizarArquivo(const QString &padrao, ModoBusca modo, QTime momento = {});

    // The recording that covers hora:minuto of dia; when none of that day does and the moment lies
    // from 00:00 to 00:10 or from 23:50 to 23:59, the earliest one running across that midnight;
    // otherwise a recording that runs across one of the day's midnights and covers the moment.
    bool LocalizarGravacao(const QDate &dia, int hora, int minuto);

    // The first recording of dia that starts at or after dtFimArquivo, among those that end on dia
    // and those that run into the next day (the earlier start wins; a tie goes to the former).
    bool LocalizarProxima(const QDate &dia);

    // Folder "/" sArquivoAtual.
    QString CaminhoAtual() const;

    // Whether sArquivoAtual names an existing file (not a folder) in the recording folder.
    bool ArquivoAtualExiste() const;
};

} // namespace ts::player
