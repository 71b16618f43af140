/*
 * Runs the AVI repair and header readers over fuzzer bytes copied into an anonymous in-memory
 * file, aborting when a result breaks a stated rule. FuzzOne repairs once, then either compares
 * the file with the input or repairs again. FuzzHeaderOne parses the bytes directly, then reads
 * them through the descriptor and demands the same answers. Inputs that cannot become a file
 * return 0 untested.
 */
#include "fuzz_entry.h"

#include "avimeta.h"
#include "avirepair.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace ts::avi {

namespace {
// Returns -1 when the file cannot be created or fully written; an empty input gives an empty file
// and skips the write.
int memoryFile(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("avi", MFD_CLOEXEC);
    if (fd >= 0 && size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the file as it now stands, sizing the buffer by seeking to the end, so a repair that grew
// or shrank the file shows up here.
std::vector<std::uint8_t> contents(int fd)
{
    std::vector<std::uint8_t> b(std::size_t(::lseek(fd, 0, SEEK_END)));
    if (!b.empty() && ::pread(fd, b.data(), b.size(), 0) != ssize_t(b.size()))
        std::abort();
    return b;
}
} // namespace

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const int fd = memoryFile(data, size);
    if (fd < 0)
        return 0;
    const RepairResult first = RepairDescriptor(fd, true);
    const std::vector<std::uint8_t> after = contents(fd);
    switch (first.outcome) {
    case RepairResult::NotRepairable:
    case RepairResult::Complete:
        if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
            std::abort(); // left alone means left alone
        break;
    case RepairResult::Repaired:
        // A second run on the repaired file must find nothing left to do.
        if (RepairDescriptor(fd, false).outcome != RepairResult::Complete)
            std::abort(); // repaired once means complete
        break;
    }
    ::close(fd);
    return 0;
}

int FuzzHeaderOne(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const HeaderInfo whole = ParseHeaderInfo(bytes);
    if (whole.start && !whole.start->isValid())
        std::abort(); // a start is a moment or nothing
    const int fd = memoryFile(data, size);
    if (fd < 0)
        return 0;
    const QByteArray head = ReadHead(fd);
    const HeaderInfo read = ReadHeaderInfo(fd);
    ::close(fd);
    if (head.size() > qsizetype(size) || bytes.first(head.size()) != QByteArrayView(head))
        std::abort(); // the head is the file's first bytes
    // The agreement is checked only for inputs under 1 MiB (1 << 20 = 1,048,576 bytes); larger
    // inputs get only the head check.
    if (size < (1u << 20) && (read.avi != whole.avi || read.start != whole.start || read.software != whole.software))
        std::abort(); // read in steps, the header tells the same as the whole file
    return 0;
}

} // namespace ts::avi
