// The DNS client against real name servers, each test in a network namespace of its own: unbound and
// dnsmasq for records, nsd as root, TLD and zone for recursion and CNAME chains, and a scripted responder
// for hostile and forged answers. The client runs inside through the probe below.
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "text/qor_net_address_text.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_name_servers.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
using qor::auto_ptr;
using qor::network::address;
using namespace std::chrono_literals;

using qor_test::lines_of;

std::vector<std::string> words_of(const std::string& text, char separator)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, separator);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

std::string ipv4_text(uint32_t v)
{
    qor::string out;
    qor::network::append_ipv4_text(out, v);
    return qor_test::std_text(out);
}

std::string ipv6_text(const qor::network::ipv6_address& v)
{
    qor::string out;
    qor::network::append_ipv6_text(out, v.groups);
    return qor_test::std_text(out);
}

std::string line_of(const dns::a::record& r)
{
    return ipv4_text(r.address) + "/" + std::to_string(r.time_to_live / 1000);
}
std::string line_of(const dns::aaaa::record& r)
{
    return ipv6_text(r.address);
}
std::string line_of(const dns::srv::record& r)
{
    std::string out = std::to_string(r.priority) + " " + std::to_string(r.weight) + " " + std::to_string(r.port) + " " +
                      qor_test::std_text(r.target);
    for (const dns::a::record& g : r.a_records)
        out += " " + ipv4_text(g.address);
    return out;
}
std::string line_of(const dns::naptr::record& r)
{
    std::string services = qor_test::std_text(r.service);
    for (const qor::string& more : r.more_services)
        services += "+" + qor_test::std_text(more);
    return std::to_string(r.order) + " " + std::to_string(r.preference) + " " + qor_test::std_text(r.flags) + " " +
           services + " " + qor_test::std_text(r.replacement);
}

// What the probe collects for one query.
struct outcome
{
    bool done = false;
    std::string text;
};

template <typename Record>
dns::answer_callback<Record> collect(outcome& into)
{
    return dns::answer_callback<Record>([&into](auto_ptr<dns::request>, auto_ptr<qor::array<Record>> records) {
        into.done = true;
        if (!records) {
            into.text = "none";
            return;
        }
        for (const Record& r : *records)
            into.text += (into.text.empty() ? "" : "; ") + line_of(r);
    });
}

// Inside the namespace. The argument's first line is "servers=IP:PORT,..." or "roots=IP,..."; each further
// line "TYPE NAME" is a query, all started together. Prints "TYPE NAME: records" per query, then "L " and
// the client's decisions ("/" for the line breaks of their messages) with their name-server lists.
TEST(DnsNetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!kind || !output || std::string(kind) != "dns")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    const std::vector<std::string> lines = lines_of(std::getenv("QOR_NETNS_ARGUMENT"));
    ASSERT_FALSE(lines.empty());
    // "quiet" after the list: no log entries are made or printed.
    const bool quiet = lines[0].find(" quiet") != std::string::npos;
    std::optional<qor_test::incident_recorder> recorder;
    if (!quiet)
        recorder.emplace();
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 comm({}, dispatcher);
    qor::array<address> listed;
    const std::string first = lines[0].substr(0, lines[0].find(' '));
    for (const std::string& entry : words_of(first.substr(first.find('=') + 1), ','))
        listed.push_back(address::parse(qor::string(entry.c_str()), 53));
    const bool from_roots = first.rfind("roots=", 0) == 0;
    qor::array<address> roots;
    if (from_roots)
        roots = listed;
    else
        comm.set_dns_servers(listed);
    const qor::array<address>* previous = dns::hidden::install_test_root_nameservers(roots.empty() ? nullptr : &roots);
    std::vector<outcome> outcomes(lines.size() - 1);
    std::vector<auto_ptr<qor::handle>> handles;
    dns::client& client = comm.dns_client();
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> q = words_of(lines[i], ' ');
        ASSERT_EQ(q.size(), 2u) << lines[i];
        auto_ptr<dns::request> r(new dns::request{qor::string(q[1].c_str()), i});
        outcome& o = outcomes[i - 1];
        if (q[0] == "A")
            handles.push_back(client.query_a(std::move(r), collect<dns::a::record>(o)));
        else if (q[0] == "AAAA")
            handles.push_back(client.query_aaaa(std::move(r), collect<dns::aaaa::record>(o)));
        else if (q[0] == "SRV")
            handles.push_back(client.query_srv(std::move(r), collect<dns::srv::record>(o)));
        else
            handles.push_back(client.query_naptr(std::move(r), collect<dns::naptr::record>(o)));
    }
    const auto all_done = [&] {
        for (const outcome& o : outcomes)
            if (!o.done)
                return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + 25s;
    while (!all_done() && std::chrono::steady_clock::now() < until)
        qor::message_loop::dispatch_one(20);
    std::ostringstream out;
    for (size_t i = 1; i < lines.size(); ++i)
        out << lines[i] << ": " << (outcomes[i - 1].done ? outcomes[i - 1].text : "pending") << "\n";
    for (const qor_test::logged_entry& e : recorder ? recorder->entries() : std::vector<qor_test::logged_entry>()) {
        if (e.message == "qor::network::dns::client::transport2::start") {
            std::string servers = e.attribute("Nameservers");
            for (char& c : servers)
                c = c == '\n' ? ',' : c;
            out << "S " << e.attribute("Query Name") << " | " << servers << "\n";
            continue;
        }
        // Of the transport's entries only those of a truncated answer asked again over TCP.
        if (e.message.rfind("qor::network::dns::client::", 0) != 0 ||
            (e.message.rfind("qor::network::dns::client::transport2", 0) == 0 &&
             e.message.find("over TCP") == std::string::npos))
            continue;
        std::string text = e.message;
        for (char& c : text)
            c = c == '\n' ? '/' : c;
        std::string servers = e.attribute("Nameservers");
        for (char& c : servers)
            c = c == '\n' ? ',' : c;
        out << "L " << text << (servers == "<none>" ? "" : " | " + servers) << "\n";
    }
    dns::hidden::install_test_root_nameservers(previous);
    handles.clear();
    qor::test::write_file(output, out.str());
}

// Asks a name of a server inside the namespace; true once any answer comes.
const char* ask_script = R"(
import socket, sys
q = bytes.fromhex('abcd01000001000000000000') + b''.join(bytes([len(l)]) + l.encode() for l in sys.argv[2].split('.')) + b'\x00\x00\x01\x00\x01'
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
s.sendto(q, (sys.argv[1], 53))
s.recv(2048)
)";

struct DnsPeers : ::testing::Test
{
    qor_test::test_namespace ns;
    qor::test::temp_folder folder;

    void SetUp() override { folder.write("ask.py", ask_script); }

    qor::test::peer::probe asks(const std::string& ip, const std::string& name)
    {
        return [this, ip, name](const qor::test::peer&) {
            return ns.run({"/usr/bin/python3", folder.path("ask.py"), ip, name});
        };
    }
    qor::test::peer::settings unbound(const std::string& ip, const std::string& config_name,
                                      const std::string& server_lines)
    {
        return qor::test::unbound_peer(folder, 53, "  module-config: \"iterator\"\n" + server_lines,
                                       {.address = ip, .launcher = ns.launcher(), .ready = asks(ip, "a.qor.test")}, {},
                                       config_name);
    }
    std::vector<std::string> probe(const std::string& argument)
    {
        return lines_of(ns.probe("dns", argument, folder, "DnsNetnsProbe.Run"));
    }
};

TEST_F(DnsPeers, UnboundAndDnsmasqRecordsTtlsRefusalsSrvAndNaptr)
{
    QOR_REQUIRE_NAMESPACE(ns);
    qor::test::peer records(
        unbound("127.0.0.10", "records.conf",
                "  access-control: 127.0.0.0/8 allow\n"
                "  local-zone: \"qor.test.\" static\n"
                "  local-data: \"a.qor.test. 60 IN A 10.77.0.1\"\n"
                "  local-data: \"a.qor.test. 60 IN A 10.77.0.2\"\n"
                "  local-data: \"v6.qor.test. 300 IN AAAA fd77::1\"\n"
                "  local-data: \"_sip._udp.qor.test. 300 IN SRV 10 0 5060 sip1.qor.test.\"\n"
                "  local-data: \"_sip._udp.qor.test. 300 IN SRV 5 0 5062 sip2.qor.test.\"\n"
                "  local-data: 'qor.test. 300 IN NAPTR 50 51 \"s\" \"SIP+D2U\" \"\" _sip._udp.qor.test.'\n"
                "  local-data: 'qor.test. 300 IN NAPTR 40 51 \"s\" \"SIPS+D2T\" \"\" _sips._tcp.qor.test.'\n"));
    QOR_START_PEER(records);
    qor::test::peer::settings refuses =
        unbound("127.0.0.12", "refusing.conf", "  access-control: 127.0.0.0/8 refuse\n");
    refuses.ready = asks("127.0.0.12", "a.qor.test");
    qor::test::peer refusing(refuses);
    QOR_START_PEER(refusing);

    // Our queries as a decoder sees them: EDNS with a payload of 1410 and RD set. Every query is listed, one line
    // each as it comes, since a readiness probe's late query may come first.
    qor::test::peer capture({.command = {"tshark", "-i", "lo", "-l", "-f", "udp dst port 53", "-T", "fields", "-e",
                                         "dns.rr.udp_payload_size", "-e", "dns.flags.recdesired", "-e", "dns.qry.name"},
                             .package = "tshark",
                             .launcher = ns.launcher(),
                             .ports = 0,
                             .ready = qor::test::peer::prints("Capturing on"),
                             .patience = 15'000ms});
    QOR_START_PEER(capture);
    const std::vector<std::string> got = probe("servers=127.0.0.12,127.0.0.10\nA a.qor.test\nAAAA v6.qor.test\n"
                                               "SRV _sip._udp.qor.test\nNAPTR qor.test\nA missing.qor.test");
    ASSERT_GE(got.size(), 5u);
    // The server may rotate the set.
    EXPECT_TRUE(got[0] == "A a.qor.test: 10.77.0.2/60; 10.77.0.1/60" ||
                got[0] == "A a.qor.test: 10.77.0.1/60; 10.77.0.2/60")
        << got[0];
    EXPECT_EQ(got[1], "AAAA v6.qor.test: FD77:0:0:0:0:0:0:1");
    EXPECT_EQ(got[2], "SRV _sip._udp.qor.test: 5 0 5062 sip2.qor.test; 10 0 5060 sip1.qor.test");
    EXPECT_EQ(got[3], "NAPTR qor.test: 40 51 s SIPS+D2T _sips._tcp.qor.test; 50 51 s SIP+D2U _sip._udp.qor.test");
    EXPECT_EQ(got[4], "A missing.qor.test: none");
    int refusals = 0;
    for (const std::string& line : got)
        refusals += line.find("Nameserver reported error condition.") != std::string::npos ? 1 : 0;
    EXPECT_GE(refusals, 5) << "every question met the refusing server first";
    for (int i = 0; i < 250 && capture.output().find("1410\t1\t") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(capture.output().find("1410\t1\t"), std::string::npos) << capture.output();

    qor::test::peer zone(qor::test::dnsmasq_peer(
        53,
        {"--local-ttl=120", "--host-record=a.qor.test,10.78.0.1",
         "--srv-host=_sip._udp.qor.test,sip.qor.test,5060,1,10",
         "--naptr-record=qor.test,10,20,s,SIP+D2U,,_sip._udp.qor.test"},
        {.address = "127.0.0.11", .launcher = ns.launcher(), .ready = asks("127.0.0.11", "a.qor.test")}));
    QOR_START_PEER(zone);
    const std::vector<std::string> masq =
        probe("servers=127.0.0.11\nA a.qor.test\nSRV _sip._udp.qor.test\nNAPTR qor.test");
    ASSERT_GE(masq.size(), 3u);
    EXPECT_EQ(masq[0], "A a.qor.test: 10.78.0.1/120");
    EXPECT_EQ(masq[1], "SRV _sip._udp.qor.test: 1 10 5060 sip.qor.test");
    EXPECT_EQ(masq[2], "NAPTR qor.test: 10 20 s SIP+D2U _sip._udp.qor.test");
}

// Forty addresses do not fit in unbound's 512-byte UDP answers: the client asks again over TCP and has them all. A
// server that takes no TCP leaves the truncated answer, and the log says so.
TEST_F(DnsPeers, ATruncatedAnswerIsAskedAgainOverTcp)
{
    QOR_REQUIRE_NAMESPACE(ns);
    std::string lines = "  access-control: 127.0.0.0/8 allow\n  max-udp-size: 512\n  local-zone: \"qor.test.\" static\n"
                        "  local-data: \"a.qor.test. 60 IN A 10.79.1.1\"\n";
    for (int i = 1; i <= 40; ++i)
        lines += "  local-data: \"big.qor.test. 60 IN A 10.79.0." + std::to_string(i) + "\"\n";
    qor::test::peer both(unbound("127.0.0.10", "both.conf", lines));
    QOR_START_PEER(both);
    const std::vector<std::string> whole = probe("servers=127.0.0.10\nA big.qor.test");
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(std::count(whole[0].begin(), whole[0].end(), ';'), 39) << whole[0];
    const auto logged = [](const std::vector<std::string>& got, const std::string& text) {
        return std::count_if(got.begin(), got.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logged(whole, "Truncated answer; asking again over TCP."), 1);
    EXPECT_EQ(logged(whole, "No answer over TCP"), 0);

    qor::test::peer udp_only(unbound("127.0.0.11", "udp.conf", lines + "  do-tcp: no\n"));
    QOR_START_PEER(udp_only);
    const std::vector<std::string> cut = probe("servers=127.0.0.11\nA big.qor.test");
    ASSERT_FALSE(cut.empty());
    EXPECT_NE(cut[0], "A big.qor.test: pending");
    EXPECT_LT(std::count(cut[0].begin(), cut[0].end(), ';'), 39) << cut[0];
    EXPECT_EQ(logged(cut, "No answer over TCP; the truncated answer is used."), 1);
}

// Three authoritative servers behind the root seam: the root (127.0.0.10), the TLD "test." (127.0.0.11) and
// the zones "qor.test." and "example." (127.0.0.12).
struct DnsRecursionPeers : DnsPeers
{
    qor::test::peer::settings nsd(const std::string& ip, const std::string& id,
                                  std::vector<std::pair<std::string, std::string>> zones)
    {
        std::string config = "server:\n  ip-address: " + ip +
                             "\n  port: 53\n  username: \"\"\n  chroot: \"\"\n  database: \"\"\n  pidfile: \"\"\n"
                             "  zonesdir: \"" +
                             folder.path("") + "\"\n  zonelistfile: \"" + folder.path("zl." + id) +
                             "\"\n  xfrdfile: \"" + folder.path("xfrd." + id) + "\"\n  xfrdir: \"" + folder.path("") +
                             "\"\n  server-count: 1\n  do-ip6: no\n"
                             "remote-control:\n  control-enable: no\n";
        for (const auto& [zone, text] : zones) {
            const std::string file = id + "." + (zone == "." ? "root" : zone) + "zone";
            folder.write(file, text);
            config += "zone:\n  name: \"" + zone + "\"\n  zonefile: \"" + folder.path(file) + "\"\n";
        }
        folder.write("nsd." + id + ".conf", config);
        return {.command = {"nsd", "-d", "-c", folder.path("nsd." + id + ".conf")},
                .package = "nsd",
                .launcher = ns.launcher(),
                .ports = 0,
                .ready = asks(ip, "ready.test"),
                .patience = 15'000ms};
    }
};

TEST_F(DnsRecursionPeers, FromTheRootThroughGlueGluelessServersAndCnames)
{
    QOR_REQUIRE_NAMESPACE(ns);
    const std::string soa = "$TTL 300\n@ IN SOA ns.invalid. host.invalid. 1 3600 600 86400 300\n";
    qor::test::peer root(nsd("127.0.0.10", "a",
                             {{".", soa + "@ IN NS ns.root.\nns.root. IN A 127.0.0.10\n"
                                          "test. IN NS ns1.nic.test.\n"
                                          "ns1.nic.test. IN A 127.0.0.11\nns1.nic.test. IN A 127.0.0.13\n"
                                          "ns1.nic.test. IN AAAA fd00::11\n"
                                          "example. IN NS ns.example.\nns.example. IN A 127.0.0.12\n"}}));
    QOR_START_PEER(root);
    qor::test::peer tld(nsd("127.0.0.11", "b",
                            {{"test.", "$ORIGIN test.\n" + soa +
                                           "@ IN NS ns1.nic.test.\nns1.nic IN A 127.0.0.11\n"
                                           "qor IN NS ns.nsnames.example.\n"
                                           "back IN NS ns-back.example.\n"
                                           "target.other IN A 10.80.0.2\n"
                                           "loop2.other IN CNAME loop1.qor.test.\n"}}));
    QOR_START_PEER(tld);
    qor::test::peer zone(nsd("127.0.0.12", "c",
                             {{"qor.test.", "$ORIGIN qor.test.\n" + soa +
                                                "@ IN NS ns.nsnames.example.\nwww IN A 10.80.0.1\n"
                                                "alias IN CNAME target.other.test.\n"
                                                "alias2 IN CNAME target.other.test.\n"
                                                "loop1 IN CNAME loop2.other.test.\n"},
                              {"example.", "$ORIGIN example.\n" + soa +
                                               "@ IN NS ns.example.\nns IN A 127.0.0.12\n"
                                               "ns.nsnames IN A 127.0.0.12\nns.nsnames IN A 127.0.0.14\n"
                                               "ns.nsnames IN AAAA fd00::12\nns-back IN A 127.0.0.11\n"}}));
    QOR_START_PEER(zone);

    const std::vector<std::string> got = probe("roots=127.0.0.10\nA www.qor.test\nA alias.qor.test\n"
                                               "A alias2.qor.test\nA loop1.qor.test\nA www.back.test");
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], "A www.qor.test: 10.80.0.1/300");
    EXPECT_EQ(got[1], "A alias.qor.test: 10.80.0.2/300");
    EXPECT_EQ(got[2], "A alias2.qor.test: 10.80.0.2/300");
    EXPECT_EQ(got[3], "A loop1.qor.test: none");
    EXPECT_EQ(got[4], "A www.back.test: none");
    const auto logged = [&](const std::string& text) {
        int n = 0;
        for (const std::string& line : got)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(logged("CNAME loop detected."), 1);
    // alias2 joins alias's transaction for the shared target only while it is still in flight; on loopback it
    // may already be answered and cached. The join itself is pinned by the client test over a scripted transport.
    EXPECT_LE(logged("Query name maps to a cname for which a transaction is already in progress."), 1);
    EXPECT_GE(logged("Putting transaction on hold while resolving a nameserver's name."), 2);
    // The TLD's glue: two A records and one AAAA record for one name give one entry of both families.
    bool one_entry = false;
    for (const std::string& line : got)
        if (line.rfind("L qor::network::dns::client::recurse/Recursing. | ", 0) == 0 &&
            line.find("ns1.nic.test") != std::string::npos) {
            one_entry = true;
            EXPECT_EQ(line.find(','), std::string::npos) << line;
            EXPECT_NE(line.find("127.0.0.11"), std::string::npos) << line;
            EXPECT_EQ(line.find("127.0.0.13"), std::string::npos) << line;
        }
    EXPECT_TRUE(one_entry);
    // The name server's own answers of two A records and one AAAA record: two entries, three addresses.
    bool two_entries = false;
    for (const std::string& line : got)
        if (line.rfind("S www.qor.test | ", 0) == 0 && line.find("127.0.0.14") != std::string::npos) {
            two_entries = true;
            EXPECT_NE(line.find("127.0.0.12"), std::string::npos) << line;
            EXPECT_NE(line.find("FD00"), std::string::npos) << line;
            EXPECT_NE(line.find("   1.000 =     1.000   "), line.rfind("   1.000 =     1.000   ")) << line;
            EXPECT_NE(line.find("   0.800 =     0.800   "), std::string::npos) << line;
        }
    EXPECT_TRUE(two_entries);
}

// Answers as a hostile zone does, from whichever 127.0.0.0/8 address a query went to: endless referrals
// to ever new servers, malformed answers, and, for one name, a flood of forged answers before the real one.
const char* hostile_script = R"(
import socket, struct, sys, time
IP_PKTINFO = 8
from dnslib import DNSRecord, RR, A, NS, QTYPE, RCODE
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
s.bind(('0.0.0.0', 53))
forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
forger.bind(('127.0.0.10', 5353))
referrals = 0
flooded = False
print('ready', flush=True)
def send(sock, data, to, source):
    sock.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, struct.pack('I4s4s', 0, socket.inet_aton(source), bytes(4)))], 0, to)
while True:
    data, ancillary, _, peer = s.recvmsg(4096, socket.CMSG_SPACE(12))
    local = '127.0.0.10'
    for level, kind, value in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            local = socket.inet_ntoa(value[8:12])
    q = DNSRecord.parse(data)
    name = str(q.q.qname).rstrip('.')
    reply = q.reply()
    if name.endswith('endless.evil.test'):
        referrals += 1
        print('referral', referrals, flush=True)
        ns = 'ns%d.endless.evil.test' % referrals
        reply.add_auth(RR('endless.evil.test', QTYPE.NS, rdata=NS(ns), ttl=60))
        reply.add_ar(RR(ns, QTYPE.A, rdata=A('127.1.%d.%d' % (referrals // 256, referrals % 256)), ttl=60))
        send(s, reply.pack(), peer, local)
    elif name == 'malformed.evil.test':
        packed = bytearray(reply.pack())
        packed[7] = 3
        send(s, bytes(packed), peer, local)
    elif name == 'loop.evil.test':
        packed = reply.pack()[:12] + b'\xc0\x0c' + struct.pack('>HH', 1, 1)
        send(s, packed, peer, local)
    elif name == 'forged.evil.test':
        if not flooded:
            flooded = True
            wrong = DNSRecord.question('forged.evil.tesu').reply()
            wrong.add_answer(RR('forged.evil.tesu', QTYPE.A, rdata=A('6.6.6.6'), ttl=60))
            wrong = wrong.pack()
            right = q.reply()
            right.add_answer(RR('forged.evil.test', QTYPE.A, rdata=A('6.6.6.6'), ttl=60))
            right = right.pack()
            for i in range(65536):
                send(s, struct.pack('>H', i) + wrong[2:], peer, local)
                forger.sendto(struct.pack('>H', i) + right[2:], peer)
            print('flooded', flush=True)
            time.sleep(0.3)
        reply.add_answer(RR('forged.evil.test', QTYPE.A, rdata=A('10.99.0.1'), ttl=60))
        send(s, reply.pack(), peer, local)
    else:
        reply.header.rcode = RCODE.NXDOMAIN
        send(s, reply.pack(), peer, local)
)";

TEST_F(DnsPeers, HostileAnswersAndForgeriesFail)
{
    QOR_REQUIRE_NAMESPACE(ns);
    folder.write("hostile.py", hostile_script);
    qor::test::peer evil({.command = {"/usr/bin/python3", folder.path("hostile.py")},
                          .package = "python3-dnslib",
                          .launcher = ns.launcher(),
                          .ports = 0,
                          .ready = qor::test::peer::prints("ready"),
                          .patience = 15'000ms});
    QOR_START_PEER(evil);
    const std::vector<std::string> got =
        probe("servers=127.0.0.10\nA malformed.evil.test\nA loop.evil.test\nA x.endless.evil.test");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "A malformed.evil.test: none");
    EXPECT_EQ(got[1], "A loop.evil.test: none");
    EXPECT_EQ(got[2], "A x.endless.evil.test: none");
    int recursions = 0;
    for (const std::string& line : got)
        recursions += line.rfind("L qor::network::dns::client::recurse/Recursing.", 0) == 0 ? 1 : 0;
    EXPECT_GE(recursions, dns::client::max_referrals);
    EXPECT_LE(recursions, dns::client::max_referrals + 1);
    EXPECT_EQ(evil.output().find("referral " + std::to_string(dns::client::max_referrals + 2)), std::string::npos);

    // Every identifier from the server's own port with another question, and from another port with the
    // question: none of them is taken for the answer.
    const std::vector<std::string> forged = probe("servers=127.0.0.10 quiet\nA forged.evil.test");
    ASSERT_GE(forged.size(), 1u);
    EXPECT_EQ(forged[0], "A forged.evil.test: 10.99.0.1/60");
    EXPECT_NE(evil.output().find("flooded"), std::string::npos);
}
} // namespace
