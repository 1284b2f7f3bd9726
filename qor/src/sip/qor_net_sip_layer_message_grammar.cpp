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

bool recognize(grammar::kind which, array_const_ref<char> text, array<match>& out)
{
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
