/*
 * Reads MSRP URIs, paths of them and Byte-Range values from text and writes them back. A URI keeps
 * its five texts end to end in one buffer, inside the object up to 32 characters and in a string
 * beyond that, with mEnds telling where each stops. Parsing tries a one-pass reader for the common
 * shape, then a general one; both need an empty URI, so the public parse fills a separate one and
 * moves it in on success. Paths and ranges follow the same rule: the result is built aside and
 * replaces the old value last.
 */
#include "msrp/Msrp_Uri.h"

#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "text/qor_uri_grammar.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    // The test lowers i before the body runs, so the body sees size - 1 down to 0 and an empty
    // text is never indexed.
    for (int32_t i = text.size(); i-- > 0;)
        if (text[i] == c)
            return i;
    return qor::npos;
}

constexpr bool isAlphaNumeric(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using qor::uri_grammar::is_made_of;
using qor::uri_grammar::is_sub_delimiter;
using qor::uri_grammar::is_unreserved;

// The end of the ';'-separated segment that starts at `from`: a ';' inside double quotes does not end it, nor
// does a '"' escaped by '\\' inside them.
int32_t segmentEnd(array_const_ref<char> text, int32_t from) noexcept
{
    // In a="x;y";b the ';' at 4 is quoted and the one at 7 ends the segment. A quote left open
    // runs to the end of the text, and a backslash outside quotes is an ordinary character.
    bool quoted = false;
    for (int32_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size())
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return i;
    }
    return text.size();
}

// The character classes of parseCommon.
enum : uint8_t
{
    // One bit per class, so that a single table entry can answer for several classes and entries
    // can be combined with AND over a whole run.
    hostCharacter = 1,
    dottedCharacter = 2,
    sessionCharacter = 4,
    transportCharacter = 8,
    digitCharacter = 16,
};

constexpr std::array<uint8_t, 256> commonClasses()
{
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const char ch = char(c);
        if (isAlphaNumeric(ch))
            classes[size_t(c)] |= hostCharacter | sessionCharacter | transportCharacter;
        // Narrower than what parseHost takes: a host with '_' or '%', say, stops the common reader
        // and is left to the general one.
        if (ch == '-' || ch == '.')
            classes[size_t(c)] |= hostCharacter;
        if (ch >= '0' && ch <= '9')
            classes[size_t(c)] |= dottedCharacter | digitCharacter;
        if (ch == '.')
            classes[size_t(c)] |= dottedCharacter;
        // The same set as the session check in parseFresh; the two must stay equal, or the readers
        // would disagree on which session ids are valid.
        if (is_unreserved(ch) || ch == '+' || ch == '=' || ch == '/')
            classes[size_t(c)] |= sessionCharacter;
    }
    return classes;
}

constexpr std::array<uint8_t, 256> characterClasses = commonClasses();

// The end of the run of characters of the class that starts at `at`.
const char* skipClass(const char* at, const char* end, uint8_t mask) noexcept
{
    // The cast matters: plain char may be signed, and a byte above 127 would then index before the
    // table.
    while (at < end && (characterClasses[uint8_t(*at)] & mask) != 0)
        ++at;
    return at;
}

// A name goes to `name`, an IP literal to `ipv4` or `ipv6`.
bool parseHost(array_const_ref<char> text, array_const_ref<char>& name, uint32_t& ipv4,
               qor::network::ipv6_address& ipv6)
{
    if (text.empty())
        return false;
    // At least one character must stand between the brackets. Only the inside goes to the IPv6
    // parser, and `name` stays empty, which is how callers recognise a numeric host.
    if (text[0] == '[') {
        if (text.size() < 3 || text[text.size() - 1] != ']')
            return false;
        return qor::network::ipv6_address::parse(text.slice(1, text.size() - 2), ipv6);
    }
    for (char c : text)
        if (c == ';' || !(is_unreserved(c) || is_sub_delimiter(c) || c == '%'))
            return false;
    // Only text made of digits and dots is tried as IPv4. If the parser refuses it, it is kept as
    // a name rather than rejected.
    uint32_t value = 0;
    bool dotted = true;
    for (char c : text)
        dotted = dotted && ((c >= '0' && c <= '9') || c == '.');
    if (dotted && qor::network::ipv4_address::parse(text, value)) {
        ipv4 = value;
        return true;
    }
    name = text;
    return true;
}
} // namespace

Uri::Uri(const Uri& other) : mIpv4(other.mIpv4), mIpv6(other.mIpv6), mPort(other.mPort), mParameters(other.mParameters)
{
    copyTexts(other);
}

Uri::Uri(Uri&& other) noexcept
    : mLong(std::move(other.mLong)),
      mIpv4(other.mIpv4),
      mIpv6(other.mIpv6),
      mPort(other.mPort),
      mParameters(std::move(other.mParameters))
{
    const int32_t size = other.mEnds[partCount - 1];
    // Only the bytes in use are copied, because the default constructor leaves the short buffer
    // unset. A longer text has already come over with mLong.
    if (size <= shortCapacity)
        std::memcpy(mShort, other.mShort, size_t(size));
    std::memcpy(mEnds, other.mEnds, sizeof mEnds);
    // The long text has gone: the other keeps no part that would point into it.
    std::memset(other.mEnds, 0, sizeof other.mEnds);
}

Uri& Uri::operator=(const Uri& other)
{
    // Self-assignment has to be kept out: copying the short buffer onto itself would be an
    // overlapping memcpy, which is undefined.
    if (this != &other) {
        copyTexts(other);
        mIpv4 = other.mIpv4;
        mIpv6 = other.mIpv6;
        mPort = other.mPort;
        mParameters = other.mParameters;
    }
    return *this;
}

Uri& Uri::operator=(Uri&& other) noexcept
{
    if (this != &other) {
        // The total length tells which storage holds the other's texts, so it is read before the
        // other's ends are cleared.
        const int32_t size = other.mEnds[partCount - 1];
        if (size <= shortCapacity)
            std::memcpy(mShort, other.mShort, size_t(size));
        mLong = std::move(other.mLong);
        std::memcpy(mEnds, other.mEnds, sizeof mEnds);
        // The other now reads as a URI without texts, its scheme as "msrp", though its numeric
        // host and port stay as they were.
        std::memset(other.mEnds, 0, sizeof other.mEnds);
        mIpv4 = other.mIpv4;
        mIpv6 = other.mIpv6;
        mPort = other.mPort;
        mParameters = std::move(other.mParameters);
    }
    return *this;
}

Uri::~Uri()
{
    // Session ids are what sessions are found by: wiped as the strings' texts are.
    qor::hidden::wipe(mShort, sizeof mShort);
}

void Uri::copyTexts(const Uri& other)
{
    // The last end is the total length. texts() picks the buffer by the same comparison, so the
    // one not filled here is not read.
    const int32_t size = other.mEnds[partCount - 1];
    if (size <= shortCapacity)
        std::memcpy(mShort, other.mShort, size_t(size));
    else
        mLong = other.mLong;
    std::memcpy(mEnds, other.mEnds, sizeof mEnds);
}

// Measures first, then writes, since the total decides the storage. Empty scheme and userinfo with
// "a.example", "s1" and "tcp" total 14 characters, stay in the short buffer and give the ends 0,
// 0, 9, 11, 14. Sources inside this URI would be overwritten or lost in the resize while still
// being read.
void Uri::setTexts(const array_const_ref<char> (&parts)[partCount])
{
    int32_t size = 0;
    for (const array_const_ref<char>& p : parts)
        size += p.size();
    char* at = mShort;
    if (size > shortCapacity) {
        mLong.resize(size);
        at = mLong.data();
    }
    int32_t end = 0;
    for (int32_t i = 0; i < partCount; ++i) {
        // An empty part may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!parts[i].empty())
            std::memcpy(at + end, parts[i].data(), size_t(parts[i].size()));
        end += parts[i].size();
        mEnds[i] = end;
    }
}

// Changes one text by rebuilding all five, because a new length shifts every part behind it.
void Uri::setPart(Part p, array_const_ref<char> text)
{
    // Copied first: the new text may be one of this URI's own.
    qor::string all(array_const_ref<char>(texts(), mEnds[partCount - 1]));
    const int32_t textAt = all.size();
    all.append(text);
    // The slices are cut only after the append, which may move the storage. The old texts still
    // lie at the front of the copy, so the present ends apply to it; the new text starts at
    // textAt.
    array_const_ref<char> parts[partCount];
    for (int32_t i = 0; i < partCount; ++i) {
        const int32_t from = i == 0 ? 0 : mEnds[i - 1];
        parts[i] =
            i == p ? array_const_ref<char>(all).slice(textAt) : array_const_ref<char>(all).slice(from, mEnds[i] - from);
    }
    setTexts(parts);
}

qor::network::address Uri::address() const
{
    qor::network::address a;
    a.host = part(Host);
    a.ipv4 = mIpv4;
    a.ipv6 = mIpv6;
    a.port = mPort;
    return a;
}

// Name and numeric values are stored as given, with no choice between them. When both are present,
// format writes the name.
void Uri::setAddress(const qor::network::address& address)
{
    mIpv4 = address.ipv4;
    mIpv6 = address.ipv6;
    mPort = address.port;
    setPart(Host, address.host);
}

bool Uri::parse(array_const_ref<char> text)
{
    // Working on a separate URI keeps this one intact on failure and also lets `text` be a slice
    // of this URI's own texts.
    Uri uri;
    if (!uri.parseFresh(text))
        return false;
    *this = std::move(uri);
    return true;
}

// False here is no verdict on the text, as parseFresh then reads it again from the start. No
// member is written before the last check has passed, which is what leaves the URI empty for that
// second reading.
bool Uri::parseCommon(array_const_ref<char> text)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    array_const_ref<char> scheme;
    if (text.size() > 7 && std::memcmp(at, "msrp://", 7) == 0)
        at += 7;
    else if (text.size() > 8 && std::memcmp(at, "msrps://", 8) == 0)
        scheme = array_const_ref<char>(at, 5), at += 8;
    else
        return false;
    const char* const hostStart = at;
    // The classes every host character has: dotted when all are digits and dots.
    uint8_t common = 0xFF;
    for (; at < end && (characterClasses[uint8_t(*at)] & hostCharacter) != 0; ++at)
        common &= characterClasses[uint8_t(*at)];
    const bool dotted = (common & dottedCharacter) != 0;
    const array_const_ref<char> host(hostStart, int32_t(at - hostStart));
    array_const_ref<char> port;
    const bool hasPort = at < end && *at == ':';
    if (hasPort) {
        const char* const portStart = ++at;
        at = skipClass(at, end, digitCharacter);
        port = array_const_ref<char>(portStart, int32_t(at - portStart));
    }
    array_const_ref<char> session;
    // The session class contains '/', so later slashes belong to the session id. A slash with
    // nothing after it is refused.
    if (at < end && *at == '/') {
        const char* const sessionStart = ++at;
        at = skipClass(at, end, sessionCharacter);
        session = array_const_ref<char>(sessionStart, int32_t(at - sessionStart));
        if (session.empty())
            return false;
    }
    // The end is tested before the character is read. Userinfo, brackets or any other character
    // outside the expected shape also stops here.
    if (host.empty() || at == end || *at != ';')
        return false;
    const char* const transportStart = ++at;
    at = skipClass(at, end, transportCharacter);
    // The transport has to reach the end of the text: a second ';' means parameters, which only
    // the general reader handles.
    if (at != end || at == transportStart)
        return false;
    uint16_t portValue = 0;
    // One to five digits without a leading zero are converted here; the largest, 99999, fits
    // uint32_t, and anything above 65535 is refused. An empty port, "0" or "080" goes to
    // parse_port instead, and without a ':' the port stays 0.
    if (port.size() >= 1 && port.size() <= 5 && port[0] != '0') {
        uint32_t value = 0;
        for (char c : port)
            value = value * 10 + uint32_t(c - '0');
        if (value > 0xFFFF)
            return false;
        portValue = uint16_t(value);
    } else if (hasPort && !qor::network::parse_port(port, portValue)) {
        return false;
    }
    uint32_t ipv4 = 0;
    const bool numeric = dotted && qor::network::ipv4_address::parse(host, ipv4);
    // An IP literal says nothing about where the relay listens: only a name may leave the port to a lookup.
    if (numeric && portValue == 0)
        return false;
    // The entries are positional and must follow the order of the Part enum. A numeric host leaves
    // its text empty, since the value is kept in mIpv4.
    const array_const_ref<char> parts[partCount] = {
        scheme,
        {},
        numeric ? array_const_ref<char>() : host,
        session,
        array_const_ref<char>(transportStart, int32_t(end - transportStart))};
    setTexts(parts);
    // Zero for a name, whatever a refused IPv4 parse may have left in the variable.
    mIpv4 = numeric ? ipv4 : 0;
    mPort = portValue;
    return true;
}

bool Uri::parseFresh(array_const_ref<char> text)
{
    if (parseCommon(text))
        return true;
    Uri& uri = *this;
    array_const_ref<char> parts[partCount];
    const int32_t colon = firstOf(text, ':');
    if (colon == qor::npos)
        return false;
    const array_const_ref<char> scheme = text.slice(0, colon);
    // The length picks the word to compare with, so any scheme that is not four characters long
    // has to be "msrps".
    if (!array_const_ref<char>::equals_nocase(scheme, scheme.size() == 4 ? "msrp" : "msrps"))
        return false;
    // The common spelling is the empty scheme's reading: no text of its own to keep.
    if (scheme != array_const_ref<char>("msrp"))
        parts[Scheme] = scheme;
    array_const_ref<char> rest = text.slice(colon + 1);
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/')
        return false;
    rest = rest.slice(2);
    const int32_t semicolon = firstOf(rest, ';');
    if (semicolon == qor::npos)
        return false;
    array_const_ref<char> proper = rest.slice(0, semicolon);
    const array_const_ref<char> after = rest.slice(semicolon + 1);

    // The first slash ends the authority; later ones stay in the session id. Without a slash the
    // URI has no session id, which is allowed.
    const int32_t slash = firstOf(proper, '/');
    array_const_ref<char> authority = slash == qor::npos ? proper : proper.slice(0, slash);
    if (slash != qor::npos) {
        const array_const_ref<char> session = proper.slice(slash + 1);
        if (session.empty())
            return false;
        for (char c : session)
            if (!is_unreserved(c) && c != '+' && c != '=' && c != '/')
                return false;
        parts[SessionId] = session;
    }
    // Splitting at the last '@' puts an earlier one into the userinfo, where the character check
    // has to deal with it.
    const int32_t at = lastOf(authority, '@');
    if (at != qor::npos) {
        const array_const_ref<char> user = authority.slice(0, at);
        if (!is_made_of(user, ":"))
            return false;
        parts[UserInfo] = user;
        authority = authority.slice(at + 1);
    }
    array_const_ref<char> host = authority;
    // Colons inside brackets belong to the IPv6 address. In "[::1]" the last colon is at 2, before
    // the ']' at 4, so there is no port; in "[::1]:2855" it is at 5 and starts one.
    const int32_t close = lastOf(authority, ']');
    const int32_t portColon = lastOf(authority, ':');
    if (portColon != qor::npos && (close == qor::npos || portColon > close)) {
        host = authority.slice(0, portColon);
        const array_const_ref<char> port = authority.slice(portColon + 1);
        if (!qor::network::parse_port(port, uri.mPort))
            return false;
    }
    // The name is handed out by reference. If it is still empty after success, the host was an IP
    // literal, and the port check that follows relies on this.
    if (!parseHost(host, parts[Host], uri.mIpv4, uri.mIpv6))
        return false;
    // An IP literal says nothing about where the relay listens: only a name may leave the port to a lookup.
    if (parts[Host].empty() && uri.mPort == 0)
        return false;

    const int32_t next = segmentEnd(after, 0);
    const array_const_ref<char> transport = after.slice(0, next);
    if (transport.empty())
        return false;
    for (char c : transport)
        if (!isAlphaNumeric(c))
            return false;
    parts[Transport] = transport;
    uri.setTexts(parts);
    // After a transport that ends the text, `from` is one past the size and the loop does not run.
    // A trailing ';' gives one empty segment, which is skipped for its empty name.
    for (int32_t from = next + 1; from <= after.size();) {
        const int32_t end = segmentEnd(after, from);
        const array_const_ref<char> segment = after.slice(from, end - from);
        from = end + 1;
        const int32_t equals = firstOf(segment, '=');
        const array_const_ref<char> name = equals == qor::npos ? segment : segment.slice(0, equals);
        if (name.empty())
            continue;
        const array_const_ref<char> value = equals == qor::npos ? array_const_ref<char>() : segment.slice(equals + 1);
        // Finds the sorted place for the name and keeps one entry per name. "b=2;A=1;b=3" ends as
        // A=1, b=3: a repeat replaces the value but keeps the first spelling of the name. Quotes
        // stay in the value, so format can write it back unchanged.
        int32_t i = 0;
        while (i < uri.mParameters.size() && array_const_ref<char>::compare_nocase(uri.mParameters[i].name, name) < 0)
            ++i;
        if (i < uri.mParameters.size() && array_const_ref<char>::equals_nocase(uri.mParameters[i].name, name))
            uri.mParameters[i].value = value;
        else
            uri.mParameters.insert(i, Parameter{qor::string(name), qor::string(value)});
    }
    return true;
}

// Appends to `out` without clearing it. Parts that are not set are left out with their separators,
// and a parameter read as "a=" is written as "a".
qor::string& Uri::format(qor::string& out) const
{
    out.append(scheme()).append("://");
    if (const array_const_ref<char> user = part(UserInfo); !user.empty())
        out.append(user).push_back('@');
    if (const array_const_ref<char> host = part(Host); !host.empty())
        out.append(host);
    else
        address().append_host_text(out);
    if (mPort != 0)
        qor::append_decimal(out.push_back(':'), mPort);
    if (const array_const_ref<char> session = part(SessionId); !session.empty())
        out.push_back('/').append(session);
    if (const array_const_ref<char> transport = part(Transport); !transport.empty())
        out.push_back(';').append(transport);
    for (const Parameter& p : mParameters) {
        out.push_back(';').append(p.name);
        if (!p.value.empty())
            out.push_back('=').append(p.value);
    }
    return out;
}

bool Uri::secure() const noexcept
{
    // An unset scheme stands for "msrp", so it gives false here.
    return array_const_ref<char>::equals_nocase(part(Scheme), "msrps");
}

bool operator==(const Uri& a, const Uri& b) noexcept
{
    using view = array_const_ref<char>;
    if (!view::equals_nocase(a.scheme(), b.scheme()))
        return false;
    // Numeric hosts of the same kind are compared by value. If one side is a name, or the kinds
    // differ, the comparison falls back to host texts.
    if (a.mIpv4 != 0 && b.mIpv4 != 0) {
        if (a.mIpv4 != b.mIpv4)
            return false;
    } else if (a.mIpv6.is_zero() || b.mIpv6.is_zero()) {
        // Two names are their host texts; otherwise the numeric texts take part.
        const view x = a.part(Uri::Host);
        const view y = b.part(Uri::Host);
        if (!x.empty() && !y.empty() ? !view::equals_nocase(x, y)
                                     : !view::equals_nocase(a.address().host_text(), b.address().host_text()))
            return false;
    } else if (!(a.mIpv6 == b.mIpv6)) {
        return false;
    }
    // Session ids are case-sensitive, transports are not. A missing port is 0 and equals only
    // another 0; no default is filled in.
    return a.mPort == b.mPort && a.sessionId() == b.sessionId() && view::equals_nocase(a.transport(), b.transport());
}

namespace
{
// The next URI of a path at or after `from`, empty at the end: blanks before it are skipped, a space ends it.
array_const_ref<char> nextPathElement(array_const_ref<char> text, int32_t from) noexcept
{
    // Tabs are skipped before an element, but only a space ends one. An element found is never
    // empty, so an empty result can serve as the end mark.
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    if (from >= text.size())
        return {};
    const void* space = std::memchr(text.data() + from, ' ', size_t(text.size() - from));
    const int32_t end = space ? int32_t(static_cast<const char*>(space) - text.data()) : text.size();
    return text.slice(from, end - from);
}

int32_t endOf(array_const_ref<char> text, array_const_ref<char> part) noexcept
{
    // Works by pointer distance, so `part` must be a slice of `text` itself, not a copy.
    return int32_t(part.data() - text.data()) + part.size();
}
} // namespace

bool Path::parse(array_const_ref<char> text)
{
    // Found first, so that the array holds exactly the URIs, each read into where it stays; the few of a usual
    // path are kept from the search.
    constexpr int32_t keptElements = 4;
    array_const_ref<char> elements[keptElements];
    int32_t count = 0;
    // All elements are counted, but only the first four are stored; a fifth makes the code below
    // search the text again.
    for (array_const_ref<char> e = nextPathElement(text, 0); !e.empty(); e = nextPathElement(text, endOf(text, e)))
        if (count++ < keptElements)
            elements[count - 1] = e;
    if (count == 0)
        return false;
    // The resize makes empty URIs, as parseFresh requires. They are built aside, so one bad
    // element leaves the present path untouched.
    qor::array<Uri> parsed;
    parsed.resize(count);
    if (count <= keptElements) {
        for (int32_t i = 0; i < count; ++i)
            if (!parsed[i].parseFresh(elements[i]))
                return false;
    } else {
        // The same search over the same text finds the same number of elements, which keeps i
        // below count.
        int32_t i = 0;
        for (array_const_ref<char> e = nextPathElement(text, 0); !e.empty(); e = nextPathElement(text, endOf(text, e)))
            if (!parsed[i++].parseFresh(e))
                return false;
    }
    uris = std::move(parsed);
    return true;
}

qor::string& Path::format(qor::string& out) const
{
    for (int32_t i = 0; i < uris.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        uris[i].format(out);
    }
    return out;
}

bool operator==(const Path& a, const Path& b) noexcept
{
    if (a.uris.size() != b.uris.size())
        return false;
    for (int32_t i = a.uris.size(); i-- > 0;)
        if (!(a.uris[i] == b.uris[i]))
            return false;
    return true;
}

namespace
{
// The digits at `at` up to the first other character; false for none, or for a value past INT64_MAX.
bool readPosition(const char*& at, const char* end, int64_t& out) noexcept
{
    const char* const start = at;
    uint64_t value = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        // At the nineteenth digit 922337203685477580 may still take a 7, giving INT64_MAX exactly;
        // for an 8 the limit drops to 922337203685477579 and the number is refused.
        const auto digit = uint64_t(*at - '0');
        // Eighteen digits stay below INT64_MAX: only longer numbers are checked.
        if (at - start >= 18 && value > (uint64_t(INT64_MAX) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (at == start)
        return false;
    out = int64_t(value);
    return true;
}

// "*" as -1, or the digits.
bool readPositionOrStar(const char*& at, const char* end, int64_t& out) noexcept
{
    // -1 cannot be confused with a number, because digits alone never give a negative value.
    if (at < end && *at == '*') {
        ++at;
        out = -1;
        return true;
    }
    return readPosition(at, end, out);
}
} // namespace

bool ByteRange::parse(array_const_ref<char> text)
{
    // One pass: a part that is not all digits (or "*" where allowed) up to its separator is rejected, as it
    // would be when cut at the first '-' and the first '/' after it.
    const char* at = text.begin();
    const char* const stop = text.end();
    ByteRange r;
    // The order of the tests matters: the end is checked before the separator is read, and reading
    // it also steps past it. The start takes no "*".
    if (!readPosition(at, stop, r.start) || at == stop || *at++ != '-')
        return false;
    if (!readPositionOrStar(at, stop, r.end) || at == stop || *at++ != '/')
        return false;
    if (!readPositionOrStar(at, stop, r.total) || at != stop)
        return false;
    // An end one below the start is an empty range, so "1-0/0" passes while "5-3/10" does not. A
    // total below the end, as in "1-5/4", is refused; "*" skips the comparisons it takes part in.
    if (r.start < 1 || (r.end >= 0 && r.end < r.start - 1) || (r.end >= 0 && r.total >= 0 && r.total < r.end))
        return false;
    *this = r;
    return true;
}

qor::string& ByteRange::format(qor::string& out) const
{
    if (start <= 0)
        return out;
    qor::append_decimal(out, start).push_back('-');
    // Any negative end or total is written as "*", not just the -1 that parse stores.
    if (end < 0)
        out.push_back('*');
    else
        qor::append_decimal(out, end);
    out.push_back('/');
    if (total < 0)
        out.push_back('*');
    else
        qor::append_decimal(out, total);
    return out;
}
} // namespace Msrp::Core
