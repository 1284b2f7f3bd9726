/*
 * Runs HTTP/1.1 exchanges one after another over a communicator2 socket and keeps that socket for
 * the next exchange when it can. write_header connects if needed and sends the request head;
 * read_header then feeds the incoming bytes to response_reader until the head ends, and a transfer
 * decoder picked from the headers delivers the body through notify_can_read and read. Bytes that
 * arrive with the head stay in m_input, which the request shares with its socket decoders. Two
 * slots, one for writing and one for reading, hold the caller's callbacks and post them through
 * the dispatcher. The error state lasts until reset, called directly or by set_options, clears it.
 */
#include "net/qor_http_basic_request.h"

#include "core/qor_byte_reader.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "net/qor_http_cookies.h"
#include "text/qor_mime_content_type.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qor::hidden
{
namespace
{
constexpr const char* http_error_texts[] = {"Protocol Violation", "Ill-Formed URL", "Unsupported Transfer Encoding",
                                            "Request Timed Out"};
} // namespace

constinit const table_error_domain http_error_domain("HTTP", http_error_texts);
} // namespace qor::hidden

namespace qor::network::http
{
namespace
{
using view = array_const_ref<char>;
using bytes_view = array_const_ref<unsigned char>;

constexpr view request_state_names[] = {"Not Connected", "Connecting", "Connected", "Disconnected", "Error"};
// Indexed by transfer_decoder_chunked2::parse_state, so the order must follow its values 0 to 5.
constexpr view chunked_state_names[] = {"error", "chunk_header", "crlf_chunk_header", "chunk_body", "trailer", "eof"};

// Shows the same bytes as characters without copying them; the result is usable only while the
// bytes stay where they are.
view text_of(bytes_view bytes) noexcept
{
    return view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) noexcept
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// CR and LF would end the header line early and let a value start a line of its own, so
// prepare_head refuses any header whose value holds one, or a NUL.
bool is_field_value(view text) noexcept
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// Digits only, within the range.
bool parse_decimal(view text, uint64_t max, uint64_t& out) noexcept
{
    // 20 digits are enough for the largest uint64_t, 18446744073709551615. Signs, spaces and an
    // empty text are refused here, before the conversion.
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (!is_digit(c))
            return false;
    return parse_unsigned_decimal(out, 0, max, text);
}

// Hexadecimal digits with any number of leading zeros, at most 2^63 - 1.
bool parse_chunk_size(view text, uint64_t& out) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!is_hex_digit(c))
            return false;
    // Stops one short of the end so that a digit remains: "000" becomes "0" and "001A" becomes
    // "1A", which is 26.
    int32_t first = 0;
    while (first + 1 < text.size() && text[first] == '0')
        ++first;
    const view digits = text.slice(first);
    // The upper limit keeps a chunk size representable as int64_t, which the chunked decoder
    // relies on when it compares the rest of a chunk with the room in the buffer.
    return digits.size() <= 16 && parse_unsigned_hex(out, 0, uint64_t(INT64_MAX), digits);
}

string format_errors(const error_stack& errors)
{
    string text;
    errors.format(text);
    return text;
}

// The start value must come from time::performance_counter(), as the difference is converted from
// counter units.
int64_t elapsed_ms(int64_t start) noexcept
{
    return time::counter_to_milliseconds(time::performance_counter() - start);
}

// The declared body length: 0 without a body, a whole decimal Content-Length, else -1.
int64_t declared_length(view method, const response& head) noexcept
{
    // Checked before the header, because an answer to HEAD may say Content-Length: 5000 although
    // no body follows. Such an answer counts as length 0, so its decoder is at its end from the
    // start.
    if (basic_request::response_has_no_body(method, head))
        return 0;
    const string* length = head.headers.value_of("Content-Length");
    uint64_t value = 0;
    if (length && parse_decimal(*length, uint64_t(INT64_MAX), value))
        return int64_t(value);
    return -1;
}
} // namespace

// Restores the defaults: the default proxy is allowed but without falling back to a direct
// connection, a wait may last 30 seconds, and the compressed size has no limit below INT64_MAX.
void request_options::reset()
{
    socket_options = stream_socket_options();
    local_address = address();
    proxy_host.clear();
    proxy_port = 0;
    use_default_proxy = true;
    proxy_fallback = false;
    default_headers.clear();
    socket_callback = socket::traffic_callback();
    callbacks = request_callbacks();
    timeout_ms = 30000;
    accept_compressed = true;
    max_compressed_body_size = INT64_MAX;
}

// ---------------------------------------------------------------------------------------------------------
// The response head

void response_reader::clear(response& head)
{
    // Drops the fields of an earlier answer together with the parser's progress, so that one
    // reader can serve successive heads.
    head = response();
    m_state = in_version;
    m_status_line = true;
    m_complete = false;
    m_bytes = 0;
    m_lines = 0;
    m_name.clear();
    m_value.clear();
}

// Leaves the parser in a state in which feed refuses every further character. It returns false so
// that callers can return its result directly.
bool response_reader::fail() noexcept
{
    m_state = in_failed;
    return false;
}

// Stores the collected name and value as one header and empties both for the next line. The count
// of lines spans the whole head and is reset only by clear.
bool response_reader::end_field(response& head)
{
    if (++m_lines > max_header_lines)
        return fail();
    const view name = view(m_name).trim();
    const view value = view(m_value).trim();
    // Authentication challenges take their own path through add_challenges instead of being added
    // as a plain header.
    if (view::equals_nocase(name, "WWW-Authenticate"))
        head.add_challenges(name, value);
    else
        head.headers.add(name, value);
    m_name.clear();
    m_value.clear();
    return true;
}

// Judges the body's framing once the empty line is reached. Because fail() overwrites in_done, a
// head with unusable framing ends as failed even though m_complete is already set; read_step
// therefore looks at the returned value first.
bool response_reader::end_head(response& head)
{
    m_complete = true;
    m_state = in_done;
    // A coding other than identity must be exactly chunked. In that case the Content-Length is not
    // examined here.
    const string* coding = head.headers.value_of("Transfer-Encoding");
    if (coding && !view::equals_nocase(*coding, "identity"))
        return view::equals_nocase(*coding, "chunked") || fail();
    const string* length = head.headers.value_of("Content-Length");
    uint64_t value = 0;
    // A missing length is accepted, a malformed one is not. The largest length accepted is
    // 4294967295; 4294967296 fails the head.
    return !length || parse_decimal(*length, 0xFFFFFFFFu, value) || fail();
}

bool response_reader::feed(response& head, char c)
{
    // Every character counts towards the size limit, line ends included. Feeding after the end of
    // the head is a failure too, so the caller must stop as soon as complete() is true.
    if (m_state == in_failed || m_state == in_done || ++m_bytes > max_head_bytes)
        return fail();
    switch (m_state) {
    case in_version:
        if (c == ' ') {
            m_state = in_status;
            return true;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '/') {
            head.version.push_back(c);
            return true;
        }
        return fail();
    case in_status:
        if (is_digit(c)) {
            head.status_code.push_back(c);
            return true;
        }
        if (c == ' ') {
            m_state = in_reason;
            return true;
        }
        // The reason may be missing altogether: "HTTP/1.1 200" followed directly by the line end
        // is accepted.
        if (c == '\r') {
            m_state = in_line_lf;
            return true;
        }
        if (c == '\n') {
            m_state = in_line_start;
            return true;
        }
        return fail();
    case in_reason:
        if (c == '\r')
            m_state = in_line_lf;
        else if (c == '\n')
            m_state = in_line_start;
        else
            head.reason.push_back(c);
        return true;
    case in_line_lf:
        if (c != '\n')
            return fail();
        m_state = in_line_start;
        return true;
    case in_line_start:
        // A line end right at the start of a line is the empty line that closes the head.
        if (c == '\r') {
            m_state = in_head_lf;
            return true;
        }
        if (c == '\n')
            return end_head(head);
        m_state = in_name;
        // A colon in the first column gives an empty name and goes straight on to the value.
        if (c != ':')
            m_name.push_back(c);
        else
            m_state = in_value;
        return true;
    case in_name:
        if (c == ':')
            m_state = in_value;
        else
            m_name.push_back(c);
        return true;
    case in_value:
        if (c == '\r') {
            m_state = in_value_lf;
            return true;
        }
        if (c == '\n') {
            // The state is set before end_field runs, because a failure in there must be able to
            // replace it with in_failed.
            m_state = in_line_start;
            return end_field(head);
        }
        m_value.push_back(c);
        return true;
    case in_value_lf:
        if (c != '\n')
            return fail();
        // As above, set first so that end_field can still turn it into a failure.
        m_state = in_line_start;
        return end_field(head);
    case in_head_lf:
        if (c != '\n')
            return fail();
        return end_head(head);
    case in_done:
    case in_failed:
        break;
    }
    return fail();
}

// ---------------------------------------------------------------------------------------------------------
// The bytes read ahead

int32_t basic_request::connection_input::read(int32_t id, array_ref<unsigned char> buffer)
{
    // With nothing kept, the caller's buffer is filled directly from the socket, which spares a
    // copy.
    if (empty())
        return m_comm.read(id, buffer);
    // Only kept bytes are served here, even when the buffer has room for more. With 10 bytes kept
    // and a buffer of 100 the result is 10, and the next call goes to the socket.
    const int32_t n = std::min(buffer.size(), m_end - m_at);
    std::memcpy(buffer.data(), m_bytes.data() + m_at, size_t(n));
    m_at += n;
    return n;
}

int32_t basic_request::connection_input::fill(int32_t id, int32_t limit)
{
    // Kept bytes are never overwritten: while there are any, no socket read happens and their
    // number is returned.
    if (!empty())
        return m_end - m_at;
    // The block is allocated at the first fill and reused by later ones.
    if (m_bytes.empty())
        m_bytes.resize(block_size);
    m_at = m_end = 0;
    const int32_t n = m_comm.read(id, array_ref<unsigned char>(m_bytes.data(), std::min(limit, block_size)));
    // A failed read returns a negative count, which must not become the end position; the input
    // then simply stays empty.
    m_end = std::max(n, 0);
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// Transfer decoders

void basic_request::transfer_decoder::set_error(error_code code, qor::location where, view note)
{
    // The decoder's own entry comes first, and append_errors adds the causes from the layers below
    // it, so the list reads from the symptom to its origin.
    m_errors.entries.push_back(error_stack::entry{code, where, string(note)});
    append_errors(m_errors);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
        log.message("qor::network::http::basic_request::transfer_decoder::set_error")
            .attribute("Error", format_errors(m_errors));
}

// A decoder that reads the connection itself, the bytes kept ahead first: it waits for the socket's readability
// only when none are kept.
class socket_decoder : public basic_request::transfer_decoder
{
public:
    socket_decoder(communicator2& comm, int32_t id, basic_request::connection_input& input, string name)
        : transfer_decoder(std::move(name)), m_comm(comm), m_id(id), m_input(input), m_notifier(comm.dispatcher())
    {
    }

    // Returns true when the notification will be posted through m_notifier, and false when the
    // decoder has failed or the socket refuses the wait.
    bool notify_can_read(auto_ptr<qor::message> notification) override
    {
        if (failed())
            return false;
        m_notifier.set(std::move(notification));
        // No socket event may follow when the body is over or its bytes have already been taken
        // from the socket, so waiting for readability could last forever. The notification is
        // posted at once instead.
        if (is_eof() || has_buffered()) {
            m_notifier.notify();
            return true;
        }
        if (!m_comm.notify_can_read(m_id, socket::notify_callback([this](int32_t) { m_notifier.notify(); }))) {
            refused();
            set_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                      "_comm.notify_can_read()");
            return false;
        }
        return true;
    }

protected:
    // Called when the socket refuses to wait, before the error is recorded, so that a subclass can
    // bring its own state into line.
    virtual void refused() noexcept {}
    // Bytes already taken from the socket wait to be read.
    virtual bool has_buffered() const noexcept { return !m_input.empty(); }

    communicator2& m_comm;
    int32_t m_id;
    basic_request::connection_input& m_input;
    qor::message::notifier m_notifier;
};

// The body framed by its Content-Length, or by the end of the connection.
class basic_request::transfer_decoder_identity final : public socket_decoder
{
public:
    // m_remaining starts as the declared length and counts down to 0. An unknown length is -1 and
    // stays -1, which is why each use tests for m_remaining >= 0 first.
    transfer_decoder_identity(communicator2& comm, int32_t id, connection_input& input, view method,
                              const response& head, string name)
        : socket_decoder(comm, id, input, std::move(name)),
          m_declared(declared_length(method, head)),
          m_remaining(m_declared)
    {
    }

    // A small read is served from a block read ahead, never past the body's end, so that a reader taking
    // a few hundred bytes at a time makes one socket read per block rather than one per call.
    int32_t read(array_ref<unsigned char> buffer) override
    {
        if (failed())
            return -1;
        if (is_eof())
            return 0;
        // Cuts the request to what is left of the body: with 300 bytes remaining and a buffer of
        // 1000, room is 300.
        int32_t room = buffer.size();
        if (m_remaining >= 0 && m_remaining < room)
            room = int32_t(m_remaining);
        // A request of at least a whole block skips this and is read straight into the caller's
        // buffer.
        if (m_input.empty() && room < connection_input::block_size) {
            // The read-ahead is limited to the rest of the body as well. With 300 bytes left and a
            // buffer of 100, at most 300 are fetched and 100 handed out; the other 200 serve later
            // calls without a socket read.
            const int32_t n = m_input.fill(m_id, m_remaining >= 0 && m_remaining < connection_input::block_size
                                                     ? int32_t(m_remaining)
                                                     : connection_input::block_size);
            // 0 means that nothing is available now and is passed on as it is; a negative count
            // becomes an error.
            if (n <= 0)
                return checked(n);
        }
        const int32_t n = checked(m_input.read(m_id, array_ref<unsigned char>(buffer.data(), room)));
        if (n > 0 && m_remaining >= 0)
            m_remaining -= n;
        return n;
    }

    int64_t content_length() const noexcept override { return m_declared; }
    // With a declared length, only the count decides. Without one the closing of the connection
    // ends the body, but not before the bytes kept from earlier reads have been handed out.
    bool is_eof() const noexcept override
    {
        return m_remaining == 0 ||
               (m_declared < 0 && m_input.empty() && m_comm.socket_state(m_id) == socket::disconnected);
    }

private:
    // The kept bytes past the body's end answer no request: they stay to keep the connection from reuse.
    bool has_buffered() const noexcept override { return m_remaining != 0 && !m_input.empty(); }
    // Passes a count through and records an error when it is negative, so that later reads fail at
    // once.
    int32_t checked(int32_t n)
    {
        if (n < 0)
            set_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_comm.read()");
        return n;
    }

    int64_t m_declared;
    int64_t m_remaining;
};

// The chunked transfer coding with CR LF line ends.
class basic_request::transfer_decoder_chunked2 final : public socket_decoder
{
public:
    // The values are the indexes into chunked_state_names.
    enum parse_state : int32_t
    {
        error_state = 0,
        chunk_header = 1,
        crlf_chunk_header = 2,
        chunk_body = 3,
        trailer = 4,
        eof = 5,
    };
    // Limit for a chunk header line without a line end; without it a server could make m_line grow
    // endlessly.
    static constexpr int32_t max_line = 1024;
    static constexpr int32_t line_step = 64;

    // An answer that has no body starts at eof, since not even a final chunk of size 0 follows its
    // head.
    transfer_decoder_chunked2(communicator2& comm, int32_t id, connection_input& input, bool no_body, string name)
        : socket_decoder(comm, id, input, std::move(name)), m_state(no_body ? eof : chunk_header)
    {
    }

    // Runs the chunk parser until the buffer is full, the input dries up or the body ends. For
    // "5;x=1", "hello", "0" and an empty line, each ended by CR LF, it yields the five letters. A
    // failure returns -1 even if bytes were already placed in the buffer during the same call.
    int32_t read(array_ref<unsigned char> buffer) override
    {
        if (failed()) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
                log.message("qor::network::http::basic_request::transfer_decoder_chunked2::read\nFailing because of "
                            "earlier error.")
                    .attribute("Output Capacity", buffer.size())
                    .attribute("Error", format_errors(m_errors));
            return -1;
        }
        int32_t produced = 0;
        // A full buffer stops the loop before the line end after the chunk is looked at. The
        // reader must therefore call again with room in the buffer to reach eof, even after the
        // last byte of content has been delivered.
        while (produced < buffer.size() && m_state != eof) {
            switch (m_state) {
            case chunk_header: {
                const int32_t end = find_crlf();
                if (end < 0) {
                    // Tested only when no line end was found, so a complete header line is parsed
                    // whatever else has gathered behind it.
                    if (m_line.size() > max_line)
                        return fail(error::make(error::protocol_violation), QOR_LOCATION, "Chunk header too long.");
                    if (!fill(line_step))
                        return finish_read(produced);
                    break;
                }
                // Everything from the first semicolon on is a chunk extension and is ignored:
                // "1A;name=v" gives the size text "1A".
                view size_text = text_of(m_line).slice(0, end);
                for (int32_t i = 0; i < size_text.size(); ++i)
                    if (size_text[i] == ';') {
                        size_text = size_text.slice(0, i);
                        break;
                    }
                uint64_t size = 0;
                if (!parse_chunk_size(size_text, size))
                    return fail(error::make(error::protocol_violation), QOR_LOCATION, "Ill-formed chunk size.");
                // size_text points into m_line, so the line may be removed only after the size has
                // been parsed. The 2 covers CR LF.
                m_line.erase(0, end + 2);
                m_left = size;
                // Size 0 marks the last chunk; only trailer lines and the closing empty line come
                // after it.
                m_state = size == 0 ? trailer : chunk_body;
                break;
            }
            case chunk_body: {
                int32_t room = buffer.size() - produced;
                // Keeps the read inside the chunk, so that its line end and the next header are
                // not mistaken for content.
                if (int64_t(room) > int64_t(m_left))
                    room = int32_t(m_left);
                int32_t n = 0;
                // Searching for a header reads up to 64 bytes at a time and so often takes the
                // start of the content along. Those bytes came first and must be delivered before
                // anything from m_input.
                if (!m_line.empty()) {
                    n = std::min(room, m_line.size());
                    std::copy(m_line.begin(), m_line.begin() + n, buffer.data() + produced);
                    m_line.erase(0, n);
                } else {
                    n = m_input.read(m_id, array_ref<unsigned char>(buffer.data() + produced, room));
                    if (n < 0)
                        return fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                                    "_comm.read()");
                    // finish_read decides whether this is a pause or a body cut short.
                    if (n == 0)
                        return finish_read(produced);
                }
                produced += n;
                m_left -= uint64_t(n);
                if (m_left == 0)
                    m_state = crlf_chunk_header;
                break;
            }
            case crlf_chunk_header:
                // CR and LF may arrive in separate reads, so both must be present before they are
                // judged.
                if (m_line.size() < 2) {
                    if (!fill(line_step))
                        return finish_read(produced);
                    break;
                }
                if (m_line[0] != '\r' || m_line[1] != '\n')
                    return fail(error::make(error::protocol_violation), QOR_LOCATION, "Ill-formed chunk.");
                m_line.erase(0, 2);
                m_state = chunk_header;
                break;
            case trailer: {
                const int32_t end = find_crlf();
                if (end == 0) {
                    // Bytes read past the final line answer no request.
                    if (m_line.size() > 2)
                        m_input.set_stale();
                    // The surplus sits in m_line, which goes away with this decoder. Without the
                    // mark set above, write_header could not tell that the connection had
                    // delivered too much.
                    m_line.erase(0, 2);
                    m_state = eof;
                } else if (end > 0) {
                    // Trailer fields are skipped line by line without being stored.
                    m_line.erase(0, end + 2);
                } else {
                    // Two bytes must stay, not one. If a long line is cut to "c" and CR, the LF
                    // that follows is found at position 1 and the line counts as a field; with the
                    // CR alone it would be found at 0 and pass for the closing empty line.
                    if (m_line.size() > 2)
                        m_line.erase(0, m_line.size() - 2);
                    if (!fill(line_step))
                        return finish_read(produced);
                }
                break;
            }
            case error_state:
            case eof:
                return -1;
            }
            if (m_state == error_state)
                return -1;
        }
        return produced;
    }

    int64_t content_length() const noexcept override { return -1; }
    bool is_eof() const noexcept override { return m_state == eof; }

private:
    // Returns the position of the first CR LF, or -1. A CR at the very end is no match until its
    // LF has been read.
    int32_t find_crlf() const noexcept
    {
        for (int32_t i = 0; i + 1 < m_line.size(); ++i)
            if (m_line[i] == '\r' && m_line[i + 1] == '\n')
                return i;
        return -1;
    }

    // Reads up to `count` more bytes into the line buffer; false when none came (m_read_result says why).
    bool fill(int32_t count)
    {
        // Grows the buffer first, reads straight into the new part and then cuts off what was not
        // filled. On failure the line keeps its old content.
        const int32_t start = m_line.size();
        m_line.resize(start + count);
        m_read_result = m_input.read(m_id, array_ref<unsigned char>(m_line.data() + start, count));
        m_line.resize(start + std::max(m_read_result, 0));
        return m_read_result > 0;
    }

    // After a read that gave nothing: what was produced, or the end of the stream judged.
    int32_t finish_read(int32_t produced)
    {
        // Tested before the socket state, so that a read error is reported as such and not as an
        // early end.
        if (m_read_result < 0)
            return fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_comm.read()");
        // The connection still stands, so there is just nothing more to read for the moment. The
        // parser keeps its state and goes on from there at the next call.
        if (m_comm.socket_state(m_id) != socket::disconnected)
            return produced;
        // Only the trailer may end with the connection: anywhere else the body is cut short.
        if (m_state != trailer)
            return fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                        "Unexpected end of stream.");
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
            log.message("qor::network::http::basic_request::transfer_decoder_chunked2::read\nEnd of stream in the "
                        "trailer.")
                .attribute("State", table_name(chunked_state_names, m_state));
        m_state = eof;
        return produced;
    }

    // Sets both the parser state and the recorded error, so that read refuses from then on; -1 is
    // what read returns.
    int32_t fail(error_code code, qor::location where, view note)
    {
        m_state = error_state;
        set_error(code, where, note);
        return -1;
    }
    void refused() noexcept override { m_state = error_state; }

    parse_state m_state;
    // Bytes taken from m_input but not yet parsed: part of a line, or the content that came along
    // with it.
    array<unsigned char> m_line;
    // Bytes of the current chunk that are still to be delivered.
    uint64_t m_left = 0;
    // Result of the last fill, kept so that finish_read can tell an error from a lack of data.
    int32_t m_read_result = 0;
};

// The gzip and zlib content codings over another decoder.
class basic_request::transfer_decoder_deflate final : public basic_request::transfer_decoder
{
public:
    // Size of the buffer for compressed bytes, and so the most that is requested from the inner
    // decoder at a time.
    static constexpr int32_t input_size = 2048;
    // Time after which read returns with what it has, so that a long body does not hold up the
    // other work of the thread.
    static constexpr int64_t slice_ms = 50;

    // Takes ownership of the inner decoder, which removes the transfer coding. max_input limits
    // the compressed bytes, not the inflated ones.
    transfer_decoder_deflate(communicator2& comm, auto_ptr<transfer_decoder> inner, view method, const response& head,
                             int64_t max_input, string name)
        : transfer_decoder(std::move(name)),
          m_inner(std::move(inner)),
          m_declared(declared_length(method, head)),
          m_remaining(m_declared),
          m_input_left(max_input),
          m_notifier(comm.dispatcher())
    {
        if (m_zlib.state() == zlib::inflater::failed)
            set_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "zlib");
    }

    // Waits for the inner decoder only when inflating cannot go on without new bytes; otherwise
    // the notification is posted directly.
    bool notify_can_read(auto_ptr<qor::message> notification) override
    {
        if (failed())
            return false;
        m_notifier.set(std::move(notification));
        if (is_eof() || !m_needs_input) {
            m_notifier.notify();
            return true;
        }
        if (!m_inner->notify_can_read(make_fun_message(QOR_LOCATION, callback<void()>([this] {
                                                           // Clearing the flag means that a second wait, asked
                                                           // for before the next read, is answered at once and
                                                           // does not wait for more data to arrive.
                                                           m_needs_input = false;
                                                           m_notifier.notify();
                                                       })))) {
            set_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                      "_decoder->notify_can_read()");
            return false;
        }
        return true;
    }

    int32_t read(array_ref<unsigned char> buffer) override
    {
        if (failed()) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
                log.message("qor::network::http::basic_request::transfer_decoder_deflate::read\nFailing because of "
                            "earlier error.")
                    .attribute("Output Capacity", buffer.size())
                    .attribute("Error", format_errors(m_errors));
            return -1;
        }
        if (is_eof()) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
                log.message("qor::network::http::basic_request::transfer_decoder_deflate::read\nEnd of file reached.")
                    .attribute("Output Capacity", buffer.size())
                    .attribute("Output Size", "0");
            return 0;
        }
        // Without room nothing could be inflated, and the loop below would take an empty output
        // for a full one.
        if (buffer.empty())
            return 0;
        const int64_t start = time::performance_counter();
        int32_t produced = 0;
        for (;;) {
            // Inflating comes before reading. After a full output it is tried even without input,
            // since zlib may still hold finished bytes.
            if (!m_input.empty() || m_output_was_full) {
                array_ref<unsigned char> out(buffer.data() + produced, buffer.size() - produced);
                bytes_view in(m_input.data(), m_input.size());
                const int32_t room = out.size();
                // inflate moves both views forward: what remains of them is the unused room and
                // the unconsumed input. With 1000 bytes of room before and 200 after, 800 were
                // produced.
                if (m_zlib.inflate(out, in) == zlib::inflater::failed)
                    return fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                                "_zlib.process()");
                const int32_t consumed = m_input.size() - in.size();
                produced += room - out.size();
                m_output_was_full = out.empty();
                m_input.erase(0, consumed);
                // With a declared length, the compressed stream and the body must end together. If
                // the stream ends while bytes are left, or the bytes run out before the stream
                // does, the two contradict each other and the read fails.
                if (consumed > 0 && m_declared >= 0) {
                    const bool ended = m_zlib.state() == zlib::inflater::stream_end;
                    const bool nothing_left = m_remaining == 0 && m_input.empty();
                    if (ended != nothing_left)
                        return fail(generic_error::make(generic_error::protocol_error), QOR_LOCATION,
                                    "Inconsistent Content-Length header.");
                }
                if (is_eof())
                    return produced;
                if (produced == buffer.size() || elapsed_ms(start) >= slice_ms) {
                    // If compressed bytes are left over or zlib may hold more output, the next
                    // notify_can_read must not wait for the socket.
                    m_needs_input = m_input.empty() && !m_output_was_full;
                    return produced;
                }
            }
            if (m_zlib.state() == zlib::inflater::stream_end)
                return fail(generic_error::make(generic_error::protocol_error), QOR_LOCATION,
                            "Inconsistent Content-Length header.");
            // A full input buffer here means that inflate took nothing from it although the output
            // still had room, so another round would bring no progress.
            if (m_input.size() >= input_size)
                return fail(generic_error::make(generic_error::protocol_error), QOR_LOCATION,
                            "Unacceptable intermediate buffer size.");
            const int32_t start_size = m_input.size();
            // Tops the buffer up without going past the declared end. With 500 bytes kept, 1548
            // are wanted, or fewer if the body has less left.
            int32_t want = input_size - start_size;
            if (m_remaining >= 0 && m_remaining < want)
                want = int32_t(m_remaining);
            m_input.resize(start_size + want);
            const int32_t n = m_inner->read(array_ref<unsigned char>(m_input.data() + start_size, want));
            m_input.resize(start_size + std::max(n, 0));
            if (n < 0)
                return fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_decoder.read()");
            if (n > 0) {
                if (m_remaining >= 0)
                    m_remaining -= n;
                // Exactly the permitted amount still passes. With a limit of 1000, two reads of
                // 600 bring the rest to -200 and fail.
                m_input_left -= n;
                if (m_input_left < 0)
                    return fail(generic_error::make(generic_error::out_of_memory), QOR_LOCATION,
                                "Compressed body too large.");
                continue;
            }
            // No bytes now, but the inner body goes on: the caller gets what was produced and has
            // to wait for new input.
            if (!m_inner->is_eof()) {
                m_needs_input = true;
                return produced;
            }
            // The inner body is over while the compressed stream still expects data.
            return fail(generic_error::make(generic_error::protocol_error), QOR_LOCATION, "Premature end of data.");
        }
    }

    int64_t content_length() const noexcept override { return m_declared; }
    // The end is normally set by the compressed stream itself. With a declared length, the bytes
    // must be used up as well; length 0 is the end at once, without any zlib header being
    // expected.
    bool is_eof() const noexcept override
    {
        if (m_declared == 0)
            return true;
        return m_zlib.state() == zlib::inflater::stream_end &&
               (m_declared < 0 || (m_remaining == 0 && m_input.empty()));
    }
    // Adds the entries of zlib first and then those of the inner decoder, so that set_error
    // records the causes from both layers.
    error_stack& append_errors(error_stack& out) const override
    {
        m_zlib.append_errors(out.entries);
        out.entries.append(m_inner->errors().entries);
        return out;
    }

private:
    int32_t fail(error_code code, qor::location where, view note)
    {
        set_error(code, where, note);
        return -1;
    }

    auto_ptr<transfer_decoder> m_inner;
    int64_t m_declared;
    // Compressed bytes not yet fetched from the inner decoder, or -1 when the length is unknown.
    int64_t m_remaining;
    // The compressed bytes still allowed.
    int64_t m_input_left;
    zlib::inflater m_zlib;
    array<unsigned char> m_input;
    // True at the start, as nothing has been fetched yet.
    bool m_needs_input = true;
    // The last inflate step filled its output: zlib may hold more without new input.
    bool m_output_was_full = false;
    qor::message::notifier m_notifier;
};

// ---------------------------------------------------------------------------------------------------------
// The time-out

void basic_request::timeout_scheduler::schedule(callback<void()> handler, int32_t milliseconds)
{
    // At most one time-out is pending, so a new schedule replaces the old one along with its
    // handler.
    cancel();
    m_handler = std::move(handler);
    m_pending.set(make_fun_message(QOR_LOCATION, callback<void()>(this, &timeout_scheduler::timeout)));
    m_pending.notify_after(milliseconds);
    m_due = time::performance_counter() + time::milliseconds_to_counter(milliseconds);
    m_armed = true;
}

// Moves only the due time and leaves the posted message alone, which makes it cheap enough to call
// after each read. It has no effect when nothing is armed.
void basic_request::timeout_scheduler::extend(int32_t milliseconds) noexcept
{
    if (m_armed)
        m_due = time::performance_counter() + time::milliseconds_to_counter(milliseconds);
}

void basic_request::timeout_scheduler::cancel() noexcept
{
    m_pending.cancel();
    m_armed = false;
}

void basic_request::timeout_scheduler::timeout()
{
    // The message comes at the time first asked for. Scheduled for 30000 ms and extended by 30000
    // ms after 20000, it finds about 20000 ms left and posts itself again for those.
    const int64_t left = m_due - time::performance_counter();
    if (left > 0) {
        // Extended since it was posted: waits for the rest, rounded up to whole milliseconds.
        const int64_t per_millisecond = time::milliseconds_to_counter(1);
        m_pending.set(make_fun_message(QOR_LOCATION, callback<void()>(this, &timeout_scheduler::timeout)));
        // Rounded down, half a millisecond would become a wait of 0, and the message would come
        // back before the time is due.
        m_pending.notify_after(int32_t((left + per_millisecond - 1) / per_millisecond));
        return;
    }
    // Disarmed and with the handler moved out before the call, so that the handler may schedule a
    // new time-out.
    m_armed = false;
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
        log.message("qor::network::http::basic_request::timeout_scheduler::timeout\nReporting request timeout.");
    callback<void()> handler = std::move(m_handler);
    if (handler)
        handler();
}

// ---------------------------------------------------------------------------------------------------------
// The request

array_const_ref<char> basic_request::state_name(int32_t state) noexcept
{
    return table_name(request_state_names, state);
}

basic_request::basic_request(communicator2& comm, cookie_jar* jar, const request_options& options, view name)
    : m_comm(comm),
      m_jar(jar),
      m_options(options),
      m_input(comm),
      m_write_slot(comm.dispatcher()),
      m_read_slot(comm.dispatcher()),
      m_timeout(m_name, comm.dispatcher())
{
    m_name.append(name);
    append_name_and_address(m_name, "Http", this);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
        log.message("qor::network::http::basic_request::basic_request");
}

basic_request::basic_request(communicator2& comm, const request_options& options, view name)
    : basic_request(comm, nullptr, options, name)
{
}

basic_request::~basic_request()
{
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
        log.message("qor::network::http::basic_request::~basic_request");
    close_socket();
}

// The kept bytes belong to the closed connection and must go with it, or they would be parsed as
// the start of an answer on the next one. Calling this without a socket is harmless.
void basic_request::close_socket() noexcept
{
    if (m_socket >= 0)
        m_comm.close_socket(m_socket);
    m_socket = -1;
    m_input.clear();
}

// Brings the request back to not_connected whatever its state was. Callbacks that are still
// waiting are dropped without being called.
void basic_request::reset(const request_options& options)
{
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
        log.message("qor::network::http::basic_request::reset");
    close_socket();
    m_options = options;
    m_errors.entries.clear();
    m_uri = uri();
    m_cookie_host.clear();
    m_cookie_path.clear();
    m_connection_scheme.clear();
    m_connect_host.clear();
    m_connect_port.clear();
    m_proxy_host.clear();
    m_proxy_port = 0;
    m_method.clear();
    m_wire_target.clear();
    m_log_target.clear();
    m_headers.clear();
    m_output.clear();
    m_output_sent = 0;
    m_reader.clear(m_response);
    m_decoder.reset();
    m_received = 0;
    m_reused = false;
    m_timed_out = false;
    m_response_started = false;
    m_state = not_connected;
    cancel_slot(m_write_slot);
    cancel_slot(m_read_slot);
    m_timeout.cancel();
}

namespace
{
// Compares only the options that shape the connection. TLS settings and certificates are compared
// by pointer, so an equal copy at another address still leads to a new socket. Headers, time-out
// and size limits are left out because they do not affect the socket.
bool opens_connections_alike(const request_options& a, const request_options& b) noexcept
{
    const stream_socket_options& x = a.socket_options;
    const stream_socket_options& y = b.socket_options;
    // A traffic callback cannot be compared: one on either side means a new socket.
    return x.traffic_class == y.traffic_class && x.proxy_bypass == y.proxy_bypass && x.kind == y.kind &&
           x.tls.get() == y.tls.get() && x.client_certificate.get() == y.client_certificate.get() &&
           x.buffered == y.buffered && x.no_delay == y.no_delay && a.local_address == b.local_address &&
           a.proxy_host == b.proxy_host && a.proxy_port == b.proxy_port && a.use_default_proxy == b.use_default_proxy &&
           a.proxy_fallback == b.proxy_fallback && !a.socket_callback && !b.socket_callback;
}
} // namespace

void basic_request::set_options(const request_options& options)
{
    // The connection may be kept only between exchanges: no callback waiting and the last answer
    // read.
    const bool idle = m_state == connected && !m_write_slot.armed && !m_read_slot.armed && answer_read();
    if (!idle || !opens_connections_alike(m_options, options)) {
        reset(options);
        return;
    }
    // The socket, its state and the target it is connected to stay, so the next write_header can
    // use the connection again.
    m_options = options;
    m_errors.entries.clear();
    m_timeout.cancel();
}

// Covers answers to HEAD and the status codes 1xx, 204 and 304, whose heads may carry length or
// coding headers although no body follows.
bool basic_request::response_has_no_body(view method, const response& head) noexcept
{
    const view status = head.status_code;
    return view::equals_nocase(method, "HEAD") || (!status.empty() && status[0] == '1') || status == view("204") ||
           status == view("304");
}

// Builds the path and query for the request line and refuses control characters, which could break
// that line up. The path "/a b" with the query "q=1" gives "/a%20b?q=1". When it returns false,
// the output holds only a part.
bool basic_request::make_target(string& out, view path, view query)
{
    out.clear();
    const auto append = [&out](view text) {
        for (char c : text) {
            if (c == ' ')
                out.append("%20");
            else if ((unsigned char)c < 0x20 || c == 0x7F)
                return false;
            else
                out.push_back(c);
        }
        return true;
    };
    if (path.empty())
        out.push_back('/');
    if (!append(path))
        return false;
    if (!query.empty()) {
        out.push_back('?');
        if (!append(query))
            return false;
    }
    return true;
}

// Slots

bool basic_request::arm(slot& s, request_callback& done, qor::location where)
{
    // A slot holds one callback. Arming it twice is a misuse that puts the whole request into the
    // error state, but the callback already waiting stays in the slot.
    if (s.armed) {
        set_state_error(generic_error::make(generic_error::precondition_violation), where, "Callback already armed.");
        done = request_callback();
        return false;
    }
    s.pending = std::move(done);
    s.armed = true;
    return true;
}

// Posts the slot's callback. Nothing happens when the slot is not armed or its message is already
// on the way, so several paths may report the same end without a second call.
void basic_request::fire(slot& s)
{
    if (!s.armed || s.poster.waiting())
        return;
    s.poster.set(make_fun_message(QOR_LOCATION, callback<void()>([this, &s] {
                                      // The slot is released before the callback runs, so that the
                                      // callback can start the next step on the same slot, such as
                                      // another notify_can_read.
                                      s.armed = false;
                                      request_callback done = std::move(s.pending);
                                      if (done)
                                          done(*this);
                                  })));
    s.poster.notify();
}

// Takes back a message that was posted but not yet delivered, and drops the callback without
// calling it.
void basic_request::cancel_slot(slot& s) noexcept
{
    s.poster.cancel();
    s.pending = request_callback();
    s.armed = false;
}

// Failures and states

void basic_request::set_state_error(error_code code, qor::location where, view note)
{
    // The first failure wins; those that follow from it do not add to the list.
    if (m_state == error)
        return;
    m_errors.entries.push_back(error_stack::entry{code, where, string(note)});
    // The details are collected here while the decoder and the socket still exist. Callers that
    // drop the decoder must do so after this call.
    if (m_decoder)
        m_errors.entries.append(m_decoder->errors().entries);
    if (m_socket >= 0)
        m_comm.append_socket_errors(m_socket, m_errors);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry) {
        string uri_text;
        uri::append_text_for_log(uri_text, m_uri.get_parts());
        log.message("qor::network::http::basic_request::set_state_error")
            .attribute("State", state_name(m_state))
            .attribute("Uri", uri_text)
            .attribute("Error", format_errors(m_errors));
    }
    // Changed after logging, so that the log shows the state in which the failure happened. No
    // callback is posted here: the caller has to fire or cancel the slot.
    m_state = error;
    m_timeout.cancel();
}

void basic_request::set_state(state_value next)
{
    // The time limit for connecting ends as soon as another state is reached.
    m_state = next;
    if (next != connecting)
        m_timeout.cancel();
}

// Starting an exchange

bool basic_request::write_header(view method, view uri_text, const headers& fields, request_callback done)
{
    uri parsed;
    parsed.assign_text(uri_text);
    return write_header(method, parsed, fields, std::move(done));
}

bool basic_request::write_header(view method, const uri& target, const headers& fields, request_callback done)
{
    // A request in the connecting, disconnected or error state must be reset before it can start
    // another exchange.
    if (m_state != not_connected && m_state != connected) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return false;
    }
    // The contract shared by the methods that take a callback: after true the outcome arrives
    // through the callback, after false the callback is not called.
    if (!arm(m_write_slot, done, QOR_LOCATION))
        return false;
    // Records the error and empties the slot armed above, as returning false must leave no
    // callback behind.
    const auto refuse = [this](error_code code, qor::location where, view note) {
        set_state_error(code, where, note);
        cancel_slot(m_write_slot);
        return false;
    };
    uri next = target;
    if (next.host.empty())
        return refuse(error::make(error::ill_formed_url), QOR_LOCATION, "Missing host part.");
    if (next.scheme.empty())
        next.scheme = "http";
    if (view::equals_nocase(next.scheme, "http")) {
        if (next.port.empty())
            next.port = "80";
    } else if (view::equals_nocase(next.scheme, "https")) {
        if (next.port.empty())
            next.port = "443";
    } else
        return refuse(error::make(error::ill_formed_url), QOR_LOCATION, "Unsupported scheme.");
    if (next.path.empty())
        next.path = "/";

    // A connection carries the next request only after the last answer was read to its end, with nothing kept or
    // dropped past it: bytes that the server sent before this request went out cannot answer it.
    if (m_state == connected &&
        (!answer_read() || !m_input.in_step() || !view::equals_nocase(next.scheme, m_connection_scheme) ||
         (m_proxy_host.empty() && (!view::equals_nocase(next.host, m_uri.host) || next.port != view(m_uri.port))))) {
        // Through a proxy, host and port of the target are not compared above, since the proxy's
        // connection can carry requests for different hosts.
        close_socket();
        m_state = not_connected;
    }

    m_method = method;
    // The order sets the precedence: the default headers first, then the caller's fields, then
    // Accept-Encoding, with Host and Cookie added later in prepare_head.
    m_headers = m_options.default_headers;
    m_headers.set_all(fields);
    m_uri = std::move(next);
    if (m_options.accept_compressed)
        m_headers.set("Accept-Encoding", "gzip, deflate");
    // Remembered for connection_lost, because only a reused connection can have been closed by the
    // server while it lay idle.
    m_reused = m_state == connected;
    m_timed_out = false;
    m_response_started = false;
    m_reader.clear(m_response);
    m_decoder.reset();

    // On a kept connection the head goes out right away, and do_write_header arms the time-out
    // only if the socket stops accepting bytes.
    if (m_state == connected) {
        if (!prepare_head())
            return refuse(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad header.");
        send_header();
        return true;
    }
    m_proxy_host = m_options.proxy_host;
    m_proxy_port = m_options.proxy_port;
    // With use_default_proxy off, even an explicitly given proxy host is ignored. With it on, a
    // complete host and port from the options is used before the system is asked for its proxy.
    if (!m_options.use_default_proxy) {
        m_proxy_host.clear();
        m_proxy_port = 0;
    } else if (m_proxy_host.empty() || m_proxy_port == 0) {
        address proxy;
        m_proxy_host.clear();
        m_proxy_port = 0;
        if (m_comm.get_default_proxy(proxy) && proxy.port != 0) {
            m_proxy_host = proxy.host_text_for_uri();
            if (m_proxy_host.empty())
                m_proxy_host = proxy.host;
            m_proxy_port = proxy.port;
        }
    }
    // connect has already recorded the error, so only the slot remains to be emptied.
    if (!connect()) {
        cancel_slot(m_write_slot);
        return false;
    }
    arm_timeout();
    return true;
}

// Builds all that depends on the target and on the proxy: the request target in its wire and log
// forms, the address to connect to, and the Host and Cookie headers. It runs again when connect
// falls back from the proxy, as the target then changes its form. False means that the target, the
// method or a header cannot be sent.
bool basic_request::prepare_head()
{
    m_cookie_host = m_uri.host;
    m_cookie_path = m_uri.path;
    const bool https = view::equals_nocase(m_uri.scheme, "https");
    if (!make_target(m_wire_target, m_uri.path, m_uri.query))
        return false;
    // The log form hides secret query values.
    const int32_t question = m_wire_target.find('?');
    // Accepts both a negative position and one at the end as a sign that there is no query.
    if (question < 0 || question >= m_wire_target.size())
        m_log_target = m_wire_target;
    else {
        m_log_target = view(m_wire_target).slice(0, question + 1);
        uri::append_query_for_log(m_log_target, view(m_wire_target).slice(question + 1));
    }
    if (!m_proxy_host.empty()) {
        string absolute;
        absolute.append(m_uri.scheme).append("://").append(m_uri.host).append(":").append(m_uri.port);
        m_log_target.insert(0, absolute);
        m_wire_target.insert(0, absolute);
        m_connect_host = m_proxy_host;
        m_connect_port = to_string(m_proxy_port);
    } else {
        m_connect_host = m_uri.host;
        m_connect_port = m_uri.port;
    }
    string host = m_uri.host;
    // The port is named only when it differs from the scheme's default: http on 8080 gives
    // "host:8080", http on 80 just "host".
    if (!((https && m_uri.port == view("443")) || (!https && m_uri.port == view("80"))))
        host.append(":").append(m_uri.port);
    m_headers.set("Host", host);
    if (m_jar) {
        const string cookies = m_jar->cookie_header(m_uri.scheme, m_cookie_host, m_cookie_path);
        if (!cookies.empty())
            m_headers.set("Cookie", cookies);
    }
    // Checked at the very end, when Host and Cookie are in place too, so that the headers set here
    // pass the same test as the caller's.
    if (!mime::is_token(m_method))
        return false;
    for (const header& field : m_headers)
        if (!mime::is_token(field.name) || !is_field_value(field.value))
            return false;
    return true;
}

// Opens a new socket and starts to connect; on_connect carries on from there. On false the error
// is already recorded, while the write slot is left for the caller to deal with.
bool basic_request::connect()
{
    m_connection_scheme = m_uri.scheme;
    const bool https = view::equals_nocase(m_uri.scheme, "https");
    // https never goes through the proxy.
    if (https) {
        // Must come before prepare_head, which would otherwise build the absolute form and take
        // the proxy's address as the one to connect to.
        m_proxy_host.clear();
        m_proxy_port = 0;
    }
    if (!prepare_head()) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad header.");
        return false;
    }
    stream_socket_options options = m_options.socket_options;
    // The scheme decides between TLS and plain TCP; the kind given in the options is overwritten
    // in this copy.
    options.kind = https ? stream_protocol::tls : stream_protocol::tcp;
    options.traffic_class = 2;
    close_socket();
    m_socket = m_comm.create_socket(options);
    if (m_socket < 0) {
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                        "_comm.create_socket()");
        return false;
    }
    if (!m_options.local_address.empty())
        m_comm.set_local_address(m_socket, m_options.local_address);
    if (m_options.socket_callback)
        m_comm.set_traffic_callback(m_socket, m_options.socket_callback);
    uint16_t port = 0;
    if (!parse_port(m_connect_port, port)) {
        set_state_error(error::make(error::ill_formed_url), QOR_LOCATION, "Invalid port number.");
        return false;
    }
    address remote = address::parse(m_connect_host);
    remote.port = port;
    if (!m_comm.connect(m_socket, remote, socket::notify_callback(this, &basic_request::on_connect))) {
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_comm.connect()");
        return false;
    }
    // on_connect acts only in this state, and it is entered once the socket has accepted the
    // attempt.
    m_state = connecting;
    if (m_options.callbacks.connect_hook)
        m_options.callbacks.connect_hook(m_connect_host, m_connect_port);
    return true;
}

// Handles the end of an attempt to connect: it sends the head, tries once more without the proxy,
// or reports the failure.
void basic_request::on_connect(int32_t)
{
    if (m_state != connecting)
        return;
    if (m_comm.socket_state(m_socket) == socket::connected) {
        set_state(connected);
        send_header();
        return;
    }
    // Clearing the proxy makes the second attempt direct and rules out a third. The write slot
    // stays armed meanwhile, so the caller sees only the final outcome.
    if (!m_proxy_host.empty() && m_options.proxy_fallback) {
        close_socket();
        m_proxy_host.clear();
        m_proxy_port = 0;
        if (connect())
            arm_timeout();
        else
            fire(m_write_slot);
        return;
    }
    set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
    fire(m_write_slot);
}

void basic_request::send_header()
{
    string head;
    head.append(m_method).append(" ").append(m_wire_target).append(" HTTP/1.1\r\n");
    m_headers.write(head).append("\r\n");
    // The log gets its own rendering, with the log form of the target and of the headers, so the
    // bytes sent are not logged as they are.
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry) {
        string shown;
        shown.append(m_method).append(" ").append(m_log_target).append(" HTTP/1.1\r\n");
        m_headers.write_for_log(shown).append("\r\n");
        log.message("qor::network::http::basic_request::write_header\nSending HTTP request header.").details(shown);
    }
    // Copied into a member because sending may take several rounds, long after this method has
    // returned.
    m_output.assign(bytes_view(reinterpret_cast<const unsigned char*>(head.data()), head.size()));
    m_output_sent = 0;
    // -1 stands for an unknown total.
    if (m_options.callbacks.upload_progress)
        m_options.callbacks.upload_progress(0, -1);
    do_write_header();
}

// Sends as much of the head as the socket takes and calls itself again through notify_can_write
// for the rest. If 300 of 500 bytes are accepted, m_output_sent becomes 300 and the next write
// starts there.
void basic_request::do_write_header()
{
    if (m_state != connected)
        return;
    while (m_comm.socket_state(m_socket) == socket::connected) {
        if (m_output_sent == m_output.size()) {
            m_output.clear();
            m_output_sent = 0;
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry)
                log.message("qor::network::http::basic_request::do_write_header\nHTTP request header sent.");
            fire(m_write_slot);
            return;
        }
        const int32_t n =
            m_comm.write(m_socket, bytes_view(m_output.data() + m_output_sent, m_output.size() - m_output_sent));
        if (n < 0) {
            set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_comm.write()");
            fire(m_write_slot);
            return;
        }
        if (n > 0) {
            m_output_sent += n;
            // Progress ends the running time limit, so that the next standstill gets the full time
            // again.
            m_timeout.cancel();
            continue;
        }
        if (!m_comm.notify_can_write(m_socket, socket::notify_callback([this](int32_t) { do_write_header(); }))) {
            set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                            "_comm.want_write()");
            fire(m_write_slot);
            return;
        }
        // A limit that is already running is not restarted here, or wake-ups without progress
        // would keep pushing it back.
        if (!m_timeout.armed())
            arm_timeout();
        return;
    }
    // Reached only when the socket is no longer connected; the callback then finds the new state.
    lost_connection();
    fire(m_write_slot);
}

// An orderly close by the other side becomes disconnected without an error entry; any other socket
// state is a failure.
void basic_request::lost_connection()
{
    if (m_comm.socket_state(m_socket) == socket::disconnected) {
        set_state(disconnected);
        return;
    }
    set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
}

// Reading the response head

bool basic_request::read_header(request_callback done)
{
    if (m_state != connected) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return false;
    }
    if (!arm(m_read_slot, done, QOR_LOCATION))
        return false;
    // Only parser and decoder start afresh. The bytes in m_input stay, so after an interim answer
    // such as 100 a second call finds the head that arrived along with it.
    m_reader.clear(m_response);
    m_decoder.reset();
    m_received = 0;
    if (m_options.callbacks.download_progress)
        m_options.callbacks.download_progress(0, -1);
    read_step();
    return true;
}

// Parses the response head from the kept bytes and fetches more as needed. When none are
// available, it asks to be called again once the socket is readable.
void basic_request::read_step()
{
    if (m_state != connected)
        return;
    for (;;) {
        // The bytes kept from the last read are parsed even once the socket has ended: they arrived before it.
        if (m_input.empty()) {
            if (m_comm.socket_state(m_socket) != socket::connected)
                break;
            if (m_input.fill(m_socket) <= 0) {
                if (m_comm.socket_state(m_socket) != socket::connected)
                    break;
                if (!m_comm.notify_can_read(m_socket, socket::notify_callback([this](int32_t) { read_step(); }))) {
                    set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                                    "_comm.want_read()");
                    fire(m_read_slot);
                    return;
                }
                // Restarted at each wait, so the limit applies to a silence of the server and not
                // to the whole head.
                arm_timeout();
                return;
            }
        }
        // From the first byte on, connection_lost no longer reports a stale connection, as the
        // server has evidently answered.
        m_response_started = true;
        // The head ends where the parser completes; what follows stays kept for the body.
        byte_reader cursor(m_input.kept());
        uint8_t byte = 0;
        bool well_formed = true;
        // The order of the tests matters: completeness is checked before another byte is taken
        // from the cursor, so the first byte of the body is not swallowed.
        while (well_formed && !m_reader.complete() && cursor.u8(byte))
            well_formed = m_reader.feed(m_response, char(byte));
        // Removes just the bytes that were parsed. If the head takes 200 of 500 kept bytes, the
        // other 300 wait for the decoder.
        m_input.consume(cursor.offset());
        if (!well_formed) {
            set_state_error(error::make(error::protocol_violation), QOR_LOCATION, "Ill-formed server response.");
            fire(m_read_slot);
            return;
        }
        if (m_reader.complete()) {
            m_timeout.cancel();
            interpret_header();
            return;
        }
    }
    lost_connection();
    fire(m_read_slot);
}

// True when a kept connection turned out to be closed before any byte of the answer came, which
// lets the caller tell this case from a real failure of the exchange. A time-out is excluded,
// because the server may have received the request.
bool basic_request::connection_lost() const noexcept
{
    return m_reused && !m_response_started && (m_state == disconnected || m_state == error) && !m_timed_out;
}

void basic_request::interpret_header()
{
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_name); log.entry) {
        string shown;
        shown.append(m_response.version).append(" ").append(m_response.status_code).append(" ");
        shown.append(m_response.reason).append("\n");
        m_response.headers.write_for_log(shown, "\n");
        log.message("qor::network::http::basic_request::interpret_header\nReceived HTTP response header.")
            .details(shown);
    }
    // Cookies are stored under the host and path that prepare_head noted for this request, not
    // under the proxy's address.
    if (m_jar)
        for (const header& field : m_response.headers)
            if (view::equals_nocase(field.name, "Set-Cookie"))
                m_jar->store(m_connection_scheme, m_cookie_host, m_cookie_path, field.value);
    // May put the request into the error state; the callback is posted either way and has to check
    // the state.
    select_transfer_decoder();
    fire(m_read_slot);
}

// Builds the decoders from the socket outwards: first one for the framing, then one for gzip or
// deflate around it. Without a decoder for a coding, the request fails with a note that names it.
void basic_request::select_transfer_decoder()
{
    const string* transfer = m_response.headers.value_of("Transfer-Encoding");
    const string* content = m_response.headers.value_of("Content-Encoding");
    // identity means no coding and is treated like a missing header.
    if (transfer && view::equals_nocase(*transfer, "identity"))
        transfer = nullptr;
    if (content && view::equals_nocase(*content, "identity"))
        content = nullptr;
    const bool no_body = response_has_no_body(m_method, m_response);
    if (transfer && view::equals_nocase(*transfer, "chunked")) {
        string name = m_name;
        append_name_and_address(name, "Chunked2", this);
        m_decoder.reset(new transfer_decoder_chunked2(m_comm, m_socket, m_input, no_body, std::move(name)));
    } else if (!transfer) {
        string name = m_name;
        append_name_and_address(name, "Identity", this);
        m_decoder.reset(
            new transfer_decoder_identity(m_comm, m_socket, m_input, m_method, m_response, std::move(name)));
    }
    if (m_decoder && content) {
        if (view::equals_nocase(*content, "deflate") || view::equals_nocase(*content, "gzip")) {
            string name = m_name;
            append_name_and_address(name, "Deflate", this);
            // The framing decoder moves into the new one, which owns it from then on, and
            // m_decoder then holds only the outer one.
            m_decoder.reset(new transfer_decoder_deflate(m_comm, std::move(m_decoder), m_method, m_response,
                                                         m_options.max_compressed_body_size, std::move(name)));
        } else
            m_decoder.reset();
    }
    if (m_decoder)
        return;
    // Names the codings that were present: a chunked answer in an unknown coding br gives
    // "Transfer-Encoding: chunked; Content-Encoding: br".
    string note;
    if (transfer)
        note.append("Transfer-Encoding: ").append(*transfer);
    if (content) {
        if (transfer)
            note.append("; ");
        note.append("Content-Encoding: ").append(*content);
    }
    set_state_error(error::make(error::unsupported_transfer_encoding), QOR_LOCATION, note);
}

// The body

bool basic_request::notify_can_read(request_callback done)
{
    // The decoder exists only after read_header has completed, so asking for the body earlier is a
    // misuse.
    if (m_state != connected || !m_decoder) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return false;
    }
    if (!arm(m_read_slot, done, QOR_LOCATION))
        return false;
    if (!m_decoder->notify_can_read(
            make_fun_message(QOR_LOCATION, callback<void()>(this, &basic_request::on_decoder_readable)))) {
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        cancel_slot(m_read_slot);
        return false;
    }
    arm_timeout();
    if (m_options.callbacks.download_progress)
        m_options.callbacks.download_progress(m_received, m_decoder->content_length());
    return true;
}

// A state change since the wait began, such as a time-out, has been reported on its own path, so
// nothing is left to do here.
void basic_request::on_decoder_readable()
{
    if (m_state != connected)
        return;
    m_timeout.cancel();
    fire(m_read_slot);
}

// Returns the number of body bytes, 0 when there are none now or no more at all, and -1 on
// failure. is_complete tells a finished body from the other cases of 0.
int32_t basic_request::read(array_ref<unsigned char> buffer)
{
    if (m_state == error)
        return -1;
    if (m_state == disconnected)
        return 0;
    if (m_state != connected || !m_decoder) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return -1;
    }
    // Handled ahead of the socket state, so that a connection closing after the body has ended
    // does not turn a complete answer into an error.
    if (m_decoder->is_eof()) {
        m_timeout.cancel();
        // 0; the decoder logs its end.
        return std::max(m_decoder->read(buffer), 0);
    }
    const int32_t n = m_decoder->read(buffer);
    if (n < 0) {
        // The order matters: set_state_error copies the decoder's errors, so the decoder may be
        // dropped only afterwards.
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        m_decoder.reset();
        return -1;
    }
    m_received += n;
    switch (m_comm.socket_state(m_socket)) {
    case socket::connected:
        if (m_decoder->is_eof())
            m_timeout.cancel();
        else if (n > 0)
            rearm_timeout();
        break;
    case socket::disconnected:
        // Bytes delivered now come first; the state changes at a later call that yields none. If
        // 60 of 100 declared bytes arrive before the close, the request ends as disconnected and
        // is_complete stays false.
        if (n == 0 && !m_decoder->is_eof())
            set_state(disconnected);
        break;
    default:
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        m_decoder.reset();
        return -1;
    }
    return n;
}

// Goes by the decoder alone, so it holds for a body that ends with the connection too. Each call
// on a complete body reports the progress once more.
bool basic_request::is_complete()
{
    if (!m_decoder || !m_decoder->is_eof())
        return false;
    if (m_options.callbacks.download_progress)
        m_options.callbacks.download_progress(m_received, m_decoder->content_length());
    return true;
}

// Sends the bytes just as given, so any framing must already be in them and match the headers. The
// result may be smaller than the input, or 0 when the socket is full; the caller then waits with
// notify_can_write and sends the rest.
int32_t basic_request::write_body(bytes_view bytes)
{
    if (m_state != connected) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return -1;
    }
    const int32_t n = m_comm.write(m_socket, bytes);
    if (n < 0) {
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_comm.write()");
        return -1;
    }
    if (n > 0)
        rearm_timeout();
    return n;
}

bool basic_request::notify_can_write(request_callback done)
{
    if (m_state != connected) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return false;
    }
    if (!arm(m_write_slot, done, QOR_LOCATION))
        return false;
    if (!m_comm.notify_can_write(m_socket, socket::notify_callback(this, &basic_request::on_can_write))) {
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                        "_comm.notify_can_write()");
        cancel_slot(m_write_slot);
        return false;
    }
    arm_timeout();
    return true;
}

// Posts the callback whatever the socket has become, so that the caller does not wait in vain
// after a close; the request's state shows which case it is.
void basic_request::on_can_write(int32_t)
{
    if (m_state != connected)
        return;
    switch (m_comm.socket_state(m_socket)) {
    case socket::connected:
        m_timeout.cancel();
        break;
    case socket::disconnected:
        set_state(disconnected);
        break;
    default:
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        break;
    }
    fire(m_write_slot);
}

// Posts the callback without waiting for the socket. It shares the write slot, so it cannot be
// used while write_header or notify_can_write is still pending.
bool basic_request::notify_soon(request_callback done)
{
    if (m_state != connected) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state.");
        return false;
    }
    if (!arm(m_write_slot, done, QOR_LOCATION))
        return false;
    fire(m_write_slot);
    return true;
}

// The time-out

void basic_request::arm_timeout()
{
    // A time-out of 0 or less switches the limit off.
    if (m_options.timeout_ms > 0)
        m_timeout.schedule(callback<void()>(this, &basic_request::on_timeout), m_options.timeout_ms);
}

void basic_request::rearm_timeout()
{
    // Pushes back a limit that is still running and does not start one.
    if (m_options.timeout_ms > 0)
        m_timeout.extend(m_options.timeout_ms);
}

void basic_request::on_timeout()
{
    set_state_error(error::make(error::request_timed_out), QOR_LOCATION);
    // Keeps connection_lost from treating this failure as a stale connection. write_header clears
    // it for the next exchange.
    m_timed_out = true;
    // Whoever is waiting learns of the time-out through the slot that is armed; firing an unarmed
    // slot does nothing.
    if (m_write_slot.armed)
        fire(m_write_slot);
    else
        fire(m_read_slot);
}
} // namespace qor::network::http
