// libFuzzer target for the AVI repair (cmake -DTS_FUZZ=ON, clang).
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return ts::avi::FuzzOne(data, size);
}
