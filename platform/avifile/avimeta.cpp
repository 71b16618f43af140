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

constexpr qsizetype kHeadLimit = 1 << 20;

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

// Walks the chunks of [pos, end) and the lists inside them, up to the movi list.
void walk(QByteArrayView head, qsizetype pos, qsizetype end, HeaderInfo &info, int depth)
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
                walk(head, pos + 12, std::min(dataEnd, end), info, depth + 1);
        } else if (dataEnd <= end) {
            const QByteArrayView data(p + 8, qsizetype(size));
            if (std::memcmp(p, "IDIT", 4) == 0 && !info.start) {
                info.start = ParseDateText(data);
            } else if (std::memcmp(p, "ISFT", 4) == 0 && info.software.isEmpty()) {
                QByteArray text = data.toByteArray();
                while (text.endsWith('\0'))
                    text.chop(1);
                info.software = text;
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
    walk(head, 12, head.size(), info, 0);
    return info;
}

QByteArray ReadHead(int fd, qsizetype limit)
{
    QByteArray head(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t r = ::pread(fd, head.data() + got, size_t(head.size() - got), got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    head.truncate(got);
    return head;
}

HeaderInfo ReadHeaderInfo(int fd)
{
    return ParseHeaderInfo(ReadHead(fd, kHeadLimit));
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
