#include "unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcZip, "ts.update.zip")

namespace ts::zip {

namespace {

struct Entry {
    zip_uint64_t index;
    QString name;
    bool folder;
    quint32 unixMode; // 0 when the archive carries none
};

[[noreturn]] void fail(const QString &text)
{
    qCWarning(lcZip).noquote() << text;
    throw EZipError(text.toStdString());
}

// A name that stays below the base folder: relative, no ".." part, no drive.
bool safeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    if (name.size() > 1 && name[1] == u':')
        return false;
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

void ExtractAll(const QString &archive, const QString &baseDir)
{
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error), &zip_discard);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString text = QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        fail(text);
    }

    // Check every entry before anything is written.
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            fail(QStringLiteral("%1: unreadable entry %2").arg(archive).arg(i));
        const QString name = QString::fromUtf8(raw);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.get(), zip_uint64_t(i), 0, &opsys, &attributes);
        const quint32 mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        if (!safeName(name))
            fail(QStringLiteral("%1: entry \"%2\" would be written outside the folder").arg(archive, name));
        if ((mode & S_IFMT) == S_IFLNK)
            fail(QStringLiteral("%1: entry \"%2\" is a link").arg(archive, name));
        entries.push_back({zip_uint64_t(i), name, name.endsWith(u'/'), mode});
    }

    const QDir base(baseDir);
    if (!base.exists() && !QDir().mkpath(baseDir))
        fail(QStringLiteral("Cannot create the folder %1").arg(baseDir));
    // No part of a target below the base folder may be a link that leads elsewhere.
    for (const Entry &e : entries) {
        QString path = base.absolutePath();
        for (const QString &part : e.name.split(u'/', Qt::SkipEmptyParts)) {
            path += u'/' + part;
            if (QFileInfo(path).isSymLink())
                fail(QStringLiteral("%1: entry \"%2\" would be written through a link").arg(archive, e.name));
        }
    }

    for (const Entry &e : entries) {
        const QString target = base.absoluteFilePath(e.name);
        if (e.folder) {
            if (!QDir().mkpath(target))
                fail(QStringLiteral("Cannot create the folder %1").arg(target));
            continue;
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            fail(QStringLiteral("Cannot create the folder %1").arg(folder));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(za.get(), e.index, 0), &zip_fclose);
        if (!in)
            fail(QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_strerror(za.get()))));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
            if (n < 0)
                fail(QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_file_strerror(in.get()))));
            if (n == 0)
                break;
            if (out.write(buffer, n) != n)
                fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        }
        if (!out.flush())
            fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        out.close();
        // A program file stays executable.
        if (e.unixMode & 0111)
            out.setPermissions(out.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
}

} // namespace ts::zip
