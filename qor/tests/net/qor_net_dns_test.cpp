/*
 * Exercises the DNS layer without a network: names of record types and results, client options,
 * the bytes of written queries, message and name parsing, record texts, SRV shuffling and the root
 * server table. Messages are assembled byte by byte, handed to the parser or name reader, and
 * compared with values worked out in the test. Where a client appears it has an empty transport
 * pointer, since writing queries and checking options need none. The tests share no state apart
 * from small helpers, and the last one depends on a file installed on the machine.
 */
#include "net/qor_net_dns.h"

#include "text/qor_net_address_text.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dns.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
using qor::network::address;

// Pairs numbers with their expected texts. Numbers without a name, including gaps such as 47
// between RRSIG and DNSKEY and values outside the range such as 256 and -1, must give "!!!" rather
// than fail.
TEST(DnsVocabulary, TypeAndResultNames)
{
    const std::pair<int32_t, const char*> types[] = {
        {1, "A"},      {2, "NS"},     {5, "CNAME"},  {6, "SOA"},     {11, "WKS"},   {12, "PTR"},
        {13, "HINFO"}, {14, "MINFO"}, {15, "MX"},    {16, "TXT"},    {28, "AAAA"},  {33, "SRV"},
        {35, "NAPTR"}, {41, "OPT"},   {46, "RRSIG"}, {48, "DNSKEY"}, {252, "AXFR"}, {253, "MAILB"},
        {255, "ALL"},  {0, "!!!"},    {3, "!!!"},    {47, "!!!"},    {256, "!!!"},  {-1, "!!!"},
    };
    for (const auto& [number, name] : types)
        EXPECT_EQ(qor_test::std_text(dns::type_name(number)), name) << number;

    const std::pair<int32_t, const char*> results[] = {
        {0, "Success"}, {1, "Invalid Name"}, {2, "Logic Error"}, {3, "Invalid Answer"},
        {4, "Timeout"}, {5, "!!!"},          {-1, "!!!"},
    };
    // The cast makes results 5 and -1, which have no name, so the fallback text is checked as
    // well.
    for (const auto& [code, name] : results)
        EXPECT_EQ(qor_test::std_text(dns::result_name(dns::result(code))), name) << code;
}

TEST(DnsVocabulary, RecordsAreValuesThatMoveTheirContentOut)
{
    dns::srv::record srv;
    srv.time_to_live = 300'000;
    srv.target = "sip.example.test";
    srv.a_records.emplace_back().address = 0x7F000001;
    // The copy is taken before the move, so it shows that target and a_records are duplicated
    // rather than shared with srv.
    const dns::srv::record copy = srv;
    EXPECT_EQ(qor_test::std_text(copy.target), "sip.example.test");
    EXPECT_EQ(copy.a_records.size(), 1);
    const dns::srv::record moved = std::move(srv);
    EXPECT_EQ(moved.a_records[0].address, 0x7F000001u);
    EXPECT_EQ(moved.time_to_live, 300'000);
    // Reading srv after the move is deliberate: the record type promises that a moved-from record
    // is left empty, for its text and its array alike.
    EXPECT_TRUE(srv.target.empty());
    EXPECT_TRUE(srv.a_records.empty());
    EXPECT_EQ(dns::a::record().time_to_live, -1) << "no lifetime given";
}

// Builds one name server entry. An ipv4 of 0 stands for no IPv4 address, and a nonzero
// last_ipv6_group gives an address such as 0:0:0:0:0:0:0:1, so the caller chooses which of the two
// families the entry has.
address server(const char* host, uint32_t ipv4, uint16_t port, uint16_t last_ipv6_group = 0)
{
    address a;
    a.host = qor::string(host);
    a.ipv4 = ipv4;
    a.port = port;
    a.ipv6.groups[7] = last_ipv6_group;
    return a;
}

TEST(DnsClientOptions, UnusableNameServersAreDroppedAndListedInOneErrorEntry)
{
    const std::string origin = "qor::network::dns::client::ensure_valid_options\n"
                               "Removed the following invalid nameserver entries without an IP address:";
    // Must exist before set_options, because that call is what writes the entry being looked for.
    qor_test::incident_recorder recorder;
    dns::client client(qor::auto_ptr<dns::client::transport>{});
    dns::client::options options;
    options.nameservers.push_back(server("ns.example.test", 0, 53));
    options.nameservers.push_back(server("", 0xC0000201, 53));
    options.nameservers.push_back(server("", 0, 53, 1));
    options.nameservers.push_back(server("", 0, 5353));
    options.dnssec_ok = 1;
    client.set_options(options);

    ASSERT_EQ(client.get_options().nameservers.size(), 2);
    EXPECT_EQ(client.get_options().nameservers[0].ipv4, 0xC0000201u);
    EXPECT_EQ(client.get_options().nameservers[1].ipv6.groups[7], 1) << "an IPv6 server stays";
    EXPECT_EQ(client.get_options().dnssec_ok, 1);
    int found = 0;
    for (const qor_test::logged_entry& e : recorder.entries()) {
        // rfind with position 0 matches at the start alone, which makes this a prefix test. The
        // removed servers follow the prefix in the real message.
        if (e.message.rfind(origin, 0) != 0)
            continue;
        ++found;
        EXPECT_EQ(e.level, qor::incident::level::error);
        // The local options still hold all four entries, so indexes 0 and 3 name the removed ones
        // in their original order.
        EXPECT_EQ(e.message, origin + "\n" + qor_test::std_text(options.nameservers[0].text()) + "\n" +
                                 qor_test::std_text(options.nameservers[3].text()));
    }
    EXPECT_EQ(found, 1);

    recorder.clear();
    // An empty list has nothing to remove, so neither set_options nor the explicit second check
    // may write the entry.
    client.set_options({});
    client.ensure_valid_options();
    EXPECT_TRUE(client.get_options().nameservers.empty());
    EXPECT_EQ(recorder.count(origin), 0) << "nothing removed, nothing logged";
    for (const qor_test::logged_entry& e : recorder.entries())
        EXPECT_EQ(e.message.rfind(origin, 0), std::string::npos);
}

namespace wire = qor_test::dns_wire;
using namespace std::chrono_literals;

// Writes bytes as two uppercase digits with single blanks between them, so that a failed
// comparison can be read byte by byte: 0x0A, 0xFF gives "0A FF". Empty input gives an empty
// string.
std::string hex(qor::array_const_ref<unsigned char> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(DnsMessage, QueriesAreWrittenWithTheOptRecordAndLabelsUpTo63)
{
    dns::client client(qor::auto_ptr<dns::client::transport>{});
    qor::array<unsigned char> query;
    ASSERT_EQ(client.make_query(query, "a.bc", dns::record_types::a), dns::result::success);
    // Twelve header bytes come first: identifier 0, recursion desired, one question and one
    // additional record. Then the name as 01 61 02 62 63 00, type 1 and class 1. The last eleven
    // bytes are the OPT record: root name 00, type 0x29 = 41, payload size 0x0582 = 1410, and
    // zeros. The identifier stays 0 here because make_query does not choose one.
    EXPECT_EQ(hex(query), "00 00 01 00 00 01 00 00 00 00 00 01 01 61 02 62 63 00 00 01 00 01 00 00 29 05 82 00 00 "
                          "00 00 00 00");

    dns::client::options dnssec;
    dnssec.dnssec_ok = 1;
    client.set_options(dnssec);
    ASSERT_EQ(client.make_query(query, "a.bc", dns::record_types::a), dns::result::success);
    // The slice takes the last ten bytes, which is the OPT record without its root name. Compared
    // with the first query just the flags differ: 80 00 is the DNSSEC OK bit.
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(query).slice(query.size() - 10)),
              "00 29 05 82 00 00 80 00 00 00");

    const std::string label63(63, 'x');
    EXPECT_EQ(client.make_query(query, qor::string((label63 + ".test").c_str()), dns::record_types::srv),
              dns::result::success);
    // Header 12, the 63-byte label with its length byte, "test" with its length byte, the closing
    // zero, type and class, and the OPT record: 97 bytes. The same buffer is used for every call,
    // so the exact size also shows that make_query replaces the old content instead of appending.
    EXPECT_EQ(query.size(), 12 + 1 + 63 + 5 + 1 + 4 + 11);
    // The second label has 64 characters, one more than a length byte can express, since its two
    // upper bits mark other label types.
    EXPECT_EQ(client.make_query(query, qor::string(("a." + label63 + "y").c_str()), dns::record_types::a),
              dns::result::invalid_name);
}

TEST(DnsMessage, ParserRejectsWhatIsCutOffAndClampsTtls)
{
    const std::string header =
        wire::u16(7) + wire::u16(0x8180) + wire::u16(0) + wire::u16(0) + wire::u16(0) + wire::u16(0);
    // A header takes 12 bytes, so 11 are refused, while 12 with all counts at 0 are a complete
    // message.
    EXPECT_FALSE(dns::message::parse(wire::view(header.substr(0, 11))));
    const qor::auto_ptr<dns::message> empty = dns::message::parse(wire::view(header));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->id, 7);
    // The flags 0x8180 have the top bit set, which marks a response, and 0x0080, which is
    // recursion available.
    EXPECT_FALSE(empty->is_query);
    EXPECT_TRUE(empty->recursion_available);
    EXPECT_TRUE(empty->questions.empty() && empty->answers.empty() && empty->additionals.empty());

    // Lifetimes are capped at 604800 seconds, seven days. The rows sit on both sides of the cap,
    // and 0xFFFFFFFF shows that a value with the top bit set is capped like other large ones and
    // not taken as negative.
    const struct
    {
        uint32_t ttl;
        uint32_t parsed;
    } ttls[] = {{0xFFFFFFFF, 604'800}, {604'801, 604'800}, {604'800, 604'800}, {0, 0}, {60, 60}};
    for (const auto& c : ttls) {
        wire::answer a{.question = "x.test", .answers = {{"x.test", 1, c.ttl, wire::ipv4(0x0A000001)}}};
        // Bytes after the last counted record are tolerated, so the parser goes by the counts and
        // not by the length of the input.
        const std::string bytes = a.bytes() + "trailing";
        const qor::auto_ptr<dns::message> m = dns::message::parse(wire::view(bytes));
        ASSERT_TRUE(m) << c.ttl;
        ASSERT_EQ(m->answers.size(), 1);
        EXPECT_EQ(m->answers[0].ttl, c.parsed) << c.ttl;
        EXPECT_EQ(m->answers[0].data.size(), 4);
        // data_offset counts from the start of the message, so it must equal the place where the
        // four address bytes are found in the input.
        EXPECT_EQ(int32_t(bytes.find(wire::ipv4(0x0A000001))), m->answers[0].data_offset);
    }

    // A count larger than the records present, RDATA past the end, a cut-off question.
    wire::answer one{.question = "x.test", .answers = {{"x.test", 1, 60, wire::ipv4(1)}}};
    std::string more = one.bytes();
    // Byte 7 is the low byte of the answer count. It now promises two answers while one is
    // present.
    more[7] = 2;
    EXPECT_FALSE(dns::message::parse(wire::view(more)));
    const std::string full = one.bytes();
    // Without its last byte the record still claims four bytes of data but has three.
    EXPECT_FALSE(dns::message::parse(wire::view(full.substr(0, full.size() - 1))));
    // After the header, "x.test" takes 8 bytes and 2 more cover the type, so the input ends before
    // the class.
    EXPECT_FALSE(dns::message::parse(wire::view(full.substr(0, 12 + 8 + 2))));
    // 40 bytes that claim 65535 answers fail without reserving for them.
    std::string claims = header + std::string(28, '\0');
    // Zero bytes read as records with a root name and no data, 11 bytes each. Two fit into the 28
    // bytes, the third is cut off after 6, and parsing fails there long before the claimed count.
    claims[6] = claims[7] = char(0xFF);
    EXPECT_FALSE(dns::message::parse(wire::view(claims)));
}

TEST(DnsMessage, NamesFollowPointersButNeverLoop)
{
    // At 12: "b.test"; at 20: "a" then a pointer to 12; at 24: a pointer to 20.
    const std::string base = std::string(12, '\0') + wire::name("b.test");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the "a" would become part of it.
    const std::string chained = base + "\x01"
                                       "a\xC0\x0C"
                                       "\xC0\x14";
    // The failing rows are, in order: a pointer to itself, two pointers to each other, a label
    // whose pointer leads back to it, the reserved label types 0x40 and 0x80, a label longer than
    // the input, a name without its closing zero, and half a pointer. The last row is the root
    // name, an empty text that takes one byte.
    const struct
    {
        std::string bytes;
        int32_t offset;
        bool ok;
        std::string name;
        // Where reading continues after the name as it stands, not where its pointers lead: the
        // pointer at 24 ends at 26 although its text lies at 20 and 12. Unused, like name, in rows
        // that fail.
        int32_t after;
    } cases[] = {
        {chained, 12, true, "b.test", 20},
        {chained, 20, true, "a.b.test", 24},
        {chained, 24, true, "a.b.test", 26},
        {std::string(12, '\0') + "\xC0\x0C", 12, false, "", 0},
        {std::string(12, '\0') + "\xC0\x0E\xC0\x0C", 12, false, "", 0},
        {std::string(12, '\0') + "\x01"
                                 "a\xC0\x0C",
         12, false, "", 0},
        {std::string(12, '\0') + "\x40"
                                 "abc",
         12, false, "", 0},
        {std::string(12, '\0') + "\x80"
                                 "abc",
         12, false, "", 0},
        {std::string(12, '\0') + "\x05"
                                 "ab",
         12, false, "", 0},
        {std::string(12, '\0') + "\x02"
                                 "ab",
         12, false, "", 0},
        {std::string(12, '\0') + "\xC0", 12, false, "", 0},
        {std::string(12, '\0') + std::string(1, '\0'), 12, true, "", 13},
    };
    for (const auto& c : cases) {
        qor::string name;
        // read_name takes the offset by reference and advances it, so it needs a copy that can
        // change.
        int32_t offset = c.offset;
        EXPECT_EQ(dns::read_name(name, wire::view(c.bytes), offset), c.ok) << hex(wire::view(c.bytes));
        if (c.ok) {
            EXPECT_EQ(qor_test::std_text(name), c.name);
            EXPECT_EQ(offset, c.after);
        }
    }
    // A label type in a name makes the whole message fail.
    wire::answer a{.question = "x.test", .answers = {{"x.test", 1, 60, wire::ipv4(1)}}};
    std::string bytes = a.bytes();
    // Byte 12 is the length of the question's first label. Changing 0x01 to 0x41 sets the upper
    // bits to a reserved label type.
    bytes[12] = char(0x41);
    EXPECT_FALSE(dns::message::parse(wire::view(bytes)));
}

// Owner names written in every way a server may: each parses to the text it reads as on its own, also where
// many records share a name, past the texts kept inline and through long pointer chains.
TEST(DnsMessage, OwnerNamesReadOnceAndSharedKeepTheirTexts)
{
    // The question's name starts at byte 12: "www" takes 12 to 15, so byte 16 starts "bench.test".
    // The pointers below rely on both offsets. The answer count is 0 for now and is written once
    // all records are added.
    std::string bytes = wire::u16(1) + wire::u16(0x8180) + wire::u16(1) + wire::u16(0) + wire::u16(0) + wire::u16(0) +
                        wire::name("www.bench.test") + wire::u16(1) + wire::u16(1);
    std::vector<std::string> texts;
    std::vector<int32_t> owners_at;
    // A pointer holds 14 bits of offset behind two set bits, so offset 0x0123 becomes C1 23. It
    // works for offsets below 0x4000.
    const auto pointer = [](int32_t at) { return std::string{char(0xC0 | (at >> 8)), char(at & 0xFF)}; };
    // Appends one A record and notes where its owner starts and how it must read. The address is
    // the record's position plus one, which later shows that data and names were not mixed up
    // between records.
    const auto add = [&](const std::string& owner, const std::string& text) {
        owners_at.push_back(int32_t(bytes.size()));
        bytes +=
            owner + wire::u16(1) + wire::u16(1) + wire::u32(60) + wire::u16(4) + wire::ipv4(uint32_t(texts.size() + 1));
        texts.push_back(text);
    };
    add(pointer(12), "www.bench.test");
    add(pointer(16), "bench.test");
    add(pointer(12), "www.bench.test");
    add(wire::name("Other.Test"), "Other.Test");
    // The argument is evaluated before add runs, so back() is still the start of the written-out
    // "Other.Test".
    add(pointer(owners_at.back()), "Other.Test");
    // More distinct names than are remembered, then pointers back to the first of them.
    const int32_t first_fresh = int32_t(owners_at.size());
    for (int i = 0; i < 12; ++i)
        add("\x02n" + std::string(1, char('a' + i)) + pointer(16), "n" + std::string(1, char('a' + i)) + ".bench.test");
    add(pointer(owners_at[size_t(first_fresh)]), "na.bench.test");
    add(pointer(12), "www.bench.test");
    // A name of more than 256 bytes.
    const std::string label(60, 'L');
    // Five labels of 60 characters and four dots make a text of 304 characters.
    add(wire::name(label + "." + label + "." + label + "." + label + "." + label),
        label + "." + label + "." + label + "." + label + "." + label);
    // Each name a label and a pointer to the one before: past 32 visited offsets, and kilobytes of text.
    std::string chained = "www.bench.test";
    int32_t previous = 12;
    // Name number k needs k pointers to reach the question, up to 40. The texts grow by two
    // characters each, from 16 to 94, together 2200 characters.
    for (int i = 0; i < 40; ++i) {
        chained = std::string(1, char('a' + i % 26)) + "." + chained;
        // Taken before add appends, so that the next name can point at this one.
        const int32_t here = int32_t(bytes.size());
        add("\x01" + std::string(1, char('a' + i % 26)) + pointer(previous), chained);
        previous = here;
    }
    // The count goes into bytes 6 and 7, high byte first. There are 60 records: five, twelve, two,
    // one and forty.
    bytes[6] = char(texts.size() >> 8);
    bytes[7] = char(texts.size() & 0xFF);

    std::string input = bytes;
    const qor::auto_ptr<dns::message> m = dns::message::parse(wire::view(input));
    // Overwriting the input after parsing makes a name or data that still referred to it read as
    // 0xFF bytes. The separate variable bytes stays intact for read_name below.
    input.assign(input.size(), '\xFF');
    ASSERT_TRUE(m);
    ASSERT_EQ(m->questions.size(), 1);
    EXPECT_EQ(qor_test::std_text(m->questions[0].name), "www.bench.test");
    ASSERT_EQ(m->answers.size(), int32_t(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        const dns::resource_record& rr = m->answers[int32_t(i)];
        EXPECT_EQ(qor_test::std_text(rr.name), texts[i]) << i;
        qor::string alone;
        int32_t at = owners_at[i];
        ASSERT_TRUE(dns::read_name(alone, wire::view(bytes), at)) << i;
        EXPECT_EQ(qor_test::std_text(alone), texts[i]) << i;
        // Type, class, lifetime and data length take 10 bytes between the end of the owner name
        // and the data. The name read alone must therefore end exactly there.
        EXPECT_EQ(at, rr.data_offset - 10) << i;
        ASSERT_EQ(rr.data.size(), 4) << i;
        EXPECT_EQ(int(rr.data[3]), int((i + 1) & 0xFF)) << i;
        EXPECT_EQ(rr.data.data(), m->raw.data() + rr.data_offset) << "the data lies in the message's own copy";
    }

    // A pointer loop after a name that was shared still fails the message.
    std::string looped = bytes;
    // One more than the 60 records fits into the low byte, so the high byte can stay. Without the
    // higher count the looping record would be trailing bytes and would be ignored.
    looped[7] = char(texts.size() + 1);
    const int32_t at = int32_t(looped.size());
    looped += pointer(at) + wire::u16(1) + wire::u16(1) + wire::u32(60) + wire::u16(4) + wire::ipv4(1);
    EXPECT_FALSE(dns::message::parse(wire::view(looped)));

    // The question check reads long names too, ignoring ASCII case.
    const std::string long_name = label + "." + label + "." + label + "." + label + "." + label;
    wire::answer question{.question = long_name + ".x.test"};
    // The first label changes to lower case and ".x" to ".X", so the match has to ignore case at
    // both ends of a name of more than 300 characters.
    wire::answer upper{.question = std::string(60, 'l') + long_name.substr(60) + ".X.test"};
    wire::answer other{.question = long_name + ".y.test"};
    EXPECT_TRUE(dns::same_question(wire::view(question.bytes()), wire::view(upper.bytes())));
    EXPECT_FALSE(dns::same_question(wire::view(question.bytes()), wire::view(other.bytes())));
}

TEST(DnsRecords, TextColumnsAndRemainingSeconds)
{
    // Created before received.start(), so that the remaining lifetime is measured on the test's
    // clock and not on real time.
    qor::test::manual_clock clock;
    EXPECT_EQ(qor_test::std_text(dns::records_text(qor::shared_ptr<qor::array<dns::a::record>>())), "nullptr");
    auto a = qor::make_shared<qor::array<dns::a::record>>();
    EXPECT_EQ(qor_test::std_text(dns::records_text(a)), "TTL     IPv4");
    dns::a::record& r = a->emplace_back();
    r.address = 0x0A000001;
    r.time_to_live = 300'000;
    r.received.start();
    dns::a::record& unlimited = a->emplace_back();
    unlimited.address = 0x0A000002;
    clock.pass(500ms);
    // Lifetimes are kept in milliseconds and shown in whole seconds, rounded down: 300000 less 500
    // is 299.5 s, shown as 299. The second record has the default lifetime of -1 and shows 0.
    EXPECT_EQ(qor_test::std_text(dns::records_text(a)), "TTL     IPv4\n299     10.0.0.1\n0       10.0.0.2");

    auto mx = qor::make_shared<qor::array<dns::mx::record>>();
    dns::mx::record& m = mx->emplace_back();
    m.preference = 10;
    m.exchange = "mx.test";
    EXPECT_EQ(qor_test::std_text(dns::records_text(mx)), "TTL         P  Host\n0          10  mx.test");

    auto srv = qor::make_shared<qor::array<dns::srv::record>>();
    dns::srv::record& s = srv->emplace_back();
    s.priority = 1;
    s.weight = 20;
    s.port = 5060;
    s.target = "sip.test";
    s.a_records.emplace_back().address = 0x0A000003;
    s.aaaa_records.emplace_back().address.groups[7] = 1;
    // The target's addresses follow on lines of their own, IPv4 before IPv6, with their own
    // lifetimes and with priority and weight left blank.
    EXPECT_EQ(qor_test::std_text(dns::records_text(srv)), "TTL         P      W  Host:Port\n"
                                                          "0           1     20  sip.test:5060\n"
                                                          "0                     10.0.0.3\n"
                                                          "0                     0:0:0:0:0:0:0:1");

    auto naptr = qor::make_shared<qor::array<dns::naptr::record>>();
    dns::naptr::record& n = naptr->emplace_back();
    n.order = 50;
    n.preference = 51;
    n.flags = "s";
    n.service = "SIP";
    n.more_services.push_back(qor::string("D2U"));
    n.replacement = "_sip._udp.test";
    // Services are joined again with "+", and the empty regexp keeps its place between two commas.
    EXPECT_EQ(qor_test::std_text(dns::records_text(naptr)),
              "TTL         O      P  Flags, Services, Regexp, Replacement\n"
              "0          50     51  s, SIP+D2U, , _sip._udp.test");
}

TEST(DnsRecords, NaptrServicesTable)
{
    // Pieces are split at "+" and trimmed of blanks. An empty first piece is accepted but an empty
    // later one is not, and a piece may contain digits but not start with one, so "E2U" passes and
    // "1SIP" fails.
    const struct
    {
        const char* text;
        bool ok;
        std::vector<std::string> pieces;
    } cases[] = {
        {"SIP+D2U", true, {"SIP", "D2U"}},
        {"E2U+sip", true, {"E2U", "sip"}},
        {"+D2T", true, {"", "D2T"}},
        {"SIP+", false, {}},
        {"E2U+pstn:tel", false, {}},
        {"", true, {""}},
        {" SIP + D2U ", true, {"SIP", "D2U"}},
        {"1SIP", false, {}},
        {"SIPS+D2T+x9", true, {"SIPS", "D2T", "x9"}},
    };
    for (const auto& c : cases) {
        dns::naptr::record r;
        ASSERT_EQ(dns::naptr::parse_services(r, c.text), c.ok) << c.text;
        if (!c.ok)
            continue;
        // The first piece goes to service and the others to more_services, so they are put back
        // together in that order for the comparison.
        std::vector<std::string> got{qor_test::std_text(r.service)};
        for (const qor::string& more : r.more_services)
            got.push_back(qor_test::std_text(more));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(DnsRecords, SrvWeightsGiveTheirSharesAndZeroStaysLast)
{
    int first_is_60 = 0;
    constexpr int runs = 10'000;
    // The fixed seed gives the same sequence on every run, so the counts below do not vary from
    // run to run.
    qor::random::uniform::generator random(0x5EED);
    for (int run = 0; run < runs; ++run) {
        qor::array<dns::srv::record> records;
        for (uint16_t w : {uint16_t(60), uint16_t(40), uint16_t(0)})
            records.emplace_back().weight = w;
        // 100 is the sum of the three weights, 60 + 40 + 0, which the caller has to supply. Weight
        // 0 has no share in it and must come last in every run.
        dns::srv::shuffle_by_weight(records, 0, 3, 100, random);
        ASSERT_EQ(records[2].weight, 0);
        first_is_60 += records[0].weight == 60 ? 1 : 0;
    }
    // 6000 expected; four standard deviations (49 each) either way.
    EXPECT_GT(first_is_60, 5800);
    EXPECT_LT(first_is_60, 6200);

    // A sum of 0 leaves the group alone.
    qor::array<dns::srv::record> zeros;
    zeros.emplace_back().target = "a";
    zeros.emplace_back().target = "b";
    dns::srv::shuffle_by_weight(zeros, 0, 2, 0, random);
    EXPECT_EQ(qor_test::std_text(zeros[0].target), "a");
}

TEST(DnsRootServers, TableMatchesDebiansRootHints)
{
    const std::string hints = qor::test::read_file("/usr/share/dns/root.hints");
    // A missing hints file fails the test instead of skipping it, so the machine needs the
    // dns-root-data package.
    ASSERT_FALSE(hints.empty()) << "dns-root-data is missing";
    const qor::array_const_ref<address> table = dns::root_nameservers();
    ASSERT_EQ(table.size(), 13);
    for (int32_t i = 0; i < 13; ++i) {
        const address& entry = table[i];
        std::string host = qor_test::std_text(entry.host);
        EXPECT_EQ(host, std::string(1, char('a' + i)) + ".root-servers.net");
        // The hints file writes owners in upper case with a closing dot, such as
        // "A.ROOT-SERVERS.NET.", while the table has lower case without it.
        for (char& c : host)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        qor::string v4_text;
        qor::network::append_ipv4_text(v4_text, entry.ipv4);
        const std::string v4 = qor_test::std_text(v4_text);
        // Needed for the failure message alone. IPv6 addresses are compared by value below,
        // because one address can be spelled in several ways.
        qor::string v6;
        qor::network::append_ipv6_text(v6, entry.ipv6.groups);
        qor::network::ipv6_address parsed;
        bool found4 = false;
        bool found6 = false;
        std::istringstream lines(hints);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string owner, ttl, type, value;
            // Skips lines with fewer than four words and lines of other owners, among them the NS
            // lines, whose owner is the root ".".
            if (!(words >> owner >> ttl >> type >> value) || owner != host + ".")
                continue;
            if (type == "A")
                found4 = found4 || value == v4;
            if (type == "AAAA" && qor::network::ipv6_address::parse(qor::string(value.c_str()), parsed))
                found6 = found6 || parsed == entry.ipv6;
        }
        EXPECT_TRUE(found4) << host;
        EXPECT_TRUE(found6) << host << " " << qor_test::std_text(v6);
        EXPECT_EQ(entry.port, 53);
    }
}
} // namespace
