#pragma once
// One run of the AVI repair over arbitrary bytes: the libFuzzer entries and the corpus test all
// call these. Besides crashes and sanitizer reports it stops on a broken promise of the repair: a
// file it cannot repair must keep every byte, and a repaired file must read as complete.
#include <cstddef>
#include <cstdint>

namespace ts::avi {
int FuzzOne(const std::uint8_t *data, std::size_t size);
// One run of the header reader: the date, milliseconds and mark chunks, nested lists. Stops when
// the reader that reads a file in steps tells anything else than the one given the whole file.
int FuzzHeaderOne(const std::uint8_t *data, std::size_t size);
}
