#include "core/qor_message_loop.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_nat64_detector.h"
#include "text/qor_net_address_text.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dns.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_name_servers.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
using qor::auto_ptr;
using qor::network::ipv6_address;
using qor::network::nat64_detector;
using qor::network::reset_strategy;
using namespace std::chrono_literals;

// The text has uppercase hex groups, no :: shortening and a trailing prefix length, so
// 64:ff9b::/96 reads 64:FF9B:0:0:0:0:0:0/96. Expected strings in the tests must be spelled that
// way.
std::string rule_text(const nat64_detector& d)
{
    qor::string out;
    d.translation_rule().append_text(out);
    return qor_test::std_text(out);
}

// A text that does not parse is reported as a non-fatal failure and the address is still returned.
// gtest's ASSERT macros need a function returning void, so EXPECT is used here.
ipv6_address parse6(const char* text)
{
    ipv6_address a;
    EXPECT_TRUE(ipv6_address::parse(text, a)) << text;
    return a;
}

// The detector's query as the test answers it: it keeps the last callback and counts starts and cancels.
struct scripted_query
{
    // The handle given to the detector for a running query. Its destructor is what counts as a
    // cancel, so the count also rises when the handle of an already answered query is dropped.
    class pending final : public qor::handle
    {
    public:
        explicit pending(scripted_query& q) noexcept : m_query(q) {}
        ~pending() override { ++m_query.cancelled; }

    private:
        // A plain reference, so the scripted_query must outlive the handles it gives out.
        scripted_query& m_query;
    };

    int started = 0;
    int cancelled = 0;
    bool refuses = false;
    std::string name;
    dns::aaaa::callback done;

    // The returned function captures this, so the scripted_query must stay at its address for as
    // long as a detector holds the function.
    nat64_detector::query_function function()
    {
        return nat64_detector::query_function(
            [this](auto_ptr<dns::request> asked, dns::aaaa::callback callback) -> auto_ptr<qor::handle> {
                // An empty handle tells the detector that no query is running. The check comes
                // before the bookkeeping, so a refused start is not counted and leaves name and
                // done as they were.
                if (refuses)
                    return {};
                ++started;
                name = qor_test::std_text(asked->name);
                done = std::move(callback);
                return auto_ptr<qor::handle>(new pending(*this));
            });
    }
    // Answers the last query with the addresses; none for a null list.
    void answer(const std::vector<const char*>* addresses)
    {
        // Stays null for a null list, while an empty list becomes an array without records. The
        // detector has to cope with both, and the two last rows of the table below cover one each.
        auto_ptr<qor::array<dns::aaaa::record>> records;
        if (addresses) {
            records.reset(new qor::array<dns::aaaa::record>);
            for (const char* text : *addresses)
                records->emplace_back().address = parse6(text);
        }
        // Runs the detector's callback synchronously, so the state and the rule have settled when
        // answer returns. It needs an earlier start that was not refused, because that is where
        // done is set.
        done(auto_ptr<dns::request>(new dns::request{qor::string("ipv4only.arpa"), 0}), std::move(records));
    }
};

struct Nat64Detector : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Declared before the detector, and so destroyed after it: the detector's destructor drops its
    // query handle, which writes to the cancel count here.
    scripted_query query;
    nat64_detector detector{query.function(), dispatcher};
    int notified = 0;

    // The caller owns the registration. It is attached until the first state change, and
    // destroying it withdraws it, even when its message is already posted.
    auto_ptr<nat64_detector::notify_state_changed_info> subscribe()
    {
        return auto_ptr<nat64_detector::notify_state_changed_info>(new nat64_detector::notify_state_changed_info(
            detector, qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++notified; }))));
    }
};

TEST_F(Nat64Detector, FindsTheRuleAtEveryLengthInDeliveredOrderAndFallsBackToTheWellKnownPrefix)
{
    struct row
    {
        std::vector<const char*> addresses;
        bool none;
        const char* rule;
        bool discovered;
    };
    const row rows[] = {
        {{"64:ff9b::c000:aa"}, false, "64:FF9B:0:0:0:0:0:0/96", true},
        // 192.0.0.170 around the zero byte at bits 64 to 71.
        {{"2001:db8:1:2:c0:0:aa00:0"}, false, "2001:DB8:1:2:0:0:0:0/64", true},
        {{"2001:db8:c000:aa::"}, false, "2001:DB8:0:0:0:0:0:0/32", true},
        {{"2001:db8:1c0:0:ab::"}, false, "2001:DB8:100:0:0:0:0:0/40", true},
        {{"2001:db8:122:3c0:0:aa::"}, false, "2001:DB8:122:300:0:0:0:0/56", true},
        {{"2001:db8:64::c000:ab"}, false, "2001:DB8:64:0:0:0:0:0/96", true},
        {{"2001:db8:64::c000:ac"}, false, "64:FF9B:0:0:0:0:0:0/96", false},
        // The first record that matches wins.
        {{"2001:db8:64::c000:ac", "2001:db8:1:2:c0:0:aa00:0", "2001:db8:64::c000:aa"},
         false,
         "2001:DB8:1:2:0:0:0:0/64",
         true},
        {{}, false, "64:FF9B:0:0:0:0:0:0/96", false},
        {{}, true, "64:FF9B:0:0:0:0:0:0/96", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rule);
        // Created anew for each row, so an entry logged for an earlier row cannot satisfy this
        // one.
        qor_test::incident_recorder recorder;
        // All rows share one detector, which the previous row left ready. Without the reset the
        // start would be ignored and the assertion on detecting would fail.
        detector.reset();
        detector.start();
        ASSERT_EQ(detector.current_state(), nat64_detector::detecting);
        EXPECT_EQ(query.name, "ipv4only.arpa");
        query.answer(r.none ? nullptr : &r.addresses);
        EXPECT_EQ(detector.current_state(), nat64_detector::ready);
        EXPECT_EQ(rule_text(detector), r.rule);
        const char* expected = r.discovered ? "qor::network::nat64_detector::dns_done\nDiscovered the translation rule."
                                            : "qor::network::nat64_detector::dns_done\n"
                                              "Failed to discover the translation rule.";
        bool logged = false;
        // State changes are logged as well, so the entry is looked up by its message instead of
        // its position.
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message == expected) {
                logged = true;
                EXPECT_EQ(e.attribute("Translation Rule"), r.rule);
            }
        EXPECT_TRUE(logged);
    }
}

TEST_F(Nat64Detector, StartsOnlyFromDefaultAndAResetForgetsTheRule)
{
    detector.start();
    // Ignored, because the detector is already detecting; a second query would raise the count to
    // 2.
    detector.start();
    EXPECT_EQ(query.started, 1);
    const std::vector<const char*> found = {"2001:db8:c000:aa::"};
    query.answer(&found);
    // Ignored too, this time from the ready state, so the discovered rule stays in force.
    detector.start();
    EXPECT_EQ(query.started, 1);
    EXPECT_EQ(rule_text(detector), "2001:DB8:0:0:0:0:0:0/32");
    // The spent query handle stays until the reset.
    EXPECT_EQ(query.cancelled, 0);

    detector.reset();
    EXPECT_EQ(query.cancelled, 1);
    EXPECT_EQ(detector.current_state(), nat64_detector::default_state);
    EXPECT_EQ(rule_text(detector), "64:FF9B:0:0:0:0:0:0/96");
    detector.start();
    EXPECT_EQ(query.started, 2);

    // A query that cannot start: ready at once with the well-known rule.
    detector.reset();
    // With the query refused no callback will ever come, so start itself has to reach ready; the
    // test gives no answer here.
    query.refuses = true;
    detector.start();
    EXPECT_EQ(detector.current_state(), nat64_detector::ready);
    EXPECT_EQ(rule_text(detector), "64:FF9B:0:0:0:0:0:0/96");
}

TEST_F(Nat64Detector, SynthesizesWithTheDiscoveredRule)
{
    // Reads the detector at the time of the call, so the same lambda shows the result before and
    // after discovery.
    const auto synthesized = [&](uint32_t ipv4) {
        qor::string out;
        qor::network::append_ipv6_text(out, detector.synthesize(ipv4).groups);
        return qor_test::std_text(out);
    };
    // 0xC0000221 is 192.0.2.33. Before any discovery it goes into the last 32 bits behind the
    // well-known /96 prefix, as C000:221.
    EXPECT_EQ(synthesized(0xC0000221), "64:FF9B:0:0:0:0:C000:221");
    detector.start();
    const std::vector<const char*> found = {"2001:db8:1:2:c0:0:aa00:0"};
    query.answer(&found);
    // Under a /64 rule the address starts after the zero byte at bits 64 to 71: the bytes 00 c0 00
    // 02 21 00 make the groups C0, 2 and 2100.
    EXPECT_EQ(synthesized(0xC0000221), "2001:DB8:1:2:C0:2:2100:0");
}

TEST_F(Nat64Detector, ARegistrationHearsOneChangeLaterAndNoneOnceWithdrawn)
{
    auto_ptr<nat64_detector::notify_state_changed_info> first = subscribe();
    auto_ptr<nat64_detector::notify_state_changed_info> second = subscribe();

    // A reset in the default state changes nothing: no entry, no notification, still listed.
    {
        qor_test::incident_recorder recorder;
        detector.reset();
        EXPECT_EQ(recorder.count("qor::network::nat64_detector::set_state"), 0);
    }
    qor::test::run_ready();
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(first->attached());

    {
        qor_test::incident_recorder recorder;
        // The change from default to detecting uses up both registrations: each is detached and
        // has its message posted.
        detector.start();
        bool logged = false;
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message == "qor::network::nat64_detector::set_state") {
                logged = true;
                EXPECT_EQ(e.attribute("State"), "default");
                EXPECT_EQ(e.attribute("Next State"), "detecting");
            }
        EXPECT_TRUE(logged);
    }
    EXPECT_FALSE(first->attached());
    EXPECT_FALSE(second->attached());
    // Posted, not called.
    EXPECT_EQ(notified, 0);
    // Withdrawn between posting and delivery, so its message must not run. Only the first
    // registration's does, which makes the count 1 and not 2.
    second.reset();
    qor::test::run_ready();
    EXPECT_EQ(notified, 1);

    // One change per registration: the answer is heard only by a new one.
    query.answer(nullptr);
    qor::test::run_ready();
    EXPECT_EQ(notified, 1);

    // A reset while detecting cancels the query and notifies.
    detector.reset();
    detector.start();
    // The earlier registration was spent on the first change, so a new one is needed to hear the
    // coming reset.
    first = subscribe();
    detector.reset();
    EXPECT_EQ(query.cancelled, 2);
    qor::test::run_ready();
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(detector.current_state(), nat64_detector::default_state);
}

TEST(Nat64DetectorLifetime, DestructionDetachesWithoutNotifyingAndCancelsTheQuery)
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // The query and the registration are declared outside the inner block because both are
    // inspected after the detector is gone.
    scripted_query query;
    int notified = 0;
    auto_ptr<nat64_detector::notify_state_changed_info> registration;
    {
        nat64_detector detector(query.function(), dispatcher);
        detector.start();
        registration.reset(new nat64_detector::notify_state_changed_info(
            detector, qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++notified; }))));
    }
    EXPECT_EQ(query.cancelled, 1);
    EXPECT_FALSE(registration->attached());
    // The registration is destroyed after its detector, so its destructor must cope with having
    // nothing left to detach from.
    registration.reset();
    qor::test::run_ready();
    EXPECT_EQ(notified, 0);
}

TEST(Nat64Texts, StateNamesAndTheResetStrategyTexts)
{
    EXPECT_EQ(nat64_detector::state_name(0), "default");
    EXPECT_EQ(nat64_detector::state_name(1), "detecting");
    EXPECT_EQ(nat64_detector::state_name(2), "ready");
    // Values outside the three states, above or below, give a fixed text.
    EXPECT_EQ(nat64_detector::state_name(3), "!!!");
    EXPECT_EQ(nat64_detector::state_name(-1), "!!!");

    struct row
    {
        const char* text;
        bool accepted;
        reset_strategy::value value;
    };
    // Matching is exact: a capital letter, a hyphen in place of the underscore or a trailing space
    // is enough for a refusal.
    const row rows[] = {
        {"always", true, reset_strategy::always},           {"if_different", true, reset_strategy::if_different},
        {"if_needed", true, reset_strategy::if_needed},     {"Always", false, reset_strategy::if_different},
        {"if-needed", false, reset_strategy::if_different}, {"always ", false, reset_strategy::if_different},
        {"", false, reset_strategy::if_different},
    };
    for (const row& r : rows) {
        // Also the value expected after a refused text, so a refusal must not leave any other
        // strategy in v.
        reset_strategy::value v = reset_strategy::if_different;
        EXPECT_EQ(reset_strategy::parse(r.text, v), r.accepted) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    EXPECT_EQ(reset_strategy::name(reset_strategy::always), "always");
    EXPECT_EQ(reset_strategy::name(reset_strategy::if_needed), "if_needed");
    EXPECT_EQ(reset_strategy::name(3), "bug");
}
// Discovery through a communicator and its DNS client against name servers on 127.0.0.1.
struct Nat64Peers : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::test::temp_folder folder;
    qor_test::incident_recorder recorder;

    // Runs a discovery with the name server on the port; the rule's text and whether it was discovered.
    std::pair<std::string, bool> discover(uint16_t port)
    {
        // A new communicator for each call brings a detector in the default state, so calls do not
        // influence one another.
        qor::network::communicator2 comm({}, dispatcher);
        const qor::array<qor::network::address> servers{qor::test::loopback(port)};
        comm.set_dns_servers(servers);
        // The recorder belongs to the fixture and would otherwise still hold entries of an earlier
        // discovery, which would spoil the comparison with exactly one below.
        recorder.clear();
        comm.nat64().start();
        EXPECT_EQ(comm.nat64().current_state(), nat64_detector::detecting);
        // The reply arrives over a real socket, so the message loop has to be pumped. If ready is
        // never reached, the failure is recorded and the function still returns the current rule.
        EXPECT_TRUE(qor::test::pump_until([&] { return comm.nat64().current_state() == nat64_detector::ready; }));
        return {rule_text(comm.nat64()),
                recorder.count("qor::network::nat64_detector::dns_done\nDiscovered the translation rule.") == 1};
    }
};

TEST_F(Nat64Peers, UnboundWithDns64InFrontOfAnAuthoritativeZoneGivesTheWellKnownRule)
{
    // Only constructed here, not started: the configuration written below needs its port, and the
    // server needs the configuration in place when it starts.
    qor::test::peer zone({.command = {"nsd", "-d", "-c", folder.path("nsd.conf")},
                          .package = "nsd",
                          .ready = qor::test::peer::answers_udp(qor_test::dns_wire::query("ipv4only.arpa", 28)),
                          .patience = 15'000ms});
    folder.write("ipv4only.zone", "$ORIGIN ipv4only.arpa.\n$TTL 300\n"
                                  "@ IN SOA ns.invalid. host.invalid. 1 3600 600 86400 300\n"
                                  "@ IN NS ns.invalid.\n@ IN A 192.0.0.170\n@ IN A 192.0.0.171\n");
    folder.write("nsd.conf", "server:\n  ip-address: 127.0.0.1\n  port: " + std::to_string(zone.port()) +
                                 "\n  username: \"\"\n  chroot: \"\"\n  database: \"\"\n  pidfile: \"\"\n"
                                 "  zonesdir: \"" +
                                 folder.path("") + "\"\n  zonelistfile: \"" + folder.path("zl") + "\"\n  xfrdfile: \"" +
                                 folder.path("xfrd") + "\"\n  xfrdir: \"" + folder.path("") +
                                 "\"\n  server-count: 1\n  do-ip6: no\nremote-control:\n  control-enable: no\n"
                                 "zone:\n  name: \"ipv4only.arpa.\"\n  zonefile: \"" +
                                 folder.path("ipv4only.zone") + "\"\n");
    QOR_START_PEER(zone);
    // Picked beforehand because the readiness check needs the port as well as the resolver.
    const uint16_t dns64_port = qor::test::free_port();
    // Unbound does not query loopback addresses by default, so do-not-query-localhost must be off
    // for it to reach the zone's server on 127.0.0.1. The dns64 module stands before the iterator
    // and turns the A records it fetches into AAAA records.
    qor::test::peer dns64(qor::test::unbound_peer(
        folder, dns64_port,
        "  do-not-query-localhost: no\n  access-control: 127.0.0.0/8 allow\n  qname-minimisation: no\n"
        "  module-config: \"dns64 iterator\"\n  dns64-prefix: 64:ff9b::/96\n",
        {.ready =
             [dns64_port](const qor::test::peer&) {
                 return qor::test::udp_answers(dns64_port, qor_test::dns_wire::query("ipv4only.arpa", 28));
             }},
        "stub-zone:\n  name: \"ipv4only.arpa\"\n  stub-addr: 127.0.0.1@" + std::to_string(zone.port()) + "\n"));
    // Started after the zone's server, since the resolver gets its answers for ipv4only.arpa from
    // there.
    QOR_START_PEER(dns64);
    const auto [rule, discovered] = discover(dns64_port);
    EXPECT_EQ(rule, "64:FF9B:0:0:0:0:0:0/96");
    EXPECT_TRUE(discovered);
}

// Answers every query on the port with the AAAA records of the arguments, or with none.
const char* responder_script = R"(
import socket, sys
from dnslib import DNSRecord, RR, AAAA, QTYPE
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', int(sys.argv[1])))
print('ready', flush=True)
while True:
    data, peer = s.recvfrom(4096)
    q = DNSRecord.parse(data)
    reply = q.reply()
    for a in sys.argv[2:]:
        reply.add_answer(RR(q.q.qname, QTYPE.AAAA, rdata=AAAA(a), ttl=60))
    s.sendto(reply.pack(), peer)
)";

TEST_F(Nat64Peers, AScriptedResponderCoversTheOtherLengthsAndTheMisses)
{
    folder.write("responder.py", responder_script);
    struct row
    {
        std::vector<std::string> addresses;
        const char* rule;
        bool discovered;
    };
    // The last row makes the responder send a reply without records, which is a miss with an
    // answer, unlike a server that stays silent.
    const row rows[] = {
        {{"2001:db8:1:2:c0:0:aa00:0"}, "2001:DB8:1:2:0:0:0:0/64", true},
        {{"2001:db8:c000:aa::"}, "2001:DB8:0:0:0:0:0:0/32", true},
        {{"2001:db8:64::c000:ab"}, "2001:DB8:64:0:0:0:0:0/96", true},
        {{"2001:db8:64::c000:ac"}, "64:FF9B:0:0:0:0:0:0/96", false},
        {{}, "64:FF9B:0:0:0:0:0:0/96", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rule);
        // The script takes its first argument as the port to bind, so {port} has to become the
        // peer's port before launch.
        std::vector<std::string> command = {"/usr/bin/python3", folder.path("responder.py"), "{port}"};
        // Everything after the port is an address to answer with. They are fixed on the command
        // line, so each row launches its own responder.
        command.insert(command.end(), r.addresses.begin(), r.addresses.end());
        qor::test::peer responder({.command = command,
                                   .package = "python3-dnslib",
                                   .ready = qor::test::peer::prints("ready"),
                                   .patience = 15'000ms});
        QOR_START_PEER(responder);
        const auto [rule, discovered] = discover(responder.port());
        EXPECT_EQ(rule, r.rule);
        EXPECT_EQ(discovered, r.discovered);
    }
}

TEST(Nat64Silence, NoAnswerAtAllEndsReadyWithTheWellKnownRule)
{
    // The name server never answers; the client's own time-out ends the query.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> sockets = qor::make_shared<qor::test::scripted_communicator>();
    // Reads report that they would block, so the query goes unanswered without any read error that
    // could end it early.
    sockets->initial_flags = qor::network::low_latency::socket_flags::read_would_block;
    qor_test::incident_recorder recorder;
    qor::network::communicator2 comm({sockets, {}, {}}, dispatcher);
    const qor::array<qor::network::address> servers{qor::test::loopback(53)};
    comm.set_dns_servers(servers);
    comm.nat64().start();
    // Lets the work queued by the start run without moving time, which shows that the detector is
    // really waiting before the clock advances.
    clock.run_ready();
    EXPECT_EQ(comm.nat64().current_state(), nat64_detector::detecting);
    // Moves the manual clock by the longest time a transaction may take, so the time-out is
    // reached without real waiting.
    clock.advance(std::chrono::milliseconds(qor::network::dns::client::max_transaction_ms));
    EXPECT_EQ(comm.nat64().current_state(), nat64_detector::ready);
    EXPECT_EQ(rule_text(comm.nat64()), "64:FF9B:0:0:0:0:0:0/96");
    // A time-out is logged as a failed discovery, just like an answer without a match, and exactly
    // once.
    EXPECT_EQ(recorder.count("qor::network::nat64_detector::dns_done\nFailed to discover the translation rule."), 1);
}
} // namespace
