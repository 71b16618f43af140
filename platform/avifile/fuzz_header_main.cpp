// libFuzzer target for the AVI header reader (cmake -DTS_FUZZ=ON, clang).
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return ts::avi::FuzzHeaderOne(data, size);
}
