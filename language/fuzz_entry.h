#pragma once
// One run of the language runtime over an arbitrary file image: open it as a language library,
// read resource strings and translate a small window. The libFuzzer target and the corpus test
// both call it; a fault shows as a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>

namespace ts::lang {
int FuzzLanguageLibrary(const std::uint8_t *data, std::size_t size);
}
