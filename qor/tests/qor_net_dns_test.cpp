/*
 * Tests the names that DNS type and result numbers turn into, the record values, and how a client
 * cleans its name server list, without sending a query. The option test follows one path: a list
 * goes in through set_options, unusable entries are dropped, and the recorder picks up what the
 * client logs meanwhile. The recorder exists before the client does, so that no entry is missed.
 */
#include "net/qor_net_dns.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
namespace dns = qor::network::dns;
using qor::network::address;

TEST(DnsVocabulary, TypeAndResultNames)
{
    // Numbers without a name give "!!!", also just past a known value (47, 256) and below zero
    // (-1), so a lookup must check its range on both sides.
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
    for (const auto& [code, name] : results)
        EXPECT_EQ(qor_test::std_text(dns::result_name(dns::result(code))), name) << code;
}

TEST(DnsVocabulary, RecordsAreValuesThatMoveTheirContentOut)
{
    dns::srv::record srv;
    srv.time_to_live = 300'000;
    srv.target = "sip.example.test";
    srv.a_records.emplace_back().address = 0x7F000001;
    const dns::srv::record copy = srv;
    EXPECT_EQ(qor_test::std_text(copy.target), "sip.example.test");
    EXPECT_EQ(copy.a_records.size(), 1);
    const dns::srv::record moved = std::move(srv);
    EXPECT_EQ(moved.a_records[0].address, 0x7F000001u);
    EXPECT_EQ(moved.time_to_live, 300'000);
    // The language leaves a moved-from value unspecified in general; here the source must end up
    // empty, text and address list alike.
    EXPECT_TRUE(srv.target.empty());
    EXPECT_TRUE(srv.a_records.empty());
    EXPECT_EQ(dns::a::record().time_to_live, -1) << "no lifetime given";
}

// With last_ipv6_group left at 0 the entry gets no IPv6 address; 1 makes it ::1.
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
    qor_test::incident_recorder recorder;
    dns::client client;
    dns::client::options options;
    // Entry 0 has just a host name and entry 3 just a port, so both go. Entry 1 has an IPv4 and
    // entry 2 an IPv6 address, so two remain, in their old order.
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
        if (e.message.rfind(origin, 0) != 0)
            continue;
        ++found;
        EXPECT_EQ(e.level, qor::incident::level::error);
        // The removed entries are read from the local options, since the client's own list no
        // longer holds them.
        EXPECT_EQ(e.message, origin + "\n" + qor_test::std_text(options.nameservers[0].text()) + "\n" +
                                 qor_test::std_text(options.nameservers[3].text()));
    }
    EXPECT_EQ(found, 1);

    recorder.clear();
    client.set_options({});
    client.ensure_valid_options();
    EXPECT_TRUE(client.get_options().nameservers.empty());
    EXPECT_EQ(recorder.count(origin), 0) << "nothing removed, nothing logged";
    for (const qor_test::logged_entry& e : recorder.entries())
        EXPECT_EQ(e.message.rfind(origin, 0), std::string::npos);
}
} // namespace
