// Fuzzes the hexadecimal decoder: the count it returns covers exactly the digits of the bytes it wrote, and
// its bytes written by every writer decode to themselves. The first byte picks the group size of the
// wrapped form; the rest is the text, and also the bytes to encode.
#include "qor_fuzz_support.h"

#include "core/qor_hex.h"

#include <cstdint>

namespace
{
using qor::array;
using qor::string;
using bytes_view = qor::array_const_ref<unsigned char>;
using view = qor::array_const_ref<char>;

int32_t digits_in(view text)
{
    int32_t count = 0;
    for (char c : text)
        count += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return count;
}

void check_encoders(bytes_view bytes, int32_t group_size)
{
    for (bool lower : {false, true}) {
        string text;
        qor::append_hex(text, bytes, lower);
        QOR_FUZZ_CHECK(text.size() == bytes.size() * 2);
        QOR_FUZZ_CHECK(qor::to_hex_string(bytes, lower) == text);
        array<unsigned char> decoded;
        QOR_FUZZ_CHECK(qor::append_hex_decoded(decoded, text) == text.size());
        QOR_FUZZ_CHECK(bytes_view(decoded) == bytes);

        qor::wstring wide;
        qor::append_hex(wide, bytes, lower);
        QOR_FUZZ_CHECK(qor_fuzz::same_ascii(wide, text));
        qor::stable_string interned;
        qor::assign_hex(interned, bytes, lower);
        QOR_FUZZ_CHECK(view(interned) == view(text));

        // Groups of any size joined by white space decode as the unbroken digits do.
        string wrapped;
        qor::append_hex_wrapped(wrapped, bytes, group_size, " \t", lower);
        array<unsigned char> unwrapped;
        QOR_FUZZ_CHECK(qor::append_hex_decoded(unwrapped, wrapped) == wrapped.size());
        QOR_FUZZ_CHECK(bytes_view(unwrapped) == bytes);
    }
    if (bytes.size() == 20)
        QOR_FUZZ_CHECK(view(qor::sha1_hex(bytes).view()) == view(qor::to_hex_string(bytes, false)));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    qor_fuzz::input_cursor input(data, size);
    const int32_t group_size = input.take_byte() % 9 + 1;
    const view text = input.rest_text();

    array<unsigned char> decoded;
    decoded.push_back(0x5A);
    const int32_t consumed = qor::append_hex_decoded(decoded, text);
    QOR_FUZZ_CHECK(consumed >= 0 && consumed <= text.size() && decoded[0] == 0x5A);
    decoded.erase(0);
    QOR_FUZZ_CHECK(digits_in(text.slice(0, consumed)) == decoded.size() * 2);
    array<unsigned char> prefix;
    QOR_FUZZ_CHECK(qor::append_hex_decoded(prefix, text.slice(0, consumed)) == consumed);
    QOR_FUZZ_CHECK(bytes_view(prefix) == bytes_view(decoded));

    check_encoders(decoded, group_size);
    check_encoders(qor_fuzz::as_bytes(text), group_size);
    return 0;
}
