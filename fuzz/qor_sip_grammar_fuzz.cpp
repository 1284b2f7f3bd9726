// Fuzzes the SIP grammars and the URI parser: the first byte picks the grammar, the rest is the text. The
// match tree of an accepted text must cover the text and nest properly, and the direct reading of the usual
// shapes must agree with the automaton.
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_message_grammar.h"

#include <cstdint>

namespace
{
namespace message = qor::network::sip::layer::message;
namespace grammar = message::grammar;

// Walks the tree without recursion: each child lies within its parent, siblings in order.
void check_tree(const qor::array<grammar::match>& matches, int32_t length)
{
    const grammar::match& root = matches.back();
    QOR_FUZZ_CHECK(root.start == 0 && root.end == length);
    int32_t seen = 0;
    for (const grammar::match& m : matches) {
        QOR_FUZZ_CHECK(m.start >= 0 && m.start <= m.end && m.end <= length);
        int32_t previous_end = m.start;
        uint32_t count = 0;
        for (const grammar::match* c = m.first_child; c; c = c->next_sibling) {
            QOR_FUZZ_CHECK(c->start >= previous_end && c->end <= m.end);
            previous_end = c->end;
            ++count;
        }
        QOR_FUZZ_CHECK(count == m.children);
        ++seen;
    }
    QOR_FUZZ_CHECK(seen == matches.size());
}

// What the direct reading accepts, the automaton alone accepts with the same matches, linked alike.
void check_direct_reading(grammar::kind which, qor::array_const_ref<char> text)
{
    qor::array<grammar::match> direct;
    if (!grammar::scan(which, text, direct))
        return;
    grammar::automaton automaton(which);
    if (automaton.feed_text(text))
        automaton.feed(text.size(), grammar::automaton::end_mark);
    qor::array<grammar::match> stepped;
    automaton.take_matches(stepped);
    QOR_FUZZ_CHECK(direct.size() == stepped.size());
    const auto place = [](const qor::array<grammar::match>& in, const grammar::match* m) {
        return m ? int32_t(m - in.begin()) : -1;
    };
    for (int32_t i = 0; i < direct.size(); ++i) {
        const grammar::match& a = direct[i];
        const grammar::match& b = stepped[i];
        QOR_FUZZ_CHECK(a.rule == b.rule && a.start == b.start && a.end == b.end && a.children == b.children);
        QOR_FUZZ_CHECK(place(direct, a.first_child) == place(stepped, b.first_child) &&
                       place(direct, a.next_sibling) == place(stepped, b.next_sibling));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const qor::array_const_ref<char> text = qor_fuzz::as_text(data + 1, size - 1);
    qor::array<grammar::match> matches;
    const int which = data[0] % 7;
    bool accepted = false;
    if (which < 5) {
        accepted = grammar::recognize(grammar::kind(which), text, matches);
        check_direct_reading(grammar::kind(which), text);
    } else if (which == 5)
        accepted = grammar::recognize_sip_uri(text, matches);
    if (accepted)
        check_tree(matches, text.size());
    else
        QOR_FUZZ_CHECK(matches.empty());

    const message::parser context;
    qor::xml::tree element(qor::stable_string::intern("Before"));
    const qor::xml::tree before = element;
    if (!context.parse_uri(element, text))
        QOR_FUZZ_CHECK(element == before);
    else
        QOR_FUZZ_CHECK(element.name == qor::array_const_ref<char>("Uri"));
    return 0;
}
