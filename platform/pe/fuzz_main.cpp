// libFuzzer target for the PE resource and version-block readers (cmake -DTS_FUZZ=ON, clang).
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return ts::pe::FuzzOne(data, size);
}
