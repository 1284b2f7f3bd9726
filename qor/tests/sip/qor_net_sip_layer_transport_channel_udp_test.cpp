#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transport.h"
#include "qor_test_sip_transport_fixture.h"
#include "qor_test_sockets.h"
#include "qor_test_stun.h"

#include "net/qor_net_socket_error.h"
#include "protocols/qor_net_stun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace qor_test::sip;
using qor::network::socket_error;
using udp_channel = transport2::udp_channel2;
namespace ll = qor::network::low_latency;
namespace stun = qor::network::stun;

std::string address_text(const address& a)
{
    return text_of(a.text());
}

std::string response_with_body(int32_t body_size)
{
    std::string text = response_text("200", "OPTIONS");
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body_size));
    return text + std::string(size_t(body_size), 'x');
}

const std::string invite = "INVITE sip:t@127.0.0.1:40000 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKinvite\r\n"
                           "To: <sip:t@127.0.0.1>\r\nFrom: <sip:s@10.0.0.1>;tag=c\r\n"
                           "Call-ID: i1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

// A UDP channel on the fixture's transport, bound to 127.0.0.1:5060 as desired; its scripted socket says
// 127.0.0.1:40000 unless the test sets another local endpoint.
struct UdpChannel : transport_fixture
{
    UdpChannel() { factory->initial_flags = 0; }

    udp_channel& open(const transport2::parameters& settings = {},
                      const std::vector<std::string>& entries = {"10.0.0.1:5060"})
    {
        make(settings);
        return transport->open_udp(entries, parsed("127.0.0.1:5060"));
    }

    // Sends an OPTIONS and runs what the socket's first notification starts.
    udp_channel& start(const transport2::parameters& settings = {},
                       const std::vector<std::string>& entries = {"10.0.0.1:5060"})
    {
        udp_channel& channel = open(settings, entries);
        channel.send(request("OPTIONS"));
        clock.run_ready();
        return channel;
    }

    qor::test::scripted_platform& socket() { return factory->last(); }

    void deliver(const std::string& source, const std::string& payload)
    {
        socket().datagrams.emplace_back(parsed(source), payload);
        socket().change(0);
        clock.run_ready();
    }

    // The destinations of the Binding requests written so far, each checked to be one.
    std::vector<std::string> probes()
    {
        std::vector<std::string> out;
        for (const auto& [destination, payload] : socket().sent_to) {
            if (!stun::looks_like_message(qor::test::bytes_of(payload)))
                continue;
            EXPECT_TRUE(qor_test::stun::fingerprint_matches(qor::test::bytes_of(payload)));
            out.push_back(address_text(destination));
        }
        return out;
    }

    // The SIP datagrams written so far, as "destination first-line".
    std::vector<std::string> sip_sent()
    {
        std::vector<std::string> out;
        for (const auto& [destination, payload] : socket().sent_to) {
            if (!stun::looks_like_message(qor::test::bytes_of(payload)))
                out.push_back(address_text(destination) + " " + payload.substr(0, payload.find("\r\n")));
        }
        return out;
    }

    // A Binding success for the channel's request (or with its id changed) naming the mapped address
    // with XOR-MAPPED-ADDRESS, and a CHANGED-ADDRESS when one is given.
    static std::string answer(const udp_channel& channel, const std::string& mapped, const std::string& changed = "",
                              bool other_id = false, stun::message_class kind = stun::message_class::success)
    {
        stun::message made;
        made.kind = kind;
        made.id = channel.binding_request().id;
        if (other_id)
            made.id.bytes[15] ^= 1;
        address xored = parsed(mapped);
        stun::address_attribute::unxor(xored, made.id);
        qor_test::stun::edit(made.attributes, stun::attribute_type::xor_mapped_address,
                             [&](int32_t at, int32_t n) { stun::set_address(made.attributes, at, n, xored); });
        if (!changed.empty())
            qor_test::stun::edit(made.attributes, stun::attribute_type::changed_address, [&](int32_t at, int32_t n) {
                stun::set_address(made.attributes, at, n, address::parse(view(changed)));
            });
        qor::array<unsigned char> out;
        made.write_without_integrity(out, true);
        return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
    }

    // The entries whose message begins with the UDP channel's operation and text (a body may follow).
    int logged(const std::string& operation_and_text)
    {
        int n = 0;
        for (const qor_test::logged_entry& e : log.entries())
            n += e.message.rfind("qor::network::sip::layer::transport::udp_channel2" + operation_and_text, 0) == 0;
        return n;
    }
    qor_test::logged_entry entry(const std::string& operation_and_text)
    {
        for (const qor_test::logged_entry& e : log.entries()) {
            if (e.message.rfind("qor::network::sip::layer::transport::udp_channel2" + operation_and_text, 0) == 0)
                return e;
        }
        ADD_FAILURE() << "not logged: " << operation_and_text;
        return {};
    }

    static transport2::parameters with_stun_server(const std::string& server = "10.0.0.2:3478")
    {
        transport2::parameters settings;
        settings.stun_server = parsed(server);
        return settings;
    }
};

TEST_F(UdpChannel, TheFirstMessageStartsTheSocketAndLeavesOnceItIsReady)
{
    udp_channel& channel = open();
    factory->initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
    channel.send(request("OPTIONS"));
    clock.run_ready();
    EXPECT_EQ(channel.state(), udp_channel::starting);
    EXPECT_EQ(channel.send_queue().size(), 1);
    ASSERT_EQ(factory->datagram_options.size(), 1u);
    EXPECT_EQ(factory->datagram_options[0].traffic_class, 11);
    EXPECT_TRUE(factory->datagram_options[0].fail_on_io_error);
    EXPECT_EQ(address_text(factory->locals[0]), "127.0.0.1:5060");

    socket().change(0);
    clock.run_ready();
    EXPECT_EQ(channel.state(), udp_channel::running);
    EXPECT_EQ(address_text(channel.endpoints().local), "127.0.0.1:40000");
    EXPECT_TRUE(channel.send_queue().empty());
    EXPECT_EQ(sip_sent(), (std::vector<std::string>{"10.0.0.1:5060 OPTIONS sip:service@127.0.0.1 SIP/2.0"}));
    const std::string& written = socket().sent_to[0].second;
    EXPECT_NE(written.find("Via: SIP/2.0/UDP 127.0.0.1:40000;"), std::string::npos) << written;
    // No STUN server: nothing probes before the SIP leaves.
    EXPECT_TRUE(probes().empty());
    EXPECT_EQ(addresses_told, 1);
    EXPECT_EQ(logged("::socket_flags_changed_in_starting\nSocket ready."), 1);
    const qor_test::logged_entry sent = entry("::socket_flags_changed_in_starting\nSocket ready.");
    EXPECT_EQ(sent.attribute("State"), "Running");
    EXPECT_EQ(sent.attribute("Destination"), "10.0.0.1:5060 [10.0.0.1:5060]");
    EXPECT_EQ(logged("\nSent message."), 1);
    EXPECT_EQ(entry("\nSent message.").attribute("Remote Address"), "10.0.0.1:5060 [10.0.0.1:5060]");
    int captured = 0;
    for (const qor_test::logged_entry& e : log.entries()) {
        if (e.attribute("Direction") != "Outgoing")
            continue;
        ++captured;
        EXPECT_EQ(e.attribute("Remote Address"), "10.0.0.1:5060");
        EXPECT_EQ(e.attribute("Local Address"), "127.0.0.1:40000");
        EXPECT_EQ(e.message.rfind("OPTIONS sip:service@127.0.0.1 SIP/2.0\r\n", 0), 0u);
    }
    EXPECT_EQ(captured, 1);
}

// A socket that can be written at once carries the first message before the channel subscribes to it;
// the subscription follows as a message of its own and then delivers what arrives.
TEST_F(UdpChannel, AWritableSocketCarriesTheFirstMessageBeforeTheChannelSubscribes)
{
    udp_channel& channel = open();
    channel.send(request("OPTIONS"));
    EXPECT_EQ(channel.state(), udp_channel::running);
    EXPECT_TRUE(channel.send_queue().empty());
    EXPECT_EQ(sip_sent(), (std::vector<std::string>{"10.0.0.1:5060 OPTIONS sip:service@127.0.0.1 SIP/2.0"}));
    EXPECT_FALSE(socket().notify);
    channel.send(request("INFO"));
    EXPECT_EQ(sip_sent().size(), 2u);

    clock.run_ready();
    EXPECT_TRUE(socket().notify);
    deliver("10.0.0.1:5060", response_text("200", "OPTIONS"));
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_EQ(logged("::socket_flags_changed_in_starting\nSocket ready."), 1);
}

TEST_F(UdpChannel, ABusyDesiredPortIsGivenUpUnlessEnforcedOrAlreadyAny)
{
    const struct
    {
        bool enforce;
        std::string desired;
        int32_t error;
        bool restarted;
    } rows[] = {
        {false, "127.0.0.1:5060", socket_error::address_in_use, true},
        {false, "127.0.0.1:5060", socket_error::address_not_available, true},
        {true, "127.0.0.1:5060", socket_error::address_in_use, false},
        {false, "127.0.0.1", socket_error::address_in_use, false},
        {false, "127.0.0.1:5060", socket_error::general, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.desired + " " + std::to_string(row.error) + (row.enforce ? " enforced" : ""));
        make();
        reported.clear();
        factory->locals.clear();
        factory->initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
        udp_channel& channel = transport->open_udp({"10.0.0.1"}, address::parse(view(row.desired)), row.enforce);
        channel.send(request("OPTIONS"));
        clock.run_ready();
        fail_socket(row.error);
        if (row.restarted) {
            // A report would have removed the channel: it is read only once it is known to live.
            ASSERT_TRUE(reported.empty());
            ASSERT_EQ(transport->channels().size(), 1);
            ASSERT_EQ(factory->locals.size(), 2u);
            EXPECT_EQ(address_text(factory->locals[1]), "127.0.0.1");
            EXPECT_EQ(channel.state(), udp_channel::starting);
            socket().change(0);
            clock.run_ready();
            EXPECT_EQ(sip_sent().size(), 1u);
        } else {
            EXPECT_EQ(factory->locals.size(), 1u);
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_TRUE(transport->channels().empty());
        }
    }
}

TEST_F(UdpChannel, AnUnreachableServerWhileStartingFailsOverOrWaitsForNat64)
{
    const struct
    {
        int32_t error;
        bool ipv6_enabled;
        std::vector<std::string> entries;
        // The remote of the second socket, empty when the channel fails.
        std::string remote;
    } rows[] = {
        {socket_error::host_unreachable, false, {"10.0.0.1", "10.0.0.4"}, "10.0.0.4:5060"},
        // Other servers: the failed one now comes last in a new channel.
        {socket_error::network_unreachable, false, {"10.0.0.5", "10.0.0.6"}, "10.0.0.6:5060"},
        {socket_error::network_unreachable, true, {"10.0.0.1"}, "[64:FF9B:0:0:0:0:A00:1]:5060"},
        {socket_error::host_unreachable, false, {"10.0.0.1"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.error) + (row.ipv6_enabled ? " ipv6" : ""));
        reported.clear();
        factory->initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
        transport2::parameters settings;
        settings.ipv6_enabled = row.ipv6_enabled;
        udp_channel& channel = open(settings, row.entries);
        channel.send(request("OPTIONS"));
        clock.run_ready();
        const size_t sockets = factory->made.size();
        fail_socket(row.error);
        if (row.ipv6_enabled) {
            // A report would have removed the channel: it is read only once it is known to live.
            ASSERT_TRUE(reported.empty());
            ASSERT_EQ(transport->channels().size(), 1);
            // The detector cannot ask anybody here; its well-known rule serves once it gives up.
            EXPECT_TRUE(channel.waits_for_nat64());
            ASSERT_EQ(comm.queries.size(), 1u);
            comm.queries[0].done(std::move(comm.queries[0].asked), {});
            comm.queries.clear();
            clock.run_ready();
            comm.nat64().reset();
        }
        if (row.remote.empty()) {
            EXPECT_EQ(reported.size(), 1u);
            continue;
        }
        ASSERT_TRUE(reported.empty());
        ASSERT_EQ(transport->channels().size(), 1);
        EXPECT_EQ(factory->made.size(), sockets + 1);
        EXPECT_EQ(address_text(channel.endpoints().remote), row.remote);
        socket().change(0);
        clock.run_ready();
        EXPECT_EQ(sip_sent(), (std::vector<std::string>{row.remote + " OPTIONS sip:service@127.0.0.1 SIP/2.0"}));
    }
}

TEST_F(UdpChannel, AnIpv6LocalEndpointMakesAnIpv6EntryCurrent)
{
    factory->initial_local_endpoint = parsed("[2001:db8::5]:40000");
    udp_channel& channel = start({}, {"10.0.0.1", "[2001:db8::1]"});
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(address_text(channel.endpoints().remote), "[2001:DB8:0:0:0:0:0:1]:5060");
    // An IPv6 local address waits for the NAT64 detector all the same; without an answer it takes the
    // well-known rule.
    EXPECT_EQ(channel.state(), udp_channel::starting);
    ASSERT_EQ(comm.queries.size(), 1u);
    comm.queries[0].done(std::move(comm.queries[0].asked), {});
    clock.run_ready();
    EXPECT_EQ(channel.state(), udp_channel::running);
    EXPECT_EQ(sip_sent(),
              (std::vector<std::string>{"[2001:DB8:0:0:0:0:0:1]:5060 OPTIONS sip:service@127.0.0.1 SIP/2.0"}));
    EXPECT_TRUE(remotes.failed_recently(parsed("10.0.0.1"), transport2::process_clock_ms()));
}

TEST_F(UdpChannel, AFailedWriteConsumesTheMessageAndTheSocketErrorFailsTheChannel)
{
    udp_channel& channel = open();
    // The socket becomes writable only after the test made its writes fail.
    factory->initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
    channel.send(request("OPTIONS"));
    socket().write_code = ll::result_code::network_unreachable;
    socket().change(0);
    clock.run_ready();
    EXPECT_TRUE(channel.send_queue().empty());
    EXPECT_EQ(socket().flag_change_requests, 1);
    const qor_test::logged_entry failed = entry("::socket_write\nSocket write failed.");
    EXPECT_EQ(failed.attribute("Error Code"), "network_unreachable");
    EXPECT_EQ(failed.attribute("Written Size"), "0");
    // A write that would block is not worth a log entry.
    socket().write_code = ll::result_code::would_block;
    channel.send(request("INFO", "c2"));
    clock.run_ready();
    EXPECT_EQ(logged("::socket_write\nSocket write failed."), 1);
    // The socket layer flags its error; the channel reports it.
    fail_socket(socket_error::network_unreachable);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0][0].rfind("QOR-SOCKET Network Unreachable", 0), 0u) << reported[0][0];
    EXPECT_TRUE(transport->channels().empty());
}

TEST_F(UdpChannel, ALocalEndpointWithoutIpOrPortPutsTheChannelIntoError)
{
    for (const char* local : {"127.0.0.1:0", "0.0.0.0:40000"}) {
        SCOPED_TRACE(local);
        reported.clear();
        factory->initial_local_endpoint = address::parse(local);
        start();
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], (std::vector<std::string>{"QOR-SOCKET General Failed to obtain valid local address."}));
        EXPECT_TRUE(transport->channels().empty());
        EXPECT_TRUE(socket().sent_to.empty());
    }
    EXPECT_EQ(logged("::socket_flags_changed_in_starting\nFailed to obtain valid local address."), 2);
}

TEST_F(UdpChannel, ARetransmissionIsParsedOnceAndDeliveredAgain)
{
    udp_channel& channel = start();
    deliver("10.0.0.1:5060", invite);
    deliver("10.0.0.1:5060", invite);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(channel.sip_parses(), 1);
    EXPECT_EQ(xml(*requests[0]), xml(*requests[1]));
    EXPECT_EQ(attribute(*requests[0], "host"), "10.0.0.1");
    EXPECT_EQ(attribute(*requests[0], "transport"), "udp");
    EXPECT_EQ(attribute(*requests[0], "localport"), "40000");
    // The same bytes from another port are another datagram.
    deliver("10.0.0.1:5070", invite);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(channel.sip_parses(), 2);
}

TEST_F(UdpChannel, OnlyTheFirstMessageOfADatagramIsDeliveredAndIllFormedOnesNone)
{
    start();
    deliver("10.0.0.1:5060", response_text("200", "OPTIONS") + invite);
    EXPECT_EQ(events, (std::vector<std::string>{"response 200"}));
    deliver("10.0.0.1:5060", "garbage\r\n\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"response 200"}));
    EXPECT_EQ(logged("::receive_sip\nIgnoring ill-formed message."), 1);
}

TEST_F(UdpChannel, SipFromAnotherHostIsDroppedUnlessAnySourceIsAccepted)
{
    const struct
    {
        bool accept_any_source;
        std::string source;
        bool delivered;
    } rows[] = {
        {false, "10.0.0.1:5060", true},
        // Ports are not compared.
        {false, "10.0.0.1:6000", true},
        {false, "127.0.0.2:5060", false},
        {true, "127.0.0.2:5060", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source + (row.accept_any_source ? " any" : ""));
        log.clear();
        responses.clear();
        transport2::parameters settings;
        settings.accept_any_source = row.accept_any_source;
        start(settings);
        deliver(row.source, response_text("200", "OPTIONS"));
        EXPECT_EQ(responses.size(), row.delivered ? 1u : 0u);
        EXPECT_EQ(logged("::receive_sip\nIgnoring message from an unknown address."), row.delivered ? 0 : 1);
        if (!row.delivered) {
            const qor_test::logged_entry e = entry("::receive_sip\nIgnoring message from an unknown address.");
            EXPECT_EQ(e.attribute("Expected Remote Address"), "10.0.0.1:5060");
            EXPECT_EQ(e.attribute("Actual Remote Address"), "127.0.0.2:5060");
        }
    }
}

TEST_F(UdpChannel, AReadBurstEndsAfter50MsAndTheNextNotificationReadsOn)
{
    start();
    socket().reading_datagram = [this] { clock.pass(30ms); };
    for (const char* call_id : {"a", "b", "c"})
        socket().datagrams.emplace_back(parsed("10.0.0.1:5060"), response_text("200", "OPTIONS") + call_id);
    socket().change(0);
    clock.run_ready();
    // Read at 0 and 30 ms; at 60 the burst is over.
    EXPECT_EQ(responses.size(), 2u);
    EXPECT_EQ(socket().datagrams.size(), 1u);
    socket().change(0);
    clock.run_ready();
    EXPECT_EQ(responses.size(), 3u);
}

TEST_F(UdpChannel, DatagramsOfAnySizeAreReadWholeAtTheirFirstTransmission)
{
    const int32_t sizes[] = {2048, 2800, 4800, 8193, 20000, udp_channel::largest_datagram};
    start();
    size_t expected = 0;
    for (const int32_t size : sizes) {
        SCOPED_TRACE(size);
        // The body that makes the datagram this long, its Content-Length digits included.
        int32_t body = size - int32_t(response_with_body(0).size());
        while (int32_t(response_with_body(body).size()) > size)
            --body;
        const std::string datagram = response_with_body(body);
        ASSERT_EQ(datagram.size(), size_t(size));
        deliver("10.0.0.1:5060", datagram);
        ASSERT_EQ(responses.size(), ++expected);
        EXPECT_EQ(text_of(responses.back()->children.get("Body").text).size(), size_t(body));
    }
    EXPECT_EQ(logged("::socket_read\nSocket read failed."), 0);
}

TEST_F(UdpChannel, OnAnIpv6OnlyNetworkItWritesToTheNat64SynthesisAndAcceptsAnswersFromThere)
{
    factory->initial_local_endpoint = parsed("[2001:db8::5]:40000");
    udp_channel& channel = start(with_stun_server());
    // Ready only once the detector has its rule.
    EXPECT_EQ(channel.state(), udp_channel::starting);
    EXPECT_TRUE(channel.waits_for_nat64());
    ASSERT_EQ(comm.queries.size(), 1u);
    qor::auto_ptr<qor::array<qor::network::dns::aaaa::record>> rule(new qor::array<qor::network::dns::aaaa::record>);
    ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8:64::c000:aa", rule->emplace_back().address));
    comm.queries[0].done(std::move(comm.queries[0].asked), std::move(rule));
    clock.run_ready();
    EXPECT_EQ(channel.state(), udp_channel::running);
    EXPECT_EQ(probes(), (std::vector<std::string>{"[2001:DB8:64:0:0:0:A00:1]:5060", "[2001:DB8:64:0:0:0:A00:2]:3478"}));
    const qor_test::logged_entry synthesized = entry("::socket_write\nSynthesizing IPv6 embedded-IPv4 address.");
    EXPECT_EQ(synthesized.attribute("IPv4 Address"), "10.0.0.1");
    EXPECT_EQ(synthesized.attribute("NAT64 Detector State"), "ready");
    EXPECT_EQ(synthesized.attribute("NAT64 Translation Rule"), "2001:DB8:64:0:0:0:0:0/96");

    // The STUN server answers from its synthesized address; that is the server.
    deliver("[2001:db8:64::a00:2]:3478", answer(channel, "[2001:db8::99]:40000"));
    EXPECT_EQ(address_text(channel.endpoints().public_address), "[2001:DB8:0:0:0:0:0:99]:40000");
    EXPECT_EQ(address_text(channel.mapped_by()), "10.0.0.2:3478");
    // An answer from an address no probe went to is not.
    deliver("[2001:db8:64::a00:9]:3478", answer(channel, "[2001:db8::98]:40000"));
    EXPECT_EQ(logged("::receive_stun\nIgnoring answer from an address that was not probed."), 1);

    clock.advance(1700ms);
    EXPECT_EQ(sip_sent(), (std::vector<std::string>{"[2001:DB8:64:0:0:0:A00:1]:5060 OPTIONS sip:service@127.0.0.1 "
                                                    "SIP/2.0"}));
    // The SIP server's responses come from its synthesized address too.
    deliver("[2001:db8:64::a00:1]:5060", response_text("200", "OPTIONS"));
    EXPECT_EQ(responses.size(), 1u);
}

TEST_F(UdpChannel, WithAStunServerAndASipServerThatIgnoresStunTheSipLeaves1700MsAfterSocketReady)
{
    for (bool keep_alive : {false, true}) {
        SCOPED_TRACE(keep_alive ? "keep-alive on" : "keep-alive off");
        udp_channel& channel = start(with_stun_server());
        if (keep_alive)
            transport->set_keep_alive(true, 3000);
        const std::vector<std::string> probe_set = {"10.0.0.1:5060", "10.0.0.2:3478"};
        const struct
        {
            std::chrono::milliseconds at;
            size_t probe_sets;
            bool sip_sent;
        } schedule[] = {
            {0ms, 1, false},    {199ms, 1, false},  {200ms, 2, false}, {699ms, 2, false}, {700ms, 3, false},
            {1200ms, 4, false}, {1699ms, 4, false}, {1700ms, 4, true}, {2999ms, 4, true},
        };
        std::chrono::milliseconds now = 0ms;
        for (const auto& step : schedule) {
            SCOPED_TRACE(step.at.count());
            clock.advance(step.at - now);
            now = step.at;
            std::vector<std::string> expected;
            for (size_t i = 0; i < step.probe_sets; ++i)
                expected.insert(expected.end(), probe_set.begin(), probe_set.end());
            EXPECT_EQ(probes(), expected);
            EXPECT_EQ(sip_sent().size(), step.sip_sent ? 1u : 0u);
            EXPECT_EQ(channel.probe_count(), step.sip_sent ? 5 : int32_t(step.probe_sets));
        }
        // All of one socket's probes carry one transaction id.
        for (const auto& [destination, payload] : socket().sent_to) {
            if (stun::looks_like_message(qor::test::bytes_of(payload))) {
                EXPECT_EQ(payload.substr(4, 16), socket().sent_to[0].second.substr(4, 16));
            }
        }
        transport->set_keep_alive(false, 0);
    }
}

TEST_F(UdpChannel, AnAnswerOfTheSipServerEndsDiscoveryAtTheSecondCall)
{
    udp_channel& channel = start(with_stun_server());
    deliver("10.0.0.1:5060", answer(channel, "198.51.100.7:41000"));
    EXPECT_EQ(address_text(channel.endpoints().public_address), "198.51.100.7:41000");
    EXPECT_EQ(addresses_told, 2);
    const qor_test::logged_entry got = entry("::receive_stun\nGot mapped address.");
    EXPECT_EQ(got.attribute("Mapped Address"), "198.51.100.7:41000");
    EXPECT_EQ(got.attribute("STUN Server Address"), "10.0.0.1:5060");
    clock.advance(200ms);
    // The second call sends no probe: the REGISTER-like message leaves instead.
    EXPECT_EQ(probes().size(), 2u);
    EXPECT_EQ(sip_sent().size(), 1u);
    EXPECT_EQ(channel.probe_count(), 5);
    // The response's Via gets the public address where the server left it out.
    deliver("10.0.0.1:5060", response_text("200", "OPTIONS"));
    ASSERT_EQ(responses.size(), 1u);
    const qor::xml::tree& params = top_via(*responses[0]).children.get("Params");
    EXPECT_EQ(attribute(params, "received"), "198.51.100.7");
    EXPECT_EQ(attribute(params, "rport"), "41000");
    // The keep-alive tick probes the SIP server only, since its view is known.
    channel.on_tick(1, 1);
    EXPECT_EQ(probes(), (std::vector<std::string>{"10.0.0.1:5060", "10.0.0.2:3478", "10.0.0.1:5060"}));
}

TEST_F(UdpChannel, AnswersCountOnlyWithTheRequestsIdFromAnEndpointThatWasProbed)
{
    const struct
    {
        std::string source;
        bool keep_alive_alternatives;
        bool other_id;
        stun::message_class kind;
        bool accepted;
    } rows[] = {
        {"10.0.0.1:5060", false, false, stun::message_class::success, true},
        {"10.0.0.2:3478", false, false, stun::message_class::success, true},
        {"10.0.0.1:5060", false, true, stun::message_class::success, false},
        {"10.0.0.1:5060", false, false, stun::message_class::error, false},
        {"10.0.0.1:5999", false, false, stun::message_class::success, false},
        {"10.0.0.9:5060", false, false, stun::message_class::success, false},
        // The other entry of the destination is probed only with the alternatives.
        {"10.0.0.4:5060", false, false, stun::message_class::success, false},
        {"10.0.0.4:5060", true, false, stun::message_class::success, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source + (row.other_id ? " other id" : "") + (row.keep_alive_alternatives ? " alt" : ""));
        transport2::parameters settings = with_stun_server();
        settings.keep_alive_alternatives = row.keep_alive_alternatives;
        udp_channel& channel = start(settings, {"10.0.0.1:5060", "10.0.0.4:5060"});
        EXPECT_EQ(probes().size(), row.keep_alive_alternatives ? 3u : 2u);
        deliver(row.source, answer(channel, "198.51.100.7:41000", "", row.other_id, row.kind));
        EXPECT_EQ(channel.endpoints().public_address.ipv4 != 0, row.accepted);
    }
}

TEST_F(UdpChannel, NothingIsWrittenToAnEntryWithoutIp)
{
    transport2::parameters settings = with_stun_server();
    settings.keep_alive_alternatives = true;
    udp_channel& channel = start(settings, {"10.0.0.1:5060", "unresolved.example:5060"});
    EXPECT_EQ(probes(), (std::vector<std::string>{"10.0.0.1:5060", "10.0.0.2:3478"}));
    EXPECT_EQ(logged("::socket_write\nNo IP address to write to."), 1);
    EXPECT_EQ(entry("::socket_write\nNo IP address to write to.").attribute("Remote Address"),
              "unresolved.example:5060");
    EXPECT_EQ(socket().flag_change_requests, 0);
    EXPECT_EQ(channel.state(), udp_channel::running);
}

TEST_F(UdpChannel, TheChangedAddressTestKeepsOrDropsTheStunServer)
{
    const struct
    {
        std::string changed;
        bool skip_test;
        std::string second_mapping;
        // The changed address under test, empty when none is.
        std::string tested;
        bool symmetric;
    } rows[] = {
        {"10.0.0.3:3479", false, "198.51.100.7:41000", "10.0.0.3:3479", false},
        {"10.0.0.3:3479", false, "198.51.100.7:41001", "10.0.0.3:3479", true},
        // The server's own address, a zero port or a skipped test: no test.
        {"10.0.0.2:3478", false, "", "", false},
        {"10.0.0.3:0", false, "", "", false},
        {"10.0.0.3:3479", true, "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.changed + (row.skip_test ? " skipped" : "") + " " + row.second_mapping);
        log.clear();
        addresses_told = 0;
        transport2::parameters settings = with_stun_server();
        settings.skip_changed_address_test = row.skip_test;
        udp_channel& channel = start(settings);
        addresses_told = 0;
        deliver("10.0.0.2:3478", answer(channel, "198.51.100.7:41000", row.changed));
        EXPECT_EQ(address_text(channel.changed_address()), row.tested.empty() ? "(unspecified)" : row.tested);
        // The addresses are told once the test is over.
        EXPECT_EQ(addresses_told, row.tested.empty() ? 1 : 0);
        clock.advance(200ms);
        const std::vector<std::string> sent = probes();
        EXPECT_EQ(sent.back(), row.tested.empty() ? "10.0.0.2:3478" : row.tested);
        if (row.tested.empty())
            continue;
        deliver(row.tested, answer(channel, row.second_mapping));
        EXPECT_TRUE(channel.changed_address().unspecified());
        EXPECT_EQ(logged("::receive_stun\nSymmetric NAT detected."), row.symmetric ? 1 : 0);
        if (row.symmetric) {
            const qor_test::logged_entry e = entry("::receive_stun\nSymmetric NAT detected.");
            EXPECT_EQ(e.attribute("STUN Server Changed Address"), "10.0.0.3:3479");
            EXPECT_EQ(e.attribute("New Mapped Address"), "198.51.100.7:41001");
            EXPECT_TRUE(channel.stun_server().unspecified());
            EXPECT_TRUE(channel.endpoints().public_address.empty());
            EXPECT_EQ(addresses_told, 0);
            // Only the SIP server is probed from now on, and its view sets the public address again.
            clock.advance(500ms);
            EXPECT_EQ(probes().back(), "10.0.0.1:5060");
            EXPECT_EQ(probes().size(), sent.size() + 1);
            deliver("10.0.0.1:5060", answer(channel, "198.51.100.7:41002"));
            EXPECT_EQ(address_text(channel.endpoints().public_address), "198.51.100.7:41002");
        } else {
            EXPECT_EQ(address_text(channel.endpoints().public_address), "198.51.100.7:41000");
            EXPECT_EQ(addresses_told, 1);
        }
    }
}

TEST_F(UdpChannel, AChangedMappingFromTheSameServerFailsTheChannel)
{
    udp_channel& channel = start(with_stun_server());
    deliver("10.0.0.1:5060", answer(channel, "198.51.100.7:41000"));
    // The same mapping again changes nothing.
    deliver("10.0.0.1:5060", answer(channel, "198.51.100.7:41000"));
    EXPECT_TRUE(reported.empty());
    deliver("10.0.0.1:5060", answer(channel, "198.51.100.7:41001"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Transport Disconnected Detected change in mapped address."}));
    EXPECT_TRUE(transport->channels().empty());
    const qor_test::logged_entry e = entry("::receive_stun\nDetected change in mapped address.");
    EXPECT_EQ(e.attribute("Old Mapped Address"), "198.51.100.7:41000");
    EXPECT_EQ(e.attribute("New Mapped Address"), "198.51.100.7:41001");
    EXPECT_EQ(e.attribute("STUN Server Address"), "10.0.0.1:5060");
}

TEST_F(UdpChannel, AStunServerNameIsResolvedAndOneThatResolvesToNothingIsDropped)
{
    for (bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "not found");
        comm.a_queries.clear();
        comm.queries.clear();
        log.clear();
        transport2::parameters settings;
        settings.stun_server = parsed("stun.example.test:3478");
        udp_channel& channel = start(settings);
        EXPECT_TRUE(channel.resolves_stun_server());
        EXPECT_TRUE(socket().sent_to.empty());
        ASSERT_EQ(comm.a_queries.size(), 1u);
        EXPECT_EQ(text_of(comm.a_queries[0].asked->name), "stun.example.test");
        qor::auto_ptr<qor::array<qor::network::dns::a::record>> records(new qor::array<qor::network::dns::a::record>);
        if (found)
            records->emplace_back().address = 0x0A000002;
        comm.a_queries[0].done(std::move(comm.a_queries[0].asked), std::move(records));
        clock.run_ready();
        if (found) {
            EXPECT_EQ(probes(), (std::vector<std::string>{"10.0.0.1:5060", "stun.example.test/10.0.0.2:3478"}));
            EXPECT_TRUE(sip_sent().empty());
            continue;
        }
        ASSERT_EQ(comm.queries.size(), 1u);
        comm.queries[0].done(std::move(comm.queries[0].asked), {});
        clock.run_ready();
        // As without a STUN server: the SIP leaves now, and nothing goes to an address without IP.
        EXPECT_TRUE(probes().empty());
        EXPECT_EQ(sip_sent().size(), 1u);
        EXPECT_TRUE(channel.stun_server().unspecified());
        EXPECT_EQ(logged("::start_probing\nSTUN server not found; going on without it."), 1);
    }
}
TEST(UdpChannelSettings, TheStunServerAndTheChangedAddressTestTakePartInTheParametersEquality)
{
    transport2::parameters base;
    base.stun_server = parsed("10.0.0.2:3478");
    transport2::parameters other_server = base;
    other_server.stun_server.port = 3479;
    transport2::parameters skipping = base;
    skipping.skip_changed_address_test = true;
    EXPECT_TRUE(base == transport2::parameters(base));
    EXPECT_FALSE(base == other_server);
    EXPECT_FALSE(base == skipping);
}
} // namespace
