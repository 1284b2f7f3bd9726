/*
 * Reads "Set-Cookie" values, keeps the accepted cookies in a tree of domain, path and cookie, and
 * joins the matching ones into a "Cookie" value. store() parses into a parsed_cookie, settles
 * path, domain and expiry, and touches the tree only after those checks have passed.
 * cookie_header() walks the same tree with domain_matches() and path_matches(). Both stamp cookies
 * from the counter m_uses, which make_room() reads to pick what to evict. m_count has to follow
 * each insertion and removal, because the limits are tested against it.
 */
#include "net/qor_http_cookies.h"

#include "core/qor_time.h"
#include "net/qor_net_address.h"

#include <libpsl.h>

#include <algorithm>

namespace qor::network::http
{
namespace
{
using view = array_const_ref<char>;

bool is_white(char c) noexcept
{
    return hidden::is_ascii_space(static_cast<unsigned char>(c));
}

bool is_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The public suffix list of the system, loaded once: the newest of the packaged file and the built-in copy.
class suffix_list
{
public:
    suffix_list() : m_context(psl_latest(nullptr)) {}
    // The destructor frees the context, so a copy would free it twice.
    suffix_list(const suffix_list&) = delete;
    suffix_list& operator=(const suffix_list&) = delete;
    ~suffix_list() { psl_free(m_context); }

    // The function-local static is built on the first call, and C++ makes that safe across
    // threads. When psl_latest() gave no context, the built-in list answers instead.
    static const psl_ctx_t* get() noexcept
    {
        static const suffix_list list;
        return list.m_context != nullptr ? list.m_context : psl_builtin();
    }

private:
    psl_ctx_t* m_context;
};

// libpsl expects names in lower case, so store() passes both of its arguments through here. Bytes
// outside A to Z stay as they are.
string lower_case(view text)
{
    string out(text);
    for (int32_t i = 0; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out.replace(i, 1, char(out[i] + ('a' - 'A')), 1);
    return out;
}

// A host written as an IPv4 (any inet_aton form, so "1.2.3" too) or an IPv6 address, brackets or not.
bool is_ip_literal(view host) noexcept
{
    uint32_t ipv4 = 0;
    if (ipv4_address::parse(host, ipv4))
        return true;
    // Brackets are dropped only as a pair: "[::1]" becomes "::1" before the IPv6 parse.
    if (host.size() >= 2 && host[0] == '[' && host[host.size() - 1] == ']')
        host = host.slice(1, host.size() - 2);
    ipv6_address ipv6;
    return ipv6_address::parse(host, ipv6);
}

// The domain of a stored entry matches the host: equal; or a leading "." and the host ends with the whole
// domain, dot included; or the host equals the domain without its dot.
bool domain_matches(view domain, view host) noexcept
{
    if (view::equals_nocase(domain, host))
        return true;
    if (domain.empty() || domain[0] != '.')
        return false;
    return view::ends_with_nocase(host, domain) || view::equals_nocase(host, domain.slice(1));
}

// RFC 6265 section 5.1.4: the cookie path is the request path, or a prefix of it that ends with "/" or is
// followed by "/" there; case matters.
bool path_matches(view cookie_path, view request_path) noexcept
{
    const int32_t n = cookie_path.size();
    if (request_path.size() < n || request_path.slice(0, n) != cookie_path)
        return false;
    // The order of the tests keeps request_path[n] in range: the length is at least n here, and
    // equality has already returned. "/docs" matches "/docs/a" but not "/docsets".
    return request_path.size() == n || (n > 0 && cookie_path[n - 1] == '/') || request_path[n] == '/';
}

// The same section's default-path: the request path up to, not including, its last "/"; "/" when that leaves
// nothing or the path does not start with "/".
view default_path(view request_path) noexcept
{
    if (request_path.empty() || request_path[0] != '/')
        return "/";
    // The scan needs no lower bound, since byte 0 is known to be "/". "/a/b" gives "/a", while
    // "/a" stops at index 0 and gives "/".
    int32_t last = request_path.size() - 1;
    while (request_path[last] != '/')
        --last;
    return last == 0 ? view("/") : request_path.slice(0, last);
}

// What one "Set-Cookie" value said, before store() applies any rule. The has_ flags tell an absent
// attribute from a zero one, which matters because a max_age of 0 means removal.
struct parsed_cookie
{
    string name;
    string value;
    string domain;
    string path;
    bool secure = false;
    bool has_max_age = false;
    int64_t max_age = 0;
    bool has_expires = false;
    int64_t expires = 0;
};

// RFC 6265 section 5.2.2: an optional "-" and digits; anything else leaves the attribute out.
bool parse_max_age(view text, int64_t& out) noexcept
{
    const bool negative = !text.empty() && text[0] == '-';
    const view digits = text.slice(negative ? 1 : 0);
    // A lone "-" fails here like an empty value, and out keeps what it held.
    if (digits.empty())
        return false;
    int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return false;
        // Saturates instead of overflowing: up to the bound, value * 10 + 9 still fits. Once value
        // is INT64_MAX it is above the bound, so further digits leave it there. Its negation fits
        // in int64_t as well.
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (c - '0');
    }
    out = negative ? -value : value;
    return true;
}

// A repeated attribute overwrites the earlier one, but a Max-Age or Expires that does not parse
// leaves the earlier reading in place. Names not listed here are ignored. The trim is needed
// because parse_set_cookie() keeps the blanks around an attribute value.
void apply_attribute(parsed_cookie& cookie, view name, view value)
{
    value = value.trim();
    if (view::equals_nocase(name, "path")) {
        cookie.path.assign(value);
    } else if (view::equals_nocase(name, "domain")) {
        cookie.domain.assign(value);
    } else if (view::equals_nocase(name, "secure")) {
        cookie.secure = true;
    } else if (view::equals_nocase(name, "max-age")) {
        int64_t seconds = 0;
        if (parse_max_age(value, seconds)) {
            cookie.has_max_age = true;
            cookie.max_age = seconds;
        }
    } else if (view::equals_nocase(name, "expires")) {
        int64_t at = 0;
        if (parse_cookie_date(value, at)) {
            cookie.has_expires = true;
            cookie.expires = at;
        }
    }
}

// The byte-by-byte reading of a "Set-Cookie" value; a NUL, real or fed after the last byte, ends it.
bool parse_set_cookie(view text, parsed_cookie& cookie)
{
    // On a false return the cookie may already be partly filled, so the caller has to drop it, as
    // store() does.
    enum class state
    {
        name,
        value,
        attribute_start,
        attribute_name,
        attribute_value,
    };
    state at = state::name;
    string attribute_name;
    string attribute_value;
    // The index runs one past the end so that the closing NUL goes through the same switch and
    // finishes a pending attribute.
    for (int32_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        switch (at) {
        case state::name:
            // Reaching the end or a ";" before any "=" refuses the value, so a bare name is not a
            // cookie.
            if (c == '\0' || c == ',' || c == ';' || is_white(c))
                return false;
            if (c == '=')
                at = state::value;
            else
                cookie.name.push_back(c);
            break;
        case state::value:
            if (c == ',' || is_white(c))
                return false;
            if (c == '\0')
                return true;
            // Only ";" ends the value; a further "=" belongs to it, so "a=b=c" gives the value
            // "b=c".
            if (c == ';')
                at = state::attribute_start;
            else
                cookie.value.push_back(c);
            break;
        case state::attribute_start:
            if (c == '\0')
                return true;
            // Blanks before an attribute are skipped, and its first byte must be a letter.
            if (is_letter(c)) {
                attribute_name.assign(view(&c, 1));
                attribute_value.clear();
                at = state::attribute_name;
            } else if (!is_white(c)) {
                return false;
            }
            break;
        case state::attribute_name:
            if (c == ',' || is_white(c))
                return false;
            if (c == ';' || c == '\0') {
                // An attribute without "=" is applied with an empty value. "Secure" depends on
                // that; a bare "Path" or "Domain" leaves an empty string, which store() treats as
                // not given.
                apply_attribute(cookie, attribute_name, {});
                if (c == '\0')
                    return true;
                at = state::attribute_start;
            } else if (c == '=') {
                at = state::attribute_value;
            } else {
                attribute_name.push_back(c);
            }
            break;
        case state::attribute_value:
            // Commas and blanks are accepted here, unlike in the other states, because a date such
            // as "Wed, 09 Jun 2021 10:18:14 GMT" holds both.
            if (c == ';' || c == '\0') {
                apply_attribute(cookie, attribute_name, attribute_value);
                if (c == '\0')
                    return true;
                at = state::attribute_start;
            } else {
                attribute_value.push_back(c);
            }
            break;
        }
    }
    return true;
}

// Returns the first match, or null. The pointer goes into the array, so it must not be kept across
// an insertion or removal there.
template <typename T>
T* find_nocase(array<T>& items, string T::*key, view wanted) noexcept
{
    for (T& item : items)
        if (view::equals_nocase(item.*key, wanted))
            return &item;
    return nullptr;
}

// The fields of a cookie date: digits and the parts that follow a token's first non-digit.
bool read_digits(view token, int32_t min, int32_t max, int32_t& value, view& rest) noexcept
{
    // Takes from min to max digits and fails if another digit follows: "2021" with a max of 2 is
    // refused, not cut to 20. On failure value may have changed, while rest has not.
    int32_t n = 0;
    value = 0;
    while (n < token.size() && is_digit(token[n]) && n < max)
        value = value * 10 + (token[n++] - '0');
    if (n < min || (n < token.size() && is_digit(token[n])))
        return false;
    rest = token.slice(n);
    return true;
}

// Whatever follows the seconds is ignored unless it is a digit. A failed call can leave hour or
// minute changed, which does no harm in parse_cookie_date(): a later success writes all three, and
// without one the date is refused.
bool read_time(view token, int32_t& hour, int32_t& minute, int32_t& second) noexcept
{
    view rest;
    if (!read_digits(token, 1, 2, hour, rest) || rest.empty() || rest[0] != ':')
        return false;
    if (!read_digits(rest.slice(1), 1, 2, minute, rest) || rest.empty() || rest[0] != ':')
        return false;
    return read_digits(rest.slice(1), 1, 2, second, rest);
}

// ":" (0x3A) lies outside these ranges, so "10:18:14" stays one token, while "-" (0x2D) is inside
// and splits "09-Jun-2021" into three.
bool is_date_delimiter(char c) noexcept
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}
} // namespace

bool parse_cookie_date(array_const_ref<char> text, int64_t& out) noexcept
{
    static constexpr const char* months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    bool found_time = false;
    bool found_day = false;
    bool found_month = false;
    bool found_year = false;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t day = 0;
    int32_t month = 0;
    int32_t year = 0;
    // Each token fills the first field, in the order time, day, month, year, that is still open
    // and accepts it. In "Wed, 09 Jun 2021 10:18:14 GMT", "Wed" and "GMT" fit none and are passed
    // over, and "2021" cannot be the day because it has more than two digits.
    for (int32_t i = 0; i < text.size();) {
        while (i < text.size() && is_date_delimiter(text[i]))
            ++i;
        const int32_t start = i;
        while (i < text.size() && !is_date_delimiter(text[i]))
            ++i;
        const view token = text.slice(start, i - start);
        // Delimiters were just skipped, so an empty token means that the text has ended.
        if (token.empty())
            break;
        view rest;
        int32_t value = 0;
        if (!found_time && read_time(token, hour, minute, second)) {
            found_time = true;
        } else if (!found_day && read_digits(token, 1, 2, value, rest)) {
            found_day = true;
            day = value;
        } else if (!found_month && token.size() >= 3 && [&] {
                       // Only the first three letters count, so "June" is read as "jun". month is
                       // written only on a match.
                       for (int32_t m = 0; m < 12; ++m)
                           if (view::equals_nocase(token.slice(0, 3), months[m])) {
                               month = m + 1;
                               return true;
                           }
                       return false;
                   }()) {
            found_month = true;
        } else if (!found_year && read_digits(token, 2, 4, value, rest)) {
            found_year = true;
            year = value;
        }
    }
    // Two-digit years: 94 becomes 1994 and 21 becomes 2021. This has to come before the day check,
    // which needs the full year to know the length of February.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    // The found_ flags are tested first, so days_in_month() is reached only with a month from 1 to
    // 12.
    if (!found_time || !found_day || !found_month || !found_year || year < 1601 || hour > 23 || minute > 59 ||
        second > 59 || day < 1 || day > time::days_in_month(year, month))
        return false;
    out = time::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

int64_t cookie_jar::current_time() noexcept
{
    return time::parts::now_utc().to_unix_seconds();
}

void cookie_jar::store(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
                       array_const_ref<char> value, int64_t now)
{
    // All changes go through this local copy, so each early return up to the lookup leaves the jar
    // as it was.
    parsed_cookie parsed;
    if (host.empty() || value.size() > max_cookie_bytes || !parse_set_cookie(value, parsed))
        return;
    // A Secure cookie set over plain http could overwrite the one the https site relies on.
    if (parsed.secure && !view::equals_nocase(scheme, "https"))
        return;
    // Covers a missing Path as well as one that does not start with "/".
    if (parsed.path.empty() || parsed.path[0] != '/')
        parsed.path.assign(default_path(path));
    if (!parsed.domain.empty()) {
        // A Domain attribute always names the domain and its subdomains, with or without the dot.
        if (parsed.domain[0] != '.')
            parsed.domain.insert(0, ".");
        // Taken after the insert, which may move the text, and not used again once the domain is
        // reassigned below.
        const view named = view(parsed.domain).slice(1);
        if (is_ip_literal(host)) {
            // An address has no parent domains: its cookies stay with that address alone.
            if (!view::equals_nocase(named, host))
                return;
            // Stored without a dot, so domain_matches() accepts nothing but an equal host.
            parsed.domain.assign(host);
        } else {
            if (!domain_matches(parsed.domain, host) ||
                psl_is_cookie_domain_acceptable(suffix_list::get(), lower_case(host).c_str(),
                                                lower_case(named).c_str()) == 0)
                return;
        }
    } else {
        // Without a leading dot the entry is host-only, and subdomains do not receive the cookie.
        parsed.domain.assign(host);
    }

    // Max-Age wins over Expires; either in the past removes the cookie.
    int64_t expires = no_expiry;
    // With now at 1000, a Max-Age of 60 gives 1060. Zero or less gives INT64_MIN, which is a
    // removal at any clock value. The comparison with no_expiry - now keeps the sum from
    // overflowing for a now of zero or more.
    if (parsed.has_max_age)
        expires =
            parsed.max_age <= 0 ? INT64_MIN : (parsed.max_age > no_expiry - now ? no_expiry : now + parsed.max_age);
    else if (parsed.has_expires)
        expires = parsed.expires;
    // An expiry equal to now already counts as past, the same boundary that cookie_header() and
    // make_room() use.
    const bool removal = expires <= now;

    // The dot is part of the key: "example.com" and ".example.com" are separate entries, so a
    // host-only cookie and a domain cookie of the same name can exist side by side.
    cookie* existing = find(parsed.domain, parsed.path, parsed.name);
    // Plain http may neither replace nor remove a Secure cookie (RFC 6265bis).
    if (existing != nullptr && existing->secure && !view::equals_nocase(scheme, "https"))
        return;
    if (removal) {
        if (existing != nullptr)
            erase(locate(parsed.domain, parsed.path, parsed.name));
        return;
    }
    if (existing == nullptr) {
        // Needed only for a new cookie, as a replacement leaves the counts alone. It must run
        // before the domain and path are looked up, because it can erase entries and shift the
        // arrays that those pointers refer to.
        make_room(parsed.domain, now);
        domain_entry* domain = find_nocase(m_domains, &domain_entry::domain, parsed.domain);
        if (domain == nullptr)
            domain = &m_domains.emplace_back(domain_entry{std::move(parsed.domain), {}});
        path_entry* place = nullptr;
        for (path_entry& entry : domain->paths)
            if (view(entry.path) == view(parsed.path))
                place = &entry;
        if (place == nullptr)
            place = &domain->paths.emplace_back(path_entry{std::move(parsed.path), {}});
        existing = &place->cookies.emplace_back(cookie{std::move(parsed.name), {}, false, no_expiry});
        ++m_count;
    }
    // Shared by new and replaced cookies. A replaced one keeps its place in the list and the
    // spelling of its name.
    existing->value = std::move(parsed.value);
    existing->secure = parsed.secure;
    existing->expires = expires;
    // Stamps start at 1 and do not repeat, so eviction meets no ties.
    existing->last_use = ++m_uses;
}

// Domains and names compare without case, paths exactly.
cookie_jar::where cookie_jar::locate(array_const_ref<char> domain, array_const_ref<char> path,
                                     array_const_ref<char> name) const noexcept
{
    // store() looks here before it adds, which keeps each domain, path and name combination
    // unique, so the first match is the only one. The indices hold until the next insertion or
    // removal.
    for (int32_t d = 0; d < m_domains.size(); ++d) {
        if (!view::equals_nocase(m_domains[d].domain, domain))
            continue;
        for (int32_t p = 0; p < m_domains[d].paths.size(); ++p) {
            if (view(m_domains[d].paths[p].path) != path)
                continue;
            const array<cookie>& cookies = m_domains[d].paths[p].cookies;
            for (int32_t c = 0; c < cookies.size(); ++c)
                if (view::equals_nocase(cookies[c].name, name))
                    return where{d, p, c};
        }
    }
    return where{-1, -1, -1};
}

cookie_jar::cookie* cookie_jar::find(array_const_ref<char> domain, array_const_ref<char> path,
                                     array_const_ref<char> name) noexcept
{
    const where at = locate(domain, path, name);
    return at.domain < 0 ? nullptr : &m_domains[at.domain].paths[at.path].cookies[at.cookie];
}

// The position must come from a successful search, as -1 is not checked for. Entries go from the
// inside out; place is not touched after its path entry is erased, and any other saved position
// may be stale afterwards.
void cookie_jar::erase(where at)
{
    domain_entry& domain = m_domains[at.domain];
    path_entry& place = domain.paths[at.path];
    place.cookies.erase(at.cookie);
    --m_count;
    if (!place.cookies.empty())
        return;
    domain.paths.erase(at.path);
    if (domain.paths.empty())
        m_domains.erase(at.domain);
}

// Expired cookies go first, then the least recently used: of the domain while it holds its limit, then of
// the whole jar while that holds its own.
void cookie_jar::make_room(array_const_ref<char> domain, int64_t now)
{
    // The domain argument must not refer to text inside the jar, since it is still compared after
    // entries have been erased. store() passes its own parsed string.
    const auto count_in = [this](array_const_ref<char> name) {
        int32_t n = 0;
        for (const domain_entry& d : m_domains)
            if (view::equals_nocase(d.domain, name))
                for (const path_entry& p : d.paths)
                    n += p.cookies.size();
        return n;
    };
    // Expired cookies are purged only when a limit has been reached. Until then they stay in the
    // tree and in size(), and cookie_header() skips them.
    if (count_in(domain) < max_per_domain && m_count < max_cookies)
        return;
    for (domain_entry& d : m_domains)
        for (path_entry& p : d.paths) {
            // Closes the gaps in one pass and keeps the order: with live, expired, live, the third
            // moves to index 1, kept ends at 2 and one element is popped. The inner test avoids
            // moving a cookie onto itself.
            int32_t kept = 0;
            for (int32_t c = 0; c < p.cookies.size(); ++c)
                if (p.cookies[c].expires > now) {
                    if (kept != c)
                        p.cookies[kept] = std::move(p.cookies[c]);
                    ++kept;
                }
            // Has to come before pop_back(), which changes the size used here.
            m_count -= p.cookies.size() - kept;
            p.cookies.pop_back(p.cookies.size() - kept);
        }
    // Runs backwards so that an erase does not shift the entries still to be visited.
    for (int32_t d = m_domains.size() - 1; d >= 0; --d) {
        array<path_entry>& paths = m_domains[d].paths;
        for (int32_t p = paths.size() - 1; p >= 0; --p)
            if (paths[p].cookies.empty())
                paths.erase(p);
        if (paths.empty())
            m_domains.erase(d);
    }
    // The least recently used cookie of the named domain, or of any with an empty name.
    const auto evict_oldest = [this](array_const_ref<char> only) {
        where oldest{-1, -1, -1};
        uint64_t stamp = UINT64_MAX;
        for (int32_t d = 0; d < m_domains.size(); ++d) {
            if (!only.empty() && !view::equals_nocase(m_domains[d].domain, only))
                continue;
            for (int32_t p = 0; p < m_domains[d].paths.size(); ++p)
                for (int32_t c = 0; c < m_domains[d].paths[p].cookies.size(); ++c)
                    if (m_domains[d].paths[p].cookies[c].last_use < stamp) {
                        stamp = m_domains[d].paths[p].cookies[c].last_use;
                        oldest = where{d, p, c};
                    }
        }
        // Nothing left to evict: false ends the calling loop.
        if (oldest.domain < 0)
            return false;
        erase(oldest);
        return true;
    };
    // Stops below the limit, not at it, to leave a place for the cookie about to be added: 50 held
    // in the domain become 49. These evictions lower m_count too, so the second loop often has
    // nothing to do.
    while (count_in(domain) >= max_per_domain && evict_oldest(domain)) {
    }
    while (m_count >= max_cookies && evict_oldest({})) {
    }
}

string cookie_jar::cookie_header(array_const_ref<char> scheme, array_const_ref<char> host, array_const_ref<char> path,
                                 int64_t now) const
{
    // Pointers into the tree are enough, as nothing below adds or removes entries.
    array<const path_entry*> collected;
    for (const domain_entry& domain : m_domains) {
        if (!domain_matches(domain.domain, host))
            continue;
        for (const path_entry& entry : domain.paths)
            if (path_matches(entry.path, path))
                collected.push_back(&entry);
    }
    // "/docs/api" goes before "/docs". The stable sort keeps paths of equal length in the order in
    // which the jar holds them.
    std::stable_sort(collected.begin(), collected.end(),
                     [](const path_entry* a, const path_entry* b) { return a->path.size() > b->path.size(); });
    const bool secure = view::equals_nocase(scheme, "https");
    string out;
    for (const path_entry* entry : collected) {
        for (const cookie& c : entry->cookies) {
            // A cookie whose value is the word "expired", in any case, stays in the jar but is not
            // sent.
            if (view::equals_nocase(c.value, "expired") || (c.secure && !secure) || c.expires <= now)
                continue;
            if (!out.empty())
                out.append("; ");
            out.append(c.name).push_back('=').append(c.value);
            // Writes through mutable members although the method is const, so even const calls
            // must not overlap between threads. Only cookies that were really sent get a new
            // stamp.
            c.last_use = ++m_uses;
        }
    }
    return out;
}
} // namespace qor::network::http
