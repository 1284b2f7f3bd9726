#include "sip/qor_net_sip_layer_message_grammar.h"

#include <cstring>

namespace qor::network::sip::layer::message::grammar
{
// A rule's alternative: its left side, the symbols on the right, how it records, its recorded children.
struct production
{
    uint8_t lhs;
    uint8_t length;
    uint8_t mode;
    uint8_t children;
    uint8_t rule;
};

struct grammar_tables
{
    const uint8_t* atoms;
    const production* productions;
    const int16_t* actions;
    const int16_t* gotos;
    int32_t atom_count;
    int32_t nonterminal_count;
};

namespace
{
// Production modes: record nothing, record a new match, or extend the match of a left-recursive run.
enum : uint8_t
{
    record_none = 0,
    record_new = 1,
    record_extend = 2
};

// Action values: above these, a shift that completes a production, and a run's step in place.
constexpr int32_t shift_reduce = 8192;
constexpr int32_t loop = 16384;

#include "sip/qor_net_sip_layer_message_grammar_tables.inc"
} // namespace

const match* match::child(grammar::rule wanted) const noexcept
{
    for (const match* m = first_child; m; m = m->next_sibling)
        if (m->rule == wanted)
            return m;
    return nullptr;
}

automaton::automaton(grammar::kind which) : m_kind(int32_t(which)), m_stack(m_inline_stack), m_capacity(inline_depth)
{
    restart();
}

automaton::automaton(grammar::kind which, array<match>&& matches)
    : m_kind(int32_t(which)), m_stack(m_inline_stack), m_capacity(inline_depth), m_matches(std::move(matches))
{
    restart();
}

void automaton::restart()
{
    m_status = grammar::status::running;
    // The bottom entry: start offset 0, the start state.
    m_stack[0] = 0;
    m_stack[1] = 0;
    m_depth = 2;
    m_matches.pop_back(m_matches.size());
}

int32_t* automaton::grow(int32_t used)
{
    array<int32_t> larger;
    larger.resize(m_capacity * 2);
    std::memcpy(larger.data(), m_stack, size_t(used) * sizeof(int32_t));
    m_heap_stack = std::move(larger);
    m_stack = m_heap_stack.data();
    m_capacity = m_heap_stack.size();
    return m_stack;
}

void automaton::reserve(int32_t text_length)
{
    m_matches.reserve(text_length / 4 + 8);
}

// Inlined into the byte loop, which calls it for every byte that a run does not take; the loop keeps the
// stack and its depth in locals and stores them once at the end. The tables come as the caller's local copy,
// as the stores to the stack could otherwise alias their sizes. Returns the state on top afterwards, or -1
// once the automaton has accepted or failed.
[[gnu::always_inline]] inline int32_t automaton::advance(const grammar_tables& t, int32_t*& stack, int32_t& depth,
                                                         int32_t offset, int32_t atom)
{
    int32_t state = stack[depth - 1];
    for (;;) {
        const int32_t action = t.actions[state * t.atom_count + atom];
        // Reductions are the most frequent steps here (a run's bytes rarely come this way): tested first.
        if (action < -1) {
            const production p = t.productions[-action - 1];
            depth -= 2 * p.length;
            const int32_t start = p.length ? stack[depth] : offset;
            if (p.mode == record_new)
                m_matches.push_back(match{grammar::rule(p.rule), start, offset, p.children, nullptr, nullptr});
            else if (p.mode == record_extend)
                m_matches[m_matches.size() - 1].end = offset;
            state = t.gotos[stack[depth - 1] * t.nonterminal_count + p.lhs];
            if (depth + 2 > m_capacity)
                stack = grow(depth);
            stack[depth] = start;
            stack[depth + 1] = state;
            depth += 2;
            continue;
        }
        if (action >= loop) {
            // A run takes one more byte and stays in its state.
            if (t.productions[action - loop].mode == record_extend)
                m_matches[m_matches.size() - 1].end = offset + 1;
            return state;
        }
        if (action >= shift_reduce) {
            // The shifted byte completes the production at once: it is not pushed.
            const production p = t.productions[action - shift_reduce];
            depth -= 2 * (p.length - 1);
            const int32_t start = p.length > 1 ? stack[depth] : offset;
            if (p.mode == record_new)
                m_matches.push_back(match{grammar::rule(p.rule), start, offset + 1, p.children, nullptr, nullptr});
            else if (p.mode == record_extend)
                m_matches[m_matches.size() - 1].end = offset + 1;
            state = t.gotos[stack[depth - 1] * t.nonterminal_count + p.lhs];
            if (depth + 2 > m_capacity)
                stack = grow(depth);
            stack[depth] = start;
            stack[depth + 1] = state;
            depth += 2;
            return state;
        }
        if (action > 0) {
            if (depth + 2 > m_capacity)
                stack = grow(depth);
            state = action - 1;
            stack[depth] = offset;
            stack[depth + 1] = state;
            depth += 2;
            return state;
        }
        m_status = action ? grammar::status::accepted : grammar::status::failed;
        return -1;
    }
}

void automaton::feed(int32_t offset, uint32_t byte)
{
    if (m_status != grammar::status::running) {
        m_status = grammar::status::failed;
        return;
    }
    const grammar_tables t = all_tables[m_kind];
    int32_t* stack = m_stack;
    int32_t depth = m_depth;
    advance(t, stack, depth, offset, byte >= end_mark ? t.atom_count - 1 : t.atoms[byte]);
    m_depth = depth;
}

bool automaton::feed_text(array_const_ref<char> text)
{
    const grammar_tables t = all_tables[m_kind];
    const uint8_t* atoms = t.atoms;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const int32_t size = text.size();
    int32_t* stack = m_stack;
    int32_t depth = m_depth;
    int32_t state = stack[depth - 1];
    for (int32_t i = 0; i < size; ++i) {
        const int32_t atom = atoms[bytes[i]];
        const int16_t* row = t.actions + state * t.atom_count;
        const int32_t action = row[atom];
        if (action >= loop) {
            // A run stays in its state: take every byte that continues it at once.
            int32_t end = i + 1;
            while (end < size && row[atoms[bytes[end]]] == action)
                ++end;
            if (t.productions[action - loop].mode == record_extend)
                m_matches[m_matches.size() - 1].end = end;
            i = end - 1;
            continue;
        }
        state = advance(t, stack, depth, i, atom);
        if (state < 0)
            break;
    }
    m_depth = depth;
    return m_status == grammar::status::running;
}

void automaton::take_matches(array<match>& out)
{
    const bool accepted = m_status == grammar::status::accepted && !m_matches.empty();
    if (accepted)
        fold_matches(m_matches);
    // The storage goes with the matches, so that a caller's array keeps it for the next text.
    out = std::move(m_matches);
    if (!accepted)
        out.pop_back(out.size());
    restart();
}

sip_uri_automaton::sip_uri_automaton()
    : m_with_userinfo(kind::sip_uri_with_userinfo), m_without_userinfo(kind::sip_uri_without_userinfo)
{
}

void sip_uri_automaton::feed(int32_t offset, uint32_t byte)
{
    if (m_with_userinfo.status() != grammar::status::failed)
        m_with_userinfo.feed(offset, byte);
    if (m_without_userinfo.status() != grammar::status::failed)
        m_without_userinfo.feed(offset, byte);
}

grammar::status sip_uri_automaton::status() const noexcept
{
    const grammar::status a = m_with_userinfo.status();
    const grammar::status b = m_without_userinfo.status();
    if (a == grammar::status::running || b == grammar::status::running)
        return grammar::status::running;
    if (a == grammar::status::accepted || b == grammar::status::accepted)
        return grammar::status::accepted;
    return grammar::status::failed;
}

void sip_uri_automaton::take_matches(array<match>& out)
{
    if (m_with_userinfo.status() == grammar::status::accepted) {
        m_with_userinfo.take_matches(out);
        array<match> unused;
        m_without_userinfo.take_matches(unused);
    } else {
        m_without_userinfo.take_matches(out);
        array<match> unused;
        m_with_userinfo.take_matches(unused);
    }
}

void fold_matches(array<match>& matches)
{
    // The unclaimed matches, inline for the usual short texts. The count and the work list are locals, so
    // that the links stored into the matches need not be read back.
    const int32_t count = matches.size();
    match* inline_work[256];
    array<match*> heap_work;
    match** work = inline_work;
    if (count > 256) {
        heap_work.resize(count);
        work = heap_work.data();
    }
    int32_t top = 0;
    match* all = matches.begin();
    for (int32_t i = 0; i < count; ++i) {
        match& m = all[i];
        const int32_t n = int32_t(m.children);
        const int32_t first = top - n;
        if (n) {
            m.first_child = work[first];
            for (int32_t k = first; k + 1 < top; ++k)
                work[k]->next_sibling = work[k + 1];
            work[top - 1]->next_sibling = nullptr;
        } else {
            m.first_child = nullptr;
        }
        top = first;
        work[top++] = &m;
    }
}

namespace
{
// Arrays kept per thread between recognitions; a header nests at most an address and its URI, so a few
// suffice. One grown past 1024 matches (a text of about 4 KiB) is freed, so a thread keeps at most 128 KiB.
constexpr int32_t spare_count = 4;
constexpr int32_t largest_kept_capacity = 1024;

// Set once the thread's spares are destroyed: scratch arrays ended later in the thread's exit are freed.
constinit thread_local bool spares_gone = false;

struct spare_matches
{
    ~spare_matches() { spares_gone = true; }

    array<match> arrays[spare_count];
    int32_t count = 0;
};

thread_local spare_matches spares;
} // namespace

match_scratch::match_scratch() noexcept
{
    if (!spares_gone && spares.count > 0)
        m_matches = std::move(spares.arrays[--spares.count]);
}

match_scratch::~match_scratch()
{
    if (!spares_gone && spares.count < spare_count && m_matches.capacity() > 0 &&
        m_matches.capacity() <= largest_kept_capacity) {
        m_matches.pop_back(m_matches.size());
        spares.arrays[spares.count++] = std::move(m_matches);
    }
}

namespace
{
// The byte classes of the scanners, one bit each.
enum : uint16_t
{
    user_class = 1 << 0,
    password_class = 1 << 1,
    host_class = 1 << 2,
    param_class = 1 << 3,
    digit_class = 1 << 4,
    token_class = 1 << 5,
    scheme_class = 1 << 6,
    display_class = 1 << 7,
    uri_class = 1 << 8,
    bare_uri_class = 1 << 9,
    quoted_class = 1 << 10,
    white_class = 1 << 11,
    hex_class = 1 << 12,
    alpha_class = 1 << 13,
};

constexpr bool among(int c, const char* set) noexcept
{
    for (; *set; ++set)
        if (c == *set)
            return true;
    return false;
}

struct byte_classes
{
    uint16_t of[256] = {};

    constexpr byte_classes()
    {
        for (int c = 0; c < 256; ++c) {
            const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool digit = c >= '0' && c <= '9';
            const bool alnum = alpha || digit;
            const bool mark = among(c, "!'()*-._~");
            uint16_t bits = 0;
            if (alnum || mark || among(c, "#$%&+,/;=?"))
                bits |= user_class;
            if (alnum || mark || among(c, "$%&+,="))
                bits |= password_class;
            if (alnum || among(c, "!%'*+-._~`"))
                bits |= host_class | token_class | display_class;
            if (alnum || mark || among(c, "$%&+/:[]"))
                bits |= param_class;
            if (digit)
                bits |= digit_class;
            if (alnum || among(c, "+-."))
                bits |= scheme_class;
            const bool uri_common = alnum || mark || among(c, " \t#[]");
            if (uri_common || among(c, "$&+,/:;=?@"))
                bits |= uri_class;
            if (uri_common || among(c, "$&+/:=?@"))
                bits |= bare_uri_class;
            if (c == 0x09 || c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
                c >= 0x80)
                bits |= quoted_class;
            if (c == ' ' || c == '\t')
                bits |= white_class;
            if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
                bits |= hex_class;
            if (alpha)
                bits |= alpha_class;
            of[c] = bits;
        }
    }
};

constexpr byte_classes classes;

// Reads the usual shapes of texts into their parts; anything else is left to the automaton.
class shape_reader
{
public:
    explicit shape_reader(array_const_ref<char> text) noexcept
        : m_bytes(reinterpret_cast<const unsigned char*>(text.data())), m_size(text.size())
    {
    }

    bool sip_uri(bool with_userinfo, sip_uri_parts& out) const noexcept;
    // One address or Via value from `at`, its parameters appended to `parameters`: the end, or -1.
    int32_t address(int32_t at, address_parts& out, parameter_parts& parameters) const noexcept;
    int32_t via_parm(int32_t at, via_parts& out, parameter_parts& parameters) const noexcept;
    // Items separated by "," and optional white space, each read by `item` from its start (giving its end, or
    // -1), up to the end of the text; false past `most` items.
    template <typename Item>
    bool comma_list(int32_t most, Item item) const;
    template <typename Item, typename Read>
    bool list(list_parts<Item>& out, Read read) const;

    int32_t size() const noexcept { return m_size; }

private:
    bool is(int32_t at, uint16_t wanted) const noexcept { return at < m_size && (classes.of[m_bytes[at]] & wanted); }
    bool at_byte(int32_t at, char c) const noexcept { return at < m_size && m_bytes[at] == uint8_t(c); }
    int32_t skip(int32_t at, uint16_t wanted) const noexcept
    {
        while (at < m_size && (classes.of[m_bytes[at]] & wanted))
            ++at;
        return at;
    }
    // A run of the class from `at` into `out`, `at` moved past it: false when it is empty.
    bool run(int32_t& at, uint16_t wanted, text_span& out) const noexcept
    {
        out.start = at;
        at = skip(at, wanted);
        out.end = at;
        return at != out.start;
    }
    // A run of URI bytes of the class, with escapes; the end, or -1.
    int32_t uri_chars(int32_t at, uint16_t wanted) const noexcept;
    // The parameters of an address or a Via from `at` (";" first): the end, or -1.
    int32_t parameters(int32_t at, parameter_parts& out) const noexcept;

    const unsigned char* m_bytes;
    int32_t m_size;
};

bool shape_reader::sip_uri(bool with_userinfo, sip_uri_parts& out) const noexcept
{
    if (!(m_size > 4 && (m_bytes[0] | 0x20) == 's' && (m_bytes[1] | 0x20) == 'i' && (m_bytes[2] | 0x20) == 'p'))
        return false;
    int32_t at = (m_bytes[3] | 0x20) == 's' ? 4 : 3;
    if (!at_byte(at, ':'))
        return false;
    out.scheme_end = ++at;
    out.userinfo = with_userinfo;
    out.has_password = false;
    out.user = out.password = {at, at};
    if (with_userinfo) {
        if (!run(at, user_class, out.user))
            return false;
        if (at_byte(at, ':')) {
            run(++at, password_class, out.password);
            out.has_password = true;
        }
        if (!at_byte(at, '@'))
            return false;
        ++at;
    }
    if (!run(at, host_class, out.host))
        return false;
    out.port_count = 0;
    while (out.port_count < 2 && at_byte(at, ':'))
        if (!run(++at, digit_class, out.ports[out.port_count++]))
            return false;
    parameter_parts& parameters = out.parameters;
    parameters.count = 0;
    while (at_byte(at, ';')) {
        if (parameters.count == parameter_parts::most)
            return false;
        parameter_part& parameter = parameters.items[parameters.count++];
        parameter.start = at;
        if (!run(++at, param_class, parameter.name))
            return false;
        parameter.valued = at_byte(at, '=');
        if (parameter.valued && !run(++at, param_class, parameter.value))
            return false;
        parameter.end = at;
    }
    return at == m_size;
}

int32_t shape_reader::uri_chars(int32_t at, uint16_t wanted) const noexcept
{
    for (;;) {
        at = skip(at, wanted);
        if (!at_byte(at, '%'))
            return at;
        if (!is(at + 1, hex_class) || !is(at + 2, hex_class))
            return -1;
        at += 3;
    }
}

int32_t shape_reader::parameters(int32_t at, parameter_parts& out) const noexcept
{
    while (at_byte(at, ';')) {
        if (out.count == parameter_parts::most)
            return -1;
        parameter_part& parameter = out.items[out.count++];
        parameter.start = at;
        at = skip(at + 1, white_class);
        if (!run(at, token_class, parameter.name))
            return -1;
        at = skip(at, white_class);
        parameter.valued = at_byte(at, '=');
        if (parameter.valued) {
            const int32_t value = skip(at + 1, white_class);
            if (at_byte(value, '"')) {
                at = skip(value + 1, quoted_class);
                if (!at_byte(at, '"'))
                    return -1;
                ++at;
            } else {
                at = skip(value, token_class);
                while (at_byte(at, ':'))
                    at = skip(at + 1, token_class);
                if (at == value || at_byte(at, '['))
                    return -1;
            }
            parameter.value = {value, at};
            at = skip(at, white_class);
        }
        parameter.end = at;
    }
    return at;
}

int32_t shape_reader::address(int32_t at, address_parts& out, parameter_parts& parameters) const noexcept
{
    out.start = at;
    out.has_display = false;
    out.quoted = false;
    out.bare = false;
    out.first_parameter = parameters.count;
    if (at_byte(at, '"')) {
        at = skip(at + 1, quoted_class);
        if (!at_byte(at, '"'))
            return -1;
        out.written = {out.start, ++at};
        at = skip(at, white_class);
        out.has_display = out.quoted = true;
        out.display_end = at;
    } else if (!at_byte(at, '<')) {
        if (!is(at, display_class) || at_byte(at, '*'))
            return -1;
        const int32_t words = skip(at, display_class | white_class);
        if (at_byte(words, ':')) {
            // A bare URI: the scheme is a letter and scheme bytes, and the URI runs to a parameter or the next
            // address.
            if (!is(at, alpha_class) || skip(at, scheme_class) != words)
                return -1;
            at = uri_chars(words + 1, bare_uri_class);
            if (at <= words + 1)
                return -1;
            out.bare = true;
            out.uri = {out.start, at};
            at = this->parameters(at, parameters);
            out.parameter_count = parameters.count - out.first_parameter;
            return at;
        }
        if (!at_byte(words, '<'))
            return -1;
        out.written = {out.start, words};
        out.has_display = true;
        out.display_end = words;
        at = words;
    }
    if (!at_byte(at, '<'))
        return -1;
    const int32_t uri_start = ++at;
    if (!is(at, alpha_class))
        return -1;
    at = skip(at, scheme_class);
    if (!at_byte(at, ':'))
        return -1;
    const int32_t rest = ++at;
    at = uri_chars(at, uri_class);
    if (at <= rest || !at_byte(at, '>'))
        return -1;
    out.uri = {uri_start, at};
    at = skip(at + 1, white_class);
    out.name_addr_end = at;
    at = this->parameters(at, parameters);
    out.parameter_count = parameters.count - out.first_parameter;
    return at;
}

int32_t shape_reader::via_parm(int32_t at, via_parts& out, parameter_parts& parameters) const noexcept
{
    out.start = at;
    if (!run(at, token_class, out.protocol))
        return -1;
    for (text_span* part : {&out.version, &out.transport}) {
        at = skip(at, white_class);
        if (!at_byte(at, '/'))
            return -1;
        at = skip(at + 1, white_class);
        if (!run(at, token_class, *part))
            return -1;
    }
    const int32_t host = skip(at, white_class);
    if (host == at)
        return -1;
    at = host;
    if (!run(at, token_class, out.host))
        return -1;
    at = skip(at, white_class);
    out.port_count = 0;
    while (out.port_count < 2 && at_byte(at, ':')) {
        at = skip(at + 1, white_class);
        if (!run(at, digit_class, out.ports[out.port_count++]))
            return -1;
        at = skip(at, white_class);
    }
    out.sent_by_end = at;
    out.first_parameter = parameters.count;
    at = this->parameters(at, parameters);
    out.parameter_count = parameters.count - out.first_parameter;
    return at;
}

template <typename Item>
bool shape_reader::comma_list(int32_t most, Item item) const
{
    int32_t count = 0;
    int32_t at = 0;
    for (;;) {
        if (count == most)
            return false;
        ++count;
        at = item(at);
        if (at < 0)
            return false;
        if (!at_byte(at, ','))
            break;
        at = skip(at + 1, white_class);
    }
    return at == m_size;
}

template <typename Item, typename Read>
bool shape_reader::list(list_parts<Item>& out, Read read) const
{
    out.count = 0;
    out.parameters.count = 0;
    return comma_list(list_parts<Item>::most_items,
                      [&](int32_t at) { return (this->*read)(at, out.items[out.count++], out.parameters); });
}

// Records the matches that the automaton would record for the usual shapes, in the order it would complete
// them. The lists that the grammars write right-recursively are completed innermost first, after all their items.
class scanner
{
public:
    scanner(array_const_ref<char> text, array<match>& out) noexcept : m_reader(text), m_out(out) {}

    bool sip_uri(bool with_userinfo);
    bool address_list();
    bool via_list();
    // One append per run of matches rather than one call per match.
    void flush()
    {
        m_out.append(array_const_ref<match>(m_buffer, m_recorded));
        m_recorded = 0;
    }

private:
    static constexpr int32_t most_items = 32;

    void record(grammar::rule r, int32_t start, int32_t end, uint32_t children)
    {
        if (m_recorded == buffered) [[unlikely]]
            flush();
        m_buffer[m_recorded++] = match{r, start, end, children, nullptr, nullptr};
    }
    void record(grammar::rule r, text_span span) { record(r, span.start, span.end, 0); }

    // The empty list after the items that started at `starts`, then each list from the innermost out.
    void record_list(grammar::rule r, const int32_t* starts, int32_t count, int32_t end, bool empty_last)
    {
        if (empty_last)
            record(r, end, end, 0);
        for (int32_t i = count - 1; i >= 0; --i)
            record(r, starts[i], end, empty_last || i + 1 < count ? 2 : 1);
    }
    struct parameter_rules
    {
        grammar::rule name;
        grammar::rule value;
        grammar::rule parameter;
        grammar::rule list;
    };
    static constexpr parameter_rules address_parameters{rule::address_param_name, rule::address_param_value,
                                                        rule::address_param, rule::address_params};
    static constexpr parameter_rules via_parameters{rule::via_param_name, rule::via_param_value, rule::via_param,
                                                    rule::via_params};
    static constexpr parameter_rules uri_parameters{rule::sip_param_name, rule::sip_param_value,
                                                    rule::sip_uri_parameter, rule::sip_uri_parameters};
    // The parameters, each from its name, then their lists ending at `end`.
    void record_parameters(const parameter_part* parameters, int32_t count, int32_t end, const parameter_rules& rules);
    // The matches of an item before its parameters.
    void record_head(const address_parts& parts);
    void record_head(const via_parts& parts);
    // One item read by the reader's `read` from `at`, its parameters and the item itself as `closing` with
    // that many children: the end, or -1.
    template <typename Parts>
    int32_t item(int32_t at, int32_t (shape_reader::*read)(int32_t, Parts&, parameter_parts&) const noexcept,
                 const parameter_rules& rules, grammar::rule closing, uint32_t children);
    // The items of a comma-separated list, each read by `item`, then their lists as `list`.
    template <typename Item>
    bool items(grammar::rule list, Item item);

    // Matches are gathered here and appended in runs rather than one call each.
    static constexpr int32_t buffered = 128;

    shape_reader m_reader;
    array<match>& m_out;
    int32_t m_recorded = 0;
    match m_buffer[buffered];
};

void scanner::record_parameters(const parameter_part* parameters, int32_t count, int32_t end,
                                const parameter_rules& rules)
{
    int32_t starts[parameter_parts::most];
    for (int32_t i = 0; i < count; ++i) {
        const parameter_part& parameter = parameters[i];
        starts[i] = parameter.start;
        record(rules.name, parameter.name);
        if (parameter.valued)
            record(rules.value, parameter.value);
        record(rules.parameter, parameter.name.start, parameter.end, parameter.valued ? 2 : 1);
    }
    record_list(rules.list, starts, count, end, true);
}

bool scanner::sip_uri(bool with_userinfo)
{
    sip_uri_parts parts;
    if (!m_reader.sip_uri(with_userinfo, parts))
        return false;
    record(rule::sip_scheme, 0, parts.scheme_end, 0);
    if (with_userinfo) {
        record(rule::sip_user, parts.user);
        if (parts.has_password)
            record(rule::sip_password, parts.password);
        record(rule::sip_userinfo, parts.user.start, parts.host.start, parts.has_password ? 2 : 1);
    }
    record(rule::sip_hostname, parts.host);
    record(rule::sip_host, parts.host.start, parts.host.end, 1);
    for (int32_t i = 0; i < parts.port_count; ++i)
        record(rule::sip_port, parts.ports[i]);
    const int32_t hostport_end = parts.port_count ? parts.ports[parts.port_count - 1].end : parts.host.end;
    record(rule::sip_hostport, parts.host.start, hostport_end, 1 + uint32_t(parts.port_count));
    record_parameters(parts.parameters.items, parts.parameters.count, m_reader.size(), uri_parameters);
    record(with_userinfo ? rule::sip_uri_with_userinfo : rule::sip_uri_without_userinfo, 0, m_reader.size(),
           with_userinfo ? 4 : 3);
    return true;
}

void scanner::record_head(const address_parts& parts)
{
    if (parts.bare) {
        record(rule::address_bare_addr_spec, parts.uri);
        return;
    }
    if (parts.has_display) {
        record(parts.quoted ? rule::address_quoted_string : rule::address_display_words, parts.written);
        record(rule::address_display_name, parts.start, parts.display_end, 1);
    }
    record(rule::address_addr_spec, parts.uri);
    record(rule::address_name_addr, parts.start, parts.name_addr_end, parts.has_display ? 2 : 1);
}

void scanner::record_head(const via_parts& parts)
{
    record(rule::via_protocol_name, parts.protocol);
    record(rule::via_protocol_version, parts.version);
    record(rule::via_transport, parts.transport);
    record(rule::via_sent_protocol, parts.start, parts.transport.end, 3);
    record(rule::via_host, parts.host);
    for (int32_t i = 0; i < parts.port_count; ++i)
        record(rule::via_port, parts.ports[i]);
    record(rule::via_sent_by, parts.host.start, parts.sent_by_end, 1 + uint32_t(parts.port_count));
}

template <typename Parts>
int32_t scanner::item(int32_t at, int32_t (shape_reader::*read)(int32_t, Parts&, parameter_parts&) const noexcept,
                      const parameter_rules& rules, grammar::rule closing, uint32_t children)
{
    Parts parts;
    parameter_parts parameters;
    at = (m_reader.*read)(at, parts, parameters);
    if (at < 0)
        return -1;
    record_head(parts);
    record_parameters(parameters.items, parameters.count, at, rules);
    record(closing, parts.start, at, children);
    return at;
}

template <typename Item>
bool scanner::items(grammar::rule list, Item item)
{
    int32_t starts[most_items];
    int32_t count = 0;
    if (!m_reader.comma_list(most_items, [&](int32_t at) {
            starts[count++] = at;
            return item(at);
        }))
        return false;
    record_list(list, starts, count, m_reader.size(), false);
    return true;
}

bool scanner::address_list()
{
    if (!items(rule::address_addresses, [this](int32_t at) {
            return item(at, &shape_reader::address, address_parameters, rule::address_address, 2);
        }))
        return false;
    record(rule::address_list, 0, m_reader.size(), 1);
    return true;
}

bool scanner::via_list()
{
    return items(rule::via_list,
                 [this](int32_t at) { return item(at, &shape_reader::via_parm, via_parameters, rule::via_parm, 3); });
}
} // namespace

bool read_sip_uri(array_const_ref<char> text, bool with_userinfo, sip_uri_parts& out) noexcept
{
    return shape_reader(text).sip_uri(with_userinfo, out);
}

bool read_address_list(array_const_ref<char> text, list_parts<address_parts>& out) noexcept
{
    return shape_reader(text).list(out, &shape_reader::address);
}

bool read_via_list(array_const_ref<char> text, list_parts<via_parts>& out) noexcept
{
    return shape_reader(text).list(out, &shape_reader::via_parm);
}

bool scan(grammar::kind which, array_const_ref<char> text, array<match>& out)
{
    out.pop_back(out.size());
    out.reserve(text.size() / 4 + 8);
    scanner reader(text, out);
    bool done = false;
    // Only userinfo may hold "@", so each reading of a sip URI accepts only the texts of its own automaton.
    if (which == kind::sip_uri_with_userinfo || which == kind::sip_uri_without_userinfo) {
        done = reader.sip_uri(which == kind::sip_uri_with_userinfo);
    } else if (which == kind::address_list) {
        done = reader.address_list();
    } else if (which == kind::via_list) {
        done = reader.via_list();
    }
    if (!done) {
        out.pop_back(out.size());
        return false;
    }
    reader.flush();
    fold_matches(out);
    return true;
}

bool recognize(grammar::kind which, array_const_ref<char> text, array<match>& out)
{
    if (scan(which, text, out))
        return true;
    automaton recognizer(which, std::move(out));
    recognizer.reserve(text.size());
    if (recognizer.feed_text(text))
        recognizer.feed(text.size(), automaton::end_mark);
    recognizer.take_matches(out);
    return !out.empty();
}

// Only the automaton with userinfo can accept a text with "@", and only it requires one.
bool recognize_sip_uri(array_const_ref<char> text, array<match>& out)
{
    const bool at = std::memchr(text.data(), '@', size_t(text.size())) != nullptr;
    return recognize(at ? kind::sip_uri_with_userinfo : kind::sip_uri_without_userinfo, text, out);
}
} // namespace qor::network::sip::layer::message::grammar
