// Fuzzes the charset decoders and encoders. The first byte picks the source set, the second the target set,
// the third the replacement; the rest is the text. Every conversion to UTF-8 is well-formed; converting
// into the string that the input views gives what converting into another string gives; and text decoded
// from a set, encoded into it and decoded again is stable. Where the sets are Unicode forms the first
// decoding already comes back whole; elsewhere a byte that the set leaves unassigned decodes as a
// replacement that encodes as "?", so the second and third decodings are compared.
#include "qor_fuzz_support.h"

#include "core/qor_utf16.h"
#include "core/qor_utf8.h"
#include "text/qor_charset.h"
#include "text/qor_codepages.h"

#include <climits>
#include <cstdint>

namespace
{
namespace charset = qor::charset;
using qor::string;
using bytes_view = qor::array_const_ref<unsigned char>;
using view = qor::array_const_ref<char>;

constexpr int32_t kind_count = 12;
constexpr uint32_t replacements[] = {0xFFFD, '?', 0, 0x110000};

// The codecs pass surrogates and values above U+10FFFF up to 0x1FFFFF through, as UTF-8 can still encode
// them; what is checked is that every byte written belongs to a well-formed sequence.
constexpr uint32_t largest = 0x1FFFFF;

bool is_unicode_form(charset::kind k)
{
    return k >= charset::kind::utf_8 && k <= charset::kind::utf_32le;
}

string converted(charset::kind target, view input, charset::kind source, uint32_t replacement, int32_t* count = nullptr)
{
    string out;
    const int32_t replaced = charset::append_converted(out, target, input, source, replacement);
    QOR_FUZZ_CHECK(replaced >= 0 && replaced != INT_MAX);
    if (count)
        *count = replaced;
    return out;
}

void check_conversion(charset::kind source, charset::kind target, uint32_t replacement, view text)
{
    int32_t replaced = 0;
    const string out = converted(target, text, source, replacement, &replaced);

    // The input may lie in the string that receives the output.
    string in_place("kept");
    in_place.append(text);
    const int32_t in_place_replaced = charset::append_converted(
        in_place, target, view(in_place.data() + 4, in_place.size() - 4), source, replacement);
    QOR_FUZZ_CHECK(in_place_replaced == replaced);
    QOR_FUZZ_CHECK(view(in_place).slice(0, 4) == view("kept"));
    QOR_FUZZ_CHECK(view(in_place).slice(4 + text.size()) == view(out));
    QOR_FUZZ_CHECK(view(in_place).slice(4, text.size()) == text);

    const string decoded = converted(charset::kind::utf_8, text, source, replacement);
    QOR_FUZZ_CHECK(qor_fuzz::is_utf8(decoded, largest));
    if (target == charset::kind::utf_8)
        QOR_FUZZ_CHECK(view(decoded) == view(out));

    const string second =
        converted(charset::kind::utf_8, converted(source, decoded, charset::kind::utf_8, 0xFFFD), source, replacement);
    // A replacement beyond U+10FFFF is a value that UTF-16 cannot hold.
    if (is_unicode_form(source) && replacement <= 0x10FFFF)
        QOR_FUZZ_CHECK(view(second) == view(decoded));
    const string third =
        converted(charset::kind::utf_8, converted(source, second, charset::kind::utf_8, 0xFFFD), source, replacement);
    QOR_FUZZ_CHECK(view(third) == view(second));
}

void check_bridges(view text, bytes_view bytes, uint32_t replacement)
{
    qor::wstring wide;
    charset::append_utf8_to_wide(wide, text);
    qor::array<unsigned char> utf16le;
    charset::append_utf8_as_utf16le(utf16le, text);
    QOR_FUZZ_CHECK(utf16le.size() == wide.size() * 2);
    string back;
    charset::append_utf16le_as_utf8(back, utf16le);
    QOR_FUZZ_CHECK(qor_fuzz::is_utf8(back));
    // Surrogates written alone in UTF-8 may pair up in UTF-16.
    if (qor_fuzz::is_utf8(text) && !qor_fuzz::holds_surrogate(text))
        QOR_FUZZ_CHECK(view(back) == text);

    string out;
    if (charset::append_utf16_with_bom_as_utf8(out, bytes, replacement) != INT_MAX)
        QOR_FUZZ_CHECK(qor_fuzz::is_utf8(out, largest));
    out.clear();
    if (charset::append_utf32_with_bom_as_utf8(out, bytes) != INT_MAX)
        QOR_FUZZ_CHECK(qor_fuzz::is_utf8(out, largest));
    out.clear();
    charset::append_teletex_as_utf8(out, bytes, replacement);
    QOR_FUZZ_CHECK(qor_fuzz::is_utf8(out, largest));
    out.clear();
    charset::append_printable_as_utf8(out, bytes, replacement);
    QOR_FUZZ_CHECK(qor_fuzz::is_utf8(out, largest));

    string sanitized(text);
    qor::utf8::sanitize(sanitized);
    string twice(sanitized);
    qor::utf8::sanitize(twice);
    QOR_FUZZ_CHECK(twice == sanitized);
}

void check_names(view text, bytes_view bytes)
{
    charset::kind k = charset::kind::gsm0338;
    if (charset::from_name(k, text)) {
        QOR_FUZZ_CHECK(view::equals_nocase(charset::name(k), text) || (k == charset::kind::none && text.empty()));
    } else {
        QOR_FUZZ_CHECK(k == charset::kind::gsm0338);
    }
    charset::kind from_data = charset::kind::gsm0338;
    const bool named = charset::from_name_and_data(from_data, text, bytes);
    QOR_FUZZ_CHECK(named || from_data == charset::kind::gsm0338);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return -1;
    qor_fuzz::input_cursor input(data, size);
    const charset::kind source = charset::kind(input.take_byte() % kind_count + 1);
    const charset::kind target = charset::kind(input.take_byte() % kind_count + 1);
    const uint32_t replacement = replacements[input.take_byte() % 4];
    const view text = input.rest_text();

    check_conversion(source, target, replacement, text);
    check_bridges(text, input.rest_bytes(), replacement);
    check_names(text.slice(0, 16), input.rest_bytes());
    return 0;
}
