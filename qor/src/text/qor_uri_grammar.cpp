/*
 * Tests a URI component byte by byte against the header's classes, taking a "%" and its two hex
 * digits as one step; an empty text passes.
 */
#include "text/qor_uri_grammar.h"

#include "core/qor_hex.h"

namespace qor::uri_grammar
{
bool is_made_of(array_const_ref<char> text, array_const_ref<char> extra) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // In "a%4" i is 1 and 3 >= 3 refuses it before the digits are read.
            if (i + 2 >= text.size() || hex_digit_value(text[i + 1]) < 0 || hex_digit_value(text[i + 2]) < 0)
                return false;
            i += 2;
            continue;
        }
        bool listed = is_unreserved(c) || is_sub_delimiter(c);
        for (int32_t k = 0; k < extra.size() && !listed; ++k)
            listed = extra[k] == c;
        if (!listed)
            return false;
    }
    return true;
}
} // namespace qor::uri_grammar
