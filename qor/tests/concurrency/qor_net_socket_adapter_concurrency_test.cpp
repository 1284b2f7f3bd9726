/*
 * Two concurrency tests carry events from a network thread into an owner's message loop. The first
 * drives a flags subscription from a scripted platform whose changes come from a second thread,
 * and releases it while they still arrive. The second sends datagrams through the UDP adapter over
 * real loopback sockets to a blocking echo thread. In both, the test's own thread runs the loop
 * and reads the results, so the callbacks use plain variables; the thread that supplies the events
 * is joined before the test ends.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace ll = qor::network::low_latency;
using qor::network::socket;

// A network thread posts changes without pause while the owner's loop takes them and then lets go: the
// changes before the release arrive, none after it.
TEST(SimpleFlagsChangedConcurrency, ChangesFromAnotherThreadStopAtTheRelease)
{
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    auto platform = std::make_shared<qor::test::scripted_platform>();
    ll::stream_socket s(qor::auto_ptr<ll::stream_socket::abstract_concept>(
        new ll::stream_socket::model<qor::test::scripted_object>(platform)));
    // No lock or atomic guards these three: the callback is expected to run inside dispatch_one or
    // run_ready, on this thread.
    int calls = 0;
    bool released = false;
    int after_release = 0;
    ll::simple_flags_changed subscription = ll::simple_flags_changed::subscribe(
        s, [](ll::stream_socket& socket, ll::flags_changed_callback notify) { return socket->do_start(notify); },
        dispatcher, ll::flags_changed_callback([&](const ll::flags_changed_parameters&) {
            ++calls;
            after_release += released ? 1 : 0;
        }));
    std::atomic<bool> stop{false};
    std::thread network([&] {
        // The mask keeps bits 0, 1 and 6 of the counter, so neighbouring values differ: 3 gives 3,
        // 4 gives 0, 64 gives 0x40.
        for (uint32_t i = 0; !stop.load(); ++i)
            platform->change(i & 0x43);
    });
    while (calls < 1000)
        qor::message_loop::dispatch_one(10);
    subscription.release();
    released = true;
    stop = true;
    network.join();
    // After the join nothing new is posted, so this runs whatever was still queued at the release;
    // a late delivery would be counted before the check.
    qor::test::run_ready();
    EXPECT_EQ(after_release, 0);
}

// Datagrams echoed by a plain socket on another thread, through the UDP adapter over the platform's sockets.
TEST(UdpAdapterConcurrency, RoundTripsThroughTheNetworkThread)
{
    const int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(echo, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(echo, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    // The bind asked for port 0, so the port that the system chose is read back; the connect and
    // the final "stop" both use it.
    socklen_t length = sizeof where;
    ::getsockname(echo, reinterpret_cast<sockaddr*>(&where), &length);
    std::thread echoer([echo] {
        for (;;) {
            char buffer[64];
            sockaddr_in from = {};
            socklen_t from_length = sizeof from;
            const ssize_t n =
                ::recvfrom(echo, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            // A ping cannot be taken for the stop word: even when i is 115, the code of 's', its
            // second byte is 1 and not 't'.
            if (n <= 0 || std::memcmp(buffer, "stop", 4) == 0)
                return;
            ::sendto(echo, buffer, size_t(n), 0, reinterpret_cast<const sockaddr*>(&from), from_length);
        }
    });

    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2::udp_socket s(ll::make_platform_communicator(), qor::network::datagram_socket_options(),
                                              dispatcher);
    s.create([](int32_t) {}, 1);
    s.connect(qor::test::loopback(ntohs(where.sin_port)));
    ASSERT_TRUE(
        qor::message_loop::run_until(qor::callback<bool()>([&s] { return s.state() == socket::connected; }), 20000));
    int echoed = 0;
    for (int i = 0; i < 300; ++i) {
        const unsigned char ping[8] = {uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(s.write(qor::array_const_ref<unsigned char>(ping, 8)), 8);
        bool done = false;
        // Being readable is not yet the wanted echo, so the loop asks for a new notification until
        // 8 bytes with this round's number arrive. The number wraps, 256 being sent as 0, but
        // still differs from its neighbours.
        while (!done) {
            bool readable = false;
            s.notify_can_read([&readable](int32_t) { readable = true; });
            ASSERT_TRUE(qor::message_loop::run_until(qor::callback<bool()>([&readable] { return readable; }), 20000));
            unsigned char back[8];
            done = s.read(back) == 8 && back[0] == uint8_t(i);
        }
        ++echoed;
    }
    EXPECT_EQ(echoed, 300);
    ::sendto(echo, "stop", 4, 0, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    // The datagram sent to the socket's own address wakes the blocking recvfrom and ends the
    // thread, which uses the descriptor until then; hence the close after the join.
    echoer.join();
    ::close(echo);
}
} // namespace
