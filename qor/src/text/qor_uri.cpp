/*
 * Cuts a text into views of its eight components, checks them against the grammar, writes them
 * back plain or masked, and resolves a reference against a base. Splitting takes any text, and the
 * strict check is a separate pass on top of it, so only values that came through try_parse are
 * known to be well formed. Views point into the text they were cut from or into a uri's own
 * strings; for that reason assigning and resolving build their result apart and take it over last.
 * Both written forms share one writer, which differs only in what it masks.
 */
#include "text/qor_uri.h"
#include "text/qor_uri_origin.h"

#include "core/qor_hex.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_mime_multipart.h"
#include "text/qor_secrets.h"
#include "text/qor_uri_grammar.h"

#include <array>
#include <cstring>
#include <utility>

namespace qor
{
namespace
{
using view = array_const_ref<char>;

// The length is fixed, so the log does not show how long the hidden value is.
constexpr view masked_value = "********";

// A missing byte gives npos, which callers pass on to slice as a length, where it takes the rest
// of the text.
int32_t index_of(view text, char c) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return npos;
}

// The test comes before the decrement, so an empty text gives npos without a read.
int32_t last_index_of(view text, char c) noexcept
{
    for (int32_t i = text.size(); i-- > 0;)
        if (text[i] == c)
            return i;
    return npos;
}

int32_t index_of_any(view text, view set) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (index_of(set, text[i]) != npos)
            return i;
    return npos;
}

// This does not ask for a letter at the start: "1a:b" splits with the scheme "1a", and
// is_reference refuses it afterwards.
bool is_scheme_char(char c) noexcept
{
    return hidden::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

using uri_grammar::is_made_of;

bool is_hex_digit(char c) noexcept
{
    return hex_digit_value(c) >= 0;
}

bool is_decimal_octet(view text) noexcept
{
    // At most three digits get through, so the sum below stays under 1000 and cannot overflow. A
    // leading zero is refused: "0" passes, "01" does not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool is_ipv4_address(view text) noexcept
{
    int32_t octets = 0;
    for (int32_t start = 0;;) {
        int32_t dot = index_of(text.slice(start), '.');
        const view octet = text.slice(start, dot == npos ? npos : dot);
        // An empty octet fails here, which refuses "1..2.3" and a dot at the end; the count
        // refuses a fifth octet.
        if (!is_decimal_octet(octet) || ++octets > 4)
            return false;
        if (dot == npos)
            return octets == 4;
        start += dot + 1;
    }
}

// Eight 16-bit groups of one to four hex digits, the last two perhaps as an IPv4 address, a run of zero
// groups perhaps written once as "::".
bool is_ipv6_address(view text) noexcept
{
    // Counts the 16-bit groups written out. "1::" counts one and has its run of zeros, so it
    // passes; "1:" ends in a single colon and fails.
    int32_t groups = 0;
    bool elided = false;
    int32_t at = 0;
    // A leading "::" is taken here because the loop expects a group first; a single leading colon
    // is refused.
    if (text.slice(0, 2) == view("::")) {
        elided = true;
        at = 2;
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    while (at < text.size()) {
        int32_t end = at;
        while (end < text.size() && text[end] != ':')
            ++end;
        const view group = text.slice(at, end - at);
        if (end == text.size() && index_of(group, '.') != npos) {
            if (!is_ipv4_address(group))
                return false;
            groups += 2;
            break;
        }
        // This also refuses a third colon in a row, which leaves an empty group behind the "::".
        if (group.empty() || group.size() > 4)
            return false;
        for (char c : group)
            if (!is_hex_digit(c))
                return false;
        ++groups;
        if (end == text.size())
            break;
        // A colon after the group: "::" once, and never at the end but as that run.
        at = end + 1;
        if (at < text.size() && text[at] == ':') {
            if (elided)
                return false;
            elided = true;
            ++at;
        } else if (at == text.size()) {
            return false;
        }
    }
    // The "::" stands for at least one group, so at most seven may be written beside it; without
    // it there must be all eight.
    return elided ? groups < 8 : groups == 8;
}

// A host of the authority: an IP literal in brackets (an IPv6 address or "v", hex digits, "." and more) or a
// registered name, which covers IPv4 addresses too.
bool is_host(view host) noexcept
{
    if (host.empty() || host[0] != '[')
        return is_made_of(host, {});
    if (host.size() < 2 || host[host.size() - 1] != ']')
        return false;
    const view literal = host.slice(1, host.size() - 2);
    if (!literal.empty() && (literal[0] == 'v' || literal[0] == 'V')) {
        const int32_t dot = index_of(literal, '.');
        // At least one hex digit must stand between the "v" and the dot, and something must follow
        // it: "v1.x" has its dot at 2 and passes, "v.x" has it at 1 and fails.
        if (dot == npos || dot < 2 || dot + 1 == literal.size())
            return false;
        for (char c : literal.slice(1, dot - 1))
            if (!is_hex_digit(c))
                return false;
        const view rest = literal.slice(dot + 1);
        // is_made_of would let a percent escape through, and a literal may hold none, so "%" is
        // ruled out first.
        return index_of(rest, '%') == npos && is_made_of(rest, ":");
    }
    return is_ipv6_address(literal);
}

// The writer shared by the plain and the log forms.
string& append_components(string& out, const uri::parts& p, bool for_log)
{
    if (!p.scheme.empty())
        out.append(p.scheme).push_back(':');
    // User, password and port are written only along with a host, and a password only along with a
    // user.
    if (!p.host.empty()) {
        out.append("//");
        if (!p.user.empty()) {
            out.append(p.user);
            if (!p.password.empty())
                out.push_back(':').append(for_log ? masked_value : p.password);
            out.push_back('@');
        }
        out.append(p.host);
        if (!p.port.empty())
            out.push_back(':').append(p.port);
    } else if (p.path.size() >= 2 && p.path[0] == '/' && p.path[1] == '/') {
        // An empty authority, or the path's start would read back as one.
        out.append("//");
    }
    out.append(p.path);
    // A fragment can carry tokens too ("#access_token=..."), so the log masks it as a query.
    const auto append_parameters = [&](char separator, view text) {
        if (text.empty())
            return;
        out.push_back(separator);
        if (for_log)
            uri::append_query_for_log(out, text);
        else
            out.append(text);
    };
    append_parameters('?', p.query);
    append_parameters('#', p.fragment);
    return out;
}
} // namespace

bool uri::split(parts& out, array_const_ref<char> text) noexcept
{
    // Clears what an earlier split left, since components that are not found are not set below.
    out = parts();
    view rest = text;

    // The fragment goes first: whatever follows the "#" belongs to it, including any ":", "/" or
    // "?" that the later steps would cut at.
    const int32_t hash = index_of(rest, '#');
    if (hash != npos) {
        out.fragment = rest.slice(hash + 1);
        rest = rest.slice(0, hash);
    }

    // Only a first colon with nothing but scheme characters before it ends a scheme. "a/b:c" has
    // none, because of the slash, while "localhost:80/x" gives the scheme "localhost" and the path
    // "80/x".
    const int32_t colon = index_of(rest, ':');
    if (colon != npos && colon > 0) {
        bool scheme = true;
        for (int32_t i = 0; i < colon && scheme; ++i)
            scheme = is_scheme_char(rest[i]);
        if (scheme) {
            out.scheme = rest.slice(0, colon);
            rest = rest.slice(colon + 1);
        }
    }

    view authority;
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest = rest.slice(2);
        const int32_t end = index_of_any(rest, "/?#");
        authority = rest.slice(0, end);
        rest = rest.slice(authority.size());
    }

    // The query is cut after the authority, which already ended at a "?", so "//h?a=1" leaves an
    // empty path.
    const int32_t question = index_of(rest, '?');
    if (question != npos) {
        out.query = rest.slice(question + 1);
        rest = rest.slice(0, question);
    }
    out.path = rest;

    view host_part = authority;
    // The last "@" ends the user information and the first colon in it ends the user: "a@b:c:d@h"
    // gives the user "a@b", the password "c:d" and the host "h".
    const int32_t at = last_index_of(authority, '@');
    if (at != npos) {
        host_part = authority.slice(at + 1);
        const view user_information = authority.slice(0, at);
        const int32_t separator = index_of(user_information, ':');
        out.user = user_information.slice(0, separator);
        if (separator != npos)
            out.password = user_information.slice(separator + 1);
    }

    // The whole remainder is the host unless a port is found below.
    out.host = host_part;
    // A literal ends at its first closing bracket, and only a colon right behind it starts the port: the colons
    // of the address, and any after other text, stay in the host.
    const int32_t close = host_part.empty() || host_part[0] != '[' ? npos : index_of(host_part, ']');
    if (close != npos) {
        if (close + 1 < host_part.size() && host_part[close + 1] == ':') {
            out.host = host_part.slice(0, close + 1);
            out.port = host_part.slice(close + 2);
        }
    } else {
        // A port is cut only at a lone colon, so an address without brackets such as "::1" stays
        // whole in the host. "h:" gives the host "h" and an empty port.
        const int32_t port_colon = index_of(host_part, ':');
        if (port_colon != npos && last_index_of(host_part, ':') == port_colon) {
            out.host = host_part.slice(0, port_colon);
            out.port = host_part.slice(port_colon + 1);
        }
    }
    return true;
}

bool uri::is_reference(array_const_ref<char> text) noexcept
{
    // split is lenient, so this re-reads the authority from the text: the components alone no
    // longer show whether there was a "//", an "@" or a port colon.
    parts p;
    split(p, text);
    if (!p.scheme.empty() && !(p.scheme[0] >= 'a' && p.scheme[0] <= 'z') && !(p.scheme[0] >= 'A' && p.scheme[0] <= 'Z'))
        return false;
    // The authority as written: after the scheme's colon, between "//" and the path, query or fragment.
    const view rest = p.scheme.empty() ? text : text.slice(p.scheme.size() + 1);
    const bool has_authority = rest.slice(0, 2) == view("//");
    if (has_authority) {
        const view after = rest.slice(2);
        const int32_t end = index_of_any(after, "/?#");
        const view authority = after.slice(0, end);
        const int32_t at = last_index_of(authority, '@');
        if (at != npos && !is_made_of(authority.slice(0, at), ":"))
            return false;
        const view host_port = at == npos ? authority : authority.slice(at + 1);
        // The port is the digits after the host's last colon, a literal's colons being inside its brackets.
        int32_t colon = last_index_of(host_port, ':');
        // A "]" behind the colon means the colon lies inside a literal: "[::1]" has no port,
        // "[::1]:80" has one.
        if (colon != npos && index_of(host_port.slice(colon), ']') != npos)
            colon = npos;
        const view host = colon == npos ? host_port : host_port.slice(0, colon);
        if (!is_host(host))
            return false;
        if (colon != npos)
            for (char c : host_port.slice(colon + 1))
                if (c < '0' || c > '9')
                    return false;
    } else if (p.scheme.empty()) {
        // A relative path's first segment holds no colon, which would make it read as a scheme.
        const int32_t slash = index_of(p.path, '/');
        if (index_of(p.path.slice(0, slash), ':') != npos)
            return false;
    }
    // A second "#" stays in the fragment, where it is refused.
    return is_made_of(p.path, ":@/") && is_made_of(p.query, ":@/?") && is_made_of(p.fragment, ":@/?");
}

bool uri::try_parse(array_const_ref<char> text)
{
    if (!is_reference(text))
        return false;
    assign_text(text);
    return true;
}

void uri::assign_text(array_const_ref<char> text)
{
    // The views look into text, which may be one of this value's own strings; assign copies them
    // before it replaces anything.
    parts components;
    split(components, text);
    assign(components);
}

void uri::assign(const parts& components)
{
    // The views may look into this value's own strings, so nothing is replaced until all are copied.
    string copies[] = {string(components.scheme), string(components.user),    string(components.password),
                       string(components.host),   string(components.port),    string(components.path),
                       string(components.query),  string(components.fragment)};
    // Copies and targets are paired by index, so both lists must keep the same order. A copy that
    // raises leaves the value as it was.
    string* targets[] = {&scheme, &user, &password, &host, &port, &path, &query, &fragment};
    for (int i = 0; i < 8; ++i)
        targets[i]->swap(copies[i]);
}

uri::parts uri::get_parts() const noexcept
{
    return parts{scheme, user, password, host, port, path, query, fragment};
}

string& uri::append_text(string& out, const parts& components)
{
    return append_components(out, components, false);
}

string& uri::append_text_for_log(string& out, const parts& components)
{
    return append_components(out, components, true);
}

string& uri::append_query_for_log(string& out, array_const_ref<char> query)
{
    // All items are parsed before the first is written, so a query that fails halfway adds nothing
    // to out.
    mime::header_list items;
    view rest = query;
    while (!rest.empty()) {
        const int32_t end = mime::find_unquoted(rest, '&');
        auto_ptr<mime::header> item(new mime::header);
        if (!item->parse(rest.slice(0, end), '=', true))
            return out;
        items.push_back(std::move(item));
        rest = rest.slice(end + 1);
    }
    for (int32_t i = 0; i < items.size(); ++i) {
        const mime::header& item = *items[i];
        if (i > 0)
            out.push_back('&');
        // An item with an empty value is written as its name alone, without "=".
        // "user=bob&token=abc" becomes "user=bob&token=********".
        out.append(item.name);
        if (!item.value.empty())
            out.push_back('=').append(secrets::is_secret(item.name.view(), item.value.view()) ? masked_value
                                                                                              : view(item.value));
    }
    return out;
}

bool same_origin(const uri::parts& a, const uri::parts& b) noexcept
{
    const auto scheme_of = [](const uri::parts& u) { return u.scheme.empty() ? view("http") : u.scheme; };
    const auto port_of = [](const uri::parts& u) {
        if (!u.port.empty())
            return u.port;
        return view::equals_nocase(u.scheme, "https") ? view("443") : view("80");
    };
    return view::equals_nocase(scheme_of(a), scheme_of(b)) && view::equals_nocase(a.host, b.host) &&
           port_of(a) == port_of(b);
}

void uri::resolve(const parts& base)
{
    // A reference with a scheme is absolute and takes nothing from the base.
    if (!scheme.empty())
        return;
    // The base may look into this value, so the result is built apart and then taken over.
    uri resolved;
    resolved.assign(get_parts());
    resolved.scheme = base.scheme;
    // A reference with its own host keeps its authority, path and query, and takes only the
    // scheme. Without one it takes the base's authority whole, user and password included. The
    // fragment is the reference's own in every case.
    if (host.empty()) {
        resolved.user = base.user;
        resolved.password = base.password;
        resolved.host = base.host;
        resolved.port = base.port;
        // An empty path takes the base's, and the base's query only if the reference has none:
        // "?x" against "/a?y" gives "/a?x".
        if (path.empty()) {
            resolved.path = base.path;
            if (query.empty())
                resolved.query = base.query;
        } else if (path[0] != '/') {
            string merged;
            if (!base.host.empty() && base.path.empty()) {
                merged.append("/");
            } else {
                // The reference replaces what follows the base path's last slash: "c" against
                // "/a/b" gives "/a/c". A base path without a slash contributes nothing.
                const int32_t slash = last_index_of(base.path, '/');
                if (slash != npos)
                    merged.append(base.path.slice(0, slash + 1));
            }
            merged.append(path);
            resolved.path.swap(merged);
        }
    }
    *this = std::move(resolved);
}

bool uri::resolve_text(string& reference, array_const_ref<char> base)
{
    uri resolved;
    resolved.assign_text(reference);
    parts base_parts;
    split(base_parts, base);
    resolved.resolve(base_parts);
    // The swap comes last, so base may be a view into reference.
    string text;
    append_text(text, resolved.get_parts());
    reference.swap(text);
    return true;
}
} // namespace qor
