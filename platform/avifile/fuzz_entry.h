#pragma once
// One run of the AVI repair over arbitrary bytes: the libFuzzer entry and the corpus test both
// call it. Besides crashes and sanitizer reports it stops on a broken promise of the repair: a
// file it cannot repair must keep every byte, and a repaired file must read as complete.
#include <cstddef>
#include <cstdint>

namespace ts::avi {
int FuzzOne(const std::uint8_t *data, std::size_t size);
}
