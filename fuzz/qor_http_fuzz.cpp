// Fuzzes what HTTP peers send: "Set-Cookie" values into the cookie jar and its "Cookie" header,
// "WWW-Authenticate" values through the challenge splitter, the parameter reader and both authenticators,
// and MIME parameter lists, whose written form must read back to the same parameters. The first byte picks
// the reader; the rest is its input, several cookie values separated by line feeds.
#include "qor_fuzz_support.h"

#include "net/qor_http_auth.h"
#include "net/qor_http_cookies.h"
#include "net/qor_http_headers.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace
{
namespace auth = qor::network::http::auth;
namespace http = qor::network::http;
namespace mime = qor::mime;
using qor::string;
using view = qor::array_const_ref<char>;

// Applied to stored names and values. Any of these bytes in either could end a cookie early or
// start a new line once the jar writes it into a header.
bool holds_separator(view text) noexcept
{
    for (char c : text)
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Stores every line in one jar, recounts what the jar holds, then asks it for headers. The time is
// the same constant throughout, so nothing can expire between storing and reading.
void check_cookies(view text)
{
    http::cookie_jar jar;
    const char* hosts[] = {"www.example.co.uk", "10.1.2.3", "a.b.example.com"};
    // The test is <=, so an empty text still stores one empty value, as does the end of a text
    // that closes with a line feed. For "a\nb" the starts are 0 and 2, and the next, 4, ends the
    // loop.
    for (int32_t start = 0, n = 0; start <= text.size(); ++n) {
        int32_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        jar.store(n % 2 ? "https" : "http", hosts[n % 3], n % 4 ? "/a/b" : "/", text.slice(start, end - start),
                  1'700'000'000);
        start = end + 1;
    }
    int32_t held = 0;
    for (const auto& domain : jar.domains()) {
        int32_t in_domain = 0;
        // A domain or path that has lost its last cookie must not stay behind as an empty node.
        QOR_FUZZ_CHECK(!domain.paths.empty());
        for (const auto& path : domain.paths) {
            QOR_FUZZ_CHECK(!path.cookies.empty());
            in_domain += path.cookies.size();
            for (const auto& cookie : path.cookies)
                QOR_FUZZ_CHECK(!holds_separator(cookie.name) && !holds_separator(cookie.value) &&
                               cookie.expires > 1'700'000'000);
        }
        QOR_FUZZ_CHECK(in_domain <= http::cookie_jar::max_per_domain);
        held += in_domain;
    }
    QOR_FUZZ_CHECK(held == jar.size() && held <= http::cookie_jar::max_cookies);
    for (const char* host : hosts) {
        // The path lies below both paths used for storing. An empty header passes, as a host may
        // have no cookies to send.
        const string header = jar.cookie_header("https", host, "/a/b/c", 1'700'000'000);
        for (char c : header)
            QOR_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
    }
    int64_t seconds = 0;
    // The whole text, line feeds included, is also tried as a date. Only an accepted one has its
    // lower bound checked.
    if (http::parse_cookie_date(text, seconds))
        QOR_FUZZ_CHECK(seconds >= -11644473600);
}

void check_challenges(view text)
{
    http::response response;
    response.add_challenges("WWW-Authenticate", text);
    // Even an empty text must yield a header, and only then may a field be empty.
    QOR_FUZZ_CHECK(response.headers.size() >= 1);
    int32_t length = 0;
    for (const http::header& field : response.headers) {
        QOR_FUZZ_CHECK(!field.value.empty() || text.empty());
        length += field.value.size();
        auth::digest::header::authenticate_string digest(field.value);
        // Each field gets a fresh client, so no answer depends on an earlier challenge.
        auth::digest::client client(auth::credentials({}, "user", "secret"));
        if (client.handle_challenge(digest)) {
            auth::digest::header::authorization_string answer;
            client.write_authorization(answer, "GET", "/", {});
            QOR_FUZZ_CHECK(!answer.value.empty());
            string fields[11];
            // Reads the written answer back through its own parser. The fields are not compared.
            answer.get(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7],
                       fields[8], fields[9], fields[10]);
        }
        auth::basic::client basic(auth::credentials({}, "user", "secret"));
        // The result is ignored: every field goes to the basic client too, whatever scheme it
        // names.
        basic.handle_challenge(auth::basic::header::authenticate_string(field.value));
    }
    // The splitter may drop bytes between challenges, but must not repeat any.
    QOR_FUZZ_CHECK(length <= text.size());
}

// Selects the parameters that the round trip covers; check_parameters leaves the others out of
// both the written text and the expected list.
bool writable(const mime::parameter_list::entry& parameter)
{
    for (char c : view(parameter.value))
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return mime::is_token(parameter.key);
}

void check_parameters(view text)
{
    mime::parameter_list read;
    mime::parse_parameter_list(read, text);
    string written;
    mime::parameter_list kept;
    for (const mime::parameter_list::entry& parameter : read) {
        if (!writable(parameter))
            continue;
        written.push_back(';');
        mime::format_parameter(written, parameter.key, parameter.value);
        // Filled in step with the written text, so that the two lists can be compared by index,
        // order included.
        kept[view(parameter.key)] = view(parameter.value);
    }
    mime::parameter_list again;
    mime::parse_parameter_list(again, written);
    // Must come before the loop, which indexes both lists by the size of one.
    QOR_FUZZ_CHECK(again.size() == kept.size());
    for (int32_t i = 0; i < kept.size(); ++i)
        QOR_FUZZ_CHECK(view(again.at(i).key) == view(kept.at(i).key) &&
                       view(again.at(i).value) == view(kept.at(i).value));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte must exist before it is read as the selector. Returning -1 tells libFuzzer to
    // keep the input out of the corpus.
    if (size == 0 || size > 16384)
        return -1;
    const view text = qor_fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        check_cookies(text);
        break;
    case 1:
        check_challenges(text);
        break;
    default:
        check_parameters(text);
        break;
    }
    return 0;
}
