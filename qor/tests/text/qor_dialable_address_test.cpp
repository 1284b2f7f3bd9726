/*
 * Checks how typed text is parsed into a dialable address and what can then be derived from it.
 * Parsing cleans and classifies the text; the later tests start from that parsed form to split it
 * into parts, complete it to a URI or compare two addresses. Expectations are tables of rows, so a
 * new case is normally just one more row.
 */
#include "text/qor_dialable_address.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::dialable_address;
using qor_test::std_text;

// Passes the length explicitly, so the text needs no terminator.
qor::array_const_ref<char> view(const std::string& s)
{
    return {s.data(), int32_t(s.size())};
}

// Punctuation is removed only from text classified as a number: "+1 555.0100" becomes "+15550100",
// while "tel:+1 555" keeps its space.
TEST(DialableAddress, ParseClassifiesAndReduces)
{
    struct row
    {
        std::string in;
        // 0 is for input with nothing left after cleaning, 1 for a number and 2 for other text. A
        // number needs an ASCII digit: "*100#" is 1, but "*#" and Arabic-Indic digits are 2.
        int32_t kind;
        std::string text;
    };
    const row rows[] = {
        {"", 0, ""},
        {"    ", 0, ""},
        {" 0049 (30) 123-456 ", 1, "004930123456"},
        {"+1 555.0100", 1, "+15550100"},
        {"*100#", 1, "*100#"},
        {"123,456;7", 1, "123,456;7"},
        {"*#", 2, "*#"},
        {"SIP:100", 2, "SIP:100"},
        {"100a", 2, "100a"},
        {"\xD9\xA1\xD9\xA2\xD9\xA3", 2, "\xD9\xA1\xD9\xA2\xD9\xA3"},
        {"100\xE2\x80\x8E", 1, "100"},
        {"12\xC2\xA0"
         "09",
         1, "1209"},
        {"sip:alice@example.org", 2, "sip:alice@example.org"},
        {"tel:+1 555", 2, "tel:+1 555"},
        {"sips:bob@h", 2, "sips:bob@h"},
        {"alice", 2, "alice"},
        {"\xE2\x80\x8F", 0, ""},
        {"1\xFF"
         "2",
         1, "12"},
        // White space behind a dropped mark or byte is trimmed too, so the text reads back the same.
        {"\xE2\x80\x8F sip:alice@h", 2, "sip:alice@h"},
        {"\xFF  alice \xFF", 2, "alice"},
    };
    for (const row& r : rows) {
        const dialable_address a = dialable_address::parse(view(r.in));
        EXPECT_EQ(a.kind(), r.kind) << r.in;
        EXPECT_EQ(std_text(a.text()), r.text) << r.in;
    }
}

// The host starts after the first '@', so "alice@h@x" gives "h@x". An empty scheme or one with a
// space is not split off, and the colon then stays in the user part. Letter case is kept.
TEST(DialableAddress, Components)
{
    struct row
    {
        std::string in, scheme, user, host;
    };
    const row rows[] = {
        {"sip:alice@h", "sip", "alice", "h"}, {"Sip:alice@h", "Sip", "alice", "h"}, {":alice@h", "", ":alice", "h"},
        {"tel:123", "tel", "123", ""},        {"alice@h@x", "", "alice", "h@x"},    {"a b:c", "", "a b:c", ""},
        {"+1 555", "", "+1555", ""},
    };
    for (const row& r : rows) {
        const dialable_address a = dialable_address::parse(view(r.in));
        EXPECT_EQ(std_text(a.scheme()), r.scheme) << r.in;
        EXPECT_EQ(std_text(a.user_part()), r.user) << r.in;
        EXPECT_EQ(std_text(a.host_part()), r.host) << r.in;
    }
}

TEST(DialableAddress, ToUri)
{
    struct row
    {
        // Here scheme and host are the defaults handed to to_uri, not parts of the input.
        std::string in, scheme, host, uri;
    };
    // Defaults fill only what the address lacks: "tel:123" keeps its scheme and gains "@h", while
    // "sips:bob@x" is unchanged. An empty default scheme adds no colon.
    const row rows[] = {
        {"123", "sip", "h", "sip:123@h"},
        {"tel:123", "sip", "h", "tel:123@h"},
        {"sips:bob@x", "sip", "h", "sips:bob@x"},
        {"bob@x", "sip", "h", "sip:bob@x"},
        {"123", "", "h", "123@h"},
    };
    for (const row& r : rows)
        EXPECT_EQ(std_text(dialable_address::parse(view(r.in)).to_uri(view(r.scheme), view(r.host))), r.uri) << r.in;
}

// Where one side has no host, the user parts decide, so "sip:100@a" matches even "tel:100". With a
// host on both sides, a different host or scheme makes them differ. Numbers are compared in
// reduced form.
TEST(DialableAddress, SameParty)
{
    struct row
    {
        std::string a, b;
        bool same;
    };
    const row rows[] = {
        {"sip:100@a", "100", true},
        {"sip:100@a", "tel:100", true},
        {"sip:100@a", "sip:100@b", false},
        {"sip:100@a", "sips:100@a", false},
        {"+1 (555) 0100", "+15550100", true},
        {"+1 (555) 0100", "sip:+15550100@h", true},
        {"100", "101", false},
        {"", "", true},
    };
    for (const row& r : rows) {
        const dialable_address a = dialable_address::parse(view(r.a));
        const dialable_address b = dialable_address::parse(view(r.b));
        EXPECT_EQ(a.is_same_as(b), r.same) << r.a << " / " << r.b;
        // The relation must be symmetric, so each pair is also asked in reverse.
        EXPECT_EQ(b.is_same_as(a), r.same) << r.b << " / " << r.a;
    }
}
} // namespace
