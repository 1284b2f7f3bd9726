#include "sip/qor_net_sip_layer_message_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace grammar = qor::network::sip::layer::message::grammar;
using grammar::kind;
using grammar::match;
using grammar::rule;
using view = qor::array_const_ref<char>;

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
    EXPECT_EQ(matches.back().rule, rule::sip_uri_with_userinfo);
    EXPECT_EQ(covered(matches, rule::sip_scheme, text), "SIPS:");
    EXPECT_EQ(covered(matches, rule::sip_user, text), "bob");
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
    for (const match* c = matches.back().first_child; c; c = c->next_sibling)
        order += std::to_string(int(c->rule)) + " ";
    EXPECT_EQ(order, std::to_string(int(rule::sip_scheme)) + " " + std::to_string(int(rule::sip_userinfo)) + " " +
                         std::to_string(int(rule::sip_hostport)) + " " + std::to_string(int(rule::sip_uri_parameters)) +
                         " " + std::to_string(int(rule::sip_uri_headers)) + " ");
}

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
    EXPECT_EQ(covered(matches, rule::tel_telephone_subscriber, text), "+1-212-555-0101");
    EXPECT_EQ(covered(matches, rule::tel_param_name, text), "phone-context");
    EXPECT_EQ(covered(matches, rule::tel_param_value, text), "+1");
}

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
    EXPECT_EQ(covered(matches, rule::via_param_value, text, 1), "a:b");
    EXPECT_EQ(covered(matches, rule::via_host, text, 1), "h");
}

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
    EXPECT_EQ(covered(matches, rule::address_display_words, text), "Bob ");
    EXPECT_EQ(covered(matches, rule::address_bare_addr_spec, text), "sip:c@d ");
    EXPECT_EQ(covered(matches, rule::address_param_value, text), "1");
    const std::string bare = "sip:a@b ;x=1";
    ASSERT_TRUE(grammar::recognize(kind::address_list, text_of(bare), matches));
    EXPECT_EQ(covered(matches, rule::address_bare_addr_spec, bare), "sip:a@b ");
}

TEST(SipGrammar, StatusAndTheFeedingProtocol)
{
    grammar::automaton a(kind::tel_uri);
    const std::string text = "tel:1";
    for (int32_t i = 0; i < int32_t(text.size()); ++i) {
        a.feed(i, static_cast<unsigned char>(text[size_t(i)]));
        EXPECT_EQ(a.status(), grammar::status::running);
    }
    a.feed(int32_t(text.size()), grammar::automaton::end_mark);
    EXPECT_EQ(a.status(), grammar::status::accepted);
    qor::array<match> matches;
    a.take_matches(matches);
    EXPECT_EQ(matches.back().rule, rule::tel_uri);
    // Taking the matches starts the automaton over; a failure is final.
    EXPECT_EQ(a.status(), grammar::status::running);
    a.feed(0, 'x');
    EXPECT_EQ(a.status(), grammar::status::failed);
    a.feed(1, grammar::automaton::end_mark);
    EXPECT_EQ(a.status(), grammar::status::failed);
    a.take_matches(matches);
    EXPECT_TRUE(matches.empty());
}

TEST(SipGrammar, LongValuesNeedNoDeepStack)
{
    std::string via = "SIP/2.0/UDP h";
    while (via.size() < 64 * 1024)
        via += ";a=b";
    qor::array<match> matches;
    ASSERT_TRUE(grammar::recognize(kind::via_list, text_of(via), matches));
    int count = 0;
    for (const match* chain = matches.back().first_child->child(rule::via_params); chain && chain->children;
         chain = chain->child(rule::via_params))
        ++count;
    EXPECT_EQ(count, int(via.size() - 13) / 4);
    std::string user = "sip:";
    user.append(64 * 1024, 'u');
    user += "@h";
    EXPECT_TRUE(grammar::recognize_sip_uri(text_of(user), matches));
}
} // namespace
