#include "sip/qor_net_sip_layer_message_grammar.h"

namespace qor::network::sip::layer::message::grammar
{
namespace
{
// Production modes: record nothing, record a new match, or extend the match of a left-recursive run.
constexpr uint8_t record_none = 0;
constexpr uint8_t record_new = 1;
constexpr uint8_t record_extend = 2;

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

#include "sip/qor_net_sip_layer_message_grammar_tables.inc"
} // namespace

const match* match::child(grammar::rule wanted) const noexcept
{
    for (const match* m = first_child; m; m = m->next_sibling)
        if (m->rule == wanted)
            return m;
    return nullptr;
}

automaton::automaton(grammar::kind which) : m_kind(int32_t(which))
{
    restart();
}

void automaton::restart()
{
    m_status = grammar::status::running;
    m_stack.pop_back(m_stack.size());
    m_stack.push_back(0);
    m_stack.push_back(0);
    m_matches.pop_back(m_matches.size());
}

void automaton::feed(int32_t offset, uint32_t byte)
{
    if (m_status != grammar::status::running) {
        m_status = grammar::status::failed;
        return;
    }
    const grammar_tables& t = all_tables[m_kind];
    const int32_t atom = byte >= end_mark ? t.atom_count - 1 : t.atoms[byte];
    for (;;) {
        const int32_t state = m_stack.back();
        const int32_t action = t.actions[state * t.atom_count + atom];
        if (action > 0) {
            m_stack.push_back(offset);
            m_stack.push_back(action - 1);
            return;
        }
        if (action == 0) {
            m_status = grammar::status::failed;
            return;
        }
        const int32_t number = -action - 1;
        if (number == 0) {
            m_status = grammar::status::accepted;
            return;
        }
        const production& p = t.productions[number];
        const int32_t start = p.length ? m_stack[m_stack.size() - 2 * p.length] : offset;
        m_stack.pop_back(2 * p.length);
        if (p.mode == record_new)
            m_matches.push_back(match{grammar::rule(p.rule), start, offset, p.children, nullptr, nullptr});
        else if (p.mode == record_extend)
            m_matches[m_matches.size() - 1].end = offset;
        const int32_t next = t.gotos[m_stack.back() * t.nonterminal_count + p.lhs];
        m_stack.push_back(start);
        m_stack.push_back(next);
    }
}

void automaton::take_matches(array<match>& out)
{
    if (m_status == grammar::status::accepted && !m_matches.empty()) {
        fold_matches(m_matches);
        out = std::move(m_matches);
    } else {
        out.pop_back(out.size());
    }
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
    array<int32_t> work;
    match* all = matches.begin();
    for (int32_t i = 0; i < matches.size(); ++i) {
        match& m = all[i];
        const int32_t n = int32_t(m.children);
        const int32_t first = work.size() - n;
        m.first_child = n ? &all[work[first]] : nullptr;
        for (int32_t k = first; k + 1 < work.size(); ++k)
            all[work[k]].next_sibling = &all[work[k + 1]];
        if (n)
            all[work[work.size() - 1]].next_sibling = nullptr;
        work.pop_back(n);
        work.push_back(i);
    }
}

namespace
{
template <typename Recognizer>
bool run(Recognizer& recognizer, array_const_ref<char> text, array<match>& out)
{
    for (int32_t i = 0; i < text.size(); ++i) {
        recognizer.feed(i, static_cast<unsigned char>(text[i]));
        if (recognizer.status() == grammar::status::failed) {
            out.pop_back(out.size());
            return false;
        }
    }
    recognizer.feed(text.size(), automaton::end_mark);
    recognizer.take_matches(out);
    return !out.empty();
}
} // namespace

bool recognize(grammar::kind which, array_const_ref<char> text, array<match>& out)
{
    automaton recognizer(which);
    return run(recognizer, text, out);
}

bool recognize_sip_uri(array_const_ref<char> text, array<match>& out)
{
    sip_uri_automaton recognizer;
    return run(recognizer, text, out);
}
} // namespace qor::network::sip::layer::message::grammar
