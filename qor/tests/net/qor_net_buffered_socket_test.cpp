/*
 * These tests check how a buffered socket takes writes whole, passes them on as the socket below
 * finds room, and drains or drops the rest when it closes. Most use a scripted socket whose room
 * and state the test sets by hand; events posted to the dispatcher arrive when run_ready is
 * called, so the order is set, act, run, check. The last test sends a large stream over real TCP
 * to a slow reader and compares digests.
 */
#include "core/qor_message_loop.h"
#include "crypto/qor_hash_sha2.h"
#include "net/qor_net_buffered_socket.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using qor::auto_ptr;
using qor::network::address;
using qor::network::buffered_socket;
using qor::network::socket;
using qor::test::scripted_socket;

std::string random_bytes(size_t n)
{
    // The seed is fixed, so equal sizes give equal bytes and a failure can be repeated.
    std::mt19937 random(11);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

// A buffered socket over a scripted one, connected, with the owner's state notifications recorded.
struct buffered_over_scripted
{
    // The callback captures this, so the object must stay where it was built and must not be
    // copied or moved. The initialisers rely on the order of the members: below needs the
    // dispatcher, and s takes over below.
    explicit buffered_over_scripted(int32_t room)
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>()),
          below(new scripted_socket(dispatcher)),
          s(auto_ptr<socket>(below))
    {
        // room is the number of bytes the scripted socket still accepts: with 4000, a write of
        // 10000 leaves 6000 in the buffer above it.
        below->room = room;
        EXPECT_EQ(s.create(socket::notify_callback([this](int32_t id) {
                               ids.push_back(id);
                               states.push_back(qor_test::std_text(socket::socket_state_name(s.state())));
                           }),
                           4),
                  0);
        s.connect(address::parse("192.0.2.1:5060"));
        below->set_state(socket::connected);
        // Delivers the connection events. What they recorded is cleared afterwards, so a test sees
        // only the notifications it causes itself.
        qor::test::run_ready();
        EXPECT_EQ(s.state(), socket::connected);
        states.clear();
        ids.clear();
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    // Owned by the buffered socket.
    scripted_socket* below;
    buffered_socket s;
    std::vector<std::string> states;
    std::vector<int32_t> ids;
};

TEST(BufferedSocket, TakesEveryWriteWholeAndReleasesALargeBufferOnceDrained)
{
    buffered_over_scripted t(4000);
    const std::string data = random_bytes(10000);
    EXPECT_EQ(t.s.write(qor::test::bytes_of(data)), 10000);
    EXPECT_EQ(t.below->written.size(), 4000u);
    EXPECT_EQ(t.s.buffered_bytes(), 6000);
    EXPECT_GT(t.s.buffer_capacity(), buffered_socket::kept_capacity);
    EXPECT_TRUE(t.below->can_write_armed());
    EXPECT_EQ(t.below->can_write_requests, 1);

    // A write while a notification waits tries the socket below at once and arms nothing more.
    t.below->room = 50;
    // The free 50 bytes go to the oldest buffered data, and "tail" queues behind it. That leaves
    // 10004 - 4050 = 5954 bytes, which the two rounds of 4000 below finish. Sending "tail" first
    // would break the order of the stream.
    EXPECT_EQ(t.s.write(qor::test::bytes_of("tail")), 4);
    EXPECT_EQ(t.below->written.size(), 4050u);
    EXPECT_EQ(t.below->can_write_requests, 1);

    t.below->make_room(4000);
    qor::test::run_ready();
    EXPECT_EQ(t.below->written.size(), 8050u);
    EXPECT_EQ(t.below->can_write_requests, 2);
    t.below->make_room(4000);
    qor::test::run_ready();
    EXPECT_EQ(t.below->written, data + "tail");
    EXPECT_EQ(t.s.buffered_bytes(), 0);
    EXPECT_EQ(t.s.buffer_capacity(), 0) << "a drained buffer above 2048 bytes is released";
    EXPECT_FALSE(t.below->can_write_armed());
    EXPECT_TRUE(t.states.empty());

    // A small buffer stays for the next burst.
    t.below->room = 1000;
    // Only 500 of the 1500 bytes have to be buffered, so the capacity stays within kept_capacity
    // and is kept after the drain.
    EXPECT_EQ(t.s.write(qor::test::bytes_of(std::string(1500, 'y'))), 1500);
    t.below->make_room(1000);
    qor::test::run_ready();
    EXPECT_EQ(t.s.buffered_bytes(), 0);
    EXPECT_GT(t.s.buffer_capacity(), 0);
    EXPECT_LE(t.s.buffer_capacity(), buffered_socket::kept_capacity);
}

TEST(BufferedSocket, CanWriteIsPostedAtOnceWhileConnectedAndWithdrawnByDisconnect)
{
    buffered_over_scripted t(0);
    EXPECT_EQ(t.s.write(qor::test::bytes_of("full")), 4);
    std::vector<int32_t> fired;
    // The notification comes although the socket below has no room, because the buffered socket
    // itself can take another write at any time while connected.
    t.s.notify_can_write([&fired](int32_t id) { fired.push_back(id); });
    qor::test::run_ready();
    EXPECT_EQ(fired, (std::vector<int32_t>{4})) << "even while the buffer holds bytes";

    buffered_over_scripted u(100);
    u.s.notify_can_write([&fired](int32_t id) { fired.push_back(10 + id); });
    u.s.notify_can_write([&fired](int32_t id) { fired.push_back(20 + id); });
    // The buffer is empty here, so the close goes straight through and the owner hears
    // "Disconnected" without "Disconnecting" before it. The withdrawn callbacks would have added
    // 14 and 24 to the list.
    u.s.disconnect();
    qor::test::run_ready();
    EXPECT_EQ(fired, (std::vector<int32_t>{4})) << "disconnect withdrew both";
    EXPECT_EQ(u.s.state(), socket::disconnected);
    EXPECT_EQ(u.below->disconnects, 1);
    u.s.notify_can_write([&fired](int32_t id) { fired.push_back(30 + id); });
    qor::test::run_ready();
    EXPECT_EQ(fired.size(), 1u) << "nothing while not connected";
    EXPECT_EQ(u.s.write(qor::test::bytes_of("late")), 0);
    EXPECT_EQ(u.states, (std::vector<std::string>{"Disconnected"}));
}

TEST(BufferedSocket, DisconnectDrainsTheBufferBeforeItCloses)
{
    buffered_over_scripted t(4000);
    const std::string data = random_bytes(10000);
    ASSERT_EQ(t.s.write(qor::test::bytes_of(data)), 10000);
    t.s.disconnect();
    EXPECT_EQ(t.s.state(), socket::disconnecting);
    EXPECT_EQ(t.below->disconnects, 0);
    EXPECT_EQ(t.s.write(qor::test::bytes_of("refused")), 0) << "nothing is taken while closing";
    // A second disconnect during the drain changes nothing: the owner still hears "Disconnecting"
    // once, and the socket below is closed once.
    t.s.disconnect();
    // 6000 bytes are waiting, so the first 3000 leave the close pending and the second 3000
    // complete it. Only then is the socket below disconnected.
    t.below->make_room(3000);
    qor::test::run_ready();
    EXPECT_EQ(t.s.state(), socket::disconnecting);
    t.below->make_room(3000);
    qor::test::run_ready();
    EXPECT_EQ(t.below->written, data);
    EXPECT_EQ(t.below->disconnects, 1);
    EXPECT_EQ(t.s.state(), socket::disconnected);
    EXPECT_EQ(t.s.buffer_capacity(), 0);
    EXPECT_EQ(t.states, (std::vector<std::string>{"Disconnecting", "Disconnected"}));
    EXPECT_EQ(t.ids, (std::vector<int32_t>{4, 4}));
}

TEST(BufferedSocket, AStuckCloseGivesUpAfterTheConnectTimeOutAndSaysHowMuchWasDropped)
{
    // Declared first, so the clock outlives the sockets that are timed by it.
    qor::test::manual_clock clock;
    buffered_over_scripted t(4000);
    qor_test::incident_recorder recorder;
    ASSERT_EQ(t.s.write(qor::test::bytes_of(random_bytes(10000))), 10000);
    t.s.disconnect();
    // Stops one millisecond short of the limit of 15000, then steps onto it, which pins the
    // time-out exactly. No run_ready follows: advancing the clock is enough for the close and its
    // notification.
    clock.advance(14999ms);
    EXPECT_EQ(t.s.state(), socket::disconnecting);
    clock.advance(1ms);
    EXPECT_EQ(t.s.state(), socket::disconnected);
    EXPECT_EQ(t.below->disconnects, 1);
    EXPECT_EQ(t.s.buffer_capacity(), 0);
    std::vector<qor_test::logged_entry> warnings;
    // Other code may log while the recorder is active, so only messages that begin with the class
    // name are counted.
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message.rfind("qor::network::buffered_socket::", 0) == 0)
            warnings.push_back(e);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, qor::incident::level::warning);
    EXPECT_EQ(warnings[0].message,
              "qor::network::buffered_socket::disconnect\nThe close timed out; unsent bytes dropped.");
    // 10000 bytes written less the 4000 that the socket below took.
    EXPECT_EQ(warnings[0].attribute("Dropped Bytes"), "6000");
    EXPECT_EQ(warnings[0].attribute("Socket Id"), "4");
    EXPECT_EQ(t.states, (std::vector<std::string>{"Disconnecting", "Disconnected"}));
}

TEST(BufferedSocket, FollowsTheSocketBelowAndPassesTheRestThrough)
{
    buffered_over_scripted t(4000);
    ASSERT_EQ(t.s.write(qor::test::bytes_of(random_bytes(10000))), 10000);
    t.s.disconnect();
    // The socket below fails while the buffer drains: the owner hears Error once, and the rest is dropped.
    t.below->set_state(socket::error);
    qor::test::run_ready();
    EXPECT_EQ(t.s.state(), socket::error);
    EXPECT_EQ(t.s.buffered_bytes(), 0);
    EXPECT_EQ(t.states, (std::vector<std::string>{"Disconnecting", "Error"}));
    // The buffered socket hands on the error of the socket below, here the text of the scripted
    // one.
    qor::error_stack errors;
    t.s.append_errors(errors);
    ASSERT_EQ(errors.entries.size(), 1);
    EXPECT_EQ(qor_test::std_text(errors.entries[0].text), "scripted");

    // The fixture always connects, so the checks of the state before a connection need a socket of
    // their own.
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    auto* below = new scripted_socket(dispatcher);
    buffered_socket s{auto_ptr<socket>(below)};
    EXPECT_EQ(s.sender().get(), dispatcher.get());
    EXPECT_EQ(s.create(socket::notify_callback([](int32_t) {}), 9), 0);
    EXPECT_EQ(s.id(), 9);
    EXPECT_EQ(s.state(), socket::not_connected);
    s.set_local_address(address::parse("10.0.0.1:5000"));
    address local;
    EXPECT_TRUE(s.get_local_host(local));
    EXPECT_EQ(local, address::parse("10.0.0.1:5000"));
    int traffic = 0;
    s.set_traffic_callback([&traffic](int32_t, int32_t) { ++traffic; });
    below->traffic(1, 0);
    EXPECT_EQ(traffic, 1);
    EXPECT_EQ(s.write(qor::test::bytes_of("x")), 0) << "nothing is buffered before the connection";
    EXPECT_EQ(s.buffer_capacity(), 0);
    // A second create on the same socket is refused with 2 and puts it into the error state.
    EXPECT_EQ(s.create(socket::notify_callback([](int32_t) {}), 9), 2);
    EXPECT_EQ(s.state(), socket::error);
}

TEST(BufferedSocketPeers, ASlowReaderGetsEveryByteOfADrainedClose)
{
    qor::test::temp_folder folder;
    const std::string digest_file = folder.path("digest");
    // Reads nothing for a second, then hashes the stream; its small receive buffer keeps the rest with us.
    qor::test::peer reader({.command = {"socat", "-d", "-d", "-u", "TCP4-LISTEN:{port},bind=127.0.0.1,rcvbuf=4096",
                                        "SYSTEM:sleep 1; sha256sum > " + digest_file},
                            .package = "socat",
                            .ready = qor::test::peer::prints("listening on")});
    QOR_START_PEER(reader);
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::stream_socket_options options;
    buffered_socket s{auto_ptr<socket>(new qor::network::communicator2::tcp_socket(
        qor::network::low_latency::make_platform_communicator(), options, dispatcher))};
    std::vector<std::string> states;
    s.create(socket::notify_callback(
                 [&](int32_t) { states.push_back(qor_test::std_text(socket::socket_state_name(s.state()))); }),
             1);
    s.connect(qor::test::loopback(reader.port()));
    // Runs the message loop until the condition holds or the limit is reached; the result is false
    // in the second case, which ends the test through ASSERT_TRUE.
    const auto pump_until = [](const std::function<bool()>& done) {
        return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), 30000);
    };
    const auto heard = [&states](const char* state) { return !states.empty() && states.back() == state; };
    ASSERT_TRUE(pump_until([&] { return heard("Connected"); }));

    const std::string data = random_bytes(4 << 20);
    ASSERT_EQ(s.write(qor::test::bytes_of(data)), int32_t(data.size()));
    // 4 MiB is meant to exceed what the system takes while the reader sleeps, so part of the
    // stream must still be in our buffer when disconnect is called. Without that the drain would
    // not be exercised.
    EXPECT_GT(s.buffered_bytes(), 0);
    s.disconnect();
    EXPECT_EQ(s.state(), socket::disconnecting);
    ASSERT_TRUE(pump_until([&] { return heard("Disconnected"); }));
    EXPECT_EQ(states, (std::vector<std::string>{"Connecting", "Connected", "Disconnecting", "Disconnected"}));

    qor::hash::sha256::computer_optimized hash;
    // If the close dropped even one byte of the tail, this digest would differ from the reader's.
    hash.update(qor::test::bytes_of(data));
    qor::string expected;
    expected.append_hex(hash.finish().view(), true);
    // The reader ends once it has the whole stream; its digest file appears then.
    for (int i = 0; i < 300 && qor::test::read_file(digest_file).size() < 64; ++i)
        std::this_thread::sleep_for(100ms);
    // sha256sum prints 64 hexadecimal digits and then a file name, so only the digits are
    // compared. The wait above looks for the same 64 characters, for up to 30 seconds.
    EXPECT_EQ(qor::test::read_file(digest_file).substr(0, 64), qor_test::std_text(expected));
}
} // namespace
