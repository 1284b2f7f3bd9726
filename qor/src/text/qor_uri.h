// URIs: splitting into components and writing them back, resolution, percent-encoding, and URLs fit for logs.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_percent_encoding.h"
#include "core/qor_string.h"

namespace qor
{
// Components hold the raw text between the separators: nothing is decoded, lower-cased or
// validated, and an empty component is an absent one.
class uri
{
public:
    // The same components as views; those from split look into the text given to it.
    struct parts
    {
        array_const_ref<char> scheme;
        array_const_ref<char> user;
        array_const_ref<char> password;
        array_const_ref<char> host;
        array_const_ref<char> port;
        array_const_ref<char> path;
        array_const_ref<char> query;
        array_const_ref<char> fragment;
    };

    // The characters left unescaped and the form-data spaces.
    using encoding_options = percent_encoding::options;

    // Every text splits; never fails and allocates nothing.
    static bool split(parts& out, array_const_ref<char> text) noexcept;
    // Whether the text is a URI or a relative reference as RFC 3986 writes them: a scheme that starts with a
    // letter, no byte outside the grammar's classes, "%" only before two hex digits, a host that is a name or a
    // bracketed IP literal, a port of digits, no colon in a relative path's first segment, one "#".
    static bool is_reference(array_const_ref<char> text) noexcept;
    // Splits and assigns all eight components of a reference; false, the value unchanged, for a text that is not one.
    bool try_parse(array_const_ref<char> text);
    // Splits and assigns all eight components of any text, as lenient readers such as the HTTP client want.
    void assign_text(array_const_ref<char> text);
    void assign(const parts& components);
    parts get_parts() const noexcept;

    static string& append_text(string& out, const parts& components);
    // The password as eight asterisks, and the query as append_query_for_log writes it.
    static string& append_text_for_log(string& out, const parts& components);
    // The query without its "?", with the values of secret-looking names as eight asterisks; nothing
    // when the query does not read as a list of name=value items.
    static string& append_query_for_log(string& out, array_const_ref<char> query);

    // Resolves this reference against the base (RFC 3986 without the removal of dot segments).
    void resolve(const parts& base);
    // Replaces the reference text by the resolved URL text; always true.
    static bool resolve_text(string& reference, array_const_ref<char> base);

    static string& append_encoded(string& out, array_const_ref<char> text,
                                  const encoding_options& options = encoding_options())
    {
        return percent_encoding::append_encoded(out, text, options);
    }
    // Malformed escapes are copied unchanged; the result is not checked to be UTF-8.
    static string& append_decoded(string& out, array_const_ref<char> text,
                                  const encoding_options& options = encoding_options())
    {
        return percent_encoding::append_decoded(out, text, options);
    }

    string scheme;
    string user;
    string password;
    string host;
    string port;
    string path;
    string query;
    string fragment;
};
} // namespace qor
