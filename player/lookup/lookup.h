#pragma once
// Finding recordings by their file names. A finished recording is named
// DDMMYYHHMMaDDMMYYHHMM.avi (start, "a", end); a file still being written carries only its start.
// Nothing here opens or changes a file: the lookup reads names and tests that the chosen one exists.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

namespace ts::player {

// Six characters DDMMYY of a date: day, month and the last two digits of the year.
QString DayCode(const QDate &dayDate);

// The search pattern of the recordings that start on day code S and end on day code E: S*aE*.avi.
QString DayPattern(const QString &startCode, const QString &endCode);

// Whether a name matches a file-name pattern ('*' any run, '?' any one character), letters in any case.
bool MatchesPattern(const QString &itemName, const QString &patternText);

// Adds to items every entry of the folder of searchPath (folder "/" pattern) whose name matches the
// pattern, whatever kind of entry it is, except names beginning with "."; then sorts the list by
// name, ignoring case. A missing folder adds nothing. The folder's names are kept between calls
// (as one block of bytes, not one object a name) and read again when the folder changes (its
// modification or change time, inode or device), so that looking up the next recording in a folder
// of many files costs no listing. Reads the disk: never call it on the window's thread.
void ListarArquivos(const QString &searchPath, QStringList &items);

// How many times ListarArquivos has read a folder from the disk (the rest came from its copy).
quint64 FolderReads();

// Reads the start (characters 7-10) or the end (characters 18-21) of a recording's name as a time of
// day. An invalid QTime when those characters are not an hour 00-23 and a minute 00-59.
QTime NameStartTime(const QString &itemName);
QTime NameEndTime(const QString &itemName);

// The start (characters 1-10) or end (12-21) of a recording's name as a date and time, the year
// read as 20YY. Invalid when those characters are not a date and a time.
QDateTime RecordingStart(const QString &itemName);
QDateTime RecordingEnd(const QString &itemName);

// The folder text as a player started from a network share reaches it: when the program path holds
// two backslashes in a row (\\server\share\...), every "X:\" of the folder (X its first character)
// becomes "\\server\X\". Otherwise the folder comes back unchanged.
QString AdjustNetworkFolder(const QString &dirPath, const QString &programPath);

// A recording as its name tells it: start and end to the minute.
struct NamedRecording {
    QString name;
    QDateTime start;
    QDateTime end;
};

// Time order of recordings: by start, then end, then name (letters in any case).
bool EarlierRecording(const NamedRecording &a, const NamedRecording &b);

// The recordings of the folder whose names run over the moment (start <= moment <= end, to the
// minute), in time order, among those of the moment's day and those across its midnights. When
// none does and the moment lies from 00:00 to 00:10 (23:50 to 23:59), the earliest recording
// that runs across that midnight, and those after it. midnightRule tells whether that rule chose.
QList<NamedRecording> RecordingsForMoment(const QString &folder, const QDateTime &moment, bool *midnightRule = nullptr);

// The recordings that come after the one named, in time order: those that start at or after its
// start and sort after it, on its start day and the day after, and on its end day and the day
// after. The one named itself is never among them.
QList<NamedRecording> RecordingsAfter(const QString &folder, const QString &name);

// The state of the window's lookup: what was searched for and the recording taken.
struct TLocalizador {
    QString sFolder;        // recording folder
    QTime dtHoraProcurada;     // the moment searched for
    QTime dtInicioArquivo;     // start of the recording taken, as its name records it
    QTime dtFimArquivo;        // its end
    bool bMeiaNoite = false;   // the last Play took a recording by the midnight-neighbour rule
    QString sArquivoAtual;     // the name taken, without folder; empty when none
    QString CurrentPath() const { return sFolder + QLatin1Char('/') + sArquivoAtual; }
};

} // namespace ts::player
