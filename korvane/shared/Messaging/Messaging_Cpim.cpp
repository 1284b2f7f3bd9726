/*
 * Turns CPIM text into header and content records and back. Parsing splits the text at blank
 * lines, resolves each header name's declared prefix to one canonical prefix, and keeps values in
 * their escaped wire form until plainValue decodes them. Writing goes the other way: values are
 * escaped, lines joined, blank lines put between the blocks and the content appended untouched.
 * The parsers work on views into the caller's text and fill their outputs only once everything has
 * succeeded, so a failed parse changes nothing.
 */
#include "Messaging/Messaging_Cpim.h"

#include "core/qor_number_text.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_utf8.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Softphone::Messaging::Cpim
{
namespace
{
using View = qor::array_const_ref<char>;

constexpr std::string_view cpimHeadersUrn = "urn:ietf:params:cpim-headers:";
constexpr std::string_view unknownPrefix = "unknown";

// The namespaces whose prefixes are made canonical, sorted by URN.
struct KnownNamespace
{
    std::string_view urn;
    // Empty means that names of this namespace are written bare, without a dot.
    std::string_view prefix;
};
constexpr KnownNamespace knownNamespaces[] = {
    {cpimHeadersUrn, ""},
    {"urn:ietf:params:imdn", "imdn"},
};
// canonicalPrefix searches the table by halving, which finds entries only in sorted order; a new
// entry needs its sorted place and a check of its own here.
static_assert(knownNamespaces[0].urn < knownNamespaces[1].urn);

std::string_view sv(View text)
{
    return std::string_view(text.data(), size_t(text.size()));
}

View view(std::string_view text)
{
    return View(text.data(), int32_t(text.size()));
}

// The canonical prefix of a URN, or "unknown".
std::string_view canonicalPrefix(View urn)
{
    const std::string_view key = sv(urn);
    const auto* found = std::lower_bound(std::begin(knownNamespaces), std::end(knownNamespaces), key,
                                         [](const KnownNamespace& entry, std::string_view k) { return entry.urn < k; });
    // The search gives the first entry not below the key, which may be the end or a different URN:
    // "urn:ietf:params:foo" lands on the imdn entry. Hence both tests.
    return found != std::end(knownNamespaces) && found->urn == key ? found->prefix : unknownPrefix;
}

// The index of the first occurrence of the pattern, or -1.
int32_t find(View text, std::string_view pattern, int32_t from = 0)
{
    const size_t at = sv(text).find(pattern, size_t(from));
    return at == std::string_view::npos ? -1 : int32_t(at);
}

int32_t findLast(View text, char c)
{
    const size_t at = sv(text).rfind(c);
    return at == std::string_view::npos ? -1 : int32_t(at);
}

// The URN between the first "<" and the last ">", and the trimmed text before the "<"; false without them.
bool splitBracketed(View text, View& before, View& inside)
{
    const int32_t open = find(text, "<");
    if (open < 0)
        return false;
    const int32_t close = findLast(text, '>');
    // Rejects text such as ">a<", where the last ">" comes before the first "<". "<>" passes and
    // gives an empty inside.
    if (close <= open)
        return false;
    before = text.slice(0, open).trim();
    inside = text.slice(open + 1, close - open - 1);
    return true;
}

// Appends the text with "prefix." before it, or the bare text for an empty prefix.
qor::string prefixed(std::string_view prefix, View rest)
{
    qor::string name;
    if (!prefix.empty()) {
        name.reserve(int32_t(prefix.size()) + 1 + rest.size());
        name.append(view(prefix)).push_back('.');
    }
    name.append(rest);
    return name;
}

// Reads four characters at `at` as one UTF-16 unit, with the base library's sign rule.
bool readUnit(View text, int32_t at, uint32_t& unit)
{
    const View digits = text.slice(at, 4);
    if (digits.size() != 4)
        return false;
    uint64_t value = 0;
    View rest;
    // The rest must be empty, or "12G4" would pass as 0x12 with two characters left over.
    if (!qor::parse_unsigned_hex(value, 0, 0xFFFF, digits, &rest) || !rest.empty())
        return false;
    unit = uint32_t(value);
    return true;
}

void appendCodePoint(qor::string& out, uint32_t codePoint)
{
    const qor::utf8::encoded_char encoded = qor::utf8::encode(codePoint);
    out.append(View(reinterpret_cast<const char*>(encoded.bytes), encoded.count));
}

void appendLines(qor::string& out, const qor::array<Header>& headers)
{
    for (const Header& header : headers)
        out.append(header.toLine());
}

const Header* firstNamed(const qor::array<Header>& headers, View headerName)
{
    for (const Header& header : headers)
        if (View(header.name) == headerName)
            return &header;
    return nullptr;
}
} // namespace

Header::Header(View headerName, View plain) : name(headerName), value(escapeValue(plain)) {}

Header::~Header() = default;

Header Header::fromWire(View headerName, View wireValue)
{
    // Built empty and then filled, because the two-argument constructor would escape the value.
    Header header;
    header.name = headerName;
    header.value = wireValue;
    return header;
}

qor::string Header::plainValue() const
{
    return unescapeValue(value);
}

qor::string Header::toLine() const
{
    qor::string line;
    // A value taken from the wire may still hold a bare CR or LF; escaping here keeps it from
    // breaking the line in two.
    const qor::string escaped = escapeValue(value);
    line.reserve(name.size() + 2 + escaped.size() + 2);
    line.append(name).append(": ").append(escaped).append("\r\n");
    return line;
}

UriHeader::UriHeader(View headerName, const NameAddress& address)
{
    name = headerName;
    // Assigned directly, since formatValue has already escaped both parts and adds the quotes and
    // brackets around them.
    value = formatValue(address);
}

UriHeader::~UriHeader() = default;

qor::string UriHeader::formatValue(const NameAddress& address)
{
    qor::string out;
    if (!address.displayName.empty())
        out.append("\"").append(escapeValue(address.displayName)).append("\" ");
    out.append("<").append(escapeValue(address.uri)).append(">");
    return out;
}

qor::string escapeValue(View text)
{
    qor::string out;
    out.reserve(text.size());
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and compare below 0x20;
        // the cast lets them through as they are.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out.push_back(c);
            continue;
        }
        switch (b) {
        case 0x08:
            out.append("\\b");
            break;
        case 0x09:
            out.append("\\t");
            break;
        case 0x0A:
            out.append("\\n");
            break;
        case 0x0D:
            out.append("\\r");
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', digits[b >> 4], digits[b & 15]};
            out.append(View(escape, 6));
        }
        }
    }
    return out;
}

qor::string unescapeValue(View text)
{
    qor::string out;
    out.reserve(text.size());
    int32_t i = 0;
    while (i < text.size()) {
        const int32_t backslash = find(text, "\\", i);
        const int32_t plainEnd = backslash < 0 ? text.size() : backslash;
        out.append(text.slice(i, plainEnd - i));
        // A lone backslash at the very end is dropped: the text before it has already been
        // appended.
        if (backslash < 0 || backslash + 1 >= text.size())
            break;
        // Steps over the backslash and its letter, so for "u" the index now stands on the first
        // hex digit.
        i = backslash + 2;
        switch (text[backslash + 1]) {
        case '"':
            out.push_back('"');
            continue;
        case '\\':
            out.push_back('\\');
            continue;
        case 'b':
            out.push_back('\b');
            continue;
        case 'n':
            out.push_back('\n');
            continue;
        case 'r':
            out.push_back('\r');
            continue;
        case 't':
            out.push_back('\t');
            continue;
        case 'u':
            break;
        default:
            return out;
        }
        uint32_t unit = 0;
        if (!readUnit(text, i, unit))
            return out;
        i += 4;
        // Outside the surrogate range one unit is a whole code point.
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendCodePoint(out, unit);
            continue;
        }
        uint32_t low = 0;
        // A unit above 0xDBFF is a low surrogate with no high one before it. The length test must
        // precede the reads of the next two characters, which may lie past the end.
        if (unit > 0xDBFF || i + 2 > text.size() || text[i] != '\\' || text[i + 1] != 'u' ||
            !readUnit(text, i + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return out;
        i += 6;
        appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    }
    return out;
}

bool parseNameAddress(View text, NameAddress& out)
{
    View before;
    View inside;
    if (!splitBracketed(text, before, inside))
        return false;
    // At least two characters, so that a single quote mark does not count as both the opening and
    // the closing one.
    if (before.size() >= 2 && before[0] == '"' && before[before.size() - 1] == '"')
        before = before.slice(1, before.size() - 2);
    out.displayName = before;
    out.uri = inside;
    return true;
}

bool parseHeaderBlock(View text, qor::array<Header>& headers, View& rest)
{
    if (text.size() < 4)
        return false;
    const int32_t end = find(text, "\r\n\r\n");
    if (end < 0)
        return false;
    const View block = text.slice(0, end);
    // Prefix to URN; a tree, since a sender may declare any number of prefixes.
    qor::rb_tree_map<View, View> declared;
    View defaultUrn = view(cpimHeadersUrn);
    std::string_view defaultPrefix;
    qor::array<Header> parsed;
    for (int32_t start = 0; start <= block.size();) {
        int32_t lineEnd = find(block, "\r\n", start);
        // The block was cut before its final CR LF, so the last line ends where the block does.
        if (lineEnd < 0)
            lineEnd = block.size();
        const View line = block.slice(start, lineEnd - start);
        start = lineEnd + 2;
        const int32_t colon = find(line, ":");
        if (colon < 0)
            return false;
        // Only the name is decoded here, as it is compared and split below; the value stays in
        // wire form for the header.
        const qor::string name = unescapeValue(line.slice(0, colon).trim());
        const View value = line.slice(colon + 1).trim();
        if (name == "NS") {
            View prefix;
            View urn;
            if (!splitBracketed(value, prefix, urn))
                continue;
            if (!prefix.empty()) {
                // Both views point into the caller's text, not into the local name, so they
                // outlive this pass of the loop. A declaration counts only for the lines after it.
                declared.set(prefix, urn);
            } else if (!(urn == defaultUrn)) {
                defaultUrn = urn;
                // From here on bare names belong to this URN: after "NS: <urn:ietf:params:imdn>",
                // "Message-ID" is stored as "imdn.Message-ID".
                defaultPrefix = canonicalPrefix(urn);
            }
            continue;
        }
        const int32_t dot = find(name, ".");
        if (dot < 0) {
            parsed.push_back(Header::fromWire(prefixed(defaultPrefix, name), value));
            continue;
        }
        const View* urn = declared.find(View(name).slice(0, dot));
        // A header with an undeclared prefix is left out, and parsing goes on with the next line.
        if (!urn)
            continue;
        // The sender's own prefix is replaced: with "NS: i <urn:ietf:params:imdn>", "i.Message-ID"
        // becomes "imdn.Message-ID". A declared URN outside the table gives "unknown." instead.
        parsed.push_back(Header::fromWire(prefixed(canonicalPrefix(*urn), View(name).slice(dot + 1)), value));
    }
    headers = std::move(parsed);
    rest = text.slice(end + 4);
    return true;
}

bool Message::parse(View text)
{
    qor::array<Header> messageHeaders;
    View rest;
    if (!parseHeaderBlock(text, messageHeaders, rest))
        return false;
    qor::array<Header> mimeHeaders;
    View body = rest;
    // With a "Content-type" among the message headers, everything after the first blank line is
    // content, and no second block is looked for.
    if (!firstNamed(messageHeaders, "Content-type") && !parseHeaderBlock(rest, mimeHeaders, body))
        return false;
    headers = std::move(messageHeaders);
    contentHeaders = std::move(mimeHeaders);
    content = body;
    return true;
}

qor::string Message::serialize() const
{
    qor::string out;
    appendLines(out, headers);
    out.append("\r\n");
    // Without content headers the second blank line must be left out too, or it would become the
    // start of the content when parse reads the text back.
    if (!contentHeaders.empty()) {
        appendLines(out, contentHeaders);
        out.append("\r\n");
    }
    out.append(content);
    return out;
}

// The result points into the headers array, so it must not be kept across a change to that array,
// such as addHeader or a successful parse.
const Header* Message::findHeader(View headerName) const
{
    return firstNamed(headers, headerName);
}

const Header* Message::findContentHeader(View headerName) const
{
    return firstNamed(contentHeaders, headerName);
}

qor::array<Header> Message::headersNamed(View headerName) const
{
    qor::array<Header> found;
    for (const Header& header : headers)
        if (View(header.name) == headerName)
            found.push_back(header);
    return found;
}

qor::mime::content_type Message::contentType() const
{
    const Header* header = findHeader("Content-type");
    if (!header)
        header = findHeader("Content-Type");
    if (!header)
        header = findContentHeader("Content-type");
    if (!header)
        header = findContentHeader("Content-Type");
    // A value that does not parse leaves the type empty.
    qor::mime::content_type type;
    if (header)
        type.parse(header->plainValue());
    return type;
}
} // namespace Softphone::Messaging::Cpim
