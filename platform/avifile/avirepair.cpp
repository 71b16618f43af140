#include "avirepair.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::avi {
namespace {

using Fourcc = std::array<char, 4>;

constexpr Fourcc fcc(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char *p) { return std::uint16_t(p[0] | p[1] << 8); }
void put32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Chunk flags of the legacy index.
constexpr std::uint32_t kIndexKeyFrame = 0x10;
// Main header flags.
constexpr std::uint32_t kHasIndex = 0x10;
constexpr std::uint32_t kIsInterleaved = 0x100;
// The largest RIFF part a writer makes is 1 GiB; a chunk can never be larger than that.
constexpr std::uint32_t kMaxChunk = 0x40000000;

enum class Codec { AllKey, Mpeg4, H264 };

struct Stream {
    bool video = false;
    Codec codec = Codec::AllKey;
    std::uint32_t scale = 0, rate = 0, sampleSize = 0;
    std::uint16_t blockAlign = 0;
    bool pcm = false;
    std::int64_t strh = -1;    // data of the stream header
    std::int64_t super = -1;   // header of the super index chunk ("indx" or its "JUNK" stand-in)
    std::uint32_t superSize = 0;
    // Totals over the whole file.
    std::uint64_t chunks = 0, bytes = 0;
    std::uint32_t largest = 0;
};

struct Chunk {
    int stream;
    Fourcc id;
    std::int64_t pos; // chunk header
    std::uint32_t size;
    bool key;
};

struct IndexChunk {
    int stream;
    std::int64_t pos;
    std::uint32_t total; // header included
    std::uint32_t duration;
};

struct Part {
    std::int64_t riff = 0;    // "RIFF" of this part
    std::int64_t movi = 0;    // "LIST" of its movi list
    std::int64_t dataEnd = 0; // end of its last complete stream chunk
    std::int64_t idx1 = -1;   // legacy index, when complete
    std::int64_t idx1End = -1;
    std::vector<Chunk> chunks;
    std::vector<IndexChunk> indexes;
};

class File {
public:
    explicit File(int fd) : m_fd(fd) {}
    std::int64_t size = 0;
    int fd() const { return m_fd; }

    bool read(std::int64_t pos, void *buf, std::size_t n) const
    {
        if (pos < 0 || pos + std::int64_t(n) > size)
            return false;
        auto *p = static_cast<unsigned char *>(buf);
        while (n > 0) {
            const ssize_t r = ::pread(m_fd, p, n, pos);
            if (r <= 0)
                return false;
            p += r;
            pos += r;
            n -= std::size_t(r);
        }
        return true;
    }
    std::optional<std::uint32_t> u32(std::int64_t pos) const
    {
        unsigned char b[4];
        if (!read(pos, b, 4))
            return std::nullopt;
        return le32(b);
    }
    bool write(std::int64_t pos, const void *buf, std::size_t n) const
    {
        auto *p = static_cast<const unsigned char *>(buf);
        while (n > 0) {
            const ssize_t r = ::pwrite(m_fd, p, n, pos);
            if (r <= 0)
                return false;
            p += r;
            pos += r;
            n -= std::size_t(r);
        }
        return true;
    }
    bool put(std::int64_t pos, std::uint32_t v) const
    {
        unsigned char b[4];
        put32(b, v);
        return write(pos, b, 4);
    }

private:
    int m_fd;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "NNdb", "NNdc", "NNwb", "NNpc", "NNtx": a chunk of stream NN.
int streamOf(const Fourcc &id)
{
    if (!isDigit(id[0]) || !isDigit(id[1]))
        return -1;
    const char a = id[2], b = id[3];
    const bool known = (a == 'd' && (b == 'b' || b == 'c')) || (a == 'w' && b == 'b')
        || (a == 'p' && b == 'c') || (a == 't' && b == 'x');
    return known ? (id[0] - '0') * 10 + (id[1] - '0') : -1;
}

// "ixNN": a standard index of stream NN.
int indexStreamOf(const Fourcc &id)
{
    if (id[0] != 'i' || id[1] != 'x' || !isDigit(id[2]) || !isDigit(id[3]))
        return -1;
    return (id[2] - '0') * 10 + (id[3] - '0');
}

Codec codecOf(std::uint32_t compression)
{
    char c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = char(std::toupper(static_cast<unsigned char>(compression >> (8 * i))));
    const auto is = [&](const char *s) { return std::memcmp(c, s, 4) == 0; };
    if (is("FMP4") || is("XVID") || is("DIVX") || is("DX50") || is("MP4V") || is("3IV2"))
        return Codec::Mpeg4;
    if (is("H264") || is("X264") || is("AVC1"))
        return Codec::H264;
    return Codec::AllKey; // uncompressed, motion JPEG and anything unknown: every picture stands alone
}

// The length of a stream from what it holds, in seconds; 0 when its header gives a rate that no
// recording has (a damaged or hostile header must not make a file years long).
double secondsOf(const Stream &s)
{
    if (s.rate == 0 || s.scale == 0)
        return 0;
    const double perSecond = double(s.rate) / double(s.scale);
    const bool samples = !s.video && s.sampleSize > 0;
    if (samples ? perSecond < 1000 || perSecond > 768000 : perSecond < 0.5 || perSecond > 1000)
        return 0;
    const double units = samples ? double(s.bytes / s.sampleSize) : double(s.chunks);
    return units / perSecond;
}

class Repairer {
public:
    Repairer(int fd, const std::atomic<bool> *cancel) : m_file(fd), m_cancel(cancel) {}

    RepairResult run(bool write);

private:
    bool readHeader(QString &why);
    bool parseHeaderList(std::int64_t pos, std::int64_t end, QString &why, std::int64_t *movi);
    bool parseStreamList(std::int64_t pos, std::int64_t end);
    bool walk(QString &why);
    enum class Found { Chunk, None, Cancelled };
    bool acceptable(std::int64_t pos) const;
    bool chained(std::int64_t pos) const;
    Found resync(std::int64_t from, std::int64_t &found, bool &nonZero) const;
    bool isKey(const Stream &s, std::int64_t data, std::uint32_t size) const;
    bool tailIsDroppable(std::int64_t from) const;
    bool complete() const;
    bool writeLegacyIndex(const Part &part, std::int64_t at, std::int64_t &end) const;
    bool writeStandardIndexes(Part &part, std::int64_t at, std::int64_t &end) const;
    bool writeHeaders(const std::vector<Part> &parts, std::int64_t fileEnd) const;
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    File m_file;
    const std::atomic<bool> *m_cancel;
    std::int64_t m_avih = -1, m_dmlh = -1;
    std::vector<Stream> m_streams;
    std::vector<Part> m_parts;
    std::int64_t m_stop = 0; // where reading ended
    std::int64_t m_hdrl = -1;       // the header list, when its size must be written again
    std::uint32_t m_hdrlSize = 0;   // the size it really has
    bool m_tailNonZero = false;     // the bytes after the last chunk hold something besides zeros
    // Stretches inside the movi lists where no chunk could be read (a damaged chunk header, a
    // page of zeros): skipped by the index, each covered by a "JUNK" header when it has room.
    struct Gap {
        std::int64_t pos, end;
    };
    std::vector<Gap> m_gaps;
};

bool Repairer::readHeader(QString &why)
{
    unsigned char h[12];
    if (m_file.size < 12 || !m_file.read(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0
        || std::memcmp(h + 8, "AVI ", 4) != 0) {
        why = QStringLiteral("not an AVI file");
        return false;
    }
    // Top level of the first part: the header list, then whatever comes before the movi list.
    std::int64_t pos = 12;
    bool header = false;
    while (pos + 12 <= m_file.size) {
        unsigned char c[12];
        if (!m_file.read(pos, c, 12))
            break;
        const std::uint32_t size = le32(c + 4);
        const bool list = std::memcmp(c, "LIST", 4) == 0;
        if (list && std::memcmp(c + 8, "movi", 4) == 0) {
            if (!header || m_streams.empty()) {
                why = QStringLiteral("no stream header before the recorded data");
                return false;
            }
            Part first;
            first.movi = pos;
            first.dataEnd = pos + 12;
            m_parts.push_back(first);
            return true;
        }
        const std::int64_t end = pos + 8 + std::int64_t(size) + (size & 1);
        if (list && std::memcmp(c + 8, "hdrl", 4) == 0 && !header) {
            // A size that runs past the file (a damaged write) is taken as far as the movi list.
            std::int64_t movi = -1;
            if (!parseHeaderList(pos + 12, std::min(end, m_file.size), why, &movi))
                return false;
            header = true;
            if (movi >= 0) {
                m_hdrl = pos;
                m_hdrlSize = std::uint32_t(movi - pos - 8);
                pos = movi;
                continue;
            }
        }
        if (end > m_file.size)
            break;
        pos = end;
    }
    why = QStringLiteral("no movi list");
    return false;
}

bool Repairer::parseHeaderList(std::int64_t pos, std::int64_t end, QString &why, std::int64_t *movi)
{
    while (pos + 8 <= end) {
        unsigned char c[12];
        if (!m_file.read(pos, c, 8))
            return false;
        const std::uint32_t size = le32(c + 4);
        if (std::memcmp(c, "LIST", 4) == 0 && m_file.read(pos + 8, c + 8, 4) && std::memcmp(c + 8, "movi", 4) == 0) {
            *movi = pos; // the data begins inside the header list: its size is wrong
            break;
        }
        const std::int64_t data = pos + 8;
        const std::int64_t next = data + std::int64_t(size) + (size & 1);
        if (data + size > end)
            break;
        if (std::memcmp(c, "avih", 4) == 0 && size >= 56) {
            m_avih = data;
        } else if (std::memcmp(c, "LIST", 4) == 0 && size >= 4 && m_file.read(data, c + 8, 4)) {
            if (std::memcmp(c + 8, "strl", 4) == 0) {
                if (!parseStreamList(data + 4, data + size)) {
                    why = QStringLiteral("a stream header is damaged");
                    return false;
                }
            } else if (std::memcmp(c + 8, "odml", 4) == 0) {
                unsigned char d[8];
                if (size >= 16 && m_file.read(data + 4, d, 8) && std::memcmp(d, "dmlh", 4) == 0
                    && le32(d + 4) >= 4)
                    m_dmlh = data + 12;
            }
        }
        pos = next;
    }
    if (m_avih < 0) {
        why = QStringLiteral("no main header");
        return false;
    }
    return true;
}

bool Repairer::parseStreamList(std::int64_t pos, std::int64_t end)
{
    Stream s;
    bool haveStrh = false;
    while (pos + 8 <= end) {
        unsigned char c[8];
        if (!m_file.read(pos, c, 8))
            return false;
        const std::uint32_t size = le32(c + 4);
        const std::int64_t data = pos + 8;
        if (data + size > end)
            return false;
        if (std::memcmp(c, "strh", 4) == 0 && size >= 48) {
            unsigned char h[48];
            if (!m_file.read(data, h, 48))
                return false;
            s.video = std::memcmp(h, "vids", 4) == 0;
            s.scale = le32(h + 20);
            s.rate = le32(h + 24);
            s.sampleSize = le32(h + 44);
            s.strh = data;
            s.codec = s.video ? codecOf(le32(h + 4)) : Codec::AllKey;
            haveStrh = true;
        } else if (std::memcmp(c, "strf", 4) == 0 && haveStrh) {
            unsigned char f[20];
            if (s.video && size >= 20 && m_file.read(data, f, 20)) {
                const std::uint32_t compression = le32(f + 16);
                if (compression != 0)
                    s.codec = codecOf(compression);
            } else if (!s.video && size >= 14 && m_file.read(data, f, 14)) {
                s.pcm = le16(f) == 1;
                s.blockAlign = le16(f + 12);
            }
        } else if ((std::memcmp(c, "indx", 4) == 0 || std::memcmp(c, "JUNK", 4) == 0) && size >= 24 + 16) {
            // The super index, or the stand-in a writer reserves for it.
            unsigned char d[4];
            if (m_file.read(data, d, 4) && le16(d) == 4 && d[3] == 0) {
                s.super = pos;
                s.superSize = size;
            }
        }
        pos = data + std::int64_t(size) + (size & 1);
    }
    if (!haveStrh)
        return false;
    m_streams.push_back(s);
    return true;
}

bool Repairer::isKey(const Stream &s, std::int64_t data, std::uint32_t size) const
{
    if (size == 0)
        return false; // a dropped picture
    if (!s.video || s.codec == Codec::AllKey)
        return true;
    unsigned char b[128];
    const std::size_t n = std::min<std::size_t>(sizeof b, size);
    if (!m_file.read(data, b, n))
        return false;
    for (std::size_t i = 0; i + 4 < n; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        if (s.codec == Codec::Mpeg4 && b[i + 3] == 0xB6)
            return (b[i + 4] >> 6) == 0; // picture coded on its own
        if (s.codec == Codec::H264 && (b[i + 3] & 0x1F) == 5)
            return true; // an instantaneous decoder refresh
    }
    return false;
}

bool Repairer::walk(QString &why)
{
    Part *part = &m_parts.back();
    std::int64_t pos = part->movi + 12;
    std::uint32_t steps = 0;
    for (;;) {
        if ((++steps & 15) == 0 && cancelled()) {
            why = QStringLiteral("cancelled");
            return false;
        }
        unsigned char c[12];
        if (pos + 8 > m_file.size || !m_file.read(pos, c, 8))
            break;
        Fourcc id;
        std::memcpy(id.data(), c, 4);
        const std::uint32_t size = le32(c + 4);
        const std::int64_t data = pos + 8;
        const std::int64_t next = data + std::int64_t(size) + (size & 1);
        const bool fits = size <= kMaxChunk && data + std::int64_t(size) <= m_file.size;

        bool taken = false;
        if (const int n = streamOf(id); n >= 0) {
            if (n < int(m_streams.size()) && fits) {
                Stream &s = m_streams[std::size_t(n)];
                part->chunks.push_back({n, id, pos, size, isKey(s, data, size)});
                ++s.chunks;
                s.bytes += size;
                s.largest = std::max(s.largest, size);
                part->dataEnd = next; // a pad byte missing at the end of the file reads as zero
                pos = next;
                taken = true;
            }
        } else if (const int n = indexStreamOf(id); n >= 0) {
            // Its duration: pictures, or sound samples for plain PCM.
            unsigned char h[24];
            if (n < int(m_streams.size()) && fits && size >= 24 && m_file.read(data, h, 24)) {
                const std::uint32_t entries = le32(h + 4);
                std::uint64_t duration = entries;
                const Stream &s = m_streams[std::size_t(n)];
                bool read = true;
                if (!s.video && s.pcm && s.blockAlign > 0 && le16(h) == 2
                    && std::uint64_t(entries) * 8 + 24 <= size) {
                    std::vector<unsigned char> e(std::size_t(entries) * 8);
                    read = e.empty() || m_file.read(data + 24, e.data(), e.size());
                    std::uint64_t bytes = 0;
                    for (std::uint32_t i = 0; read && i < entries; ++i)
                        bytes += le32(e.data() + 8 * i + 4) & 0x7FFFFFFFu;
                    duration = bytes / s.blockAlign;
                }
                if (read) {
                    part->indexes.push_back(
                        {n, pos, size + 8, std::uint32_t(std::min<std::uint64_t>(duration, 0xFFFFFFFFu))});
                    pos = next;
                    taken = true;
                }
            }
        } else if (id == fcc("JUNK") || id == fcc("LIST")) {
            if (fits) {
                pos = next;
                taken = true;
            }
        } else if (id == fcc("idx1")) {
            if (fits) { // an index cut short is written again
                part->idx1 = pos;
                part->idx1End = next;
                pos = next;
                taken = true;
            }
        } else if (id == fcc("RIFF")) {
            // The next part of a large file: "RIFF" size "AVIX" "LIST" size "movi".
            unsigned char x[24];
            if (m_file.read(pos, x, 24) && std::memcmp(x + 8, "AVIX", 4) == 0
                && std::memcmp(x + 12, "LIST", 4) == 0 && std::memcmp(x + 20, "movi", 4) == 0) {
                Part p;
                p.riff = pos;
                p.movi = pos + 12;
                p.dataEnd = pos + 24;
                m_parts.push_back(p);
                part = &m_parts.back();
                pos += 24;
                taken = true;
            }
        }
        if (taken)
            continue;
        // No chunk can be read here (a damaged chunk header, a page of zeros, the chunk the
        // writer was cut off in): the walk goes on at the next one that can, as far as there is one.
        std::int64_t found = -1;
        bool nonZero = false;
        if (fits && chained(next))
            found = next; // only the name was damaged: its size still leads to the next chunk
        else if (const Found f = resync(pos, found, nonZero); f == Found::Cancelled) {
            why = QStringLiteral("cancelled");
            return false;
        } else if (f == Found::None) {
            m_tailNonZero = nonZero;
            break;
        }
        m_gaps.push_back({pos, found});
        pos = found;
    }
    m_stop = std::min(pos, m_file.size);
    // An AVIX part that never received a chunk is dropped with the tail.
    while (m_parts.size() > 1 && m_parts.back().chunks.empty()) {
        m_stop = m_parts.back().riff;
        m_parts.pop_back();
    }
    std::erase_if(m_gaps, [this](const Gap &g) { return g.pos >= m_stop; });
    return true;
}

// A chunk the walk can take stands at pos: a chunk of a kind its stream carries, a stream's
// index, padding, a list or an index, whole inside the file; or the start of the next RIFF part.
bool Repairer::acceptable(std::int64_t pos) const
{
    unsigned char c[24];
    if (!m_file.read(pos, c, 8))
        return false;
    Fourcc id;
    std::memcpy(id.data(), c, 4);
    const std::uint32_t size = le32(c + 4);
    const bool fits = size <= kMaxChunk && pos + 8 + std::int64_t(size) <= m_file.size;
    if (const int n = streamOf(id); n >= 0) {
        if (n >= int(m_streams.size()) || !fits)
            return false;
        const char kind = id[2];
        return kind == 't' || (m_streams[std::size_t(n)].video ? kind == 'd' || kind == 'p' : kind == 'w');
    }
    if (const int n = indexStreamOf(id); n >= 0)
        return n < int(m_streams.size()) && fits && size >= 24;
    if (id == fcc("JUNK") || id == fcc("LIST") || id == fcc("idx1"))
        return fits;
    return id == fcc("RIFF") && m_file.read(pos, c, 24) && std::memcmp(c + 8, "AVIX", 4) == 0
        && std::memcmp(c + 12, "LIST", 4) == 0 && std::memcmp(c + 20, "movi", 4) == 0;
}

// A chunk found by searching is taken only when what follows it can be read as well (or the file
// ends there): inside recorded data a chunk's name turns up by chance, two in a row do not.
bool Repairer::chained(std::int64_t pos) const
{
    if (!acceptable(pos))
        return false;
    unsigned char c[8];
    if (!m_file.read(pos, c, 8))
        return false;
    if (std::memcmp(c, "RIFF", 4) == 0)
        return true; // sixteen bytes of names
    const std::uint32_t size = le32(c + 4);
    const std::int64_t next = pos + 8 + std::int64_t(size) + (size & 1);
    return next + 8 > m_file.size || acceptable(next);
}

// Looks from `from` for the next chunk the walk can take, in blocks, skipping the holes of a
// sparse file and minding the cancel flag; tells whether anything but zeros came before it.
Repairer::Found Repairer::resync(std::int64_t from, std::int64_t &found, bool &nonZero) const
{
    // Blocks small enough that on slow storage (256 KB a second) a cancel is seen within a second.
    std::vector<unsigned char> b(256 << 10);
    const auto couldStart = [](const unsigned char *p) {
        Fourcc id;
        std::memcpy(id.data(), p, 4);
        return streamOf(id) >= 0 || indexStreamOf(id) >= 0 || id == fcc("JUNK") || id == fcc("LIST")
            || id == fcc("idx1") || id == fcc("RIFF");
    };
    for (std::int64_t pos = from + 1; pos + 8 <= m_file.size;) {
        if (cancelled())
            return Found::Cancelled;
        // Blocks never written read as zeros: no chunk starts in them.
        const off_t data = ::lseek(m_file.fd(), off_t(pos), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        if (data > pos)
            pos = data;
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(b.size()), m_file.size - pos));
        if (!m_file.read(pos, b.data(), n))
            break;
        for (std::size_t i = 0; i < n; ++i) {
            if (b[i] == 0)
                continue;
            nonZero = true;
            if (i + 8 <= n ? couldStart(b.data() + i) : true) {
                if (chained(pos + std::int64_t(i))) {
                    found = pos + std::int64_t(i);
                    return Found::Chunk;
                }
            }
        }
        pos += std::int64_t(n > 8 ? n - 7 : n); // a name across two blocks is seen in the second
    }
    // The bytes before the search began (the header that could not be read) count as well.
    unsigned char head[8];
    const std::size_t n = std::size_t(std::min<std::int64_t>(8, m_file.size - from));
    if (n > 0 && m_file.read(from, head, n))
        nonZero = nonZero || std::any_of(head, head + n, [](unsigned char x) { return x != 0; });
    return Found::None;
}

// The bytes after the last complete chunk may go when they can only be what a cut-off write
// left: less than one chunk, or the zeros a file system shows for blocks never written.
// Anything else stays in the file, behind the last chunk, where the index does not point.
bool Repairer::tailIsDroppable(std::int64_t from) const
{
    std::uint32_t largest = 0;
    for (const Stream &s : m_streams)
        largest = std::max(largest, s.largest);
    if (m_file.size - from <= std::int64_t(largest) + 8 + 65536)
        return true;
    if (m_tailNonZero)
        return false;
    // Between the last chunk and where the search for another began: an index or padding.
    std::vector<unsigned char> b(std::size_t(std::min<std::int64_t>(1 << 20, std::max<std::int64_t>(0, m_stop - from))));
    for (std::int64_t pos = from; pos < m_stop && !cancelled();) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(b.size()), m_stop - pos));
        if (!m_file.read(pos, b.data(), n))
            return false;
        if (std::any_of(b.begin(), b.begin() + std::ptrdiff_t(n), [](unsigned char x) { return x != 0; }))
            return false;
        pos += std::int64_t(n);
    }
    return !cancelled();
}

bool Repairer::complete() const
{
    if (m_stop != m_file.size || m_hdrl >= 0)
        return false;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        const Part &p = m_parts[i];
        const std::int64_t end = i + 1 < m_parts.size() ? m_parts[i + 1].riff : m_file.size;
        const auto riffSize = m_file.u32(p.riff + 4);
        if (!riffSize || std::int64_t(*riffSize) + 8 != end - p.riff)
            return false;
    }
    if (m_parts.size() == 1 && m_parts.front().idx1 < 0)
        return false;
    // The writer fills in the first part's picture count last.
    std::uint64_t pictures = 0;
    for (const Chunk &c : m_parts.front().chunks)
        pictures += m_streams[std::size_t(c.stream)].video ? 1 : 0;
    const auto frames = m_file.u32(m_avih + 16);
    return frames && *frames == std::min<std::uint64_t>(pictures, 0xFFFFFFFFu);
}

bool Repairer::writeLegacyIndex(const Part &part, std::int64_t at, std::int64_t &end) const
{
    const std::int64_t base = part.movi + 8; // offsets count from the list's "movi"
    std::vector<unsigned char> b(8 + 16 * part.chunks.size());
    std::memcpy(b.data(), "idx1", 4);
    put32(b.data() + 4, std::uint32_t(16 * part.chunks.size()));
    unsigned char *e = b.data() + 8;
    for (const Chunk &c : part.chunks) {
        const std::int64_t off = c.pos - base;
        if (off > 0xFFFFFFFFll)
            return false;
        std::memcpy(e, c.id.data(), 4);
        put32(e + 4, c.key ? kIndexKeyFrame : 0);
        put32(e + 8, std::uint32_t(off));
        put32(e + 12, c.size);
        e += 16;
    }
    if (!m_file.write(at, b.data(), b.size()))
        return false;
    end = at + std::int64_t(b.size());
    return true;
}

bool Repairer::writeStandardIndexes(Part &part, std::int64_t at, std::int64_t &end) const
{
    part.indexes.clear();
    std::int64_t pos = at;
    for (std::size_t n = 0; n < m_streams.size(); ++n) {
        const Stream &s = m_streams[n];
        std::vector<const Chunk *> mine;
        for (const Chunk &c : part.chunks)
            if (std::size_t(c.stream) == n)
                mine.push_back(&c);
        std::vector<unsigned char> b(32 + 8 * mine.size());
        b[0] = 'i';
        b[1] = 'x';
        b[2] = char('0' + n / 10);
        b[3] = char('0' + n % 10);
        put32(b.data() + 4, std::uint32_t(b.size() - 8));
        b[8] = 2; // two 32-bit words an entry
        b[9] = 0;
        b[10] = 0;
        b[11] = 1; // an index of chunks
        put32(b.data() + 12, std::uint32_t(mine.size()));
        const char id[4] = {char(b[2]), char(b[3]), s.video ? 'd' : 'w', s.video ? 'c' : 'b'};
        std::memcpy(b.data() + 16, mine.empty() ? id : mine.front()->id.data(), 4);
        put64(b.data() + 20, std::uint64_t(part.riff));
        put32(b.data() + 28, 0);
        std::uint64_t bytes = 0;
        unsigned char *e = b.data() + 32;
        for (const Chunk *c : mine) {
            put32(e, std::uint32_t(c->pos + 8 - part.riff)); // to the chunk's data
            put32(e + 4, c->size | (c->key ? 0u : 0x80000000u));
            bytes += c->size;
            e += 8;
        }
        if (!m_file.write(pos, b.data(), b.size()))
            return false;
        std::uint64_t duration = mine.size();
        if (!s.video && s.pcm && s.blockAlign > 0)
            duration = bytes / s.blockAlign;
        part.indexes.push_back({int(n), pos, std::uint32_t(b.size()),
                                std::uint32_t(std::min<std::uint64_t>(duration, 0xFFFFFFFFu))});
        pos += std::int64_t(b.size());
    }
    end = pos;
    return true;
}

bool Repairer::writeHeaders(const std::vector<Part> &parts, std::int64_t fileEnd) const
{
    std::uint64_t videoFrames = 0, firstPartFrames = 0;
    for (const Stream &s : m_streams)
        if (s.video) {
            videoFrames = std::max(videoFrames, s.chunks);
        }
    for (const Chunk &c : parts.front().chunks)
        if (m_streams[std::size_t(c.stream)].video)
            ++firstPartFrames;

    bool ok = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        const std::int64_t end = i + 1 < parts.size() ? parts[i + 1].riff : fileEnd;
        const std::int64_t moviEnd = p.idx1 >= 0 ? p.idx1 : end;
        ok = ok && m_file.put(p.riff + 4, std::uint32_t(end - p.riff - 8));
        ok = ok && m_file.put(p.movi + 4, std::uint32_t(moviEnd - p.movi - 8));
    }

    // Super indexes of large files: one entry for each standard index.
    if (parts.size() > 1) {
        for (std::size_t n = 0; n < m_streams.size(); ++n) {
            const Stream &s = m_streams[n];
            if (s.super < 0)
                continue;
            const std::size_t room = (s.superSize - 24) / 16;
            std::vector<unsigned char> b(8 + std::size_t(s.superSize), 0);
            std::memcpy(b.data(), "indx", 4);
            put32(b.data() + 4, s.superSize);
            unsigned char *d = b.data() + 8;
            d[0] = 4; // four 32-bit words an entry
            d[3] = 0; // an index of indexes
            std::size_t used = 0;
            unsigned char *e = d + 24;
            for (const Part &p : parts)
                for (const IndexChunk &x : p.indexes)
                    if (std::size_t(x.stream) == n && used < room) {
                        put64(e, std::uint64_t(x.pos));
                        put32(e + 8, x.total);
                        put32(e + 12, x.duration);
                        e += 16;
                        ++used;
                    }
            put32(d + 4, std::uint32_t(used));
            const char id[4] = {char('0' + n / 10), char('0' + n % 10), s.video ? 'd' : 'w', s.video ? 'c' : 'b'};
            std::memcpy(d + 8, id, 4);
            for (const Part &p : parts) {
                const auto c = std::find_if(p.chunks.begin(), p.chunks.end(),
                                            [n](const Chunk &x) { return std::size_t(x.stream) == n; });
                if (c != p.chunks.end()) {
                    std::memcpy(d + 8, c->id.data(), 4);
                    break;
                }
            }
            ok = ok && m_file.write(s.super, b.data(), b.size());
        }
    }

    std::uint32_t largest = 0;
    for (std::size_t n = 0; n < m_streams.size(); ++n) {
        const Stream &s = m_streams[n];
        std::uint64_t length = s.chunks;
        if (!s.video && s.sampleSize > 0)
            length = s.bytes / s.sampleSize;
        ok = ok && m_file.put(s.strh + 32, std::uint32_t(std::min<std::uint64_t>(length, 0xFFFFFFFFu)));
        ok = ok && m_file.put(s.strh + 36, s.largest);
        largest = std::max(largest, s.largest);
    }
    if (m_hdrl >= 0)
        ok = ok && m_file.put(m_hdrl + 4, m_hdrlSize);
    const auto flags = m_file.u32(m_avih + 12);
    std::uint32_t f = flags.value_or(0);
    if (parts.front().idx1 >= 0 || parts.size() == 1)
        f |= kHasIndex;
    if (m_streams.size() > 1)
        f |= kIsInterleaved;
    ok = ok && m_file.put(m_avih + 12, f);
    ok = ok && m_file.put(m_avih + 16, std::uint32_t(std::min<std::uint64_t>(firstPartFrames, 0xFFFFFFFFu)));
    ok = ok && m_file.put(m_avih + 28, largest);
    if (m_dmlh >= 0)
        ok = ok && m_file.put(m_dmlh, std::uint32_t(std::min<std::uint64_t>(videoFrames, 0xFFFFFFFFu)));
    return ok;
}

RepairResult Repairer::run(bool write)
{
    RepairResult r;
    struct stat st {};
    if (::fstat(m_file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r.reason = QStringLiteral("not a regular file");
        return r;
    }
    m_file.size = st.st_size;
    QString why;
    if (!readHeader(why) || !walk(why)) {
        r.reason = why;
        return r;
    }
    for (const Stream &s : m_streams) {
        if (s.video)
            r.videoFrames = std::max(r.videoFrames, s.chunks);
        else
            r.audioChunks += s.chunks;
        r.seconds = std::max(r.seconds, secondsOf(s));
    }
    if (complete()) {
        r.outcome = RepairResult::Complete;
        return r;
    }
    bool anything = false;
    for (const Part &p : m_parts)
        anything = anything || !p.chunks.empty();
    if (!anything) {
        r.reason = QStringLiteral("nothing was recorded in it");
        return r;
    }
    Part &last = m_parts.back();
    const bool drop = tailIsDroppable(last.dataEnd);
    if (cancelled()) {
        r.reason = QStringLiteral("cancelled");
        return r;
    }
    // The index goes behind the last chunk; what follows it that is no chunk (and not merely what
    // a cut-off write leaves) stays, with the index behind it.
    std::int64_t at = last.dataEnd;
    if (!drop) {
        at = m_file.size + ((m_file.size - last.dataEnd) & 1);
        m_gaps.push_back({last.dataEnd, at});
    }
    r.bytesDropped = std::uint64_t(std::max<std::int64_t>(0, m_file.size - at));
    for (const Gap &g : m_gaps)
        r.bytesSkipped += std::uint64_t(g.end - g.pos);
    r.outcome = RepairResult::Repaired;
    if (!write)
        return r;

    // Each stretch that holds no chunk is marked as padding where it has room for the mark (its
    // first bytes are the damaged header); then the index, made durable; the header last. A repair
    // cut short at any point leaves a file that the next repair reads the same way.
    bool ok = true;
    for (const Gap &g : m_gaps) {
        // A chunk takes an even number of bytes: of an odd stretch the last byte stays unmarked,
        // and the next walk finds the chunk after it at once.
        const std::int64_t length = (g.end - g.pos) & ~std::int64_t(1);
        if (length < 8)
            continue;
        unsigned char junk[8] = {'J', 'U', 'N', 'K'};
        put32(junk + 4, std::uint32_t(std::min<std::int64_t>(length - 8, 0xFFFFFFFEll)));
        ok = ok && length - 8 <= 0xFFFFFFFEll && m_file.write(g.pos, junk, 8);
    }
    std::int64_t end = 0;
    if (m_parts.size() == 1) {
        ok = ok && writeLegacyIndex(last, at, end);
        last.idx1 = at;
    } else {
        last.idx1 = -1;
        ok = ok && writeStandardIndexes(last, at, end);
    }
    ok = ok && ::ftruncate(m_file.fd(), end) == 0 && ::fsync(m_file.fd()) == 0;
    ok = ok && writeHeaders(m_parts, end) && ::fsync(m_file.fd()) == 0;
    if (!ok) {
        r.outcome = RepairResult::NotRepairable;
        r.reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    return r;
}

RepairResult open(const QString &path, bool write, const std::atomic<bool> *cancel)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        RepairResult r;
        r.reason = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    RepairResult r = Repairer(fd, cancel).run(write);
    ::close(fd);
    return r;
}

} // namespace

RepairResult Repair(const QString &path, const std::atomic<bool> *cancel) { return open(path, true, cancel); }

RepairResult RepairDescriptor(int fd, bool write, const std::atomic<bool> *cancel)
{
    return Repairer(fd, cancel).run(write);
}


} // namespace ts::avi
