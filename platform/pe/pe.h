#pragma once
// Read-only access to the resources of a PE image (a Windows program or library file).
// The file is mapped read-only and treated as data: no code in it runs, nothing is resolved.
// Every offset, length and count read from the file is checked against the file and the
// resource section; a damaged image yields "not found" or is refused, never an access outside.
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace ts::pe {

using Bytes = std::span<const std::uint8_t>;

enum : std::uint32_t {
    RT_RCDATA = 10,
    RT_VERSION = 16,
};

class Image {
public:
    // Maps the file read-only. Null when the file cannot be opened or is not a PE image whose
    // headers and resource directory root lie inside the file.
    static std::unique_ptr<Image> Open(const QString &path);
    // Reads an image from bytes the caller keeps alive for the image's lifetime (no copy).
    static std::unique_ptr<Image> FromBytes(Bytes bytes);

    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    // The data of the resource of that type whose name (a text, not a numeric identifier)
    // equals `name` without regard to ASCII letter case, first language entry. Empty optional
    // when there is none or its directory entries or data do not lie inside the image.
    std::optional<Bytes> FindResource(std::uint32_t type, std::string_view name) const;
    // The data of the first resource of that type (any name, first language), e.g. RT_VERSION.
    std::optional<Bytes> FindFirstResource(std::uint32_t type) const;

    Bytes FileBytes() const { return file_; }
    // The resource directory and data as far as they lie in the file (empty when none).
    Bytes ResourceSection() const { return rsrc_; }

private:
    Image() = default;
    bool Parse();
    // Directory at `offset` inside the resource section: its entries, or empty when out of bounds.
    std::optional<Bytes> DirectoryEntries(std::uint32_t offset) const;
    std::optional<Bytes> SubdirectoryOf(std::uint32_t entryValue) const;
    std::optional<Bytes> LeafData(std::uint32_t nameDirValue) const;
    // The entries of the directory of one numeric resource type (its names or identifiers).
    std::optional<Bytes> TypeDirectory(std::uint32_t type) const;
    std::optional<Bytes> RvaToBytes(std::uint32_t rva, std::uint32_t size) const;

    std::unique_ptr<QFile> mapped_;
    Bytes file_;
    Bytes rsrc_;               // the resource section, bounded by the file
    Bytes sections_;           // the section table
    std::uint16_t sectionCount_ = 0;
};

// Little-endian reads that fail instead of leaving `b`.
std::optional<std::uint32_t> ReadU32(Bytes b, std::size_t offset);
std::optional<std::uint16_t> ReadU16(Bytes b, std::size_t offset);
std::optional<std::int32_t> ReadI32(Bytes b, std::size_t offset);

} // namespace ts::pe
