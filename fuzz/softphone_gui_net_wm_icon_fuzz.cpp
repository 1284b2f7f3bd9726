// Fuzzes the reading of a window's _NET_WM_ICON property. The input is the property's 32-bit values, little-endian,
// a short tail dropped. The icon read is null or one of the property's whole sizes with its pixels, and nothing past
// the values is read (the sanitizers see the copy's end).
#include "qor_fuzz_support.h"

#include "Linux/DesktopSources.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t count = size / 4;
    // A copy of exactly the values, so that a read past them is one past the block.
    const std::unique_ptr<uint32_t[]> values(new uint32_t[count == 0 ? 1 : count]);
    std::memcpy(values.get(), data, count * 4);
    for (const int preferred : {32, 0, 1 << 20}) {
        const QImage icon = DesktopSources::iconFromNetWmIcon(values.get(), count, preferred);
        if (icon.isNull())
            continue;
        // The icon is one of the sizes in the chain, with its pixels as given.
        bool found = false;
        for (size_t at = 0; count - at >= 2 && !found;) {
            const uint64_t width = values[at];
            const uint64_t height = values[at + 1];
            if (width == 0 || height == 0 || width * height > count - at - 2)
                break;
            if (width == uint64_t(icon.width()) && height == uint64_t(icon.height()) &&
                std::memcmp(icon.constScanLine(0), &values[at + 2], size_t(width) * 4) == 0)
                found = true;
            at += 2 + size_t(width * height);
        }
        QOR_FUZZ_CHECK(found);
    }
    return 0;
}
