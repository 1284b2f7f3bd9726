/*
 * Turns PEM text into labelled byte blocks, and DER certificates back into PEM text. Reading makes
 * one forward pass: it pairs a BEGIN marker with the next END marker, compares the two labels,
 * decodes the Base64 between them and appends the block. Writing makes two passes over the
 * certificates, the first to add up the output length so that the string is reserved once, the
 * second to append the text.
 */
#include "crypto/qor_pem.h"

#include "core/qor_base64.h"
#include "core/qor_wipe.h"

#include <string_view>

namespace qor::public_key_cryptography::pem
{
namespace
{
// The position of the pattern at or after from, or npos.
size_t find(std::string_view text, std::string_view pattern, size_t from) noexcept
{
    return from > text.size() ? std::string_view::npos : text.find(pattern, from);
}

array_const_ref<char> trimmed(std::string_view text, size_t from, size_t to) noexcept
{
    return array_const_ref<char>(text.data() + from, int32_t(to - from)).trim();
}
} // namespace

block::~block()
{
    // Runs before the member array frees its storage, so the decoded bytes, which may be a private
    // key, are overwritten while the block still owns the memory.
    hidden::wipe(data.data(), size_t(data.size()));
}

void binary_data::read(array_const_ref<char> input)
{
    const std::string_view text(input.data(), size_t(input.size()));
    constexpr std::string_view begin_marker = "-----BEGIN ";
    constexpr std::string_view end_marker = "-----END ";
    constexpr std::string_view dashes = "-----";
    size_t at = 0;
    for (;;) {
        const size_t begin = find(text, begin_marker, at);
        if (begin == std::string_view::npos)
            return;
        const size_t label_start = begin + begin_marker.size();
        const size_t label_end = find(text, dashes, label_start);
        if (label_end == std::string_view::npos)
            return;
        const size_t body_start = label_end + dashes.size();
        const size_t end = find(text, end_marker, body_start);
        if (end == std::string_view::npos)
            return;
        const size_t end_label_start = end + end_marker.size();
        const size_t end_label_end = find(text, dashes, end_label_start);
        if (end_label_end == std::string_view::npos)
            return;
        // Moved on before either continue below, so a block with unequal labels or an empty body
        // is skipped whole and the search resumes after its END line. Otherwise the loop would
        // find the same BEGIN again.
        at = end_label_end + dashes.size();

        const array_const_ref<char> label = trimmed(text, label_start, label_end);
        if (!array_const_ref<char>::equals_nocase(label, trimmed(text, end_label_start, end_label_end)))
            continue;
        block found;
        base64::append_decoded(found.data, array_const_ref<char>(text.data() + body_start, int32_t(end - body_start)),
                               base64::standard_alphabet);
        if (found.data.empty())
            continue;
        found.label.append(label);
        blocks.push_back(std::move(found));
    }
}

string& append_certificates(string& out, array_const_ref<array<unsigned char>> certificates,
                            array_const_ref<char> separator)
{
    constexpr int32_t line_length = 70;
    int64_t total = 0;
    int32_t count = 0;
    for (const array<unsigned char>& der : certificates) {
        if (der.empty())
            continue;
        // Base64 makes 4 characters from every 3 bytes, rounded up, and 52 is the length of the
        // BEGIN and END lines together. For 100 bytes, 102 / 3 * 4 = 136 characters fill two lines
        // and need 135 / 70 + 2 = 3 separators.
        const int64_t encoded = (int64_t(der.size()) + 2) / 3 * 4;
        total += 52 + encoded + ((encoded - 1) / line_length + 2) * separator.size();
        ++count;
    }
    if (count == 0)
        return out;
    total += int64_t(count - 1) * separator.size();
    out.reserve(int32_t(out.size() + total));
    bool first = true;
    for (const array<unsigned char>& der : certificates) {
        if (der.empty())
            continue;
        if (!first)
            out.append(separator);
        first = false;
        out.append("-----BEGIN CERTIFICATE-----");
        out.append(separator);
        base64::append_encoded_wrapped(out, der, line_length, separator, base64::standard_alphabet);
        out.append(separator);
        out.append("-----END CERTIFICATE-----");
    }
    return out;
}

string& append_certificate(string& out, array_const_ref<unsigned char> der, array_const_ref<char> separator)
{
    // The list form takes arrays, so the bytes are copied into a list of one. Empty DER is skipped
    // there and leaves out as it was.
    const array<unsigned char> one(der);
    return append_certificates(out, array_const_ref<array<unsigned char>>(&one, 1), separator);
}
} // namespace qor::public_key_cryptography::pem
