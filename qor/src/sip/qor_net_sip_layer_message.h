// SIP messages as trees: the error and incident domains, the parsers of start lines, headers and URIs,
// the reader that frames received bytes into messages, the writers that turn trees back into text, and
// the builders of responses and ACKs.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_block_cache.h"
#include "core/qor_error.h"
#include "core/qor_incident.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstddef>
#include <cstdint>

namespace qor::network::sip
{
namespace error
{
enum code : int32_t
{
    general = 0,
    protocol_violation = 1,
    transport_dead_channel = 2,
    transport_disconnected = 3,
    transaction_timed_out = 4,
    redirection_failure = 5,
};

// "SIP": "General" to "Redirection Failure"; other codes read "!!!".
class _domain final : public error_domain
{
public:
    constexpr _domain() noexcept = default;
    array_const_ref<char> name() const noexcept override;
    void append_message(string& out, int32_t code) const override;
};

const error_domain& get_domain() noexcept;
} // namespace error

namespace incident
{
enum code : int32_t
{
    unspecified = 0,
    // The entries of SIP messages sent and received, which the traffic log picks out.
    message = 1,
};

// "SIP"; a code is described as "SIP: Message".
class _domain final : public qor::incident::domain
{
public:
    array_const_ref<char> name() const noexcept override;
    void describe(string& out, int32_t code_value) const override;
};

const qor::incident::domain& get_domain() noexcept;
// The code's value when the code belongs to the SIP incident domain; otherwise false and `out` unchanged.
bool try_get_code(int32_t& out, const qor::incident::code& c) noexcept;
} // namespace incident

namespace layer::message
{
// The stateless context that every parser receives and hands on.
class parser
{
public:
    // Header values arrive trimmed and may be changed in place (case, cut at the front); only the text
    // parser reads the name.
    using header_parser = bool (*)(const parser& context, xml::tree& headers, array_const_ref<char> name,
                                   array_ref<char> value);

    struct header_row
    {
        array_const_ref<char> name;
        header_parser parse;
    };
    static constexpr int32_t header_row_count = 74;
    // The rows, then the terminating row with the text parser for names in no row.
    static const header_row header_parsers[header_row_count + 1];
    // The row whose name equals `name` ignoring ASCII case, else the terminating row.
    static const header_row& find_header_row(array_const_ref<char> name) noexcept;

    // The tree of a complete header block (start line, header lines, the empty line); null when the start
    // line parses neither as a request line nor as a status line. Header values are changed in place.
    auto_ptr<xml::tree> parse_header(array<string>& lines) const;
    static bool parse_request_line(xml::tree& root, array_const_ref<char> line);
    static bool parse_status_line(xml::tree& root, array_const_ref<char> line);
    // A top Via "received" of "[address]" loses its brackets.
    static void unbracket_via_received(xml::tree& message);

    // Header parsers: each gives true or false for its one header and never rejects the message.
    static bool parse_text_header(const parser& context, xml::tree& headers, array_const_ref<char> name,
                                  array_ref<char> value);
    // The address of a name-addr header into the element `element_name`; only the first item is kept and
    // a later occurrence replaces the element.
    static bool parse_name_addr_header(const parser& context, xml::tree& headers, array_const_ref<char> element_name,
                                       array_const_ref<char> value);

    // Sets the attribute `name` from "name<separator>value", both trimmed, the value losing its first and
    // last byte when it starts with a quote; an attribute that exists keeps its place.
    static void add_param(xml::attribute_map& params, array_const_ref<char> text, char separator);
    // Without the leading "0" bytes, but never the last byte.
    static array_const_ref<char> skip_leading_zeros(array_const_ref<char> text) noexcept;
    static string& strip_leading_zeros(string& text) noexcept;

    // A sip, sips or tel URI into `element` (whose whole content it replaces); false leaves it untouched.
    bool parse_uri(xml::tree& element, array_const_ref<char> text) const;
    bool parse_sip_uri(xml::tree& element, array_const_ref<char> text) const;
    bool parse_tel_uri(xml::tree& element, array_const_ref<char> text) const;
    // Decodes "%" and two hexadecimal digits from the end towards the start, so no decoded "%" is read again.
    static string& percent_decode(string& text);
};

// One received message: header lines (continuations joined, the last the line being collected, or the
// empty line that ended the header), the body bytes, and the tree once the message is complete.
struct raw_message
{
    // Room for the lines of a usual header, so that the list grows once; carved while the thread has a
    // carving scope open.
    raw_message()
    {
        lines.reserve_scoped(16);
        lines.emplace_back();
    }

    // One per received message: its block comes from the thread's cache of small blocks.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    array<string> lines;
    string body;
    // Null while the header is collected and for an ill-formed message.
    auto_ptr<xml::tree> tree;
};

// Finished messages in completion order.
using raw_message_queue = ring_queue<auto_ptr<raw_message>>;

// Past either bound a message is ill-formed, so one peer cannot exhaust memory.
struct reader_limits
{
    int32_t header_bytes = 64 * 1024;
    int32_t body_bytes = 16 * 1024 * 1024;
};

// Frames received bytes into messages: CR LF lines, folding, Content-Length. A failure is final until reset.
class reader
{
public:
    enum class state : int32_t
    {
        header = 0,
        body = 1,
        failed = 2,
    };

    // How a message without Content-Length ends: in a datagram it takes the rest of the fed bytes; on a
    // stream, where that would depend on segmentation, its body is empty.
    enum class framing : int32_t
    {
        datagram = 0,
        stream = 1,
    };

    using limits = reader_limits;

    explicit reader(framing mode = framing::datagram, limits bounds = {}) noexcept;

    // Consumes from the front of `input` and queues each message it completes or finds ill-formed; false
    // when the reader is failed afterwards (then nothing further is consumed).
    bool feed(raw_message_queue& queue, array_const_ref<char>& input);
    // Drops the message under construction and any failure.
    void reset() noexcept;

    reader::state current_state() const noexcept { return m_state; }
    // Bytes of a message that is not complete yet have come (blank lines between messages are none).
    bool within_message() const noexcept
    {
        return m_state == state::body || (m_state == state::header && m_header_bytes > 0);
    }
    framing mode() const noexcept { return m_mode; }
    const reader::limits& bounds() const noexcept { return m_limits; }
    void set_limits(const reader::limits& bounds) noexcept { m_limits = bounds; }
    // At most the one "Received ill-formed message." entry.
    const array<error_stack::entry>& errors() const noexcept { return m_errors; }

private:
    void take_header_bytes(raw_message_queue& queue, array_const_ref<char>& input);
    void end_of_header(raw_message_queue& queue, array_const_ref<char>& input);
    void take_body_bytes(raw_message_queue& queue, array_const_ref<char>& input);
    void fail(raw_message_queue& queue, array_const_ref<char> rest);

    reader::state m_state = reader::state::header;
    framing m_mode;
    reader::limits m_limits;
    auto_ptr<raw_message> m_message;
    int32_t m_body_length = 0;
    // The header bytes of the current message, against the header bound.
    int32_t m_header_bytes = 0;
    parser m_parser;
    array<error_stack::entry> m_errors;
    // A message's header lines and short body side by side rather than a heap block each; they may outlive
    // the reader.
    block_carver m_line_blocks;
};

// Trees to SIP text. The writers keep no state and never fail; a tree that lacks what a writer reads gives
// empty text in its place. No CR or LF reaches the head but the writers' own line ends.
namespace formatter
{
// Handed unchanged from the caller of the message writer to every writer.
struct format_options
{
    // Leaves "#" unescaped in URI user parts.
    bool option_flag = false;
};

// Appends the header line or lines of one element of "Headers", without the final CR LF.
using header_writer = void (*)(string& out, const xml::tree& header, const format_options& options);

// The writer of an element name (exact case); a name in no row gets the text writer. Never null.
header_writer find_header_writer(array_const_ref<char> name) noexcept;

// Replaces `out` by the start line, the header lines, the computed Content-Length line (any header element
// named Content-Length is left out), the empty line and the body.
void write_message(string& out, const xml::tree& message, const format_options& options);
// Replaces `out` by the start line and the header lines of the tree as it is.
void write_head(string& out, const xml::tree& message, const format_options& options);
// Appends a "Uri" element as URI text.
void write_uri(string& out, const xml::tree& uri, const format_options& options);
// Appends an address element as a header value: the quoted display name, the bracketed URI, the parameters.
void write_address(string& out, const xml::tree& address, const format_options& options);
// Appends the text in double quotes, with a backslash before the bytes that quoted text cannot hold.
void write_quoted_string(string& out, array_const_ref<char> text);
// "Name: text", written even when the text is empty.
void write_text_header(string& out, const xml::tree& header, const format_options& options);

// The URI character classes of the escaping routines.
bool is_uri_unreserved(char c) noexcept;
bool is_uri_param_char(char c) noexcept;
bool is_uri_header_char(char c) noexcept;

// Each appends the text with the bytes outside its class as upper-case "%XX".
void escape_uri_user(string& out, array_const_ref<char> text, const format_options& options);
void escape_uri_password(string& out, array_const_ref<char> text, const format_options& options);
void escape_uri_param(string& out, array_const_ref<char> text, const format_options& options);
void escape_uri_header(string& out, array_const_ref<char> text, const format_options& options);
// The "UserParams", "Params" and "Headers" children of a URI element.
void write_uri_user_params(string& out, const xml::tree& uri, const format_options& options);
void write_uri_params(string& out, const xml::tree& uri, const format_options& options);
void write_uri_headers(string& out, const xml::tree& uri, const format_options& options);
} // namespace formatter

// New messages from received ones; the given trees are only read, and what is taken from them is copied.
// A response to a request: the destination from the request and its top Via, then copies of From, Call-ID,
// CSeq, Via-List and To.
auto_ptr<xml::tree> create_response(array_const_ref<char> code, array_const_ref<char> phrase, const xml::tree& request);
// The 100 Trying to a request, with a copy of its Timestamp last.
auto_ptr<xml::tree> create_trying_response(const xml::tree& request);
// The ACK of a 3xx-6xx response to an INVITE as it was sent.
auto_ptr<xml::tree> create_ack(const xml::tree& invite, const xml::tree& response);
} // namespace layer::message
} // namespace qor::network::sip
