// Sixteen-byte identifiers in the GUID layout: order, canonical text and random version-4 values.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
struct uuid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    unsigned char data4[8] = {};

    // Numeric fields as unsigned numbers, then data4 byte by byte.
    static int compare(const uuid& a, const uuid& b) noexcept;
    // The 36-character lower-case text, appended.
    static string& append_text(const uuid& value, string& out);
    // The same text in upper case.
    static string& append_text_upper(const uuid& value, string& out);
    // Version 4, RFC 4122 variant; the other 122 bits from the cryptographic generator.
    static uuid generate();

    friend bool operator==(const uuid& a, const uuid& b) noexcept { return compare(a, b) == 0; }
};

static_assert(sizeof(uuid) == 16);
} // namespace qor
