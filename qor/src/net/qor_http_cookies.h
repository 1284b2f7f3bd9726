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
    // RFC 6265 section 6.1's figures as bounds: a longer "Set-Cookie" value is refused, and a new cookie
    // beyond either count evicts another.
    static constexpr int32_t max_cookie_bytes = 4096;
    static constexpr int32_t max_per_domain = 50;
    static constexpr int32_t max_cookies = 3000;

    struct cookie
    {
        string name;
        string value;
        bool secure = false;
        // Unix seconds from which the cookie is no longer sent.
        int64_t expires = no_expiry;
        // When it was stored or last sent, as a count of those events: the least recent goes first.
        mutable uint64_t last_use = 0;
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

    // The scheme ("http" or "https"), host and path are the request's. A value that does not parse, or that
    // the rules refuse (a Secure cookie over http, a Domain that is a public suffix or that the host is not
    // in), changes nothing; an expiry in the past removes the cookie. Without a Path the cookie gets the
    // request path's folder.
    void store(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
               array_const_ref<char> value, int64_t now = current_time());
    // The "Cookie" value for a request, longer paths first; empty when no cookie applies. The cookies sent
    // count as used.
    string cookie_header(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
                         int64_t now = current_time()) const;

    array_const_ref<domain_entry> domains() const noexcept { return m_domains; }

    // The number of cookies held.
    int32_t size() const noexcept { return m_count; }

    // Unix seconds of the system clock.
    static int64_t current_time() noexcept;

private:
    struct where
    {
        int32_t domain;
        int32_t path;
        int32_t cookie;
    };
    // Where the cookie is; -1 in every field when it is not there.
    where locate(array_const_ref<char> domain, array_const_ref<char> path, array_const_ref<char> name) const noexcept;
    cookie* find(array_const_ref<char> domain, array_const_ref<char> path, array_const_ref<char> name) noexcept;
    // Drops the cookie, and its path and domain entries once they are empty.
    void erase(where at);
    void make_room(array_const_ref<char> domain, int64_t now);

    array<domain_entry> m_domains;
    int32_t m_count = 0;
    mutable uint64_t m_uses = 0;
};
} // namespace qor::network::http
