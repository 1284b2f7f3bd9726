/*
 * Turns received bytes into SIP messages and supplies the shared texts their trees are made of.
 * The reader collects header lines until an empty one, has the parser build the tree, finds the
 * body's length, gathers the body and pushes the finished message to the queue; its state and the
 * message under construction carry over between calls, so input may arrive in pieces of any size.
 * An ill-formed start line or length, or a part over its limit, puts the reader in a failed state
 * that lasts until reset. Names and values pass through an interning path of per-thread slots, a
 * fixed table and the shared pool.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "core/qor_number_text.h"
#include "core/qor_same_prefix.h"
#include "core/qor_str_utils.h"
#include "sip/qor_net_sip_layer_message_names.h"
#include "text/qor_uri.h"

#include <cstring>
#include <iterator>

namespace qor::network::sip
{
namespace
{
// Needs no run-time construction, so code in other static initializers can already refer to it.
constinit const error::_domain the_error_domain;
const incident::_domain the_incident_domain;

// Indexed by the error's code, so the order must follow the code values. A code outside the list
// is shown as "!!!".
constexpr const char* error_texts[] = {"General",
                                       "Protocol Violation",
                                       "Transport Dead Channel",
                                       "Transport Disconnected",
                                       "Transaction Timed Out",
                                       "Redirection Failure"};
constexpr const char* incident_texts[] = {"Unspecified", "Message"};
} // namespace

array_const_ref<char> error::_domain::name() const noexcept
{
    return "SIP";
}

void error::_domain::append_message(string& out, int32_t code) const
{
    out.append(code >= 0 && code < int32_t(std::size(error_texts)) ? error_texts[code] : "!!!");
}

const error_domain& error::get_domain() noexcept
{
    return the_error_domain;
}

array_const_ref<char> incident::_domain::name() const noexcept
{
    return "SIP";
}

void incident::_domain::describe(string& out, int32_t code_value) const
{
    format_append(out, "%{}: %{}", name(),
                  array_const_ref<char>(code_value >= 0 && code_value < int32_t(std::size(incident_texts))
                                            ? incident_texts[code_value]
                                            : "!!!"));
}

const qor::incident::domain& incident::get_domain() noexcept
{
    return the_incident_domain;
}

// A domain is known by the address of its one object, not by its name; for a code of another
// domain `out` is left alone.
bool incident::try_get_code(int32_t& out, const qor::incident::code& c) noexcept
{
    if (c.domain != &the_incident_domain)
        return false;
    out = c.value;
    return true;
}

namespace layer::message
{
// The table is built on the first call, and the language makes that single construction hold for
// threads that arrive together.
const names::table& names::get()
{
    static const table the_names;
    return the_names;
}

namespace
{
// The length and the first, middle and last bytes: in constant time, enough to spread the texts of a fixed list.
[[gnu::always_inline]] inline int32_t slot_of(const char* text, int32_t n, bool fold) noexcept
{
    // An empty text has no bytes to sample; it gets a fixed slot.
    if (n == 0)
        return 0;
    char first = text[0];
    char middle = text[n / 2];
    char last = text[n - 1];
    // The sampled bytes are folded so that texts equal without case start at the same slot.
    // Filling and finding must therefore use the same `fold`.
    if (fold) {
        first = qor::hidden::fold_case(first);
        middle = qor::hidden::fold_case(middle);
        last = qor::hidden::fold_case(last);
    }
    const uint32_t hash = (uint32_t(n) * 0x9E3779B1u) ^ (uint32_t(uint8_t(first)) * 0x85EBCA77u) ^
                          (uint32_t(uint8_t(middle)) * 0xC2B2AE3Du) ^ (uint32_t(uint8_t(last)) * 0x27D4EB2Fu);
    // The mask keeps only low bits, so the high ones are mixed in first. It also requires
    // slot_count to be a power of two.
    return int32_t((hash ^ (hash >> 15)) & (names::text_index::slot_count - 1));
}

// The texts are short names, mostly in the case of the list: compared whole first, then, when they differ and
// case does not count, one pass from the first word that differs, folding only the bytes that differ.
bool equal_bytes(const char* a, const char* b, int32_t n, bool fold) noexcept
{
    if (qor::hidden::same_short_bytes(a, b, n))
        return true;
    // When case counts, the whole comparison above has already settled it.
    if (!fold)
        return false;
    for (int32_t i = qor::hidden::same_prefix(a, b, n); i < n; ++i)
        if (a[i] != b[i] && qor::hidden::fold_case(a[i]) != qor::hidden::fold_case(b[i]))
            return false;
    return true;
}
} // namespace

names::text_index::text_index(array_const_ref<array_const_ref<char>> texts, bool fold) : m_fold(fold)
{
    // At most half of the slots are filled, so each probe, here and in find, is sure to reach an
    // empty one and end.
    throw_general_exception_if(texts.size() * 2 > slot_count, "Too many texts for the index", QOR_LOCATION);
    for (int32_t i = 0; i < texts.size(); ++i) {
        const array_const_ref<char> text = texts[i];
        // These limits are the widths of the packed entry below: 8 bits for the length and 16 for
        // the offset into m_bytes.
        throw_general_exception_if(text.size() > 0xFF || m_bytes.size() + text.size() > 0xFFFF,
                                   "Text too long for the index", QOR_LOCATION);
        int32_t slot = slot_of(text.data(), text.size(), m_fold);
        while (m_slots[slot] != 0)
            slot = (slot + 1) & (slot_count - 1);
        // Offset, position plus one and length in one word. If "ACK" and "BYE" are the first two
        // texts, "BYE" is stored as 3 << 16 | 2 << 8 | 3, which is 0x00030203. The plus one keeps
        // an entry from being 0, the mark of an empty slot, even for an empty first text.
        m_slots[slot] = uint32_t(m_bytes.size()) << 16 | uint32_t(i + 1) << 8 | uint32_t(text.size());
        m_bytes.append(text);
    }
}

// Gives the text's position in the list the index was made from, or -1. If a text is listed twice
// the first position is found, since the probe meets the entries in the order they were placed.
int32_t names::text_index::find(array_const_ref<char> text) const noexcept
{
    const char* bytes = text.data();
    const int32_t n = text.size();
    const bool fold = m_fold;
    const char* all = m_bytes.data();
    for (int32_t slot = slot_of(bytes, n, fold); m_slots[slot] != 0; slot = (slot + 1) & (slot_count - 1)) {
        const uint32_t entry = m_slots[slot];
        if (int32_t(entry & 0xFF) == n && equal_bytes(all + (entry >> 16), bytes, n, fold))
            return int32_t(entry >> 8 & 0xFF) - 1;
    }
    return -1;
}

namespace
{
// Methods, the parts of a Via's protocol, transports, parameter names, common values and header names.
constexpr array_const_ref<char> well_known_texts =
    "ACK BYE CANCEL INFO INVITE MESSAGE NOTIFY OPTIONS PRACK PUBLISH REFER REGISTER SUBSCRIBE UPDATE "
    "SIP SIP/2.0 2.0 UDP TCP TLS SCTP WS WSS udp tcp tls ws wss "
    "branch received rport maddr ttl tag lr transport user phone method expires q +sip.instance reg-id ob gr "
    "5060 5061 0 1 100rel timer replaces path gruu outbound norefersub application/sdp text/plain From To";

// The literal lives as long as the program, so views into it can be kept.
array<array_const_ref<char>> split_well_known()
{
    array<array_const_ref<char>> views;
    str::split_to_refs(well_known_texts, views, " ", -1, false);
    return views;
}

struct well_known
{
    well_known()
    {
        for (const array_const_ref<char>& text : views)
            texts.push_back(stable_string::permanent(text));
    }

    // The order of these members matters: the index is built from the views and so has to come
    // after them. The constructor then fills `texts` in the order of the views, so a position from
    // the index is valid for both.
    array<array_const_ref<char>> views = split_well_known();
    names::text_index index{views, false};
    array<stable_string> texts;
};
} // namespace

namespace
{
// A text of the fixed table, or one from the pool: for a miss of the thread's slots and a text too long for them.
stable_string intern_uncached(array_const_ref<char> text)
{
    // One table for all threads, built at the first miss and only read afterwards. The index does
    // not fold case, which is why the list has both "UDP" and "udp".
    static const well_known the_texts;
    const int32_t at = the_texts.index.find(text);
    return at >= 0 ? the_texts.texts[at] : stable_string::intern(text);
}

// Owns the thread's slots, which the inline lookup reads through a plain pointer.
struct recent_slot_owner
{
    // Publishes the slots to the inline lookup when the thread's owner is constructed.
    recent_slot_owner() noexcept { names::hidden::recent_slots = slots; }
    ~recent_slot_owner();

    stable_string slots[names::hidden::recent_texts::slot_count];
};

// Set once the thread's slots are destroyed: texts interned later in the thread's exit skip them.
constinit thread_local bool recent_slots_gone = false;

recent_slot_owner::~recent_slot_owner()
{
    // Runs before the slots themselves are destroyed, so the inline lookup has no pointer to dead
    // texts.
    names::hidden::recent_slots = nullptr;
    recent_slots_gone = true;
}

thread_local recent_slot_owner recent;
} // namespace

stable_string names::hidden::intern_missed(array_const_ref<char> text)
{
    // The flag is checked before `recent` is touched, since after its destructor the slots must
    // not be used. A plain bool has no destructor and can still be read then.
    if (text.size() > recent_texts::longest || recent_slots_gone)
        return intern_uncached(text);
    // The well-known texts pass through the slots too: their copies cost no count.
    stable_string& slot = recent.slots[recent_texts::slot_of(text.data(), text.size())];
    // Each slot holds one text, and another that falls on the same slot replaces it. The sizes are
    // compared first so that the byte comparison stays within both texts.
    if (slot.size() != text.size() || !qor::hidden::same_short_bytes(slot.data(), text.data(), text.size()))
        slot = intern_uncached(text);
    return slot;
}

// A URI that carries a password is kept out of the shared pool; the others are interned.
stable_string names::uri_text(array_const_ref<char> uri)
{
    // "scheme:user:password@host": a second colon before the "@".
    const void* at = std::memchr(uri.data(), '@', size_t(uri.size()));
    const void* scheme_end = std::memchr(uri.data(), ':', size_t(uri.size()));
    if (at && scheme_end && scheme_end < at) {
        const char* user = static_cast<const char*>(scheme_end) + 1;
        // Looks only between the first colon and the "@". "sip:bob:pw@host" has a colon there and
        // is kept apart, while in "sip:bob@host:5060" the port's colon lies behind the "@" and
        // does not count.
        if (std::memchr(user, ':', size_t(static_cast<const char*>(at) - user)))
            return stable_string::unshared(uri);
    }
    return intern(uri);
}

namespace
{
using view = array_const_ref<char>;

bool is_space(char c) noexcept
{
    return qor::hidden::is_ascii_space(static_cast<unsigned char>(c));
}

int32_t find_byte(view text, char c, int32_t from) noexcept
{
    // `from` may be just past the end, as when the first space of a line is also its last byte.
    if (from >= text.size())
        return npos;
    const void* hit = std::memchr(text.data() + from, c, size_t(text.size() - from));
    return hit ? int32_t(static_cast<const char*>(hit) - text.data()) : npos;
}

void log_start_line_failure(bool status_line, view line)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        if (status_line) {
            log.message("qor::network::sip::layer::message::parser::parse_header\nFailed to parse status line.");
            log.attribute("Status Line", line);
        } else {
            log.message("qor::network::sip::layer::message::parser::parse_header\nFailed to parse request line.");
            log.attribute("Request Line", line);
        }
    }
}
} // namespace

// Splits at the first two spaces. Whatever follows the second one, further spaces included,
// becomes the version; its content is not checked here.
bool parser::parse_request_line(xml::tree& root, view line)
{
    const int32_t first = find_byte(line, ' ', 0);
    const int32_t second = first == npos ? npos : find_byte(line, ' ', first + 1);
    if (second == npos)
        return false;
    const names::table& n = names::get();
    // Read once before anything is added, because after the first attribute the map is no longer
    // empty.
    const bool fresh = root.attributes.empty();
    names::attribute(root, n.method, fresh) = names::intern(line.slice(0, first));
    names::attribute(root, n.uri, fresh) = names::uri_text(line.slice(first + 1, second - first - 1));
    names::attribute(root, n.version, fresh) = names::intern(line.slice(second + 1));
    return true;
}

bool parser::parse_status_line(xml::tree& root, view line)
{
    const int32_t first = find_byte(line, ' ', 0);
    const int32_t second = first == npos ? npos : find_byte(line, ' ', first + 1);
    // Checks the length before comparing the four bytes of "SIP/". In "SIP/2.0 200 OK" the spaces
    // are at 7 and 11, and a difference of 4 means a code of exactly three characters. The second
    // space is required even when the phrase is empty.
    if (second == npos || first < 4 || std::memcmp(line.data(), "SIP/", 4) != 0 || second - first != 4)
        return false;
    for (int32_t i = first + 1; i < second; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    const names::table& n = names::get();
    const bool fresh = root.attributes.empty();
    names::attribute(root, n.version, fresh) = names::intern(line.slice(0, first));
    names::attribute(root, n.code, fresh) = names::intern(line.slice(first + 1, 3));
    const view phrase = line.slice(second + 1);
    string decoded;
    xml::attribute& entry = names::attribute(root, n.phrase, fresh);
    // Only a phrase with a "%" needs decoding; the usual one is interned straight from the line.
    if (find_byte(phrase, '%', 0) == npos)
        entry = names::intern(phrase);
    else
        entry = stable_string::intern_moved(std::move(qor::uri::append_decoded(decoded, phrase)));
    return true;
}

// Changes only the first Via of the list and does nothing when the list, the Via or the parameter
// is absent.
void parser::unbracket_via_received(xml::tree& message)
{
    const names::table& n = names::get();
    xml::tree* list = message.children.find_path(n.headers, n.via_list);
    if (!list)
        return;
    const int32_t index = list->children.find_next(n.via, -1);
    if (index < 0)
        return;
    xml::tree& params = names::child(list->children[index], n.params);
    const int32_t at = params.attributes.find_index(n.received);
    // find_index answers with the size when there is no such attribute.
    if (at == params.attributes.size())
        return;
    xml::attribute& received = params.attributes.at(at);
    const view value = received.value;
    if (value.size() >= 2 && value[0] == '[' && value[value.size() - 1] == ']')
        received = value.slice(1, value.size() - 2);
}

// Returns null only for a bad start line. A header line without a colon is passed over, and one
// whose value is refused is logged and left out, so a single bad header does not cost the message.
auto_ptr<xml::tree> parser::parse_header(array<string>& lines) const
{
    const names::table& n = names::get();
    auto_ptr<xml::tree> message(new xml::tree());
    const view start = lines.empty() ? view() : view(lines[0]);
    // The first three bytes decide which kind of start line is expected; there is no second try as
    // the other kind.
    const bool response = start.size() >= 3 && std::memcmp(start.data(), "SIP", 3) == 0;
    message->name = response ? n.response : n.request;
    if (!(response ? parse_status_line(*message, start) : parse_request_line(*message, start))) {
        log_start_line_failure(response, start);
        return nullptr;
    }
    // An empty start line has been refused above, so there is at least one line here and the size
    // minus one below cannot be negative.
    xml::tree& headers = names::child(*message, n.headers);
    // A header line makes at most one element: the list of them grows once.
    headers.children.reserve(lines.size() - 1);
    for (int32_t i = 1; i < lines.size(); ++i) {
        string& line = lines[i];
        const int32_t colon = find_byte(line, ':', 0);
        if (colon == npos)
            continue;
        const view name = trimmed(view(line.data(), colon));
        const view value_text = trimmed(view(line.data() + colon + 1, line.size() - colon - 1));
        // The value lies within `line`, which is not const, so the header parsers get a writable
        // view of it.
        const array_ref<char> value(const_cast<char*>(value_text.data()), value_text.size());
        // The parsers that can refuse a value leave it unchanged, so the logged line is the received one.
        if (!find_header_row(name).parse(*this, headers, name, value)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
                log.message("qor::network::sip::layer::message::parser::parse_header\nFailed to parse header.");
                log.attribute("Header", view(line));
            }
        }
    }
    return message;
}

void* raw_message::operator new(size_t size)
{
    return allocate_cached_block(size);
}

// The block goes back with its size, which must be the one it was allocated with.
void raw_message::operator delete(void* block, size_t size) noexcept
{
    release_cached_block(block, size);
}

reader::reader(framing mode, limits bounds) noexcept : m_mode(mode), m_limits(bounds) {}

// Drops a half-read message and is what brings a failed reader back into use. The slabs need no
// attention here, since feed starts them over with the next message.
void reader::reset() noexcept
{
    m_state = state::header;
    m_message.reset();
    m_body_length = 0;
    m_header_bytes = 0;
    m_errors.pop_back(m_errors.size());
}

// Advances `input` past what it takes and may push several messages in one call. After a failure
// it takes nothing more and returns false until reset.
bool reader::feed(raw_message_queue& queue, array_const_ref<char>& input)
{
    if (m_state == state::failed)
        return false;
    while (!input.empty()) {
        if (!m_message) {
            // Each message carves from slabs of its own, so that one kept long pins none of its neighbours'.
            m_line_blocks.start_over();
            const carving_scope carving(m_line_blocks);
            // The new message has to start with one empty line, because take_header_bytes writes
            // to the last line without checking that there is one.
            m_message.reset(new raw_message());
            m_header_bytes = 0;
        }
        if (m_state == state::header)
            take_header_bytes(queue, input);
        else
            take_body_bytes(queue, input);
        if (m_state == state::failed)
            break;
    }
    return m_state != state::failed;
}

// Takes the bytes up to and including the next LF at once: only CR LF ends a line, so nothing else
// within them can end one.
void reader::take_header_bytes(raw_message_queue& queue, array_const_ref<char>& input)
{
    // The limit counts the line ends too. A header may use it up exactly; the failure comes when
    // yet another byte is offered.
    const int32_t room = m_limits.header_bytes - m_header_bytes;
    if (room <= 0) {
        fail(queue, input);
        return;
    }
    const int32_t lf = find_byte(input, '\n', 0);
    const int32_t available = lf == npos ? input.size() : lf + 1;
    // With 10 bytes of room and the LF at index 14, 15 bytes are available and 10 are taken; the
    // line stays unfinished and the next round fails for lack of room.
    const int32_t taken = available < room ? available : room;
    array<string>& lines = m_message->lines;
    string& last = lines[lines.size() - 1];
    if (last.empty() && lf != npos && taken == lf + 1 && lf >= 1 && input[lf - 1] == '\r') {
        // The usual case, a whole line in the input: it goes in without its CR LF.
        last.assign_carved(input.slice(0, lf - 1), m_line_blocks);
        input = input.slice(taken);
        m_header_bytes += taken;
    } else {
        if (last.empty())
            last.assign_carved(input.slice(0, taken), m_line_blocks);
        else
            last.append(input.slice(0, taken));
        input = input.slice(taken);
        m_header_bytes += taken;
        // The end is looked for in the collected line, not in the input, since CR and LF can come
        // in separate calls: "ab\r" followed by "\n" makes four bytes, cut to "ab" below. An LF
        // without a CR stays as part of the line.
        if (last.size() < 2 || last[last.size() - 1] != '\n' || last[last.size() - 2] != '\r')
            return;
        last.resize(last.size() - 2);
    }
    // A line that begins with a blank continues the one before it and is joined to it with that
    // blank, so "a" and " b" become "a b". The first line has nothing before it and only loses its
    // leading blanks.
    if (!last.empty() && is_space(last[0])) {
        if (lines.size() == 1) {
            last.trim_left();
        } else {
            lines[lines.size() - 2].append(last);
            lines.pop_back();
        }
    }
    // A line with content opens the next one. An empty line after others ends the header. An empty
    // line before the start line is ignored, and the count begins again so that such lines do not
    // use up the limit.
    if (!lines[lines.size() - 1].empty())
        lines.emplace_back();
    else if (lines.size() >= 2)
        end_of_header(queue, input);
    else
        m_header_bytes = 0;
}

void reader::end_of_header(raw_message_queue& queue, array_const_ref<char>& input)
{
    {
        // The tree's element lists, attribute maps and unshared texts come from the slabs of the lines.
        const carving_scope carving(m_line_blocks);
        m_message->tree = m_parser.parse_header(m_message->lines);
    }
    if (!m_message->tree) {
        fail(queue, input);
        return;
    }
    const names::table& n = names::get();
    const xml::tree* length = m_message->tree->children.find_path(n.headers, n.content_length);
    if (length) {
        int64_t value = 0;
        view rest;
        // The whole text must be a number from 0 to 0x7FFFFFFF, so "-1" and "12x" fail and the
        // cast to int32_t below loses nothing.
        if (!parse_signed_decimal(value, 0, 0x7FFFFFFF, length->text, &rest) || !rest.empty()) {
            fail(queue, input);
            return;
        }
        m_body_length = int32_t(value);
    } else {
        // Without a length a stream message has no body, as its end could not be known; otherwise
        // all the input that is left belongs to the body.
        m_body_length = m_mode == framing::stream ? 0 : input.size();
    }
    // Checked before any of the body is stored, so an oversized length costs no memory.
    if (m_body_length > m_limits.body_bytes) {
        fail(queue, input);
        return;
    }
    m_state = state::body;
    // Called at once even if no input is left: a message without a body is finished here, as
    // feed's loop does not run on empty input.
    take_body_bytes(queue, input);
}

void reader::take_body_bytes(raw_message_queue& queue, array_const_ref<char>& input)
{
    string& body = m_message->body;
    // The body may come over several calls. Of a length of 10 with 4 bytes at hand, 4 are taken
    // now and 6 are needed next time. Bytes beyond the length stay in `input` for the next
    // message.
    const int32_t need = m_body_length - body.size();
    const int32_t take = need < input.size() ? need : input.size();
    if (take > 0) {
        if (body.empty())
            body.assign_carved(input.slice(0, take), m_line_blocks);
        else
            body.append(input.slice(0, take));
        input = input.slice(take);
    }
    if (take < need)
        return;
    const names::table& n = names::get();
    // A body is seldom shared: it goes with the message rather than staying among the pool's recent texts,
    // and a short one is carved beside the message's lines.
    {
        const carving_scope carving(m_line_blocks);
        names::child(*m_message->tree, n.body).text = stable_string::unshared(body);
    }
    parser::unbracket_via_received(*m_message->tree);
    // The move leaves m_message empty, which makes feed begin a new message with the next byte.
    // The tree has to be complete before this.
    queue.push(std::move(m_message));
    m_state = state::header;
    m_body_length = 0;
    m_header_bytes = 0;
    m_errors.pop_back(m_errors.size());
}

// Queues the broken message too. It has no tree, which tells it from a good one, and its body
// holds the input not yet taken. `rest` is a copy of the view, so the caller's input still points
// to those bytes.
void reader::fail(raw_message_queue& queue, array_const_ref<char> rest)
{
    if (m_state != state::failed) {
        m_errors.push_back(error_stack::entry{error_code(error::protocol_violation, error::get_domain()), QOR_LOCATION,
                                              string("Received ill-formed message.")});
        m_state = state::failed;
    }
    m_message->body.assign(rest);
    m_message->tree.reset();
    queue.push(std::move(m_message));
}
} // namespace layer::message
} // namespace qor::network::sip
