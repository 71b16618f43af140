/*
 * Parses the version block into a tree of VersionNode. Each node has a length, a value length, a
 * type, a NUL-terminated UTF-16 key, a 4-aligned value, and 4-aligned children up to its length.
 * ReadVersionInfo takes the block from a PE image through Image. Failing that, it scans an ELF64
 * section holding a .res stream with FindVersionInRes. VerQueryValue walks children by path, and
 * FirstTranslation reads the first dword of the Translation value.
 */
#include "version.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace ts::pe {
namespace {

// A node at this depth keeps its key and value but not its children, bounding recursion on nested
// input.
constexpr int kMaxDepth = 8;
constexpr char kElfSection[] = ".tsversion";

std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t(3); }

// Parses the node at `offset`; `end` bounds it (its parent's end).
std::optional<VersionNode> ParseNode(Bytes b, std::size_t offset, std::size_t end, int depth)
{
    const auto length = ReadU16(b, offset);
    const auto valueLength = ReadU16(b, offset + 2);
    const auto type = ReadU16(b, offset + 4);
    // The length must cover the 6-byte header and stay inside the parent.
    if (!length || !valueLength || !type || *length < 6 || offset + *length > end)
        return std::nullopt;
    const std::size_t nodeEnd = offset + *length;
    VersionNode node;
    node.text = *type == 1;
    std::size_t p = offset + 6;
    for (;; p += 2) {
        if (p + 2 > nodeEnd)
            return std::nullopt;    // key without terminator
        const char16_t c = *ReadU16(b, p);
        if (c == 0)
            break;
        node.key.append(QChar(c));
    }
    // The value starts at the next 4-aligned offset after the terminator. For example, a node at 0
    // with a 15-unit key has its terminator at 36, so p = 38 and then 40.
    p = Align4(p + 2);
    // The value length counts UTF-16 units for text and bytes for binary; text length 5 means 10
    // bytes.
    const std::size_t valueSize = node.text ? std::size_t(*valueLength) * 2 : *valueLength;
    if (p < nodeEnd) {
        // A value running past the node's end is truncated rather than refused.
        const std::size_t take = std::min(valueSize, nodeEnd - p);
        node.value = QByteArray(reinterpret_cast<const char *>(b.data() + p), qsizetype(take));
    }
    if (depth >= kMaxDepth)
        return node;
    // Each child's length is at least 6, so c always advances. The first child that fails ends the
    // scan, and earlier children are kept.
    for (std::size_t c = Align4(p + valueSize); c + 6 <= nodeEnd;) {
        auto child = ParseNode(b, c, nodeEnd, depth + 1);
        if (!child)
            break;
        const std::size_t childLength = *ReadU16(b, c);
        node.children.push_back(std::move(*child));
        c = Align4(c + childLength);
    }
    return node;
}

// The bytes of the ELF64 little-endian section `name`; nullopt when absent or out of bounds.
std::optional<Bytes> FindElfSection(Bytes f, const char *name)
{
    // Only ELF64 little-endian is accepted (class 2, data 1). Section header table fields are read
    // at 0x28, 0x3A, 0x3C and 0x3E.
    if (f.size() < 64 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0 || f[4] != 2 || f[5] != 1)
        return std::nullopt;
    auto u64 = [&](std::size_t at) -> std::optional<std::uint64_t> {
        const auto lo = ReadU32(f, at), hi = ReadU32(f, at + 4);
        if (!lo || !hi)
            return std::nullopt;
        return std::uint64_t(*hi) << 32 | *lo;
    };
    const auto shoff = u64(0x28);
    const auto shentsize = ReadU16(f, 0x3A), shnum = ReadU16(f, 0x3C), shstrndx = ReadU16(f, 0x3E);
    // Entries shorter than 64 bytes are refused, since a section's name, offset and size are read
    // up to byte 0x28 of its entry.
    if (!shoff || !shentsize || !shnum || !shstrndx || *shentsize < 64 || *shstrndx >= *shnum)
        return std::nullopt;
    auto section = [&](std::size_t i) -> std::optional<std::pair<std::uint32_t, Bytes>> {
        const std::uint64_t h = *shoff + std::uint64_t(i) * *shentsize;
        if (h > f.size())
            return std::nullopt;
        const auto nameAt = ReadU32(f, h);
        const auto off = u64(h + 0x18), size = u64(h + 0x20);
        if (!nameAt || !off || !size || *off > f.size() || *size > f.size() - *off)
            return std::nullopt;
        return std::pair{*nameAt, f.subspan(*off, *size)};
    };
    const auto strtab = section(*shstrndx);
    if (!strtab)
        return std::nullopt;
    const std::size_t nameLength = std::strlen(name);
    for (std::size_t i = 0; i < *shnum; ++i) {
        const auto s = section(i);
        if (!s)
            continue;
        const Bytes names = strtab->second;
        // The name must match including its NUL, so nameLength + 1 bytes must remain in the string
        // table.
        if (s->first >= names.size() || names.size() - s->first < nameLength + 1)
            continue;
        if (std::memcmp(names.data() + s->first, name, nameLength + 1) == 0)
            return s->second;
    }
    return std::nullopt;
}

} // namespace

// An odd trailing byte is dropped by the division, and the text stops at the first NUL.
QString VersionValue::Text() const
{
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                   bytes.size() / 2);
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

std::optional<VersionBlock> ParseVersionBlock(Bytes bytes)
{
    auto root = ParseNode(bytes, 0, bytes.size(), 0);
    if (!root)
        return std::nullopt;
    return VersionBlock{std::move(*root)};
}

// Each .res entry starts with DataSize and HeaderSize, and entries are 4-aligned. For example,
// data 0x2E and header 0x20 at 0 put the next entry at Align4(0x4E) = 0x50.
std::optional<Bytes> FindVersionInRes(Bytes res)
{
    std::size_t at = 0;
    while (at + 8 <= res.size()) {
        const std::uint32_t dataSize = *ReadU32(res, at);
        const std::uint32_t headerSize = *ReadU32(res, at + 4);
        // Requiring at least 16 header bytes also makes at grow on every pass, so the loop ends.
        if (headerSize < 16 || at + headerSize > res.size() || res.size() - at - headerSize < dataSize)
            return std::nullopt;
        // The type: 0xFFFF and a numeric identifier, or a name.
        const auto marker = ReadU16(res, at + 8), id = ReadU16(res, at + 10);
        // A type given by name, or an entry with no data, is skipped.
        if (marker && id && *marker == 0xFFFF && *id == RT_VERSION && dataSize > 0)
            return res.subspan(at + headerSize, dataSize);
        at = Align4(at + headerSize + std::size_t(dataSize));
    }
    return std::nullopt;
}

// A PE image without a version resource gives nullopt without trying ELF. The parsed block copies
// keys and values out of the mapping, so it outlives the file.
std::optional<VersionBlock> ReadVersionInfo(const QString &path)
{
    if (auto image = Image::Open(path)) {
        if (const auto data = image->FindFirstResource(RT_VERSION))
            return ParseVersionBlock(*data);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return std::nullopt;
    const uchar *data = file.map(0, file.size());
    if (!data)
        return std::nullopt;
    const Bytes bytes(data, std::size_t(file.size()));
    const auto section = FindElfSection(bytes, kElfSection);
    if (!section)
        return std::nullopt;
    const auto block = FindVersionInRes(*section);
    if (!block)
        return std::nullopt;
    return ParseVersionBlock(*block);
}

// Empty parts are skipped, so "\\" yields the root's value. At each level the first child whose
// key matches without regard to case is taken.
std::optional<VersionValue> VerQueryValue(const VersionBlock &block, const QString &subBlock)
{
    const VersionNode *node = &block.root;
    for (const QString &part : subBlock.split(u'\\', Qt::SkipEmptyParts)) {
        const VersionNode *next = nullptr;
        for (const VersionNode &child : node->children) {
            if (child.key.compare(part, Qt::CaseInsensitive) == 0) {
                next = &child;
                break;
            }
        }
        if (!next)
            return std::nullopt;
        node = next;
    }
    return VersionValue{node->value, node->text};
}

std::optional<std::uint32_t> FirstTranslation(const VersionBlock &block)
{
    const auto value = VerQueryValue(block, QStringLiteral("\\VarFileInfo\\Translation"));
    if (!value || value->bytes.size() < 4)
        return std::nullopt;
    // The first 4 bytes are read as a little-endian dword: language in the low word, code page in
    // the high word.
    return qFromLittleEndian<std::uint32_t>(value->bytes.constData());
}

} // namespace ts::pe
