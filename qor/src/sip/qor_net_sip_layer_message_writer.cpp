/*
 * Writes a SIP message tree back as text. write_message and write_head both go through
 * write_lines, which writes the start line and then asks find_header_writer for the routine of
 * each header element; an element without a row of its own goes out as its name and text. The
 * header routines share a few helpers for lists, parameters, addresses and URIs, and append to one
 * output string without ending their last line, which write_lines does. Stored text passes through
 * append_text, the quoting table or a URI escape class on its way into the head, while the body is
 * copied unchanged.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "sip/qor_net_sip_layer_message_names.h"
#include "text/qor_uri.h"

#include <array>
#include <charconv>
#include <cstring>

namespace qor::network::sip::layer::message::formatter
{
namespace
{
using view = array_const_ref<char>;

// The bytes besides ASCII letters and digits that each URI class keeps: the unreserved marks, and what the
// other classes add to them.
constexpr view unreserved_marks = "-_.!~*'()";
// Leaves out ':' and '@', which end the user in a URI: either one inside a stored user has to be
// escaped, or the text after it would be read as a password or a host.
constexpr view user_extra = "-_.!~*'()$&+,/;=?";
constexpr view user_extra_with_hash = "-_.!~*'()$&+,/;=?#";
// Narrower than the user's set: ';', '/' and '?' are not kept in a password.
constexpr view password_extra = "-_.!~*'()$&+,=";
// Leaves out ';', '=' and '?', which separate parameters, split name from value and start the
// headers. A value "a;b" written bare would read back as two parameters.
constexpr view param_extra = "-_.!~*'()[]/:&+$";
// Keeps '?' where the parameter set keeps '&', since '&' separates one URI header from the next
// and so has to be escaped inside a name or value.
constexpr view header_extra = "-_.!~*'()[]/?:+$";

bool contains(view set, char c) noexcept
{
    return std::memchr(set.data(), c, size_t(set.size())) != nullptr;
}

// The cast matters for bytes from 0x80 on, which are negative where char is signed.
bool in_class(view extra, char c) noexcept
{
    return qor::hidden::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || contains(extra, c);
}

// The options for uri::append_encoded, one per part of a URI. Only `extra` is set here; the other
// options keep their defaults.
struct escape_classes
{
    escape_classes()
    {
        user.extra = user_extra;
        user_with_hash.extra = user_extra_with_hash;
        password.extra = password_extra;
        param.extra = param_extra;
        header.extra = header_extra;
    }
    uri::encoding_options user;
    uri::encoding_options user_with_hash;
    uri::encoding_options password;
    uri::encoding_options param;
    uri::encoding_options header;
};

const escape_classes& classes()
{
    // Built on the first call, which the language makes once even with several threads, and only
    // read afterwards.
    static const escape_classes the_classes;
    return the_classes;
}

// How a byte goes into a quoted string: 0 as it is, 1 after a backslash, 2 as a space. CR and LF become
// spaces, since a quoted-pair may hold neither.
constexpr std::array<unsigned char, 256> quoting = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // The gaps in the ranges are the bytes that get a backslash: '"' (0x22), '\' (0x5C), 0x7F,
        // 0xFE, 0xFF and the control bytes other than tab.
        const bool plain = c == '\t' || c == ' ' || c == '!' || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
                           (c >= 0x80 && c <= 0xFD);
        table[size_t(c)] = plain ? 0 : 1;
    }
    // Has to follow the loop, which gives CR and LF a 1 like the other control bytes.
    table['\r'] = 2;
    table['\n'] = 2;
    return table;
}();

// Text written into the head as stored, but with each CR and LF as a space, so that no stored text can end
// a line the writer did not end.
void append_text(string& out, view text)
{
    // The text is appended first and changed in place, and the pointer is taken after the append
    // because growing may move the buffer. Each byte is replaced by one byte, so "a\r\nb" comes
    // out as "a", two spaces and "b".
    const int32_t start = out.size();
    out.append(text);
    char* const written = out.data() + start;
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = written[i];
        written[i] = c == '\r' || c == '\n' ? ' ' : c;
    }
}

void append_decimal(string& out, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // its error code needs no test. It writes no terminator, hence the length from r.ptr.
    char digits[12];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(view(digits, int32_t(r.ptr - digits)));
}

// The attribute's value, or null. Names interned once mostly share one text block, so the block is compared
// before the bytes.
const stable_string* find_attribute(const xml::tree& element, const stable_string& key) noexcept
{
    // The byte comparison still has to follow the pointer test, since a key that was not interned
    // may hold the same text in another block. The result points into the element and lasts only
    // as long as its attributes stay unchanged.
    for (const xml::attribute& a : element.attributes)
        if (a.key.data() == key.data() || a.key == key)
            return &a.value;
    return nullptr;
}

// A missing attribute and an empty one look the same here. Callers for which the difference
// counts, such as write_uri for the user, ask has_attribute.
view attribute(const xml::tree& element, const stable_string& key) noexcept
{
    const stable_string* value = find_attribute(element, key);
    return value ? value->view() : view();
}

bool has_attribute(const xml::tree& element, const stable_string& key) noexcept
{
    return find_attribute(element, key) != nullptr;
}

// Calls `write` with each child in order; the null slots that a grown list may hold are passed over.
template <typename F>
void for_each_child(const xml::tree& element, F&& write)
{
    const xml::trees& children = element.children;
    for (int32_t i = 0; i < children.size(); ++i)
        if (const xml::trees::slot_type& slot = children.slot(i))
            write(*slot);
}

// Writes each child of the list with `write`: `first` before the first one, `separator` before each later one.
template <typename F>
void join_children(string& out, const xml::tree& list, view first, view separator, F&& write)
{
    // An empty list writes nothing, not even `first`. Routines that pass the header name in
    // `first` therefore give no line at all for an empty list.
    bool at_first = true;
    for_each_child(list, [&](const xml::tree& child) {
        out.append(at_first ? first : separator);
        at_first = false;
        write(child);
    });
}

constexpr view line_break = "\r\n";

// The attributes of the element's "Params": `first` before the first, `next` before each later one, and
// "=" with the value when it is not empty or `always_value` asks for it.
void write_params(string& out, const xml::tree& element, char first, char next, bool always_value)
{
    // An element without "Params" writes nothing. With ';' for both separators, tag "1" and an
    // empty lr give ";tag=1;lr", or ";tag=1;lr=" when `always_value` is set. Values go out as
    // stored, so one that needs quotes must already carry them.
    const xml::tree& params = element.children.get(names::get().params);
    bool first_one = true;
    for (const xml::attribute& param : params.attributes) {
        out.push_back(first_one ? first : next);
        first_one = false;
        append_text(out, param.key);
        if (always_value || !param.value.empty()) {
            out.push_back('=');
            append_text(out, param.value);
        }
    }
}

using escape_routine = void (*)(string& out, view text, const format_options& options);

// The attributes of one URI child: keys escaped, values escaped unless they stand in double quotes.
void write_uri_group(string& out, const xml::tree& uri, const stable_string& child, char first, char next,
                     escape_routine escape, bool skip_empty, const format_options& options)
{
    const int32_t index = uri.children.find_next(child, -1);
    if (index < 0)
        return;
    bool first_one = true;
    for (const xml::attribute& param : uri.children[index].attributes) {
        out.push_back(first_one ? first : next);
        first_one = false;
        escape(out, param.key, options);
        const view value = param.value;
        // With `skip_empty` an empty value leaves the bare name, as in ";lr"; without it the "="
        // is still written, as in "?a=&b=1".
        if (value.empty() && skip_empty)
            continue;
        out.push_back('=');
        // The size test keeps a value that is a single '"' from counting as both its opening and
        // its closing quote.
        if (value.size() > 1 && value[0] == '"' && value[value.size() - 1] == '"')
            append_text(out, value);
        else
            escape(out, value, options);
    }
}

// A header name fixed at compile time, for the rows whose line names another header than the element.
template <size_t N>
struct literal
{
    // N counts the terminating zero, which is copied too and which get() leaves off. The array is
    // public because a class type used as a template argument may have no private members.
    constexpr literal(const char (&text)[N]) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
    constexpr view get() const noexcept { return view(chars, int32_t(N - 1)); }
    char chars[N];
};

void write_name(string& out, view name)
{
    append_text(out, name);
    out.append(": ");
}

template <literal Name>
void write_token_list(string& out, const xml::tree& list, const format_options&)
{
    // The name is written before the children are looked at, so an empty list still gives a line,
    // "Allow: " with nothing after it.
    write_name(out, Name.get());
    join_children(out, list, "", ", ", [&](const xml::tree& token) { append_text(out, token.name); });
}

// "Name:", the scheme, then the parameters with " " before the first and "," before each later one.
void write_credentials(string& out, view name, const xml::tree& element)
{
    append_text(out, name);
    out.push_back(':');
    // The authentication scheme is kept in the "method" attribute. With it the line reads "Name:
    // Digest a=1,b=2"; without it the blank that write_params puts before the first parameter is
    // the one after the colon, giving "Name: a=1,b=2".
    const names::table& n = names::get();
    if (has_attribute(element, n.method)) {
        out.push_back(' ');
        append_text(out, attribute(element, n.method));
    }
    write_params(out, element, ' ', ',', true);
}

template <literal Name>
void write_credentials_list(string& out, const xml::tree& list, const format_options&)
{
    // Each child gets a header line of its own. The break goes only between lines, because
    // write_lines ends the last one.
    join_children(out, list, "", line_break,
                  [&](const xml::tree& credentials) { write_credentials(out, Name.get(), credentials); });
}

void write_single_credentials(string& out, const xml::tree& element, const format_options&)
{
    write_credentials(out, element.name, element);
}

template <literal Name>
void write_address_list(string& out, const xml::tree& list, const format_options& options)
{
    join_children(out, list, "", line_break, [&](const xml::tree& address) {
        write_name(out, Name.get());
        write_address(out, address, options);
    });
}

void write_endpoint_list(string& out, const xml::tree& list, const format_options& options)
{
    // Unlike the other address lists, all addresses share one line, parted by commas.
    join_children(out, list, "EndPoints: ", ", ",
                  [&](const xml::tree& address) { write_address(out, address, options); });
}

void write_single_address(string& out, const xml::tree& element, const format_options& options)
{
    write_name(out, element.name);
    write_address(out, element, options);
}

// Only the scheme, the user and the host of the URI.
void write_roster_manager(string& out, const xml::tree& element, const format_options& options)
{
    const names::table& n = names::get();
    const xml::tree& uri = element.children.get(n.uri_element);
    out.append("Roster-Manager: ");
    append_text(out, attribute(uri, n.scheme));
    out.push_back(':');
    escape_uri_user(out, attribute(uri, n.user), options);
    out.push_back('@');
    append_text(out, attribute(uri, n.host));
}

void write_call_info_list(string& out, const xml::tree& list, const format_options&)
{
    const names::table& n = names::get();
    // The '<' belongs to the separators, and each child closes it after its "uri" attribute, so
    // the parameters stand outside the brackets.
    join_children(out, list, "Call-Info: <", "\r\nCall-Info: <", [&](const xml::tree& info) {
        append_text(out, attribute(info, n.uri));
        out.push_back('>');
        write_params(out, info, ';', ';', false);
    });
}

void write_media_type(string& out, const xml::tree& element, const format_options&)
{
    write_name(out, element.name);
    append_text(out, attribute(element, names::get().type));
    write_params(out, element, ';', ';', true);
}

// The sequence number is the element's text and the method is an attribute, giving a line such as
// "CSeq: 1 INVITE".
void write_cseq(string& out, const xml::tree& element, const format_options&)
{
    out.append("CSeq: ");
    append_text(out, element.text);
    out.push_back(' ');
    append_text(out, attribute(element, names::get().method));
}

// Event, Subscription-State and Retry-After: the element name, one attribute, the parameters.
template <int Which>
void write_valued_params(string& out, const xml::tree& element, const format_options&)
{
    // `Which` selects the attribute: 0 is "package", 1 is "state" and 2 is "seconds". The rows of
    // writer_rows have to pair each number with the matching element name.
    const names::table& n = names::get();
    write_name(out, element.name);
    append_text(out, attribute(element, Which == 0 ? n.package : Which == 1 ? n.state : n.seconds));
    write_params(out, element, ';', ';', false);
}

void write_rack(string& out, const xml::tree& element, const format_options&)
{
    const names::table& n = names::get();
    // The order is fixed: the response number, the sequence number and the method, as in "RAck: 7
    // 1 INVITE".
    out.append("RAck: ");
    append_text(out, attribute(element, n.rseq));
    out.push_back(' ');
    append_text(out, attribute(element, n.cseq_attribute));
    out.push_back(' ');
    append_text(out, attribute(element, n.method));
}

void write_reason_list(string& out, const xml::tree& list, const format_options&)
{
    join_children(out, list, "Reason: ", "\r\nReason: ", [&](const xml::tree& reason) {
        append_text(out, attribute(reason, names::get().protocol));
        write_params(out, reason, ';', ';', false);
    });
}

// Gives text such as "SIP/2.0/UDP host:5060;branch=x". The colon is written only with a port, so a
// Via without one ends its address at the host.
void write_via(string& out, const xml::tree& via)
{
    const names::table& n = names::get();
    append_text(out, attribute(via, n.protocol));
    out.push_back('/');
    append_text(out, attribute(via, n.version));
    out.push_back('/');
    append_text(out, attribute(via, n.transport));
    out.push_back(' ');
    append_text(out, attribute(via, n.host));
    const view port = attribute(via, n.port);
    if (!port.empty()) {
        out.push_back(':');
        append_text(out, port);
    }
    write_params(out, via, ';', ';', false);
}

void write_via_list(string& out, const xml::tree& list, const format_options&)
{
    join_children(out, list, "Via: ", "\r\nVia: ", [&](const xml::tree& via) { write_via(out, via); });
}

// The user agent leaves "host" out for the transport to fill; a warning that still lacks it says "oops".
void write_warning(string& out, const xml::tree& warning)
{
    const names::table& n = names::get();
    append_text(out, attribute(warning, n.code));
    out.push_back(' ');
    // Tests for presence, not for content: a "host" that is there but empty writes nothing between
    // the two spaces.
    if (has_attribute(warning, n.host))
        append_text(out, attribute(warning, n.host));
    else
        out.append("oops");
    out.push_back(' ');
    // The phrase is free text, so it goes through the quoting table, which keeps a '"' inside it
    // from closing the string early.
    write_quoted_string(out, attribute(warning, n.phrase));
}

void write_warning_list(string& out, const xml::tree& list, const format_options&)
{
    join_children(out, list,
                  "Warning: ", "\r\nWarning: ", [&](const xml::tree& warning) { write_warning(out, warning); });
}

// One element name and the routine that writes it. Where the line carries another name than the
// element, as "Via" for "Via-List", the routine supplies it.
struct writer_row
{
    view name;
    header_writer write;
};

// Names are matched exactly, including case. The rows for "RSeq" and "Warning" name the same
// routine that an unlisted element gets.
constexpr writer_row writer_rows[] = {
    {"Allow-List", &write_token_list<"Allow">},
    {"Allow-Events-List", &write_token_list<"Allow-Events">},
    {"Require-List", &write_token_list<"Require">},
    {"Supported-List", &write_token_list<"Supported">},
    {"Unsupported-List", &write_token_list<"Unsupported">},
    {"Authorization-List", &write_credentials_list<"Authorization">},
    {"Proxy-Authenticate-List", &write_credentials_list<"Proxy-Authenticate">},
    {"Proxy-Authorization-List", &write_credentials_list<"Proxy-Authorization">},
    {"WWW-Authenticate-List", &write_credentials_list<"WWW-Authenticate">},
    {"Authentication-Info", &write_single_credentials},
    {"Proxy-Authenticate", &write_single_credentials},
    {"WWW-Authenticate", &write_single_credentials},
    {"Contact-List", &write_address_list<"Contact">},
    {"Record-Route-List", &write_address_list<"Record-Route">},
    {"Route-List", &write_address_list<"Route">},
    {"EndPoint-List", &write_endpoint_list},
    {"From", &write_single_address},
    {"To", &write_single_address},
    {"P-Asserted-Identity", &write_single_address},
    {"P-Preferred-Identity", &write_single_address},
    {"Refer-To", &write_single_address},
    {"Referred-By", &write_single_address},
    {"Remote-Party-ID", &write_single_address},
    {"Reply-To", &write_single_address},
    {"Roster-Manager", &write_roster_manager},
    {"Call-Info-List", &write_call_info_list},
    {"Content-Type", &write_media_type},
    {"Ms-Text-Format", &write_media_type},
    {"CSeq", &write_cseq},
    {"Event", &write_valued_params<0>},
    {"Subscription-State", &write_valued_params<1>},
    {"Retry-After", &write_valued_params<2>},
    {"RAck", &write_rack},
    {"RSeq", &write_text_header},
    {"Warning", &write_text_header},
    {"Reason-List", &write_reason_list},
    {"Via-List", &write_via_list},
    {"Warning-List", &write_warning_list},
};
// Adding or removing a row has to change this number too, or the build stops.
static_assert(std::size(writer_rows) == 38);

// The start line and the header lines; the message writer leaves out every Content-Length element, since
// it writes its own.
void write_lines(string& out, const xml::tree& message, const format_options& options, bool skip_content_length)
{
    const names::table& n = names::get();
    out.clear();
    // A tree with any name other than "Request" is written as a response. The version comes from
    // the fixed text here, not from the tree.
    if (message.name.view() == view(n.request)) {
        append_text(out, attribute(message, n.method));
        out.push_back(' ');
        append_text(out, attribute(message, n.uri));
        out.append(" SIP/2.0\r\n");
    } else {
        out.append("SIP/2.0 ");
        append_text(out, attribute(message, n.code));
        out.push_back(' ');
        append_text(out, attribute(message, n.phrase));
        out.append("\r\n");
    }
    for_each_child(message.children.get(n.headers), [&](const xml::tree& header) {
        // Compared without regard to case, so "content-length" is left out as well and cannot
        // stand beside the computed one.
        if (skip_content_length && view::equals_nocase(header.name, n.content_length))
            return;
        // A routine may write nothing, as for an empty "Via-List". Its line break is then left out
        // too, because an empty line would end the head early and turn the remaining headers into
        // body.
        const int32_t before = out.size();
        find_header_writer(header.name)(out, header, options);
        if (out.size() > before)
            out.append("\r\n");
    });
}
} // namespace

// Never returns null, so callers can call the result directly. For "Via-List" just one row passes
// the length and first-letter tests; the test for an empty name comes before name[0] is read.
header_writer find_header_writer(view name) noexcept
{
    // The length and the first letter rule out nearly every row before the full comparison.
    for (const writer_row& row : writer_rows)
        if (row.name.size() == name.size() && !name.empty() && row.name[0] == name[0] && row.name == name)
            return row.write;
    return &write_text_header;
}

void write_message(string& out, const xml::tree& message, const format_options& options)
{
    // This view reads the message's own storage, so `out` must not be the string that holds the
    // body: write_lines clears `out` before the body is copied.
    const view body = message.children.get(names::get().body).text;
    // The head of a usual message fits beside the body, so the text grows once.
    out.reserve(body.size() + 1024);
    write_lines(out, message, options, true);
    // The length is taken from the body that is appended below, in bytes, whatever the tree says
    // about it.
    out.append("Content-Length: ");
    append_decimal(out, body.size());
    // The first CRLF ends the Content-Length line and the second is the empty line that ends the
    // head. The body follows through a plain append, since append_text would turn its line breaks
    // into spaces.
    out.append("\r\n\r\n");
    out.append(body);
}

// Content-Length elements are written here as stored, and the empty line that would close the head
// is not added.
void write_head(string& out, const xml::tree& message, const format_options& options)
{
    write_lines(out, message, options, false);
}

void write_uri(string& out, const xml::tree& uri, const format_options& options)
{
    const names::table& n = names::get();
    const view scheme = attribute(uri, n.scheme);
    append_text(out, scheme);
    out.push_back(':');
    const bool has_user = has_attribute(uri, n.user);
    // Most URIs carry no parameters or headers: without children none of their groups is looked for.
    const bool has_groups = !uri.children.empty();
    // A tel URI has no host or password, so only its user is written before the parameters.
    if (scheme != view(n.tel)) {
        const bool has_password = has_attribute(uri, n.password);
        if (has_user || has_password) {
            if (has_user)
                escape_uri_user(out, attribute(uri, n.user), options);
            // User parameters go between the user and the password, where parse_uri took them
            // from: user "+12" with ext "5" and password "p" gives "+12;ext=5:p@".
            if (has_groups)
                write_uri_user_params(out, uri, options);
            if (has_password) {
                out.push_back(':');
                escape_uri_password(out, attribute(uri, n.password), options);
            }
            out.push_back('@');
        }
        append_text(out, attribute(uri, n.host));
        const view port = attribute(uri, n.port);
        // An empty port counts as none, which avoids a lone ':' after the host.
        if (!port.empty()) {
            out.push_back(':');
            append_text(out, port);
        }
    } else if (has_user) {
        escape_uri_user(out, attribute(uri, n.user), options);
    }
    if (has_groups) {
        // Parameters have to come before headers, since everything after the '?' would be read as
        // headers.
        write_uri_params(out, uri, options);
        write_uri_headers(out, uri, options);
    }
}

void write_address(string& out, const xml::tree& address, const format_options& options)
{
    const names::table& n = names::get();
    const view display_name = attribute(address, n.display_name);
    if (!display_name.empty()) {
        write_quoted_string(out, display_name);
        out.push_back(' ');
    }
    // The brackets are written even without a display name, because they keep the URI's parameters
    // apart from the header's own: in "<sip:a@b;lr>;tag=1" lr comes from the URI element and tag
    // from the address.
    out.push_back('<');
    write_uri(out, address.children.get(n.uri_element), options);
    out.push_back('>');
    write_params(out, address, ';', ';', false);
}

void write_quoted_string(string& out, view text)
{
    out.push_back('"');
    for (char c : text) {
        // The cast keeps the index in 0 to 255 where char is signed. The text a"b comes out as
        // "a\"b", quotes included.
        switch (quoting[static_cast<unsigned char>(c)]) {
        case 0:
            out.push_back(c);
            break;
        case 1:
            out.push_back('\\');
            out.push_back(c);
            break;
        default:
            out.push_back(' ');
            break;
        }
    }
    out.push_back('"');
}

// Also the routine for each element without a row, so a header unknown to the table still goes out
// under its own name. CR and LF in its text become spaces, which keeps it on one line.
void write_text_header(string& out, const xml::tree& header, const format_options&)
{
    write_name(out, header.name);
    append_text(out, header.text);
}

bool is_uri_unreserved(char c) noexcept
{
    return in_class(unreserved_marks, c);
}

bool is_uri_param_char(char c) noexcept
{
    return in_class(param_extra, c);
}

bool is_uri_header_char(char c) noexcept
{
    return in_class(header_extra, c);
}

void escape_uri_user(string& out, view text, const format_options& options)
{
    // The flag only decides whether '#' stays as it is or gets escaped; the rest of the class is
    // the same.
    uri::append_encoded(out, text, options.option_flag ? classes().user_with_hash : classes().user);
}

// The unused options parameter, here and in the two routines below, gives them the signature of
// escape_routine; write_uri_group takes its routine by that type.
void escape_uri_password(string& out, view text, const format_options&)
{
    uri::append_encoded(out, text, classes().password);
}

void escape_uri_param(string& out, view text, const format_options&)
{
    uri::append_encoded(out, text, classes().param);
}

void escape_uri_header(string& out, view text, const format_options&)
{
    uri::append_encoded(out, text, classes().header);
}

void write_uri_user_params(string& out, const xml::tree& uri, const format_options& options)
{
    // The keys and values use the user's escape class, not the parameters', because they stand
    // before the '@'.
    write_uri_group(out, uri, names::get().user_params, ';', ';', &escape_uri_user, true, options);
}

void write_uri_params(string& out, const xml::tree& uri, const format_options& options)
{
    write_uri_group(out, uri, names::get().params, ';', ';', &escape_uri_param, true, options);
}

void write_uri_headers(string& out, const xml::tree& uri, const format_options& options)
{
    // The first header follows '?' and the later ones '&'. Empty values keep their "=", so a
    // header without a value is written as "?a=".
    write_uri_group(out, uri, names::get().uri_headers, '?', '&', &escape_uri_header, false, options);
}
} // namespace qor::network::sip::layer::message::formatter
