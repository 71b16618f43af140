#include "inifile.h"

#include "resstrings.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace ts {

EIniWriteError::EIniWriteError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

TIniFile::TIniFile(QString fileName) : m_fileName(std::move(fileName)) {}

namespace {

// "[name]" with blanks allowed around; returns the trimmed name, or a null string.
QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith(u'[') )
        return {};
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

bool splitKey(const QString &line, QString &key, QString &value)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1);
    return !key.isEmpty();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList TIniFile::readLines(bool *exists) const
{
    QFile f(m_fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (exists)
            *exists = false;
        return {};
    }
    if (exists)
        *exists = true;
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool TIniFile::lookup(const QStringList &lines, const QString &section, const QString &key,
                      QString *value) const
{
    bool inSection = false;
    for (const QString &line : lines) {
        const QString name = sectionName(line);
        if (!name.isNull()) {
            inSection = sameName(name, section);
            continue;
        }
        if (!inSection)
            continue;
        QString k, v;
        if (splitKey(line, k, v) && sameName(k, key)) {
            if (value)
                *value = v;
            return true;
        }
    }
    return false;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    QString raw;
    if (!lookup(readLines(), section, key, &raw))
        return def;
    return ValueAsRead(raw);
}

QString TIniFile::ValueAsRead(const QString &raw)
{
    QString v = raw.trimmed();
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
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    if (t.startsWith(u'$')) {
        n = t.mid(1).toLongLong(&ok, 16);
        if (ok && !t.mid(1).isEmpty() && t.mid(1).front().isLetterOrNumber())
            ok = n <= 0xFFFFFFFFLL;
        else
            ok = false;
        if (ok && n > 0x7FFFFFFF)
            n = static_cast<int>(static_cast<quint32>(n)); // hexadecimal wraps like a 32-bit pattern
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        n = digits.toLongLong(&ok, 16);
        ok = ok && !digits.isEmpty() && digits.front().isLetterOrNumber() && n <= 0xFFFFFFFFLL;
        if (ok && n > 0x7FFFFFFF)
            n = static_cast<int>(static_cast<quint32>(n));
    } else {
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
    QString raw;
    if (!lookup(readLines(), section, key, &raw))
        return def;
    int v = 0;
    return StrToInt(raw, v) ? v : def;
}

bool TIniFile::SectionExists(const QString &section) const
{
    for (const QString &line : readLines()) {
        const QString name = sectionName(line);
        if (!name.isNull() && sameName(name, section))
            return true;
    }
    return false;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return lookup(readLines(), section, key, nullptr);
}

bool TIniFile::IsSingleLine(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return false;
    }
    return true;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    if (!IsSingleLine(section) || !IsSingleLine(key) || !IsSingleLine(value))
        throw EIniValueError(QStringLiteral("A line break is not allowed in a setting; %1 was not changed")
                                 .arg(m_fileName));
    const auto fail = [this]() {
        QString msg = res::LoadResString(res::SUnableToWriteTo);
        msg.replace(QLatin1String("%s"), m_fileName);
        throw EIniWriteError(msg);
    };

    bool exists = false;
    QStringList lines = readLines(&exists);
    if (exists) {
        // A file without any write permission bit is read-only, as the read-only attribute
        // makes it on other systems (and even for a privileged user).
        struct stat st {};
        if (::stat(QFile::encodeName(m_fileName).constData(), &st) == 0
            && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            fail();
        if (!QFileInfo(m_fileName).isFile())
            fail();
    }

    const QString newLine = key + u'=' + value;
    int sectionStart = -1;
    int lastContent = -1; // last non-blank line of the section
    bool done = false;
    for (int i = 0; i < lines.size() && !done; ++i) {
        const QString name = sectionName(lines[i]);
        if (!name.isNull()) {
            if (sectionStart >= 0)
                break; // next section: the key is missing in ours
            if (sameName(name, section)) {
                sectionStart = i;
                lastContent = i;
            }
            continue;
        }
        if (sectionStart < 0)
            continue;
        QString k, v;
        if (splitKey(lines[i], k, v) && sameName(k, key)) {
            lines[i] = k + u'=' + value; // keeps the key's own spelling
            done = true;
        } else if (!lines[i].trimmed().isEmpty()) {
            lastContent = i;
        }
    }
    if (!done) {
        if (sectionStart >= 0) {
            lines.insert(lastContent + 1, newLine);
        } else {
            lines.append(u'[' + section + u']');
            lines.append(newLine);
        }
    }

    QSaveFile out(m_fileName);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        fail();
    const QByteArray bytes = (lines.join(u'\n') + u'\n').toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit())
        fail();
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

} // namespace ts
