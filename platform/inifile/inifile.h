#pragma once
// Profile (INI) files with the rules of the Windows profile functions: section and key names
// match regardless of letter case, a missing key is appended at the end of its section, a
// missing section at the end of the file, and every other line is kept as it stands.
// Each call opens the file for its own duration; a write that fails throws EIniWriteError.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace ts {

class EIniWriteError : public std::runtime_error {
public:
    explicit EIniWriteError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A value that would not stay on its own line: refused before anything is written.
class EIniValueError : public EIniWriteError {
public:
    using EIniWriteError::EIniWriteError;
};

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return m_fileName; }

    // Longest text a read returns (the profile functions' buffer of 2048 less the terminator).
    static constexpr int MaxValueLength = 2047;

    // The value as the profile functions give it: blanks around it removed, one pair of
    // enclosing quotes removed, cut to MaxValueLength; the default when the key is missing.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // What ReadString gives back for a value written as `raw`.
    static QString ValueAsRead(const QString &raw);
    // A whole number in decimal, "0x"/"0X" hexadecimal or "$" hexadecimal; otherwise the default.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Throws EIniValueError, and writes nothing, when the section, key or value would not fit
    // on one line (see IsSingleLine); EIniWriteError when the file cannot be written.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);

    // False when `text` holds a line break (CR, LF) or a NUL, which would end its line in the
    // file and let the rest read as further keys or sections. Input fields use it to refuse
    // such text where it is entered.
    static bool IsSingleLine(const QString &text);

    // Parses text the way ReadInteger does; false when it is not a whole number.
    static bool StrToInt(const QString &text, int &value);

private:
    bool lookup(const QStringList &lines, const QString &section, const QString &key,
                QString *value) const;
    QStringList readLines(bool *exists = nullptr) const;

    QString m_fileName;
};

} // namespace ts
