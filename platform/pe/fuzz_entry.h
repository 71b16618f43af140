#pragma once
// One run of the PE and version-block readers over arbitrary bytes: the libFuzzer entry and
// the corpus test both call it. Returns 0 always; a fault shows as a crash or sanitizer report.
#include <cstddef>
#include <cstdint>

namespace ts::pe {
int FuzzOne(const std::uint8_t *data, std::size_t size);
}
