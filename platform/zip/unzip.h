#pragma once
// Extraction of a standard zip archive into a base folder: the archive's folders are recreated,
// files of the same names overwritten, missing folders created.
#include <QString>

#include <stdexcept>

namespace ts::zip {

class EZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Extracts every entry of `archive` below `baseDir`. The whole archive is checked first: an
// entry whose name is absolute, climbs out with "..", or is a link, or that would be written
// through a link, makes the archive refused before anything is written. Throws EZipError.
void ExtractAll(const QString &archive, const QString &baseDir);

} // namespace ts::zip
