/*
 * Drives the low-latency UDP backend against scripted sockets and a clock that moves only when a
 * test advances it. A test builds a backend for a list of interfaces, and the scripted
 * communicator records the groups, options, addresses and sockets it is asked for. Incoming
 * datagrams are queued on a socket and announced by a readiness report, after which the backend
 * passes them to a recording sink; outgoing ones go through the backend's write call and show up
 * in the socket's list. Posted messages and timers, recovery among them, run only when the clock
 * is told to run, so a test can stop between a failure and the new bind. Log messages are checked
 * as part of the behaviour.
 */
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Backend = Rtp::Private::UdpSocket::LowLatencyBackend;
using Kind = Rtp::Private::UdpSocket::SocketKind;
using State = Rtp::Bridge::IUdpSocket::State;
namespace ll = qor::network::low_latency;
using namespace std::chrono_literals;

// The address is given without a port; the backend is expected to put its own port, 5004 in these
// tests, on each address it binds.
qor::network::interface_info interfaceAt(const char* name, const char* ip,
                                         qor::network::interface_kind kind = qor::network::interface_kind::wifi)
{
    qor::network::interface_info entry;
    entry.name = name;
    entry.address = qor::network::address::parse(ip);
    entry.kind = kind;
    return entry;
}

qor::network::address at(const char* text)
{
    return qor::network::address::parse(text);
}

struct Delivered
{
    qor::network::address local;
    bool hasRemote = false;
    qor::network::address remote;
    std::string data;
};

class RecordingSink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    // The data is copied during the call, so a test can look at it later whatever happens to the
    // buffer. The remote address comes as a pointer that may be null; an empty address is then
    // stored and hasRemote stays false.
    void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                  const void* data, int size) override
    {
        delivered.push_back(Delivered{local, remote != nullptr, remote ? *remote : qor::network::address(),
                                      std::string(static_cast<const char*>(data), size_t(size))});
    }
    std::vector<Delivered> delivered;
};

// Holds what a backend works with: clock, message loop, scripted sockets, sink and log. The
// backends themselves are locals of the tests, so they are destroyed before these members, to
// which they hold a reference or pointer.
class LowLatencyBackendTest : public ::testing::Test
{
protected:
    // The failed argument receives the outcome: 0 when at least one interface is bound, otherwise
    // 1 or 2. The tests start it at -1 to see that it is written.
    qor::auto_ptr<Backend> make(Kind kind, const std::vector<qor::network::interface_info>& list, int32_t& failed)
    {
        qor::array<qor::network::interface_info> interfaces;
        for (const qor::network::interface_info& entry : list)
            interfaces.push_back(entry);
        return qor::auto_ptr<Backend>(new Backend(sockets, kind, interfaces, 5004, &sink, failed, "Tag"));
    }
    // One started audio RTP backend on 192.0.2.10.
    qor::auto_ptr<Backend> started(Kind kind = Kind::AudioRtp)
    {
        int32_t failed = -1;
        qor::auto_ptr<Backend> backend = make(kind, {interfaceAt("eth0", "192.0.2.10")}, failed);
        // An ASSERT macro returns without a value, so it cannot be used in a function that returns
        // a backend; EXPECT records the failure and goes on.
        EXPECT_EQ(failed, 0);
        backend->udpSocketStart();
        // Runs what the start has posted, without moving the time forward.
        clock.run_ready();
        return backend;
    }
    // As the group's network thread does: a datagram, then the readiness report.
    void receive(qor::test::scripted_platform& socket, const std::string& bytes, const char* from = "198.51.100.7:6000")
    {
        // The datagram has to be queued before the report, since the report is what makes the
        // backend read.
        socket.datagrams.emplace_back(at(from), bytes);
        socket.notify(ll::flags_changed_parameters());
    }
    void send(Backend& backend, const std::string& bytes, const char* local = "192.0.2.10:5004")
    {
        backend.outgoingUdpDataSinkWrite(at(local), at("198.51.100.7:6000"), bytes.data(), int(bytes.size()));
    }
    int countContaining(const std::string& text) const
    {
        int n = 0;
        // Adds 0 or 1 for each entry, so a message that holds the text twice still counts once.
        for (const qor_test::logged_entry& entry : log.entries())
            n += entry.message.find(text) != std::string::npos;
        return n;
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::test::scripted_communicator sockets;
    RecordingSink sink;
    qor_test::incident_recorder log;
};

TEST_F(LowLatencyBackendTest, TheKindChoosesTheGroupAndTheTrafficClass)
{
    // The kinds are plain numbers, so that the table can include 7, which has no enumerator name.
    // RTP and RTCP of one medium share a group but differ in traffic class. Kinds 0 and 7 get the
    // same group and class, and only their names tell them apart.
    struct Row
    {
        int32_t kind;
        const char* group;
        int32_t trafficClass;
        const char* text;
    };
    const Row rows[] = {
        {1, "Rtp-Audio", 8, "Audio RTP"},  {2, "Rtp-Audio", 5, "Audio RTCP"}, {3, "Rtp-Video", 9, "Video RTP"},
        {4, "Rtp-Video", 6, "Video RTCP"}, {0, "Rtp-Other", 10, "Other"},     {7, "Rtp-Other", 10, "!!!"},
    };
    for (const Row& row : rows) {
        // The communicator adds to these lists with every backend, so each row has to start from
        // empty ones for index 0 to be its own.
        sockets.groups.clear();
        sockets.datagram_options.clear();
        int32_t failed = -1;
        const qor::auto_ptr<Backend> backend = make(Kind(row.kind), {interfaceAt("eth0", "192.0.2.10")}, failed);
        ASSERT_EQ(sockets.groups.size(), 1u);
        EXPECT_EQ(sockets.groups[0], row.group) << row.kind;
        EXPECT_EQ(sockets.datagram_options[0].traffic_class, row.trafficClass) << row.kind;
        EXPECT_EQ(sockets.datagram_options[0].protocol, qor::network::datagram_protocol::udp);
        EXPECT_TRUE(sockets.datagram_options[0].fail_on_io_error);
        EXPECT_EQ(qor_test::std_text(Rtp::Private::UdpSocket::socketKindName(Kind(row.kind))), row.text);
    }
}

TEST_F(LowLatencyBackendTest, InterfacesThatDoNotBindAreLeftOut)
{
    // The first interface refuses, the second binds flagged with an error, the third binds.
    sockets.binding = [](qor::test::scripted_platform& socket, const qor::network::address& local) {
        // Only the IPv4 part is compared, because the address to bind carries port 5004 and the
        // one parsed here has none.
        if (local.ipv4 == at("192.0.2.11").ipv4)
            socket.flags |= ll::socket_flags::error;
        return local.ipv4 != at("192.0.2.10").ipv4;
    };
    int32_t failed = -1;
    const qor::auto_ptr<Backend> backend =
        make(Kind::AudioRtp,
             {interfaceAt("eth0", "192.0.2.10"), interfaceAt("eth1", "192.0.2.11"),
              interfaceAt("wwan0", "203.0.113.5", qor::network::interface_kind::cellular)},
             failed);
    // One bound interface out of three is enough for success.
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(backend->udpSocketState(), State::Ready);
    ASSERT_EQ(sockets.locals.size(), 3u);
    for (const qor::network::address& local : sockets.locals)
        EXPECT_EQ(local.port, 5004);
    EXPECT_TRUE(sockets.made[0]->destroyed);

    qor::array<Backend::LocalAddress> locals;
    // The array starts with five elements, so a result of one shows that the old content is
    // replaced and not added to.
    locals.resize(5);
    backend->udpSocketLocalAddresses(locals);
    ASSERT_EQ(locals.size(), 1);
    // A cellular interface is reported as ThreeG.
    EXPECT_EQ(locals[0].networkKind, Rtp::NetworkType::ThreeG);
    EXPECT_EQ(locals[0].localAddress, at("203.0.113.5:5004"));
    EXPECT_EQ(qor_test::std_text(locals[0].interfaceName), "wwan0");
    // The description joins the name and the address, without the port.
    EXPECT_EQ(qor_test::std_text(locals[0].description), "wwan0 [203.0.113.5]");
}

TEST_F(LowLatencyBackendTest, NothingBoundFailsAndAPortInUseEverywhereSaysSo)
{
    const qor::error_stack::entry inUse{qor::network::socket_error::make(qor::network::socket_error::address_in_use),
                                        QOR_LOCATION, qor::string()};
    const qor::error_stack::entry general{qor::network::socket_error::make(qor::network::socket_error::general),
                                          QOR_LOCATION, qor::string()};
    struct Row
    {
        const char* what;
        // Per interface: 'r' refused, 'u' flagged with address in use, 'g' flagged with another error.
        const char* outcome;
        int32_t failed;
    };
    // Code 2 is given only when every interface reports its address in use; one refusal or one
    // other error among them turns it into 1. An empty list gives 1 too, although no interface
    // reported anything else.
    const Row rows[] = {
        {"all refused", "rr", 1},
        {"all in use", "uu", 2},
        {"one in use, one refused", "ur", 1},
        {"one in use, one other error", "ug", 1},
        {"no interfaces", "", 1},
    };
    for (const Row& row : rows) {
        int32_t index = 0;
        // The callback refers to this row's index and outcome, so it may be used only for the
        // binds of this row. Each bind takes the next letter.
        sockets.binding = [&](qor::test::scripted_platform& socket, const qor::network::address&) {
            const char outcome = row.outcome[index++];
            if (outcome == 'r')
                return false;
            socket.flags |= ll::socket_flags::error;
            // Both letters set the same flag, and only the entry in the error list tells a port in
            // use from another error.
            socket.errors.push_back(outcome == 'u' ? inUse : general);
            return true;
        };
        std::vector<qor::network::interface_info> list;
        // The outcome text also sets the number of interfaces: its closing null ends the loop, and
        // an empty text makes an empty list.
        for (size_t i = 0; row.outcome[i]; ++i)
            list.push_back(interfaceAt("eth", i == 0 ? "192.0.2.10" : "192.0.2.11"));
        int32_t failed = -1;
        qor::auto_ptr<Backend> backend = make(Kind::AudioRtp, list, failed);
        EXPECT_EQ(failed, row.failed) << row.what;
        EXPECT_EQ(backend->udpSocketState(), State::Error) << row.what;
        // An unbound backend neither starts nor sends.
        backend->udpSocketStart();
        EXPECT_EQ(backend->udpSocketState(), State::Error) << row.what;
    }
}

TEST_F(LowLatencyBackendTest, StartingPostsTheNotificationOnceAndSendsOnlyFromABoundAddress)
{
    int32_t failed = -1;
    qor::auto_ptr<Backend> backend = make(Kind::AudioRtp, {interfaceAt("eth0", "192.0.2.10")}, failed);
    int notified = 0;
    backend->udpSocketSetStateNotification(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&notified] { ++notified; })));
    // The socket is bound but not started, so this datagram is dropped. It is not counted either:
    // the first one sent later is still packet #1.
    send(*backend, "early");
    EXPECT_TRUE(sockets.last().sent_to.empty());
    // The second start must have no effect, or the notification would run twice. It is posted, not
    // called directly, so it arrives with run_ready.
    backend->udpSocketStart();
    backend->udpSocketStart();
    clock.run_ready();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(backend->udpSocketState(), State::Started);

    log.clear();
    // Port matches, but neither IPv4 0 nor IPv6 :: names a bound socket.
    for (const char* local : {"0.0.0.0:5004", "[::]:5004", "192.0.2.10:5006", "192.0.2.99:5004"})
        send(*backend, "x", local);
    // A datagram with an unknown local address is dropped without a log entry, unlike one whose
    // socket is being recovered.
    EXPECT_TRUE(sockets.last().sent_to.empty());
    EXPECT_TRUE(log.entries().empty());

    send(*backend, "media");
    ASSERT_EQ(sockets.last().sent_to.size(), 1u);
    EXPECT_EQ(sockets.last().sent_to[0].first, at("198.51.100.7:6000"));
    EXPECT_EQ(sockets.last().sent_to[0].second, "media");
    const std::vector<qor_test::logged_entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "Rtp::Private::UdpSocket::LowLatencyBackend::outgoingUdpDataSinkWrite\nSent Audio RTP packet #1");
    EXPECT_EQ(entries[0].attribute("Local Address"), "192.0.2.10:5004");
    EXPECT_EQ(entries[0].attribute("Remote Address"), "198.51.100.7:6000");
    // The size is that of the payload, the five characters of "media".
    EXPECT_EQ(entries[0].attribute("Packet Size"), "5");
    // rfind with start position 0 can match only at the beginning, so this tests the prefix: the
    // tag given to the constructor, then the class name.
    EXPECT_EQ(entries[0].correlation_id.rfind("TagLowLatencyBackend[", 0), 0u);
}

TEST_F(LowLatencyBackendTest, PacketLoggingIsThrottledPerDirection)
{
    qor::auto_ptr<Backend> backend = started(Kind::AudioRtcp);
    // Sending and receiving take turns, so a counter shared by both directions would give each of
    // them only every second number.
    for (int i = 0; i < 300; ++i) {
        send(*backend, "out");
        receive(sockets.last(), "in");
    }
    std::vector<std::string> sent;
    std::vector<std::string> received;
    for (const qor_test::logged_entry& entry : log.entries()) {
        // The comparison uses the text from the hash on, which leaves the packet number; entries
        // without one are passed over.
        const size_t hash = entry.message.find('#');
        if (hash == std::string::npos)
            continue;
        (entry.message.find("\nSent") != std::string::npos ? sent : received).push_back(entry.message.substr(hash));
    }
    // The first 100 packets are logged one by one and after that only every hundredth, so 300
    // packets give 102 entries.
    std::vector<std::string> expected;
    for (int i = 1; i <= 100; ++i)
        expected.push_back("#" + std::to_string(i));
    expected.push_back("#200");
    expected.push_back("#300");
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(received, expected);
    // The limit holds for the log alone: all 300 datagrams reach the sink.
    EXPECT_EQ(sink.delivered.size(), 300u);
    EXPECT_EQ(sink.delivered[0].local, at("192.0.2.10:5004"));
    EXPECT_EQ(sink.delivered[0].remote, at("198.51.100.7:6000"));
    EXPECT_EQ(sink.delivered[0].data, "in");
}

TEST_F(LowLatencyBackendTest, AnOverlongDatagramIsDroppedAndTheSocketStays)
{
    qor::auto_ptr<Backend> backend = started();
    // 2048 bytes is the largest datagram that is passed on. One byte more is dropped, but this is
    // no socket error: the socket stays open and reads the next datagram.
    receive(sockets.last(), std::string(2049, 'x'));
    receive(sockets.last(), std::string(2048, 'y'));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].data.size(), 2048u);
    EXPECT_EQ(sockets.made.size(), 1u);
    EXPECT_FALSE(sockets.last().destroyed);
}

TEST_F(LowLatencyBackendTest, ASuddenSilenceAfterTwentySecondsRebindsOnce)
{
    qor::auto_ptr<Backend> backend = started();
    // Datagrams arrive at seconds 0 to 24, and the loop leaves the clock at 25.
    for (int i = 0; i < 25; ++i) {
        receive(sockets.last(), "rtp");
        clock.advance(1s);
    }
    // Now at second 26, the last datagram is two seconds old. The silence is noticed when the
    // backend next sends.
    clock.advance(1s);
    send(*backend, "out");
    EXPECT_EQ(countContaining("detected sudden incoming packet loss"), 1);
    EXPECT_TRUE(sockets.made[0]->destroyed);
    ASSERT_EQ(sockets.made.size(), 1u);
    // Recovery comes 300 ms after the socket was closed: nothing at 299 ms, the new socket one
    // millisecond later.
    clock.advance(299ms);
    EXPECT_EQ(sockets.made.size(), 1u);
    // Sending meanwhile is logged as not sent.
    send(*backend, "lost");
    EXPECT_EQ(countContaining("Didn't send Audio RTP packet"), 1);
    clock.advance(1ms);
    ASSERT_EQ(sockets.made.size(), 2u);
    // The new socket binds the same local address and port, so the far end can go on sending to
    // it.
    EXPECT_EQ(sockets.locals.back(), at("192.0.2.10:5004"));
    EXPECT_EQ(countContaining("Attempting Audio RTP socket recovery."), 1);
    // The new socket receives and sends.
    receive(sockets.last(), "again");
    EXPECT_EQ(sink.delivered.back().data, "again");
    send(*backend, "out");
    EXPECT_EQ(sockets.last().sent_to.size(), 1u);

    // A second silence is never reported.
    clock.advance(30s);
    send(*backend, "out");
    EXPECT_EQ(countContaining("detected sudden incoming packet loss"), 1);
    EXPECT_EQ(sockets.made.size(), 2u);
}

TEST_F(LowLatencyBackendTest, SilenceCountsOnlyAfterTwentySecondsOfMediaAndNeverOnRtcp)
{
    // At second 13 the silence is three seconds long, but the first datagram is less than twenty
    // seconds old, so it does not count. At second 20 it does, although only ten seconds lie
    // between the two datagrams: the time runs from the first one to the moment of sending. RTCP
    // is never judged this way.
    for (const Kind kind : {Kind::AudioRtp, Kind::AudioRtcp}) {
        // The log and the list of sockets outlast a backend, so the second kind needs them
        // emptied.
        log.clear();
        sockets.made.clear();
        qor::auto_ptr<Backend> backend = started(kind);
        receive(sockets.last(), "first");
        clock.advance(10s);
        receive(sockets.last(), "last");
        clock.advance(3s);
        send(*backend, "out");
        EXPECT_EQ(countContaining("detected sudden incoming packet loss"), 0);
        clock.advance(7s);
        send(*backend, "out");
        EXPECT_EQ(countContaining("detected sudden incoming packet loss"), kind == Kind::AudioRtp ? 1 : 0);
    }
}

TEST_F(LowLatencyBackendTest, ReadAndWriteErrorsCloseTheSocketAndRecoveryRetriesEveryPeriod)
{
    qor::auto_ptr<Backend> backend = started();
    sockets.last().write_code = ll::result_code::host_unreachable;
    send(*backend, "out");
    EXPECT_EQ(countContaining("Audio RTP socket write error."), 1);
    EXPECT_TRUE(sockets.made[0]->destroyed);

    // Rebinding fails three times, then succeeds.
    int refusals = 3;
    sockets.binding = [&refusals](qor::test::scripted_platform&, const qor::network::address&) {
        // The counter goes 3, 2, 1 for three refusals; at 0 the bind succeeds, and it does so from
        // then on because the counter stays negative.
        return refusals-- <= 0;
    };
    for (int i = 1; i <= 3; ++i) {
        clock.advance(300ms);
        EXPECT_EQ(countContaining("Audio RTP socket recovery attempt failed."), i);
    }
    clock.advance(300ms);
    // Four attempts leave this text in the log once, while each failed one has added its own
    // entry.
    EXPECT_EQ(countContaining("Attempting Audio RTP socket recovery."), 1);
    ASSERT_EQ(sockets.made.size(), 2u);
    // Ten more periods pass without another failure entry: once a socket is bound, the retries
    // stop.
    clock.advance(3s);
    EXPECT_EQ(countContaining("recovery attempt failed."), 3);

    // An error flag on reading closes the socket in the same way.
    sockets.last().flags |= ll::socket_flags::error;
    receive(sockets.last(), "in");
    EXPECT_EQ(countContaining("Audio RTP socket read error."), 1);
    EXPECT_TRUE(sockets.last().destroyed);
    clock.advance(300ms);
    EXPECT_EQ(sockets.made.size(), 3u);

    // Would-block and over-long writes only drop the datagram.
    for (ll::result_code code : {ll::result_code::would_block, ll::result_code::message_too_long}) {
        sockets.last().write_code = code;
        send(*backend, "out");
    }
    EXPECT_FALSE(sockets.last().destroyed);
}

TEST_F(LowLatencyBackendTest, DestructionWithARecoveryQueuedIsClean)
{
    qor::auto_ptr<Backend> backend = started();
    // The test goes on using this socket after the backend is gone, so it takes the reference
    // first.
    qor::test::scripted_platform& socket = sockets.last();
    socket.write_code = ll::result_code::general;
    send(*backend, "out");
    // The clock has not run since the failed write, so the recovery message is still waiting in
    // the queue when the backend goes away. Running it later must not make a socket.
    backend.reset();
    clock.advance(1s);
    EXPECT_EQ(sockets.made.size(), 1u);
    // A report that comes after destruction reads nothing.
    receive(socket, "late");
    EXPECT_TRUE(sink.delivered.empty());

    // The same with the recovery timer already running.
    backend = started();
    sockets.last().write_code = ll::result_code::general;
    send(*backend, "out");
    // Running the queued message starts the recovery timer, so this time destruction has to stop a
    // timer and not a message.
    clock.run_ready();
    backend.reset();
    clock.advance(1s);
    // Two sockets, one for each backend started in this test: no recovery has added another.
    EXPECT_EQ(sockets.made.size(), 2u);
}
} // namespace
