#include "avimeta.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::avi {
namespace {

std::uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16
        | std::uint32_t(u[3]) << 24;
}

QByteArray le32Bytes(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Found {
    std::optional<QDateTime> date, exact;
    QByteArray software;
};

// Walks the chunks of [pos, end) and the lists inside them, up to the movi list.
void walk(QByteArrayView head, qsizetype pos, qsizetype end, Found &found, int depth)
{
    while (pos + 8 <= end) {
        const char *p = head.data() + pos;
        const std::uint32_t size = le32(p + 4);
        const qsizetype dataEnd = pos + 8 + qsizetype(size);
        if (std::memcmp(p, "LIST", 4) == 0) {
            if (size < 4 || pos + 12 > end)
                return;
            if (std::memcmp(p + 8, "movi", 4) == 0)
                return; // the header ends where the data begins
            if (depth < 4)
                walk(head, pos + 12, std::min(dataEnd, end), found, depth + 1);
        } else if (dataEnd <= end) {
            const QByteArrayView data(p + 8, qsizetype(size));
            if (std::memcmp(p, "IDIT", 4) == 0 && !found.date) {
                found.date = ParseDateText(data);
            } else if (std::memcmp(p, "IDMS", 4) == 0 && !found.exact) {
                found.exact = ParseMillisecondsText(data);
            } else if (std::memcmp(p, "ISFT", 4) == 0 && found.software.isEmpty()) {
                QByteArray text = data.toByteArray();
                while (text.endsWith('\0'))
                    text.chop(1);
                found.software = text;
            }
        }
        if (dataEnd > end)
            return;
        pos = dataEnd + (size & 1);
    }
}

} // namespace

QByteArray FormatDateText(const QDateTime &local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    const QByteArray text = QByteArray(kDays[d.dayOfWeek() - 1]) + ' ' + kMonths[d.month() - 1] + ' '
        + QByteArray::number(d.day()).rightJustified(2, '0') + ' '
        + QByteArray::number(t.hour()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.minute()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.second()).rightJustified(2, '0') + ' '
        + QByteArray::number(d.year()).rightJustified(4, '0') + '\n';
    return text + '\0';
}

std::optional<QDateTime> ParseDateText(QByteArrayView view)
{
    QByteArray text = view.toByteArray();
    while (!text.isEmpty() && (text.endsWith('\0') || text.endsWith('\n') || text.endsWith('\r') || text.endsWith(' ')))
        text.chop(1);
    QDateTime result;
    if (text.size() == 24 && text[3] == ' ' && text[7] == ' ') {
        // "Www Mmm dd hh:mm:ss yyyy"
        int month = 0;
        for (int m = 0; m < 12; ++m)
            if (text.mid(4, 3) == kMonths[m])
                month = m + 1;
        const QDate date(text.mid(20, 4).toInt(), month, text.mid(8, 2).trimmed().toInt());
        const QTime time = QTime::fromString(QString::fromLatin1(text.mid(11, 8)), QStringLiteral("HH:mm:ss"));
        if (month && date.isValid() && time.isValid())
            result = QDateTime(date, time);
    } else if (text.size() == 19) {
        QByteArray iso = text;
        iso[4] = '-';
        iso[7] = '-';
        result = QDateTime::fromString(QString::fromLatin1(iso), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QByteArray FormatMillisecondsText(const QDateTime &local)
{
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + '\0';
}

std::optional<QDateTime> ParseMillisecondsText(QByteArrayView view)
{
    QByteArray text = view.toByteArray();
    while (text.endsWith('\0'))
        text.chop(1);
    if (text.size() != 23)
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!t.isValid())
        return std::nullopt;
    return t;
}

QByteArray MakeChunk(const char (&id)[5], QByteArrayView data)
{
    QByteArray chunk = QByteArray(id, 4) + le32Bytes(std::uint32_t(data.size())) + data.toByteArray();
    if (data.size() & 1)
        chunk += '\0';
    return chunk;
}

QByteArray MakeList(const char (&type)[5], QByteArrayView chunks)
{
    return QByteArray("LIST", 4) + le32Bytes(std::uint32_t(4 + chunks.size())) + QByteArray(type, 4)
        + chunks.toByteArray();
}

HeaderInfo ParseHeaderInfo(QByteArrayView head)
{
    HeaderInfo info;
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0
        || std::memcmp(head.data() + 8, "AVI ", 4) != 0)
        return info;
    info.avi = true;
    Found found;
    walk(head, 12, head.size(), found, 0);
    info.software = found.software;
    info.start = found.date;
    // The milliseconds count where they fall in the second the date chunk gives.
    if (found.date && found.exact && found.exact->date() == found.date->date()
        && found.exact->time().addMSecs(-found.exact->time().msec()) == found.date->time())
        info.start = found.exact;
    return info;
}

namespace {

// How many bytes the header takes as far as `head` shows it: to the first bytes of the movi list,
// or to the next top-level chunk header not yet read (each chunk is stepped over by its size).
qsizetype HeaderExtent(QByteArrayView head)
{
    constexpr qsizetype kMoviData = 16; // the movi list's header and its first chunk's name
    if (head.size() < 12)
        return 12;
    qsizetype pos = 12;
    while (pos + 12 <= head.size()) {
        const char *p = head.data() + pos;
        if (std::memcmp(p, "LIST", 4) == 0 && std::memcmp(p + 8, "movi", 4) == 0)
            return pos + 12 + kMoviData;
        const std::uint32_t size = le32(p + 4);
        pos += 8 + qsizetype(size) + (size & 1);
    }
    return pos + 12;
}

} // namespace

QByteArray ReadHead(int fd, qsizetype limit)
{
    // Only the bytes asked for: a recording's header is a few KB, and read-ahead would fetch
    // more than that from storage that may read 256 KB a second.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    QByteArray head;
    qsizetype want = std::min<qsizetype>(limit, 8192);
    while (head.size() < want) {
        const qsizetype got = head.size();
        head.resize(want);
        qsizetype end = got;
        while (end < want) {
            const ssize_t r = ::pread(fd, head.data() + end, size_t(want - end), end);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            end += r;
        }
        head.truncate(end);
        if (end < want)
            break; // the end of the file
        const qsizetype needed = HeaderExtent(head);
        if (needed <= head.size())
            break;
        // Read on in steps that grow, so a header of many chunks costs few reads.
        want = std::min(limit, std::max(needed, 2 * head.size()));
    }
    return head;
}

HeaderInfo ReadHeaderInfo(int fd)
{
    return ParseHeaderInfo(ReadHead(fd));
}

HeaderInfo ReadHeaderInfo(const QString &path)
{
    // The type is checked before the open: opening some devices has side effects.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    HeaderInfo info;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        info = ReadHeaderInfo(fd);
    ::close(fd);
    return info;
}

} // namespace ts::avi
