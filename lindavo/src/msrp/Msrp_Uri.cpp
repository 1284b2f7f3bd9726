#include "msrp/Msrp_Uri.h"

#include "core/qor_number_text.h"

#include <algorithm>

namespace Msrp::Core
{
namespace
{
using qor::array_const_ref;

int32_t firstOf(array_const_ref<char> text, char c) noexcept
{
    const char* at = std::find(text.begin(), text.end(), c);
    return at == text.end() ? qor::npos : int32_t(at - text.begin());
}

int32_t lastOf(array_const_ref<char> text, char c) noexcept
{
    for (int32_t i = text.size(); i-- > 0;)
        if (text[i] == c)
            return i;
    return qor::npos;
}

bool isAlphaNumeric(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isUnreserved(char c) noexcept
{
    return isAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) noexcept
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}

bool isHex(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, sub-delimiter and percent-encoded characters, and those of `extra`.
bool isUriText(array_const_ref<char> text, array_const_ref<char> extra) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && firstOf(extra, c) == qor::npos) {
            return false;
        }
    }
    return true;
}

bool isToken(array_const_ref<char> text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isAlphaNumeric(c) && firstOf("-.!%*_+`'~", c) == qor::npos)
            return false;
    return true;
}

bool parseHost(array_const_ref<char> text, qor::network::address& out)
{
    if (text.empty())
        return false;
    if (text[0] == '[') {
        if (text.size() < 3 || text[text.size() - 1] != ']')
            return false;
        return qor::network::ipv6_address::parse(text.slice(1, text.size() - 2), out.ipv6);
    }
    for (char c : text)
        if (c == ';' || !(isUnreserved(c) || isSubDelimiter(c) || c == '%'))
            return false;
    uint32_t ipv4 = 0;
    bool dotted = true;
    for (char c : text)
        dotted = dotted && ((c >= '0' && c <= '9') || c == '.');
    if (dotted && qor::network::ipv4_address::parse(text, ipv4)) {
        out.ipv4 = ipv4;
        return true;
    }
    out.host = text;
    return true;
}
} // namespace

bool Uri::parse(array_const_ref<char> text)
{
    const int32_t colon = firstOf(text, ':');
    if (colon == qor::npos)
        return false;
    const array_const_ref<char> scheme = text.slice(0, colon);
    Uri uri;
    if (array_const_ref<char>::equals_nocase(scheme, "msrps"))
        uri.mSecure = true;
    else if (!array_const_ref<char>::equals_nocase(scheme, "msrp"))
        return false;
    array_const_ref<char> rest = text.slice(colon + 1);
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/')
        return false;
    rest = rest.slice(2);
    const int32_t semicolon = firstOf(rest, ';');
    if (semicolon == qor::npos)
        return false;
    array_const_ref<char> proper = rest.slice(0, semicolon);
    const array_const_ref<char> after = rest.slice(semicolon + 1);

    const int32_t slash = firstOf(proper, '/');
    array_const_ref<char> authority = slash == qor::npos ? proper : proper.slice(0, slash);
    if (slash != qor::npos) {
        const array_const_ref<char> session = proper.slice(slash + 1);
        if (session.empty())
            return false;
        for (char c : session)
            if (!isUnreserved(c) && c != '+' && c != '=' && c != '/')
                return false;
        uri.mSessionId = session;
    }
    const int32_t at = lastOf(authority, '@');
    if (at != qor::npos) {
        const array_const_ref<char> user = authority.slice(0, at);
        if (!isUriText(user, ":"))
            return false;
        uri.mUserInfo = user;
        authority = authority.slice(at + 1);
    }
    array_const_ref<char> host = authority;
    const int32_t close = lastOf(authority, ']');
    const int32_t portColon = lastOf(authority, ':');
    if (portColon != qor::npos && (close == qor::npos || portColon > close)) {
        host = authority.slice(0, portColon);
        const array_const_ref<char> port = authority.slice(portColon + 1);
        if (port.empty() || !(port[0] >= '0' && port[0] <= '9') || !qor::network::parse_uint16(port, uri.mAddress.port))
            return false;
    }
    if (!parseHost(host, uri.mAddress))
        return false;

    const int32_t next = firstOf(after, ';');
    const array_const_ref<char> transport = next == qor::npos ? after : after.slice(0, next);
    if (transport.empty())
        return false;
    for (char c : transport)
        if (!isAlphaNumeric(c))
            return false;
    uri.mTransport = transport;
    if (next != qor::npos) {
        const array_const_ref<char> parameters = after.slice(next);
        for (array_const_ref<char> piece = parameters.slice(1);;) {
            const int32_t end = firstOf(piece, ';');
            const array_const_ref<char> parameter = end == qor::npos ? piece : piece.slice(0, end);
            const int32_t equals = firstOf(parameter, '=');
            if (!isToken(equals == qor::npos ? parameter : parameter.slice(0, equals)) ||
                (equals != qor::npos && !isToken(parameter.slice(equals + 1))))
                return false;
            if (end == qor::npos)
                break;
            piece = piece.slice(end + 1);
        }
        uri.mParameters = parameters;
    }
    *this = std::move(uri);
    return true;
}

qor::string Uri::toString() const
{
    qor::string out(mSecure ? "msrps://" : "msrp://");
    if (!mUserInfo.empty())
        out.append(mUserInfo).push_back('@');
    mAddress.append_host_text(out);
    if (mAddress.port != 0)
        qor::append_decimal(out.push_back(':'), mAddress.port);
    if (!mSessionId.empty())
        out.push_back('/').append(mSessionId);
    out.push_back(';').append(mTransport).append(mParameters);
    return out;
}
} // namespace Msrp::Core
