/*
 * Checks the media UDP socket piece by piece, with a fake backend in place of the network and a
 * manual clock in place of time. The first tests look at interface state, attribute encoding and
 * log text without a socket. The rest share a fixture: make() builds a socket, deliver() feeds it
 * a datagram as the backend would, and what it sends collects in `sent`. STUN input waits for
 * tick(), which also drives requests, retransmissions and time-outs, while backend state reports
 * and ICE notifications are looked at after clock.run_ready(). A test therefore delivers, ticks,
 * runs the clock and then checks.
 */
#include "rtp/Rtp_UdpSocket.h"

#include "Rtp_TestUdpBackend.h"

#include "core/qor_array.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Rtp::Private::UdpSocket;
namespace stun = qor::network::stun;
using namespace std::chrono_literals;

// Copies by size, so the view needs no terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Builds the sample entry afresh at each call, so a test can change its copy and still compare
// against wifi().address.
Rtp::InterfaceEntry wifi()
{
    Rtp::InterfaceEntry entry;
    entry.number = 7;
    entry.address = qor::network::address::parse("192.0.2.10:4000");
    entry.secondText = "wlan0";
    entry.name = "Wi-Fi";
    return entry;
}

// A fresh request has its class, method and id set but no attributes yet. The waits of 2 and 8 are
// counted in ticks and give the retransmission schedule that the later tests trace.
void expectFresh(const UdpSocket::StunRequest& request, stun::message_method method)
{
    EXPECT_EQ(request.message.kind, stun::message_class::request);
    EXPECT_EQ(request.message.method, method);
    // The four bytes given are the STUN magic cookie; the initialiser fills the other twelve with
    // zeros, so the comparison covers the whole 16-byte id and fails if an id has already been
    // generated.
    const unsigned char cookieAndZeros[16] = {0x21, 0x12, 0xA4, 0x42};
    EXPECT_EQ(std::vector<unsigned char>(request.message.id.bytes, request.message.id.bytes + 16),
              std::vector<unsigned char>(cookieAndZeros, cookieAndZeros + 16));
    EXPECT_EQ(request.message.attributes.size(), 0);
    EXPECT_EQ(request.timing.initialWait, 2);
    EXPECT_EQ(request.timing.maximumWait, 8);
}

TEST(RtpUdpSocket, AnInterfaceStateStartsFromItsEntry)
{
    const UdpSocket::Interface state(wifi());
    EXPECT_EQ(state.entry.number, 7);
    EXPECT_EQ(state.entry.address, wifi().address);
    EXPECT_EQ(text(state.entry.secondText), "wlan0");
    EXPECT_EQ(text(state.entry.name), "Wi-Fi");
    // The working address begins as the entry's own address, while the addresses that have to be
    // learned from a server begin empty.
    EXPECT_EQ(state.workingAddress, wifi().address);
    for (const qor::network::address* other :
         {&state.changedServerAddress, &state.mappedAddresses[0], &state.mappedAddresses[1], &state.relayedAddress})
        EXPECT_TRUE(other->empty());
    expectFresh(state.serverRequest, stun::message_method::binding);
    expectFresh(state.permissionRequest, stun::message_method::create_permission);
    EXPECT_EQ(state.iceTiming.initialWait, 2);
    EXPECT_EQ(state.iceTiming.maximumWait, 8);
}

// Appends twenty states with nothing reserved beforehand and marks each with its own number, name
// and port. Checking in a second loop, after the last append, shows whether an earlier element
// lost or mixed up its contents when the array grew.
TEST(RtpUdpSocket, InterfaceStatesSurviveTheGrowthOfTheirArray)
{
    qor::array<UdpSocket::Interface> states;
    for (int32_t i = 0; i < 20; ++i) {
        Rtp::InterfaceEntry entry = wifi();
        entry.number = i;
        entry.name = qor::string(std::to_string(i).c_str());
        states.emplace_back(entry);
        states[i].mappedAddresses[1].port = uint16_t(1000 + i);
    }
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(states[i].entry.number, i);
        EXPECT_EQ(text(states[i].entry.name), std::to_string(i));
        EXPECT_EQ(states[i].mappedAddresses[1].port, 1000 + i);
        EXPECT_EQ(states[i].workingAddress, wifi().address);
    }
}

TEST(RtpUdpSocket, UserNameAndDataArePaddedToFourBytes)
{
    struct Row
    {
        // The length is taken up to the terminating zero, so a row's value cannot itself contain a
        // zero byte.
        const char* value;
        bool data;
        std::vector<unsigned char> wire;
    };
    // Each expected row is a two-byte type, a two-byte length and the value, in network byte
    // order. The length leaves the padding out: "alice" gives length 5 and three zeros, 12 bytes
    // in all, whereas the eight characters of "alice:bo" need no padding and an empty value is
    // just the header.
    const Row rows[] = {
        {"alice", false, {0x00, 0x06, 0x00, 0x05, 'a', 'l', 'i', 'c', 'e', 0, 0, 0}},
        {"alice:bo", false, {0x00, 0x06, 0x00, 0x08, 'a', 'l', 'i', 'c', 'e', ':', 'b', 'o'}},
        {"", false, {0x00, 0x06, 0x00, 0x00}},
        {"xyz", true, {0x00, 0x13, 0x00, 0x03, 'x', 'y', 'z', 0}},
        {"\x80\x01", true, {0x00, 0x13, 0x00, 0x02, 0x80, 0x01, 0, 0}},
    };
    for (const Row& row : rows) {
        // A new message for each row, so that its attributes hold this one attribute and nothing
        // from the row before.
        stun::message message;
        const std::string value(row.value);
        if (row.data)
            UdpSocket::appendData(
                message, qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()),
                                                             int32_t(value.size())));
        else
            UdpSocket::appendUserName(message, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
        EXPECT_EQ(std::vector<unsigned char>(message.attributes.begin(), message.attributes.end()), row.wire)
            << row.value;
    }

    // Attributes after a padded one stay aligned, and the parsed message gives the values back.
    stun::message message;
    UdpSocket::appendUserName(message, "alice");
    // The length 3 is passed explicitly because the literal also has a terminating zero, which
    // must not become data.
    UdpSocket::appendData(message,
                          qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("xyz"), 3));
    qor::array<unsigned char> wire;
    message.write_without_integrity(wire, true);
    stun::message back;
    qor::array<unsigned char> covered;
    ASSERT_TRUE(back.parse(covered, wire));
    qor::string name;
    const stun::attribute_ref user = back.find_attribute(stun::attribute_type::username);
    ASSERT_TRUE(stun::read_text(back.attributes, user.value_offset(), user.length, name));
    EXPECT_EQ(text(name), "alice");
    const stun::attribute_ref data = back.find_attribute(stun::attribute_type::data);
    // The user name takes 4 header bytes, 5 characters and 3 of padding, so the next attribute
    // starts at 12. Without the padding it would start at 9 and the parser would look for it in
    // the wrong place.
    EXPECT_EQ(data.offset, 12);
    EXPECT_EQ(data.length, 3);
}

TEST(RtpUdpSocket, LogAttributesShowAddressesAndInterfaces)
{
    const UdpSocket::Interface state(wifi());
    const qor::network::address server = qor::network::address::parse("[2001:db8::1]:3478");
    {
        qor_test::incident_recorder log;
        // The whole entry is built in one statement and is complete when that statement ends, so
        // the log can be read right after it.
        qor::incident::log_debug(QOR_LOCATION)
            .message("Rtp::Private::UdpSocket::test")
            .attribute("Alone", state)
            .attribute_formatted("One", "to %{} (%%{})", server)
            .attribute_formatted("Two", "%{} -> %{}", state.workingAddress, server)
            .attribute_formatted("Mixed", "%{} via %{}", server, state)
            .attribute_formatted("Mixed", "replaced %{}", server)
            .attribute_formatted("Update Period", "%{f} s", 0.25)
            .attribute_formatted("Bandwidth", "<%{}>", Rtp::opusBandwidthName(48000));
        const std::vector<qor_test::logged_entry> entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        const qor_test::logged_entry& entry = entries[0];
        EXPECT_EQ(entry.attribute("Alone"), "Wi-Fi[192.0.2.10:4000@wlan0]");
        // IPv6 addresses are logged in upper case with their zero groups written out. The doubled
        // percent sign in the format yields a literal one, so the braces after it take no
        // argument.
        EXPECT_EQ(entry.attribute("One"), "to [2001:DB8:0:0:0:0:0:1]:3478 (%{})");
        EXPECT_EQ(entry.attribute("Two"), "192.0.2.10:4000 -> [2001:DB8:0:0:0:0:0:1]:3478");
        // "Mixed" was set twice; the value read back under a repeated name is the later one.
        EXPECT_EQ(entry.attribute("Mixed"), "replaced [2001:DB8:0:0:0:0:0:1]:3478");
        EXPECT_EQ(entry.attribute("Update Period"), "0.25 s");
        EXPECT_EQ(entry.attribute("Bandwidth"), "<Fullband>");
    }
}
} // namespace

namespace
{
using rtp_test::FakeBackend;
using rtp_test::localAt;
using rtp_test::Sent;

// Records media in two parallel vectors: the same index in both describes one datagram. It needs
// no lock because the tests call the socket from their own thread.
class Upper final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address* remote, const void* data,
                                  int size) override
    {
        // A null remote is stored as an empty address rather than skipped, which keeps the two
        // vectors the same length.
        remotes.push_back(remote ? *remote : qor::network::address());
        received.emplace_back(static_cast<const char*>(data), size_t(size));
    }
    std::vector<qor::network::address> remotes;
    std::vector<std::string> received;
};

// The result is built from pointer and size, since a STUN message contains zero bytes that would
// cut a C string short.
std::string wire(const stun::message& message)
{
    qor::array<unsigned char> out;
    message.write_without_integrity(out, true);
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
}

stun::message parsed(const std::string& bytes)
{
    stun::message out;
    qor::array<unsigned char> covered;
    // EXPECT rather than ASSERT, because ASSERT can be used only in functions returning void.
    // After a failed parse the caller still gets a message, and its later checks run on whatever
    // that holds.
    EXPECT_TRUE(out.parse(covered, qor::array_const_ref<unsigned char>(
                                       reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()))));
    return out;
}

// Appends one address attribute. For an XORed type the message id must already be set, because an
// IPv6 address is mixed with the id as well as the cookie; changing the id afterwards would make
// the attribute decode to another address.
void addAddress(stun::message& message, stun::attribute_type type, qor::network::address value, bool xored)
{
    // XOR is its own inverse, so the function that decodes an address also encodes it.
    if (xored)
        stun::address_attribute::unxor(value, message.id);
    const stun::attribute_ref at = stun::begin_attribute(message.attributes, type);
    // Taken after the attribute is begun and before its value is written, and then handed to
    // finish_attribute. Reading the size earlier or later would give it a different starting
    // point.
    const int32_t old = message.attributes.size();
    stun::set_address(message.attributes, at.value_offset(), at.length, value);
    stun::finish_attribute(message.attributes, at, old);
}

// The same begin, set and finish sequence as in addAddress, for text such as a realm or nonce.
void addText(stun::message& message, stun::attribute_type type, const char* text)
{
    const stun::attribute_ref at = stun::begin_attribute(message.attributes, type);
    const int32_t old = message.attributes.size();
    stun::set_text(message.attributes, at.value_offset(), at.length, text);
    stun::finish_attribute(message.attributes, at, old);
}

// Sockets are locals of the tests, so they are destroyed before the fixture's members. The
// socket's last datagrams, sent from its destructor, can therefore still be recorded in `sent`.
class MediaSocketTest : public ::testing::Test
{
protected:
    qor::auto_ptr<UdpSocket>
    make(std::vector<Rtp::Bridge::IUdpSocket::LocalAddress> locals = {localAt("192.0.2.10:5004")},
         const char* signallingRemote = "")
    {
        // Starts at a value that is not success, so a maker that leaves it untouched fails the
        // check below.
        int32_t error = -1;
        qor::auto_ptr<UdpSocket> socket = rtp_test::makeSocketOnFake(
            backend, sent, std::move(locals), qor::network::address::parse(signallingRemote), upper, error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(socket->state(), UdpSocket::State::Ready);
        return socket;
    }
    // Gathering takes ownership of the settings, so each call allocates new ones. The address is
    // the one deliver() uses as its default source, which makes a plain deliver() count as coming
    // from the server.
    qor::auto_ptr<UdpSocket::ServerSettings> server(const char* user = "", const char* password = "")
    {
        qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
        settings->server = qor::network::address::parse("203.0.113.1:3478");
        settings->userName = user;
        settings->password = password;
        return settings;
    }
    // Calls the socket's receiving function directly. The remote address is a local passed by
    // pointer, so it is valid just for the duration of the call. STUN delivered here is acted on
    // at the next tick; media and channel data reach `upper` before the call returns.
    void deliver(UdpSocket& socket, const std::string& bytes, const char* from = "203.0.113.1:3478",
                 const char* local = "192.0.2.10:5004")
    {
        const qor::network::address remote = qor::network::address::parse(from);
        socket.incomingUdpDataSinkWrite(qor::network::address::parse(local), &remote, bytes.data(), int(bytes.size()));
    }
    // Answers the last request sent with the attributes the callback adds.
    void answer(UdpSocket& socket, stun::message_class kind, const std::function<void(stun::message&)>& fill)
    {
        // The request answered is the newest datagram, so nothing else may have been sent after
        // it. A failure here leaves this helper alone; the calling test carries on.
        ASSERT_FALSE(sent.empty());
        const stun::message request = parsed(sent.back().bytes);
        stun::message response;
        response.kind = kind;
        response.method = request.method;
        // Copied from the request so that the socket can match the response, and set before the
        // callback runs because XORed addresses depend on it.
        response.id = request.id;
        fill(response);
        deliver(socket, wire(response));
        // This tick processes the response and can already send what follows from it. After a 401,
        // for instance, the second Allocate is in `sent` when answer() returns.
        socket.tick(1);
    }
    // A socket whose first entry holds 198.51.100.50:49152 relayed through the server.
    qor::auto_ptr<UdpSocket> relayed()
    {
        qor::auto_ptr<UdpSocket> socket = make();
        socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnAlways, server(), {});
        socket->tick(1);
        // Relayed and mapped address come in the same response, so gathering is finished after
        // this one exchange.
        answer(*socket, stun::message_class::success, [](stun::message& m) {
            addAddress(m, stun::attribute_type::xor_relayed_address,
                       qor::network::address::parse("198.51.100.50:49152"), true);
            addAddress(m, stun::attribute_type::xor_mapped_address, qor::network::address::parse("198.51.100.9:6000"),
                       true);
        });
        EXPECT_TRUE(socket->gatheringFinished());
        return socket;
    }
    // Counts over everything logged since the last log.clear(). The tests search with a leading
    // line break, which ties the match to the start of a line within the message.
    int countContaining(const std::string& text) const
    {
        int n = 0;
        for (const qor_test::logged_entry& entry : log.entries())
            n += entry.message.find(text) != std::string::npos;
        return n;
    }
    // The last entry with the text; an empty one when none has it.
    qor_test::logged_entry lastContaining(const std::string& text) const
    {
        qor_test::logged_entry found;
        for (const qor_test::logged_entry& entry : log.entries())
            if (entry.message.find(text) != std::string::npos)
                found = entry;
        return found;
    }

    // Declared ahead of the loop, so it is constructed before it and destroyed after it.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    // Set by make() to the fake behind the newest socket and null until then. A test that makes
    // several sockets reports through the last one.
    FakeBackend* backend = nullptr;
    // Accumulates across all sockets of a test, so the tests clear it before they count or index.
    std::vector<Sent> sent;
    Upper upper;
    qor_test::incident_recorder log;
};

// Builds a ChannelData message: channel number and payload length, both big-endian, then the
// payload. The padding is appended but not counted in the length: number 0x4001 with "abc" and
// padding 2 gives 40 01 00 03, the three letters and two zeros.
std::string channelData(uint16_t number, const std::string& payload, int padding = 0)
{
    std::string out;
    out.push_back(char(number >> 8));
    out.push_back(char(number & 0xFF));
    out.push_back(char(payload.size() >> 8));
    out.push_back(char(payload.size() & 0xFF));
    return out + payload + std::string(size_t(padding), '\0');
}

// Two limits apply to incoming Binding requests: a minimum spacing in time and a number of packets
// kept free for responses. The drops are seen through the report that the next tick logs.
TEST_F(MediaSocketTest, BindingRequestsAreSpacedAndLeaveRoomInThePool)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
    stun::message binding;
    const std::string request = wire(binding);
    stun::message success;
    success.kind = stun::message_class::success;
    // No request with this id is outstanding, yet the response still occupies a packet until the
    // tick, which is what lets the test fill the pool.
    success.id.bytes[15] = 1;
    const std::string response = wire(success);

    clock.pass(70ms);
    deliver(*socket, request);
    // The second request comes 69 ms after the accepted one and is dropped. The third comes 1 ms
    // later, 70 ms after the accepted one, and is let through; so the spacing runs from the last
    // accepted request and a dropped one does not restart it.
    clock.pass(69ms);
    deliver(*socket, request);
    socket->tick(1);
    EXPECT_EQ(countContaining("\nReporting missed incoming STUN packets."), 1);
    EXPECT_EQ(lastContaining("\nReporting missed").attribute("Total Count"), "1");
    EXPECT_EQ(lastContaining("\nReporting missed").attribute("Binding Request Count"), "1");
    clock.pass(1ms);
    deliver(*socket, request);
    // Removes the report already counted, so that the next check sees just the coming tick.
    log.clear();
    socket->tick(1);
    EXPECT_EQ(countContaining("\nReporting missed incoming STUN packets."), 0);

    // Nine responses leave seven free packets: a request is dropped, a response still queued.
    for (int i = 0; i < 9; ++i)
        deliver(*socket, response);
    // More than the spacing, so that the shortage of free packets is the one reason left for
    // dropping the next request.
    clock.pass(100ms);
    deliver(*socket, request);
    for (int i = 0; i < 7; ++i)
        deliver(*socket, response);
    // The pool is empty now: everything is dropped for lack of buffer.
    deliver(*socket, response);
    clock.pass(100ms);
    deliver(*socket, request);
    socket->tick(1);
    // The three drops are the request that found seven packets free, the eighth response after it
    // and the last request. Two of them were Binding requests but the count shows one, so it does
    // not cover every drop in the total.
    EXPECT_EQ(lastContaining("\nReporting missed").attribute("Total Count"), "3");
    EXPECT_EQ(lastContaining("\nReporting missed").attribute("Binding Request Count"), "1");
    // Nothing STUN reached the media path.
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(MediaSocketTest, TurnChannelsCarryMediaOnlyFromTheServer)
{
    qor::auto_ptr<UdpSocket> socket = relayed();
    const qor::network::address peer = qor::network::address::parse("198.51.100.77:7000");
    // Naming the relayed address as the local one is what makes media go through a TURN channel;
    // with the host address it would be sent plainly.
    socket->start(qor::network::address::parse("198.51.100.50:49152"), peer);
    ASSERT_EQ(socket->state(), UdpSocket::State::Started);
    EXPECT_EQ(countContaining("\nGoing to create a new TURN data channel."), 1);

    // Drops what gathering sent, so that the media datagram is the first element.
    sent.clear();
    // The packet leaves during the call, without a tick and before any answer about the channel
    // has arrived.
    socket->writePacket("media", 5);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& out = sent[0].bytes;
    // Four header bytes and five of media: the socket adds no padding over UDP.
    ASSERT_EQ(out.size(), 9u);
    // The casts to unsigned bytes come first because a plain char may be signed, and a negative
    // one would corrupt the combined number.
    const uint16_t number = uint16_t((uint8_t(out[0]) << 8) | uint8_t(out[1]));
    // Channel numbers must stay in 0x4000 to 0x7FFF. Their two leading bits, 01, tell channel data
    // from STUN, which starts with 00.
    EXPECT_GE(number, 0x4000);
    EXPECT_LE(number, 0x7FFF);
    // The length 7 is spelled out because the expected text begins with a zero byte: two length
    // bytes and five characters.
    EXPECT_EQ(out.substr(2), std::string("\0\x05media", 7));
    EXPECT_EQ(sent[0].remote, qor::network::address::parse("203.0.113.1:3478"));

    struct Row
    {
        const char* what;
        std::string datagram;
        const char* from;
        std::string delivered;
        const char* remote;
    };
    // Channel data is unwrapped when channel, source address with port, and size all fit; the peer
    // is then reported as the remote. Otherwise the datagram is not lost but goes up whole, header
    // included, under its real source. Up to two padding bytes are shown to be accepted, while
    // four are too many for padding to a multiple of four. Flipping the lowest bit of the number
    // gives another channel that is still in the valid range.
    const Row rows[] = {
        {"unpadded", channelData(number, "abc"), "203.0.113.1:3478", "abc", "198.51.100.77:7000"},
        {"two padding bytes", channelData(number, "abc", 2), "203.0.113.1:3478", "abc", "198.51.100.77:7000"},
        {"four padding bytes", channelData(number, "abc", 4), "203.0.113.1:3478", channelData(number, "abc", 4),
         "203.0.113.1:3478"},
        {"unknown channel", channelData(uint16_t(number ^ 1), "abc"), "203.0.113.1:3478",
         channelData(uint16_t(number ^ 1), "abc"), "203.0.113.1:3478"},
        {"foreign source", channelData(number, "abc"), "192.0.2.66:3478", channelData(number, "abc"),
         "192.0.2.66:3478"},
        {"server's IP, other port", channelData(number, "abc"), "203.0.113.1:3479", channelData(number, "abc"),
         "203.0.113.1:3479"},
    };
    for (const Row& row : rows) {
        // Emptied for each row, so index 0 belongs to the datagram just delivered.
        upper.received.clear();
        upper.remotes.clear();
        deliver(*socket, row.datagram, row.from);
        ASSERT_EQ(upper.received.size(), 1u) << row.what;
        EXPECT_EQ(upper.received[0], row.delivered) << row.what;
        EXPECT_EQ(upper.remotes[0], qor::network::address::parse(row.remote)) << row.what;
    }

    // The same peer keeps its channel; the next peer gets the next number.
    log.clear();
    socket->update(qor::network::address::parse("198.51.100.50:49152"), peer);
    EXPECT_EQ(countContaining("\nGoing to create a new TURN data channel."), 0);
    socket->update(qor::network::address::parse("198.51.100.50:49152"),
                   qor::network::address::parse("198.51.100.78:7000"));
    EXPECT_EQ(countContaining("\nGoing to create a new TURN data channel."), 1);
    sent.clear();
    socket->writePacket("x", 1);
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t second = uint16_t((uint8_t(sent[0].bytes[0]) << 8) | uint8_t(sent[0].bytes[1]));
    // The numbering wraps within the channel range: after 0x4000 comes 0x4001, and after 0x7FFF
    // comes 0x4000 again. The first number is not assumed, so the test holds wherever the
    // numbering starts.
    EXPECT_EQ(second, 0x4000 + (number - 0x4000 + 1) % 0x4000);
}

// The server may relay a peer's data inside a Data indication instead of a channel. From the
// server the payload goes up with the peer as the remote; the same bytes from another source go up
// unopened, as the last check shows.
TEST_F(MediaSocketTest, ADataIndicationIsUnwrappedOnlyFromTheServer)
{
    qor::auto_ptr<UdpSocket> socket = relayed();
    socket->start(qor::network::address::parse("198.51.100.50:49152"),
                  qor::network::address::parse("198.51.100.77:7000"));
    stun::message indication;
    indication.kind = stun::message_class::indication;
    indication.method = stun::message_method::data;
    // The id has to be final before addAddress, which XORs the peer address for it.
    indication.id.bytes[15] = 7;
    addAddress(indication, stun::attribute_type::xor_peer_address, qor::network::address::parse("198.51.100.77:7000"),
               true);
    UdpSocket::appendData(indication,
                          qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("rtp!"), 4));
    const std::string bytes = wire(indication);
    deliver(*socket, bytes);
    deliver(*socket, bytes, "192.0.2.66:3478");
    ASSERT_EQ(upper.received.size(), 2u);
    EXPECT_EQ(upper.received[0], "rtp!");
    EXPECT_EQ(upper.remotes[0], qor::network::address::parse("198.51.100.77:7000"));
    EXPECT_EQ(upper.received[1], bytes);
}

TEST_F(MediaSocketTest, WritesNeedAStartedSocketAndAnIp)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
    socket->writePacket("early", 5);
    EXPECT_TRUE(sent.empty());
    // The socket is started now, but the destination has a port and no IP address, so the write
    // still sends nothing.
    socket->start(qor::network::address::parse("192.0.2.10:5004"), qor::network::address::parse("0.0.0.0:6000"));
    socket->writePacket("nowhere", 7);
    EXPECT_TRUE(sent.empty());
    // Changing the destination of a started socket needs no second start. The next write leaves at
    // once, without a channel header because the local address is the host's own.
    socket->update(qor::network::address::parse("192.0.2.10:5004"), qor::network::address::parse("198.51.100.7:6000"));
    socket->writePacket("media", 5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, "media");
    EXPECT_EQ(sent[0].local, qor::network::address::parse("192.0.2.10:5004"));
}

TEST_F(MediaSocketTest, AnIpv4DestinationFromAnIpv6AddressGetsTheNat64Prefix)
{
    qor::auto_ptr<UdpSocket> socket = make();
    const qor::network::address out = socket->synthesizeNat64Address(qor::network::address::parse("[2001:db8::5]:5004"),
                                                                     qor::network::address::parse("198.51.100.7:6000"));
    EXPECT_EQ(out, qor::network::address::parse("[64:ff9b::c633:6407]:6000"));
    // With an IPv4 local address the destination is reachable as it stands and must come back
    // unaltered.
    const qor::network::address kept = socket->synthesizeNat64Address(
        qor::network::address::parse("192.0.2.10:5004"), qor::network::address::parse("198.51.100.7:6000"));
    EXPECT_EQ(kept, qor::network::address::parse("198.51.100.7:6000"));
}

TEST_F(MediaSocketTest, PrimingDatagramsGoOnlyWhereSignallingIsElsewhere)
{
    struct Row
    {
        const char* signalling;
        size_t primed;
    };
    // The first row's signalling IP differs from the media destination, so three datagrams go out.
    // In the second the IPs agree and just the ports differ, which is not enough to prime; the
    // third has no signalling address.
    for (const Row row : {Row{"198.51.100.1:5060", 3}, Row{"198.51.100.7:5060", 0}, Row{"", 0}}) {
        qor::auto_ptr<UdpSocket> socket = make({localAt("192.0.2.10:5004")}, row.signalling);
        socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
        socket->start(qor::network::address::parse("192.0.2.10:5004"),
                      qor::network::address::parse("198.51.100.7:6000"));
        ASSERT_EQ(sent.size(), row.primed) << row.signalling;
        for (const Sent& out : sent) {
            EXPECT_EQ(out.bytes, "Tessaron just in case priming packet.");
            // The target combines the two addresses: the IP of signalling and the port of the
            // media destination.
            EXPECT_EQ(out.remote, qor::network::address::parse("198.51.100.1:6000"));
        }
        // `sent` is shared by the rows, so the next one must start from zero.
        sent.clear();
    }
}

// The argument of tick() is the number of periods that have passed since the previous one. Nine is
// still accepted silently and ten is the first value reported.
TEST_F(MediaSocketTest, ALateTickIsReportedFromTenPeriods)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->tick(9);
    EXPECT_EQ(countContaining("\nExtra late tick!"), 0);
    socket->tick(10);
    ASSERT_EQ(countContaining("\nExtra late tick!"), 1);
    EXPECT_EQ(log.entries().back().attribute("Elapsed Tick Count"), "10");
}

TEST_F(MediaSocketTest, GatheringModesChooseTheEntriesAndCandidates)
{
    const std::vector<Rtp::Bridge::IUdpSocket::LocalAddress> two = {localAt("192.0.2.10:5004"),
                                                                    localAt("192.0.2.11:5004", "eth1")};
    {
        qor::auto_ptr<UdpSocket> socket = make(two);
        socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
        EXPECT_TRUE(socket->gatheringFinished());
        qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
        socket->appendLocalCandidates(candidates);
        ASSERT_EQ(candidates.size(), 1);
        // The ICE priority of the best host candidate for component 1: (126 << 24) + (65535 << 8)
        // + 255. The second address below differs just in the middle term, 65534.
        EXPECT_EQ(candidates[0]->priority, 2130706431u);
    }
    for (const auto mode : {UdpSocket::NatTraversalMode::Stun, UdpSocket::NatTraversalMode::TurnAlways,
                            UdpSocket::NatTraversalMode::IceWithStun, UdpSocket::NatTraversalMode::IceWithTurn}) {
        qor::auto_ptr<UdpSocket> socket = make(two);
        socket->resetAndGatherCandidates(mode, server(), {});
        EXPECT_FALSE(socket->gatheringFinished());
        qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
        // Host candidates are available while gathering is still running, so the list can be read
        // before any server has answered.
        socket->appendLocalCandidates(candidates);
        // The ICE modes offer both local addresses; the plain modes stay with one even though two
        // were given.
        const bool every =
            mode == UdpSocket::NatTraversalMode::IceWithStun || mode == UdpSocket::NatTraversalMode::IceWithTurn;
        ASSERT_EQ(candidates.size(), every ? 2 : 1);
        if (every) {
            EXPECT_EQ(candidates[1]->priority, (126u << 24) + (65534u << 8) + 255u);
        }
    }
    // An IPv6-only entry with an IPv4-only server is done without a request.
    qor::auto_ptr<UdpSocket> socket = make({localAt("[2001:db8::5]:5004")});
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Stun, server(), {});
    EXPECT_TRUE(socket->gatheringFinished());
    // Gives the socket the chance to send, so the empty list shows that no request was made for
    // the address family the server lacks.
    socket->tick(1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(MediaSocketTest, AnUnansweredRequestIsRetransmittedThenTimesOut)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Stun, server(), {});
    std::vector<int> sentAt;
    // The waits double from 2 up to the maximum of 8: sent at 1, then 3, 7, 15 and 23. The last
    // copy is also given 8 ticks, so tick 30 must still be quiet and the time-out falls on 31.
    for (int tick = 1; tick <= 31; ++tick) {
        const size_t before = sent.size();
        socket->tick(1);
        if (sent.size() > before)
            sentAt.push_back(tick);
        if (tick == 30) {
            EXPECT_EQ(countContaining("\nSTUN request timed out."), 0);
        }
    }
    EXPECT_EQ(sentAt, (std::vector<int>{1, 3, 7, 15, 23}));
    EXPECT_EQ(countContaining("\nSTUN request timed out."), 1);
    EXPECT_EQ(countContaining("\nFailed to obtain mapped address from the STUN/TURN server."), 1);
    // A time-out also ends gathering: it finishes without the mapped address instead of staying
    // open.
    EXPECT_TRUE(socket->gatheringFinished());
}

// The first Allocate goes out without credentials, because realm and nonce have to come from the
// server. The 401 supplies both; the 438 replaces the nonce and names no realm, so the third
// request must combine the remembered realm with the new nonce.
TEST_F(MediaSocketTest, AnAllocateAuthenticatesAfter401And438)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnAlways, server("alice", "secret"), {});
    socket->tick(1);
    ASSERT_EQ(sent.size(), 1u);
    // A missing attribute is found with length 0, so this says that the request carries no
    // integrity yet.
    EXPECT_EQ(parsed(sent[0].bytes).find_attribute(stun::attribute_type::message_integrity).length, 0);
    const auto error = [](int code, const char* realm, const char* nonce) {
        // Captures by value because the returned callback runs after the outer lambda has
        // returned. The captured text pointers refer to literals, which outlast it.
        return [=](stun::message& m) {
            stun::error_info info;
            // STUN stores the hundreds and the rest of the code separately: 438 becomes class 4
            // and number 38.
            info.error_class = uint32_t(code / 100);
            info.number = uint32_t(code % 100);
            const stun::attribute_ref at = stun::begin_attribute(m.attributes, stun::attribute_type::error_code);
            const int32_t old = m.attributes.size();
            stun::set_error_info(m.attributes, at.value_offset(), at.length, info);
            stun::finish_attribute(m.attributes, at, old);
            if (realm)
                addText(m, stun::attribute_type::realm, realm);
            addText(m, stun::attribute_type::nonce, nonce);
        };
    };
    answer(*socket, stun::message_class::error, error(401, "R", "N"));
    ASSERT_EQ(sent.size(), 2u);
    answer(*socket, stun::message_class::error, error(438, nullptr, "N2"));
    ASSERT_EQ(sent.size(), 3u);
    const stun::message third = parsed(sent[2].bytes);
    // This local hides the helper text() for the rest of the test, which is why std_text() does
    // the conversion below.
    qor::string text;
    const stun::attribute_ref user = third.find_attribute(stun::attribute_type::username);
    ASSERT_TRUE(stun::read_text(third.attributes, user.value_offset(), user.length, text));
    EXPECT_EQ(qor_test::std_text(text), "alice");
    const stun::attribute_ref realm = third.find_attribute(stun::attribute_type::realm);
    ASSERT_TRUE(stun::read_text(third.attributes, realm.value_offset(), realm.length, text));
    EXPECT_EQ(qor_test::std_text(text), "R");
    const stun::attribute_ref nonce = third.find_attribute(stun::attribute_type::nonce);
    ASSERT_TRUE(stun::read_text(third.attributes, nonce.value_offset(), nonce.length, text));
    EXPECT_EQ(qor_test::std_text(text), "N2");
    // The size of an HMAC-SHA1 value, so the retry is signed and not merely labelled with the user
    // name.
    EXPECT_EQ(third.find_attribute(stun::attribute_type::message_integrity).length, 20);
    // The same realm again is a failure, not a retry.
    answer(*socket, stun::message_class::error, error(401, "R", "N3"));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(countContaining("\nFailed to allocate relayed address from the TURN server."), 1);
}

TEST_F(MediaSocketTest, DestructionReleasesTheAllocationTwice)
{
    qor::auto_ptr<UdpSocket> socket = relayed();
    sent.clear();
    // Both releases are sent from within the destructor: no tick follows, and none could. No
    // answer can be awaited either, and the second copy covers the loss of the first.
    socket.reset();
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& out : sent) {
        const stun::message refresh = parsed(out.bytes);
        EXPECT_EQ(refresh.method, stun::message_method::refresh);
        const stun::attribute_ref lifetime = refresh.find_attribute(stun::attribute_type::lifetime);
        uint32_t value = 1;
        // `value` starts at 1, so a read that left it untouched would not pass for a lifetime of
        // 0.
        ASSERT_TRUE(stun::read_uint32(refresh.attributes, lifetime.value_offset(), lifetime.length, value));
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(out.remote, qor::network::address::parse("203.0.113.1:3478"));
    }
}
// Sets what the backend reports against the state the socket is in. A ready socket tolerates the
// report "started" without becoming started itself, since that takes start(); the other reports
// listed for it are errors. A started socket stays so while the backend says started and fails
// when it falls back to ready.
TEST_F(MediaSocketTest, TheBackendsStateDecidesTheSockets)
{
    using Backend = Rtp::Bridge::IUdpSocket::State;
    struct Row
    {
        const char* what;
        bool started;
        Backend reported;
        UdpSocket::State expected;
    };
    const Row rows[] = {
        {"ready reports error", false, Backend::Error, UdpSocket::State::Error},
        {"ready reports ready again", false, Backend::Ready, UdpSocket::State::Error},
        {"ready reports started", false, Backend::Started, UdpSocket::State::Ready},
        {"ready reports initializing", false, Backend::Initializing, UdpSocket::State::Error},
        {"started reports started", true, Backend::Started, UdpSocket::State::Started},
        {"started reports ready", true, Backend::Ready, UdpSocket::State::Error},
    };
    for (const Row& row : rows) {
        // A new socket for each row, because Error cannot be left again; make() also points
        // `backend` at the new fake.
        qor::auto_ptr<UdpSocket> socket = make();
        socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
        if (row.started)
            socket->start(qor::network::address::parse("192.0.2.10:5004"),
                          qor::network::address::parse("198.51.100.7:6000"));
        backend->report(row.reported);
        // The report takes effect when the queued work runs, so the state must not be read before
        // this.
        clock.run_ready();
        EXPECT_EQ(socket->state(), row.expected) << row.what;
        // Error is final: nothing is sent any more.
        sent.clear();
        socket->writePacket("x", 1);
        if (row.expected == UdpSocket::State::Error) {
            EXPECT_TRUE(sent.empty()) << row.what;
        }
    }

    // Starting a socket that is no longer ready fails it.
    qor::auto_ptr<UdpSocket> socket = make();
    const qor::network::address local = qor::network::address::parse("192.0.2.10:5004");
    const qor::network::address remote = qor::network::address::parse("198.51.100.7:6000");
    socket->start(local, remote);
    EXPECT_EQ(socket->state(), UdpSocket::State::Started);
    // The second start uses the same addresses as the first; it fails because of the socket's
    // state, not its arguments. A changed destination goes through update() instead.
    socket->start(local, remote);
    EXPECT_EQ(socket->state(), UdpSocket::State::Error);
}
} // namespace

namespace
{
using Rtp::Private::IcePacket;

// The ICE agent's side of a socket: its callback is installed again each time it runs, as the network stream does.
struct IceAgent
{
    explicit IceAgent(UdpSocket& s) : socket(s) { arm(); }
    // The callback holds a pointer to this agent, so the agent must not be moved or copied while
    // it is installed.
    void arm()
    {
        socket.setIceCallback(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                        ++notified;
                                                        // One notification can stand for several packets, so
                                                        // the queue is emptied until it gives a null pointer
                                                        // before the callback is installed again.
                                                        while (qor::auto_ptr<IcePacket> p = socket.popIcePacket())
                                                            taken.push_back(std::move(p));
                                                        arm();
                                                    })));
    }
    UdpSocket& socket;
    int notified = 0;
    std::vector<qor::auto_ptr<IcePacket>> taken;
};

// Builds a packet as the agent would hand it over. The id differs in its last byte, which lets a
// test recognise the packet when it returns. Empty addresses serve where just the id or the
// encoded bytes are wanted.
qor::auto_ptr<IcePacket> icePacket(const char* local, const char* remote,
                                   stun::message_class kind = stun::message_class::request, unsigned char id = 1)
{
    qor::auto_ptr<IcePacket> packet(new IcePacket);
    packet->component = 1;
    packet->localAddress = qor::network::address::parse(local);
    packet->remoteAddress = qor::network::address::parse(remote);
    packet->message.kind = kind;
    packet->message.id.bytes[15] = id;
    // Comes last because it encodes class and id as they are at this moment; a later change to
    // either would not reach the bytes in `received`.
    packet->message.write_short_term(packet->received, "password", true);
    return packet;
}

// The ticks, counted from 1, at which a datagram went to the destination.
std::vector<int> ticksSending(UdpSocket& socket, std::vector<Sent>& sent, const char* destination, int ticks)
{
    std::vector<int> at;
    for (int tick = 1; tick <= ticks; ++tick) {
        // Clears the caller's record at each tick, so after the call `sent` holds just what the
        // final tick produced. Several datagrams to the destination in one tick count once.
        sent.clear();
        socket.tick(1);
        for (const Sent& out : sent)
            if (out.remote == qor::network::address::parse(destination)) {
                at.push_back(tick);
                break;
            }
    }
    return at;
}

TEST_F(MediaSocketTest, IceRequestsAreRetransmittedAndHandedBackWhenTheyTimeOut)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
    socket->start(qor::network::address::parse("192.0.2.10:5004"), qor::network::address::parse("198.51.100.7:6000"));
    IceAgent agent(*socket);
    // The request is queued, not sent: its first copy leaves at the next tick and the others
    // follow the same schedule as a request to the server.
    socket->iceWritePacket(icePacket("192.0.2.10:5004", "198.51.100.7:6000"));
    EXPECT_EQ(lastContaining("\nPacket queued for retransmission.").attribute("Local Address"),
              "ICE: 192.0.2.10:5004\nUDP: 192.0.2.10:5004");
    // A response goes once, at the next tick.
    socket->iceWritePacket(icePacket("192.0.2.10:5004", "198.51.100.8:6000", stun::message_class::success, 2));
    // The 31 ticks serve two checks. The response goes out at the first and is not repeated, while
    // the request to the other address runs through its five copies and times out at the last.
    EXPECT_EQ(ticksSending(*socket, sent, "198.51.100.8:6000", 31), (std::vector<int>{1}));
    clock.run_ready();
    // A request that was not answered comes back to the agent as a packet marked timedOut, with
    // its original id, so the agent can tell which check failed.
    ASSERT_EQ(agent.taken.size(), 1u);
    EXPECT_TRUE(agent.taken[0]->timedOut);
    EXPECT_EQ(agent.taken[0]->message.id.bytes[15], 1);
    EXPECT_EQ(countContaining("\nICE request timed out."), 1);

    socket->iceWritePacket(icePacket("192.0.2.10:5004", "198.51.100.7:6000", stun::message_class::request, 3));
    const std::vector<int> times = ticksSending(*socket, sent, "198.51.100.7:6000", 30);
    EXPECT_EQ(times, (std::vector<int>{1, 3, 7, 15, 23}));
    // The count is still that of the first request; the second one gives up at the tick that
    // follows, its 31st.
    EXPECT_EQ(countContaining("\nICE request timed out."), 1);
    socket->tick(1);
    clock.run_ready();
    EXPECT_EQ(agent.taken.size(), 2u);

    // A local address of no entry: the request comes back failed at once, a response is dropped.
    socket->iceWritePacket(icePacket("192.0.2.99:5004", "198.51.100.7:6000", stun::message_class::request, 4));
    socket->iceWritePacket(icePacket("192.0.2.99:5004", "198.51.100.7:6000", stun::message_class::success, 5));
    EXPECT_EQ(countContaining("\nThe specified local address didn't match any\nentry in the internal table; packet "
                              "discarded."),
              2);
    // No tick comes before this: a request that cannot be sent is handed back at once and not
    // after a time-out. Two packets were logged as discarded but the agent gets one, the request.
    clock.run_ready();
    ASSERT_EQ(agent.taken.size(), 3u);
    EXPECT_TRUE(agent.taken[2]->timedOut);
    EXPECT_EQ(agent.taken[2]->message.id.bytes[15], 4);
}

TEST_F(MediaSocketTest, ResponsesToQueuedChecksReachTheAgentOthersDoNot)
{
    qor::auto_ptr<UdpSocket> socket = make();
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
    socket->start(qor::network::address::parse("192.0.2.10:5004"), qor::network::address::parse("198.51.100.7:6000"));
    IceAgent agent(*socket);
    for (const int id : {1, 2})
        socket->iceWritePacket(icePacket("192.0.2.10:5004", "198.51.100.7:6000", stun::message_class::request,
                                         static_cast<unsigned char>(id)));
    socket->tick(1);
    // The packet is built just to obtain an id equal to that of the second request; cancelling
    // goes by the id alone.
    socket->iceCancelRequest(icePacket("", "", stun::message_class::request, 2)->message.id);
    EXPECT_EQ(countContaining("\nPacket transmission cancelled."), 1);

    const auto reply = [&](stun::message_class kind, unsigned char id) {
        qor::auto_ptr<IcePacket> response = icePacket("", "", kind, id);
        const std::string bytes(reinterpret_cast<const char*>(response->received.data()),
                                size_t(response->received.size()));
        // Longer than the spacing required between incoming Binding requests, so a check sent
        // through this helper is not dropped for coming too soon.
        clock.pass(100ms);
        deliver(*socket, bytes, "198.51.100.7:6000");
        socket->tick(1);
        clock.run_ready();
        return bytes;
    };
    // The response to the queued check ends its retransmissions and carries what its integrity covers.
    const std::string answered = reply(stun::message_class::success, 1);
    ASSERT_EQ(agent.taken.size(), 1u);
    const IcePacket& got = *agent.taken[0];
    // The component and the local address are not part of the bytes delivered; the socket fills
    // them in for the agent.
    EXPECT_EQ(got.component, 1);
    EXPECT_EQ(got.remoteAddress, qor::network::address::parse("198.51.100.7:6000"));
    EXPECT_EQ(got.localAddress, qor::network::address::parse("192.0.2.10:5004"));
    EXPECT_EQ(got.message.check_short_term_integrity(got.covered, "password"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.received.data()), size_t(got.received.size())), answered);
    // Neither request goes out again: the first was answered and the second cancelled. If either
    // were still queued, 30 ticks would show its copies.
    EXPECT_TRUE(ticksSending(*socket, sent, "198.51.100.7:6000", 30).empty());
    // The cancelled request's response, a repeated one and a keep-alive indication are not taken.
    reply(stun::message_class::success, 2);
    reply(stun::message_class::success, 1);
    reply(stun::message_class::indication, 6);
    EXPECT_EQ(agent.taken.size(), 1u);
    // A check from the peer is.
    reply(stun::message_class::request, 7);
    ASSERT_EQ(agent.taken.size(), 2u);
    EXPECT_EQ(agent.taken[1]->message.kind, stun::message_class::request);

    // After the reset nothing queued goes out and checks wait for the next callback.
    socket->iceWritePacket(icePacket("192.0.2.10:5004", "198.51.100.7:6000", stun::message_class::request, 8));
    socket->iceReset();
    // Five ticks suffice, since a request still in the queue would have been sent at the first of
    // them.
    EXPECT_TRUE(ticksSending(*socket, sent, "198.51.100.7:6000", 5).empty());
    reply(stun::message_class::request, 9);
    EXPECT_EQ(agent.taken.size(), 2u);
    agent.arm();
    reply(stun::message_class::request, 10);
    // Two requests came in since the reset, 9 before the callback was installed and 10 after it,
    // and the total rises by one.
    EXPECT_EQ(agent.taken.size(), 3u);
}

// A TURN server passes data to a peer just after a permission for it, so the check is held back
// while CreatePermission goes ahead. The check then travels as the DATA of a Send indication
// addressed to the server.
TEST_F(MediaSocketTest, RelayedChecksGoAfterTheirPermissionAsSendIndications)
{
    qor::auto_ptr<UdpSocket> socket = relayed();
    IceAgent agent(*socket);
    sent.clear();
    socket->iceWritePacket(icePacket("198.51.100.50:49152", "198.51.100.77:7000"));
    EXPECT_EQ(countContaining("\nUpdated Create Permission packet."), 1);
    // The CreatePermission at the next tick, the check five ticks after it was queued.
    std::vector<std::string> kinds;
    std::vector<int> at;
    // The first copy leaves at tick 5 and the usual waits of 2, 4, 8 and 8 lead to 7, 11, 19 and
    // 27. Another 8 make 35, where the check times out, so the loop has to reach that tick.
    for (int tick = 1; tick <= 35; ++tick) {
        sent.clear();
        socket->tick(1);
        for (const Sent& out : sent) {
            EXPECT_EQ(out.remote, qor::network::address::parse("203.0.113.1:3478"));
            const stun::message m = parsed(out.bytes);
            // Limited to the first tick because this permission is not answered here; copies at
            // later ticks are passed over and the expected list keeps its one entry.
            if (m.method == stun::message_method::create_permission && tick == 1) {
                qor::network::address peer;
                const stun::attribute_ref p = m.find_attribute(stun::attribute_type::xor_peer_address);
                ASSERT_TRUE(stun::address_attribute::read(m.attributes, p.value_offset(), p.length, peer));
                // The id needed for decoding is that of the message which carried the address.
                stun::address_attribute::unxor(peer, m.id);
                EXPECT_EQ(peer, qor::network::address::parse("198.51.100.77:7000"));
                kinds.push_back("permission");
            } else if (m.method == stun::message_method::send) {
                EXPECT_EQ(m.kind, stun::message_class::indication);
                const stun::attribute_ref data = m.find_attribute(stun::attribute_type::data);
                // The DATA value is itself a complete STUN message, the agent's check, and is
                // parsed separately from the indication around it.
                stun::message inner = parsed(std::string(
                    reinterpret_cast<const char*>(m.attributes.data() + data.value_offset()), size_t(data.length)));
                EXPECT_EQ(inner.id.bytes[15], 1);
                at.push_back(tick);
            }
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"permission"}));
    EXPECT_EQ(at, (std::vector<int>{5, 7, 11, 19, 27}));
    clock.run_ready();
    ASSERT_EQ(agent.taken.size(), 1u);
    EXPECT_TRUE(agent.taken[0]->timedOut);

    // The same peer again asks for no permission; a second peer asks for both.
    log.clear();
    socket->iceWritePacket(icePacket("198.51.100.50:49152", "198.51.100.77:7000", stun::message_class::request, 2));
    EXPECT_EQ(countContaining("\nUpdated Create Permission packet."), 0);
    socket->iceWritePacket(icePacket("198.51.100.50:49152", "198.51.100.78:7000", stun::message_class::request, 3));
    EXPECT_EQ(countContaining("\nUpdated Create Permission packet."), 1);
    sent.clear();
    socket->tick(1);
    int permissions = 0;
    stun::message granted;
    for (const Sent& out : sent) {
        const stun::message m = parsed(out.bytes);
        if (m.method != stun::message_method::create_permission)
            continue;
        ++permissions;
        granted.method = m.method;
        // Remembered so that the success built below matches this request; with another id it
        // would not stop the retransmissions.
        granted.id = m.id;
        int peers = 0;
        qor::byte_reader reader(m.attributes);
        stun::attribute_entry entry;
        // Walks through the attributes because the peer address occurs more than once. One request
        // names both peers, the earlier one included, rather than a separate request going out for
        // the new one.
        while (stun::read_attribute(reader, entry))
            peers += entry.type == stun::attribute_type::xor_peer_address;
        EXPECT_EQ(peers, 2);
    }
    EXPECT_EQ(permissions, 1);
    // Its success stops the permission request until the refresh.
    granted.kind = stun::message_class::success;
    deliver(*socket, wire(granted));
    // The success is processed at this tick. `sent` is cleared afterwards, so the 30 ticks that
    // follow are judged on their own.
    socket->tick(1);
    sent.clear();
    for (int tick = 0; tick < 30; ++tick)
        socket->tick(1);
    for (const Sent& out : sent)
        EXPECT_NE(parsed(out.bytes).method, stun::message_method::create_permission);
}

TEST_F(MediaSocketTest, ARelayedCheckReachesTheAgentOnTheRelayedCandidate)
{
    qor::auto_ptr<UdpSocket> socket = relayed();
    const qor::network::address peer = qor::network::address::parse("198.51.100.77:7000");
    socket->start(qor::network::address::parse("198.51.100.50:49152"), peer);
    IceAgent agent(*socket);
    sent.clear();
    // A media packet is the way to learn the channel number: it stands in the first two bytes of
    // what is sent.
    socket->writePacket("x", 1);
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t number = uint16_t((uint8_t(sent[0].bytes[0]) << 8) | uint8_t(sent[0].bytes[1]));
    qor::auto_ptr<IcePacket> check = icePacket("", "", stun::message_class::request, 9);
    const std::string inner(reinterpret_cast<const char*>(check->received.data()), size_t(check->received.size()));

    // Through the channel, and as a Data indication; from elsewhere neither is taken.
    stun::message indication;
    indication.kind = stun::message_class::indication;
    indication.method = stun::message_method::data;
    indication.id.bytes[15] = 5;
    addAddress(indication, stun::attribute_type::xor_peer_address, peer, true);
    // The DATA is the check in its encoded form, so its integrity can still be verified after
    // unwrapping.
    UdpSocket::appendData(indication, check->received);
    const std::string wrapped = wire(indication);
    struct Row
    {
        const char* what;
        std::string datagram;
        const char* from;
        bool taken;
    };
    const Row rows[] = {
        {"channel data", channelData(number, inner), "203.0.113.1:3478", true},
        {"data indication", wrapped, "203.0.113.1:3478", true},
        {"data indication from elsewhere", wrapped, "192.0.2.66:3478", false},
    };
    for (const Row& row : rows) {
        agent.taken.clear();
        upper.received.clear();
        // Keeps the checks of successive rows further apart than the spacing for Binding requests,
        // which would otherwise drop the second one.
        clock.pass(100ms);
        deliver(*socket, row.datagram, row.from);
        socket->tick(1);
        clock.run_ready();
        // A check that arrives through the relay is for the agent and must not show up as media as
        // well.
        EXPECT_TRUE(upper.received.empty()) << row.what;
        ASSERT_EQ(agent.taken.size(), row.taken ? 1u : 0u) << row.what;
        if (!row.taken)
            continue;
        EXPECT_EQ(agent.taken[0]->localAddress, qor::network::address::parse("198.51.100.50:49152")) << row.what;
        EXPECT_EQ(agent.taken[0]->remoteAddress, peer) << row.what;
        EXPECT_EQ(agent.taken[0]->message.check_short_term_integrity(agent.taken[0]->covered, "password"), 0)
            << row.what;
    }
    // One entry for the channel row and one for the indication from the server; the row from
    // elsewhere adds none.
    EXPECT_EQ(countContaining("\nReceived relayed packet from the TURN server."), 2);
}
} // namespace
