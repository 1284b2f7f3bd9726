/*
 * Exercises the recognizers for SIP and tel URIs, Via lists and address lists. Tables of texts fix
 * what each grammar accepts, and further checks look at the matches, which record a rule with its
 * range in the text and are linked into a tree whose root comes last in the array. The automaton
 * is also fed by hand, character by character and then an end mark, to fix its states. Finally
 * random edits of typical texts show that the faster direct scan yields the same matches as the
 * automaton.
 */
#include "sip/qor_net_sip_layer_message_grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
namespace grammar = qor::network::sip::layer::message::grammar;
using grammar::kind;
using grammar::match;
using grammar::rule;
using view = qor::array_const_ref<char>;

// A view without a copy: the string must outlive it. Where a test passes a C string, the temporary
// std::string lasts until the end of that full expression, which is enough for the one call.
view text_of(const std::string& s)
{
    return view(s.data(), int32_t(s.size()));
}

bool accepts(kind which, const std::string& text)
{
    qor::array<match> matches;
    return grammar::recognize(which, text_of(text), matches);
}

// The text a rule covers, found depth-first from the root; "<none>" when no match has the rule.
std::string covered(const qor::array<match>& matches, rule wanted, const std::string& text, int nth = 0)
{
    for (const match& m : matches)
        if (m.rule == wanted && nth-- == 0)
            return text.substr(size_t(m.start), size_t(m.length()));
    return "<none>";
}

// The two automata divide the URIs by whether there is a userinfo part, and no row is accepted by
// both. The combined call must then accept exactly when one of them does. Some rows fix lenient
// spots: a second port as in "sip:host:5060:5061" passes, and so does a header with an empty
// value.
TEST(SipGrammar, TheSipPairAcceptsEachTextWithAtMostOneAutomaton)
{
    struct row
    {
        const char* text;
        bool with_userinfo;
        bool without_userinfo;
    } rows[] = {
        {"sip:alice@h", true, false},
        {"sip:h", false, true},
        {"sip:a@b@c", false, false},
        {"SIPS:bob:@[2001:db8::1]:5061;lr?subject=hi&x=", true, false},
        {"sip:host:5060:5061", false, true},
        {"sip:host:50a", false, false},
        {"sip:host;=x", false, false},
        {"sip:", false, false},
        {"", false, false},
        {"sip:h?x=", false, true},
        {"sip:12;x@h", true, false},
        {"sips:[2001:db8::1]", false, true},
        {"sipx:h", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(accepts(kind::sip_uri_with_userinfo, r.text), r.with_userinfo);
        EXPECT_EQ(accepts(kind::sip_uri_without_userinfo, r.text), r.without_userinfo);
        qor::array<match> matches;
        EXPECT_EQ(grammar::recognize_sip_uri(text_of(r.text), matches), r.with_userinfo || r.without_userinfo);
    }
}

TEST(SipGrammar, SipUriMatchesCoverTheirParts)
{
    const std::string text = "SIPS:bob:@[2001:db8::1]:5061;lr?subject=hi&x=";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize_sip_uri(text_of(text), matches));
    // A parent is stored after its children, so the root is the last match.
    EXPECT_EQ(matches.back().rule, rule::sip_uri_with_userinfo);
    EXPECT_EQ(covered(matches, rule::sip_scheme, text), "SIPS:");
    EXPECT_EQ(covered(matches, rule::sip_user, text), "bob");
    // The colon after bob is enough to make a password match, with nothing in it; the parameter lr
    // without "=" below has no value match at all.
    EXPECT_EQ(covered(matches, rule::sip_password, text), "");
    EXPECT_EQ(covered(matches, rule::sip_host, text), "[2001:db8::1]");
    EXPECT_EQ(covered(matches, rule::sip_port, text), "5061");
    EXPECT_EQ(covered(matches, rule::sip_param_name, text), "lr");
    EXPECT_EQ(covered(matches, rule::sip_param_value, text), "<none>");
    EXPECT_EQ(covered(matches, rule::sip_header_name, text), "subject");
    EXPECT_EQ(covered(matches, rule::sip_header_value, text), "hi");
    EXPECT_EQ(covered(matches, rule::sip_header_name, text, 1), "x");
    EXPECT_EQ(covered(matches, rule::sip_header_value, text, 1), "");
    // The root's children are the rules of its alternative in text order.
    std::string order;
    // Siblings are linked from first_child onwards. For this URI the walk must give five rules:
    // scheme, userinfo, hostport, parameters, headers.
    for (const match* c = matches.back().first_child; c; c = c->next_sibling)
        order += std::to_string(int(c->rule)) + " ";
    EXPECT_EQ(order, std::to_string(int(rule::sip_scheme)) + " " + std::to_string(int(rule::sip_userinfo)) + " " +
                         std::to_string(int(rule::sip_hostport)) + " " + std::to_string(int(rule::sip_uri_parameters)) +
                         " " + std::to_string(int(rule::sip_uri_headers)) + " ");
}

// A local number may hold hex digits, so "tel:abc" passes while "tel:alice" fails at the l.
// Separators alone, as in "tel:-", are not a number, and a semicolon needs a parameter after it.
TEST(SipGrammar, TelUris)
{
    struct row
    {
        const char* text;
        bool accepted;
    } rows[] = {
        {"tel:+1-212-555-0101;phone-context=+1", true},
        {"tel:abc", true},
        {"Tel:abc", true},
        {"tel:*12#", true},
        {"TEL:+1", true},
        {"tel:++1", false},
        {"tel:+", false},
        {"tel:alice", false},
        {"tel:", false},
        {"tel:-", false},
        {"tel:(1)", true},
        {"tel:1;", false},
        {"", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(accepts(kind::tel_uri, r.text), r.accepted) << r.text;
    const std::string text = "tel:+1-212-555-0101;phone-context=+1";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize(kind::tel_uri, text_of(text), matches));
    // The subscriber range leaves out the scheme and the parameters but keeps the plus sign and
    // the hyphens as written.
    EXPECT_EQ(covered(matches, rule::tel_telephone_subscriber, text), "+1-212-555-0101");
    EXPECT_EQ(covered(matches, rule::tel_param_name, text), "phone-context");
    EXPECT_EQ(covered(matches, rule::tel_param_value, text), "+1");
}

// Blanks may stand around the slashes, colons and semicolons, but the one between transport and
// host is required, so "SIP/2.0/UDPh" fails. Parameter values are read generously: received may
// carry a port and maddr a bare IPv6 address. A trailing semicolon or comma is refused.
TEST(SipGrammar, ViaValues)
{
    struct row
    {
        const char* text;
        bool accepted;
    } rows[] = {
        {"SIP / 2.0 / UDP [::1] : 5060 ;branch=z9hG4bK1 ; x=a:b, SIP/2.0/TCP h", true},
        {"SIP/2.0/UDP h;x=\"a\\\"b\"", true},
        {"SIP/2.0/UDP", false},
        {"SIP/2.0/UDP h:5060:5070", true},
        {"SIP/2.0/UDPh", false},
        {"SIP/2.0/UDP h;received=[2001:db8::1]:5060", true},
        {"SIP/2.0/UDP h;maddr=2001:db8::1", true},
        {"SIP/2.0/UDP h;", false},
        {"SIP/2.0/UDP h,", false},
        {"", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(accepts(kind::via_list, r.text), r.accepted) << r.text;
    const std::string text = "SIP / 2.0 / UDP [::1] : 5060 ;branch=z9hG4bK1 ; x=a:b, SIP/2.0/TCP h";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize(kind::via_list, text_of(text), matches));
    EXPECT_EQ(covered(matches, rule::via_transport, text), "UDP");
    EXPECT_EQ(covered(matches, rule::via_host, text), "[::1]");
    EXPECT_EQ(covered(matches, rule::via_port, text), "5060");
    // Values count across the whole list: number 0 is the branch z9hG4bK1 and number 1 is a:b.
    EXPECT_EQ(covered(matches, rule::via_param_value, text, 1), "a:b");
    EXPECT_EQ(covered(matches, rule::via_host, text, 1), "h");
}

// A lone star is accepted, and blanks may trail it but not lead an address. A percent sign needs
// two hex digits, so "%2" fails and "%2F" passes. Schemes other than sip are accepted as well.
TEST(SipGrammar, AddressLists)
{
    struct row
    {
        const char* text;
        bool accepted;
    } rows[] = {
        {"*", true},
        {"* ", true},
        {"\"A \\\"q\\\" B\" <sip:a@b;transport=tcp>;tag=1, Bob <sip:b@c>, sip:c@d ;expires=60", true},
        {"<sip:a@b%2>", false},
        {"<sip:a@b%2F>", true},
        {"Al\"ice <sip:a@b>", false},
        {"mailto:x", true},
        {"urn:y", true},
        {"sip:a@b,", false},
        {"<sip:a@b", false},
        {" <sip:a@b>", false},
        {"", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(accepts(kind::address_list, r.text), r.accepted) << r.text;
    const std::string text = "\"A \\\"q\\\" B\" <sip:a@b;transport=tcp>;tag=1, Bob <sip:b@c>, sip:c@d ;expires=60";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize(kind::address_list, text_of(text), matches));
    EXPECT_EQ(covered(matches, rule::address_quoted_string, text), "\"A \\\"q\\\" B\"");
    EXPECT_EQ(covered(matches, rule::address_addr_spec, text), "sip:a@b;transport=tcp");
    // The blank before the angle bracket belongs to the match, as does the one before the
    // semicolon in the bare address below. Code that uses these ranges has to trim them itself.
    EXPECT_EQ(covered(matches, rule::address_display_words, text), "Bob ");
    EXPECT_EQ(covered(matches, rule::address_bare_addr_spec, text), "sip:c@d ");
    EXPECT_EQ(covered(matches, rule::address_param_value, text), "1");
    const std::string bare = "sip:a@b ;x=1";
    // Reuses the array on purpose: the earlier matches must be replaced, because covered starts at
    // the front and would otherwise apply old positions to this shorter text.
    ASSERT_TRUE(grammar::recognize(kind::address_list, text_of(bare), matches));
    EXPECT_EQ(covered(matches, rule::address_bare_addr_spec, bare), "sip:a@b ");
}

// Text that is complete so far, such as "tel:1", still counts as running; only the end mark
// decides, since more digits could follow.
TEST(SipGrammar, StatusAndTheFeedingProtocol)
{
    grammar::automaton a(kind::tel_uri);
    const std::string text = "tel:1";
    for (int32_t i = 0; i < int32_t(text.size()); ++i) {
        // The cast keeps bytes above 127 from becoming negative where char is signed.
        a.feed(i, static_cast<unsigned char>(text[size_t(i)]));
        EXPECT_EQ(a.status(), grammar::status::running);
    }
    // The end mark takes the position just after the last character, here 5.
    a.feed(int32_t(text.size()), grammar::automaton::end_mark);
    EXPECT_EQ(a.status(), grammar::status::accepted);
    qor::array<match> matches;
    a.take_matches(matches);
    EXPECT_EQ(matches.back().rule, rule::tel_uri);
    // Taking the matches starts the automaton over; a failure is final.
    EXPECT_EQ(a.status(), grammar::status::running);
    // Positions begin at 0 again, since this is a new text for the restarted automaton.
    a.feed(0, 'x');
    EXPECT_EQ(a.status(), grammar::status::failed);
    a.feed(1, grammar::automaton::end_mark);
    EXPECT_EQ(a.status(), grammar::status::failed);
    // The array still holds the matches of the accepted text, so this also shows that taking from
    // a failed run empties it.
    a.take_matches(matches);
    EXPECT_TRUE(matches.empty());
}

// Recursive rules nest once per parameter, so a long value gives a very deep tree. Building it and
// letting go of it must not use the call stack in proportion to that depth.
TEST(SipGrammar, LongValuesNeedNoDeepStack)
{
    std::string via = "SIP/2.0/UDP h";
    while (via.size() < 64 * 1024)
        via += ";a=b";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize(kind::via_list, text_of(via), matches));
    int count = 0;
    // Each via_params holds the next one, and the innermost is empty, so the walk stops there
    // without counting it.
    for (const match* chain = matches.back().first_child->child(rule::via_params); chain && chain->children;
         chain = chain->child(rule::via_params))
        ++count;
    // The start "SIP/2.0/UDP h" has 13 characters and each ";a=b" has 4. The text grows to 65537
    // characters, which makes (65537 - 13) / 4 = 16381 parameters.
    EXPECT_EQ(count, int(via.size() - 13) / 4);
    std::string user = "sip:";
    user.append(64 * 1024, 'u');
    user += "@h";
    EXPECT_TRUE(grammar::recognize_sip_uri(text_of(user), matches));
}

// The automaton alone, as the calling protocol drives it.
bool automaton_accepts(kind which, view text, qor::array<match>& out)
{
    grammar::automaton a(which);
    if (a.feed_text(text))
        a.feed(text.size(), grammar::automaton::end_mark);
    a.take_matches(out);
    return !out.empty();
}

// A count of 2 gives "<sip:a@b>;x=1;y=2;z, <sip:a@b>;x=1;y=2;z": a separator goes before each
// address but the first.
std::string many_addresses(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? ", " : "") + std::string("<sip:a@b>;x=1;y=2;z");
    return list;
}

// Whatever the direct reading accepts, the automaton accepts with the same matches in the same order, linked
// alike; seeds of the usual shapes and random edits of them around the grammars' separators.
TEST(SipGrammar, TheDirectReadingGivesTheAutomatonsMatches)
{
    struct seeds
    {
        kind which;
        std::vector<std::string> texts;
    } all[] = {
        {kind::sip_uri_with_userinfo,
         {"sip:alice@atlanta.example.com", "SIPS:b:pw@h.example:5061:7;lr;transport=tcp", "sip:u:@h",
          "sip:+1-212;phone-context=x@h;user=phone", "sip:a%41;b=c?@h;x=%20:[y]&z"}},
        {kind::sip_uri_without_userinfo, {"sip:registrar.biloxi.example.com", "sips:h:1;a;b=c;ob", "sip:[::1]:5"}},
        {kind::via_list,
         {"SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport",
          "SIP / 2.0 / TCP h : 5 : 6 ; a = \"q\" , "
          "SIP/2.0/UDP h;x=a:b;maddr=::1;y",
          "SIP/2.0/TLS [::1]:5061;received=[::2]:5"}},
        {kind::address_list,
         {"<sip:alice@atlanta.example.com>;tag=a73kszlfl", "\"Alice Liddell\" <sip:alice@a.com>;tag=9;lr",
          "Bob <sip:bob@b.com>", "sip:bob@x.com ;expires=5;q=0.5", "<sip:a@b>, <sip:c@d> ; x = \"y\"",
          "<sip:a@b:5060;transport=udp>;+sip.instance=\"<urn:uuid:00-AB>\";expires=3600",
          "tel:+1 <tel:+1;p=x>, mailto:x%20y;a=b:c", "* <sip:x>",
          // More matches than the scanner gathers before it appends them.
          many_addresses(20)}},
    };
    const std::string alphabet = " \t\"\\<>;,:@=%?&[]*.0aAF9x/+-!'~#$s";
    // A fixed seed, with the remainder taken directly instead of a library distribution, gives the
    // same texts on each run and platform, so a failure can be repeated.
    std::mt19937 random(55);
    for (const seeds& group : all) {
        int scanned = 0;
        int tried = 0;
        for (const std::string& seed : group.texts) {
            for (int round = 0; round < 3000; ++round) {
                std::string text = seed;
                // Round 0 tries the seed unchanged; later rounds make one to three edits, few
                // enough that many texts stay valid or nearly so.
                const int edits = round == 0 ? 0 : 1 + int(random() % 3);
                for (int e = 0; e < edits; ++e) {
                    // The position may equal the length, which is valid for an insertion at the
                    // end. Replacing and erasing skip that case, so an edit can leave the text as
                    // it was.
                    const size_t at = random() % (text.size() + 1);
                    const char c = alphabet[random() % alphabet.size()];
                    switch (random() % 3) {
                    case 0:
                        text.insert(at, 1, c);
                        break;
                    case 1:
                        if (at < text.size())
                            text[at] = c;
                        break;
                    default:
                        if (at < text.size())
                            text.erase(at, 1);
                    }
                }
                qor::array<match> direct;
                qor::array<match> stepped;
                const bool automaton = automaton_accepts(group.which, text_of(text), stepped);
                qor::array<match> recognized;
                // The public entry point must agree with the automaton on every text, including
                // those the direct scan gives up on.
                ASSERT_EQ(grammar::recognize(group.which, text_of(text), recognized), automaton) << text;
                ++tried;
                // A false result is no verdict on the text: the scan may decline something the
                // automaton accepts. Only the other direction is checked, that a scanned text is
                // accepted by the automaton too.
                if (!grammar::scan(group.which, text_of(text), direct))
                    continue;
                ++scanned;
                ASSERT_TRUE(automaton) << text;
                // Equal sizes must be certain before the loop uses one index for both arrays.
                ASSERT_EQ(direct.size(), stepped.size()) << text;
                for (int32_t i = 0; i < direct.size(); ++i) {
                    const match& a = direct[i];
                    const match& b = stepped[i];
                    // The links are pointers into each array's own storage and cannot be compared
                    // directly. As an index from the array's start they can, with -1 for a null
                    // link.
                    const auto place = [](const qor::array<match>& in, const match* m) {
                        return m ? int32_t(m - in.begin()) : -1;
                    };
                    ASSERT_TRUE(a.rule == b.rule && a.start == b.start && a.end == b.end && a.children == b.children &&
                                place(direct, a.first_child) == place(stepped, b.first_child) &&
                                place(direct, a.next_sibling) == place(stepped, b.next_sibling))
                        << text << " at match " << i;
                }
            }
        }
        // The usual shapes take the direct path, or the comparison above says little.
        EXPECT_GT(scanned, tried / 10) << int(group.which);
    }
}
} // namespace
