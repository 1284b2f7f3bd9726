// The media UDP sockets inside a namespace of their own: what they bind, what they send, how the threads deliver,
// queue, log and end.
#include "Rtp_Bridge_UdpSocket_Io.h"
#include "Rtp_TestMediaSockets.h"
#include "qor_test_descriptors.h"
#include "qor_test_incidents.h"

#include "core/qor_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Kind = Rtp::Private::UdpSocket::SocketKind;
using Rtp::Bridge::IUdpSocket;
using Rtp::Test::at;
using Rtp::Test::PeerSocket;
using Rtp::Test::RecordingSink;
using Rtp::Test::text;

// Tests that need several sockets add 1, 2 or 3 to it so that they do not collide. The expected
// texts spell out 40000, 40001 and 40002, so a new value means changing those strings too.
constexpr uint16_t port = 40000;

// Status is written by the creation: 0 comes with a socket, 1 and 2 with none. The sink goes in by
// pointer and hears deliveries from other threads, so callers declare it before the socket and the
// socket ends first.
qor::auto_ptr<IUdpSocket> mediaSocket(RecordingSink& sink, int32_t& status, Kind kind = Kind::AudioRtp,
                                      uint16_t on = port)
{
    return Rtp::Bridge::UdpIo::createUdpSocket(kind, {}, on, &sink, status);
}

// The texts keep the order of the socket's records, and the callers compare that order as well.
std::vector<std::string> localTexts(const IUdpSocket& socket)
{
    qor::array<IUdpSocket::LocalAddress> locals;
    socket.udpSocketLocalAddresses(locals);
    std::vector<std::string> out;
    for (const IUdpSocket::LocalAddress& local : locals)
        out.push_back(text(local.localAddress));
    return out;
}

// Datagram i of a run: its number in four bytes, then filler up to the size.
std::string numbered(uint32_t i, size_t size = 20)
{
    // The size must be at least 4, since the number overwrites the first four bytes.
    std::string bytes(size, 'x');
    // Highest byte first: 1000 becomes 0, 0, 3, 232. The send buffer test puts the number together
    // again in the same order.
    for (int b = 0; b < 4; ++b)
        bytes[size_t(b)] = char(i >> (24 - 8 * b));
    return bytes;
}

// How many packet-log lines begin with the text.
int logLines(qor_test::incident_recorder& log, const std::string& start)
{
    int count = 0;
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The bool adds 1 or 0.
    for (const qor_test::logged_entry& e : log.entries())
        count += e.message.rfind(start, 0) == 0;
    return count;
}

// Looks up to 1000 times with 10 ms between, about ten seconds, because the lines come from the
// sockets' threads at their own pace. False means the line never came, so callers assert on the
// result.
bool awaitLogLine(qor_test::incident_recorder& log, const std::string& start)
{
    for (int i = 0; i < 1000; ++i) {
        if (logLines(log, start) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives each test a message loop for posted notifications and a network of its own. Sockets local
// to a test body end before these members do.
class MediaSockets : public testing::Test
{
protected:
    // The requirement may skip the test instead of failing it, so a derived fixture has to look at
    // the outcome before it goes on.
    void SetUp() override { REQUIRE_MEDIA_NETWORK(network); }

    qor::message_loop loop;
    Rtp::Test::MediaNetwork network;
};

// Needs neither fixture nor network, since the filter works on a snapshot made by hand.
TEST(MediaSocketInterfaces, LoopbackAndLinkLocalAddressesAreLeftOut)
{
    // The rows sit on the edges of the ranges. Link-local IPv6 means fe80 followed by three zero
    // groups: fe80::1:0:0:1 has its first 1 in the fifth group and goes, while fe80:0:0:1::1 has
    // it in the fourth and stays, as does fe81::1.
    const struct
    {
        const char* ip;
        bool kept;
    } rows[] = {
        {"127.0.0.1", false},    {"127.200.3.4", false}, {"128.0.0.1", true},
        {"::1", false},          {"::2", true},          {"169.254.3.4", false},
        {"169.253.3.4", true},   {"fe80::1", false},     {"fe80::1:0:0:1", false},
        {"fe80:0:0:1::1", true}, {"fe81::1", true},      {"10.0.0.1", true},
        {"2001:db8::7", true},
    };
    qor::network::interface_snapshot snapshot;
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        qor::network::interface_info& entry = snapshot.emplace_back();
        // The name carries the address text, so the entries left after filtering can be read back
        // without formatting addresses.
        entry.name = row.ip;
        entry.address = at(row.ip);
        // Down interfaces stay.
        entry.flags = 0;
        if (row.kept)
            expected.push_back(row.ip);
    }
    Rtp::Bridge::UdpIo::filterInterfaces(snapshot);
    std::vector<std::string> kept;
    for (const qor::network::interface_info& entry : snapshot)
        kept.emplace_back(entry.name.data(), size_t(entry.name.size()));
    // Comparing whole vectors also requires that the filter keeps the order of the entries.
    EXPECT_EQ(kept, expected);
}

// What creation makes of the listed addresses: the records of every address bound, a status and no socket when none
// could be bound or the port is held on any of them (then no descriptor stays open).
TEST_F(MediaSockets, CreationBindsEveryUsableAddressOrNone)
{
    const struct
    {
        const char* name;
        std::vector<const char*> listed;
        // The listed address whose port another socket holds, or none.
        const char* held;
        // 0 means at least one address was bound, 1 that none could be, 2 that the port is held on
        // a listed address, even if others were free.
        int32_t status;
        // IPv6 texts come in capitals with all eight groups written out, so the listed fd99::1 is
        // expected in its long form.
        std::vector<std::string> bound;
    } rows[] = {
        {"loopback and link-local only", {"127.0.0.1", "::1", "169.254.1.1", "fe80::1"}, nullptr, 1, {}},
        {"an interface's IPv4 and IPv6 addresses",
         {"10.99.0.1", "fd99::1"},
         nullptr,
         0,
         {"10.99.0.1:40000", "[FD99:0:0:0:0:0:0:1]:40000"}},
        {"an address of no interface here is passed over",
         {"192.0.2.99", "10.99.1.1"},
         nullptr,
         0,
         {"10.99.1.1:40000"}},
        {"nothing that binds", {"192.0.2.99", "2001:db8::99"}, nullptr, 1, {}},
        {"the port held on one of three addresses", {"10.99.0.1", "10.99.1.1", "fd99::1"}, "10.99.1.1", 2, {}},
        {"the port held on the first address", {"10.99.0.1", "10.99.1.1"}, "10.99.0.1", 2, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        network.interfaces->snapshot.clear();
        for (const char* ip : row.listed)
            network.list("m0", ip);
        // Lives to the end of the row, so the port stays held during the creation and the holder's
        // descriptor is in both counts.
        std::optional<PeerSocket> holder;
        if (row.held) {
            holder.emplace(row.held, port);
            // Without the exact port the row would not test a held port at all.
            ASSERT_EQ(holder->address().port, port);
        }
        // Taken after the holder is open and before the creation, so any difference at the end
        // belongs to the media socket.
        const int before = qor::test::count_descriptors("");
        RecordingSink sink;
        // No row expects -1, so a creation that leaves the status unwritten fails the comparison.
        int32_t status = -1;
        qor::auto_ptr<IUdpSocket> socket = mediaSocket(sink, status);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(bool(socket), row.status == 0);
        if (socket) {
            EXPECT_EQ(socket->udpSocketState(), IUdpSocket::State::Ready);
            EXPECT_EQ(localTexts(*socket), row.bound);
            // Has to end before the descriptors are counted. It also lets go of the interface
            // snapshot, so the next row's list is read afresh.
            socket.reset();
        }
        // With status 2 this covers addresses that were free: whatever was opened for them must be
        // closed again.
        EXPECT_EQ(qor::test::count_descriptors(""), before);
    }
}
// Each record names its interface twice and tells a mobile-broadband interface from the others.
TEST_F(MediaSockets, RecordsNameTheInterfaceAndItsKind)
{
    network.list("m0", "10.99.0.1");
    network.list("wwan0", "fd99::1", qor::network::interface_kind::cellular);
    RecordingSink sink;
    int32_t status = -1;
    const qor::auto_ptr<IUdpSocket> socket = mediaSocket(sink, status);
    ASSERT_TRUE(socket);
    qor::array<IUdpSocket::LocalAddress> locals;
    socket->udpSocketLocalAddresses(locals);
    // An assertion rather than an expectation, because the lines below index both records.
    ASSERT_EQ(locals.size(), 2);
    // m0 was listed without a kind and counts as Wifi; wwan0 was listed as cellular and comes out
    // as ThreeG.
    EXPECT_EQ(locals[0].networkKind, Rtp::NetworkType::Wifi);
    EXPECT_EQ(Rtp::Test::text(locals[0].localAddress), "10.99.0.1:40000");
    EXPECT_EQ(std::string(locals[0].interfaceName.data(), size_t(locals[0].interfaceName.size())), "m0");
    EXPECT_EQ(std::string(locals[0].description.data(), size_t(locals[0].description.size())), "m0");
    EXPECT_EQ(locals[1].networkKind, Rtp::NetworkType::ThreeG);
    EXPECT_EQ(std::string(locals[1].description.data(), size_t(locals[1].description.size())), "wwan0");
}

// A send leaves only from a bound address equal in every member; IPv4 traffic travels in the mapped form and comes
// back as IPv4.
TEST_F(MediaSockets, SendsLeaveOnlyFromABoundAddress)
{
    network.list("m0", "10.99.0.1");
    network.list("m0", "fd99::1");
    RecordingSink sink;
    int32_t status = -1;
    const qor::auto_ptr<IUdpSocket> socket = mediaSocket(sink, status);
    ASSERT_TRUE(socket);
    socket->udpSocketStart();
    PeerSocket peer4("10.99.1.1");
    PeerSocket peer6("fd99::1");

    // Each of these differs from a bound address in one member: the port, the host, the second
    // text, and the port again for IPv6.
    qor::network::address otherPort = at("10.99.0.1", port + 1);
    qor::network::address withHost = at("10.99.0.1", port);
    withHost.host = "m0";
    qor::network::address withSecondText = at("10.99.0.1", port);
    withSecondText.second_text = "m0";
    qor::network::address v6Twin = at("fd99::1", port + 2);
    // The wrong sends go first and to the peer that is read first, so one that slipped through
    // would show up in place of "four" or in the 300 ms wait after it.
    for (const qor::network::address& local : {otherPort, withHost, withSecondText, v6Twin})
        socket->outgoingUdpDataSinkWrite(local, peer4.address(), "wrong", 5);
    socket->outgoingUdpDataSinkWrite(at("10.99.0.1", port), peer4.address(), "four", 4);
    socket->outgoingUdpDataSinkWrite(at("fd99::1", port), peer6.address(), "six", 3);

    const auto four = peer4.receive();
    ASSERT_TRUE(four);
    EXPECT_EQ(four->first, "four");
    EXPECT_EQ(four->second, "10.99.0.1:40000");
    EXPECT_FALSE(peer4.receive(300)) << "a send from an address that is not bound";
    const auto six = peer6.receive();
    ASSERT_TRUE(six);
    EXPECT_EQ(six->first, "six");
    EXPECT_EQ(six->second, "[FD99:0:0:0:0:0:0:1]:40000");

    ASSERT_TRUE(peer4.sendTo(at("10.99.0.1", port), "back4"));
    ASSERT_TRUE(peer6.sendTo(at("fd99::1", port), "back6"));
    ASSERT_TRUE(sink.awaitCount(2));
    std::vector<std::string> seen;
    for (const RecordingSink::Delivery& d : sink.deliveries())
        seen.push_back(d.bytes + " " + d.local + " " + d.remote);
    // The two replies come from different senders to different addresses, so their order of
    // arrival is not fixed.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"back4 10.99.0.1:40000 " + text(peer4.address()),
                                              "back6 [FD99:0:0:0:0:0:0:1]:40000 " + text(peer6.address())}));
}

// Start acts in state Ready only, and its message is posted to the loop, once.
TEST_F(MediaSockets, StartActsOnceAndPostsOneMessage)
{
    network.list("m0", "10.99.0.1");
    RecordingSink sink;
    int32_t status = -1;
    const qor::auto_ptr<IUdpSocket> socket = mediaSocket(sink, status);
    ASSERT_TRUE(socket);
    int posted = 0;
    // Builds a new message for each call, all of them raising the same counter.
    const auto notification = [&posted] {
        return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&posted] { ++posted; }));
    };
    // Set before the start, which is what posts it.
    socket->udpSocketSetStateNotification(notification());
    socket->udpSocketStart();
    EXPECT_EQ(socket->udpSocketState(), IUdpSocket::State::Started);
    EXPECT_EQ(posted, 0) << "posted, not run inside the call";
    // The posted message runs only while the loop runs on this thread.
    qor::message_loop::run_for(50);
    EXPECT_EQ(posted, 1);
    // A fresh notification is in place, so a second start that acted again would raise the count
    // to 2.
    socket->udpSocketSetStateNotification(notification());
    socket->udpSocketStart();
    qor::message_loop::run_for(50);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(socket->udpSocketState(), IUdpSocket::State::Started);
}

// The snapshot taken with the first socket holds until the last is gone.
TEST_F(MediaSockets, AnInterfaceThatComesUpWaitsForTheLastSocket)
{
    network.list("m0", "10.99.0.1");
    RecordingSink sink;
    int32_t status = -1;
    qor::auto_ptr<IUdpSocket> first = mediaSocket(sink, status);
    ASSERT_TRUE(first);
    // Listed after the first socket took its snapshot, so the second must still see m0 alone.
    network.list("n0", "10.99.1.1");
    qor::auto_ptr<IUdpSocket> second = mediaSocket(sink, status, Kind::AudioRtcp, port + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(localTexts(*second), std::vector<std::string>{"10.99.0.1:40001"});
    // The socket that took the snapshot is gone, but the second still keeps it alive, so the third
    // does not see n0 either.
    first.reset();
    const qor::auto_ptr<IUdpSocket> third = mediaSocket(sink, status, Kind::VideoRtp, port + 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(localTexts(*third), std::vector<std::string>{"10.99.0.1:40002"});
    second.reset();
    const qor::auto_ptr<IUdpSocket> fourth = mediaSocket(sink, status, Kind::VideoRtcp, port + 3);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(localTexts(*third), std::vector<std::string>{"10.99.0.1:40002"});
}

// A started socket on 10.99.0.1 with a peer on the other cable.
class StartedSocket : public MediaSockets
{
protected:
    void SetUp() override
    {
        MediaSockets::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that call only, so without this
        // check the socket would be set up on a network that is not there.
        if (IsSkipped() || HasFatalFailure())
            return;
        network.list("m0", "10.99.0.1");
        int32_t status = -1;
        socket = mediaSocket(sink, status);
        ASSERT_TRUE(socket);
        socket->udpSocketStart();
    }
    void TearDown() override
    {
        // A failed test may leave a delivery held. It is let go first, since the socket's end
        // stops the threads and would otherwise wait for the one stuck in the sink.
        sink.release();
        socket.reset();
    }

    const qor::network::address local = at("10.99.0.1", port);
    // Declared before the socket, so it is destroyed after it.
    RecordingSink sink;
    // Made with the fixture, when the base class has already built the network.
    PeerSocket peer{"10.99.1.1"};
    qor::auto_ptr<IUdpSocket> socket;
};

// The limit itself still passes: 2048 is delivered and 2049 is not. The empty datagram is not
// delivered either.
TEST_F(StartedSocket, DatagramsLongerThan2048BytesAreDropped)
{
    // The sizes 1 and 0 are cut from a four-byte text, the shortest that can hold the number. The
    // good size 2047 goes last, so the third delivery shows that the others were already passed
    // over.
    for (const size_t size : {size_t(2049), size_t(2048), size_t(65000), size_t(1), size_t(0), size_t(2047)})
        ASSERT_TRUE(peer.sendTo(local, numbered(uint32_t(size), std::max<size_t>(size, 4)).substr(0, size)));
    ASSERT_TRUE(sink.awaitCount(3));
    std::vector<size_t> sizes;
    for (const std::string& bytes : sink.payloads())
        sizes.push_back(bytes.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{2048, 1, 2047}));
    // The number in the bytes is the size, so this shows the longest datagram came through whole
    // and uncut.
    EXPECT_EQ(sink.payloads()[0], numbered(2048, 2048));
}

// While one delivery is held, 130 more arrive: the socket's queue keeps the newest 128, which follow in order.
TEST_F(StartedSocket, AHeldDeliveryKeepsTheNewest128InOrder)
{
    // Made before any traffic, because the test waits for a line logged along the way.
    qor_test::incident_recorder log;
    // Another dispatcher's socket: its delivery shows that the network thread has finished with what came before.
    RecordingSink probeSink;
    int32_t status = -1;
    // Kind::Other is served by a different dispatcher from audio, so the held audio delivery
    // cannot hold this one up.
    const qor::auto_ptr<IUdpSocket> probe = mediaSocket(probeSink, status, Kind::Other, port + 1);
    ASSERT_TRUE(probe);
    probe->udpSocketStart();
    // 69 before, so that the 130th of the held run is the 200th received, which the packet log shows.
    for (uint32_t i = 0; i < 69; ++i)
        ASSERT_TRUE(peer.sendTo(local, numbered(1000 + i)));
    // With these delivered, none of them takes up a place in the queue when the held run begins.
    ASSERT_TRUE(sink.awaitCount(69));
    sink.holdNext();
    ASSERT_TRUE(peer.sendTo(local, numbered(0)));
    ASSERT_TRUE(sink.awaitHolding());
    // The count is 69 + 1 + 130 = 200. The queue has room for 128, so of 1 to 130 the oldest two,
    // 1 and 2, fall out and 3 to 130 stay.
    for (uint32_t i = 1; i <= 130; ++i)
        ASSERT_TRUE(peer.sendTo(local, numbered(i)));
    // After the first hundred only each 100th is logged, so #200 is the one line that can show the
    // last datagram was read.
    ASSERT_TRUE(awaitLogLine(log, "Received RTP packet: 10.99.0.1:40000 <- " + text(peer.address()) + ", #200,"));
    ASSERT_TRUE(peer.sendTo(at("10.99.0.1", port + 1), "probe"));
    ASSERT_TRUE(probeSink.awaitCount(1));
    sink.release();
    // 69 before, the held one, and the 128 from the queue: 198 in all.
    ASSERT_TRUE(sink.awaitCount(69 + 129));
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 69; ++i)
        expected.push_back(numbered(1000 + i));
    expected.push_back(numbered(0));
    for (uint32_t i = 3; i <= 130; ++i)
        expected.push_back(numbered(i));
    // Gives a surplus delivery time to appear, which the exact comparison then catches.
    qor::message_loop::run_for(100);
    EXPECT_EQ(sink.payloads(), expected);
}

// Two datagrams that come during one delivery are both delivered after it, without a third to wake the dispatcher.
TEST_F(StartedSocket, TwoDatagramsDuringOneDeliveryBothFollowIt)
{
    qor_test::incident_recorder log;
    sink.holdNext();
    ASSERT_TRUE(peer.sendTo(local, numbered(0)));
    ASSERT_TRUE(sink.awaitHolding());
    ASSERT_TRUE(peer.sendTo(local, numbered(1)));
    ASSERT_TRUE(peer.sendTo(local, numbered(2)));
    // Both datagrams must have been read before the release; had they come later, each would have
    // woken the dispatcher itself.
    ASSERT_TRUE(awaitLogLine(log, "Received RTP packet: 10.99.0.1:40000 <- " + text(peer.address()) + ", #3,"));
    sink.release();
    ASSERT_TRUE(sink.awaitCount(3));
    EXPECT_EQ(sink.payloads(), (std::vector<std::string>{numbered(0), numbered(1), numbered(2)}));
}

// Both directions log their first 100 datagrams and then every 100th, with at most 64 bytes in hex.
TEST_F(StartedSocket, ThePacketLogSkipsAllButEveryHundredthAfterTheFirstHundred)
{
    qor_test::incident_recorder log;
    // The length is given because the first byte is zero, at which a plain literal would end.
    const std::string tenBytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\xAB", 10);
    // 200 each way reaches the first logged number after 100.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(peer.sendTo(local, i == 0 ? tenBytes : numbered(uint32_t(i), 100)));
        socket->outgoingUdpDataSinkWrite(local, peer.address(), tenBytes.data(), 10);
    }
    const std::string peerText = text(peer.address());
    ASSERT_TRUE(awaitLogLine(log, "Received RTP packet: 10.99.0.1:40000 <- " + peerText + ", #200,"));
    ASSERT_TRUE(awaitLogLine(log, "Sent RTP packet: 10.99.0.1:40000 -> " + peerText + ", #200,"));
    for (const char* direction : {"Received RTP packet: 10.99.0.1:40000 <- ", "Sent RTP packet: 10.99.0.1:40000 -> "}) {
        SCOPED_TRACE(direction);
        std::vector<int> numbers;
        for (const qor_test::logged_entry& e : log.entries()) {
            const std::string start = direction + peerText + ", #";
            if (e.message.rfind(start, 0) != 0)
                continue;
            // The conversion stops at the comma after the number, so "200, size: ..." gives 200.
            numbers.push_back(std::stoi(e.message.substr(start.size())));
            EXPECT_EQ(e.level, qor::incident::level::debug);
        }
        std::vector<int> expected;
        for (int n = 1; n <= 100; ++n)
            expected.push_back(n);
        expected.push_back(200);
        EXPECT_EQ(numbers, expected);
        // The dots end the line even when nothing was cut off.
        EXPECT_EQ(logLines(log, direction + peerText + ", #1, size: 10, 000102030405060708AB..."), 1)
            << "ten bytes as 20 hexadecimal digits";
    }
    // The same bytes as the second datagram sent, which is the log's #2.
    const std::string hundred = numbered(1, 100);
    std::string hex;
    for (int i = 0; i < 64; ++i) {
        static const char digits[] = "0123456789ABCDEF";
        // The cast keeps a byte above 127 from becoming negative, which would index outside the
        // digits.
        hex.push_back(digits[static_cast<unsigned char>(hundred[size_t(i)]) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(hundred[size_t(i)]) & 15]);
    }
    EXPECT_EQ(logLines(log, "Received RTP packet: 10.99.0.1:40000 <- " + peerText + ", #2, size: 100, " + hex + "..."),
              1)
        << "a long datagram shows its first 64 bytes";
}

// The kernel's running count of UDP sends refused for a full send buffer, IPv4 and IPv6 together.
// It never starts at zero for a test, so callers compare two readings. A file that cannot be
// opened adds nothing.
uint64_t sendBufferErrors()
{
    uint64_t total = 0;
    // thread-self shows the network namespace of the calling thread, while /proc/self/net shows
    // that of the process's main thread.
    for (const char* file : {"/proc/thread-self/net/snmp", "/proc/thread-self/net/snmp6"}) {
        std::ifstream in(file);
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            // snmp6 has one name and value to a line; snmp has two "Udp:" lines, the names and
            // then the values in the same columns.
            if (first == "Udp6SndbufErrors") {
                uint64_t value = 0;
                words >> value;
                total += value;
            } else if (first == "Udp:") {
                std::vector<std::string> fields;
                for (std::string w; words >> w;)
                    fields.push_back(w);
                // A line that does not begin with a digit is the line of names, kept for the
                // values that follow.
                if (!fields.empty() && !std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
                    names = fields;
                } else {
                    // Bounded by both lists, so a values line without names, or a longer one,
                    // reads nothing out of range.
                    for (size_t i = 0; i < fields.size() && i < names.size(); ++i)
                        if (names[i] == "SndbufErrors")
                            total += std::stoull(fields[i]);
                }
            }
        }
    }
    return total;
}

// What the loopback device sends, in the order it takes the datagrams from its queue. A receiving socket may see them
// reordered: the kernel hands each to the receive side on whichever processor drained the queue at the time.
class LoopbackCapture
{
public:
    // Any step that fails, for instance for want of privileges, leaves the capture not ready
    // instead of throwing. The descriptor is closed by the destructor in either case.
    LoopbackCapture()
    {
        // SOCK_DGRAM strips the link header, so each packet starts at its IP header. ETH_P_ALL is
        // needed because a packet socket for a single protocol is not shown outgoing packets.
        mDescriptor = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll where = {};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = int(::if_nametoindex("lo"));
        // 64 MiB, so that packets are not lost while the test is still sending. The forced option
        // goes past the system's limit, which the ordinary one would not.
        const int buffer = 64 << 20;
        mReady = mDescriptor >= 0 && where.sll_ifindex != 0 &&
                 ::bind(mDescriptor, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                 ::setsockopt(mDescriptor, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) == 0;
    }
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;
    ~LoopbackCapture()
    {
        if (mDescriptor >= 0)
            ::close(mDescriptor);
    }

    bool ready() const noexcept { return mReady; }
    // The payload of the next outgoing IPv4 UDP datagram to the port, within the wait.
    std::optional<std::string> next(uint16_t toPort, int milliseconds)
    {
        std::string packet(65536, '\0');
        for (;;) {
            // The wait begins anew after each packet that is passed over. A timeout and a failed
            // poll both end in no result.
            pollfd readable = {mDescriptor, POLLIN, 0};
            if (::poll(&readable, 1, milliseconds) != 1)
                return std::nullopt;
            sockaddr_ll from = {};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(mDescriptor, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // 28 is the shortest IPv4 header, 20 bytes, plus the 8 of UDP. Loopback shows each
            // packet going out and coming in, so taking the outgoing ones alone keeps a datagram
            // from counting twice.
            if (got < 28 || from.sll_pkttype != PACKET_OUTGOING || (uint8_t(packet[0]) >> 4) != 4 ||
                uint8_t(packet[9]) != IPPROTO_UDP)
                continue;
            // The low four bits give the header length in 32-bit words: a first byte of 0x45 means
            // 5 * 4 = 20 bytes.
            const size_t udp = size_t(uint8_t(packet[0]) & 15) * 4;
            // The destination port is the third and fourth byte of the UDP header, high byte
            // first.
            if (size_t(got) < udp + 8 || (uint8_t(packet[udp + 2]) << 8 | uint8_t(packet[udp + 3])) != toPort)
                continue;
            return packet.substr(udp + 8, size_t(got) - udp - 8);
        }
    }

private:
    int mDescriptor = -1;
    bool mReady = false;
};

// Behind a slow link the system's send buffer fills: refused sends wait first in the queue and go out in order.
TEST_F(StartedSocket, SendsRefusedForAFullBufferAreRetriedInOrder)
{
    // Traffic between two addresses of the same namespace goes over lo. About 2.4 MB at 40 Mbit/s
    // takes some half a second, far longer than the loop needs to hand it over, and the 10 s
    // latency lets the link queue datagrams rather than drop them.
    ASSERT_TRUE(network.ns.run(
        {"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "40mbit", "burst", "16kb", "latency", "10s"}));
    peer.setReceiveBuffer(8 << 20);
    LoopbackCapture wire;
    ASSERT_TRUE(wire.ready());
    // Read after the link is slowed and before the first send, so the difference belongs to this
    // run.
    const uint64_t refusedBefore = sendBufferErrors();
    constexpr uint32_t count = 2000;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string bytes = numbered(i, 1200);
        socket->outgoingUdpDataSinkWrite(local, peer.address(), bytes.data(), int(bytes.size()));
    }
    // Order is what the queue keeps; its bound may drop some when the network thread falls behind on a loaded
    // machine, so a gap is allowed and a datagram out of order is not.
    uint32_t next = 0;
    uint32_t sent = 0;
    // Ends with the last datagram, or after ten seconds without one if the last were dropped.
    while (next < count) {
        const std::optional<std::string> got = wire.next(peer.address().port, 10000);
        if (!got)
            break;
        ASSERT_EQ(got->size(), 1200u);
        uint32_t number = 0;
        for (int b = 0; b < 4; ++b)
            number = number << 8 | uint8_t((*got)[size_t(b)]);
        // After number 5, next is 6: 8 passes as a gap, while 4 or a second 5 fails.
        ASSERT_GE(number, next) << "datagram " << number << " came after " << next - 1;
        ASSERT_EQ(*got, numbered(number, 1200));
        next = number + 1;
        ++sent;
    }
    // Gaps are allowed, but more than 1000 of the 2000 must get out, or the order would say
    // little.
    EXPECT_GT(sent, count / 2);
    // Without a refusal the sends would have gone straight out and the retry would not have been
    // tested.
    EXPECT_GT(sendBufferErrors(), refusedBefore) << "the send buffer never filled";
}

// The last socket's end stops all four threads and closes every descriptor the unit opened, before it returns.
TEST_F(MediaSockets, DestroyingTheLastSocketEndsEveryThreadAndDescriptor)
{
    network.list("m0", "10.99.0.1");
    network.list("m0", "fd99::1");
    PeerSocket peer("10.99.1.1");
    // The baseline already includes the peer's descriptor, as the peer outlives the sockets.
    const int descriptors = qor::test::count_descriptors("");
    EXPECT_EQ(Rtp::Test::mediaThreads(), 0);
    RecordingSink sink;
    std::vector<qor::auto_ptr<IUdpSocket>> sockets;
    // The two audio kinds share one dispatcher, so four sockets need three dispatchers and the
    // network thread.
    const Kind kinds[] = {Kind::AudioRtp, Kind::AudioRtcp, Kind::VideoRtp, Kind::Other};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        int32_t status = -1;
        sockets.push_back(mediaSocket(sink, status, kinds[i], uint16_t(port + i)));
        ASSERT_TRUE(sockets.back());
        sockets.back()->udpSocketStart();
        ASSERT_TRUE(peer.sendTo(at("10.99.0.1", uint16_t(port + i)), "in"));
        sockets.back()->outgoingUdpDataSinkWrite(at("10.99.0.1", uint16_t(port + i)), peer.address(), "out", 3);
    }
    // One datagram in and one out for each socket shows that the threads are at work before they
    // are counted.
    ASSERT_TRUE(sink.awaitCount(4));
    for (size_t i = 0; i < std::size(kinds); ++i)
        ASSERT_TRUE(peer.receive());
    EXPECT_EQ(Rtp::Test::mediaThreads(), 4);
    std::vector<std::string> names = Rtp::Test::threadNames();
    for (const char* name : {"MediaNet", "MediaAudio", "MediaVideo", "MediaOther"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    while (!sockets.empty()) {
        sockets.pop_back();
        // Read right after the destructor returns: the threads stay at four while any socket is
        // left and are gone with the last.
        EXPECT_EQ(Rtp::Test::mediaThreads(), sockets.empty() ? 0 : 4);
    }
    EXPECT_EQ(qor::test::count_descriptors(""), descriptors);
}

// A destroyed socket's sink hears nothing more while datagrams keep coming; what it queued for sending still leaves
// while another socket keeps the threads.
TEST_F(MediaSockets, NoDeliveryReachesTheSinkOfADestroyedSocket)
{
    network.list("m0", "10.99.0.1");
    // The keeper's socket holds the threads, so ending the other one does not stop them and a late
    // delivery would be possible.
    RecordingSink keeper;
    int32_t status = -1;
    const qor::auto_ptr<IUdpSocket> other = mediaSocket(keeper, status, Kind::AudioRtp, port + 2);
    ASSERT_TRUE(other);
    other->udpSocketStart();
    RecordingSink sink;
    qor::auto_ptr<IUdpSocket> socket = mediaSocket(sink, status);
    ASSERT_TRUE(socket);
    socket->udpSocketStart();
    PeerSocket peer("10.99.1.1");
    // The flood has its own socket, so the peer receives nothing but the queued sends.
    PeerSocket flood("10.99.1.1");
    std::atomic<bool> flooding{true};
    std::thread sender([&] {
        for (uint32_t i = 0; flooding.load(); ++i)
            flood.sendTo(at("10.99.0.1", port), numbered(i));
    });
    // Fifty deliveries show that traffic is flowing when the socket is destroyed.
    ASSERT_TRUE(sink.awaitCount(50));
    for (uint32_t i = 0; i < 50; ++i) {
        const std::string bytes = numbered(i);
        socket->outgoingUdpDataSinkWrite(at("10.99.0.1", port), peer.address(), bytes.data(), int(bytes.size()));
    }
    socket.reset();
    // From here on the sink counts a delivery as late. Closing it after the reset leaves out those
    // made while the socket was still ending.
    sink.close();
    // The flood goes on for 200 ms against the port of the destroyed socket, which gives a wrong
    // delivery its chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flooding = false;
    sender.join();
    EXPECT_EQ(sink.late(), 0);
    for (uint32_t i = 0; i < 50; ++i) {
        const auto got = peer.receive();
        // The sends were queued before the reset, and all fifty must arrive, in order.
        ASSERT_TRUE(got) << "queued datagram " << i;
        EXPECT_EQ(got->first, numbered(i));
    }
}

// Where locks nest, they go sink, queue, pool; the checked builds stop a thread that takes them otherwise.
TEST(MediaSocketLocks, TakenOutOfOrderTheyEndTheProcess)
{
#if QOR_THREAD_CHECKS
    using Rtp::Bridge::UdpIo::Hold;
    using Rtp::Bridge::UdpIo::RankedMutex;
    RankedMutex sinkLock(RankedMutex::Sink);
    RankedMutex queueLock(RankedMutex::Queue);
    RankedMutex poolLock(RankedMutex::Pool);
    {
        const Hold a(sinkLock);
        const Hold b(queueLock);
        const Hold c(poolLock);
    }
    {
        // Leaving out a rank is allowed; what counts is that the ranks go up.
        const Hold a(queueLock);
        const Hold b(poolLock);
    }
    // The statement runs in a child process, so the abort and the locks it holds do not touch this
    // one.
    EXPECT_DEATH(
        {
            const Hold a(poolLock);
            const Hold b(queueLock);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            const Hold a(queueLock);
            const Hold b(sinkLock);
        },
        "Assertion failed");
#else
    GTEST_SKIP() << "the lock order is checked in the sanitizer builds";
#endif
}
} // namespace
