/*
 * Owns file descriptors as move-only values and walks folder paths with openat, one part per call.
 * Each part is opened with O_NOFOLLOW and O_DIRECTORY, so a link anywhere in the walk makes the
 * open fail.
 */
#include "safepath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::zip {

UniqueFd &UniqueFd::operator=(UniqueFd &&o) noexcept
{
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

UniqueFd OpenFolderNoLink(const QString &path)
{
    QString p = path;
    // A trailing slash would make the kernel follow a final link despite O_NOFOLLOW; a lone "/" is
    // kept.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return UniqueFd(::open(QFile::encodeName(p).constData(), kFolderFlags));
}

UniqueFd OpenFolderBelow(int base, const QString &relative, bool create)
{
    // A duplicate, so the caller's base stays open; an empty relative path returns just this
    // duplicate.
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (!current.valid())
            break;
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            errno = EPERM;
            return {};
        }
        const QByteArray name = QFile::encodeName(part);
        UniqueFd next(::openat(current.get(), name.constData(), kFolderFlags));
        // EEXIST is accepted because the folder may appear between openat and mkdirat; the second
        // openat still refuses a link.
        if (!next.valid() && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return {};
            next = UniqueFd(::openat(current.get(), name.constData(), kFolderFlags));
        }
        current = std::move(next);
    }
    return current;
}

} // namespace ts::zip
