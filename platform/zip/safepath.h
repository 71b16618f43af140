#pragma once
// Folders opened one part at a time without following any link, so that what is written below
// a folder stays below it whatever links lie in the way.
#include <QString>

namespace ts::zip {

// An open file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : m_fd(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// The folder `path` itself, which must not be a link (the folders above it may be).
UniqueFd OpenFolderNoLink(const QString &path);

// The folder `relative` ("a/b", "" for `base` itself) below the open folder `base`, no part of
// it a link; with `create`, missing parts are made. Invalid, with errno set, when a part is a
// link (ELOOP or ENOTDIR), is missing, or is "..".
UniqueFd OpenFolderBelow(int base, const QString &relative, bool create);

} // namespace ts::zip
