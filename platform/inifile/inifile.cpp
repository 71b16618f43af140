/*
 * Reads and rewrites an INI file and keeps every line it does not change byte for byte. Loading
 * turns the file into Line records that hold the raw bytes, the line end and the parsed section,
 * key and value. Reads search these records and writes edit them, then save joins all the bytes
 * back and replaces the file. A file that cannot be read within the limits leaves the object
 * refused and every write throws, while a missing file reads as empty until a write creates it.
 */
#include "inifile.h"

#include "resstrings.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts {

EIniWriteError::EIniWriteError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

namespace {

// "[name]" with blanks allowed around; returns the trimmed name, or a null string.
QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    // Text after the closing bracket is ignored: "[Main] ; note" gives Main.
    if (t.size() < 2 || !t.startsWith(u'['))
        return {};
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString message(int identifier, const QString &path)
{
    QString text = res::LoadResString(identifier);
    text.replace(QLatin1String("%s"), path);
    return text;
}

// Windows-1252 at 0x80..0x9F; the other bytes are the same as in Latin-1. Bytes the code page
// leaves undefined map to the control character of the same number, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

TIniFile::TIniFile(QString fileName) : m_fileName(std::move(fileName))
{
    load();
}

QString TIniFile::DecodeLine(const QByteArray &bytes)
{
    // Each line is tried as UTF-8 on its own, and any invalid sequence makes the whole line read
    // as Windows-1252 instead.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Each byte becomes one character: bytes 0x80..0x9F go through the table, and every other byte
    // becomes the character of the same number.
    text.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

TIniFile::Line TIniFile::makeLine(QByteArray bytes, QByteArray end)
{
    Line line;
    line.bytes = std::move(bytes);
    line.end = std::move(end);
    QString text = DecodeLine(line.bytes);
    // A leading byte order mark is dropped so that it does not become part of a section or key
    // name.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    line.section = sectionName(text);
    if (line.section.isNull()) {
        // A line that is neither a section nor contains '=' keeps an empty key, so comments and
        // blank lines never match a lookup.
        const qsizetype eq = text.indexOf(u'=');
        if (eq >= 0) {
            line.key = text.left(eq).trimmed();
            line.value = text.mid(eq + 1);
        }
    }
    return line;
}

void TIniFile::parse(const QByteArray &bytes)
{
    m_lines.clear();
    qsizetype start = 0;
    while (start < bytes.size()) {
        // Lines split at LF, and a CR just before it is kept in the line end: "a=1" CR LF "b=2"
        // gives a=1 ending CR LF and b=2 with no end, which save writes back unchanged.
        const qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            m_lines.append(makeLine(bytes.mid(start), {}));
            break;
        }
        qsizetype stop = nl;
        if (stop > start && bytes[stop - 1] == '\r')
            --stop;
        m_lines.append(makeLine(bytes.mid(start, stop - start), bytes.mid(stop, nl + 1 - stop)));
        start = nl + 1;
    }
}

void TIniFile::load()
{
    m_lines.clear();
    m_refusal.clear();
    m_refusalId = 0;
    m_refusalDetail.clear();
    // Every load starts empty and Missing; only a file that opens and reads within the limits ends
    // Loaded.
    m_state = State::Missing;
    // Not blocking: a FIFO in the file's place must not hold the program.
    const int fd = ::open(QFile::encodeName(m_fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A file or folder that does not exist is no error: the object stays Missing and the first
        // write creates the file.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        m_state = State::Refused;
        m_refusalId = res::SIniUnreadable;
        m_refusalDetail = QString::fromLocal8Bit(std::strerror(errno));
        m_refusal = message(m_refusalId, m_fileName) + QStringLiteral(" (") + m_refusalDetail + u')';
        return;
    }
    struct stat st {};
    QByteArray bytes;
    int refusal = 0;
    // Directories, devices and FIFOs are refused, and so is any file whose stated size is over the
    // ceiling.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = res::SIniNotRegular;
    } else if (st.st_size > MaxFileSize) {
        refusal = res::SIniTooLarge;
    } else {
        // One byte more than the ceiling tells a file that grew meanwhile.
        bytes.resize(MaxFileSize + 1);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                refusal = res::SIniUnreadable;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        if (!refusal && got > MaxFileSize)
            refusal = res::SIniTooLarge;
    }
    ::close(fd);
    if (refusal) {
        m_state = State::Refused;
        m_refusalId = refusal;
        m_refusal = message(refusal, m_fileName);
        return;
    }
    m_state = State::Loaded;
    parse(bytes);
}

int TIniFile::find(const QString &section, const QString &key) const
{
    bool inSection = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        // Each section header turns the search on or off, so keys in a section split into several
        // blocks are all found, and keys before any header never match; the first matching key
        // wins.
        if (!line.section.isNull())
            inSection = sameName(line.section, section);
        else if (inSection && !line.key.isEmpty() && sameName(line.key, key))
            return i;
    }
    return -1;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const int i = find(section, key);
    return i < 0 ? def : ValueAsRead(m_lines[i].value);
}

QString TIniFile::ValueAsRead(const QString &raw)
{
    QString v = raw.trimmed();
    // Matching quotes at both ends are stripped after trimming, so "a b" reads as a b, while a
    // lone quote stays.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    if (v.size() > MaxValueLength)
        v.truncate(MaxValueLength);
    return v;
}

bool TIniFile::StrToInt(const QString &text, int &value)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    qlonglong n = 0;
    bool negative = false;
    // One sign may come before the number, a hexadecimal one included: "-$10" gives -16.
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    if (t.startsWith(u'$')) {
        n = t.mid(1).toLongLong(&ok, 16);
        // The first digit must be a letter or number, which rejects a second sign or a blank after
        // the prefix.
        if (ok && !t.mid(1).isEmpty() && t.mid(1).front().isLetterOrNumber())
            ok = n <= 0xFFFFFFFFLL;
        else
            ok = false;
        // With this wrap, "$FFFFFFFF" gives -1 and "$80000000" gives -2147483648.
        if (ok && n > 0x7FFFFFFF)
            n = static_cast<int>(static_cast<quint32>(n)); // hexadecimal wraps like a 32-bit pattern
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        n = digits.toLongLong(&ok, 16);
        ok = ok && !digits.isEmpty() && digits.front().isLetterOrNumber() && n <= 0xFFFFFFFFLL;
        if (ok && n > 0x7FFFFFFF)
            n = static_cast<int>(static_cast<quint32>(n));
    } else {
        // Decimal needs a digit first, and the limit is one higher when negative, so -2147483648
        // is accepted and 2147483648 is not.
        ok = !t.isEmpty() && t.front().isDigit();
        if (ok)
            n = t.toLongLong(&ok, 10);
        ok = ok && n <= 0x7FFFFFFFLL + (negative ? 1 : 0);
    }
    if (!ok)
        return false;
    value = static_cast<int>(negative ? -n : n);
    return true;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const int i = find(section, key);
    int v = 0;
    // A missing key and a value that is not a number both give the default.
    return i >= 0 && StrToInt(m_lines[i].value, v) ? v : def;
}

bool TIniFile::SectionExists(const QString &section) const
{
    for (const Line &line : m_lines)
        if (!line.section.isNull() && sameName(line.section, section))
            return true;
    return false;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return find(section, key) >= 0;
}

bool TIniFile::IsSingleLine(const QString &text)
{
    for (const QChar c : text) {
        // A CR or LF would split the setting into two lines when the file is read back.
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return false;
    }
    return true;
}

void TIniFile::failWrite() const
{
    throw EIniWriteError(message(res::SUnableToWriteTo, m_fileName));
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    if (!IsSingleLine(section) || !IsSingleLine(key) || !IsSingleLine(value))
        throw EIniValueError(QStringLiteral("A line break is not allowed in a setting; %1 was not changed")
                                 .arg(m_fileName));
    // A file refused at load is never overwritten: the write throws the refusal message.
    if (m_state == State::Refused)
        throw EIniWriteError(m_refusal);

    // The file's own line end for new lines.
    QByteArray end("\n");
    // New lines take the end of the first line that has one, so a CR LF file stays CR LF, and a
    // file with no line end gets LF.
    for (const Line &line : m_lines)
        if (!line.end.isEmpty()) {
            end = line.end;
            break;
        }

    const int found = find(section, key);
    if (found >= 0) {
        Line &line = m_lines[found];
        // The value is compared after trimming and quote stripping, so writing the same value
        // again changes nothing, marks nothing dirty and saves nothing.
        if (ValueAsRead(line.value) == value)
            return; // reads as the value already: the line stays as it is
        line = makeLine((line.key + u'=' + value).toUtf8(), line.end); // the key keeps its spelling
    } else {
        int at = -1;
        bool inSection = false;
        // The key goes after the last non-blank line of the first section with that name, and
        // blank lines before the next section stay after it. With [A], x=1, a blank line and [B],
        // writing y to A inserts y=2 right after x=1.
        for (int i = 0; i < m_lines.size(); ++i) {
            const Line &line = m_lines[i];
            if (!line.section.isNull()) {
                if (inSection)
                    break; // the next section: the key goes at the end of ours
                inSection = sameName(line.section, section);
                if (inSection)
                    at = i;
            } else if (inSection && !line.bytes.trimmed().isEmpty()) {
                at = i;
            }
        }
        QList<Line> added;
        if (at < 0) {
            // With no such section, a header and the key go after the last line, or at the start
            // of an empty file.
            at = int(m_lines.size()) - 1;
            added.append(makeLine((u'[' + section + u']').toUtf8(), end));
        }
        added.append(makeLine((key + u'=' + value).toUtf8(), end));
        if (at >= 0 && m_lines[at].end.isEmpty())
            m_lines[at].end = end; // a last line without a line end gets one before the new lines
        for (int k = 0; k < added.size(); ++k)
            m_lines.insert(at + 1 + k, added[k]);
    }
    m_dirty = true;
    // Inside a BeginUpdate block, the save waits for the outermost EndUpdate.
    if (!m_updating)
        save();
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::BeginUpdate()
{
    ++m_updating;
}

void TIniFile::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing; only the outermost one saves, and
    // only when something was written.
    if (m_updating > 0 && --m_updating == 0 && m_dirty)
        save();
}

void TIniFile::save()
{
    // Only a file that was loaded has its permission bits checked, because a missing file has
    // nothing to check.
    if (m_state == State::Loaded) {
        // A file without any write permission bit is read-only, as the read-only attribute
        // makes it on other systems (and even for a privileged user).
        struct stat st {};
        if (::stat(QFile::encodeName(m_fileName).constData(), &st) == 0 &&
            (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            failWrite();
    }
    QByteArray bytes;
    for (const Line &line : m_lines)
        bytes += line.bytes + line.end;
    QSaveFile out(m_fileName);
    // The new content goes to a temporary file that commit renames over the old one. With no
    // direct-write fallback, a folder where no temporary file can be made fails the save instead
    // of overwriting the file in place.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        failWrite();
    if (out.write(bytes) != bytes.size() || !out.commit())
        failWrite();
    // This is reached only after a successful commit; when a write fails, the throw leaves the
    // lines dirty for a later save.
    m_dirty = false;
    m_state = State::Loaded;
}

} // namespace ts
