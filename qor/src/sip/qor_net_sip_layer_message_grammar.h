// The SIP grammars: incremental LR(1) recognisers of sip, sips and tel URIs, Via values and address lists, and
// direct readers of their usual shapes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::network::sip::layer::message::grammar
{
#include "sip/qor_net_sip_layer_message_grammar_rules.inc"

// A completed rule and the bytes [start, end) it covers. Its children are the matches of the rules of
// the alternative used, in text order; lists are right-recursive (first item, then the rest of the list),
// and a run of characters is one match without children.
struct match
{
    grammar::rule rule;
    int32_t start;
    int32_t end;
    uint32_t children;
    const match* first_child;
    const match* next_sibling;

    int32_t length() const noexcept { return end - start; }
    // The covered bytes of the text the automaton was fed.
    array_const_ref<char> text_in(array_const_ref<char> text) const noexcept { return text.slice(start, end - start); }
    // The first child of the rule, or null.
    const match* child(grammar::rule wanted) const noexcept;
};

// The start rules; one automaton kind each.
enum class kind : int32_t
{
    sip_uri_with_userinfo = 0,
    sip_uri_without_userinfo = 1,
    tel_uri = 2,
    via_list = 3,
    address_list = 4,
};

enum class status : int32_t
{
    running = 0,
    accepted = 1,
    failed = 2,
};

// The generated tables of one automaton kind.
struct grammar_tables;

// Fed one byte at a time, then the end mark; matches are recorded in completion order, the root last.
class automaton
{
public:
    static constexpr uint32_t end_mark = 256;

    explicit automaton(grammar::kind which);
    // Records into the storage of `matches`, which is emptied; take_matches hands it back.
    automaton(grammar::kind which, array<match>&& matches);
    automaton(const automaton&) = delete;
    automaton& operator=(const automaton&) = delete;

    // Offsets are 0, 1, 2, ... of the caller's text; the end mark goes with the text length.
    void feed(int32_t offset, uint32_t byte);
    grammar::status status() const noexcept { return m_status; }
    // When accepted, folds the matches into a tree and moves them out, else empties `out`; either way the
    // automaton starts over.
    void take_matches(array<match>& out);

    // Room for the matches of a text of that length.
    void reserve(int32_t text_length);
    // Feeds the bytes of the text at offsets 0, 1, ... and stops at the first failure; false then.
    bool feed_text(array_const_ref<char> text);

private:
    void restart();
    // One step on the stack and depth that the caller holds.
    int32_t advance(const grammar_tables& t, int32_t*& stack, int32_t& depth, int32_t offset, int32_t atom);
    // Moves the first `used` entries of the stack to a block twice as large; returns its new place.
    int32_t* grow(int32_t used);

    static constexpr int32_t inline_depth = 128;

    int32_t m_kind;
    grammar::status m_status = grammar::status::running;
    // Per symbol: its start offset and the state reached; the first m_depth entries are in use. Short texts
    // keep the stack inline.
    int32_t* m_stack;
    int32_t m_capacity;
    int32_t m_depth = 0;
    int32_t m_inline_stack[inline_depth];
    array<int32_t> m_heap_stack;
    array<match> m_matches;
};

// The sip and sips URI pair: with and without userinfo, fed together. No text is accepted by both.
class sip_uri_automaton
{
public:
    sip_uri_automaton();

    void feed(int32_t offset, uint32_t byte);
    grammar::status status() const noexcept;
    // The matches of the first automaton when it accepted, otherwise those of the second.
    void take_matches(array<match>& out);

private:
    automaton m_with_userinfo;
    automaton m_without_userinfo;
};

// Links children to parents: a match with n children takes the last n unclaimed matches before it.
void fold_matches(array<match>& matches);

// A match array on loan from the thread's spares for the life of the object, so that recognising a header
// allocates nothing once the thread has parsed one; the array comes empty and goes back with its storage.
class match_scratch
{
public:
    match_scratch() noexcept;
    ~match_scratch();
    match_scratch(const match_scratch&) = delete;
    match_scratch& operator=(const match_scratch&) = delete;

    array<match>& matches() noexcept { return m_matches; }

private:
    array<match> m_matches;
};

// Offsets [start, end) into a text.
struct text_span
{
    int32_t start;
    int32_t end;

    array_const_ref<char> text_in(array_const_ref<char> text) const noexcept { return text.slice(start, end - start); }
};

// A parameter from its ";" to its end: the name and, when valued, the value as written.
struct parameter_part
{
    int32_t start;
    text_span name;
    text_span value;
    bool valued;
    int32_t end;
};

// The parameters of a text's items side by side.
struct parameter_parts
{
    static constexpr int32_t most = 32;

    int32_t count = 0;
    parameter_part items[most];
};

// The readers below give the parts of the usual shapes of texts that the automaton of their kind accepts, as
// offsets into the text, for callers that need no matches; false for any other text, which only the automaton
// decides.

// A sip or sips URI without URI headers.
struct sip_uri_parts
{
    // Past the ":" of the scheme.
    int32_t scheme_end;
    bool userinfo;
    bool has_password;
    text_span user;
    text_span password;
    text_span host;
    int32_t port_count;
    text_span ports[2];
    parameter_parts parameters;
};

// With userinfo or without, as the automaton of that kind.
bool read_sip_uri(array_const_ref<char> text, bool with_userinfo, sip_uri_parts& out) noexcept;

// An address: a name-addr or a bare URI, then its parameters.
struct address_parts
{
    int32_t start;
    bool has_display;
    bool quoted;
    // The quoted string or the words as written, and the display name, which runs on over the white space
    // after a quote.
    text_span written;
    int32_t display_end;
    bool bare;
    // The URI without its brackets; a bare one may end in white space.
    text_span uri;
    int32_t name_addr_end;
    int32_t first_parameter;
    int32_t parameter_count;
};

struct via_parts
{
    int32_t start;
    text_span protocol;
    text_span version;
    text_span transport;
    text_span host;
    int32_t port_count;
    text_span ports[2];
    int32_t sent_by_end;
    int32_t first_parameter;
    int32_t parameter_count;
};

// The items of a comma-separated list and all their parameters.
template <typename Item>
struct list_parts
{
    static constexpr int32_t most_items = 32;

    int32_t count;
    Item items[most_items];
    parameter_parts parameters;
};

bool read_address_list(array_const_ref<char> text, list_parts<address_parts>& out) noexcept;
bool read_via_list(array_const_ref<char> text, list_parts<via_parts>& out) noexcept;

// The matches that the automaton gives for an accepted text, read directly when the text has one of the usual
// shapes of a sip URI, a Via value or an address list; false (with `out` emptied) for any other text, which only the
// automaton decides.
bool scan(grammar::kind which, array_const_ref<char> text, array<match>& out);
// The whole calling protocol: feeds the text (stopping at the first failure), the end mark, and takes the
// matches into the storage of `out`; true when the text is accepted, and then the root is `out.back()`.
bool recognize(grammar::kind which, array_const_ref<char> text, array<match>& out);
bool recognize_sip_uri(array_const_ref<char> text, array<match>& out);
} // namespace qor::network::sip::layer::message::grammar
