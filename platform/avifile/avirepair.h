#pragma once
// Makes whole, in place, an AVI file whose writer stopped without finishing it (a power cut, a
// killed process): the chunks already in the file stay where they are; the index and the header
// sizes and lengths that the writer fills in only at the end are written from what the file
// holds. Files larger than one RIFF (OpenDML "AVIX" extensions) get their per-part standard
// indexes and the streams' super indexes. A file that is already complete is left as it is.
//
// Every whole chunk is indexed: where a chunk header is damaged (a page of zeros, a flipped
// name) the walk goes on at the next chunk that can be read, and the damaged stretch stays in the
// file, marked as padding. Only what a cut-off write leaves at the end (part of one chunk, or
// blocks never written) is cut off. A header list whose size runs past its end is given its size.
//
// The repair is safe to interrupt: the index goes after the last complete chunk first and the
// header last, so a repair cut short is simply done again the next time.
#include <QString>
#include <atomic>
#include <cstdint>

namespace ts::avi {

struct RepairResult {
    enum Outcome {
        Complete,     // nothing to do: the file was already finished
        Repaired,     // index and header written; the file is now complete
        NotRepairable // not an AVI file of ours, or nothing recorded in it; left untouched
    };
    Outcome outcome = NotRepairable;
    QString reason;            // why a file was not repaired (or what failed)
    std::uint64_t videoFrames = 0;
    std::uint64_t audioChunks = 0;
    double seconds = 0;        // length of the longest stream; 0 when no stream has a rate a recording can have
    std::uint64_t bytesDropped = 0; // bytes of an incomplete last chunk (or never-written zeros) cut off
    std::uint64_t bytesSkipped = 0; // damaged bytes between chunks, kept in the file but not indexed
};

// Repairs `path` when needed. `cancel`, when set while the file is still being read, ends the
// work with the file untouched (outcome NotRepairable, reason "cancelled").
RepairResult Repair(const QString &path, const std::atomic<bool> *cancel = nullptr);

// The same on a file already open; without `write` it only tells what Repair would do. The
// descriptor (open for reading, and for writing when `write`) stays open.
RepairResult RepairDescriptor(int fd, bool write, const std::atomic<bool> *cancel = nullptr);

} // namespace ts::avi
