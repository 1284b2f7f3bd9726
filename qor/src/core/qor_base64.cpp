/*
 * Turns bytes into Base64 text and back, for several container types, through two shared templates
 * that pass their output one unit at a time to a callable. Encoding computes the exact output
 * length first, so the container grows once and is then filled in place. Decoding reserves an
 * estimate and appends as it goes, reporting how far it read instead of raising on bad text. An
 * alphabet index selects both the symbol string and its inverse table, and is checked before the
 * output is touched.
 */
#include "core/qor_base64.h"

#include "core/qor_exception.h"
#include "core/qor_wrapped_text.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace qor::base64
{
namespace
{
constexpr const char* alphabets[2] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
};

// Lies outside the symbol values 0 to 63, so it can't be mistaken for one.
constexpr unsigned char not_a_symbol = 255;

constexpr std::array<unsigned char, 128> make_decoding_table(const char* symbols)
{
    std::array<unsigned char, 128> table{};
    for (unsigned char& value : table)
        value = not_a_symbol;
    for (int32_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(symbols[i])] = static_cast<unsigned char>(i);
    return table;
}

// Built at compile time in the order of `alphabets`, so one index serves both arrays.
constexpr std::array<unsigned char, 128> decoding_tables[2] = {make_decoding_table(alphabets[0]),
                                                               make_decoding_table(alphabets[1])};

// Returns the index unchanged once it is known to be a valid subscript for the two-element tables.
int32_t checked_alphabet(int32_t alphabet)
{
    throw_general_exception_if(alphabet != standard_alphabet && alphabet != url_safe_alphabet,
                               "Invalid Base64 alphabet", QOR_LOCATION);
    return alphabet;
}

// The encoded length of n bytes, within the limit of a signed 32-bit size.
int32_t encoded_length(int32_t n)
{
    // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters. The 64-bit arithmetic
    // keeps the product from overflowing before the limit is tested.
    const int64_t length = 4 * ((int64_t(n) + 2) / 3);
    if (length > INT32_MAX)
        hidden::raise_requested_capacity_too_large(QOR_LOCATION);
    return int32_t(length);
}

// Hands the encoding of the bytes to `put`, one character at a time.
template <typename Put>
void encode(array_const_ref<unsigned char> bytes, int32_t alphabet, Put&& put)
{
    const char* symbols = alphabets[checked_alphabet(alphabet)];
    const unsigned char* p = bytes.data();
    const int32_t n = bytes.size();
    int32_t i = 0;
    for (; n - i >= 3; i += 3) {
        put(symbols[p[i] >> 2]);
        put(symbols[(p[i] & 3) << 4 | p[i + 1] >> 4]);
        put(symbols[(p[i + 1] & 15) << 2 | p[i + 2] >> 6]);
        put(symbols[p[i + 2] & 63]);
    }
    // One byte left over fills two symbols, the second with four zero bits at its end: 77 gives
    // indexes 19 and 16, so "TQ==".
    if (n - i == 1) {
        put(symbols[p[i] >> 2]);
        put(symbols[(p[i] & 3) << 4]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        put(symbols[p[i] >> 2]);
        put(symbols[(p[i] & 3) << 4 | p[i + 1] >> 4]);
        put(symbols[(p[i + 1] & 15) << 2]);
        put('=');
    }
}

// The most elements each container can hold.
template <typename Container>
constexpr int32_t limit_of() noexcept
{
    if constexpr (requires { Container::max_length; })
        return Container::max_length;
    else
        return Container::max_size;
}

// Grows the container by the encoded length and writes the encoding into the new room.
template <typename Container>
Container& encode_into(Container& out, array_const_ref<unsigned char> bytes, int32_t alphabet)
{
    // Checked before the resize, so that an invalid alphabet raises while the container is still
    // unchanged.
    checked_alphabet(alphabet);
    const int32_t start = out.size();
    const int32_t length = encoded_length(bytes.size());
    // Subtracting from the limit avoids the signed overflow that `start + length` could cause.
    if (length > limit_of<Container>() - start)
        hidden::raise_requested_capacity_too_large(QOR_LOCATION);
    using unit = std::remove_reference_t<decltype(*out.data())>;
    out.resize(start + length);
    // Taken after the resize, which may move the storage.
    unit* p = out.data() + start;
    encode(bytes, alphabet, [&p](char c) { *p++ = unit(c); });
    return out;
}

bool is_space(unsigned char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads groups of up to four symbols and writes a group's bytes only once the group is known to be
// whole or validly ended. In "TWFuTW!" the stray "!" makes the result 4, and nothing is written
// for the second "TW".
template <typename Put>
int32_t decode(array_const_ref<char> text, int32_t alphabet, Put&& put)
{
    const std::array<unsigned char, 128>& table = decoding_tables[checked_alphabet(alphabet)];
    // Read as unsigned, so that characters above 127 fail the range test in `symbol` instead of
    // becoming negative subscripts.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int32_t n = text.size();
    int32_t i = 0;
    const auto skip_space = [&] {
        while (i < n && is_space(p[i]))
            ++i;
    };
    // Reads the symbol at the position and the white space after it.
    const auto symbol = [&](uint32_t& value) {
        if (i == n || p[i] >= 0x80 || table[p[i]] == not_a_symbol)
            return false;
        value = table[p[i]];
        ++i;
        skip_space();
        return true;
    };
    const auto padding = [&] {
        if (i == n || p[i] != '=')
            return false;
        ++i;
        skip_space();
        return true;
    };
    skip_space();
    // The position after the last whole group and its white space; every stop at a stray character
    // returns it.
    int32_t complete = i;
    for (;;) {
        uint32_t s0, s1, s2, s3;
        if (i == n)
            return i;
        if (!symbol(s0))
            return complete;
        // A lone final symbol is no valid text: the count stops before it, so that a caller
        // comparing it with the length sees the fault.
        if (i == n)
            return complete;
        if (!symbol(s1))
            return complete;
        const auto first = static_cast<unsigned char>(s0 << 2 | s1 >> 4);
        // Text may end without padding after two or three symbols; the unused low bits of the last
        // symbol are ignored.
        if (i == n) {
            put(first);
            return i;
        }
        if (padding()) {
            put(first);
            // The second "=" is optional, so its result is not looked at: "TQ=" is consumed whole,
            // like "TQ==".
            padding();
            return i;
        }
        if (!symbol(s2))
            return complete;
        const auto second = static_cast<unsigned char>((s1 & 15) << 4 | s2 >> 2);
        // With three symbols, "TWE=" has the values 19, 22 and 4, which give the bytes 77 and 97.
        if (i == n || padding()) {
            put(first);
            put(second);
            return i;
        }
        if (!symbol(s3))
            return complete;
        put(first);
        put(second);
        put(static_cast<unsigned char>((s2 & 3) << 6 | s3));
        complete = i;
    }
}

// Room for the size plus three quarters of the text, once.
template <typename Container>
void reserve_for_decoding(Container& out, int32_t length)
{
    // White space and padding count too, so this may exceed the need but never falls short. When
    // it passes the container's limit nothing is reserved, and the appends grow the container as
    // required.
    const int64_t want = int64_t(out.size()) + int64_t(length) * 3 / 4;
    if (want <= limit_of<Container>())
        out.reserve(int32_t(want));
}
} // namespace

string& append_encoded(string& out, array_const_ref<unsigned char> bytes, int32_t alphabet)
{
    return encode_into(out, bytes, alphabet);
}

array<unsigned char>& append_encoded(array<unsigned char>& out, array_const_ref<unsigned char> bytes, int32_t alphabet)
{
    return encode_into(out, bytes, alphabet);
}

wstring& append_encoded(wstring& out, array_const_ref<unsigned char> bytes, int32_t alphabet)
{
    return encode_into(out, bytes, alphabet);
}

stable_string& assign_encoded(stable_string& out, array_const_ref<unsigned char> bytes, int32_t alphabet)
{
    // Encoded into a temporary, so `out` keeps its old value if the encoding raises.
    string encoded;
    encode_into(encoded, bytes, alphabet);
    out = stable_string::intern_moved(std::move(encoded));
    return out;
}

string& append_encoded_wrapped(string& out, array_const_ref<unsigned char> bytes, int32_t line_length,
                               array_const_ref<char> separator, int32_t alphabet)
{
    checked_alphabet(alphabet);
    return hidden::append_wrapped(out, encoded_length(bytes.size()), line_length, separator,
                                  [&](auto put) { encode(bytes, alphabet, put); });
}

int32_t append_decoded(array<unsigned char>& out, array_const_ref<char> text, int32_t alphabet)
{
    checked_alphabet(alphabet);
    reserve_for_decoding(out, text.size());
    return decode(text, alphabet, [&out](unsigned char b) { out.push_back(b); });
}

int32_t append_decoded(string& out, array_const_ref<char> text, int32_t alphabet)
{
    checked_alphabet(alphabet);
    reserve_for_decoding(out, text.size());
    return decode(text, alphabet, [&out](unsigned char b) { out.push_back(char(b)); });
}
} // namespace qor::base64
