/*
 * Runs one arbitrary input through every reader. The bytes are first opened as a PE image, where
 * fixed named RT_RCDATA resources and the first version resource are looked up. They are then
 * parsed directly as a version block and scanned as a .res stream. Results are discarded.
 */
#include "fuzz_entry.h"

#include "pe.h"
#include "version.h"

namespace ts::pe {

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const Bytes bytes(data, size);
    if (auto image = Image::FromBytes(bytes)) {
        for (const char *name : {"LCHEADER", "LCHEADE2", "65200", "TFRMTOCAR", "tfrmgravavideo"})
            if (auto r = image->FindResource(RT_RCDATA, name))
                (void)r->size();
        if (auto v = image->FindFirstResource(RT_VERSION))
            if (auto block = ParseVersionBlock(*v))
                (void)FirstTranslation(*block);
    }
    // The same bytes are also tried as a bare version block, not only inside an image.
    if (auto block = ParseVersionBlock(bytes))
        (void)VerQueryValue(*block, QStringLiteral("\\StringFileInfo\\041604E4\\FileVersion"));
    (void)FindVersionInRes(bytes);
    return 0;
}

} // namespace ts::pe
