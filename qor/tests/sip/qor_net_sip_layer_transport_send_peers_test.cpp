// The SIP send path against real servers on loopback: the example.test zone served by unbound (a static zone,
// SRV answers without additional records, exact TTLs, its query log) and by dnsmasq (records from its
// arguments, SRV answers with the targets' addresses), and kamailio registering what the transaction layer
// sends through the standard transport.
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_name_servers.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transaction.h"
#include "qor_test_sockets.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "sip/qor_net_sip_layer_transport_channel.h"
#include "text/qor_net_address_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
using namespace qor_test::sip;
using layer::transport2;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

// Runs the loop until the condition holds or the patience is over, and tells which of the two
// happened.
bool run_until(const std::function<bool()>& done, int32_t patience_ms)
{
    return qor::message_loop::run_until([&done] { return done(); }, patience_ms);
}

// The parameter of the suites below: the same records and the same expectations run once against
// each server.
enum class server_kind
{
    unbound,
    dnsmasq,
};

// The records of example.test in a form both servers take; every record has the zone's TTL.
struct zone
{
    // Names and targets are written without the final dot; unbound_lines adds it, and dnsmasq
    // takes them as they are.
    struct srv_record
    {
        std::string name;
        uint16_t priority;
        uint16_t weight;
        uint16_t port;
        std::string target;
    };
    // ipv6 has a default, so a host with IPv4 addresses alone can be written as a name and one
    // list.
    struct host_record
    {
        std::string name;
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6{};
    };
    // Preference 10 and the flag "s" are fixed where the records are written out. The flag says
    // that the replacement is a name for an SRV lookup.
    struct naptr_record
    {
        uint16_t order;
        std::string services;
        std::string replacement;
    };

    // In seconds, as zone files have it. The DNS client reports milliseconds, so 30 here is read
    // back as 30000.
    uint32_t ttl = 300;
    std::vector<srv_record> srv{};
    std::vector<host_record> hosts{};
    std::vector<naptr_record> naptr{};

    // Refuses every name outside the zone, so that it never asks another server.
    std::string unbound_lines() const
    {
        const std::string t = " " + std::to_string(ttl) + " IN ";
        // Naming the iterator alone leaves the DNSSEC validator out. The static zone answers from
        // its local-data, so a name or type that is not listed gets a negative answer. The query
        // log is what queries() reads.
        std::string out = "  module-config: \"iterator\"\n  log-queries: yes\n  local-zone: \".\" refuse\n"
                          "  local-zone: \"example.test.\" static\n";
        // Gives for example "_sip._udp.example.test. 300 IN SRV 10 0 5070 sip1.example.test.",
        // with priority, weight and port in that order.
        for (const srv_record& r : srv)
            out += "  local-data: \"" + r.name + "." + t + "SRV " + std::to_string(r.priority) + " " +
                   std::to_string(r.weight) + " " + std::to_string(r.port) + " " + r.target + ".\"\n";
        for (const host_record& r : hosts) {
            for (const std::string& a : r.ipv4)
                out += "  local-data: \"" + r.name + "." + t + "A " + a + "\"\n";
            for (const std::string& a : r.ipv6)
                out += "  local-data: \"" + r.name + "." + t + "AAAA " + a + "\"\n";
        }
        // In single quotes, because the NAPTR data contains double quotes itself. The empty pair
        // is the regular expression, which must be empty when a replacement is given.
        for (const naptr_record& r : naptr)
            out += "  local-data: 'example.test." + t + "NAPTR " + std::to_string(r.order) + " 10 \"s\" \"" +
                   r.services + "\" \"\" " + r.replacement + ".'\n";
        return out;
    }

    std::vector<std::string> dnsmasq_arguments() const
    {
        // The first option keeps questions about the zone from being forwarded; the second one
        // gives the TTL of the locally defined records.
        std::vector<std::string> out = {"--local=/example.test/", "--local-ttl=" + std::to_string(ttl)};
        // The order differs from that of a zone file: target and port come before priority and
        // weight.
        for (const srv_record& r : srv)
            out.push_back("--srv-host=" + r.name + "," + r.target + "," + std::to_string(r.port) + "," +
                          std::to_string(r.priority) + "," + std::to_string(r.weight));
        for (const host_record& r : hosts) {
            std::string record = "--host-record=" + r.name;
            for (const std::vector<std::string>* family : {&r.ipv4, &r.ipv6})
                for (const std::string& a : *family)
                    record += "," + a;
            out.push_back(record);
        }
        // The two commas in a row hold the place of the empty regular expression.
        for (const naptr_record& r : naptr)
            out.push_back("--naptr-record=example.test," + std::to_string(r.order) + ",10,s," + r.services + ",," +
                          r.replacement);
        return out;
    }
};

// One server of the zone on a port of 127.0.0.1; a restart keeps the port. It starts as a peer does
// (QOR_START_PEER).
class zone_server
{
public:
    // The folder and the port have their default initializers, so both exist when make() runs in
    // the body.
    zone_server(server_kind kind, const zone& records) : m_kind(kind) { make(records); }

    ::testing::AssertionResult start() { return m_program->start(); }
    bool installed() const { return m_program->installed(); }
    std::string missing() const { return m_program->missing(); }
    // Stops the server and starts it again with other records.
    ::testing::AssertionResult restart(const zone& records)
    {
        // The old program has to stop first, as the new one binds the same port.
        m_program->stop();
        make(records);
        return start();
    }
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
            // Other messages can hold the marker too, so the rest must have three words, the class
            // IN and a name with a final dot. The length check drops the bare root name ".".
            if (!(words >> name >> type >> klass) || klass != "IN" || name.size() < 2 || name.back() != '.')
                continue;
            name.pop_back();
            // The probe that tells when the server is ready is a query like the others, and would
            // upset the exact lists in the tests.
            if (name != qor::test::readiness_name)
                out.push_back(name + " " + type);
        }
        return out;
    }
    // The question has the form "NAME TYPE" and is compared exactly, including its case. The tests
    // ask this of unbound alone, whose log format queries() understands.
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
    // Destroys the old peer before the new one is made, so two of them never share the port and
    // the folder. The records are turned into text here and are not kept, which is why restart()
    // needs a full zone.
    void make(const zone& records)
    {
        m_program.reset();
        m_program = std::make_unique<qor::test::peer>(
            m_kind == server_kind::unbound ? qor::test::unbound_peer(m_folder, m_port, records.unbound_lines())
                                           : qor::test::dnsmasq_peer(m_port, records.dnsmasq_arguments()));
    }

    server_kind m_kind;
    qor::test::temp_folder m_folder;
    // Chosen once for the object's lifetime. A communicator that was pointed here by serve()
    // therefore still finds the server after a restart.
    uint16_t m_port = qor::test::free_port();
    // Declared last, so it is destroyed first, while the folder it was made with still exists.
    std::unique_ptr<qor::test::peer> m_program;
};

// Becomes the last part of the test's name, where gtest accepts letters, digits and underscores.
std::string kind_name(const ::testing::TestParamInfo<server_kind>& info)
{
    return info.param == server_kind::unbound ? "Unbound" : "Dnsmasq";
}

// The answers of one query through the communicator's DNS client, each record as text.
template <typename Record>
using query_function = qor::auto_ptr<qor::handle> (qor::network::communicator2::*)(qor::auto_ptr<dns::request>,
                                                                                   dns::answer_callback<Record>);

// Runs one query to its end and returns its records as sorted texts. A failed query and an empty
// answer both give an empty list; only a query without any answer in 10 s fails the test.
template <typename Record>
std::vector<std::string> ask(qor::network::communicator2& communicator, query_function<Record> query,
                             const std::string& name, const std::function<std::string(const Record&)>& show)
{
    qor::auto_ptr<dns::request> request(new dns::request);
    request->name = qor::array_const_ref<char>(name.data(), int32_t(name.size()));
    bool answered = false;
    std::vector<std::string> out;
    // The handle is held while the loop runs. The callback writes to answered and out by
    // reference, and since pending is declared after them it is released before they are.
    const qor::auto_ptr<qor::handle> pending = (communicator.*query)(
        std::move(request), [&](qor::auto_ptr<dns::request>, qor::auto_ptr<qor::array<Record>> records) {
            answered = true;
            // The records may be null, which leaves the list empty.
            if (records)
                for (const Record& r : *records)
                    out.push_back(show(r));
        });
    EXPECT_TRUE(run_until([&] { return answered; }, 10000)) << name;
    // A server may give the records of an answer in any order, so the comparison needs a fixed
    // one.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the address as the single 32-bit number the A record holds.
std::string ipv4_text(uint32_t value)
{
    qor::string out;
    qor::network::append_ipv4_text(out, value);
    return text_of(out);
}

// The text has upper-case digits and no shortened run of zeros: 2001:db8::2 comes out as
// 2001:DB8:0:0:0:0:0:2.
std::string ipv6_text(const qor::network::ipv6_address& value)
{
    qor::string out;
    qor::network::append_ipv6_text(out, value.groups);
    return text_of(out);
}

// The zone the send tests start from: two SRV targets per transport, the first of them on 127.0.0.1.
zone two_targets(uint16_t port, uint32_t ttl)
{
    zone z;
    z.ttl = ttl;
    // The lower priority number is tried first, so sip1 with 10 comes before sip2 with 20. With
    // one target for each priority the weight has nothing to decide.
    for (const char* transport : {"_udp", "_tcp"}) {
        z.srv.push_back({std::string("_sip.") + transport + ".example.test", 10, 0, port, "sip1.example.test"});
        z.srv.push_back({std::string("_sip.") + transport + ".example.test", 20, 0, port, "sip2.example.test"});
    }
    // Only sip2 has an IPv6 address, so an AAAA query for sip1 must come back empty.
    z.hosts = {{"sip1.example.test", {"127.0.0.1"}}, {"sip2.example.test", {"127.0.0.2"}, {"2001:db8::2"}}};
    // NAPTR offers TCP alone, so a request that names no transport and goes over TCP shows that
    // this record was followed.
    z.naptr = {{10, "SIP+D2T", "_sip._tcp.example.test"}};
    return z;
}

// Needs no SIP server: these tests check the name servers and the DNS client, on whose answers the
// send tests build.
struct SipSendZonePeers : ::testing::TestWithParam<server_kind>
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
};

TEST_P(SipSendZonePeers, TheServersAnswerTheZoneAsWritten)
{
    // The port is mere record data here, as nothing connects to it. The short TTL makes it visible
    // that the value of the zone is served.
    zone_server server(GetParam(), two_targets(5070, 30));
    QOR_START_PEER(server);
    server.serve(communicator);
    const bool unbound = GetParam() == server_kind::unbound;
    // The TTLs come through as written; only dnsmasq adds the targets' addresses to the SRV answer.
    EXPECT_EQ(ask<dns::srv::record>(communicator, &qor::network::communicator2::dns_query_srv, "_sip._udp.example.test",
                                    [](const dns::srv::record& r) {
                                        // A record reads as priority, port, target and TTL in
                                        // milliseconds, followed by " +address" for each address
                                        // that came along in the same answer.
                                        std::string line = std::to_string(r.priority) + " " + std::to_string(r.port) +
                                                           " " + text_of(r.target) + " " +
                                                           std::to_string(r.time_to_live);
                                        for (const dns::a::record& a : r.a_records)
                                            line += " +" + ipv4_text(a.address);
                                        for (const dns::aaaa::record& a : r.aaaa_records)
                                            line += " +" + ipv6_text(a.address);
                                        return line;
                                    }),
              (std::vector<std::string>{
                  "10 5070 sip1.example.test 30000" + std::string(unbound ? "" : " +127.0.0.1"),
                  "20 5070 sip2.example.test 30000" + std::string(unbound ? "" : " +127.0.0.2 +2001:DB8:0:0:0:0:0:2"),
              }));
    EXPECT_EQ(ask<dns::a::record>(
                  communicator, &qor::network::communicator2::dns_query_a, "sip2.example.test",
                  [](const dns::a::record& r) { return ipv4_text(r.address) + " " + std::to_string(r.time_to_live); }),
              (std::vector<std::string>{"127.0.0.2 30000"}));
    // The empty list for sip1 stands for a name that exists but has no record of the type asked
    // for.
    const std::vector<std::pair<std::string, std::vector<std::string>>> ipv6 = {
        {"sip1.example.test", {}}, {"sip2.example.test", {"2001:DB8:0:0:0:0:0:2"}}};
    for (const auto& [name, addresses] : ipv6)
        EXPECT_EQ(ask<dns::aaaa::record>(communicator, &qor::network::communicator2::dns_query_aaaa, name,
                                         [](const dns::aaaa::record& r) { return ipv6_text(r.address); }),
                  addresses)
            << name;
    EXPECT_EQ(ask<dns::naptr::record>(communicator, &qor::network::communicator2::dns_query_naptr, "example.test",
                                      [](const dns::naptr::record& r) {
                                          // The client splits off further services, and joining
                                          // them with "+" gives back one text to compare with the
                                          // zone's.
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
    // The whole list in the order of the questions above: a repeated query, or one the client made
    // on its own, would fail the comparison. The refused name is logged as well.
    if (unbound) {
        EXPECT_EQ(server.queries(), (std::vector<std::string>{"_sip._udp.example.test SRV", "sip2.example.test A",
                                                              "sip1.example.test AAAA", "sip2.example.test AAAA",
                                                              "example.test NAPTR", "sip.example.org A"}))
            << server.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SipSendZonePeers, ::testing::Values(server_kind::unbound, server_kind::dnsmasq),
                         kind_name);

// A registrar on one port of 127.0.0.1 and of 127.0.0.2, over UDP and TCP; each request is logged with the
// address it reached.
std::string registrar_config(const std::string& modules, uint16_t port)
{
    std::string listen;
    for (const char* host : {"127.0.0.1", "127.0.0.2"})
        for (const char* protocol : {"udp", "tcp"})
            listen += std::string("listen=") + protocol + ":" + host + ":" + std::to_string(port) + "\n";
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n" + listen +
           "mpath=\"" + modules +
           "\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\nloadmodule \"textops.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"got $rm $ci over $proto at $Ri\\n\");\n"
           "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
           "    sl_send_reply(\"501\", \"Not Implemented\");\n"
           "}\n";
}

// A REGISTER to the host as the user agent hands it to the layer: the channel fills in the Via and Contact
// addresses; an empty transport leaves the choice to NAPTR.
tree_ptr register_request(const std::string& transport, const std::string& call_id, const std::string& host)
{
    // The parser needs complete headers, so the addresses hold the placeholder "unset" until they
    // are removed below.
    tree_ptr made = parse_datagram("REGISTER sip:example.test SIP/2.0\r\nVia: SIP/2.0/UDP unset\r\n"
                                   "To: <sip:alice@example.test>\r\nFrom: <sip:alice@example.test>;tag=t\r\n"
                                   "Call-ID: " +
                                   call_id +
                                   "\r\nCSeq: 1 REGISTER\r\nContact: <sip:alice@unset>\r\nExpires: 60\r\n"
                                   "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(made);
    // A failed parse has already failed the test; the empty tree keeps callers from dereferencing
    // null.
    if (!made)
        return tree_ptr(new qor::xml::tree);
    qor::xml::tree& headers = (*made)["Headers"];
    // Takes the placeholders out again, so that the addresses are really absent and left for the
    // channel to fill in.
    headers["Via-List"]["Via"].attributes.remove("host");
    qor::xml::tree& contact = headers["Contact-List"]["Contact"]["Uri"];
    contact.attributes.remove("host");
    contact.attributes.remove("port");
    made->attributes["host"] = qor::array_const_ref<char>(host.data(), int32_t(host.size()));
    // No port is given, so the destination is looked up through SRV, which supplies the port.
    made->attributes["port"] = "";
    if (!transport.empty())
        made->attributes["transport"] = qor::array_const_ref<char>(transport.data(), int32_t(transport.size()));
    return made;
}

// The transaction layer on the standard transport, which asks the zone server; its loop runs in real time.
struct sip_side
{
    // What the tests need from a final response, copied out as text because the response tree goes
    // away with the callback.
    struct answer
    {
        std::string code;
        std::string host;
        std::string transport;
    };

    // The members are initialized in the order of their declaration: communicator and remotes are
    // ready when the transport is made, and the transport is ready when the layer takes it.
    explicit sip_side(const zone_server& dns, bool ipv6 = false)
        : transport(qor::make_shared<transport2>(communicator, remotes, parameters(ipv6), "Send")),
          layer(communicator, transport, "Send")
    {
        dns.serve(communicator);
        // Does nothing, as the registrar's configuration asks for no credentials.
        layer.authenticate_hook = [](qor::xml::tree&) {};
        // Collects the texts of all reports in one flat list. These are errors of the transport
        // itself, kept apart from the failures of single transactions.
        layer.transport_error_observer = [this](qor::auto_ptr<layer::abstract_transport::error_info> info) {
            for (const std::string& text : qor::test::error_texts(qor::error_stack(info->errors)))
                transport_errors.push_back(text);
        };
    }

    // Static, because the constructor calls it in its initializer list, before the object is
    // complete.
    static transport2::parameters parameters(bool ipv6)
    {
        transport2::parameters p;
        p.ipv6_enabled = ipv6;
        return p;
    }

    // Returns at once with the transaction's id. The outcome comes while the loop runs, and lands
    // under that id in answers or in failures.
    int32_t send_register(const std::string& transport_name, const std::string& call_id,
                          const std::string& host = "example.test")
    {
        return layer.start_client_transaction(
            register_request(transport_name, call_id, host),
            [this](int32_t id, tree_ptr response) {
                const std::string code = attribute_of(*response, "code");
                // Provisional 1xx responses are skipped, so an entry in answers means a final one.
                // An empty code would be stored too: its first character reads as zero.
                if (code[0] != '1')
                    answers[id] = {code, attribute_of(*response, "host"), attribute_of(*response, "transport")};
            },
            [this](int32_t id, qor::shared_ptr<const qor::error_stack> stack) {
                failures[id] = qor::test::error_texts(*stack);
            });
    }

    // True once every one of the transactions has its final answer or its error.
    bool finished(const std::vector<int32_t>& ids, int32_t patience_ms = 10000)
    {
        // An empty list of ids is finished at once. An error counts as an end as well, so callers
        // that need a 200 use all_accepted().
        return run_until(
            [&] {
                return std::all_of(ids.begin(), ids.end(),
                                   [&](int32_t id) { return answers.count(id) > 0 || failures.count(id) > 0; });
            },
            patience_ms);
    }

    // Every one of the transactions got its 200 over the transport.
    ::testing::AssertionResult all_accepted(const std::vector<int32_t>& ids, const std::string& transport_name)
    {
        if (!finished(ids))
            return ::testing::AssertionFailure() << "not every request was answered";
        // From here each id is in answers or in failures, so a missing answer means there is an
        // error text to print.
        for (const int32_t id : ids) {
            if (!answers.count(id))
                return ::testing::AssertionFailure() << id << " failed: " << ::testing::PrintToString(failures[id]);
            if (answers[id].code != "200" || answers[id].transport != transport_name)
                return ::testing::AssertionFailure()
                       << id << " got " << answers[id].code << " over " << answers[id].transport;
        }
        return ::testing::AssertionSuccess();
    }

    // A REGISTER that gets its 200; `host` is where the answer came from.
    ::testing::AssertionResult registered(const std::string& transport_name, const std::string& call_id,
                                          std::string& host)
    {
        // The transport must be named here, since it is also what the answer is compared with; an
        // empty name would not match.
        const int32_t id = send_register(transport_name, call_id);
        ::testing::AssertionResult accepted = all_accepted({id}, transport_name);
        // On failure host keeps its old value, so callers assert the result before they read it.
        if (accepted)
            host = answers[id].host;
        return accepted;
    }

    // The index must be below the number of channels; callers check the count first. The first
    // entry of the current destination is the one the channel uses.
    std::string remote_of_channel(int32_t index) const
    {
        return text_of(transport->channels()[index]->current_destination().entries[0].address.numeric_host_text());
    }

    // The order of these members matters: each of communicator, transport and layer takes what is
    // declared above it.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    transport2::remote_table remotes;
    qor::shared_ptr<transport2> transport;
    layer::transaction layer;
    std::map<int32_t, answer> answers;
    std::map<int32_t, std::vector<std::string>> failures;
    std::vector<std::string> transport_errors;
};

// kamailio as the registrar, and the zone server the test starts with its records.
struct SipSendPeers : ::testing::TestWithParam<server_kind>
{
    qor::test::temp_folder folder;
    // One port is enough, as its number is used on both addresses and for both protocols.
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};

    // The configuration has to be in the folder before start(), because the server reads it as it
    // comes up. Name servers are left to the tests, which need kamailio's port for their SRV
    // records.
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
        ASSERT_FALSE(modules.empty());
        folder.write("kamailio.cfg", registrar_config(modules, kamailio.port()));
        ASSERT_TRUE(kamailio.start());
    }

    // How often kamailio logged the request of the call at the address, over the protocol, once it logged it
    // or 5 s have passed: its log may come after its answer.
    int arrivals(const std::string& call_id, const std::string& protocol, const std::string& at) const
    {
        const std::string line = "got REGISTER " + call_id + " over " + protocol + " at " + at + "\n";
        int n = 0;
        // 249 pauses of 20 ms make just under 5 s. The whole log is searched anew each time, but
        // only while nothing was found, so no line is counted twice.
        for (int attempt = 0; attempt < 250 && n == 0; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string log = kamailio.output();
            // Counts all matches, not just the first, so a request that reached the server twice
            // shows up as 2.
            for (size_t found = log.find(line); found != std::string::npos; found = log.find(line, found + 1))
                ++n;
        }
        return n;
    }
};

TEST_P(SipSendPeers, RegisterOverUdpAndTcpIsAnsweredThroughSrvAndA)
{
    zone_server dns(GetParam(), two_targets(kamailio.port(), 300));
    QOR_START_PEER(dns);
    sip_side side(dns);
    // Both rounds use the same side, so the second one can profit from what the first one looked
    // up.
    for (const std::string transport_name : {"udp", "tcp"}) {
        SCOPED_TRACE(transport_name);
        const std::string call_id = "reg-" + transport_name;
        std::string from;
        ASSERT_TRUE(side.registered(transport_name, call_id, from)) << kamailio.output() << dns.output();
        EXPECT_EQ(from, "127.0.0.1");
        EXPECT_EQ(arrivals(call_id, transport_name, "127.0.0.1"), 1) << kamailio.output();
    }
    // One channel for each transport, as UDP and TCP never share one.
    EXPECT_EQ(side.transport->channels().size(), 2u);
    EXPECT_TRUE(side.transport_errors.empty()) << ::testing::PrintToString(side.transport_errors);
    if (GetParam() == server_kind::unbound) {
        // No additional records: the first target's address came from an A query.
        for (const char* question : {"_sip._udp.example.test SRV", "_sip._tcp.example.test SRV"})
            EXPECT_EQ(dns.count_queries(question), 1) << question;
        // Both transports have the same targets, yet each address is asked for once: the second
        // round uses the kept answer, which is valid for 300 s. sip2 is looked up although sip1
        // answers.
        for (const char* question : {"sip1.example.test A", "sip2.example.test A"})
            EXPECT_EQ(dns.count_queries(question), 1) << question;
    }
}

TEST_P(SipSendPeers, OverTcpARefusedPriority10TargetFailsOverToPriority20)
{
    zone z = two_targets(kamailio.port(), 300);
    // The preferred target now points to an address where nothing listens, and the second one to
    // kamailio. The SRV records stay as they were.
    z.hosts = {{"sip1.example.test", {"127.0.0.3"}}, {"sip2.example.test", {"127.0.0.1"}}};
    zone_server dns(GetParam(), z);
    QOR_START_PEER(dns);
    sip_side side(dns);
    std::string from;
    ASSERT_TRUE(side.registered("tcp", "failover", from)) << kamailio.output();
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(arrivals("failover", "tcp", "127.0.0.1"), 1) << kamailio.output();
    ASSERT_EQ(side.transport->channels().size(), 1u);
    EXPECT_EQ(side.remote_of_channel(0), "127.0.0.1");
    // A successful failover is silent: the refusal is not reported as a transport error.
    EXPECT_TRUE(side.transport_errors.empty()) << ::testing::PrintToString(side.transport_errors);
    // The refused target came first, and is remembered as failed.
    std::vector<std::string> marked;
    for (const qor::network::sip::layer::address_marks::entry& e : side.remotes.failures().entries())
        marked.push_back(ipv4_text(e.address.ipv4) + ":" + std::to_string(e.address.port));
    // The full list has one entry, so the target that accepted the connection was not marked.
    EXPECT_EQ(marked, (std::vector<std::string>{"127.0.0.3:" + std::to_string(kamailio.port())}));
}

TEST_P(SipSendPeers, AChangedZoneSeenAfterTheLifetimeMovesTheRegistration)
{
    qor::test::manual_clock clock;
    // A TTL of 0 keeps the old answer from being reused, so the channel's own lifetime decides
    // when the change is noticed.
    zone before = two_targets(kamailio.port(), 0);
    zone_server dns(GetParam(), before);
    QOR_START_PEER(dns);
    sip_side side(dns);
    std::string from;
    ASSERT_TRUE(side.registered("tcp", "move1", from)) << kamailio.output();
    EXPECT_EQ(from, "127.0.0.1");

    // sip1 moves to 127.0.0.2; the channel learns of it once its 600 s are over.
    zone after = before;
    after.hosts[0].ipv4 = {"127.0.0.2"};
    // The server comes back on its old port, so the communicator needs no new address.
    ASSERT_TRUE(dns.restart(after));
    // One second short of the lifetime: the registration still goes to the old address, although
    // the zone has already changed.
    clock.pass(std::chrono::seconds(599));
    ASSERT_TRUE(side.registered("tcp", "move2", from)) << kamailio.output();
    EXPECT_EQ(from, "127.0.0.1");
    // 599 s and 2 s make 601 s, just past the 600 s.
    clock.pass(std::chrono::seconds(2));
    // This one still leaves on the old channel, whose loss may overtake its answer.
    const int32_t refreshing = side.send_register("tcp", "move3");
    // Waits for the report and for the replacement. The count is checked before the index is used,
    // as the list may be empty between the two channels.
    ASSERT_TRUE(run_until(
        [&] {
            return !side.transport_errors.empty() && side.transport->channels().size() == 1 &&
                   side.remote_of_channel(0) == "127.0.0.2";
        },
        10000))
        << ::testing::PrintToString(side.transport_errors);
    // Exactly one text: the change is reported once, with its reason.
    EXPECT_EQ(side.transport_errors,
              (std::vector<std::string>{"SIP Transport Disconnected Detected major change in DNS records."}));
    EXPECT_EQ(arrivals("move3", "tcp", "127.0.0.1"), 1) << kamailio.output();
    // An answer and an error are both accepted here, since either may come first when the old
    // channel closes.
    EXPECT_TRUE(side.finished({refreshing}));
    // A new request after the change must go to the new address and be answered from there.
    ASSERT_TRUE(side.registered("tcp", "move4", from)) << kamailio.output();
    EXPECT_EQ(from, "127.0.0.2");
    EXPECT_EQ(arrivals("move4", "tcp", "127.0.0.2"), 1) << kamailio.output();
    EXPECT_EQ(side.transport->channels().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, SipSendPeers, ::testing::Values(server_kind::unbound, server_kind::dnsmasq),
                         kind_name);

// unbound's query log shows what the transport and the layer asked.
using SipSendQueriesPeers = SipSendPeers;

// These tests have a suite name of their own and are not parameterized, so they name unbound
// themselves and must not call GetParam().
TEST_F(SipSendQueriesPeers, ParallelSendsShareOneSrvQueryAndOneAAndAaaaQueryPerTarget)
{
    zone_server dns(server_kind::unbound, two_targets(kamailio.port(), 300));
    QOR_START_PEER(dns);
    // IPv6 is on here, which is what adds the AAAA queries to the expected list.
    sip_side side(dns, true);
    std::vector<int32_t> ids;
    // The loop does not run between the sends, so all three are waiting before the first DNS
    // answer can be handled.
    for (const char* call_id : {"par1", "par2", "par3"})
        ids.push_back(side.send_register("udp", call_id));
    ASSERT_TRUE(side.all_accepted(ids, "udp")) << kamailio.output();
    EXPECT_EQ(side.transport->channels().size(), 1u);
    std::vector<std::string> asked = dns.queries();
    // The order in which the address queries leave is not part of the promise, so the log is
    // sorted first.
    std::sort(asked.begin(), asked.end());
    // Three requests cause five queries in all. The comparison is of the full list, so a question
    // asked twice would fail it.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"_sip._udp.example.test SRV", "sip1.example.test A", "sip1.example.test AAAA",
                                        "sip2.example.test A", "sip2.example.test AAAA"}))
        << dns.output();
}

TEST_F(SipSendQueriesPeers, TwoRegistersAskNaptrOnceAndTakeItsTcpAndSrvName)
{
    zone_server dns(server_kind::unbound, two_targets(kamailio.port(), 300));
    QOR_START_PEER(dns);
    sip_side side(dns);
    // The host's case does not matter to the NAPTR lookup.
    const std::vector<int32_t> ids = {side.send_register("", "naptr1"),
                                      side.send_register("", "naptr2", "Example.TEST")};
    // Both requests name no transport, so "tcp" in their answers can only come from the NAPTR
    // record.
    ASSERT_TRUE(side.all_accepted(ids, "tcp")) << kamailio.output();
    EXPECT_EQ(arrivals("naptr1", "tcp", "127.0.0.1") + arrivals("naptr2", "tcp", "127.0.0.1"), 2) << kamailio.output();
    EXPECT_EQ(dns.count_queries("example.test NAPTR"), 1) << dns.output();
    EXPECT_EQ(dns.count_queries("_sip._tcp.example.test SRV"), 1) << dns.output();
    // The zone has UDP records too, but NAPTR offers TCP alone, so they must not be asked for.
    EXPECT_EQ(dns.count_queries("_sip._udp.example.test SRV"), 0) << dns.output();
}
} // namespace
