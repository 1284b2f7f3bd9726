// Percent-encoding ("%2F") of text and its decoding, as URIs and form data write them.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace qor::percent_encoding
{
struct options
{
    // The characters besides ASCII letters and digits that stay unescaped.
    array_const_ref<char> extra = "-_.!~*'():@";
    // A space is "+" when encoding, and "+" a space when decoding (HTML form data).
    bool space_as_plus = false;
};

string& append_encoded(string& out, array_const_ref<char> text, const options& how = options());
// Malformed escapes are copied unchanged; the result is not checked to be UTF-8.
string& append_decoded(string& out, array_const_ref<char> text, const options& how = options());
} // namespace qor::percent_encoding
