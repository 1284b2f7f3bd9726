/*
 * Orders 16-byte identifiers, writes them as text and makes random ones. Both text forms share one
 * routine and differ only in the digit string passed to it, while equality in the header rests on
 * compare.
 */
#include "crypto/qor_uuid.h"

#include "core/qor_byte_order.h"
#include "crypto/qor_random.h"

namespace qor
{
namespace
{
// Compares instead of subtracting, since a difference of unsigned 32-bit values can wrap and give
// the wrong sign.
template <typename T>
int three_way(T a, T b) noexcept
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Writes a fixed number of digits from the top down, keeping leading zeros: 0x1A with four digits
// becomes 001a.
void append_digits(string& out, uint32_t value, int32_t digits, const char* hex)
{
    for (int32_t shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.append(hex[(value >> shift) & 0xF], 1);
}

string& append_fields(const uuid& value, string& out, const char* hex)
{
    append_digits(out, value.data1, 8, hex);
    out.append('-', 1);
    append_digits(out, value.data2, 4, hex);
    out.append('-', 1);
    append_digits(out, value.data3, 4, hex);
    out.append('-', 1);
    for (int i = 0; i < 8; ++i) {
        // The fourth group is the first two bytes of data4 and the fifth the other six.
        if (i == 2)
            out.append('-', 1);
        append_digits(out, value.data4[i], 2, hex);
    }
    return out;
}
} // namespace

int uuid::compare(const uuid& a, const uuid& b) noexcept
{
    if (int c = three_way(a.data1, b.data1))
        return c;
    if (int c = three_way(a.data2, b.data2))
        return c;
    if (int c = three_way(a.data3, b.data3))
        return c;
    for (int i = 0; i < 8; ++i)
        if (int c = three_way(a.data4[i], b.data4[i]))
            return c;
    return 0;
}

string& uuid::append_text(const uuid& value, string& out)
{
    return append_fields(value, out, "0123456789abcdef");
}

string& uuid::append_text_upper(const uuid& value, string& out)
{
    return append_fields(value, out, "0123456789ABCDEF");
}

uuid uuid::generate()
{
    // All 128 bits from the cryptographic generator: a generator seeded with 32 bits could make
    // only 2^32 different values, and ten thousand of them already collide now and then.
    uint32_t words[4];
    random::generate(array_ref<unsigned char>(reinterpret_cast<unsigned char*>(words), int32_t(sizeof words)));
    uuid result;
    result.data1 = words[0];
    const uint32_t w2 = words[1];
    result.data2 = uint16_t(w2 >> 16);
    result.data3 = uint16_t(w2);
    for (int word = 0; word < 2; ++word)
        byte_order::store_be<uint32_t>(result.data4 + 4 * word, words[2 + word]);
    // Replaces the top four bits with 4, so 0xABCD becomes 0x4BCD.
    result.data3 = uint16_t((result.data3 & 0x0FFF) | 0x4000);
    // Must follow the loop above, which writes this byte. The result lies between 0x80 and 0xBF.
    result.data4[0] = (unsigned char)((result.data4[0] & 0x3F) | 0x80);
    return result;
}
} // namespace qor
