/*
 * These tests parse address texts, print address values and compare the results with fixed tables
 * and with glibc. Most of them walk a table of rows, and a failing row is usually named by the
 * text or number streamed into its check. The helper v6 reads its input through glibc rather than
 * the parser under test, so printing, comparing and NAT64 checks don't depend on that parser. The
 * last test joins the pieces: generated_corpus builds texts from a fixed seed, and an oracle sorts
 * each reading into agreement, explained difference or fault.
 */
#include "net/qor_net_address.h"
#include "qor_test_address_oracle.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>

namespace
{
using qor::string;
using qor::network::address;
using qor::network::ipv4_address;
using qor::network::ipv6_address;
using qor::network::nat64_prefix;

qor::array_const_ref<char> view(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

// The groups of a compressed text, read by glibc.
ipv6_address v6(const char* text)
{
    unsigned char b[16];
    EXPECT_EQ(::inet_pton(AF_INET6, text, b), 1) << text;
    ipv6_address a;
    // The high byte of each group comes first: bytes 0x20 and 0x01 give 0x2001, whatever the byte
    // order of the machine.
    for (int i = 0; i < 8; ++i)
        a.groups[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
    return a;
}

// What a parse filled: "host=...", "ipv4=...", "ipv6=..." or "none", then the port.
std::string parsed(const std::string& text, uint16_t default_port = 0)
{
    const address a = address::parse(view(text), default_port);
    std::string out;
    if (!a.host.empty())
        out = "host=" + qor_test::std_text(a.host);
    else if (a.ipv4 != 0)
        out = "ipv4=" + qor_test::std_text(qor::network::ipv4_to_text(a.ipv4));
    else if (!a.ipv6.is_zero())
        out = "ipv6=" + qor_test::std_text(qor::network::ipv6_to_text(a.ipv6.groups));
    else
        out = "none";
    // No text given to this helper may fill second_text; the check runs for each row of the tables
    // that use it.
    EXPECT_TRUE(a.second_text.empty());
    return out + " port=" + std::to_string(a.port);
}

TEST(AddressParse, PortSplitOnlyForOneColonOrTheBracketForm)
{
    struct row
    {
        const char* text;
        const char* expected;
    };
    // The default port is 7, so a port that was not taken shows up as 7. That happens for an
    // absent port, an empty one, 0, a non-number and 65536, while "+5061" is taken because a sign
    // is allowed. A bad port never makes the host part fail: "host:x" still gives "host".
    const row rows[] = {
        {"", "none port=7"},
        {"host:5060", "host=host port=5060"},
        {"host:0", "host=host port=7"},
        {"host:", "host=host port=7"},
        {"host:x", "host=host port=7"},
        {"host:65536", "host=host port=7"},
        {"host:+5061", "host=host port=5061"},
        {"192.0.2.1:80", "ipv4=192.0.2.1 port=80"},
        // Two colons and no brackets: never a port.
        {"::1", "ipv6=0:0:0:0:0:0:0:1 port=7"},
        {"fe80::1", "ipv6=FE80:0:0:0:0:0:0:1 port=7"},
        {"1:2:3:4:5:6:7:8", "ipv6=1:2:3:4:5:6:7:8 port=7"},
        {"[::1]:5060", "ipv6=0:0:0:0:0:0:0:1 port=5060"},
        {"[::1]", "ipv6=0:0:0:0:0:0:0:1 port=7"},
        {"[::1]:0", "ipv6=0:0:0:0:0:0:0:1 port=7"},
        {"[192.0.2.1]:443", "ipv4=192.0.2.1 port=443"},
        {"[host]:443", "host=host port=443"},
        {"[host]", "host=host port=7"},
        // A colon first is not split, and no parser takes it.
        {":5060", "host=:5060 port=7"},
        // "]:" only counts in a text that starts with '['.
        {"a]:1:2", "host=a]:1:2 port=7"},
        {"0.0.0.0:9", "none port=9"},
        {"[::]:9", "none port=9"},
    };
    for (const row& r : rows)
        EXPECT_EQ(parsed(r.text, 7), r.expected) << r.text;
}

TEST(AddressParse, InetAtonForms)
{
    struct row
    {
        const char* text;
        const char* expected;
    };
    // The last number fills all the bytes that are left. In "1.2.65535" it covers two bytes and
    // gives 255.255, and in "3221225985" it covers four: 0xC0000201 is 192.0.2.1. One more than
    // the room allows, as in "1.2.65536", fails. A leading 0 means octal, so 010 is 8 and "08" is
    // no number. A final dot is accepted after one to three numbers, but not after four.
    const row rows[] = {
        {"192.0.2.1", "ipv4=192.0.2.1"},
        {"255.255.255.255", "ipv4=255.255.255.255"},
        {"1.2.3.010", "ipv4=1.2.3.8"},
        {"127.1", "ipv4=127.0.0.1"},
        {"0x7f.1", "ipv4=127.0.0.1"},
        {"0X7F.0.0.1", "ipv4=127.0.0.1"},
        {"010.0.0.1", "ipv4=8.0.0.1"},
        {"1.", "ipv4=0.0.0.1"},
        {"1.2.", "ipv4=1.0.0.2"},
        {"1.2.3.", "ipv4=1.2.0.3"},
        {"1.2.65535", "ipv4=1.2.255.255"},
        {"1.16777215", "ipv4=1.255.255.255"},
        {"4294967295", "ipv4=255.255.255.255"},
        {"3221225985", "ipv4=192.0.2.1"},
        {"+1.2.3.4", "ipv4=1.2.3.4"},
        {"-0.0.0.1", "ipv4=0.0.0.1"},
        // Each of these fails as IPv4 and IPv6 and becomes a host name.
        {"256.1.1.1", "host=256.1.1.1"},
        {"1.2.3.4.", "host=1.2.3.4."},
        {"1.2.3.256", "host=1.2.3.256"},
        {"1.2.3.1000", "host=1.2.3.1000"},
        {"1.2.65536", "host=1.2.65536"},
        {"1.16777216", "host=1.16777216"},
        {"4294967296", "host=4294967296"},
        {"1.2.3.4.5", "host=1.2.3.4.5"},
        {"1..2", "host=1..2"},
        {".1", "host=.1"},
        {"08.1", "host=08.1"},
        {"0x", "host=0x"},
        {"-1.2.3.4", "host=-1.2.3.4"},
        {"1.2.3.4 ", "host=1.2.3.4 "},
        {"a.b.c.d", "host=a.b.c.d"},
    };
    for (const row& r : rows)
        EXPECT_EQ(parsed(r.text), std::string(r.expected) + " port=0") << r.text;

    // The value 7 is a marker: both failing calls must leave it as it is, so a caller keeps its
    // old value after a bad text.
    uint32_t untouched = 7;
    EXPECT_FALSE(ipv4_address::parse("", untouched));
    EXPECT_FALSE(ipv4_address::parse("256.1.1.1", untouched));
    EXPECT_EQ(untouched, 7u);
    // The separator is a parameter, and the first number lands in the highest byte: 10-0-0-1 is
    // 0x0A000001.
    EXPECT_TRUE(ipv4_address::parse_parts("10-0-0-1", '-', untouched));
    EXPECT_EQ(untouched, 0x0A000001u);
}

TEST(AddressParse, IpvSixRules)
{
    struct row
    {
        const char* text;
        // Empty when the parse fails.
        const char* groups;
    };
    const row rows[] = {
        {"::", "0:0:0:0:0:0:0:0"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"::ffff:1.2.3.4", "0:0:0:0:0:FFFF:102:304"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304"},
        {"2001:DB8::c0a8:1", "2001:DB8:0:0:0:0:C0A8:1"},
        // Any number of digits while the value fits; the decimal parts may have leading zeros.
        {"00000001::", "1:0:0:0:0:0:0:0"},
        {"::01.002.3.4", "0:0:0:0:0:0:102:304"},
        // One separator at the very end closes the last component.
        {"1:2:3:4:5:6:7:8:", "1:2:3:4:5:6:7:8"},
        {"::1.2.3.4.", "0:0:0:0:0:0:102:304"},
        // A "::" that would stand for no group.
        {"1:2:3:4:5:6:7:8::", ""},
        {"::1:2:3:4:5:6:7:8", ""},
        {"1:2:3:4:5:6::1.2.3.4", ""},
        // Nine groups, seven without a run, three colons in a row, two runs, a single colon first.
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:2:3:4:5:6:7", ""},
        {"1:::2", ""},
        {":::", ""},
        {"1::2::3", ""},
        {":1::", ""},
        {":", ""},
        // Eleven components fail before their values are looked at.
        {"0:0:0:0:0:0:0:0:0:0:0", ""},
        {"1::1:2:3:4:5:6:7:8:9", ""},
        // A dotted tail of exactly four decimal parts at the end, and no dots elsewhere.
        {"::1.2.3", ""},
        {"::1.2.3.4.5", ""},
        {"1.2.3.4::", ""},
        {"1.2::3:4", ""},
        {"::1.2.3.256", ""},
        {"::1.2.3.0x4", ""},
        {"::1.2:3.4", ""},
        {"1.2.3.4", ""},
        {"10000::", ""},
        {"g::", ""},
        {"[::1]", ""},
        {"fe80::1%eth0", ""},
    };
    for (const row& r : rows) {
        ipv6_address a;
        // This marker differs from the first group of every row that parses, so a parser that
        // stores groups before it knows the text is valid is caught in the failing rows.
        a.groups[0] = 0xABCD;
        const bool ok = ipv6_address::parse(r.text, a);
        // An empty expected string means that the parse must fail, so success has to match a
        // non-empty one.
        EXPECT_EQ(ok, r.groups[0] != 0) << r.text;
        if (ok) {
            EXPECT_EQ(qor_test::std_text(qor::network::ipv6_to_text(a.groups)), r.groups) << r.text;
        } else {
            EXPECT_EQ(a.groups[0], 0xABCD) << r.text << ": a failed parse writes nothing";
        }
    }
    // The separators are parameters here too: with '-' between the groups the same eight-group
    // form is read, and the last group lands in groups[7].
    ipv6_address hyphens;
    EXPECT_TRUE(ipv6_address::parse_groups("1-2-3-4-5-6-7-8", '.', '-', hyphens));
    EXPECT_EQ(hyphens.groups[7], 8);
}

TEST(AddressText, CompressedFormShortensTheLongestZeroRun)
{
    struct row
    {
        const char* text;
        const char* compressed;
    };
    // The longest run of zero groups is replaced by "::". With runs of equal length the first one
    // wins, as in 2001:0:0:1:0:0:1:1, which becomes 2001::1:0:0:1:1. A single zero group stays as
    // "0", so 1:0:2:3:4:5:6:7 is printed unchanged. Letters come out in lower case.
    const row rows[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"2001:0:0:1:0:0:1:1", "2001::1:0:0:1:1"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"fe80::a:b0c", "fe80::a:b0c"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const row& r : rows)
        EXPECT_EQ(qor_test::std_text(qor::network::ipv6_to_compressed_text(v6(r.text).groups)), r.compressed) << r.text;
}

TEST(AddressText, UpperCaseWithoutCompressionAndTheDiagnosticForm)
{
    // The values build on one another by copying: named has only a host, resolved adds an IPv4
    // address and a port, and both adds an IPv6 address. Changing an early one therefore changes
    // the later ones and their rows.
    address named;
    named.host = "sip.example.com";
    address resolved = named;
    resolved.ipv4 = 0xC0000201;
    resolved.port = 5060;
    address both = resolved;
    both.ipv6 = v6("2001:db8::1");
    address v6_only;
    v6_only.ipv6 = v6("2001:db8::1");
    v6_only.port = 443;
    address port_only;
    port_only.port = 5060;
    address with_second = v6_only;
    // second_text takes part in comparison but is printed by none of the forms below, so this row
    // expects the same texts as v6_only.
    with_second.second_text = "eth0";
    address loopback6;
    loopback6.ipv6 = v6("::1");
    address max6;
    max6.ipv6 = v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    const address none;

    struct row
    {
        // A reference to one of the addresses above, not a copy; those must stay alive while the
        // rows are in use.
        const address& a;
        // The diagnostic form joins every part that is set with '/', puts IPv6 in brackets and
        // adds the port if it isn't 0.
        const char* diagnostic;
        const char* with_port;
        // The name is preferred here as well, but an IPv6 address has no brackets and there is no
        // port. The "-" in this and the next two columns is the fallback that the caller passes
        // in.
        const char* host;
        // This form and the numeric one ignore the host name, so a name without an address gives
        // the fallback. When both families are set, IPv6 wins over IPv4, as the row for both
        // shows. Brackets around IPv6 are the only difference between the two.
        const char* uri;
        const char* numeric;
    };
    const row rows[] = {
        {none, "(unspecified)", "0.0.0.0", "-", "-", "-"},
        {port_only, "(unspecified):5060", "0.0.0.0:5060", "-", "-", "-"},
        {named, "sip.example.com", "sip.example.com", "sip.example.com", "-", "-"},
        {resolved, "sip.example.com/192.0.2.1:5060", "sip.example.com:5060", "sip.example.com", "192.0.2.1",
         "192.0.2.1"},
        {both, "sip.example.com/192.0.2.1/[2001:DB8:0:0:0:0:0:1]:5060", "sip.example.com:5060", "sip.example.com",
         "[2001:DB8:0:0:0:0:0:1]", "2001:DB8:0:0:0:0:0:1"},
        {v6_only, "[2001:DB8:0:0:0:0:0:1]:443", "[2001:DB8:0:0:0:0:0:1]:443", "2001:DB8:0:0:0:0:0:1",
         "[2001:DB8:0:0:0:0:0:1]", "2001:DB8:0:0:0:0:0:1"},
        {with_second, "[2001:DB8:0:0:0:0:0:1]:443", "[2001:DB8:0:0:0:0:0:1]:443", "2001:DB8:0:0:0:0:0:1",
         "[2001:DB8:0:0:0:0:0:1]", "2001:DB8:0:0:0:0:0:1"},
        {loopback6, "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]", "0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]",
         "0:0:0:0:0:0:0:1"},
        {max6, "[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]", "[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]",
         "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]",
         "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(qor_test::std_text(r.a.text()), r.diagnostic);
        string formatted;
        qor::format_append(formatted, "<%{}>", r.a);
        EXPECT_EQ(qor_test::std_text(formatted), std::string("<") + r.diagnostic + ">");
        // The string starts with some text so that the check also proves that the method appends
        // and doesn't overwrite.
        string with_port("> ");
        r.a.append_text_with_port(with_port);
        EXPECT_EQ(qor_test::std_text(with_port), std::string("> ") + r.with_port);
        EXPECT_EQ(qor_test::std_text(r.a.host_text("-")), r.host);
        EXPECT_EQ(qor_test::std_text(r.a.host_text_for_uri("-")), r.uri);
        EXPECT_EQ(qor_test::std_text(r.a.numeric_host_text("-")), r.numeric);
    }
    // The longest texts of both families: 15 characters for IPv4, and 39 for IPv6, which is eight
    // groups of four digits and seven colons.
    EXPECT_EQ(qor_test::std_text(qor::network::ipv4_to_text(0xFFFFFFFF)), "255.255.255.255");
    EXPECT_EQ(qor::network::ipv4_to_text(0xFFFFFFFF).size(), 15);
    EXPECT_EQ(qor::network::ipv6_to_text(max6.ipv6.groups).size(), 39);

    // Parsing the printed forms gives the values back.
    for (const address* a : {&resolved, &v6_only, &port_only, &loopback6}) {
        string text;
        a->append_text_with_port(text);
        address back = address::parse(text);
        back.host = a->host;
        // An entry with a name prints that name in place of its IPv4 address, so the number can't
        // come back from the text.
        if (a->host.empty() && a->ipv4 != 0) {
            EXPECT_EQ(back.ipv4, a->ipv4);
        }
        EXPECT_EQ(back.ipv6, a->ipv6) << qor_test::std_text(text);
        EXPECT_EQ(back.port, a->port) << qor_test::std_text(text);
    }
}

TEST(AddressCompare, EveryFieldCountsAndHostNamesKeepTheirCase)
{
    address a = address::parse("Host.Example:5060");
    address b = address::parse("host.example:5060");
    EXPECT_FALSE(a == b);
    // With the same spelling of the name the two are equal again, which shows that the case of the
    // host was the only difference.
    b.host = "Host.Example";
    EXPECT_TRUE(a == b);
    b.second_text = "x";
    EXPECT_FALSE(a == b);

    address v4 = address::parse("192.0.2.1:1");
    address other_port = address::parse("192.0.2.1:2");
    // same_ip looks at neither the port nor the host name, so differing in both still counts as
    // the same address.
    other_port.host = "named";
    EXPECT_TRUE(v4.same_ip(other_port));
    address six = address::parse("[2001:db8::1]:1");
    EXPECT_FALSE(six.same_ip(v4));
    EXPECT_TRUE(six.same_ip(address::parse("2001:db8::1")));
    // Two equal names are not the same IP, because neither side has an address to compare.
    EXPECT_FALSE(address::parse("name").same_ip(address::parse("name")));
    EXPECT_TRUE(v4.has_ip());
    EXPECT_TRUE(six.has_ip());
    EXPECT_TRUE(other_port.has_ip());
    EXPECT_FALSE(address::parse("name:5060").has_ip());
    EXPECT_FALSE(address::parse("0.0.0.0:5060").has_ip());

    EXPECT_EQ(ipv6_address::compare(v6("::1"), v6("::2")), -1);
    // Groups compare as unsigned numbers, the first one weighing most. 8000 must come after 7fff,
    // which a signed 16-bit comparison would turn round, and the large last group of the second
    // address must not matter.
    EXPECT_EQ(ipv6_address::compare(v6("8000::"), v6("7fff::ffff")), 1);
    EXPECT_EQ(ipv6_address::compare(v6("1::"), v6("1::")), 0);

    // The copy keeps six itself unchanged, so a can be compared with it after the swap.
    address swapped = six;
    swapped.swap(a);
    EXPECT_TRUE(a == six);
    EXPECT_EQ(qor_test::std_text(swapped.host), "Host.Example");
}

TEST(AddressNumbers, WholeDecimalTextsInRange)
{
    uint16_t port = 9;
    EXPECT_TRUE(qor::network::parse_port("65535", port));
    EXPECT_EQ(port, 65535);
    // parse_port refuses 0 as well as anything that isn't a whole decimal text up to 65535, such
    // as "5060 " with its trailing space. The check after the loop shows that these failures leave
    // the earlier result in place.
    for (const char* bad : {"0", "65536", "", "5060 ", "x", "-1"})
        EXPECT_FALSE(qor::network::parse_port(bad, port)) << bad;
    EXPECT_EQ(port, 65535);
    // Unlike parse_port, parse_uint16 accepts zero, and even "-0", since the value still fits.
    EXPECT_TRUE(qor::network::parse_uint16("-0", port));
    EXPECT_EQ(port, 0);
    uint32_t value = 0;
    EXPECT_TRUE(qor::network::parse_uint32("+4294967295", value));
    EXPECT_EQ(value, 4294967295u);
    EXPECT_FALSE(qor::network::parse_uint32("4294967296", value));
    string text("port ");
    EXPECT_EQ(qor_test::std_text(qor::network::append_port_text(5061, text)), "port 5061");
}

TEST(AddressNat64, MappedAndWellKnownForms)
{
    // 0xC0000221 is 192.0.2.33. The mapped form needs five zero groups and then ffff; the two
    // refused addresses below each break one part of that pattern.
    const ipv6_address mapped = ipv6_address::make_mapped_ipv4(0xC0000221);
    EXPECT_EQ(mapped, v6("::ffff:192.0.2.33"));
    uint32_t out = 0;
    EXPECT_TRUE(ipv6_address::get_mapped_ipv4(mapped, out));
    EXPECT_EQ(out, 0xC0000221u);
    EXPECT_FALSE(ipv6_address::get_mapped_ipv4(v6("1::ffff:192.0.2.33"), out));
    EXPECT_FALSE(ipv6_address::get_mapped_ipv4(v6("::fffe:192.0.2.33"), out));
    EXPECT_TRUE(ipv6_address::get_well_known_nat64_ipv4(v6("64:ff9b::192.0.2.34"), out));
    EXPECT_EQ(out, 0xC0000222u);
    // The well-known form needs all of the first 96 bits to match 64:ff9b::, so an extra 1 in the
    // third group or ff9a in the second is refused.
    EXPECT_FALSE(ipv6_address::get_well_known_nat64_ipv4(v6("64:ff9b:1::192.0.2.34"), out));
    EXPECT_FALSE(ipv6_address::get_well_known_nat64_ipv4(v6("64:ff9a::192.0.2.34"), out));
}

// RFC 6052 section 2.4.
TEST(AddressNat64, EmbeddingAtEveryPrefixLength)
{
    struct row
    {
        const char* prefix;
        int32_t length;
        const char* embedded;
    };
    // The IPv4 bytes follow the prefix directly but jump over byte 8, which stays zero. With
    // length 40 the prefix is bytes 0 to 4, so c0 00 02 go into bytes 5 to 7 and 21 into byte 9,
    // giving 2001:db8:1c0:2:21::. With length 96 the four bytes are simply the last ones.
    const row rows[] = {
        {"2001:db8::", 32, "2001:db8:c000:221::"},
        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"},
    };
    for (const row& r : rows) {
        nat64_prefix p;
        const ipv6_address groups = v6(r.prefix);
        for (int i = 0; i < 8; ++i)
            p.groups[i] = groups.groups[i];
        p.length = r.length;
        EXPECT_EQ(p.embed_ipv4(0xC0000221), v6(r.embedded)) << r.length;

        // Detection finds the prefix back from the well-known addresses at the same place.
        for (uint32_t well_known : {0xC00000AAu, 0xC00000ABu}) {
            ipv6_address probe = p.embed_ipv4(well_known);
            // The reserved byte 8 is skipped, and kept in the prefix.
            probe.groups[4] = uint16_t(probe.groups[4] | 0x5A00);
            nat64_prefix found;
            ASSERT_TRUE(nat64_prefix::detect(probe, found)) << r.length;
            EXPECT_EQ(found.length, r.length);
            // All eight groups are compared, so detection must also clear the embedded IPv4 bytes.
            // For length 40, group 2 has to return from 01c0 to 0100. Byte 8 is the high half of
            // groups[4], hence 0x5A00 is expected back.
            nat64_prefix expected = p;
            expected.groups[4] |= 0x5A00;
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(found.groups[i], expected.groups[i]) << r.length << " group " << i;
        }
        nat64_prefix none;
        EXPECT_FALSE(nat64_prefix::detect(p.embed_ipv4(0xC00000AC), none)) << r.length;
    }
    // 80 is not one of the six lengths in the table. The prefix groups then come back alone,
    // without the IPv4 address.
    nat64_prefix odd;
    odd.groups[0] = 0x2001;
    odd.length = 80;
    EXPECT_EQ(odd.embed_ipv4(0xC0000221), v6("2001::"));

    nat64_prefix found;
    ASSERT_TRUE(nat64_prefix::detect(v6("64:ff9b::c000:aa"), found));
    EXPECT_EQ(found.length, 96);
    string text;
    // A prefix prints as uncompressed upper-case groups and its length; the embedded c000:aa is
    // gone from them.
    found.append_text(text);
    EXPECT_EQ(qor_test::std_text(text), "64:FF9B:0:0:0:0:0:0/96");
}

// Texts built from the pieces of address syntax, read by our parsers and by glibc.
std::vector<std::string> generated_corpus()
{
    // The fixed seed gives the same texts on each run with the same standard library. All draws
    // share this one generator, so adding or reordering a draw changes every text after it.
    std::mt19937 random(20240611);
    // Mostly values at or just past a limit (255 and 256, 65535 and 65536, 4294967295 and
    // 4294967296), in several notations. The empty entry puts two separators side by side or
    // leaves an end of the text bare.
    const std::vector<std::string> numbers = {
        "0",          "1",   "7",    "9",    "00",    "01",    "08",          "010",      "10",       "127",
        "255",        "256", "377",  "400",  "0x",    "0x0",   "0x7f",        "0XFF",     "0x100",    "65535",
        "65536",      "ff",  "FFFF", "fFfF", "10000", "00001", "000000000ab", "16777215", "16777216", "4294967295",
        "4294967296", "g",   "1g",   "+1",   "-0",    "-1",    "+0x1",        "a",        "c000",     "",
    };
    // Repeated entries act as weights: a dot is drawn three times in ten and a colon twice.
    const std::vector<std::string> separators = {".", ".", ".", ":", ":", "::", " ", "\t", "..", ":::"};
    std::vector<std::string> corpus;
    std::uniform_int_distribution<size_t> pick_number(0, numbers.size() - 1);
    std::uniform_int_distribution<size_t> pick_separator(0, separators.size() - 1);
    // Up to eleven parts, to go past the four numbers of IPv4 and the eight groups of IPv6.
    std::uniform_int_distribution<int> parts(1, 11);
    std::uniform_int_distribution<int> coin(0, 7);
    for (int n = 0; n < 60000; ++n) {
        std::string text;
        const int count = parts(random);
        if (coin(random) == 0)
            text += "::";
        for (int i = 0; i < count; ++i) {
            if (i != 0)
                text += separators[pick_separator(random)];
            text += numbers[pick_number(random)];
        }
        if (coin(random) == 0)
            text += separators[pick_separator(random)];
        corpus.push_back(text);
    }
    // Well-formed values: IPv6 in glibc's own compressed form and with a dotted tail, IPv4 in the inet_aton
    // forms with one to four numbers in decimal, octal or hexadecimal.
    std::uniform_int_distribution<int> group(0, 0xFFFF);
    std::uniform_int_distribution<uint32_t> word;
    std::vector<std::string> well_formed;
    for (int n = 0; n < 20000; ++n) {
        unsigned char b[16];
        const int zeros = coin(random);
        for (int i = 0; i < 8; ++i) {
            // The limit of the zero run is drawn anew for each group from index zeros on, so zeros
            // get rarer with distance: the first is zero in 7 of 8 cases, the next in 6 of 8. This
            // yields long runs, short ones and runs with gaps.
            const int g = i >= zeros && i < zeros + coin(random) ? 0 : group(random);
            b[2 * i] = uint8_t(g >> 8);
            b[2 * i + 1] = uint8_t(g);
        }
        char text[INET6_ADDRSTRLEN];
        well_formed.push_back(::inet_ntop(AF_INET6, b, text, sizeof text));
        std::string dotted = text;
        // The last group is cut off and b[12] to b[15] are written in its place as decimals:
        // 2001:db8::7:8 becomes 2001:db8::7:0.7.0.8. The value changes, which doesn't matter, as
        // both parsers read the new text.
        dotted = dotted.substr(0, dotted.rfind(':') + 1) + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
                 std::to_string(b[14]) + "." + std::to_string(b[15]);
        well_formed.push_back(dotted);

        const uint32_t value = word(random);
        const int numbers_used = 1 + coin(random) % 4;
        const char* formats[] = {"%u", "0%o", "0x%x"};
        std::string v4;
        for (int i = 0; i < numbers_used; ++i) {
            const bool last = i == numbers_used - 1;
            // All numbers but the last hold one byte; the last holds all remaining bits. For
            // 0xC0000201 in two numbers these are 192 and 0x000201, which is 513, so the text is
            // 192.513 when both are decimal.
            const uint32_t part =
                last ? (i == 0 ? value : value & (0xFFFFFFFFu >> (8 * i))) : (value >> (24 - 8 * i)) & 0xFF;
            // The longest number is octal: a leading 0, eleven digits and the terminator need 13
            // characters.
            char digits[16];
            std::snprintf(digits, sizeof digits, formats[coin(random) % 3], part);
            v4 += (i == 0 ? "" : ".") + std::string(digits);
        }
        well_formed.push_back(v4);
    }
    // Each also with one small change: a zero or a sign before a component, a separator at the end, or a
    // character put in, taken out or replaced.
    const std::string alphabet = "0123456789abcdefxX.:+- ";
    for (const std::string& text : well_formed) {
        corpus.push_back(text);
        std::string changed = text;
        std::uniform_int_distribution<size_t> at(0, changed.size());
        size_t where = at(random);
        while (where > 0 && where < changed.size() &&
               !qor::test::address_oracle::hidden::is_separator(changed[where - 1]))
            --where;
        switch (coin(random)) {
        case 0:
            changed.insert(where, "0");
            break;
        case 1:
            changed.insert(where, "00");
            break;
        case 2:
            changed.insert(where, coin(random) < 4 ? "+" : "-");
            break;
        case 3:
            changed += coin(random) < 4 ? "." : ":";
            break;
        case 4:
            // Only eight characters can be drawn here, because the index is a multiple of 3 up to
            // 21: 0, 3, 6, 9, c, f, '.' and '-'.
            changed.insert(at(random), 1, alphabet[size_t(coin(random)) * 3 % alphabet.size()]);
            break;
        case 5:
            // The drawn position can equal the size, which is valid for an insertion but not for
            // an erase or a replacement. The remainder wraps it to 0, and the check for an empty
            // text avoids dividing by zero.
            if (!changed.empty())
                changed.erase(at(random) % changed.size(), 1);
            break;
        default:
            if (!changed.empty())
                changed[at(random) % changed.size()] = alphabet[size_t(group(random)) % alphabet.size()];
            break;
        }
        corpus.push_back(changed);
    }
    // The result has 180000 texts: 60000 from pieces, then 60000 built from values, each followed
    // by its changed copy.
    return corpus;
}

TEST(AddressParse, GeneratedCorpusAgreesWithGlibcExceptWhereOurRulesDiffer)
{
    namespace oracle = qor::test::address_oracle;
    std::map<std::string, int> differences;
    std::vector<std::string> faults;
    int agreed_ipv4 = 0;
    int agreed_ipv6 = 0;
    for (const std::string& text : generated_corpus()) {
        // Each text goes to both families, so an IPv4 text also serves as an input that the IPv6
        // parser has to judge, and the other way round.
        for (bool six : {false, true}) {
            const oracle::verdict v = six ? oracle::check_ipv6(text) : oracle::check_ipv4(text);
            if (v.agree) {
                ++(six ? agreed_ipv6 : agreed_ipv4);
            } else if (v.fault) {
                // Keeps the first 20 faults only, so that a broken parser doesn't flood the
                // output; a single one already fails the test.
                if (faults.size() < 20)
                    faults.push_back((six ? "IPv6 \"" : "IPv4 \"") + text + "\": " + v.why);
            } else {
                ++differences[(six ? "IPv6: " : "IPv4: ") + v.why];
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    // The differences that our rules define, each of which the corpus meets.
    const std::set<std::string> listed = {
        std::string("IPv4: ") + oracle::sign,
        std::string("IPv4: ") + oracle::trailing_separator,
        std::string("IPv4: ") + oracle::white_space_tail,
        std::string("IPv6: ") + oracle::long_group,
        std::string("IPv6: ") + oracle::dotted_leading_zero,
        std::string("IPv6: ") + oracle::sign,
        std::string("IPv6: ") + oracle::trailing_separator,
    };
    // Splits combined reasons and gives each the family name again: "IPv4: a; b" becomes "IPv4: a"
    // and "IPv4: b". A reason must therefore not contain "; " itself.
    std::set<std::string> met;
    for (const auto& [why, count] : differences) {
        // A text may show more than one difference at once.
        size_t from = why.find(": ") + 2;
        const std::string family = why.substr(0, from);
        while (from < why.size()) {
            const size_t end = std::min(why.find("; ", from), why.size());
            met.insert(family + why.substr(from, end - from));
            from = end + 2;
        }
        EXPECT_GT(count, 0);
    }
    // The sets must match both ways: an unlisted difference fails, and so does a listed one that
    // the corpus no longer produces.
    EXPECT_EQ(met, listed);
    // These floors make sure that a large part of the corpus really ended in agreement and not in
    // an explained difference.
    EXPECT_GT(agreed_ipv4, 50000);
    EXPECT_GT(agreed_ipv6, 50000);
}
} // namespace
