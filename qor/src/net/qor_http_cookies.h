// The HTTP cookie jar: reads "Set-Cookie" values and builds the "Cookie" header by domain, path, scheme and age.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::network::http
{
// The RFC 6265 cookie-date reading of an Expires value, as Unix seconds; false when it names no date.
bool parse_cookie_date(array_const_ref<char> text, int64_t& out) noexcept;

// Not locked: it lives on the thread of the message loop that runs its requests.
class cookie_jar
{
public:
    static constexpr int64_t no_expiry = INT64_MAX;

    struct cookie
    {
        string name;
        string value;
        bool secure = false;
        // Unix seconds from which the cookie is no longer sent.
        int64_t expires = no_expiry;
    };
    struct path_entry
    {
        string path;
        array<cookie> cookies;
    };
    // A domain given by the server keeps its leading "."; a host-only domain has none.
    struct domain_entry
    {
        string domain;
        array<path_entry> paths;
    };

    // The scheme is that of the request ("http" or "https"). A value that does not parse, or that the rules
    // refuse (a Secure cookie over http, a Domain that is a public suffix or that the host is not in, a
    // domain with fewer than two dots), changes nothing; an expiry in the past removes the cookie.
    void store(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
               array_const_ref<char> value, int64_t now = current_time());
    // The "Cookie" value for a request, longer paths first; empty when no cookie applies.
    string cookie_header(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
                         int64_t now = current_time()) const;

    array_const_ref<domain_entry> domains() const noexcept { return m_domains; }

    // Unix seconds of the system clock.
    static int64_t current_time() noexcept;

private:
    array<domain_entry> m_domains;
};
} // namespace qor::network::http
