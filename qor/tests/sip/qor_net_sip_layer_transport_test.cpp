/*
 * Drives the SIP transport and its stream channels against scripted sockets, a manual clock and a
 * scripted communication state, and checks what goes out on the wire, what reaches the observer
 * and what is remembered about remote addresses. A test opens a channel, queues a message with
 * send and lets clock.run_ready carry out the posted work; the scripted socket then connects,
 * fails or hands over bytes. What happened is read back from the fixture's shared records: events,
 * reported, requests, responses, the log and the remotes table. Those records pile up within a
 * test, so the table-driven tests clear the ones they compare, or rebuild the transport with make,
 * before each row. Work is posted, so checks come after run_ready.
 */
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transport.h"
#include "qor_test_sip_transport_fixture.h"
#include "qor_test_sockets.h"

#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace qor_test::sip;
using layer::transport2;
using qor::network::address;
using qor::network::socket_error;
using stream_channel = transport2::stream_channel1;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;
namespace ll = qor::network::low_latency;

// The stream channel's connection on the fixture's transport.
struct Transport : transport_fixture
{
    // Sends the message on the channel and lets it connect: the scripted socket connects at once.
    void connect(stream_channel& channel, tree_ptr first)
    {
        // With no would-block flag set, the scripted socket is ready from the start and the
        // connection completes within run_ready. Tests that must catch a channel while it is still
        // connecting set the flags or leave them alone, and do not use this helper.
        factory->initial_flags = 0;
        channel.send(std::move(first));
        clock.run_ready();
        // A failed ASSERT leaves only this helper, not the calling test, which is also why the
        // helper returns void.
        ASSERT_EQ(channel.connection().state(), qor::network::connection2::connected);
    }

    // Looks only at the newest socket, so after a fail-over it shows what the last attempt wrote
    // and nothing of the earlier ones.
    std::string written() const { return factory->last().written; }
};

// The stored interval is turned into ticks of 3000 ms, rounded up by adding 2999 before dividing.
// The largest interval that survives this sum in 32 signed bits is 2147483647 - 2999 = 2147480648,
// so larger values are stored as that one.
TEST_F(Transport, KeepAliveIntervalsInTicksClampedSoTheyCannotOverflow)
{
    const struct
    {
        uint32_t interval;
        int32_t stored;
        int32_t ticks;
    } rows[] = {
        {1, 1, 1},
        {3000, 3000, 1},
        {3001, 3001, 2},
        {6000, 6000, 2},
        {6001, 6001, 3},
        // From here the sum in 32 signed bits would overflow.
        {2147483648u - 2999u, 2147480648, 715827},
        {2147483648u, 2147480648, 715827},
        {4294967295u, 2147480648, 715827},
    };
    // For 3001 the sum is 3001 + 2999 = 6000, which gives 2 ticks, while 3000 gives 5999 / 3000 =
    // 1. The last three rows start one above the limit, are cut to 2147480648 and give 2147483647
    // / 3000 = 715827.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interval);
        transport->set_keep_alive(true, row.interval);
        EXPECT_EQ(transport->keep_alive_interval(), row.stored);
        EXPECT_EQ(transport->keep_alive_ticks(), row.ticks);
        EXPECT_TRUE(transport->keep_alive_running());
    }
    // Setting the same interval twice must leave the state of a single call.
    transport->set_keep_alive(true, 3000);
    transport->set_keep_alive(true, 3000);
    EXPECT_EQ(transport->keep_alive_ticks(), 1);
    // The flag wins over the interval: switching off stores 0 and drops the 5000 passed along.
    transport->set_keep_alive(false, 5000);
    EXPECT_EQ(transport->keep_alive_interval(), 0);
    EXPECT_FALSE(transport->keep_alive_running());
    // An interval of 0 means off, even with the flag set to true.
    transport->set_keep_alive(true, 0);
    EXPECT_FALSE(transport->keep_alive_running());
}

// Losing the wish to communicate is stronger than a network change: it also forgets the keep-alive
// interval, so whoever wants keep-alive afterwards has to set it again. A network change only
// drops the channels.
TEST_F(Transport, UndesiredCommunicationDropsChannelsAndKeepAliveForGood)
{
    transport->set_keep_alive(true, 30000);
    transport->open({"127.0.0.1:5060"});
    transport->open({"127.0.0.2:5060"});
    comm.set_communication_desired(false);
    clock.run_ready();
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_FALSE(transport->keep_alive_running());
    // Wanting communication again brings back neither the channels nor keep-alive; the interval
    // still reads 0.
    comm.set_communication_desired(true);
    clock.run_ready();
    EXPECT_FALSE(transport->keep_alive_running());
    EXPECT_EQ(transport->keep_alive_interval(), 0);
    std::vector<std::string> said;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "qor::network::sip::layer::transport::communication_desired_changed")
            said.push_back(e.attribute("Is Communication Desired"));
    EXPECT_EQ(said, (std::vector<std::string>{"No", "Yes"}));
    // The two open channels went without an error event: dropping them on purpose is not reported
    // as a failure.
    EXPECT_TRUE(events.empty());

    // A network change drops the channels and keeps keep-alive.
    transport->set_keep_alive(true, 30000);
    transport->open({"127.0.0.1:5060"});
    transport->do_network_parameters_changed();
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_TRUE(transport->keep_alive_running());
}

TEST_F(Transport, PublicHostIsAdvertisedOnlyForTheSameFamily)
{
    const struct
    {
        const char* public_host;
        const char* local;
        const char* advertised;
    } rows[] = {
        {"", "192.168.1.2", "192.168.1.2"},
        {"203.0.113.5", "192.168.1.2", "203.0.113.5"},
        {"203.0.113.5", "[2001:db8::1]", "[2001:db8::1]"},
        {"[2001:db8::9]", "[2001:db8::1]", "[2001:db8::9]"},
        {"sip.example.com", "192.168.1.2", "192.168.1.2"},
    };
    for (const auto& row : rows) {
        transport->public_host = qor::string(row.public_host);
        EXPECT_EQ(text_of(transport->advertised_host(row.local)), row.advertised) << row.public_host;
    }
}

// Opening a channel sorts the entries: those with no failure in the last ten minutes come first in
// their given order, then the failed ones with the oldest failure in front. In the first row entry
// 2 never failed, entry 1 failed five minutes ago and entry 3 two minutes ago, which gives 2, 1,
// 3.
TEST_F(Transport, EntriesThatFailedRecentlyGoLastLongestAgoFirst)
{
    const int64_t minute = 60000;
    const struct
    {
        // Failure ages of the three entries, -1 for none.
        int64_t ages[3];
        std::vector<std::string> order;
    } rows[] = {
        {{5 * minute, -1, 2 * minute}, {"2", "1", "3"}},
        // Ten minutes is no longer recent.
        {{10 * minute, -1, 2 * minute}, {"1", "2", "3"}},
        {{2 * minute, 5 * minute, -1}, {"3", "2", "1"}},
        {{-1, -1, -1}, {"1", "2", "3"}},
        {{1 * minute, 3 * minute, 2 * minute}, {"2", "3", "1"}},
    };
    for (const auto& row : rows) {
        // A new table for each row, since failures left over from the row before would change the
        // order. They are recorded before open because the order is taken from the table at that
        // point.
        transport2::remote_table fresh;
        make({}, &fresh);
        const int64_t now = transport2::process_clock_ms();
        for (int i = 0; i < 3; ++i)
            if (row.ages[i] >= 0)
                fresh.record_failure(parsed("10.0.0." + std::to_string(i + 1)), now - row.ages[i]);
        stream_channel& channel = transport->open({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
        std::vector<std::string> order;
        for (const transport2::destination_entry& e : channel.current_destination().entries)
            order.push_back(std::to_string(e.address.ipv4 & 0xFF));
        EXPECT_EQ(order, row.order);
        // One of the three entries is in use, so two remain to fall back on.
        EXPECT_EQ(channel.alternatives_left(), 2);
        // The current entry names the destination, and every entry's record is a server's.
        EXPECT_EQ(text_of(channel.current_destination().error_info->describe_destinations()),
                  "10.0.0." + row.order[0] + ":5060");
        // 0x0A000002 is 10.0.0.2. Its record is marked as a server's although it may not be the
        // current entry and nothing has been sent to it yet: being listed in an opened destination
        // is enough.
        EXPECT_EQ(fresh.ipv4_record(0x0A000002).server_mark, 1);
    }
}

// The smallest TTL counts, since the whole list is out of date once one entry is, and the result
// is held between 600 and 86400 seconds. TTLs of 30 and 100000 give 30, raised to 600; 700 and
// 90000 give 700; a lone 100000 is cut to 86400. Without entries the upper limit applies.
TEST_F(Transport, AddressLifetimeIsTheSmallestTtlWithinTenMinutesAndADay)
{
    const struct
    {
        std::vector<int32_t> ttls;
        int32_t seconds;
    } rows[] = {{{30, 100000}, 600}, {{700, 90000}, 700}, {{100000}, 86400}, {{}, 86400}};
    for (const auto& row : rows) {
        transport2::destination d("tcp", {});
        for (int32_t ttl : row.ttls)
            d.entries.push_back({parsed("10.0.0.1"), 0, 0, ttl});
        EXPECT_EQ(d.lifetime_seconds(), row.seconds);
    }
    // A literal address carries no short TTL, so the channel gets the full day: 86400 s * 1000 =
    // 86400000 ms.
    stream_channel& channel = transport->open({"10.0.0.1"});
    EXPECT_EQ(channel.address_lifetime_ms, 86400000);
}

TEST_F(Transport, HostNamesOfEntriesAreKeptSortedIgnoringCase)
{
    transport->open({"b.example=10.0.0.1", "A.example=10.0.0.1", "a.EXAMPLE=10.0.0.1"});
    const transport2::remote_record& record = remotes.ipv4_record(0x0A000001);
    ASSERT_EQ(record.host_names.size(), 2);
    EXPECT_EQ(text_of(record.host_names[0]), "A.example");
    EXPECT_EQ(text_of(record.host_names[1]), "b.example");
}

// Requests are counted by method in whole minutes, and a total covers the current minute and the
// nine before it. The two REGISTERs fall in minute 0, so they still count at 9:59.999 and are gone
// at 10:00.000, even though the later one is then only 540001 ms old.
TEST_F(Transport, RequestCountersKeepTenMinutes)
{
    transport2::request_counters counters;
    counters.count("REGISTER", 0);
    counters.count("REGISTER", 59999);
    counters.count("OPTIONS", 60000);
    EXPECT_EQ(counters.total("REGISTER", 60000), 2);
    EXPECT_EQ(counters.total("REGISTER", 9 * 60000 + 59999), 2);
    EXPECT_EQ(counters.total("REGISTER", 10 * 60000), 0);
    EXPECT_EQ(counters.total("OPTIONS", 10 * 60000), 1);
    // Minute 11 must not be added to what minute 1 had counted: the OPTIONS from 60000 ms has left
    // the window, so the total is 1 and not 2.
    counters.count("OPTIONS", 11 * 60000);
    EXPECT_EQ(counters.total("OPTIONS", 11 * 60000), 1);
}

// A channel that wants a certain local port tries an entry with that port first and, if this
// fails, once more with port 0, which lets the system choose. Only then does it move to the next
// entry, again starting with the wanted port. Without a wanted port an entry gets a single
// attempt. The observer hears nothing as long as another attempt is left.
TEST_F(Transport, OneRetryWithoutTheDesiredPortAndSilentFailOver)
{
    const struct
    {
        const char* name;
        // 0 means that no port is asked for, which also does away with the second attempt on the
        // same entry.
        uint16_t desired_port;
        std::vector<std::string> entries;
        // The socket error of each attempt in turn; the last attempt connects when the list runs out.
        std::vector<int32_t> failures;
        // Local port and remote host of each attempt.
        std::vector<std::string> attempts;
        // The error stack of the one report, outermost entry first, with the socket error of the
        // last attempt at the end. Empty if the channel is to connect in the end.
        std::vector<std::string> reported;
    } rows[] = {
        {"address in use", 5070, {"10.0.0.1"}, {socket_error::address_in_use}, {"5070 10.0.0.1", "0 10.0.0.1"}, {}},
        {"address not available",
         5070,
         {"10.0.0.1"},
         {socket_error::address_not_available, socket_error::address_not_available},
         {"5070 10.0.0.1", "0 10.0.0.1"},
         {"GENERIC Subcomponent Failure", "QOR-SOCKET Cannot Connect", "QOR-SOCKET Address Not Available"}},
        {"refused, then the next entry with the port again",
         5070,
         {"10.0.0.1", "10.0.0.2"},
         {socket_error::cannot_connect, socket_error::cannot_connect},
         {"5070 10.0.0.1", "0 10.0.0.1", "5070 10.0.0.2"},
         {}},
        {"refused", 0, {"10.0.0.1", "10.0.0.2"}, {socket_error::cannot_connect}, {"0 10.0.0.1", "0 10.0.0.2"}, {}},
        {"network unreachable",
         0,
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
         {socket_error::network_unreachable, socket_error::host_unreachable},
         {"0 10.0.0.1", "0 10.0.0.2", "0 10.0.0.3"},
         {}},
        {"no entry left",
         0,
         {"10.0.0.1"},
         {socket_error::cannot_connect},
         {"0 10.0.0.1"},
         {"GENERIC Subcomponent Failure", "QOR-SOCKET Cannot Connect", "QOR-SOCKET Cannot Connect"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        transport2::remote_table fresh;
        make({}, &fresh);
        factory->locals.clear();
        factory->remotes.clear();
        reported.clear();
        events.clear();
        address local = parsed("127.0.0.1");
        local.port = row.desired_port;
        stream_channel& channel = transport->open(row.entries, "tcp", local);
        // The would-block flags keep each new socket in the connecting state, so the test itself
        // decides whether an attempt fails or succeeds. They have to be set before send, which
        // leads to the first socket.
        factory->initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
        channel.send(request("OPTIONS"));
        clock.run_ready();
        for (int32_t failure : row.failures)
            fail_socket(failure);
        std::vector<std::string> attempts;
        // Local and remote addresses are recorded side by side for each connect, so the same index
        // belongs to the same attempt.
        for (size_t i = 0; i < factory->locals.size(); ++i)
            attempts.push_back(std::to_string(factory->locals[i].port) + " " +
                               text_of(factory->remotes[i].numeric_host_text()));
        EXPECT_EQ(attempts, row.attempts);
        if (row.reported.empty()) {
            EXPECT_TRUE(reported.empty());
            ASSERT_EQ(transport->channels().size(), 1);
            // Clearing the flags lets the pending attempt connect. The message queued before the
            // first attempt must then go out on this socket: failing over does not lose it.
            factory->last().change(0);
            clock.run_ready();
            EXPECT_EQ(written().rfind("OPTIONS sip:service@127.0.0.1 SIP/2.0\r\n", 0), 0u) << written();
        } else {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0], row.reported);
            EXPECT_TRUE(transport->channels().empty());
        }
        // Every entry failed over is avoided for ten minutes.
        if (!row.reported.empty())
            continue;
        const int64_t now = transport2::process_clock_ms();
        const std::string last = attempts.back().substr(attempts.back().find(' ') + 1);
        for (const std::string& entry : row.entries) {
            const bool tried = std::any_of(attempts.begin(), attempts.end(),
                                           [&](const std::string& a) { return a.substr(a.find(' ') + 1) == entry; });
            EXPECT_EQ(fresh.failed_recently(parsed(entry), now), tried && entry != last) << entry;
        }
    }
}

// Once connected, a lost connection is not retried on another entry or port: it is reported and
// the channel goes. Both ways of losing it end in the same outermost error, but only the reset has
// a socket error beneath it.
TEST_F(Transport, AResetOrThePeersCloseIsReportedAsDisconnectedAndTheAddressMarked)
{
    for (const bool by_peer : {false, true}) {
        SCOPED_TRACE(by_peer ? "closed by the peer" : "reset");
        reported.clear();
        stream_channel& channel = transport->open({"10.0.0.9"});
        connect(channel, request("OPTIONS"));
        if (by_peer) {
            // An empty piece of input stands for the end of the stream, that is, the peer's close.
            factory->last().incoming = {""};
            factory->last().change(0);
            clock.run_ready();
        } else {
            fail_socket(socket_error::connection_reset);
        }
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].back(), "SIP Transport Disconnected");
        if (!by_peer)
            EXPECT_NE(std::find(reported[0].begin(), reported[0].end(), "QOR-SOCKET Connection Reset"),
                      reported[0].end());
        else
            EXPECT_EQ(reported[0].size(), 1u);
        EXPECT_TRUE(remotes.failed_recently(parsed("10.0.0.9"), transport2::process_clock_ms()));
        EXPECT_TRUE(transport->channels().empty());
        // Without this the failure mark of the first turn would still be there and the second
        // turn's check would pass without proving anything.
        remotes = transport2::remote_table();
    }
}

// A notification may come only once for all the bytes waiting, so the channel has to go on reading
// until nothing is left. 500 line ends are 1000 bytes: three full reads of 256 make 768, and the
// fourth brings the other 232.
TEST_F(Transport, OneNotificationDrainsTheConnectionInReadsOf256Bytes)
{
    std::vector<int32_t> reads;
    // Calls that report no bytes read, as for sending, are left out.
    transport->set_traffic_observer([&reads](int32_t, int32_t read) {
        if (read > 0)
            reads.push_back(read);
    });
    stream_channel& channel = transport->open({"10.0.0.1"});
    connect(channel, request("OPTIONS"));
    std::string crlfs;
    for (int i = 0; i < 500; ++i)
        crlfs += "\r\n";
    factory->last().incoming = {crlfs};
    factory->last().change(0);
    clock.run_ready();
    EXPECT_EQ(reads, (std::vector<int32_t>{256, 256, 256, 232}));
    // The peer's keep-alive lines are no message and draw no answer.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(written().find("\r\n\r\nOPTIONS"), std::string::npos);
}

// The bytes hold a good response, a broken head and another good response in one piece. The first
// is delivered before the error, and the last is never looked at, because after a broken head the
// start of the next message cannot be trusted.
TEST_F(Transport, AnIllFormedHeadAfterAGoodMessageEndsReadingAfterItsDelivery)
{
    stream_channel& channel = transport->open({"10.0.0.1"});
    connect(channel, request("OPTIONS"));
    factory->last().incoming = {response_text("200", "OPTIONS") + "garbage\r\n\r\n" + response_text("200", "OPTIONS")};
    factory->last().change(0);
    clock.run_ready();
    EXPECT_EQ(events, (std::vector<std::string>{"response 200", "error"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Protocol Violation Received ill-formed message."}));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::stream_channel1::conn_can_read"
                        "\nReceived ill-formed message; disconnecting."),
              1);
    // Annotated with the source and the channel's own addresses.
    const qor::xml::tree& got = *responses[0];
    EXPECT_EQ(attribute(got, "host"), "10.0.0.1");
    EXPECT_EQ(attribute(got, "port"), "5060");
    EXPECT_EQ(attribute(got, "transport"), "tcp");
    EXPECT_EQ(attribute(got, "localhost"), "127.0.0.1");
    EXPECT_EQ(attribute(got, "localport"), "40000");
    // The channel has a single entry, so the list of equivalent destinations added to the message
    // holds just the address it came from.
    const qor::xml::tree& known = got.children.get("IdenticalDestinations");
    ASSERT_EQ(known.children.size(), 1);
    EXPECT_EQ(attribute(known.children[0], "host"), "10.0.0.1");
    EXPECT_EQ(attribute(known.children[0], "port"), "5060");
}

// After Content-Length lines that disagree the framing is lost: nothing of the message is delivered, the rest of
// its body is not read as a request, and the connection is dropped, wherever the peer's bytes split.
TEST_F(Transport, ConflictingContentLengthsCloseTheConnection)
{
    const std::string wire = qor::test::read_file(data_path("rfc4475/mcl01.dat"));
    // Each position in the message is tried as the border between two reads, so the outcome cannot
    // depend on which part of the head the parser has seen when it stops for more.
    for (size_t split = 0; split < wire.size(); ++split) {
        SCOPED_TRACE(split);
        events.clear();
        reported.clear();
        stream_channel& channel = transport->open({"10.0.0.1"});
        connect(channel, request("OPTIONS"));
        // The reference is taken before the bytes arrive and is read after the channel is gone,
        // where it shows that the socket itself was let go.
        qor::test::scripted_platform& platform = factory->last();
        platform.incoming = {wire.substr(0, split), wire.substr(split)};
        // With split 0 the first piece would be empty and would be taken for the peer's close
        // instead of the message.
        if (split == 0)
            platform.incoming.pop_front();
        platform.change(0);
        clock.run_ready();
        EXPECT_EQ(events, std::vector<std::string>{"error"});
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Protocol Violation Received ill-formed message."}));
        EXPECT_TRUE(transport->channels().empty());
        EXPECT_TRUE(platform.destroyed);
    }
}

// A peer that stops within a message would hold the connection, and whatever came later would be read as that
// message's rest: a message begun has 32 s for its head and body, counted from the read that began it.
TEST_F(Transport, AMessageBegunMustEndWithin32Seconds)
{
    // Ends after a complete line but without the blank line that closes the head, so the parser
    // has to wait for more.
    const std::string head = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:40000;branch=z9hG4bKone\r\n";
    const std::string whole = response_text("200", "OPTIONS");
    // The last header and the blank line of the good message are replaced, so the head is complete
    // but 10000000 bytes are announced and only 10 of them follow.
    const std::string huge = whole.substr(0, whole.size() - std::string("Content-Length: 0\r\n\r\n").size()) +
                             "Content-Length: 10000000\r\n\r\n0123456789";
    struct Row
    {
        const char* name;
        // When each piece comes, in milliseconds.
        std::vector<std::pair<int32_t, std::string>> pieces;
        // When the connection is cut; -1: never.
        int32_t cutAt;
        size_t delivered;
    };
    // Bytes that keep arriving do not push the limit back: in the third row the pieces at 20000
    // and 31000 ms leave the cut at 32000. A new message starts a new count, so one begun at 20000
    // is cut at 20000 + 32000 = 52000. In the fifth row the second message begins in the very read
    // that ended the first, at 0, hence 32000 again.
    const Row rows[] = {
        {"a head that stops", {{0, head}}, 32000, 0},
        {"a huge Content-Length and 10 bytes", {{0, huge}}, 32000, 0},
        {"a body that goes on coming", {{0, huge}, {20000, "more"}, {31000, "more"}}, 32000, 0},
        {"a message trickled in within the time",
         {{0, whole.substr(0, 10)}, {15000, whole.substr(10, 30)}, {31999, whole.substr(40)}},
         -1,
         1},
        {"a second message has its own time", {{0, whole + head.substr(0, 20)}, {20000, head.substr(20)}}, 32000, 1},
        {"a later one too", {{0, whole}, {20000, head}}, 52000, 1},
        {"keep-alive lines are no message", {{0, "\r\n\r\n"}, {20000, "\r\n"}}, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        reported.clear();
        responses.clear();
        stream_channel& channel = transport->open({"10.0.0.1"});
        connect(channel, request("OPTIONS"));
        qor::test::scripted_platform& platform = factory->last();
        int32_t now = 0;
        // Times in the table are counted from the start of the row, while the clock only moves by
        // differences: going from 15000 to 31999 advances it by 16999.
        const auto until = [&](int32_t at) {
            clock.advance(std::chrono::milliseconds(at - now));
            now = at;
        };
        for (const auto& [at, bytes] : row.pieces) {
            until(at);
            platform.incoming.push_back(bytes);
            platform.change(0);
            clock.run_ready();
        }
        EXPECT_EQ(responses.size(), row.delivered);
        if (row.cutAt < 0) {
            // Later than any limit these rows could have started: 32000 ms after the last piece at
            // 31999 is 63999. A timer left running after a finished message would have cut the
            // connection by now.
            until(70000);
            EXPECT_TRUE(reported.empty());
            EXPECT_EQ(transport->channels().size(), 1u);
            // The peer's close ends the channel before the next row.
            platform.incoming.push_back(std::string());
            platform.change(0);
            clock.run_ready();
            EXPECT_TRUE(transport->channels().empty());
            continue;
        }
        // One millisecond before the limit the connection must still be whole, which pins the cut
        // to the exact time.
        until(row.cutAt - 1);
        EXPECT_TRUE(reported.empty());
        EXPECT_FALSE(platform.destroyed);
        until(row.cutAt);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Protocol Violation Message not completed in time."}));
        EXPECT_TRUE(transport->channels().empty());
        EXPECT_TRUE(platform.destroyed);
        // The unfinished message must not be handed over when the time runs out.
        EXPECT_EQ(responses.size(), row.delivered);
    }
}

// While the channel is connecting, messages wait in its queue. A message equal to a waiting one is
// dropped, so sending REGISTER twice leaves one entry, and together with OPTIONS and INFO the
// queue holds three.
TEST_F(Transport, MessagesAreWrittenOldestFirstAndAnEqualOneIsQueuedOnce)
{
    stream_channel& channel = transport->open({"10.0.0.1"});
    channel.send(request("REGISTER"));
    channel.send(request("REGISTER"));
    channel.send(request("OPTIONS", "c2"));
    // A request with nothing but a method, no headers among it, must also get through the queue
    // and be written.
    tree_ptr bare(new qor::xml::tree(qor::stable_string::intern("Request")));
    bare->attributes["method"] = "INFO";
    channel.send(std::move(bare));
    EXPECT_EQ(channel.send_queue().size(), 3);
    EXPECT_EQ(headers(*channel.send_queue()[0]).name, qor::array_const_ref<char>("Headers"));
    clock.run_ready();
    EXPECT_EQ(channel.connection().state(), qor::network::connection2::connecting);
    // Keep-alive waits for the connection.
    channel.send_keep_alive();
    // Completes the connection, upon which the whole queue is written without a further send.
    factory->last().change(0);
    clock.run_ready();
    const std::string out = written();
    const size_t first = out.find("REGISTER sip:");
    const size_t second = out.find("OPTIONS sip:");
    const size_t third = out.find("INFO ");
    // Position 0 also proves that the keep-alive asked for while connecting was dropped and not
    // written ahead of the first message.
    EXPECT_EQ(first, 0u);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
    EXPECT_EQ(out.find("REGISTER sip:", first + 1), std::string::npos);
    EXPECT_TRUE(channel.send_queue().empty());
    // The count in the remote's record is 1, so the dropped duplicate was not counted as sent.
    EXPECT_EQ(remotes.ipv4_record(0x0A000001).sent_requests.total("REGISTER", transport2::process_clock_ms()), 1);
    channel.send_keep_alive();
    EXPECT_EQ(written().substr(out.size()), "\r\n\r\n");
    EXPECT_EQ(addresses_told, 1);
}
// A channel is taken for dead if at least two requests wait for an answer and no packet has come
// for 41000 ms. One request alone may simply be unanswered, and ACK does not count because SIP
// gives it no response.
TEST_F(Transport, DeadChannelAfter41SecondsWithTwoOutstandingRequests)
{
    const struct
    {
        const char* name;
        std::vector<std::string> methods;
        // When a packet arrives, and which requests follow it.
        bool packet = false;
        std::vector<std::string> after_packet;
        int64_t quiet_ms;
        bool dead;
    } rows[] = {
        {"two at 40999 ms", {"REGISTER", "OPTIONS"}, false, {}, 40999, false},
        {"two at 41000 ms", {"REGISTER", "OPTIONS"}, false, {}, 41000, true},
        {"ACK not counted", {"ACK", "OPTIONS"}, false, {}, 60000, false},
        {"one for a minute", {"OPTIONS"}, false, {}, 60000, false},
        {"a packet restarts the measurement", {"REGISTER", "OPTIONS"}, true, {"INFO"}, 60000, false},
        {"measured again from the packet", {"REGISTER", "OPTIONS"}, true, {"INFO", "MESSAGE"}, 41000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        transport2::remote_table fresh;
        make({}, &fresh);
        log.clear();
        stream_channel& channel = transport->open({"10.0.0.7"});
        // The differing second arguments keep the requests from being equal, since an equal one
        // waiting in the queue would be dropped.
        connect(channel, request(row.methods[0], "c0"));
        for (size_t i = 1; i < row.methods.size(); ++i)
            channel.send(request(row.methods[i], "c" + std::to_string(i)));
        if (row.packet) {
            clock.advance(20s);
            factory->last().incoming = {"\r\n"};
            factory->last().change(0);
            clock.run_ready();
            // A bare line end is enough to show that the peer is alive: it clears the count of
            // waiting requests although none of them was answered. Only requests sent afterwards
            // count towards the next measurement.
            EXPECT_EQ(channel.outstanding_requests(), 0u);
            for (size_t i = 0; i < row.after_packet.size(); ++i)
                channel.send(request(row.after_packet[i], "d" + std::to_string(i)));
        }
        // Checked one millisecond early and then on time. In the second row the check at 40999 ms
        // finds the channel alive and the one at 41000 reports it; in the first row both checks,
        // at 40998 and 40999, must stay silent.
        clock.advance(std::chrono::milliseconds(row.quiet_ms - 1));
        channel.dead_channel_check();
        clock.run_ready();
        EXPECT_TRUE(reported.empty());
        clock.advance(1ms);
        channel.dead_channel_check();
        clock.run_ready();
        if (row.dead) {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Transport Dead Channel"}));
            // A dead channel marks its address like a failed connection does, so the next open
            // puts this entry behind the others.
            EXPECT_TRUE(fresh.failed_recently(parsed("10.0.0.7"), transport2::process_clock_ms()));
            EXPECT_EQ(log.count("qor::network::sip::layer::transport::channel::dead_channel_check\nWe have got 2 "
                                "outstanding requests but we\ndid not receive any packets in 40 seconds;\nreporting "
                                "error (dead channel)."),
                      1);
        } else {
            EXPECT_TRUE(reported.empty());
            EXPECT_FALSE(fresh.failed_recently(parsed("10.0.0.7"), transport2::process_clock_ms()));
        }
    }
}

// Idle ticks are counted up, and on reaching the interval a keep-alive is written and the count
// starts again at 0. With an interval of 10, the 25 ticks write at the 10th and the 20th, four
// bytes each, and leave 5.
TEST_F(Transport, KeepAliveOnEveryIntervalOfIdleTicks)
{
    stream_channel& channel = transport->open({"10.0.0.1"});
    connect(channel, request("OPTIONS"));
    const size_t sent = written().size();
    for (int tick = 0; tick < 25; ++tick)
        channel.on_tick(1, 10);
    EXPECT_EQ(written().substr(sent), "\r\n\r\n\r\n\r\n");
    EXPECT_EQ(channel.idle_ticks(), 5);
    // A message handed to the network starts the count again.
    channel.send(request("INFO", "c9"));
    EXPECT_EQ(channel.idle_ticks(), 0);

    // Through the transport's ticker: an interval of 1 ms is one keep-alive every 3000 ms tick.
    transport->set_keep_alive(true, 1);
    const size_t before = written().size();
    // 9000 ms are three ticks of 3000 ms, and 1 ms rounds up to one tick, so three keep-alives of
    // four bytes are written.
    clock.advance(9000ms);
    EXPECT_EQ(written().size() - before, 3 * 4u);
}

// Formatting an outgoing request overwrites what the transport knows better than the caller: the
// Via transport and port, Max-Forwards and an empty Contact. The Via host and branch given by the
// caller stay.
TEST_F(Transport, OutgoingHeadersForEachTransport)
{
    const struct
    {
        const char* transport;
        const char* via;
        const char* scheme;
        // Null means the Contact has no transport parameter, as with UDP. Plain "tls" yields a
        // sips address with transport tcp, while "tls+sip:" keeps the sip scheme and names tls in
        // the parameter instead.
        const char* contact_transport;
    } rows[] = {
        {"tcp", "TCP", "sip", "tcp"},
        {"tls", "TLS", "sips", "tcp"},
        {"tls+sip:", "TLS", "sip", "tls"},
        {"udp", "UDP", "sip", nullptr},
    };
    address local = parsed("127.0.0.1");
    local.port = 40000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.transport);
        stream_channel& channel = transport->open({"10.0.0.1"}, row.transport);
        tree_ptr message = parse_datagram("INVITE sip:b@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP keep.example;rport=5;"
                                          "branch=z9hG4bKx\r\nMax-Forwards: 10\r\nCall-ID: i\r\nCSeq: 1 INVITE\r\n"
                                          "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(message);
        qor::xml::tree& contacts = (*message)["Headers"]["Contact-List"];
        // A Contact without a Uri asks the channel to fill in its own address.
        contacts.children.add(qor::stable_string::intern("Contact"));
        qor::xml::tree seen;
        // The hook runs inside format_outgoing, so the tree is copied for the checks that follow.
        transport->on_outgoing = [&seen](qor::xml::tree& tree) { seen = tree; };
        const std::string text = text_of(channel.format_outgoing(*message, local, {}));
        EXPECT_EQ(attribute(headers(seen).children.get("Max-Forwards"), "x"), "");
        EXPECT_EQ(text_of(headers(seen).children.get("Max-Forwards").text), "70");
        const qor::xml::tree& via = top_via(seen);
        EXPECT_EQ(attribute(via, "transport"), row.via);
        EXPECT_EQ(attribute(via, "host"), "keep.example");
        EXPECT_EQ(attribute(via, "port"), "40000");
        // Presence is checked apart from the value, as a missing parameter also reads as empty.
        // The incoming "rport=5" must lose its value and be written as a bare ";rport", which asks
        // the receiver to fill in the port it sees.
        EXPECT_TRUE(has(via.children.get("Params"), "rport"));
        EXPECT_EQ(attribute(via.children.get("Params"), "rport"), "");
        EXPECT_NE(text.find(std::string("Via: SIP/2.0/") + row.via + " keep.example:40000;rport;branch=z9hG4bKx\r\n"),
                  std::string::npos)
            << text;
        const qor::xml::tree& uri =
            headers(seen).children.get("Contact-List").children.get("Contact").children.get("Uri");
        EXPECT_EQ(attribute(uri, "scheme"), row.scheme);
        EXPECT_EQ(attribute(uri, "host"), "127.0.0.1");
        EXPECT_EQ(attribute(uri, "port"), "40000");
        if (row.contact_transport)
            EXPECT_EQ(attribute(uri.children.get("Params"), "transport"), row.contact_transport);
        else
            EXPECT_FALSE(has(uri.children.get("Params"), "transport"));
    }
}

// A request waits for its answer: the channel's segments leave without delay over TCP as over TLS.
TEST_F(Transport, StreamChannelsSendWithoutDelay)
{
    for (const char* kind : {"tcp", "tls"}) {
        SCOPED_TRACE(kind);
        // Drops the options recorded for the kind before, so that the single entry checked below
        // belongs to this one.
        factory->stream_options.clear();
        transport->open({"10.0.0.1"}, kind).send(request("OPTIONS"));
        clock.run_ready();
        ASSERT_EQ(factory->stream_options.size(), 1u);
        EXPECT_TRUE(factory->stream_options[0].no_delay);
    }
}

// A response goes back along the Via it came with, so it gets neither rport nor Max-Forwards. The
// Contacts of a 3xx name where the caller should try next, so the channel must not put its own
// address there; in a 200 an empty Contact is filled.
TEST_F(Transport, ResponsesKeepTheirViaAndA3xxItsContactsWhileUserAgentFillsOnlyWhenEmpty)
{
    transport2::parameters settings;
    settings.user_agent = "qor-test";
    make(settings);
    address local = parsed("127.0.0.1");
    local.port = 40000;
    stream_channel& channel = transport->open({"10.0.0.1"});
    const struct
    {
        const char* code;
        const char* user_agent_line;
        bool contact_filled;
        const char* user_agent;
    } rows[] = {
        {"302", "", false, "qor-test"},
        {"200", "User-Agent: other\r\n", true, "other"},
        {"200", "User-Agent:\r\n", true, "qor-test"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.user_agent_line);
        tree_ptr message = parse_datagram(std::string("SIP/2.0 ") + row.code +
                                          " X\r\nVia: SIP/2.0/TCP 10.0.0.1;branch=z9hG4bKr\r\nCall-ID: r\r\nCSeq: 1 "
                                          "INVITE\r\n" +
                                          row.user_agent_line + "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(message);
        (*message)["Headers"]["Contact-List"].children.add(qor::stable_string::intern("Contact"));
        qor::xml::tree seen;
        transport->on_outgoing = [&seen](qor::xml::tree& tree) { seen = tree; };
        channel.format_outgoing(*message, local, {});
        EXPECT_FALSE(has(top_via(seen).children.get("Params"), "rport"));
        // find_next takes the index to start after, so -1 searches from the first child, and a
        // negative result means not found.
        EXPECT_FALSE(headers(seen).children.find_next("Max-Forwards", -1) >= 0);
        const qor::xml::tree& contact = headers(seen).children.get("Contact-List").children.get("Contact");
        EXPECT_EQ(contact.children.find_next("Uri", -1) >= 0, row.contact_filled);
        EXPECT_EQ(text_of(headers(seen).children.get("User-Agent").text), row.user_agent);
    }
}

// For a request, received is added if the Via host differs from the source or if rport was asked
// for, and an empty rport takes the source port. For a response over UDP without an rport value,
// both are set from the channel's public address; a response that has both, or one from a stream,
// keeps what it carries.
TEST_F(Transport, ReceivedMessagesAreAnnotatedAndViaRewrittenAsTheRfcsSay)
{
    const struct
    {
        const char* name;
        std::string message;
        const char* source;
        // The UDP channel's public address, "" for none.
        const char* public_address;
        // The message's host attribute writes an IPv6 source in brackets, whereas the received
        // parameter holds it without them.
        const char* host;
        const char* received;
        const char* rport;
    } rows[] = {
        {"request from IPv6, host differs, no rport",
         "OPTIONS sip:a@[2001:db8::1] SIP/2.0\r\nVia: SIP/2.0/TCP other.example;branch=z9hG4bK1\r\nCall-ID: "
         "1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         "[2001:db8::5]:5070", "", "[2001:DB8:0:0:0:0:0:5]", "2001:DB8:0:0:0:0:0:5", nullptr},
        {"request with an empty rport from its own host",
         "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.5:5070;rport;branch=z9hG4bK1\r\nCall-ID: "
         "1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         "10.0.0.5:5070", "", "10.0.0.5", "10.0.0.5", "5070"},
        {"request from its own host without rport",
         "OPTIONS sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.5:5070;branch=z9hG4bK1\r\nCall-ID: "
         "1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         "10.0.0.5:5070", "", "10.0.0.5", nullptr, nullptr},
        {"UDP response with both", response_text("200", "OPTIONS", ";received=192.0.2.1;rport=7"), "10.0.0.5:5060",
         "203.0.113.9:6000", "10.0.0.5", "192.0.2.1", "7"},
        {"UDP response with received only", response_text("200", "OPTIONS", ";received=192.0.2.1"), "10.0.0.5:5060",
         "203.0.113.9:6000", "10.0.0.5", "203.0.113.9", "6000"},
        {"stream response", response_text("200", "OPTIONS", ";received=192.0.2.1"), "10.0.0.5:5060", "", "10.0.0.5",
         "192.0.2.1", nullptr},
    };
    address local = parsed("127.0.0.1");
    local.port = 40000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        responses.clear();
        requests.clear();
        // The channel is of the same kind for all rows. What makes a row a UDP one is the public
        // address handed to receive.
        stream_channel& channel = transport->open({"10.0.0.1"});
        tree_ptr message = parse_datagram(row.message);
        ASSERT_TRUE(message);
        qor::optional<address> public_address;
        if (*row.public_address)
            public_address = parsed(row.public_address);
        channel.receive(public_address, local, parsed(row.source), std::move(message));
        // Posted, never delivered from inside the call.
        EXPECT_TRUE(responses.empty() && requests.empty());
        clock.run_ready();
        ASSERT_EQ(responses.size() + requests.size(), 1u);
        const qor::xml::tree& got = responses.empty() ? *requests[0] : *responses[0];
        EXPECT_EQ(attribute(got, "host"), row.host);
        const qor::xml::tree& params = top_via(got).children.get("Params");
        EXPECT_EQ(has(params, "received") ? attribute(params, "received") : "<none>",
                  row.received ? row.received : "<none>");
        EXPECT_EQ(has(params, "rport") ? attribute(params, "rport") : "<none>", row.rport ? row.rport : "<none>");
        EXPECT_EQ(attribute(got, "localhost"), "127.0.0.1");
        EXPECT_EQ(attribute(got, "localport"), "40000");
    }
}

TEST_F(Transport, HostNamesOfKnownServersAnnotateSourceAndUris)
{
    stream_channel& channel = transport->open({"sip.example=10.0.0.1:5060"});
    tree_ptr message = parse_datagram("OPTIONS sip:a@10.0.0.9 SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.1;branch=z9hG4bK1\r\n"
                                      "Record-Route: <sip:10.0.0.1;lr>, <sip:10.0.0.2;lr>\r\n"
                                      "Contact: <sip:b@[::1]>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n"
                                      "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(message);
    channel.receive({}, parsed("127.0.0.1:40000"), parsed("10.0.0.1:5060"), std::move(message));
    clock.run_ready();
    ASSERT_EQ(requests.size(), 1u);
    const qor::xml::tree& got = *requests[0];
    EXPECT_EQ(attribute(got, "host-name"), "sip.example");
    EXPECT_EQ(attribute(got, "host"), "10.0.0.1");
    const qor::xml::tree& routes = headers(got).children.get("Record-Route-List");
    ASSERT_EQ(routes.children.size(), 2);
    EXPECT_EQ(attribute(routes.children[0].children.get("Uri"), "host-name"), "sip.example");
    EXPECT_FALSE(has(routes.children[1].children.get("Uri"), "host-name"));
    // The request is also counted in the record of the address it came from, apart from the
    // requests sent there.
    EXPECT_EQ(remotes.ipv4_record(0x0A000001).received_requests.total("OPTIONS", transport2::process_clock_ms()), 1);
}

// A 503 to REGISTER is treated as a lost connection: the response itself is not delivered, the
// address is marked as failed and the channel goes. A 503 to another request, here INVITE, is
// passed on and leaves the channel open.
TEST_F(Transport, A503ToRegisterFailsTheChannelAndOneToInviteIsDelivered)
{
    for (const char* method : {"INVITE", "REGISTER"}) {
        SCOPED_TRACE(method);
        events.clear();
        reported.clear();
        stream_channel& channel = transport->open({"10.0.0.3"});
        channel.receive({}, parsed("127.0.0.1:40000"), parsed("10.0.0.3:5060"),
                        parse_datagram(response_text("503", method)));
        clock.run_ready();
        if (std::string(method) == "INVITE") {
            EXPECT_EQ(events, (std::vector<std::string>{"response 503"}));
            EXPECT_EQ(transport->channels().size(), 1);
            // Drops the INVITE's channel, so that the check for no channels in the REGISTER turn
            // speaks only of its own.
            transport->do_network_parameters_changed();
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"error"}));
            EXPECT_EQ(reported[0], (std::vector<std::string>{"SIP Transport Disconnected"}));
            EXPECT_TRUE(transport->channels().empty());
            EXPECT_TRUE(remotes.failed_recently(parsed("10.0.0.3"), transport2::process_clock_ms()));
        }
    }
}

// Two responses arrive in one read and the observer sends from within the first delivery. If send
// or the delivery called back directly, the second response would arrive inside the first and
// depth would reach 2.
TEST_F(Transport, AnObserverThatSendsOnTheChannelReentersNothing)
{
    stream_channel& channel = transport->open({"10.0.0.1"});
    connect(channel, request("OPTIONS"));
    int depth = 0;
    transport->on_response = [&](tree_ptr) {
        ++depth;
        EXPECT_EQ(depth, 1);
        channel.send(request("INFO", "again"));
        --depth;
    };
    factory->last().incoming = {response_text("200", "OPTIONS") + response_text("200", "OPTIONS")};
    factory->last().change(0);
    clock.run_ready();
    // The request sent from inside the observer is not lost: it is written by the time the posted
    // work is done.
    EXPECT_NE(written().find("INFO sip:"), std::string::npos);
    // Incidents carry the channel's correlation id.
    bool seen = false;
    for (const qor_test::logged_entry& e : log.entries()) {
        // The correlation id starts with the transport's part and goes on with the channel's, so
        // an entry can be traced to both.
        if (e.message.rfind("qor::network::sip::layer::transport::stream_channel1::do_send\nSending message.", 0) ==
            0) {
            seen = true;
            EXPECT_EQ(e.correlation_id.rfind("TestSipTransport[", 0), 0u) << e.correlation_id;
            EXPECT_NE(e.correlation_id.find("]SipTransportChannel["), std::string::npos) << e.correlation_id;
        }
        if (e.attribute("Direction") == "Incoming") {
            EXPECT_EQ(e.attribute("Remote Address"), "10.0.0.1:5060");
            EXPECT_EQ(e.attribute("Local Address"), "127.0.0.1:40000");
            EXPECT_EQ(e.message.rfind("SIP/2.0 200 Reason\r\n", 0), 0u);
        }
    }
    // Without this the checks inside the loop would pass unnoticed if no sending had been logged
    // at all.
    EXPECT_TRUE(seen);
}

// An error can also be posted on a channel that never connected. It reaches the observer with the
// next run_ready, with its own text and no further error put around it.
TEST_F(Transport, AFailedChannelReportsItsDestinationsThroughTheObserverAsItWasWhenMade)
{
    stream_channel& channel = transport->open({"10.0.0.1"});
    channel.note_remote_address({qor::string("sip.example"), qor::string("sip.example"), qor::string("")});
    transport->on_error = nullptr;
    qor::error_stack errors;
    errors.entries.push_back(
        qor::error_stack::entry{socket_error::make(socket_error::general), QOR_LOCATION, qor::string("x")});
    channel.post_error(errors);
    // post_error takes the entries out of the caller's stack, which must not be used for a second
    // report afterwards.
    EXPECT_TRUE(errors.entries.empty());
    clock.run_ready();
    EXPECT_EQ(events, (std::vector<std::string>{"error"}));
    EXPECT_EQ(reported[0], (std::vector<std::string>{"QOR-SOCKET General x"}));
}
// On a network without IPv4 the channel asks the NAT64 detector for the network's prefix instead
// of failing. The AAAA answer for ipv4only.arpa embeds a known IPv4 address in that prefix;
// swapping in the real target's address gives one that can be reached over IPv6.
TEST_F(Transport, WithoutAnIpv4RouteTheChannelWaitsForNat64AndConnectsToTheSynthesizedAddress)
{
    transport2::parameters settings;
    settings.ipv6_enabled = true;
    make(settings);
    stream_channel& channel = transport->open({"192.0.2.10"});
    channel.send(request("OPTIONS"));
    clock.run_ready();
    fail_socket(socket_error::network_unreachable);
    // Silent while the detector works; a report would have removed the channel.
    ASSERT_TRUE(reported.empty());
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_TRUE(channel.waits_for_nat64());
    EXPECT_EQ(comm.nat64().current_state(), qor::network::nat64_detector::detecting);
    ASSERT_EQ(comm.queries.size(), 1u);
    // The question has to be read here, because the call to done below moves it out of the query.
    EXPECT_EQ(text_of(comm.queries[0].asked->name), "ipv4only.arpa");
    qor::auto_ptr<qor::array<qor::network::dns::aaaa::record>> answer(new qor::array<qor::network::dns::aaaa::record>);
    ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8:64::c000:aa", answer->emplace_back().address));
    comm.queries[0].done(std::move(comm.queries[0].asked), std::move(answer));
    clock.run_ready();
    ASSERT_TRUE(reported.empty());
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_FALSE(channel.waits_for_nat64());
    qor::network::ipv6_address synthesized;
    ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8:64::c000:20a", synthesized));
    // The first remote is the IPv4 attempt that failed, the second the synthesized address. It is
    // IPv6 only, so its ipv4 part must be 0.
    ASSERT_EQ(factory->remotes.size(), 2u);
    EXPECT_EQ(factory->remotes.back().ipv6, synthesized);
    EXPECT_EQ(factory->remotes.back().ipv4, 0u);
    factory->last().change(0);
    clock.run_ready();
    // The request queued before the first attempt has waited through the detection and is the
    // first thing written on the new connection.
    EXPECT_EQ(written().rfind("OPTIONS sip:", 0), 0u);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::stream_channel1::nat64_detector_state_changed"), 1);

    // Communication no longer desired resets the detector with the channels.
    comm.set_communication_desired(false);
    clock.run_ready();
    EXPECT_EQ(comm.nat64().current_state(), qor::network::nat64_detector::default_state);
}
} // namespace
