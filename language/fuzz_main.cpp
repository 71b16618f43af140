// libFuzzer target for the language runtime's reading of language libraries (cmake -DTS_FUZZ=ON).
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return ts::lang::FuzzLanguageLibrary(data, size);
}
