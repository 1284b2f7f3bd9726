/*
 * Tests the low-latency sockets over real kernel sockets, mostly on loopback. A communicator makes
 * datagram, stream and listening sockets in named groups, and each test calls their do_ functions
 * directly, then looks at result codes, state flags, recorded errors, kernel options and logged
 * incidents. Network threads work beside the test, so results that depend on them are polled for
 * with a deadline. Later parts cover text names, marking of traffic, the lifetime of groups, and
 * multicast, which runs in a child process inside a network namespace.
 */
#include "core/qor_exception.h"
#include "core/qor_posix_error.h"
#include "net/qor_net_socket_error.h"
#include "qor_net_sockets_platform.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
using qor::auto_ptr;
using qor::optional;
using qor::string;
using qor::network::address;
namespace ll = qor::network::low_latency;
namespace platform = qor::network::low_latency::platform;
using record = platform::socket_group_manager::registered_socket;

// The limit for one wait, 20 seconds. A passing test goes on as soon as the condition holds; the
// limit is spent only by a failing one.
constexpr int patience_ms = 20000;

address loopback4(uint16_t port = 0)
{
    address a;
    a.ipv4 = 0x7F000001;
    a.port = port;
    return a;
}

address loopback6(uint16_t port = 0)
{
    address a;
    // The last of the eight 16-bit groups is 1 and the others stay zero, which is ::1.
    a.ipv6.groups[7] = 1;
    a.port = port;
    return a;
}

// Reaches through the type-erased interface to the platform socket and its record. The cast to a
// reference throws std::bad_cast if another implementation is behind the interface. The descriptor
// still belongs to the socket: use it to poll and to read options, not to close it.
int descriptor_of(ll::datagram_socket::abstract_concept& s)
{
    return dynamic_cast<ll::datagram_socket::model<platform::datagram_socket>&>(s).object().record()->socket;
}
int descriptor_of(ll::stream_socket::abstract_concept& s)
{
    return dynamic_cast<ll::stream_socket::model<platform::stream_socket>&>(s).object().record()->socket;
}
int descriptor_of(ll::stream_socket::listener::abstract_concept& s)
{
    return dynamic_cast<ll::stream_socket::listener::model<platform::stream_socket::listener>&>(s)
        .object()
        .record()
        ->socket;
}

// Waits until the descriptor is ready for the events.
bool wait_ready(int descriptor, short events)
{
    pollfd p = {descriptor, events, 0};
    // Exactly one descriptor is asked about, so 1 means ready; 0 is the timeout and -1 an error.
    // The kernel also reports POLLERR and POLLHUP without being asked.
    return ::poll(&p, 1, patience_ms) == 1;
}

// Calls the condition on the test's thread about once a millisecond. It is checked before the
// clock, so a condition that already holds succeeds without a sleep. The condition may have
// effects of its own, such as reading or sending datagrams, and some callers rely on that.
bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int option(int descriptor, int level, int name)
{
    // Keeps -1 if the call fails, which then also spoils the caller's comparison. Fits options of
    // the size of an int.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(descriptor, level, name, &value, &length), 0);
    return value;
}

uint16_t local_port(ll::datagram_socket::abstract_concept& s)
{
    const ll::endpoints e = s.do_endpoints();
    EXPECT_FALSE(e.failed);
    // Port 0 stands for an unknown local endpoint, which no bound socket has.
    return e.local ? e.local->port : 0;
}

// A view without ownership. A temporary string passed here lives until the end of the full
// expression, which covers the write call it is an argument of; the view must not be stored.
qor::array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                               int32_t(text.size()));
}

std::vector<std::string> error_texts(qor::array<qor::error_stack::entry> errors)
{
    std::vector<std::string> texts;
    for (const qor::error_stack::entry& e : errors) {
        // The domain tells at which layer an entry was made, so the same text can appear twice:
        // "QOR-SOCKET|bind()" and "POSIX-SOCKET|bind()".
        texts.push_back(qor_test::std_text(e.error.domain->name()) + "|" + qor_test::std_text(e.text));
    }
    return texts;
}

// What the request functions logged, without the groups' own thread incidents.
std::vector<qor_test::logged_entry> request_entries(const qor_test::incident_recorder& recorder)
{
    // rfind with position 0 tests for a beginning. "...socket_group_manager::listen_datagram" is
    // kept, while "...socket_group_manager::shared::shared" is dropped, because group threads log
    // at times the test does not control.
    const std::string prefix = "qor::network::low_latency::platform::socket_group_manager::";
    std::vector<qor_test::logged_entry> kept;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message.rfind(prefix, 0) == 0 && e.message.rfind(prefix + "shared::", 0) != 0)
            kept.push_back(e);
    return kept;
}

// The first argument decides whether a failed read or write puts the socket into the error state;
// the second is an index into the communicator's table of type-of-service bytes.
ll::datagram_options udp(bool fail_on_io_error = false, int32_t traffic_class = 0)
{
    ll::datagram_options o;
    o.fail_on_io_error = fail_on_io_error;
    o.traffic_class = traffic_class;
    return o;
}

class LowLatencySockets : public ::testing::Test
{
protected:
    // A listener on loopback and a client connected to it, both with the options.
    void connect_pair(const ll::stream_options& tcp, auto_ptr<ll::stream_socket::listener::abstract_concept>& listener,
                      auto_ptr<ll::stream_socket::abstract_concept>& client)
    {
        // Listens on port 0, so the real port has to be read back before the client can connect.
        // The assertions here leave only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        listener = communicator.listen_stream(loopback4(), tcp, "S");
        ASSERT_TRUE(listener);
        const ll::endpoint where = listener->do_endpoint();
        ASSERT_FALSE(where.failed);
        client = communicator.connect_stream(optional<address>(), *where.local, tcp, "S");
        ASSERT_TRUE(client);
    }

    // A new one for each test, so groups with the same name in two tests have nothing in common.
    platform::communicator communicator;
};

TEST_F(LowLatencySockets, OversizedDatagramGivesMessageTooLongAndTheSocketStaysUsable)
{
    // Failing on I/O errors is switched on, so the flag check below shows that a datagram that
    // does not fit is not counted as such an error.
    auto_ptr<ll::datagram_socket::abstract_concept> receiver =
        communicator.listen_datagram(loopback4(), udp(true), "G");
    auto_ptr<ll::datagram_socket::abstract_concept> sender = communicator.listen_datagram(loopback4(), udp(true), "G");
    ASSERT_TRUE(receiver && sender);
    const address to = loopback4(local_port(*receiver));
    ASSERT_EQ(sender->do_write(bytes_of(std::string(100, 'x')), &to).code, ll::result_code::no_error);
    unsigned char small[10];
    ASSERT_TRUE(wait_ready(descriptor_of(*receiver), POLLIN));
    // 100 bytes do not fit into 10. The length is 0, so the cut-off beginning is not offered as
    // data, and the datagram is used up: the next read gives "hello" and not the rest.
    const ll::io_result too_long = receiver->do_read(small, nullptr);
    EXPECT_EQ(too_long.code, ll::result_code::message_too_long);
    EXPECT_EQ(too_long.length, 0);
    EXPECT_EQ(receiver->do_flags() & ll::socket_flags::error, 0u);

    ASSERT_EQ(sender->do_write(bytes_of("hello"), &to).code, ll::result_code::no_error);
    ASSERT_TRUE(wait_ready(descriptor_of(*receiver), POLLIN));
    address source;
    const ll::io_result read = receiver->do_read(small, &source);
    EXPECT_EQ(read.code, ll::result_code::no_error);
    EXPECT_EQ(read.length, 5);
    EXPECT_EQ(source.port, local_port(*sender));
    // Nothing is left in the queue. The result leaves its flag behind, which marks the socket as
    // waiting for data.
    EXPECT_EQ(receiver->do_read(small, nullptr).code, ll::result_code::would_block);
    EXPECT_NE(receiver->do_flags() & ll::socket_flags::read_would_block, 0u);
}

// A read that would block waits for the next datagram without a turn of the network thread; datagrams that
// came while nobody waited are read, and the one after them is heard of again.
TEST_F(LowLatencySockets, EveryDatagramAfterAReadThatWouldBlockIsNotified)
{
    auto_ptr<ll::datagram_socket::abstract_concept> receiver = communicator.listen_datagram(loopback4(), udp(), "W");
    auto_ptr<ll::datagram_socket::abstract_concept> sender = communicator.listen_datagram(loopback4(), udp(), "W");
    ASSERT_TRUE(receiver && sender);
    std::atomic<int> notified{0};
    receiver->do_start(ll::flags_changed_callback([&notified](const ll::flags_changed_parameters&) { ++notified; }));
    // Registration is done by the network thread some time after do_start. Waiting for it makes
    // sure that the rounds test notifications of a registered socket.
    ASSERT_TRUE(eventually([&] { return (receiver->do_flags() & record::registered) != 0; }));
    const address to = loopback4(local_port(*receiver));
    unsigned char buffer[16];
    int sent = 0;
    int read = 0;
    for (int round = 0; round < 60; ++round) {
        // Taken before the write, since the notification may arrive before the write returns. A
        // value taken later could already include it, and the wait would run into its limit.
        const int before = notified.load();
        // Every third round a second datagram follows at once, often while the first is being read.
        for (int k = 0; k < (round % 3 == 0 ? 2 : 1); ++k, ++sent)
            ASSERT_EQ(sender->do_write(bytes_of("ping"), &to).code, ll::result_code::no_error);
        ASSERT_TRUE(eventually([&] { return notified.load() > before; })) << "round " << round;
        // Reads on until the socket has nothing more. Stopping after one datagram would leave the
        // socket out of the would-block state that the next notification depends on.
        while (receiver->do_read(buffer, nullptr).code == ll::result_code::no_error)
            ++read;
        EXPECT_NE(receiver->do_flags() & ll::socket_flags::read_would_block, 0u);
    }
    // The second datagram of a round may be read in that round or in a later one, so the totals
    // are compared at the end. 20 of the 60 rounds send two, which makes 80 in all.
    ASSERT_TRUE(eventually([&] {
        while (receiver->do_read(buffer, nullptr).code == ll::result_code::no_error)
            ++read;
        return read == sent;
    }));
}

TEST_F(LowLatencySockets, StreamReadAfterFinIsEndOfStream)
{
    auto_ptr<ll::stream_socket::listener::abstract_concept> listener;
    auto_ptr<ll::stream_socket::abstract_concept> client;
    ASSERT_NO_FATAL_FAILURE(connect_pair(ll::stream_options(), listener, client));
    // A loopback handshake is over before connect returns: no outcome is left for the network thread.
    const uint32_t connecting = ll::socket_flags::write_would_block | record::write_interest | record::connecting;
    // Neither interest in writing nor a pending connect may be left, and the connect must not have
    // failed.
    EXPECT_EQ(client->do_flags() & (connecting | ll::socket_flags::error), 0u);
    ASSERT_TRUE(wait_ready(descriptor_of(*listener), POLLIN));
    auto accepted = listener->accept();
    ASSERT_EQ(accepted.second, ll::result_code::no_error);
    ASSERT_TRUE(accepted.first);
    EXPECT_NE(accepted.first->do_query_platform(platform::stream_socket::platform_type), nullptr);
    // An identifier that differs from the platform's own gives null, so a caller can ask without
    // knowing which implementation it holds.
    const uint8_t other[16] = {};
    EXPECT_EQ(accepted.first->do_query_platform(other), nullptr);
    // One client connected, so the queue of the listener is empty after the first accept.
    EXPECT_EQ(listener->accept().second, ll::result_code::would_block);

    ASSERT_TRUE(wait_ready(descriptor_of(*client), POLLOUT));
    ASSERT_EQ(client->do_write(bytes_of("abc")).length, 3);
    // Ends the client's sending direction behind the three bytes. The peer first reads these and
    // then sees the end.
    EXPECT_NE(client->do_finish_write() & record::write_finished, 0u);
    unsigned char buffer[16];
    ASSERT_TRUE(wait_ready(descriptor_of(*accepted.first), POLLIN));
    // A read into no room is no end of the stream.
    const ll::io_result nothing = accepted.first->do_read(qor::array_ref<unsigned char>(buffer, 0));
    EXPECT_EQ(nothing.code, ll::result_code::no_error);
    EXPECT_EQ(accepted.first->do_flags() & record::end_of_stream, 0u);
    EXPECT_EQ(accepted.first->do_read(buffer).length, 3);
    // The descriptor is readable again although no data came: the kernel reports the end of the
    // stream as readable.
    ASSERT_TRUE(wait_ready(descriptor_of(*accepted.first), POLLIN));
    const ll::io_result end = accepted.first->do_read(buffer);
    // For streams this code stands for the end, together with length 0 and the end_of_stream flag.
    // It is no failure, so the error flag stays clear.
    EXPECT_EQ(end.code, ll::result_code::message_too_long);
    EXPECT_EQ(end.length, 0);
    EXPECT_NE(accepted.first->do_flags() & record::end_of_stream, 0u);
    EXPECT_EQ(accepted.first->do_flags() & ll::socket_flags::error, 0u);
}

TEST_F(LowLatencySockets, NoDelayAsksTheKernelToSendSmallSegmentsAtOnce)
{
    // Both values are tried, so an option that is always set, or never, fails one of the two
    // rounds.
    for (const bool no_delay : {false, true}) {
        SCOPED_TRACE(no_delay ? "without delay" : "by default");
        ll::stream_options tcp;
        tcp.no_delay = no_delay;
        auto_ptr<ll::stream_socket::listener::abstract_concept> listener;
        auto_ptr<ll::stream_socket::abstract_concept> client;
        ASSERT_NO_FATAL_FAILURE(connect_pair(tcp, listener, client));
        EXPECT_EQ(option(descriptor_of(*client), IPPROTO_TCP, TCP_NODELAY) != 0, no_delay);
        ASSERT_TRUE(wait_ready(descriptor_of(*listener), POLLIN));
        // The accepted socket is not configured by the test; what it shows comes from the options
        // given to the listener.
        auto accepted = listener->accept();
        ASSERT_TRUE(accepted.first);
        EXPECT_EQ(option(descriptor_of(*accepted.first), IPPROTO_TCP, TCP_NODELAY) != 0, no_delay) << "inherited";
    }
}

TEST_F(LowLatencySockets, SetErrorTwiceNotifiesOnceAndKeepsTheFirstErrors)
{
    auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.listen_datagram(loopback4(), udp(), "E");
    ASSERT_TRUE(s);
    std::atomic<int> notified{0};
    s->do_start(ll::flags_changed_callback([&notified](const ll::flags_changed_parameters&) { ++notified; }));
    // Builds a stack of one entry, so the code alone tells later whose errors were kept.
    const auto errors_of = [](int32_t code) {
        qor::array<qor::error_stack::entry> e;
        e.push_back(
            qor::error_stack::entry{qor::posix::network::socket_error::make(code), QOR_LOCATION, string("first")});
        return e;
    };
    s->do_set_error(errors_of(EPIPE));
    // Waits for the first notification, so that the one from a second error could not be merged
    // with it and stay unseen.
    ASSERT_TRUE(eventually([&] { return notified.load() >= 1; }));
    // The socket already has an error: EIO is dropped and posts nothing. The expected total is one
    // for EPIPE and two for the explicit posts; a notification for EIO would show as a fourth.
    s->do_set_error(errors_of(EIO));
    // One post per awaited notification: two posts in a row may be delivered in one turn or in two.
    s->do_post_flags_changed();
    ASSERT_TRUE(eventually([&] { return notified.load() >= 2; }));
    // One more turn of the thread: nothing else is pending.
    s->do_post_flags_changed();
    ASSERT_TRUE(eventually([&] { return notified.load() >= 3; }));
    EXPECT_EQ(notified.load(), 3);
    qor::array<qor::error_stack::entry> kept;
    s->do_errors(kept);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].error.code, EPIPE);
    EXPECT_NE(s->do_flags() & ll::socket_flags::error, 0u);
}

TEST_F(LowLatencySockets, DatagramFailuresAreRecordedOnlyWhenFailingOnIoErrors)
{
    for (bool fail : {false, true}) {
        auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.listen_datagram(loopback4(), udp(fail), "F");
        ASSERT_TRUE(s);
        // An address without name, IP or port. The send fails with EAFNOSUPPORT, which needs no
        // network and no peer.
        const address nowhere;
        EXPECT_EQ(s->do_write(bytes_of("x"), &nowhere).code, ll::result_code::general);
        qor::array<qor::error_stack::entry> errors;
        s->do_errors(errors);
        // The caller learns of the failure from the result either way. Without the option the
        // socket keeps no trace of it and can be used for the next datagram.
        if (!fail) {
            EXPECT_EQ(s->do_flags() & ll::socket_flags::error, 0u);
            EXPECT_EQ(errors.size(), 0);
            continue;
        }
        EXPECT_NE(s->do_flags() & ll::socket_flags::error, 0u);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].error.code, EAFNOSUPPORT);
        EXPECT_EQ(qor_test::std_text(errors[0].text), "sendto()");
    }
}

TEST_F(LowLatencySockets, DestinationsThatLinuxTakesForTheLocalHostAreRefused)
{
    // A listener on every address of the port, which these would reach.
    auto_ptr<ll::stream_socket::listener::abstract_concept> l =
        communicator.listen_stream(optional<address>(), ll::stream_options(), "W");
    const uint16_t port = l->do_endpoint().local->port;
    // Takes the address by value, so the originals keep port 0.
    const auto with_port = [port](address a) {
        a.port = port;
        return a;
    };
    // Has a name that was never resolved and no IP. Passed on as it is, it would look to the
    // kernel like the unspecified address.
    address name_only;
    name_only.host = "unresolved.test";
    address any_v4;
    address zero_net;
    zero_net.ipv4 = 0x00010203;
    address mapped_zero_net;
    ASSERT_TRUE(qor::network::ipv6_address::parse("::ffff:0.0.0.1", mapped_zero_net.ipv6));
    for (const address& to :
         {with_port(name_only), with_port(any_v4), with_port(zero_net), with_port(mapped_zero_net)}) {
        SCOPED_TRACE(qor_test::std_text(to.text()));
        auto_ptr<ll::stream_socket::abstract_concept> stream =
            communicator.connect_stream(optional<address>(), to, ll::stream_options(), "W");
        // A refused destination still gives a socket, in the error state, so the caller finds the
        // reason in the same way as for a failed connect.
        ASSERT_TRUE(stream);
        EXPECT_NE(stream->do_flags() & ll::socket_flags::error, 0u);
        qor::array<qor::error_stack::entry> errors;
        stream->do_errors(errors);
        ASSERT_FALSE(errors.empty());
        // The last entry carries the error code of the system; entries in front of it belong to
        // the layers above.
        EXPECT_EQ(errors.back().error.code, EADDRNOTAVAIL);
        EXPECT_EQ(qor_test::std_text(errors.back().text), "connect()");

        auto_ptr<ll::datagram_socket::abstract_concept> datagram =
            communicator.listen_datagram(optional<address>(), udp(true), "W");
        EXPECT_EQ(datagram->do_write(bytes_of("x"), &to).code, ll::result_code::general);
        errors.clear();
        datagram->do_errors(errors);
        ASSERT_FALSE(errors.empty());
        // A destination with neither a name nor an IP is no destination at all.
        EXPECT_EQ(errors.back().error.code, to.unspecified() ? EAFNOSUPPORT : EADDRNOTAVAIL);
    }
    // No connection is waiting on the listener, which shows that the refusals came before the
    // kernel was asked to connect. The descriptor is used directly, without the flags of the
    // listener.
    EXPECT_LT(::accept4(descriptor_of(*l), nullptr, nullptr, SOCK_NONBLOCK), 0);
}

TEST_F(LowLatencySockets, PortUnreachableDoesNotFailTheNextDatagramRead)
{
    auto_ptr<ll::datagram_socket::abstract_concept> closed = communicator.listen_datagram(loopback4(), udp(), "U");
    const address gone = loopback4(local_port(*closed));
    // Frees the port after its number was read, so that the datagram goes to a loopback port where
    // nothing is bound.
    closed.reset();
    auto_ptr<ll::datagram_socket::abstract_concept> s =
        communicator.connect_datagram(loopback4(), gone, udp(true), "U");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->do_write(bytes_of("x"), nullptr).code, ll::result_code::no_error);
    // The answer of the closed port is stored by the kernel as an error on the connected socket
    // and shows as POLLERR. Without this wait the read could run before the answer and prove
    // nothing.
    ASSERT_TRUE(wait_ready(descriptor_of(*s), POLLERR));
    unsigned char buffer[4];
    // The stored error is taken off and passed over. The socket was made to fail on I/O errors, so
    // a read that treated this as a failure would put it into the error state.
    EXPECT_EQ(s->do_read(buffer, nullptr).code, ll::result_code::would_block);
    EXPECT_EQ(s->do_flags() & ll::socket_flags::error, 0u);
}

TEST_F(LowLatencySockets, StreamFailuresAreAlwaysRecorded)
{
    // A port that nobody listens on any more: the connection is refused.
    ll::stream_options tcp;
    uint16_t port = 0;
    {
        // The listener lives in this block only. Its destruction closes the port, whose number is
        // used afterwards.
        auto_ptr<ll::stream_socket::listener::abstract_concept> l = communicator.listen_stream(loopback4(), tcp, "T");
        port = l->do_endpoint().local->port;
    }
    auto_ptr<ll::stream_socket::abstract_concept> s =
        communicator.connect_stream(optional<address>(), loopback4(port), tcp, "T");
    ASSERT_TRUE(s);
    // A connect that fails also makes the descriptor writable, so this waits for the outcome and
    // not for a success.
    ASSERT_TRUE(wait_ready(descriptor_of(*s), POLLOUT));
    unsigned char buffer[4];
    EXPECT_EQ(s->do_read(buffer).code, ll::result_code::general);
    EXPECT_NE(s->do_flags() & ll::socket_flags::error, 0u);
    qor::array<qor::error_stack::entry> errors;
    s->do_errors(errors);
    // Stream options were left at their defaults, and the failure is kept nevertheless. The first
    // entry is in the portable socket domain, the second holds the errno value and names the call
    // that met it.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].error.domain, &qor::network::socket_error::domain());
    EXPECT_EQ(errors[1].error.code, ECONNREFUSED);
    EXPECT_EQ(qor_test::std_text(errors[1].text), "recv()");
}

TEST_F(LowLatencySockets, FamilyFollowsTheAddresses)
{
    // Without a local address one IPv6 socket serves both families, which needs IPV6_V6ONLY
    // switched off.
    auto_ptr<ll::datagram_socket::abstract_concept> dual =
        communicator.listen_datagram(optional<address>(), udp(), "A");
    ASSERT_TRUE(dual);
    EXPECT_EQ(option(descriptor_of(*dual), SOL_SOCKET, SO_DOMAIN), AF_INET6);
    EXPECT_EQ(option(descriptor_of(*dual), IPPROTO_IPV6, IPV6_V6ONLY), 0);

    // The local address decides: the socket is IPv4 although the remote address is IPv6. Only the
    // family is looked at here, not whether the connect worked.
    auto_ptr<ll::datagram_socket::abstract_concept> v4 =
        communicator.connect_datagram(loopback4(), loopback6(9), udp(), "A");
    ASSERT_TRUE(v4);
    EXPECT_EQ(option(descriptor_of(*v4), SOL_SOCKET, SO_DOMAIN), AF_INET);

    auto_ptr<ll::datagram_socket::abstract_concept> v6 = communicator.listen_datagram(loopback6(), udp(), "A");
    ASSERT_TRUE(v6);
    EXPECT_EQ(option(descriptor_of(*v6), SOL_SOCKET, SO_DOMAIN), AF_INET6);
    // Bound to an IPv6 address, the socket leaves IPv4 alone, in contrast to the one without a
    // local address.
    EXPECT_EQ(option(descriptor_of(*v6), IPPROTO_IPV6, IPV6_V6ONLY), 1);
    ll::datagram_options icmp = udp();
    icmp.protocol = qor::network::datagram_protocol::icmp;
    // ICMP needs a raw socket, or a ping socket where raw ones are not permitted; the protocol
    // option reads the same for both.
    auto_ptr<ll::datagram_socket::abstract_concept> echo =
        communicator.connect_datagram(loopback4(), loopback4(), icmp, "A");
    ASSERT_TRUE(echo) << "neither a raw nor a ping socket could be made";
    EXPECT_EQ(option(descriptor_of(*echo), SOL_SOCKET, SO_PROTOCOL), IPPROTO_ICMP);
    const ll::endpoints e = v6->do_endpoints();
    ASSERT_FALSE(e.failed);
    EXPECT_EQ(e.local->ipv6, loopback6().ipv6);
    // A socket that is not connected still answers for its endpoints, with an empty remote address
    // instead of a failure.
    EXPECT_TRUE(e.remote->empty());
}

TEST_F(LowLatencySockets, RefusedRequestsLogTheirReason)
{
    qor_test::incident_recorder recorder;
    ll::stream_options buffered;
    buffered.buffered = true;
    // A request that cannot be carried out in principle returns null. There is no socket to ask
    // for errors, so the log entry is the one place where the reason appears.
    EXPECT_FALSE(communicator.connect_stream(optional<address>(), loopback4(9), buffered, "R"));
    ll::datagram_options none = udp();
    none.protocol = qor::network::datagram_protocol::unspecified;
    EXPECT_FALSE(communicator.listen_datagram(loopback4(), none, "R"));
    const auto entries = request_entries(recorder);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(
        entries[0].message,
        "qor::network::low_latency::platform::socket_group_manager::connect_stream\nCannot create stream socket.");
    EXPECT_EQ(entries[0].attribute("Reason"), "Buffered mode of operation is not supported.");
    EXPECT_EQ(entries[1].attribute("Reason"), "The desired socket protocol is not supported.");
    EXPECT_EQ(entries[1].attribute("Desired Socket Protocol"), "Unspecified");

    recorder.clear();
    // The missing remote address is found at connect time, when the socket exists already. So this
    // request returns a socket in the error state and logs as well, unlike the two above.
    auto_ptr<ll::datagram_socket::abstract_concept> s =
        communicator.connect_datagram(loopback4(), optional<address>(), udp(), "R");
    ASSERT_TRUE(s);
    EXPECT_NE(s->do_flags() & ll::socket_flags::error, 0u);
    qor::array<qor::error_stack::entry> errors;
    s->do_errors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].error.code, EAFNOSUPPORT);
    EXPECT_EQ(qor_test::std_text(errors[0].text), "connect()");
    ASSERT_EQ(request_entries(recorder).size(), 1u);
    EXPECT_EQ(request_entries(recorder)[0].attribute("Remote Address"), "nullptr");
    EXPECT_EQ(request_entries(recorder)[0].attribute("Reason"), "connect() failed");

    // A successful request logs nothing.
    recorder.clear();
    EXPECT_TRUE(communicator.listen_datagram(loopback4(), udp(), "R"));
    EXPECT_TRUE(request_entries(recorder).empty());
}

TEST_F(LowLatencySockets, BindFailureGivesASocketInTheErrorState)
{
    auto_ptr<ll::datagram_socket::abstract_concept> first = communicator.listen_datagram(loopback4(), udp(), "B");
    // The port is held by the first socket, so the bind fails. As with a failed connect, the
    // result is a socket that carries the error.
    auto_ptr<ll::datagram_socket::abstract_concept> second =
        communicator.listen_datagram(loopback4(local_port(*first)), udp(), "B");
    ASSERT_TRUE(second);
    std::atomic<int> notified{0};
    // The flags come back from do_start itself, so a caller that starts a broken socket learns of
    // the error without waiting for a notification.
    const uint32_t flags =
        second->do_start(ll::flags_changed_callback([&notified](const ll::flags_changed_parameters&) { ++notified; }));
    EXPECT_NE(flags & ll::socket_flags::error, 0u);
    qor::array<qor::error_stack::entry> errors;
    second->do_errors(errors);
    // The portable entry comes first and the one with the system's error last, both naming the
    // same call.
    EXPECT_EQ(error_texts(std::move(errors)), (std::vector<std::string>{"QOR-SOCKET|bind()", "POSIX-SOCKET|bind()"}));
}

TEST_F(LowLatencySockets, TrafficCountersCountByKindAndDirectionWhileSomebodyHoldsThem)
{
    auto_ptr<ll::datagram_socket::abstract_concept> receiver = communicator.listen_datagram(loopback4(), udp(), "C");
    auto_ptr<ll::datagram_socket::abstract_concept> sender = communicator.listen_datagram(loopback4(), udp(), "C");
    // One counter is attached to both ends, so sent and received amounts show up side by side: two
    // packets and 4 + 0 bytes in each direction.
    qor::shared_ptr<ll::traffic_counter> counter = qor::make_shared<ll::traffic_counter>();
    sender->do_attach_counter(counter);
    receiver->do_attach_counter(counter);
    const address to = loopback4(local_port(*receiver));
    sender->do_write(bytes_of("abcd"), &to);
    // An empty datagram is a packet of no bytes, both ways.
    sender->do_write(bytes_of(""), &to);
    unsigned char buffer[16];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(wait_ready(descriptor_of(*receiver), POLLIN));
        ASSERT_EQ(receiver->do_read(buffer, nullptr).code, ll::result_code::no_error);
    }
    EXPECT_EQ(receiver->do_read(buffer, nullptr).code, ll::result_code::would_block);
    EXPECT_EQ(counter->datagram_packets_sent, 2);
    EXPECT_EQ(counter->datagram_bytes_sent, 4);
    EXPECT_EQ(counter->datagram_packets_received, 2);
    EXPECT_EQ(counter->datagram_bytes_received, 4);
    EXPECT_EQ(counter->stream_bytes_sent + counter->stream_bytes_received, 0);

    // Detaching drops every entry of the counter; an entry that only the list holds goes at the next pass.
    ll::traffic_counter* raw = counter.get();
    qor::shared_ptr<ll::traffic_counter> second = qor::make_shared<ll::traffic_counter>();
    // The sender's list now holds the first counter, the second, and the first again. Detaching
    // the first has to remove both of its entries, or the next datagram would raise its count to
    // 3.
    sender->do_attach_counter(second);
    sender->do_attach_counter(counter);
    sender->do_detach_counter(raw);
    sender->do_write(bytes_of("g"), &to);
    EXPECT_EQ(counter->datagram_packets_sent, 2);
    EXPECT_EQ(second->datagram_packets_sent, 1);
    // One reference is held here and one by the sender's list.
    EXPECT_EQ(second.use_count(), 2);
    // The sender's list keeps the second counter alive for now; sockets do not need to be told
    // when its last user leaves.
    second.reset();
    receiver->do_detach_counter(raw);
    // Once the receiver has let go too, the reference here is the last one. A second entry left
    // behind in the sender would show as 2.
    EXPECT_EQ(counter.use_count(), 1);

    ll::stream_options tcp;
    auto_ptr<ll::stream_socket::listener::abstract_concept> listener =
        communicator.listen_stream(loopback4(), tcp, "C");
    auto_ptr<ll::stream_socket::abstract_concept> client =
        communicator.connect_stream(optional<address>(), *listener->do_endpoint().local, tcp, "C");
    ASSERT_TRUE(wait_ready(descriptor_of(*listener), POLLIN));
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.first);
    client->do_attach_counter(counter);
    accepted.first->do_attach_counter(counter);
    ASSERT_TRUE(wait_ready(descriptor_of(*client), POLLOUT));
    // Five bytes are counted as sent on the client and as received on the accepted socket. Streams
    // have byte counts and no packets, and the datagram count stays at 2 + 0, as checked below.
    ASSERT_EQ(client->do_write(bytes_of("hello")).length, 5);
    client->do_finish_write();
    ASSERT_TRUE(wait_ready(descriptor_of(*accepted.first), POLLIN));
    EXPECT_EQ(accepted.first->do_read(buffer).length, 5);
    ASSERT_TRUE(wait_ready(descriptor_of(*accepted.first), POLLIN));
    // The end of the stream counts nothing.
    EXPECT_EQ(accepted.first->do_read(buffer).code, ll::result_code::message_too_long);
    EXPECT_EQ(counter->stream_bytes_sent, 5);
    EXPECT_EQ(counter->stream_bytes_received, 5);
    EXPECT_EQ(counter->datagram_packets_sent, 2);
}

TEST(LowLatencyTexts, FlagsAndResultCodes)
{
    struct row
    {
        uint32_t flags;
        const char* text;
    };
    // Known bits are named from the lowest up: 0x43 is 0x01 + 0x02 + 0x40. Bits 0x04, 0x08 and
    // 0x10 appear in the number without a name, and 0x80 and 0x04000000 are gathered under
    // custom_flags.
    for (const row& r :
         {row{0x43, "0x00000043:read_would_block,write_would_block,error"}, row{0x80, "0x00000080:custom_flags"},
          row{0, "0x00000000"}, row{0x04, "0x00000004"}, row{0x1C, "0x0000001C"},
          row{0x04000022, "0x04000022:write_would_block,posted_flags_changed,custom_flags"}}) {
        // The text is appended to what the string holds already, hence the prefix in the expected
        // value.
        string text("flags ");
        EXPECT_EQ(qor_test::std_text(ll::flags_text(r.flags, text)), std::string("flags ") + r.text);
    }
    struct name_row
    {
        int32_t code;
        const char* endpoints;
        const char* read;
        const char* write;
    };
    // Each function names just the codes its operation can give. Code 2 is would_block for reads
    // and writes, but no result of an endpoint query, so that name is "!!!". Codes outside the
    // list, also negative ones, give the same mark instead of reading past a table.
    for (const name_row& r :
         {name_row{0, "no_error", "no_error", "no_error"}, name_row{1, "general", "general", "general"},
          name_row{2, "!!!", "would_block", "would_block"}, name_row{3, "!!!", "message_too_long", "message_too_long"},
          name_row{4, "!!!", "!!!", "network_unreachable"}, name_row{5, "!!!", "!!!", "host_unreachable"},
          name_row{7, "!!!", "!!!", "!!!"}, name_row{-1, "!!!", "!!!", "!!!"}}) {
        const auto code = ll::result_code(r.code);
        EXPECT_EQ(qor_test::std_text(ll::endpoints_result_name(code)), r.endpoints) << r.code;
        EXPECT_EQ(qor_test::std_text(ll::read_result_name(code)), r.read) << r.code;
        EXPECT_EQ(qor_test::std_text(ll::write_result_name(code)), r.write) << r.code;
    }
    using qor::network::datagram_protocol;
    using qor::network::stream_protocol;
    EXPECT_EQ(qor_test::std_text(qor::network::datagram_protocol_name(datagram_protocol::icmp)), "ICMP");
    // A value without a name, made by a cast, to reach the fallback.
    EXPECT_EQ(qor_test::std_text(qor::network::datagram_protocol_name(datagram_protocol(3))), "!!!");
    EXPECT_EQ(qor_test::std_text(qor::network::stream_protocol_name(stream_protocol::tls)), "TLS");
    EXPECT_EQ(qor_test::std_text(qor::network::stream_protocol_name(stream_protocol::sasl)), "SASL");
    EXPECT_EQ(qor_test::std_text(qor::network::stream_protocol_name(stream_protocol(-1))), "!!!");
}

TEST(LowLatencyHandles, EmptyHandlesReportThemselves)
{
    qor::error_stack errors;
    // A default-made handle has no socket behind it. Asking it for errors adds an entry about the
    // misuse, and one call appends behind the other.
    ll::stream_socket().append_errors(errors);
    ll::datagram_socket().append_errors(errors);
    ASSERT_EQ(errors.entries.size(), 2);
    EXPECT_EQ(errors.entries[0].error, qor::generic_error::make(qor::generic_error::precondition_violation));
    EXPECT_EQ(qor_test::std_text(errors.entries[0].text), "Usage of null stream socket object.");
    EXPECT_EQ(qor_test::std_text(errors.entries[1].text), "Usage of null datagram socket object.");
}

TEST(SocketQualityOfService, TrafficTypeAndDscpFromTheTypeOfService)
{
    struct row
    {
        int32_t tos;
        platform::qos_manager::traffic_type type;
        int32_t dscp;
    };
    // The code point is the upper six bits of the byte: 0xB8 is 184, and 184 / 4 = 46. The rows
    // 0xE0 and 0xC0 have different code points, 56 and 48, but the same traffic type.
    for (const row& r :
         {row{0xB8, platform::qos_manager::audio_video, 46}, row{0x20, platform::qos_manager::background, 8},
          row{0xE0, platform::qos_manager::control, 56}, row{0x04, platform::qos_manager::best_effort, 1},
          row{0xC0, platform::qos_manager::control, 48}}) {
        EXPECT_EQ(platform::qos_manager::traffic_type_of(r.tos), r.type) << r.tos;
        EXPECT_EQ(platform::qos_manager::dscp_of(r.tos), r.dscp) << r.tos;
    }
}

TEST(SocketQualityOfService, MarkedSocketsGetTheByteAtCreationAndThePriorityAtTheFirstDestination)
{
    platform::communicator communicator;
    communicator.set_type_of_service(7, 0xB8);
    communicator.set_type_of_service(3, 0x20);
    EXPECT_EQ(communicator.type_of_service(7), 0xB8);
    // A class that was never set gives 0, which means unmarked.
    EXPECT_EQ(communicator.type_of_service(5), 0);
    // Starts after the table was filled, so the single expected entry comes from making the
    // socket.
    qor_test::incident_recorder recorder;
    auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.listen_datagram(loopback4(), udp(false, 7), "Q");
    ASSERT_TRUE(s);
    EXPECT_EQ(option(descriptor_of(*s), IPPROTO_IP, IP_TOS), 0xB8);
    // Setting the byte gives the kernel's own priority for it; the first destination gives ours.
    EXPECT_NE(option(descriptor_of(*s), SOL_SOCKET, SO_PRIORITY), 5);
    const auto entries = request_entries(recorder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "qor::network::low_latency::platform::socket_group_manager::listen_datagram"
                                  "\nCreating socket with non-zero TOS byte.");
    // The byte 0xB8 in decimal.
    EXPECT_EQ(entries[0].attribute("Type of Service"), "184");
    const address to = loopback4(local_port(*s));
    // The socket is not connected, so this write is where it first gets a destination, and with it
    // the priority.
    s->do_write(bytes_of("x"), &to);
    EXPECT_EQ(option(descriptor_of(*s), SOL_SOCKET, SO_PRIORITY), 5);
    auto_ptr<ll::datagram_socket::abstract_concept> dual =
        communicator.listen_datagram(optional<address>(), udp(false, 3), "Q");
    // This socket carries both families, and IPv4 and IPv6 packets take their mark from different
    // options, so both have to be set.
    EXPECT_EQ(option(descriptor_of(*dual), IPPROTO_IP, IP_TOS), 0x20);
    EXPECT_EQ(option(descriptor_of(*dual), IPPROTO_IPV6, IPV6_TCLASS), 0x20);
}

TEST(SocketQualityOfServicePeers, TheByteShowsAsDscp46OnLoopback)
{
    platform::communicator communicator;
    communicator.set_type_of_service(1, 0xB8);
    auto_ptr<ll::datagram_socket::abstract_concept> receiver = communicator.listen_datagram(loopback4(), udp(), "D");
    // Only the sender uses the marked class. The capture filter names its port as the source, so
    // datagrams from elsewhere on loopback do not count.
    auto_ptr<ll::datagram_socket::abstract_concept> sender =
        communicator.listen_datagram(loopback4(), udp(false, 1), "D");
    const uint16_t port = local_port(*receiver);
    // Prints the field of the first datagram of the pair, then ends.
    qor::test::peer capture(qor::test::peer::loopback_capture(
        "udp and src port " + std::to_string(local_port(*sender)) + " and dst port " + std::to_string(port),
        "ip.dsfield.dscp"));
    QOR_START_CAPTURE(capture);
    // The one line of digits in the capture's output.
    const auto field = [&] {
        // The capture may print messages of its own. A line that consists of digits alone is taken
        // as the field; as long as there is none, the result is empty.
        std::istringstream lines(capture.output());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return line;
        return std::string();
    };
    // Sends until the capture has seen one; each datagram goes to the receiver on loopback only.
    const address to = loopback4(port);
    // Sends again about every 20 ms, because a single datagram could pass before the capture is
    // listening.
    EXPECT_TRUE(eventually([&] {
        sender->do_write(bytes_of("marked"), &to);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !field().empty();
    }));
    EXPECT_EQ(field(), "46");
}

TEST(LowLatencyCommunicator, GroupsByExactNameArePrunedWhenUnused)
{
    platform::communicator communicator;
    platform::group_reference a = communicator.get_or_create_group("A");
    EXPECT_EQ(communicator.get_or_create_group("A").get(), a.get());
    // Names are compared with their case, so "a" is a second group beside "A".
    platform::group_reference lower = communicator.get_or_create_group("a");
    EXPECT_NE(lower.get(), a.get());
    EXPECT_EQ(communicator.group_count(), 2);
    lower.reset();
    // "a" is referred to by the table alone: a lookup of another name drops it.
    platform::group_reference b = communicator.get_or_create_group("B");
    // "a" went and "B" came, so the count is 2 again. Dropping happens during a lookup, not when
    // the last reference goes.
    EXPECT_EQ(communicator.group_count(), 2);
    a.reset();
    {
        auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.listen_datagram(loopback4(), udp(), "A");
        b.reset();
        // The returned reference is dropped at once. This lookup removes "B", which leaves "A" and
        // "C".
        communicator.get_or_create_group("C");
        // "A" lives on through its socket's reference; "B" went.
        EXPECT_EQ(communicator.group_count(), 2);
    }
    // The socket is gone, so "A" has no user left and is removed. "C" stays although nobody holds
    // it, since it is the name that is looked up.
    communicator.get_or_create_group("C");
    EXPECT_EQ(communicator.group_count(), 1);
}

TEST(LowLatencyCommunicator, ListeningSocketsShareTheGroupWithTheEmptyName)
{
    platform::communicator communicator;
    ll::stream_options tcp;
    auto_ptr<ll::stream_socket::listener::abstract_concept> l = communicator.listen_stream(loopback4(), tcp, "X");
    ASSERT_TRUE(l);
    // The name "X" made one group, and the listener itself sits in another, the one with the empty
    // name.
    EXPECT_EQ(communicator.group_count(), 2);
    // The references are the one returned here, the one in the table and the one of the listener.
    EXPECT_EQ(communicator.get_or_create_group("").use_count(), 3);
}

// The child side of the multicast test: runs only inside a namespace made by that test.
TEST(NetnsSocketProbe, Run)
{
    // Set by the parent test for the child process. In an ordinary run it is missing and the test
    // is skipped.
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!output || std::string(std::getenv("QOR_NETNS_PROBE")) != "multicast")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    platform::communicator communicator;
    address local;
    ASSERT_TRUE(qor::network::ipv4_address::parse("10.66.0.1", local.ipv4));
    address group;
    ASSERT_TRUE(qor::network::ipv4_address::parse("239.1.2.3", group.ipv4));
    group.port = 5004;
    auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.connect_datagram(local, group, udp(true), "M");
    ASSERT_TRUE(s);
    std::ostringstream out;
    // Prints 0 or 1. The parent looks for these lines with their line end, so "ttl 3" cannot be
    // matched by "ttl 30".
    out << "error " << ((s->do_flags() & ll::socket_flags::error) != 0) << "\n";
    out << "ttl " << option(descriptor_of(*s), IPPROTO_IP, IP_MULTICAST_TTL) << "\n";
    address local6;
    ASSERT_TRUE(qor::network::ipv6_address::parse("fd66::1", local6.ipv6));
    address group6;
    ASSERT_TRUE(qor::network::ipv6_address::parse("ff15::1234", group6.ipv6));
    group6.port = 5004;
    auto_ptr<ll::datagram_socket::abstract_concept> s6 = communicator.connect_datagram(local6, group6, udp(true), "M");
    ASSERT_TRUE(s6);
    out << "error6 " << ((s6->do_flags() & ll::socket_flags::error) != 0) << "\n";
    out << "hops " << option(descriptor_of(*s6), IPPROTO_IPV6, IPV6_MULTICAST_HOPS) << "\n";
    qor::test::temp_folder folder;
    // Lists the groups joined on the interface. Both sockets must still be open here, because the
    // kernel ends a membership when its socket closes.
    qor::test::run_program({"ip", "maddr", "show", "dev", "qd0"}, folder / "maddr.txt");
    out << qor::test::read_file(folder / "maddr.txt");
    std::ofstream(output) << out.str();
}

TEST(LowLatencySocketsNamespace, MulticastJoinWithTtlThree)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // A veth pair gives the namespace an interface for multicast without touching the host's own.
    // Both ends are brought up below, since an end has no carrier while its peer is down.
    ASSERT_TRUE(ns.run({"ip", "link", "add", "qd0", "type", "veth", "peer", "name", "qd1"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.66.0.1/24", "dev", "qd0"}));
    // With nodad the address can be used at once. Otherwise it stays tentative during duplicate
    // address detection, and a bind to it could fail.
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "fd66::1/64", "dev", "qd0", "nodad"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qd0", "up"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qd1", "up"}));
    qor::test::temp_folder folder;
    const std::string out = folder.path("probe.txt");
    // Runs this same test program in the namespace, limited to the probe. The link is resolved
    // here because inside the child /proc/self/exe would name the program running there.
    ASSERT_TRUE(
        ns.run({"env", "QOR_NETNS_PROBE=multicast", "QOR_NETNS_OUTPUT=" + out,
                std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=NetnsSocketProbe.Run"}));
    const std::string text = qor::test::read_file(out);
    EXPECT_NE(text.find("error 0\n"), std::string::npos) << text;
    // The kernel's default for multicast is 1 for both the TTL and the hop limit, so 3 shows that
    // connecting to a group set it.
    EXPECT_NE(text.find("ttl 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("239.1.2.3"), std::string::npos) << text;
    EXPECT_NE(text.find("error6 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hops 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ff15::1234"), std::string::npos) << text;
}
} // namespace

namespace
{
// Its action throws, which brings down the group that runs it and so gives the test a dead group
// on demand.
class raising_holder final : public ll::background_object::holder
{
public:
    void action() override { qor::throw_general_exception("holder broken on purpose", QOR_LOCATION); }
};

class plain_object final : public ll::background_object
{
public:
    explicit plain_object(holder& h) : background_object(h) {}
    void construct(qor::shared_ptr<qor::message::dispatcher>) override { constructed = true; }
    // Atomic, because the group sets it on its own thread while the test polls it.
    std::atomic<bool> constructed{false};
};

TEST(LowLatencyCommunicator, ADeadGroupIsReplacedByTheNextLookup)
{
    platform::communicator communicator;
    // Declared before the object that refers to it, so it is destroyed after it.
    raising_holder h;
    plain_object object(h);
    communicator.construct_object(object, "D");
    // The construction is carried out later by the group. Waiting for it makes sure that the group
    // is running before the failing action is requested.
    ASSERT_TRUE(eventually([&] { return object.constructed.load(); }));
    // Holding this reference keeps the old group in memory, so the new one cannot get the same
    // address and the comparison of pointers below means something.
    const platform::group_reference dead = communicator.get_or_create_group("D");
    h.request_action();
    // The request returns before the action has run, so the end of the group has to be waited for.
    ASSERT_TRUE(eventually([&] { return dead->dead(); }));
    const platform::group_reference fresh = communicator.get_or_create_group("D");
    EXPECT_NE(fresh.get(), dead.get());
    EXPECT_FALSE(fresh->dead());
    // A socket in the replaced group works as usual, which shows that the name is not spoiled by
    // the failure.
    auto_ptr<ll::datagram_socket::abstract_concept> s = communicator.listen_datagram(loopback4(), udp(), "D");
    EXPECT_EQ(s->do_flags() & ll::socket_flags::error, 0u);
}
} // namespace
