#pragma once
// Extraction of a standard zip archive into a base folder: the archive's folders are recreated,
// files of the same names overwritten, missing folders created.
#include <QString>

#include <atomic>
#include <stdexcept>

namespace ts::zip {

class EZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an archive may unpack to; beyond any of these it is refused before anything is written.
struct Limits {
    qint64 maxTotal = qint64(2) << 30;         // bytes of all entries together
    qint64 maxRatio = 100;                     // unpacked bytes per byte of the archive...
    qint64 ratioAllowance = qint64(16) << 20;  // ...counted once the total passes this
    // Files and folders together, the folders a file's name implies included.
    qint64 maxEntries = 10000;
    // Levels of folders and files below the base folder, and bytes of an entry's name.
    int maxDepth = 32;
    int maxNameBytes = 1024;
    // The unpacked bytes must fit this many times into the free space of the base folder's disk
    // (the unpacked files and the copies made of them on the same disk).
    int copies = 2;
};

// Extracts every entry of `archive` below `baseDir`. The whole archive is checked first: an
// entry whose name is absolute, climbs out with "..", is a link, or lies deeper or is longer than
// the limits allow, or an archive over the limits, is refused before anything is written. Nothing is written through a link: the base
// folder and every folder below it are opened part by part without following links. A file
// takes the archive's permissions when it carries Unix ones; otherwise 0755 for a program (an
// ELF image or a script starting with "#!") and 0644 for anything else; the umask applies.
// `abort`, when set, stops the extraction between blocks. Throws EZipError.
void ExtractAll(const QString &archive, const QString &baseDir, const Limits &limits = {},
                const std::atomic<bool> *abort = nullptr);

} // namespace ts::zip
