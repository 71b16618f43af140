/*
 * Reads resources out of a PE image held as a byte view. Parse runs once at construction: it
 * checks the DOS and PE headers, keeps the section table, and clips the resource directory into
 * rsrc_. Lookups then walk the three directory levels (type, name, language) through
 * TypeDirectory, DirectoryEntries, SubdirectoryOf and LeafData. The data entry's RVA is mapped
 * back to file bytes through the section table by RvaToBytes. Every read goes through
 * ReadU16/ReadU32, which give nullopt instead of reading past their span.
 */
#include "pe.h"

#include <cstring>

namespace ts::pe {
namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kDirectoryHeader = 16;
constexpr std::size_t kDirectoryEntry = 8;
constexpr std::size_t kDataEntry = 16;
constexpr std::size_t kSectionHeader = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;

// The check is written as length <= total - offset so that offset + length cannot wrap. For
// example, total 10, offset 8, length 4 fails because 4 > 2.
bool Fits(std::size_t total, std::size_t offset, std::size_t length)
{
    return offset <= total && length <= total - offset;
}

// Only a-z are folded; any other value is narrowed to char. Callers must therefore rule out units
// of 0x80 and above first, as FindResource does.
char AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char(c - u'a' + 'A') : char(c);
}

} // namespace

// Assembles the value in little-endian order whatever the host's byte order: bytes 01 02 03 04
// give 0x04030201.
std::optional<std::uint32_t> ReadU32(Bytes b, std::size_t offset)
{
    if (!Fits(b.size(), offset, 4))
        return std::nullopt;
    const std::uint8_t *p = b.data() + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

std::optional<std::uint16_t> ReadU16(Bytes b, std::size_t offset)
{
    if (!Fits(b.size(), offset, 2))
        return std::nullopt;
    const std::uint8_t *p = b.data() + offset;
    return std::uint16_t(p[0] | p[1] << 8);
}

// Reinterprets the same bits as signed, so 0xFFFFFFFF gives -1.
std::optional<std::int32_t> ReadI32(Bytes b, std::size_t offset)
{
    auto v = ReadU32(b, offset);
    if (!v)
        return std::nullopt;
    return std::int32_t(*v);
}

Image::~Image() = default;

// The QFile is moved into the image after mapping because the mapping lasts only as long as the
// file object. On any failure the file and its mapping are destroyed together.
std::unique_ptr<Image> Image::Open(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || file->size() <= 0)
        return nullptr;
    uchar *data = file->map(0, file->size());
    if (!data)
        return nullptr;
    std::unique_ptr<Image> image(new Image);
    image->file_ = Bytes(data, std::size_t(file->size()));
    image->mapped_ = std::move(file);
    if (!image->Parse())
        return nullptr;
    return image;
}

// Nothing is copied or owned; mapped_ stays null and file_ is only a view.
std::unique_ptr<Image> Image::FromBytes(Bytes bytes)
{
    std::unique_ptr<Image> image(new Image);
    image->file_ = bytes;
    if (!image->Parse())
        return nullptr;
    return image;
}

bool Image::Parse()
{
    // 64 bytes covers the DOS header up to and including the PE header offset at 0x3C.
    if (file_.size() < 64 || file_[0] != 'M' || file_[1] != 'Z')
        return false;
    const auto peOffset = ReadU32(file_, 0x3C);
    // 24 bytes are the 4-byte signature plus the 20-byte COFF header, whose section count sits at
    // +2 and optional header size at +16.
    if (!peOffset || !Fits(file_.size(), *peOffset, 24)
        || std::memcmp(file_.data() + *peOffset, "PE\0\0", 4) != 0)
        return false;
    const std::size_t coff = std::size_t(*peOffset) + 4;
    const auto sectionCount = ReadU16(file_, coff + 2);
    const auto optionalSize = ReadU16(file_, coff + 16);
    if (!sectionCount || !optionalSize)
        return false;
    const std::size_t optional = coff + 20;
    if (!Fits(file_.size(), optional, *optionalSize))
        return false;
    const Bytes opt = file_.subspan(optional, *optionalSize);
    const auto magic = ReadU16(opt, 0);
    if (!magic)
        return false;
    std::size_t countAt = 0;
    // The data directory count sits at a different offset because PE32+ widens several optional
    // header fields to 64 bits.
    if (*magic == 0x10B)
        countAt = 92;       // PE32
    else if (*magic == 0x20B)
        countAt = 108;      // PE32+
    else
        return false;
    const auto dirCount = ReadU32(opt, countAt);
    if (!dirCount)
        return false;

    // The section table follows the optional header directly, 40 bytes per section.
    const std::size_t table = optional + *optionalSize;
    if (!Fits(file_.size(), table, std::size_t(*sectionCount) * kSectionHeader))
        return false;
    sections_ = file_.subspan(table, std::size_t(*sectionCount) * kSectionHeader);
    sectionCount_ = *sectionCount;

    // Data directory index 2, the resource directory, exists only when the count is above 2.
    if (*dirCount <= kResourceDirectoryIndex)
        return true;   // no resource directory: an image without resources
    // Directories follow the count at 8 bytes each (RVA, size). For PE32 the resource directory
    // sits at 92 + 4 + 16 = 112.
    const std::size_t dirAt = countAt + 4 + kResourceDirectoryIndex * 8;
    const auto rva = ReadU32(opt, dirAt);
    const auto size = ReadU32(opt, dirAt + 4);
    if (!rva || !size)
        return false;
    // A zero RVA or size means the image has no resources, which is not an error.
    if (*rva == 0 || *size == 0)
        return true;

    // The resource section: what of [rva, rva + size) lies in a section's raw data.
    for (std::uint16_t i = 0; i < sectionCount_; ++i) {
        const std::size_t h = std::size_t(i) * kSectionHeader;
        // VirtualAddress, SizeOfRawData and PointerToRawData sit at 12, 16 and 20. The
        // dereferences stay inside because sections_ holds sectionCount_ whole headers.
        const std::uint32_t va = *ReadU32(sections_, h + 12);
        const std::uint32_t rawSize = *ReadU32(sections_, h + 16);
        const std::uint32_t rawPtr = *ReadU32(sections_, h + 20);
        // rva - va is computed only after rva >= va holds, so it cannot wrap.
        if (*rva < va || *rva - va >= rawSize)
            continue;
        const std::size_t start = std::size_t(rawPtr) + (*rva - va);
        if (start >= file_.size())
            return false;
        // The view is clipped to the section's raw size, the file's end and the directory size.
        // For example, raw size 0x400, delta 0x100 and 0x200 bytes left in the file give avail
        // 0x200, then the smaller of that and size.
        std::size_t avail = std::min<std::size_t>(rawSize - (*rva - va), file_.size() - start);
        rsrc_ = file_.subspan(start, std::min<std::size_t>(avail, *size));
        break;
    }
    if (rsrc_.empty())
        return false;   // the resource directory points outside every section
    // A root shorter than one 16-byte directory header is refused.
    return rsrc_.size() >= kDirectoryHeader;
}

// Unlike Parse, this does not clip: the whole range must lie in one section's raw data and in the
// file. The first containing section decides, and if its range overruns the file, later sections
// are not tried.
std::optional<Bytes> Image::RvaToBytes(std::uint32_t rva, std::uint32_t size) const
{
    for (std::uint16_t i = 0; i < sectionCount_; ++i) {
        const std::size_t h = std::size_t(i) * kSectionHeader;
        const std::uint32_t va = *ReadU32(sections_, h + 12);
        const std::uint32_t rawSize = *ReadU32(sections_, h + 16);
        const std::uint32_t rawPtr = *ReadU32(sections_, h + 20);
        if (rva < va || !Fits(rawSize, rva - va, size))
            continue;
        const std::size_t start = std::size_t(rawPtr) + (rva - va);
        if (!Fits(file_.size(), start, size))
            return std::nullopt;
        return file_.subspan(start, size);
    }
    return std::nullopt;
}

// A directory header is 16 bytes, with the named-entry count at 12 and the id count at 14; 8-byte
// entries follow. For example, 2 named and 3 ids at offset 0 span bytes 16 to 56.
std::optional<Bytes> Image::DirectoryEntries(std::uint32_t offset) const
{
    const auto named = ReadU16(rsrc_, std::size_t(offset) + 12);
    const auto ids = ReadU16(rsrc_, std::size_t(offset) + 14);
    if (!named || !ids)
        return std::nullopt;
    const std::size_t first = std::size_t(offset) + kDirectoryHeader;
    const std::size_t length = (std::size_t(*named) + *ids) * kDirectoryEntry;
    if (!Fits(rsrc_.size(), first, length))
        return std::nullopt;
    return rsrc_.subspan(first, length);
}

std::optional<Bytes> Image::SubdirectoryOf(std::uint32_t entryValue) const
{
    // Below the type and name levels only subdirectories are valid; a data entry where a
    // directory belongs is damage. Depth is fixed, so a directory that points back at an
    // ancestor cannot make the walk go round.
    if (!(entryValue & kHighBit))
        return std::nullopt;
    // The high bit marks a subdirectory; the low 31 bits are its offset inside rsrc_.
    return DirectoryEntries(entryValue & ~kHighBit);
}

// Takes only the first language entry. Its value points to a 16-byte data entry whose first fields
// are an image RVA and a size, not offsets into rsrc_, hence RvaToBytes.
std::optional<Bytes> Image::LeafData(std::uint32_t nameDirValue) const
{
    const auto languages = SubdirectoryOf(nameDirValue);
    if (!languages || languages->empty())
        return std::nullopt;
    // This read is in bounds because the entries are nonempty and come in whole 8-byte entries.
    const std::uint32_t value = *ReadU32(*languages, 4);
    if (value & kHighBit)
        return std::nullopt;    // a directory where the data entry belongs
    if (!Fits(rsrc_.size(), value, kDataEntry))
        return std::nullopt;
    const std::uint32_t rva = *ReadU32(rsrc_, value);
    const std::uint32_t size = *ReadU32(rsrc_, std::size_t(value) + 4);
    return RvaToBytes(rva, size);
}

// Only numeric type ids at the root are matched. The first match decides, and one that is not a
// subdirectory gives nullopt without looking further.
std::optional<Bytes> Image::TypeDirectory(std::uint32_t type) const
{
    if (rsrc_.empty())
        return std::nullopt;
    const auto types = DirectoryEntries(0);
    if (!types)
        return std::nullopt;
    for (std::size_t t = 0; t + kDirectoryEntry <= types->size(); t += kDirectoryEntry) {
        const std::uint32_t id = *ReadU32(*types, t);
        if ((id & kHighBit) || id != type)
            continue;
        return SubdirectoryOf(*ReadU32(*types, t + 4));
    }
    return std::nullopt;
}

// A named entry points to a length-prefixed UTF-16 string: a count of units, then the units. A
// match needs equal length and every unit below 0x80 equal after ASCII folding, so "abc" matches
// "ABC". The first match is returned even if its leaf is damaged.
std::optional<Bytes> Image::FindResource(std::uint32_t type, std::string_view name) const
{
    const auto names = TypeDirectory(type);
    if (!names)
        return std::nullopt;
    for (std::size_t n = 0; n + kDirectoryEntry <= names->size(); n += kDirectoryEntry) {
        const std::uint32_t nameField = *ReadU32(*names, n);
        if (!(nameField & kHighBit))
            continue;   // numeric identifiers are never matched by a name
        const std::size_t at = nameField & ~kHighBit;
        const auto length = ReadU16(rsrc_, at);
        if (!length || *length != name.size() || !Fits(rsrc_.size(), at + 2, std::size_t(*length) * 2))
            continue;
        bool equal = true;
        for (std::size_t k = 0; k < name.size() && equal; ++k) {
            const char16_t c = *ReadU16(rsrc_, at + 2 + 2 * k);
            equal = c < 0x80 && AsciiUpper(c) == AsciiUpper(char16_t(std::uint8_t(name[k])));
        }
        if (equal)
            return LeafData(*ReadU32(*names, n + 4));
    }
    return std::nullopt;
}

// Named entries precede numeric ones in a directory, so any name wins over ids here.
std::optional<Bytes> Image::FindFirstResource(std::uint32_t type) const
{
    const auto names = TypeDirectory(type);
    if (!names || names->empty())
        return std::nullopt;
    return LeafData(*ReadU32(*names, 4));
}

} // namespace ts::pe
