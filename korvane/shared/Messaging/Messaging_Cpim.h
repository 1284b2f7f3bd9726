// The CPIM wrapper of SIP messages with its IMDN headers: header values escaped and unescaped, messages written
// and parsed with their header names made canonical, and name-address values.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_mime_content_type.h"

namespace Softphone::Messaging::Cpim
{
// One header line. `name` is as written on the wire ("imdn.Message-ID"); `value` is the escaped wire form, which
// readers pass through plainValue. A value type without a thread of its own; its owner is the message that holds it.
struct Header
{
    Header() = default;
    // Escapes the plain value once.
    Header(qor::array_const_ref<char> headerName, qor::array_const_ref<char> plain);
    Header(const Header&) = default;
    Header(Header&&) noexcept = default;
    Header& operator=(const Header&) = default;
    Header& operator=(Header&&) noexcept = default;
    virtual ~Header();

    // A header whose value is kept as received, already in wire form.
    static Header fromWire(qor::array_const_ref<char> headerName, qor::array_const_ref<char> wireValue);

    qor::string plainValue() const;
    // Name, ": ", the escaped value and CR LF.
    qor::string toLine() const;

    qor::string name;
    qor::string value;
};

// The display name and URI of a name-address value, both plain. A value.
struct NameAddress
{
    qor::string displayName;
    qor::string uri;
};

// A header whose value is a name-address ("\"Alice\" <sip:alice@example.com>"). Only the formed value is kept;
// appended to a header array, it is stored as a plain Header.
struct UriHeader : Header
{
    UriHeader(qor::array_const_ref<char> headerName, const NameAddress& address);
    ~UriHeader() override;

    // The quoted, escaped display name and a space when there is one, then the escaped URI in angle brackets.
    static qor::string formatValue(const NameAddress& address);
};

// A message record, owned by value by its caller and used on the engine's main thread. Parsing replaces all three
// members or none; lookups compare names byte for byte.
struct Message
{
    void addHeader(const Header& header) { headers.push_back(Header(header)); }

    // The message header lines, a blank line, the content header lines and a blank line when there are any, then
    // the content as it is.
    qor::string serialize() const;
    // False, the record unchanged, when the text has no blank line, a header line without ":", or content headers
    // that do not form a block of their own where the message headers hold no "Content-type".
    bool parse(qor::array_const_ref<char> text);

    // The first header of exactly that name, or null.
    const Header* findHeader(qor::array_const_ref<char> headerName) const;
    const Header* findContentHeader(qor::array_const_ref<char> headerName) const;
    // Copies of every message header of that name, in wire order.
    qor::array<Header> headersNamed(qor::array_const_ref<char> headerName) const;
    // The first of "Content-type" and "Content-Type" among the message headers, then among the content headers,
    // unescaped and parsed; an empty value when there is none or it does not parse.
    qor::mime::content_type contentType() const;

    qor::array<Header> headers;
    // Often empty: the transports write the content's MIME headers among the message headers.
    qor::array<Header> contentHeaders;
    qor::string content;
};

// One block of header lines up to the first blank line: the headers in line order with canonical names, and the
// text after the blank line as `rest` (a view into `text`). False, both outputs untouched, when the text is
// shorter than 4 bytes, has no blank line, or holds a line without ":".
bool parseHeaderBlock(qor::array_const_ref<char> text, qor::array<Header>& headers, qor::array_const_ref<char>& rest);

// Text of the form [display name] "<" URI ">": the URI between the first "<" and the last ">", the display name
// before it, trimmed and without its enclosing quotes. False, the output untouched, without such brackets.
bool parseNameAddress(qor::array_const_ref<char> text, NameAddress& out);

// Control bytes as backslash escapes; everything else, backslash and double quote included, as it is. Escaping
// an escaped text changes nothing.
qor::string escapeValue(qor::array_const_ref<char> text);
// Backslash escapes decoded, "\uXXXX" and surrogate pairs into UTF-8; a malformed escape ends the result before it.
qor::string unescapeValue(qor::array_const_ref<char> text);
} // namespace Softphone::Messaging::Cpim
