/*
 * Reads recordings' file names to find those that hold a moment or follow a given recording, and
 * lists folders through a shared copy of their names. ListarArquivos stats the folder and, under
 * one mutex, reuses the last listing while the folder's stamp is unchanged and the copy is
 * trusted, otherwise lists the folder again; it keeps each pattern's sorted matches with that
 * listing. Recordings turns the matched names into start and end times with the name parsers.
 * SortUnique puts them in EarlierRecording order and drops repeated names, and RecordingsForMoment
 * and RecordingsAfter then filter that list. Calls from several threads take turns on the lock for
 * the whole listing and match.
 */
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

// Two digits per part; the year is folded into 0-99 so a negative year's negative remainder still
// gives two digits: 15 March 2024 gives "150324", year -5 gives "95".
QString DayCode(const QDate &dayDate)
{
    return QStringLiteral("%1%2%3")
        .arg(dayDate.day(), 2, 10, QLatin1Char('0'))
        .arg(dayDate.month(), 2, 10, QLatin1Char('0'))
        .arg(((dayDate.year() % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
}

QString DayPattern(const QString &startCode, const QString &endCode)
{
    // With start code "150324" and end code "160324" this gives "150324*a160324*.avi"; each '*'
    // takes the four digits of a time.
    return startCode + QStringLiteral("*a") + endCode + QStringLiteral("*.avi");
}

namespace {

bool SameLetter(QChar a, QChar b)
{
    // Plain equality is tried before case folding, which compares one character at a time.
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

} // namespace

// On a mismatch after a '*', the walk returns to just after that star and lets it take one more
// name character. For "ab.avi" against "*.avi", the star first takes nothing, then "a", then "ab",
// after which ".avi" matches to the end. An empty pattern matches only an empty name.
bool MatchesPattern(const QString &itemName, const QString &patternText)
{
    // Greedy match with one back-tracking point: the last '*' seen.
    qsizetype n = 0, p = 0;
    // star is the pattern index of the last '*' (-1 before any); retorno is the name index that
    // star's run is retried from, moved on by one at each back-track.
    qsizetype star = -1, retorno = 0;
    while (n < itemName.size()) {
        if (p < patternText.size() && patternText[p] == QLatin1Char('*')) {
            star = p++;
            retorno = n;
        } else if (p < patternText.size() && (patternText[p] == QLatin1Char('?') || SameLetter(patternText[p], itemName[n]))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++retorno;
        } else {
            return false;
        }
    }
    // Once the name is used up, only '*'s may remain, each taking nothing: "abc" matches "abc*"
    // but not "abc?".
    while (p < patternText.size() && patternText[p] == QLatin1Char('*'))
        ++p;
    return p == patternText.size();
}

namespace {

// What identifies a state of a folder's list of names.
struct FolderStamp {
    dev_t dispositivo = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec change{};   // moves with every change of the entry, even when its times are set back
    // Every field must match to the nanosecond, so any step of either time, even backwards, or
    // another folder at the same path, marks the copy stale.
    bool operator==(const FolderStamp &o) const
    {
        return dispositivo == o.dispositivo && inode == o.inode && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && change.tv_sec == o.change.tv_sec
               && change.tv_nsec == o.change.tv_nsec;
    }
};

// stat follows symbolic links, so a link to a folder stamps the folder it points to; false when
// stat fails or the entry is not a directory.
bool Stamp(const QString &dirPath, FolderStamp &c)
{
    struct stat st {};
    if (::stat(QFile::encodeName(dirPath).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    c.dispositivo = st.st_dev;
    c.inode = st.st_ino;
    c.modified = st.st_mtim;
    c.change = st.st_ctim;
    return true;
}

// The last folder listed: its names as one block of NUL-ended bytes, and the sorted matches of
// each pattern asked for since (a day's worth of names, not the folder's).
struct FolderCopy {
    QString dirPath;
    FolderStamp stamp;
    bool trusted = false;   // read long enough after its last change to trust the stamp
    QByteArray nameList;
    QHash<QString, QStringList> byPattern;
};

std::mutex g_copyMutex;
FolderCopy g_copy;               // guarded by g_copyMutex
// Counts real listings for FolderReads; atomic so it can be read without taking g_copyMutex.
std::atomic<quint64> g_reads{0};

// A change within this span of the listing might carry the same modification time on a file
// system with coarse times: such a listing is used once and read again next time.
constexpr qint64 kStampMarginNs = 2000000000;

// Every name of the folder but "." and "..", each followed by a NUL; false when it cannot be read.
bool ReadNames(const QString &dirPath, QByteArray &nameList)
{
    // The names stay in the file system's byte encoding; they are decoded only while matching. On
    // failure nameList is left untouched.
    DIR *d = ::opendir(QFile::encodeName(dirPath).constData());
    if (!d)
        return false;
    nameList.clear();
    while (const dirent *e = ::readdir(d)) {
        // Only "." and ".." are skipped here; other names starting with '.' are dropped at match
        // time.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        nameList.append(e->d_name, qsizetype(strlen(e->d_name)) + 1);
    }
    ::closedir(d);
    // The block lives on in the shared copy, so spare capacity is given back.
    nameList.squeeze();
    return true;
}

} // namespace

quint64 FolderReads() { return g_reads.load(); }

void ListarArquivos(const QString &searchPath, QStringList &items)
{
    const qsizetype slash = searchPath.lastIndexOf(QLatin1Char('/'));
    const QString dirPath = slash < 0 ? QStringLiteral(".") : searchPath.left(slash);
    const QString patternText = slash < 0 ? searchPath : searchPath.mid(slash + 1);
    // A path without a slash searches ".", and one with only a leading slash ("/x*.avi") leaves an
    // empty folder part, searched as "/".
    const QString folderPath = dirPath.isEmpty() ? QStringLiteral("/") : dirPath;

    FolderStamp stamp;
    if (!Stamp(folderPath, stamp))
        return;   // a missing folder lists nothing

    // Taken after the stat so a missing folder returns without waiting; held to the end so
    // nameList and byPattern cannot be replaced by another caller mid-match.
    std::lock_guard lock(g_copyMutex);
    if (!(g_copy.trusted && g_copy.dirPath == folderPath && g_copy.stamp == stamp)) {
        timespec agora{};
        clock_gettime(CLOCK_REALTIME, &agora);
        // The reset drops byPattern, so matches of an old listing are never given for a new one.
        g_copy = FolderCopy{};
        g_copy.dirPath = folderPath;
        g_copy.stamp = stamp;
        // On a failed listing the copy is left untrusted with no names, nothing is added to items,
        // and the next call tries again.
        if (!ReadNames(folderPath, g_copy.nameList))
            return;
        // Age of the folder's last change when the clock was read: clock at 100.5 s and
        // modification at 99.0 s give 1.5e9 ns, under the 2e9 margin, so the copy is not trusted.
        const qint64 ageNs = (qint64(agora.tv_sec) - stamp.modified.tv_sec) * 1000000000
                               + (agora.tv_nsec - stamp.modified.tv_nsec);
        FolderStamp later;
        // The second stamp, taken only once the age passes the margin, must equal the first, so a
        // change made during the listing also leaves the copy untrusted.
        g_copy.trusted = ageNs > kStampMarginNs && Stamp(folderPath, later) && later == stamp;
        ++g_reads;
    }
    // Keyed by the exact pattern text, so patterns that differ only in case are matched and stored
    // apart.
    auto it = g_copy.byPattern.find(patternText);
    if (it == g_copy.byPattern.end()) {
        QStringList matches;
        const char *p = g_copy.nameList.constData();
        const char *endsAt = p + g_copy.nameList.size();
        while (p < endsAt) {
            const qsizetype n = qsizetype(strlen(p));
            if (*p != '.') {
                // fromRawData wraps the bytes in place; decodeName turns them into text with the
                // file-name encoding.
                const QString itemName = QFile::decodeName(QByteArray::fromRawData(p, n));
                if (MatchesPattern(itemName, patternText))
                    matches.append(itemName);
            }
            p += n + 1;
        }
        std::stable_sort(matches.begin(), matches.end(), [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        it = g_copy.byPattern.insert(patternText, matches);
    }
    // items may already hold names, so the whole list is sorted again, not just the part added.
    items.append(*it);
    std::stable_sort(items.begin(), items.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

namespace {

// -1 when fewer than two characters remain or either is not an ASCII digit: "07" gives 7, "7a"
// gives -1.
int TwoDigits(const QString &itemName, qsizetype pos)
{
    if (pos + 2 > itemName.size())
        return -1;
    const QChar a = itemName[pos], b = itemName[pos + 1];
    if (a < QLatin1Char('0') || a > QLatin1Char('9') || b < QLatin1Char('0') || b > QLatin1Char('9'))
        return -1;
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

QTime TimeAt(const QString &itemName, qsizetype pos)
{
    const int h = TwoDigits(itemName, pos);
    const int m = TwoDigits(itemName, pos + 2);
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return {};
    return QTime(h, m);
}

} // namespace

// The start time sits after the six characters of the start day, the end time after the start's
// ten, the 'a' and the end day's six: "1503242350a1603240015.avi" gives 23:50 and 00:15.
QTime NameStartTime(const QString &itemName) { return TimeAt(itemName, 6); }
QTime NameEndTime(const QString &itemName) { return TimeAt(itemName, 17); }

namespace {

QDateTime DateTimeAt(const QString &itemName, qsizetype pos)
{
    const int d = TwoDigits(itemName, pos), m = TwoDigits(itemName, pos + 2), a = TwoDigits(itemName, pos + 4);
    // A day that does not exist in that month, such as 31 February, makes an invalid QDate, caught
    // below.
    const QDate dayDate = d < 0 || m < 0 || a < 0 ? QDate() : QDate(2000 + a, m, d);
    const QTime hora = TimeAt(itemName, pos + 6);
    if (!dayDate.isValid() || !hora.isValid())
        return {};
    return QDateTime(dayDate, hora);
}

} // namespace

// The end is read from index 11, after the ten characters of the start and the 'a'. A name that
// carries only its start therefore has an invalid end.
QDateTime RecordingStart(const QString &itemName) { return DateTimeAt(itemName, 0); }
QDateTime RecordingEnd(const QString &itemName) { return DateTimeAt(itemName, 11); }

// With program path \\srv\share\app.exe, the search for a backslash from index 3 finds the one
// after "srv", so server is "srv\", and folder "D:\rec" becomes "\\srv\D\rec". With no backslash
// after the server name, server is the rest of the path from its third character.
QString AdjustNetworkFolder(const QString &dirPath, const QString &programPath)
{
    const QString doubleSlash = QStringLiteral("\\\\");
    if (dirPath.isEmpty() || !programPath.contains(doubleSlash))
        return dirPath;
    // Server name and the backslash after it: from the third character of the program path.
    const qsizetype serverEnd = programPath.indexOf(QLatin1Char('\\'), 3);
    const QString server = serverEnd < 0 ? programPath.mid(2)
                                             : programPath.mid(2, serverEnd - 2 + 1);
    const QString unit = dirPath.left(1);
    QString result = dirPath;
    result.replace(unit + QStringLiteral(":\\"), doubleSlash + server + unit + QLatin1Char('\\'),
                      Qt::CaseSensitive);
    return result;
}

// Names that differ only in case, with equal start and end, compare equal, so std::sort leaves
// their order unspecified.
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
        NamedRecording r{n, RecordingStart(n), RecordingEnd(n)};
        // A name without a readable end, or whose end precedes its start, gives no recording.
        if (r.start.isValid() && r.end.isValid() && r.start <= r.end)
            out.append(r);
    }
}

// Equal names give equal times and so sort together, where std::unique removes the repeats.
void SortUnique(QList<NamedRecording> &list)
{
    std::sort(list.begin(), list.end(), EarlierRecording);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const NamedRecording &a, const NamedRecording &b) { return a.name == b.name; }),
               list.end());
}

} // namespace

// For 15 March 2024 the three patterns take names from that day to that day, from the 14th to the
// 15th, and from the 15th to the 16th.
QList<NamedRecording> RecordingsForMoment(const QString &folder, const QDateTime &moment, bool *midnightRule)
{
    if (midnightRule)
        *midnightRule = false;
    const QDate day = moment.date();
    const QString code = DayCode(day);
    const QString before = DayCode(day.addDays(-1));
    const QString after = DayCode(day.addDays(1));
    QList<NamedRecording> all;
    Recordings(folder, DayPattern(code, code), all);
    Recordings(folder, DayPattern(before, code), all);
    Recordings(folder, DayPattern(code, after), all);
    SortUnique(all);

    QList<NamedRecording> covering;
    // Both ends count and the names are to the minute: a "…2350a…0015" recording covers 23:50:00
    // through 00:15:00, so 00:15:30 falls outside.
    for (const NamedRecording &r : std::as_const(all))
        if (r.start <= moment && moment <= r.end)
            covering.append(r);
    if (!covering.isEmpty())
        return covering;

    // The midnight neighbours: the earliest recording across that midnight, and what follows it.
    const QTime t = moment.time();
    QString from, to;
    // Only the minute is checked, so 00:10:59 is inside the window and 00:11:00 is not.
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
    // The first recording in time order whose name starts on `from` and ends on `to` opens the
    // list, and every later one in all is then taken, whatever its days.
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

// A name whose start or end cannot be read gives an empty list.
QList<NamedRecording> RecordingsAfter(const QString &folder, const QString &name)
{
    const NamedRecording current{name, RecordingStart(name), RecordingEnd(name)};
    if (!current.start.isValid() || !current.end.isValid())
        return {};
    // A recording from 15 March 23:50 to 16 March 00:15 gives the days 15, 16, 16 and 17, reduced
    // by the sort and unique to 15, 16 and 17.
    QList<QDate> days{current.start.date(), current.start.date().addDays(1), current.end.date(),
                      current.end.date().addDays(1)};
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    QList<NamedRecording> all;
    for (const QDate &d : std::as_const(days))
        Recordings(folder, DayCode(d) + QStringLiteral("*a*.avi"), all);
    SortUnique(all);
    QList<NamedRecording> next;
    // A recording with the same start but an earlier end sorts before the named one and is left
    // out; the named one is left out by its name.
    for (const NamedRecording &r : std::as_const(all))
        if (r.name != name && r.start >= current.start && EarlierRecording(current, r))
            next.append(r);
    return next;
}

} // namespace ts::player
