// The SIP send path against real servers on loopback: the example.test zone served by unbound (a static zone,
// SRV answers without additional records, exact TTLs, its query log) and by dnsmasq (records from its
// arguments, SRV answers with the targets' addresses), checked through the communicator's DNS client.
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_name_servers.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_address_text.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace dns = qor::network::dns;

std::string text_of(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

bool run_until(const std::function<bool()>& done, int32_t patience_ms)
{
    return qor::message_loop::run_until([&done] { return done(); }, patience_ms);
}

enum class server_kind
{
    unbound,
    dnsmasq,
};

// The records of example.test in a form both servers take; every record has the zone's TTL.
struct zone
{
    struct srv_record
    {
        std::string name;
        uint16_t priority;
        uint16_t weight;
        uint16_t port;
        std::string target;
    };
    struct host_record
    {
        std::string name;
        std::vector<std::string> ipv4;
    };
    struct naptr_record
    {
        uint16_t order;
        std::string services;
        std::string replacement;
    };

    uint32_t ttl = 300;
    std::vector<srv_record> srv{};
    std::vector<host_record> hosts{};
    std::vector<naptr_record> naptr{};

    // Refuses every name outside the zone, so that it never asks another server.
    std::string unbound_lines() const
    {
        const std::string t = " " + std::to_string(ttl) + " IN ";
        std::string out = "  module-config: \"iterator\"\n  log-queries: yes\n  local-zone: \".\" refuse\n"
                          "  local-zone: \"example.test.\" static\n";
        for (const srv_record& r : srv)
            out += "  local-data: \"" + r.name + "." + t + "SRV " + std::to_string(r.priority) + " " +
                   std::to_string(r.weight) + " " + std::to_string(r.port) + " " + r.target + ".\"\n";
        for (const host_record& r : hosts)
            for (const std::string& a : r.ipv4)
                out += "  local-data: \"" + r.name + "." + t + "A " + a + "\"\n";
        for (const naptr_record& r : naptr)
            out += "  local-data: 'example.test." + t + "NAPTR " + std::to_string(r.order) + " 10 \"s\" \"" +
                   r.services + "\" \"\" " + r.replacement + ".'\n";
        return out;
    }

    std::vector<std::string> dnsmasq_arguments() const
    {
        std::vector<std::string> out = {"--local=/example.test/", "--local-ttl=" + std::to_string(ttl)};
        for (const srv_record& r : srv)
            out.push_back("--srv-host=" + r.name + "," + r.target + "," + std::to_string(r.port) + "," +
                          std::to_string(r.priority) + "," + std::to_string(r.weight));
        for (const host_record& r : hosts) {
            std::string record = "--host-record=" + r.name;
            for (const std::string& a : r.ipv4)
                record += "," + a;
            out.push_back(record);
        }
        for (const naptr_record& r : naptr)
            out.push_back("--naptr-record=example.test," + std::to_string(r.order) + ",10,s," + r.services + ",," +
                          r.replacement);
        return out;
    }
};

// One server of the zone on a port of 127.0.0.1; a restart keeps the port.
class zone_server
{
public:
    zone_server(server_kind kind, const zone& records) : m_kind(kind) { make(records); }

    ::testing::AssertionResult start() { return m_program->start(); }
    bool installed() const { return m_program->installed(); }
    std::string missing() const { return m_program->missing(); }
    // Stops the server and starts it again with other records.
    ::testing::AssertionResult restart(const zone& records)
    {
        m_program->stop();
        make(records);
        return start();
    }
    uint16_t port() const { return m_port; }
    server_kind kind() const { return m_kind; }
    std::string output() const { return m_program->output(); }

    // The questions unbound logged since its start but the readiness probe's, "NAME TYPE" each, without the final
    // dot.
    std::vector<std::string> queries() const
    {
        static const std::string marker = "info: 127.0.0.1 ";
        std::vector<std::string> out;
        std::istringstream lines(m_program->output());
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(marker);
            if (at == std::string::npos)
                continue;
            std::istringstream words(line.substr(at + marker.size()));
            std::string name, type, klass;
            if (!(words >> name >> type >> klass) || klass != "IN" || name.size() < 2 || name.back() != '.')
                continue;
            name.pop_back();
            if (name != qor::test::readiness_name)
                out.push_back(name + " " + type);
        }
        return out;
    }
    int count_queries(const std::string& question) const
    {
        const std::vector<std::string> all = queries();
        return int(std::count(all.begin(), all.end(), question));
    }

    // Points the communicator's DNS client at this server alone.
    void serve(qor::network::communicator2& communicator) const
    {
        const qor::network::address server = qor::network::address::parse("127.0.0.1", m_port);
        communicator.set_dns_servers(qor::array_const_ref<qor::network::address>(&server, 1));
    }

private:
    void make(const zone& records)
    {
        m_program.reset();
        m_program = std::make_unique<qor::test::peer>(
            m_kind == server_kind::unbound ? qor::test::unbound_peer(m_folder, m_port, records.unbound_lines())
                                           : qor::test::dnsmasq_peer(m_port, records.dnsmasq_arguments()));
    }

    server_kind m_kind;
    qor::test::temp_folder m_folder;
    uint16_t m_port = qor::test::free_port();
    std::unique_ptr<qor::test::peer> m_program;
};

#define QOR_START_ZONE_SERVER(server)                                                                                  \
    do {                                                                                                               \
        if (!(server).installed()) {                                                                                   \
            if (::qor::test::under_ci())                                                                               \
                FAIL() << (server).missing() << " (CI is set: a missing peer program fails)";                          \
            GTEST_SKIP() << (server).missing();                                                                        \
        }                                                                                                              \
        ASSERT_TRUE((server).start());                                                                                 \
    } while (0)

std::string kind_name(const ::testing::TestParamInfo<server_kind>& info)
{
    return info.param == server_kind::unbound ? "Unbound" : "Dnsmasq";
}

// The answers of one query through the communicator's DNS client, each record as text.
template <typename Record>
using query_function = qor::auto_ptr<qor::handle> (qor::network::communicator2::*)(qor::auto_ptr<dns::request>,
                                                                                   dns::answer_callback<Record>);

template <typename Record>
std::vector<std::string> ask(qor::network::communicator2& communicator, query_function<Record> query,
                             const std::string& name, const std::function<std::string(const Record&)>& show)
{
    qor::auto_ptr<dns::request> request(new dns::request);
    request->name = qor::array_const_ref<char>(name.data(), int32_t(name.size()));
    bool answered = false;
    std::vector<std::string> out;
    const qor::auto_ptr<qor::handle> pending = (communicator.*query)(
        std::move(request), [&](qor::auto_ptr<dns::request>, qor::auto_ptr<qor::array<Record>> records) {
            answered = true;
            if (records)
                for (const Record& r : *records)
                    out.push_back(show(r));
        });
    EXPECT_TRUE(run_until([&] { return answered; }, 10000)) << name;
    std::sort(out.begin(), out.end());
    return out;
}

std::string ipv4_text(uint32_t value)
{
    qor::string out;
    qor::network::append_ipv4_text(out, value);
    return text_of(out);
}

// The zone the send tests start from: two SRV targets per transport, the first of them on 127.0.0.1.
zone two_targets(uint16_t port, uint32_t ttl)
{
    zone z;
    z.ttl = ttl;
    for (const char* transport : {"_udp", "_tcp"}) {
        z.srv.push_back({std::string("_sip.") + transport + ".example.test", 10, 0, port, "sip1.example.test"});
        z.srv.push_back({std::string("_sip.") + transport + ".example.test", 20, 0, port, "sip2.example.test"});
    }
    z.hosts = {{"sip1.example.test", {"127.0.0.1"}}, {"sip2.example.test", {"127.0.0.2"}}};
    z.naptr = {{10, "SIP+D2T", "_sip._tcp.example.test"}};
    return z;
}

struct SipSendZone : ::testing::TestWithParam<server_kind>
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
};

TEST_P(SipSendZone, TheServersAnswerTheZoneAsWritten)
{
    zone_server server(GetParam(), two_targets(5070, 30));
    QOR_START_ZONE_SERVER(server);
    server.serve(communicator);
    const bool unbound = GetParam() == server_kind::unbound;
    // The TTLs come through as written; only dnsmasq adds the targets' addresses to the SRV answer.
    EXPECT_EQ(ask<dns::srv::record>(communicator, &qor::network::communicator2::dns_query_srv, "_sip._udp.example.test",
                                    [](const dns::srv::record& r) {
                                        std::string line = std::to_string(r.priority) + " " + std::to_string(r.port) +
                                                           " " + text_of(r.target) + " " +
                                                           std::to_string(r.time_to_live);
                                        for (const dns::a::record& a : r.a_records)
                                            line += " +" + ipv4_text(a.address);
                                        return line;
                                    }),
              (std::vector<std::string>{
                  "10 5070 sip1.example.test 30000" + std::string(unbound ? "" : " +127.0.0.1"),
                  "20 5070 sip2.example.test 30000" + std::string(unbound ? "" : " +127.0.0.2"),
              }));
    EXPECT_EQ(ask<dns::a::record>(
                  communicator, &qor::network::communicator2::dns_query_a, "sip2.example.test",
                  [](const dns::a::record& r) { return ipv4_text(r.address) + " " + std::to_string(r.time_to_live); }),
              (std::vector<std::string>{"127.0.0.2 30000"}));
    EXPECT_TRUE(ask<dns::aaaa::record>(communicator, &qor::network::communicator2::dns_query_aaaa, "sip1.example.test",
                                       [](const dns::aaaa::record&) { return std::string("AAAA"); })
                    .empty());
    EXPECT_EQ(ask<dns::naptr::record>(communicator, &qor::network::communicator2::dns_query_naptr, "example.test",
                                      [](const dns::naptr::record& r) {
                                          std::string services = text_of(r.service);
                                          for (const qor::string& more : r.more_services)
                                              services += "+" + text_of(more);
                                          return services + " " + text_of(r.replacement);
                                      }),
              (std::vector<std::string>{"SIP+D2T _sip._tcp.example.test"}));
    // Nothing outside the zone.
    EXPECT_TRUE(ask<dns::a::record>(communicator, &qor::network::communicator2::dns_query_a, "sip.example.org",
                                    [](const dns::a::record& r) { return ipv4_text(r.address); })
                    .empty());
    if (unbound) {
        EXPECT_EQ(server.queries(),
                  (std::vector<std::string>{"_sip._udp.example.test SRV", "sip2.example.test A",
                                            "sip1.example.test AAAA", "example.test NAPTR", "sip.example.org A"}))
            << server.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SipSendZone, ::testing::Values(server_kind::unbound, server_kind::dnsmasq),
                         kind_name);
} // namespace
