/*
 * Filters a string in place, measuring each character with the shared sequence check, and hands
 * the appending of single code points to the charset helper.
 */
#include "core/qor_utf8.h"

#include "core/qor_charset_cursor.h"

namespace qor::utf8
{
namespace
{
// U+200E, U+200F and U+202A to U+202E: marks and embedding controls that can make a number read differently.
bool is_dropped_bidi_control(const char* p) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (b[0] != 0xE2 || b[1] != 0x80)
        return false;
    return b[2] == 0x8E || b[2] == 0x8F || (b[2] >= 0xAA && b[2] <= 0xAE);
}
} // namespace

bool append_code_point(string& out, uint32_t code_point)
{
    charset::hidden::wiped<encoded_char> scratch;
    return charset::hidden::append_utf8(out, code_point, scratch.value);
}

string& sanitize(string& text) noexcept
{
    char* p = text.data();
    const int32_t n = text.size();
    int32_t write = 0;
    // The write position never passes the read position, so the forward copy cannot spoil unread
    // bytes: 41 FF E2 80 8E 42 becomes 41 42.
    for (int32_t read = 0; read < n;) {
        const int32_t length = sequence_length(array_const_ref<char>(p + read, n - read));
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after it is still found.
            ++read;
            continue;
        }
        if (!(length == 3 && is_dropped_bidi_control(p + read))) {
            for (int32_t i = 0; i < length; ++i)
                p[write + i] = p[read + i];
            write += length;
        }
        read += length;
    }
    return text.erase(write);
}
} // namespace qor::utf8
