// Fuzzes the Base64 decoder in both alphabets: the count it returns covers exactly the symbols of the bytes
// it wrote (no lone final symbol counts), and its bytes encoded by every writer decode to themselves. The
// input's first byte picks the alphabet; the rest is the text, and also the bytes to encode.
#include "qor_fuzz_support.h"

#include "core/qor_base64.h"

#include <cstdint>

namespace
{
namespace base64 = qor::base64;
using qor::array;
using qor::string;
using bytes_view = qor::array_const_ref<unsigned char>;
using view = qor::array_const_ref<char>;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Symbols, not counting white space and padding.
int32_t symbols_in(view text)
{
    int32_t count = 0;
    for (char c : text)
        count += !is_space(c) && c != '=';
    return count;
}

void check_encoders(bytes_view bytes, int32_t alphabet, int32_t line_length)
{
    string encoded;
    base64::append_encoded(encoded, bytes, alphabet);
    QOR_FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
    array<unsigned char> decoded;
    QOR_FUZZ_CHECK(base64::append_decoded(decoded, encoded, alphabet) == encoded.size());
    QOR_FUZZ_CHECK(bytes_view(decoded) == bytes);

    array<unsigned char> as_bytes;
    base64::append_encoded(as_bytes, bytes, alphabet);
    QOR_FUZZ_CHECK(bytes_view(as_bytes) == qor_fuzz::as_bytes(encoded));
    qor::wstring wide;
    base64::append_encoded(wide, bytes, alphabet);
    QOR_FUZZ_CHECK(qor_fuzz::same_ascii(wide, encoded));
    qor::stable_string interned;
    base64::assign_encoded(interned, bytes, alphabet);
    QOR_FUZZ_CHECK(view(interned) == view(encoded));

    // Lines joined by white space decode as the unbroken text does.
    string wrapped;
    base64::append_encoded_wrapped(wrapped, bytes, line_length, "\r\n", alphabet);
    string unwrapped;
    QOR_FUZZ_CHECK(base64::append_decoded(unwrapped, wrapped, alphabet) == wrapped.size());
    QOR_FUZZ_CHECK(qor_fuzz::as_bytes(unwrapped) == bytes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    qor_fuzz::input_cursor input(data, size);
    const uint8_t choice = input.take_byte();
    const int32_t alphabet = choice & 1 ? base64::url_safe_alphabet : base64::standard_alphabet;
    const view text = input.rest_text();

    array<unsigned char> decoded;
    decoded.push_back(0x5A);
    const int32_t consumed = base64::append_decoded(decoded, text, alphabet);
    QOR_FUZZ_CHECK(consumed >= 0 && consumed <= text.size() && decoded[0] == 0x5A);
    decoded.erase(0);
    QOR_FUZZ_CHECK(symbols_in(text.slice(0, consumed)) == (decoded.size() * 4 + 2) / 3);

    // The text consumed reads the same alone, to its end; the string form gives the same bytes.
    array<unsigned char> prefix;
    QOR_FUZZ_CHECK(base64::append_decoded(prefix, text.slice(0, consumed), alphabet) == consumed);
    QOR_FUZZ_CHECK(bytes_view(prefix) == bytes_view(decoded));
    string as_string;
    QOR_FUZZ_CHECK(base64::append_decoded(as_string, text, alphabet) == consumed);
    QOR_FUZZ_CHECK(qor_fuzz::as_bytes(as_string) == bytes_view(decoded));

    const int32_t line_length = choice >> 1 == 0 ? 1 : choice >> 1;
    check_encoders(decoded, alphabet, line_length);
    check_encoders(qor_fuzz::as_bytes(text), alphabet, line_length);
    return 0;
}
