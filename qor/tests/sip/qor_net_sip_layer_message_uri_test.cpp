/*
 * Checks how URI text becomes a tree and how percent escapes are decoded. Each case gives a text
 * to the parser and compares the element it fills, printed as XML, with an expected string, so
 * names, values and their order all count. A refused text must leave the element that was passed
 * in as it was.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor_test::sip::xml;
namespace message = qor::network::sip::layer::message;

// The element starts out named Before, so a refusal shows whether the parser had already touched
// it: the refused rows expect an empty Before element back.
std::string parsed(const std::string& text)
{
    qor::xml::tree element(qor::stable_string::intern("Before"));
    const message::parser context;
    if (!context.parse_uri(element, qor::array_const_ref<char>(text.data(), int32_t(text.size()))))
        return "refused " + xml(element);
    return xml(element);
}

// An escaped separator does not separate: in sip:%3B@h the semicolon is the user itself, while the
// bare one in sip:12;x@h starts a user parameter. Of lr, lr=on and lr the tree keeps one attribute
// with the value on, and of two ports the first.
TEST(SipUri, TreesOfSipSipsAndTelUris)
{
    struct row
    {
        const char* text;
        const char* tree;
    } rows[] = {
        {"SIP:Alice@HostA:5060;Transport=TCP",
         R"(<Uri scheme="sip" user="Alice" host="HostA" port="5060"><Params Transport="TCP"/></Uri>)"},
        {"sips:[2001:db8::1]", R"(<Uri scheme="sips" host="[2001:db8::1]"/>)"},
        {"sip:al%69ce@h;%6Cr?Subj%65ct=a%20b",
         R"(<Uri scheme="sip" user="alice" host="h"><Params lr=""/><Headers Subject="a b"/></Uri>)"},
        {"sip:bob:p%40ss@h", R"(<Uri scheme="sip" user="bob" password="p@ss" host="h"/>)"},
        {"sip:bob:@h", R"(<Uri scheme="sip" user="bob" password="" host="h"/>)"},
        {"sip:h?x=", R"(<Uri scheme="sip" host="h"><Headers x=""/></Uri>)"},
        {"sip:h;lr;lr=on;lr", R"(<Uri scheme="sip" host="h"><Params lr="on"/></Uri>)"},
        {"sip:h:5060:5070", R"(<Uri scheme="sip" host="h" port="5060"/>)"},
        {"sip:%2541@h", R"(<Uri scheme="sip" user="%41" host="h"/>)"},
        {"tel:+1-555-0100;ext=12;ISUB=%41",
         R"(<Uri scheme="tel" user="+1-555-0100"><Params ext="12" ISUB="%41"/></Uri>)"},
        {"Tel:abc", R"(<Uri scheme="tel" user="abc"/>)"},
        {"sip:+1-555-0100;phone-context=+1@h",
         R"(<Uri scheme="sip" user="+1-555-0100" host="h"><UserParams phone-context="+1"/></Uri>)"},
        {"sip:12;x@h;user=phone",
         R"(<Uri scheme="sip" user="12" host="h"><Params user="phone"/><UserParams x=""/></Uri>)"},
        {"sip:%3B@h", R"(<Uri scheme="sip" user=";" host="h"/>)"},
        {"sip:alice@h", R"(<Uri scheme="sip" user="alice" host="h"/>)"},
        {"sip:bad@h", R"(<Uri scheme="sip" user="bad" host="h"/>)"},
        {"sip:+123@h", R"(<Uri scheme="sip" user="+123" host="h"/>)"},
        {"tel:alice", R"(refused <Before/>)"},
        {"mailto:a@b", R"(refused <Before/>)"},
        {"sip:", R"(refused <Before/>)"},
        {"", R"(refused <Before/>)"},
        {"sip:a b@h", R"(refused <Before/>)"},
    };
    for (const row& r : rows)
        EXPECT_EQ(parsed(r.text), r.tree) << r.text;
}

TEST(SipUri, ParseReplacesTheWholeElement)
{
    // The old name, attribute and child must all be gone after a successful parse, so an element
    // can be reused without clearing it first.
    qor::xml::tree element(qor::stable_string::intern("Old"));
    element.attributes[qor::array_const_ref<char>("stale")] = qor::array_const_ref<char>("1");
    element.children.add(qor::stable_string::intern("Child"));
    const message::parser context;
    ASSERT_TRUE(context.parse_uri(element, "sip:h"));
    EXPECT_EQ(xml(element), R"(<Uri scheme="sip" host="h"/>)");
}

TEST(SipUri, PercentDecodingRunsBackwards)
{
    // Two hex digits must follow the percent sign, so the sign in %+1 leaves that text alone.
    // Decoded text is not decoded again: %2541 stops at %41.
    struct row
    {
        const char* in;
        const char* out;
    } rows[] = {{"%2541", "%41"}, {"%4", "%4"},     {"a%zz%41", "a%zzA"}, {"%%41", "%A"},
                {"", ""},         {"%41%42", "AB"}, {"%+1", "%+1"},       {"%-0", "%-0"}};
    for (const row& r : rows) {
        qor::string text(r.in);
        EXPECT_EQ(std::string(message::parser::percent_decode(text).c_str()), r.out) << r.in;
    }
    // The string is decoded in place, and a NUL is an ordinary decoded byte. Size and byte are
    // checked because a comparison through c_str would end at it.
    qor::string zero("%00");
    EXPECT_EQ(message::parser::percent_decode(zero).size(), 1);
    EXPECT_EQ(zero[0], '\0');
}
} // namespace
