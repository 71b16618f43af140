// lcfgen: builds the resources of a language library from a translation source.
//
//   lcfgen <source.tsv> <output folder>
//
// writes <output folder>/library.rc and one data file per resource, ready for windres + ld.
//
// Translation source: UTF-8, tab-separated, one row per text.
//   # comment                      (also blank lines)
//   @languages <lcid> <lcid> ...   once, before the rows: the languages, in column order
//   @class <CLASS>                 a form-text resource for the class even if it has no rows
//   <CLASS> <key> <text> ...       a form text: class name, "component-property.path" key
//   string <identifier> <text> ... a resource string of the program's string table
// A text cell left empty means "no text in that language"; "\e" is the empty text; "\t",
// "\n" and "\\" are a tab, a line break and a backslash.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QtEndian>

#include <cstdio>
#include <optional>

namespace {

using Texts = QList<std::optional<QString>>;

struct Entry {
    QByteArray key;
    Texts texts;
};

[[noreturn]] void Fail(const QString &message)
{
    std::fprintf(stderr, "lcfgen: %s\n", qPrintable(message));
    std::exit(1);
}

void PutI32(QByteArray &b, qsizetype at, qint32 v) { qToLittleEndian(v, b.data() + at); }

void AppendI32(QByteArray &b, qint32 v)
{
    const qsizetype at = b.size();
    b.resize(at + 4);
    PutI32(b, at, v);
}

std::optional<QString> Unescape(const QString &cell)
{
    if (cell.isEmpty())
        return std::nullopt;
    if (cell == QLatin1String("\\e"))
        return QString();
    QString out;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        if (cell[i] == u'\\' && i + 1 < cell.size()) {
            const QChar c = cell[++i];
            out += c == u't' ? QChar(u'\t') : c == u'n' ? QChar(u'\n') : c;
        } else {
            out += cell[i];
        }
    }
    return out;
}

QByteArray Utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s) {
        char16_t u = c.unicode();
        b.append(char(u & 0xFF)).append(char(u >> 8));
    }
    return b;
}

// Header: "LCHEADER", flags 0 (string slot = language index), N, N LCIDs.
QByteArray Header(const QList<qint32> &lcids)
{
    QByteArray b("LCHEADER");
    AppendI32(b, 0);
    AppendI32(b, qint32(lcids.size()));
    for (qint32 lcid : lcids)
        AppendI32(b, lcid);
    return b;
}

// Resource string: one (offset, length) pair per slot, then the texts.
QByteArray StringResource(const Texts &texts)
{
    QByteArray b(qsizetype(8 * texts.size()), '\0');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!texts[i]) {
            PutI32(b, 8 * i, 0);
            PutI32(b, 8 * i + 4, -1);
            continue;
        }
        const QByteArray text = Utf16(*texts[i]);
        PutI32(b, 8 * i, qint32(b.size()));
        PutI32(b, 8 * i + 4, qint32(text.size()));
        b += text;
    }
    return b;
}

// Form texts: L = 0, M, the entry table, then each entry (key offset and length, one pair per
// language, the key, the texts), offsets of an entry counted from its own start.
QByteArray FormResource(const QList<Entry> &entries, qsizetype languages)
{
    QByteArray b;
    AppendI32(b, 0);
    AppendI32(b, qint32(entries.size()));
    const qsizetype table = b.size();
    b.resize(table + 8 * entries.size(), '\0');
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const Entry &e = entries[k];
        const qsizetype start = b.size();
        PutI32(b, table + 8 * k, qint32(start - table));
        QByteArray entry(8 + 8 * languages, '\0');
        PutI32(entry, 0, qint32(entry.size()));
        PutI32(entry, 4, qint32(e.key.size()));
        entry += e.key;
        for (qsizetype j = 0; j < languages; ++j) {
            if (!e.texts[j]) {
                PutI32(entry, 12 + 8 * j, -1);
                continue;
            }
            const QByteArray text = Utf16(*e.texts[j]);
            PutI32(entry, 8 + 8 * j, qint32(entry.size()));
            PutI32(entry, 12 + 8 * j, qint32(text.size()));
            entry += text;
        }
        b += entry;
    }
    return b;
}

void WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        Fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        Fail(QStringLiteral("usage: lcfgen <source.tsv> <output folder>"));
    QFile source(args[1]);
    if (!source.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1").arg(args[1]));

    QList<qint32> lcids;
    QMap<qint32, Texts> strings;
    QMap<QString, QList<Entry>> forms;
    int lineNumber = 0;
    while (!source.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(source.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList cells = line.split(u'\t');
        const QString where = QStringLiteral("%1:%2: ").arg(args[1]).arg(lineNumber);
        if (cells[0] == QLatin1String("@languages")) {
            for (qsizetype i = 1; i < cells.size(); ++i) {
                bool ok = false;
                lcids.append(cells[i].toInt(&ok));
                if (!ok)
                    Fail(where + QStringLiteral("not a language identifier: %1").arg(cells[i]));
            }
            continue;
        }
        if (cells[0] == QLatin1String("@class")) {
            if (cells.size() < 2)
                Fail(where + QStringLiteral("@class without a class name"));
            forms[cells[1].toUpper()];
            continue;
        }
        if (lcids.isEmpty())
            Fail(where + QStringLiteral("a row before the @languages line"));
        if (cells.size() < 2 || cells.size() > 2 + lcids.size())
            Fail(where + QStringLiteral("expected a resource, a key and at most %1 texts").arg(lcids.size()));
        Texts texts;
        for (qsizetype j = 0; j < lcids.size(); ++j)
            texts.append(2 + j < cells.size() ? Unescape(cells[2 + j]) : std::nullopt);
        if (cells[0] == QLatin1String("string")) {
            bool ok = false;
            const int id = cells[1].toInt(&ok);
            if (!ok || id < 0 || id > 65535 || QString::number(id) != cells[1])
                Fail(where + QStringLiteral("a resource string identifier is a number below 65536: %1").arg(cells[1]));
            if (strings.contains(id))
                Fail(where + QStringLiteral("resource string %1 given twice").arg(id));
            strings.insert(id, texts);
            continue;
        }
        const QString cls = cells[0].toUpper();
        const QByteArray key = cells[1].toUtf8();
        if (!key.contains('-'))
            Fail(where + QStringLiteral("a key is component-property: %1").arg(cells[1]));
        for (const Entry &e : forms[cls])
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                Fail(where + QStringLiteral("key %1 given twice for %2").arg(cells[1], cls));
        forms[cls].append(Entry{key, texts});
    }
    if (lcids.isEmpty())
        Fail(QStringLiteral("%1: no @languages line").arg(args[1]));

    QDir out(args[2]);
    if (!out.mkpath(QStringLiteral(".")))
        Fail(QStringLiteral("cannot create %1").arg(args[2]));
    QByteArray rc = "// Generated by lcfgen from " + args[1].toUtf8() + "\n";
    auto add = [&](const QString &name, const QByteArray &data) {
        WriteFile(out.filePath(QStringLiteral("res_") + name + QStringLiteral(".bin")), data);
        rc += "\"" + name.toUtf8() + "\" RCDATA res_" + name.toUtf8() + ".bin\n";
    };
    add(QStringLiteral("LCHEADER"), Header(lcids));
    for (auto it = strings.cbegin(); it != strings.cend(); ++it)
        add(QString::number(it.key()), StringResource(it.value()));
    for (auto it = forms.cbegin(); it != forms.cend(); ++it)
        add(it.key(), FormResource(it.value(), lcids.size()));
    WriteFile(out.filePath(QStringLiteral("library.rc")), rc);
    return 0;
}
