#pragma once
// What a recording says about itself in its AVI header, besides its streams:
// - the wall-clock time of its first picture, to the second, in the "IDIT" chunk of the header
//   list, as cameras write it ("Sat Dec 12 22:17:57 2026\n\0", local time); other tools read it
//   (ffprobe shows it as the file's creation_time);
// - the same moment to the millisecond, in a small chunk of ours beside it ("IDMS", the local time
//   as "yyyy-MM-ddTHH:mm:ss.zzz" and a NUL), as no standard chunk holds more than the second;
// - the program that wrote it, in the "ISFT" chunk of the "INFO" list.
// All are read from the chunks before the "movi" list; nothing here writes to a file.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace ts::avi {

// The "ISFT" text of every file our recorder writes.
inline constexpr char kSoftwareMark[] = "Tevra Sentrav Video";

// The IDIT text of a local time: "Www Mmm dd hh:mm:ss yyyy\n" and a NUL (26 bytes), English names.
QByteArray FormatDateText(const QDateTime &local);
// The local time an IDIT text names, to the second; accepts the form above (with or without the
// line break and NUL) and "yyyy:MM:dd hh:mm:ss" / "yyyy-MM-dd hh:mm:ss". Nothing for anything else.
std::optional<QDateTime> ParseDateText(QByteArrayView text);

// The IDMS text of a local time (24 bytes with its NUL), and the time it names (nothing for any
// other text).
QByteArray FormatMillisecondsText(const QDateTime &local);
std::optional<QDateTime> ParseMillisecondsText(QByteArrayView text);

// A whole chunk: id, little-endian size, data, and the pad byte an odd size needs.
QByteArray MakeChunk(const char (&id)[5], QByteArrayView data);
// A "LIST" chunk of the given type holding `chunks` (already whole chunks).
QByteArray MakeList(const char (&type)[5], QByteArrayView chunks);

struct HeaderInfo {
    bool avi = false;                 // a RIFF AVI file whose header could be walked
    // From IDIT, when present and readable; to the millisecond when IDMS names the same second.
    std::optional<QDateTime> start;
    QByteArray software;              // ISFT text without its trailing NULs; empty when absent
    bool Ours() const { return software == kSoftwareMark; }
};

// The first bytes of the file open at fd, read with pread, as far as the header goes: up to the
// first bytes of the movi list (a few KB for a recording), never more than `limit`, fewer when
// the file is shorter. The kernel's read-ahead is switched off for the descriptor, so that slow
// storage is asked for these bytes only.
QByteArray ReadHead(int fd, qsizetype limit = 1 << 20);

// Reads the header of the AVI open at fd (from offset 0, with pread; the offset is unchanged):
// what ReadHead reads. Never fails loudly: a file that is no AVI gives avi == false.
HeaderInfo ReadHeaderInfo(int fd);
// The same by path (opened read-only, non-blocking, without following a final link to a device).
HeaderInfo ReadHeaderInfo(const QString &path);
// The same on the first bytes of a file already read.
HeaderInfo ParseHeaderInfo(QByteArrayView head);

} // namespace ts::avi
