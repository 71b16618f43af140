#pragma once
// Profile (INI) files with the rules of the Windows profile functions: section and key names
// match regardless of letter case, a missing key is appended at the end of its section, a
// missing section at the end of the file, and every other line is kept byte for byte.
//
// The file is read once, when the object is made. Only a regular file of at most MaxFileSize
// bytes is read; anything else (a FIFO, a device, a file too large or unreadable) is refused:
// reads then give their defaults, writes throw EIniWriteError and the file is left as it is.
//
// Lines are read as UTF-8; a line that is not valid UTF-8 is read in Windows-1252, the code
// page Windows programs of this kind wrote. A key that already reads as the value written is
// left as it stands, so a value in another encoding survives every save unchanged. New and
// changed lines are written in UTF-8, with the file's own line ends.
//
// Each write reaches the file at once (read again just before), unless it lies between
// BeginUpdate and EndUpdate, which write the file once for all of them.
#include <QByteArray>
#include <QList>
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

    // Largest settings file that is read (far above what the programs write, a few hundred bytes).
    static constexpr qint64 MaxFileSize = 1024 * 1024;
    // Longest text a read returns (the profile functions' buffer of 2048 less the terminator).
    static constexpr int MaxValueLength = 2047;

    enum class State { Missing, Loaded, Refused };
    State FileState() const { return m_state; }
    // Why a file was refused, for the operator (empty unless refused).
    QString RefusalMessage() const { return m_refusal; }
    // The resource string of that message (0 unless refused), and the system's reason it adds
    // (empty when it adds none), for a program that says it in words of its own.
    int RefusalIdentifier() const { return m_refusalId; }
    QString RefusalDetail() const { return m_refusalDetail; }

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

    void BeginUpdate();
    // Writes the file when a write since BeginUpdate changed it; throws EIniWriteError.
    void EndUpdate();

    // False when `text` holds a line break (CR, LF) or a NUL, which would end its line in the
    // file and let the rest read as further keys or sections. Input fields use it to refuse
    // such text where it is entered.
    static bool IsSingleLine(const QString &text);

    // Parses text the way ReadInteger does; false when it is not a whole number.
    static bool StrToInt(const QString &text, int &value);

    // The text of one line of the file: UTF-8, or Windows-1252 when it is not valid UTF-8.
    static QString DecodeLine(const QByteArray &bytes);

private:
    struct Line {
        QByteArray bytes; // as in the file, without its line end
        QByteArray end;   // "\n", "\r\n" or empty for a last line without one
        QString section;  // the section name when the line opens one, else null
        QString key;      // the key when the line is "key=value", else empty
        QString value;    // the raw value behind "="
    };
    void load();
    void parse(const QByteArray &bytes);
    static Line makeLine(QByteArray bytes, QByteArray end);
    int find(const QString &section, const QString &key) const;
    void save();
    [[noreturn]] void failWrite() const;

    QString m_fileName;
    State m_state = State::Missing;
    QString m_refusal;
    int m_refusalId = 0;
    QString m_refusalDetail;
    QList<Line> m_lines;
    int m_updating = 0;
    bool m_dirty = false;
};

} // namespace ts
