/*
 * Writes zip archives through libzip from a list of entries: a name ending in '/' becomes a
 * folder, any other name a file whose bytes are copied into the archive, and link or executable
 * entries get Unix mode bits in their external attributes. ZipBytes writes the archive and reads
 * it back.
 */
#pragma once
// Writes real zip archives with libzip for tests.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <zip.h>

struct ZipEntry {
    QString name;         // "dir/" for a folder
    QByteArray data;      // the link's target for a link
    bool link = false;
    bool executable = false;
};

// Writes the archive; false when libzip refuses.
inline bool MakeZip(const QString &path, const QList<ZipEntry> &entries)
{
    // ZIP_TRUNCATE below also starts empty; the remove also clears a file libzip could not open as
    // an archive.
    QFile::remove(path);
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return false;
    for (const ZipEntry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        zip_int64_t index;
        if (e.name.endsWith(u'/')) {
            index = zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // At least one byte, since malloc(0) may return null; with freep set to 1, libzip owns
            // and frees the copy.
            void *copy = malloc(size_t(qMax<qsizetype>(1, e.data.size())));
            memcpy(copy, e.data.constData(), size_t(e.data.size()));
            zip_source_t *src = zip_source_buffer(za, copy, zip_uint64_t(e.data.size()), 1);
            // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry instead of failing.
            index = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) {
            // zip_discard drops the archive without writing anything.
            zip_discard(za);
            return false;
        }
        // Unix mode goes in the high 16 bits of the external attributes; a plain file (mode 0)
        // keeps libzip's default.
        const zip_uint32_t mode = e.link ? (S_IFLNK | 0777) : e.executable ? (S_IFREG | 0755) : 0;
        if (mode)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    return zip_close(za) == 0;
}

// Empty when libzip refuses or the written file cannot be read.
inline QByteArray ZipBytes(const QString &path, const QList<ZipEntry> &entries)
{
    if (!MakeZip(path, entries))
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
