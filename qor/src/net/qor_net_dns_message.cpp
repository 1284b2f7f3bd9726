/*
 * Turns DNS messages into structures and back, and renders record sets as text for log entries.
 * message::parse copies the input into the message and walks that copy with one reader: header,
 * questions, then the three record sections in wire order. Every name passes through read_labels,
 * which writes either into a string or into a stack buffer; parsing then copies the buffer into
 * the message's own texts, so the views in questions and records last as long as the message.
 * make_query writes the opposite direction, and same_question compares two wire messages without a
 * full parse. The root server table at the end can be swapped through an atomic pointer.
 */
#include "core/qor_byte_reader.h"
#include "core/qor_format.h"
#include "core/qor_str_utils.h"
#include "net/qor_net_dns.h"
#include "text/qor_net_address_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qor::network::dns
{
namespace
{
// The identifier, the flags and four entry counts, 16 bits each: 2 + 2 + 4 * 2 = 12 bytes.
constexpr int32_t header_size = 12;
// Seven days in seconds, 7 * 86400; read_record cuts longer lifetimes down to this.
constexpr uint32_t max_ttl = 604'800;
// The payload size the client accepts, sent in the OPT record.
constexpr uint16_t udp_payload_size = 1410;
// The least a record can take: a one-byte name and ten bytes of fields.
constexpr int32_t least_record_size = 11;
// A one-byte root name, then two bytes each for type and class.
constexpr int32_t least_question_size = 5;

// The offsets a name has been read at: on the stack for ordinary names, sorted on the heap past that.
class visited_offsets
{
public:
    bool contains(int32_t at) const noexcept
    {
        // Past 32 offsets the set holds all of them, the first 32 included, so one lookup is
        // enough. At exactly 32 they are still in the inline array alone.
        if (m_count > inline_count)
            return m_more.contains(at);
        for (int32_t i = 0; i < m_count; ++i)
            if (m_inline[i] == at)
                return true;
        return false;
    }
    // False when the offset was there already.
    bool insert(int32_t at)
    {
        if (contains(at))
            return false;
        // The 33rd offset first copies the 32 inline ones into the set; contains stops looking at
        // the inline array as soon as the count passes 32.
        if (m_count == inline_count)
            for (int32_t i = 0; i < inline_count; ++i)
                m_more.insert(m_inline[i]);
        if (m_count >= inline_count)
            m_more.insert(at);
        else
            m_inline[m_count] = at;
        ++m_count;
        return true;
    }

private:
    static constexpr int32_t inline_count = 32;
    int32_t m_inline[inline_count];
    int32_t m_count = 0;
    array_set<int32_t> m_more;
};

// A name's text while it is read: on the stack for ordinary names, on the heap past that.
class name_buffer
{
public:
    void append_label(const unsigned char* label, int32_t length)
    {
        // A dot goes between labels only, so the first label needs no extra character.
        const int32_t needed = length + (m_size > 0 ? 1 : 0);
        // Moves the text to the heap when the next label would not fit. With 250 characters held,
        // a six-letter label needs 7 with its dot, and 257 is over 256. From then on the heap text
        // is the whole name and the inline part is stale.
        if (m_size + needed > inline_size && m_heap.empty())
            m_heap.append(array_const_ref<char>(m_inline, m_size));
        if (!m_heap.empty() || m_size + needed > inline_size) {
            if (m_size > 0)
                m_heap.push_back('.');
            m_heap.append(array_const_ref<char>(reinterpret_cast<const char*>(label), length));
        } else {
            if (m_size > 0)
                m_inline[m_size] = '.';
            // The label starts behind the dot, if there is one: after "www", a label of 7 has
            // needed = 8, the dot is at index 3 and the copy goes to 3 + 8 - 7 = 4.
            std::memcpy(m_inline + m_size + needed - length, label, size_t(length));
        }
        m_size += needed;
    }
    // The view points into this buffer, so it must be used or copied before the next append and
    // before the buffer goes away.
    array_const_ref<char> text() const noexcept
    {
        return m_heap.empty() ? array_const_ref<char>(m_inline, m_size) : array_const_ref<char>(m_heap);
    }

private:
    static constexpr int32_t inline_size = 256;
    char m_inline[inline_size];
    int32_t m_size = 0;
    array<char> m_heap;
};

// The two overloads let the read_labels template write into a string or a name_buffer. This one
// continues whatever the string already holds.
void append_label(string& name, const unsigned char* label, int32_t length)
{
    if (!name.empty())
        name.push_back('.');
    name.append(array_const_ref<char>(reinterpret_cast<const char*>(label), length));
}

void append_label(name_buffer& name, const unsigned char* label, int32_t length)
{
    name.append_label(label, length);
}

// Declared ahead because the two functions call each other. The nesting ends after one step, since
// read_labels_at passes a visited set and read_labels then follows pointers in its own loop.
template <typename Text>
bool read_labels_at(Text& name, array_const_ref<unsigned char> bytes, int32_t at);

// The labels of a name from `at`. Without `visited` the first pointer hands over to read_labels_at and
// `end` gets the offset past the name's bytes here; with it, pointers are followed in place and no offset is
// read twice.
template <typename Text>
bool read_labels(Text& name, array_const_ref<unsigned char> bytes, int32_t at, visited_offsets* visited, int32_t* end)
{
    // Running off the end is a failure: a name counts only once its zero byte or a pointer has
    // been reached. This also refuses a pointer whose target lies beyond the message.
    while (at < bytes.size()) {
        if (visited && !visited->insert(at))
            return false;
        const int32_t length = bytes[at];
        if (length == 0) {
            if (end)
                *end = at + 1;
            return true;
        }
        // The top two bits of the length byte tell the kinds apart: 00 is a label of up to 63
        // bytes, 11 a pointer, and the two values between are refused below.
        if (length < 64) {
            // The label must lie wholly inside the message before its bytes are read.
            if (bytes.size() - at - 1 < length)
                return false;
            append_label(name, bytes.data() + at + 1, length);
            at += 1 + length;
            continue;
        }
        if (length < 192 || at + 1 >= bytes.size())
            return false;
        // The low six bits and the next byte form a 14-bit offset from the start of the message:
        // C0 0C gives 12, the first byte after the header.
        const int32_t target = ((length & 0x3F) << 8) | bytes[at + 1];
        // A pointer ends the name, so the caller's cursor goes just past its two bytes, wherever
        // the target leads. A name at 40 made of the label "www" (4 bytes) and a pointer ends at
        // 46.
        if (!visited) {
            if (!read_labels_at(name, bytes, target))
                return false;
            *end = at + 2;
            return true;
        }
        // Stops loops: a pointer at offset 12 that holds C0 0C finds 12 already inserted at the
        // top of this round.
        if (visited->contains(target))
            return false;
        at = target;
    }
    return false;
}

template <typename Text>
bool read_labels_at(Text& name, array_const_ref<unsigned char> bytes, int32_t at)
{
    // The set is new for each name, since different names may share a suffix. Labels read before
    // the first pointer are not in it, so a pointer back to them is followed once and refused when
    // it comes round again.
    visited_offsets visited;
    return read_labels(name, bytes, at, &visited, nullptr);
}

template <typename Text>
bool read_name_into(Text& name, array_const_ref<unsigned char> bytes, int32_t& offset)
{
    // The caller's offset moves only on success. The text may hold the first labels of a failed
    // name, so callers pass a fresh buffer.
    int32_t end = 0;
    if (!read_labels(name, bytes, offset, nullptr, &end))
        return false;
    offset = end;
    return true;
}

// The names read so far in one parse, by the offset their text starts from: a name that is a pointer to one
// of them has its text already. A name's text depends on its offset alone, so sharing it changes nothing.
class recent_names
{
public:
    // The result points into the ring and holds only until a later add overwrites that entry; the
    // caller copies the view at once.
    const array_const_ref<char>* find(int32_t at) const noexcept
    {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_entries[i].at == at)
                return &m_entries[i].text;
        return nullptr;
    }
    // The oldest is forgotten, so that a long message costs no more per name than a short one.
    void add(int32_t at, array_const_ref<char> text) noexcept
    {
        // The ring wraps: the ninth name overwrites entry 0. The texts themselves stay in the
        // message, so views handed out earlier remain valid.
        m_entries[m_next] = {at, text};
        m_next = (m_next + 1) % capacity;
        m_count = std::min(m_count + 1, capacity);
    }

private:
    static constexpr int32_t capacity = 8;
    struct entry
    {
        int32_t at;
        array_const_ref<char> text;
    };
    // Only the first m_count entries have been filled, and find looks no further.
    entry m_entries[capacity];
    int32_t m_count = 0;
    int32_t m_next = 0;
};

// A question's or record's name into the message's texts; the cursor moves past it.
bool read_message_name(message& m, recent_names& recent, byte_reader& r, array_const_ref<char>& out)
{
    const array_const_ref<unsigned char> bytes = m.raw;
    const array_const_ref<unsigned char> rest = r.rest();
    if (rest.empty())
        return false;
    const bool pointer = rest[0] >= 192 && rest.size() >= 2;
    int32_t at = r.offset();
    // A name that is only a pointer is filed under its target, any other under its own offset. A
    // question's name read at 12 is filed under 12, so an answer whose name is C0 0C finds it and
    // shares the text.
    const int32_t from = pointer ? ((rest[0] & 0x3F) << 8) | rest[1] : at;
    if (pointer) {
        if (const array_const_ref<char>* known = recent.find(from)) {
            out = *known;
            return r.skip(2);
        }
    }
    name_buffer text;
    if (!read_name_into(text, bytes, at))
        return false;
    // The buffer ends with this call, so the text has to be copied into the message before a view
    // of it is given out.
    out = m.names.keep(text.text());
    recent.add(from, out);
    // Two bytes for a lone pointer, otherwise the labels up to and including the closing zero or
    // pointer.
    return r.skip(at - r.offset());
}

// The fixed fields after a question's name.
bool read_question(message& m, recent_names& recent, byte_reader& r, question& out)
{
    return read_message_name(m, recent, r, out.name) && r.u16(out.type) && r.u16(out.record_class);
}

bool read_record(message& m, recent_names& recent, byte_reader& r, resource_record& out)
{
    uint32_t ttl = 0;
    if (!read_message_name(m, recent, r, out.name) || !r.u16(out.type) || !r.u16(out.record_class) || !r.u32(ttl) ||
        !r.vector16(out.data, 0, 0xFFFF))
        return false;
    out.ttl = std::min(ttl, max_ttl);
    // The reader now stands just past the RDATA, so its size is taken off to get the start: 16
    // bytes ending at 60 began at 44.
    out.data_offset = r.offset() - out.data.size();
    return true;
}

template <typename Entry, typename Read>
bool read_entries(byte_reader& r, int32_t count, int32_t least_size, array<Entry>& out, Read read)
{
    // A count from the header is no promise: reserve only what the remaining bytes can hold.
    out.reserve(std::min(count, r.size() / least_size));
    // With 100 bytes left, a count of 65535 reserves room for 100 / 11 = 9 records and reading
    // fails when the bytes run out. The entry that failed stays in the array half filled, which is
    // harmless because parse then drops the whole message.
    for (int32_t i = 0; i < count; ++i)
        if (!read(r, out.emplace_back()))
            return false;
    return true;
}

// The text of the question's name at offset 12 of a wire message, its type and class.
bool read_first_question(array_const_ref<unsigned char> bytes, name_buffer& name, int32_t& type, int32_t& record_class)
{
    byte_reader r(bytes);
    int32_t at = header_size;
    // The name is read from the whole message, because pointers count from its start; the reader
    // is then moved by the same distance. A name of 17 bytes leaves `at` at 29 and the reader
    // skips 17.
    return r.skip(header_size) && read_name_into(name, bytes, at) && r.skip(at - header_size) && r.u16(type) &&
           r.u16(record_class);
}

int64_t remaining_seconds(const record_times& r) noexcept
{
    // No lifetime given shows as 0, like an expired one.
    if (r.time_to_live < 0)
        return 0;
    // Rounds down: 5000 ms with 1500 ms gone leaves 3500 ms, shown as 3.
    return std::max<int64_t>(0, r.time_to_live - r.received.elapsed_ms()) / 1000;
}

string ipv4_text(uint32_t value)
{
    string out;
    append_ipv4_text(out, value);
    return out;
}

string ipv6_text(const ipv6_address& value)
{
    string out;
    append_ipv6_text(out, value.groups);
    return out;
}

template <typename Record, typename Line>
string records_text_of(const shared_ptr<array<Record>>& records, array_const_ref<char> header, Line line)
{
    // None and an empty set read differently in the log: "nullptr" for the first, the header alone
    // for the second. Each line starts with its own line break, so the text does not end in one.
    if (!records)
        return string("nullptr");
    string out(header);
    for (const Record& r : *records)
        line(out, r, remaining_seconds(r));
    return out;
}

bool is_service_piece(array_const_ref<char> piece) noexcept
{
    // A piece is a letter followed by letters and digits: "E2U" passes, "2U" and an empty piece do
    // not.
    if (piece.empty() || !qor::hidden::is_ascii_alphanumeric(static_cast<unsigned char>(piece[0])) ||
        (piece[0] >= '0' && piece[0] <= '9'))
        return false;
    for (char c : piece)
        if (!qor::hidden::is_ascii_alphanumeric(static_cast<unsigned char>(c)))
            return false;
    return true;
}

address root(const char* host, uint32_t ipv4, std::initializer_list<uint16_t> ipv6)
{
    address a;
    a.host = string(host);
    a.ipv4 = ipv4;
    // The copy takes its length from the list, which must therefore not be longer than the
    // address's groups.
    std::copy(ipv6.begin(), ipv6.end(), a.ipv6.groups);
    a.port = 53;
    return a;
}

// Not owned: the installed list has to outlive its installation, as append_root_nameservers reads
// it on each call.
std::atomic<const array<address>*> test_roots{nullptr};
} // namespace

result client::make_query(array<unsigned char>& out, array_const_ref<char> name, record_type type) const
{
    out.clear();
    // Beyond the name's characters: 12 for the header, 1 for the first length byte, 1 for the
    // closing zero, 4 for type and class and 11 for the OPT record. The dots need no extra room,
    // as each becomes a length byte. "example.com" takes 11 + 29 = 40.
    out.reserve(name.size() + 29);
    // Identifier zero, the recursion desired flag, one question.
    out.append_uint16_be(0).append_uint16_be(0x0100).append_uint16_be(1);
    // No answers, no authorities, and one additional record, the OPT record written last.
    out.append_uint16_be(0).append_uint16_be(0).append_uint16_be(1);
    int32_t start = 0;
    for (;;) {
        int32_t end = start;
        while (end < name.size() && name[end] != '.')
            ++end;
        const int32_t length = end - start;
        // 64 would set the bits that mark other label types. The output then already holds the
        // start of a message, so it is usable only after `success`.
        if (length >= 64)
            return result::invalid_name;
        out.push_back(static_cast<unsigned char>(length));
        out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(name.data() + start), length));
        if (end >= name.size())
            break;
        start = end + 1;
    }
    out.push_back(0);
    out.append_uint16_be(uint16_t(type)).append_uint16_be(1);
    out.push_back(0);
    // An OPT record reuses the ordinary fields: the class carries the payload size, and the
    // lifetime carries the extended code and version, both zero here, and then the flags, where
    // 0x8000 asks for DNSSEC records. The last zero is the empty RDATA's length.
    out.append_uint16_be(uint16_t(record_types::opt)).append_uint16_be(udp_payload_size);
    out.append_uint16_be(0).append_uint16_be(m_options.dnssec_ok != 0 ? 0x8000 : 0).append_uint16_be(0);
    return result::success;
}

bool read_name(string& name, array_const_ref<unsigned char> bytes, int32_t& offset, block_carver* carver)
{
    // Gathered on the stack first, so that the string grows once.
    name_buffer text;
    if (!read_name_into(text, bytes, offset))
        return false;
    // Carving replaces the string's content, so it is done only when there is none to lose. The
    // dot below is added only between two texts that are not empty, so appending the root name
    // leaves no trailing dot.
    if (name.empty() && carver)
        name.assign_carved(text.text(), *carver);
    else if (name.empty() || text.text().empty())
        name.append(text.text());
    else
        name.push_back('.').append(text.text());
    return true;
}

// Writes straight into the string: when it returns false, the labels read up to the failure stay
// there, unlike with read_name. A string that already has text is continued after a dot.
bool read_name_at(string& name, array_const_ref<unsigned char> bytes, int32_t offset)
{
    return read_labels_at(name, bytes, offset);
}

array_const_ref<char> message::name_texts::keep(array_const_ref<char> text)
{
    // A text too long for what is left goes to a block, while later shorter ones may still fill
    // the inline rest.
    if (text.size() <= inline_size - m_used) {
        char* kept = m_inline + m_used;
        std::memcpy(kept, text.data(), size_t(text.size()));
        m_used += text.size();
        return array_const_ref<char>(kept, text.size());
    }
    // A block is never grown, so the texts in it stay where they are.
    if (m_more.empty() || m_more.back().capacity() - m_more.back().size() < text.size())
        m_more.emplace_back().reserve(std::max(4 * inline_size, text.size()));
    // This block has room for the text, either found or just reserved with at least 1024
    // characters, so the append does not move the texts that earlier views point to.
    array<char>& block = m_more.back();
    const int32_t first = block.size();
    block.append(text);
    return array_const_ref<char>(block.data() + first, text.size());
}

auto_ptr<message> message::parse(array_const_ref<unsigned char> input)
{
    // With 12 bytes present the header reads below cannot run out, which is why their results are
    // not checked.
    if (input.size() < header_size)
        return {};
    auto_ptr<message> m(new message);
    m->raw.assign(input);
    // Names and RDATA view the message's own copy.
    byte_reader r(m->raw);
    uint32_t flags = 0;
    int32_t counts[4] = {};
    r.u16(m->id);
    r.u16(flags);
    for (int32_t& count : counts)
        r.u16(count);
    // For flags of 0x8180 the top bit marks a response, opcode and response code are 0, and both
    // recursion bits are set.
    m->is_query = (flags & 0x8000) == 0;
    m->opcode = int32_t(flags >> 11) & 0x0F;
    m->authoritative = (flags & 0x0400) != 0;
    m->truncated = (flags & 0x0200) != 0;
    m->recursion_desired = (flags & 0x0100) != 0;
    m->recursion_available = (flags & 0x80) != 0;
    m->response_code = int32_t(flags) & 0x0F;
    // One ring for all four sections, so that records can share the names of the question and of
    // earlier records.
    recent_names recent;
    const auto record = [&](byte_reader& at, resource_record& out) { return read_record(*m, recent, at, out); };
    // The order is that of the wire, each section starting where the one before ended. One bad
    // entry, or a count higher than the entries present, rejects the whole message; bytes after
    // the last section are ignored.
    if (!read_entries(r, counts[0], least_question_size, m->questions,
                      [&](byte_reader& at, question& out) { return read_question(*m, recent, at, out); }) ||
        !read_entries(r, counts[1], least_record_size, m->answers, record) ||
        !read_entries(r, counts[2], least_record_size, m->authorities, record) ||
        !read_entries(r, counts[3], least_record_size, m->additionals, record))
        return {};
    return m;
}

bool same_question(array_const_ref<unsigned char> query, array_const_ref<unsigned char> answer)
{
    name_buffer asked;
    name_buffer got;
    int32_t asked_type = 0;
    int32_t asked_class = 0;
    int32_t got_type = 0;
    int32_t got_class = 0;
    // Only the first question of each is read and the counts are not consulted. A message too
    // short or malformed to yield a question matches nothing.
    return read_first_question(query, asked, asked_type, asked_class) &&
           read_first_question(answer, got, got_type, got_class) && asked_type == got_type &&
           asked_class == got_class && array_const_ref<char>::equals_nocase(asked.text(), got.text());
}

string records_text(const shared_ptr<array<a::record>>& records)
{
    return records_text_of(records, "TTL     IPv4", [](string& out, const a::record& r, int64_t ttl) {
        format_append(out, "\n%{-6d}  %{}", ttl, ipv4_text(r.address));
    });
}

string records_text(const shared_ptr<array<aaaa::record>>& records)
{
    return records_text_of(records, "TTL     IPv6", [](string& out, const aaaa::record& r, int64_t ttl) {
        format_append(out, "\n%{-6d}  %{}", ttl, ipv6_text(r.address));
    });
}

string records_text(const shared_ptr<array<mx::record>>& records)
{
    return records_text_of(records, "TTL         P  Host", [](string& out, const mx::record& r, int64_t ttl) {
        format_append(out, "\n%{-6d}  %{5d}  %{}", ttl, r.preference, r.exchange);
    });
}

string records_text(const shared_ptr<array<srv::record>>& records)
{
    return records_text_of(
        records, "TTL         P      W  Host:Port", [](string& out, const srv::record& r, int64_t ttl) {
            format_append(out, "\n%{-6d}  %{5d}  %{5d}  %{}:%{d}", ttl, r.priority, r.weight, r.target, r.port);
            // The target's addresses follow on lines of their own, each with its own remaining
            // lifetime; the spaces fill the priority and weight columns so that they stand beneath
            // the target.
            for (const a::record& glue : r.a_records)
                format_append(out, "\n%{-6d}                %{}", remaining_seconds(glue), ipv4_text(glue.address));
            for (const aaaa::record& glue : r.aaaa_records)
                format_append(out, "\n%{-6d}                %{}", remaining_seconds(glue), ipv6_text(glue.address));
        });
}

string records_text(const shared_ptr<array<naptr::record>>& records)
{
    return records_text_of(records, "TTL         O      P  Flags, Services, Regexp, Replacement",
                           [](string& out, const naptr::record& r, int64_t ttl) {
                               // Joins what parse_services took apart: "E2U" and "sip" become
                               // "E2U+sip" again.
                               string services(r.service);
                               for (const string& more : r.more_services)
                                   services.push_back('+').append(more);
                               format_append(out, "\n%{-6d}  %{5d}  %{5d}  %{}, %{}, %{}, %{}", ttl, r.order,
                                             r.preference, r.flags, services, r.regexp, r.replacement);
                           });
}

bool naptr::parse_services(record& out, array_const_ref<char> services)
{
    array<array_const_ref<char>> pieces;
    str::split_to_refs(services, pieces, "+", -1, true);
    // Only the first piece may be empty; is_service_piece refuses an empty one in any later place.
    if (!pieces[0].empty() && !is_service_piece(pieces[0]))
        return false;
    for (int32_t i = 1; i < pieces.size(); ++i)
        if (!is_service_piece(pieces[i]))
            return false;
    // Written only after all pieces have passed, so a false result leaves the record as it was.
    out.service = string(pieces[0]);
    out.more_services.clear();
    for (int32_t i = 1; i < pieces.size(); ++i)
        out.more_services.emplace_back(pieces[i]);
    return true;
}

array_const_ref<address> root_nameservers()
{
    // Built once, at the first call, and kept until the program ends, so the returned view stays
    // valid.
    static const address table[] = {
        root("a.root-servers.net", 0xC6290004, {0x2001, 0x503, 0xba3e, 0, 0, 0, 2, 0x30}),
        root("b.root-servers.net", 0xAAF7AA02, {0x2801, 0x1b8, 0x10, 0, 0, 0, 0, 0xb}),
        root("c.root-servers.net", 0xC021040C, {0x2001, 0x500, 2, 0, 0, 0, 0, 0xc}),
        root("d.root-servers.net", 0xC7075B0D, {0x2001, 0x500, 0x2d, 0, 0, 0, 0, 0xd}),
        root("e.root-servers.net", 0xC0CBE60A, {0x2001, 0x500, 0xa8, 0, 0, 0, 0, 0xe}),
        root("f.root-servers.net", 0xC00505F1, {0x2001, 0x500, 0x2f, 0, 0, 0, 0, 0xf}),
        root("g.root-servers.net", 0xC0702404, {0x2001, 0x500, 0x12, 0, 0, 0, 0, 0xd0d}),
        root("h.root-servers.net", 0xC661BE35, {0x2001, 0x500, 1, 0, 0, 0, 0, 0x53}),
        root("i.root-servers.net", 0xC0249411, {0x2001, 0x7fe, 0, 0, 0, 0, 0, 0x53}),
        root("j.root-servers.net", 0xC03A801E, {0x2001, 0x503, 0xc27, 0, 0, 0, 2, 0x30}),
        root("k.root-servers.net", 0xC1000E81, {0x2001, 0x7fd, 0, 0, 0, 0, 0, 1}),
        root("l.root-servers.net", 0xC707532A, {0x2001, 0x500, 0x9f, 0, 0, 0, 0, 0x42}),
        root("m.root-servers.net", 0xCA0C1B21, {0x2001, 0xdc3, 0, 0, 0, 0, 0, 0x35}),
    };
    // The count has to match the number of rows above.
    return array_const_ref<address>(table, 13);
}

void append_root_nameservers(array<address>& out)
{
    // An installed list stands in for the whole table, even when it is empty. What `out` already
    // holds is kept.
    const array<address>* replaced = test_roots.load();
    out.append(replaced ? array_const_ref<address>(*replaced) : root_nameservers());
}

const array<address>* hidden::install_test_root_nameservers(const array<address>* roots) noexcept
{
    // Swapping in one step hands back the earlier list, so a test can reinstall it when done.
    return test_roots.exchange(roots);
}
} // namespace qor::network::dns
