/*
 * Extracts a zip archive through libzip in two passes. The first pass reads every entry's name,
 * mode and declared size and throws EZipError at the first entry that breaks a Limits rule. The
 * second pass creates folders and files below a base folder opened without following links.
 * Between the passes the total is checked against the packing ratio and the disk's free space. The
 * abort flag is polled per entry and per 64 KiB block, and any failure throws, leaving in place
 * what was already written.
 */
#include "unzip.h"

#include "safepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcZip, "ts.update.zip", QtInfoMsg)

namespace ts::zip {

namespace {

struct Entry {
    zip_uint64_t index;
    QString name;
    bool folder;
    quint32 unixMode; // 0 when the archive carries none
    zip_uint64_t size;
};

// Every refusal goes through this, so ExtractAll reports all failures by throwing.
[[noreturn]] void fail(const QString &text) { throw EZipError(text.toStdString()); }

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A name that stays below the base folder: relative, no ".." part, no drive.
bool safeName(const QString &name)
{
    // A leading slash or backslash is refused, and a second character ':' catches drive names such
    // as "C:x".
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    if (name.size() > 1 && name[1] == u':')
        return false;
    // Both separators count, so "a\..\b" is refused as well as "a/../b"; a part such as "..." is
    // allowed.
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

// The permissions a file is created with: the archive's, or those usual for its kind.
mode_t creationMode(quint32 unixMode, const char *firstBytes, qint64 count)
{
    // Only the permission bits are kept, so set-user-ID, set-group-ID and sticky bits from the
    // archive are never applied; with no permission bits the content decides.
    if (unixMode & 0777)
        return mode_t(unixMode & 0777);
    const bool program = (count >= 4 && std::memcmp(firstBytes, "\x7f" "ELF", 4) == 0)
                         || (count >= 2 && firstBytes[0] == '#' && firstBytes[1] == '!');
    return program ? 0755 : 0644;
}

} // namespace

void ExtractAll(const QString &archive, const QString &baseDir, const Limits &limits,
                const std::atomic<bool> *abort)
{
    auto stopped = [abort]() { return abort && abort->load(); };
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
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // A first check on the raw count; folders implied by names are counted inside the loop.
    if (count > limits.maxEntries)
        fail(QStringLiteral("%1: %2 entries, more than the %3 allowed").arg(archive).arg(count).arg(limits.maxEntries));
    std::vector<Entry> entries;
    QSet<QString> folders; // every folder the entries make, named or implied
    qint64 files = 0;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (stopped())
            fail(QStringLiteral("%1: unpacking stopped").arg(archive));
        const char *raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            fail(QStringLiteral("%1: unreadable entry %2").arg(archive).arg(i));
        const QString name = QString::fromUtf8(raw);
        // Chains of folders: too deep or too long a name is refused, and each folder counts as
        // an entry.
        if (qsizetype(std::strlen(raw)) > limits.maxNameBytes)
            fail(QStringLiteral("%1: entry %2 has a name longer than %3 bytes").arg(archive).arg(i).arg(limits.maxNameBytes));
        const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
        if (parts.size() > limits.maxDepth)
            fail(QStringLiteral("%1: entry \"%2\" lies more than %3 levels deep").arg(archive, name).arg(limits.maxDepth));
        for (const QString &part : parts)
            if (part.toUtf8().size() > NAME_MAX)
                fail(QStringLiteral("%1: entry \"%2\" has a part longer than %3 bytes").arg(archive, name).arg(NAME_MAX));
        const bool folder = name.endsWith(u'/');
        files += folder ? 0 : 1;
        // For "a/b/c.txt" levels 1 and 2 insert "a" and "a/b"; for the folder entry "a/b/" every
        // part counts. The set keeps each folder once however many entries share it.
        for (qsizetype level = 1; level <= parts.size() - (folder ? 0 : 1); ++level)
            folders.insert(parts.mid(0, level).join(u'/'));
        // Checked per entry, so an archive that implies thousands of folders fails before all its
        // entries are read.
        if (files + qint64(folders.size()) > limits.maxEntries)
            fail(QStringLiteral("%1: more than %2 files and folders").arg(archive).arg(limits.maxEntries));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.get(), zip_uint64_t(i), 0, &opsys, &attributes);
        // Unix permissions and file type sit in the upper 16 bits of the external attributes;
        // attributes from other systems give mode 0.
        const quint32 mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        if (!safeName(name))
            fail(QStringLiteral("%1: entry \"%2\" would be written outside the folder").arg(archive, name));
        if ((mode & S_IFMT) == S_IFLNK)
            fail(QStringLiteral("%1: entry \"%2\" is a link").arg(archive, name));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            fail(QStringLiteral("%1: entry \"%2\" has no size").arg(archive, name));
        // The first test refuses one size too large for qint64 before the addition runs. With the
        // default 2 GiB limit, two entries of 1.5 GiB fail on the second.
        if (st.size > zip_uint64_t(limits.maxTotal) || (total += qint64(st.size)) > limits.maxTotal)
            fail(QStringLiteral("%1: unpacks to more than %2 bytes").arg(archive).arg(limits.maxTotal));
        entries.push_back({zip_uint64_t(i), name, name.endsWith(u'/'), mode, st.size});
    }
    const qint64 packed = QFileInfo(archive).size();
    // The ratio counts only above the allowance. With the defaults, a 10 KB archive may unpack to
    // 16 MiB, but a 1 MB archive fails once it passes 100 MB.
    if (total > limits.ratioAllowance && total > packed * limits.maxRatio)
        fail(QStringLiteral("%1: unpacks to %2 bytes, more than %3 times its size").arg(archive).arg(total).arg(limits.maxRatio));

    if (!QDir().mkpath(baseDir))
        fail(QStringLiteral("Cannot create the folder %1").arg(baseDir));
    const UniqueFd base = OpenFolderNoLink(baseDir);
    if (!base.valid())
        fail(QStringLiteral("Cannot open the folder %1: %2").arg(baseDir, errnoText()));
    struct statvfs vfs;
    // When fstatvfs fails, the free-space check is skipped and extraction goes ahead.
    if (::fstatvfs(base.get(), &vfs) == 0) {
        const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
        // With copies 2, 600 MB unpacked needs 1.2 GB available to unprivileged users (f_bavail).
        if (total * limits.copies > free)
            fail(QStringLiteral("%1: %2 bytes unpacked do not fit %3 times in the %4 bytes free in %5")
                     .arg(archive).arg(total).arg(limits.copies).arg(free).arg(baseDir));
    }
    // No part of a target below the base folder may be a link.
    for (const Entry &e : entries) {
        QString path = QDir(baseDir).absolutePath();
        for (const QString &part : e.name.split(u'/', Qt::SkipEmptyParts)) {
            path += u'/' + part;
            if (QFileInfo(path).isSymLink())
                fail(QStringLiteral("%1: entry \"%2\" would be written through a link").arg(archive, e.name));
        }
    }

    qint64 written = 0;
    for (const Entry &e : entries) {
        if (stopped())
            fail(QStringLiteral("%1: unpacking stopped").arg(archive));
        // For a folder entry the search starts before the trailing slash. For example, "a/b/"
        // opens the whole name, and OpenFolderBelow skips the empty last part. For "a/b/c" the
        // folder is "a/b" and the leaf "c". For "c" the folder is the base itself.
        const qsizetype slash = e.name.lastIndexOf(u'/', e.folder ? -2 : -1);
        const QString folderPart = e.folder ? e.name : (slash < 0 ? QString() : e.name.left(slash));
        const UniqueFd folder = OpenFolderBelow(base.get(), folderPart, true);
        if (!folder.valid())
            fail(QStringLiteral("Cannot create the folder %1 in %2: %3").arg(folderPart, baseDir, errnoText()));
        if (e.folder)
            continue;
        const QString leaf = e.name.mid(slash + 1);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(za.get(), e.index, 0), &zip_fclose);
        if (!in)
            fail(QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_strerror(za.get()))));
        static constexpr qint64 kBlock = 65536;
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        // The first block is read before the file is opened so that creationMode can see its first
        // bytes. An empty entry gives n 0 and mode 0644, unless the archive carries permissions.
        zip_int64_t n = zip_fread(in.get(), buffer.get(), kBlock);
        if (n < 0)
            fail(QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_file_strerror(in.get()))));
        const mode_t mode = creationMode(e.unixMode, buffer.get(), n);
        // O_NOFOLLOW refuses a link in place of the leaf, and O_TRUNC lets an existing file be
        // overwritten.
        const UniqueFd out(::openat(folder.get(), QFile::encodeName(leaf).constData(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out.valid())
            fail(QStringLiteral("Cannot write %1 in %2: %3").arg(e.name, baseDir, errnoText()));
        qint64 entryBytes = 0;
        while (n > 0) {
            entryBytes += n;
            written += n;
            // The sizes the archive declares are checked above; an entry that unpacks to more is
            // refused as it goes.
            if (entryBytes > qint64(e.size) || written > limits.maxTotal)
                fail(QStringLiteral("%1: entry \"%2\" unpacks to more than it declares").arg(archive, e.name));
            // write may store fewer bytes than asked, so the loop goes on from done until the
            // block is out; EINTR retries at the same offset.
            for (zip_int64_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buffer.get() + done, size_t(n - done));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    fail(QStringLiteral("Cannot write %1 in %2: %3").arg(e.name, baseDir, errnoText()));
                }
                done += w;
            }
            // A stop takes effect within one 64 KiB block of writing.
            if (stopped())
                fail(QStringLiteral("%1: unpacking stopped").arg(archive));
            n = zip_fread(in.get(), buffer.get(), kBlock);
            if (n < 0)
                fail(QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_file_strerror(in.get()))));
        }
    }
    qCDebug(lcZip) << "unpacked" << entries.size() << "entries," << written << "bytes, from" << archive;
}

} // namespace ts::zip
