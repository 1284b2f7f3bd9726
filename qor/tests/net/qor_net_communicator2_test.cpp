/*
 * Drives the socket communicator through integer ids, partly over real loopback connections and
 * partly with a scripted socket factory that records what it is asked for. The shared fixture
 * holds a dispatcher, a listening peer, a TLS layer and the communicator, and its helpers create,
 * connect and fill sockets. Results arrive as posted callbacks: a test starts an operation, pumps
 * the loop until a recorder has noted an id, then checks socket state and errors. Where silence is
 * the expected result, the ready work is run first, so that a stray callback would show. The last
 * test stays outside the fixture because it needs a thread with no live message loop.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_buffered_socket.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using qor::network::address;
using qor::network::communicator2;
using qor::network::datagram_socket_options;
using qor::network::interface_kind;
using qor::network::socket;
using qor::network::stream_protocol;
using qor::network::stream_socket_options;

using qor::test::pump_until;

// A detector that reports no interface at all, so that any constraint is unsatisfiable.
class no_interfaces final : public qor::network::interface_detector_base
{
public:
    qor::network::interface_snapshot do_get_all_interfaces() override { return {}; }
    address get_local_address(const address&) override { return {}; }
};

using listener = qor::test::tcp_listener;

// Declaration order matters here, as members are destroyed in reverse: the communicator goes
// first, then the TLS layer and the listener, then the drain runs what was posted, and the
// dispatcher goes last. A member moved above or below the drain changes what still exists when
// those late notifications run.
struct Communicator : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Runs, once the communicator has gone, the notifications that its sockets posted last: queued, each holds
    // the dispatcher, which holds the loop.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    // Outlives the communicator's sockets, so that no peer's close reaches them while they go.
    listener l;
    qor::shared_ptr<qor::network::tlsimpl2::tls_socket_layer> tls =
        qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>();
    // Just the TLS layer is named, so the other settings keep their defaults and the sockets made
    // here open real connections.
    communicator2 comm{{.tls = tls}, dispatcher};

    // Counts the runs of the callback for each id.
    struct calls
    {
        // Holds ids rather than a number, so one comparison with {id} proves both that the
        // callback ran exactly once and that it was given the right socket.
        std::vector<int32_t> ids;
        socket::notify_callback callback()
        {
            // The callback captures this object's address, so the recorder has to stay alive for
            // as long as the callback may still run.
            return socket::notify_callback([this](int32_t id) { ids.push_back(id); });
        }
    };

    // Gives back whatever create_socket returns, including the -1 for a kind that gets no stack,
    // so callers can test refusals through it too.
    int32_t tcp(bool buffered = false, stream_protocol kind = stream_protocol::tcp)
    {
        stream_socket_options o;
        o.kind = kind;
        o.buffered = buffered;
        return comm.create_socket(o);
    }
    // A connected socket and the server's end of it.
    int32_t connected(int& server, bool buffered = false)
    {
        // The recorder is a local, which is why the wait for its callback comes before the return.
        // The checks are EXPECT rather than ASSERT because gtest's fatal assertions need a
        // function that returns void.
        const int32_t id = tcp(buffered);
        calls done;
        EXPECT_TRUE(comm.connect(id, qor::test::loopback(l.port), done.callback()));
        server = l.accept_one();
        EXPECT_TRUE(pump_until([&] { return !done.ids.empty(); }));
        EXPECT_EQ(done.ids, std::vector<int32_t>{id});
        EXPECT_EQ(comm.socket_state(id), socket::connected);
        return id;
    }
    // Writes until the socket takes nothing more.
    int64_t fill(int32_t id)
    {
        std::vector<unsigned char> chunk(1 << 16, 'x');
        int64_t total = 0;
        // Bounds the loop at 4096 chunks of 65536 bytes, 256 MiB in total, so a socket that keeps
        // accepting data cannot hang the test.
        for (int i = 0; i < 4096; ++i) {
            const int32_t n = comm.write(id, array_const_ref<unsigned char>(chunk.data(), int32_t(chunk.size())));
            // Zero and an error both end the loop. A short write does not: it adds its own count,
            // and the next round offers a whole chunk again.
            if (n <= 0)
                break;
            total += n;
        }
        return total;
    }
    std::vector<std::string> errors_of(int32_t id)
    {
        // The stack lives just for this call; the texts are handed back as strings of their own.
        qor::error_stack errors;
        return qor::test::error_texts(comm.append_socket_errors(id, errors));
    }
};

TEST_F(Communicator, IdsGrowWhileSlotsAreReusedAndAClosedIdAnswersNothing)
{
    // Ids count up from 0 and slots start out equal to them. Closing id 1 frees slot 1, and the
    // next socket gets id 3 in that slot, so from there on id and slot differ.
    EXPECT_EQ(tcp(), 0);
    EXPECT_EQ(tcp(), 1);
    EXPECT_EQ(tcp(), 2);
    EXPECT_TRUE(comm.close_socket(1));
    EXPECT_EQ(tcp(), 3);
    // Sockets know their slot, which is where the fourth one went.
    EXPECT_EQ(comm.socket_of(3)->id(), 1);
    EXPECT_EQ(comm.socket_of(2)->id(), 2);

    unsigned char byte[1] = {0};
    // One recorder serves all the refused calls below. It is checked at the end, after the ready
    // work has run, since a callback posted by mistake would not show before that.
    calls never;
    EXPECT_FALSE(comm.close_socket(1));
    EXPECT_FALSE(comm.connect(1, qor::test::loopback(9), never.callback()));
    EXPECT_FALSE(comm.notify_can_read(1, never.callback()));
    EXPECT_FALSE(comm.notify_can_write(1, never.callback()));
    EXPECT_FALSE(comm.start_sasl_handshake(1, never.callback()));
    EXPECT_EQ(comm.read(1, byte), -1);
    EXPECT_EQ(comm.write(1, byte), -1);
    EXPECT_EQ(comm.socket_state(1), socket::invalid);
    address local;
    EXPECT_FALSE(comm.get_local_address(1, local));
    EXPECT_FALSE(comm.set_traffic_callback(1, socket::traffic_callback()));
    // Returns nothing to check; the point is that the call is tolerated for a closed id.
    comm.set_local_address(1, qor::test::loopback(1));
    // A closed id is reported here as a precondition violation instead of giving an empty list, so
    // a caller can tell a bad id from a socket without errors.
    EXPECT_EQ(errors_of(1), std::vector<std::string>{"GENERIC Precondition Violation Bad socket id."});
    EXPECT_EQ(comm.socket_of(1), nullptr);

    // Kinds without a stack give no socket and use no id.
    EXPECT_EQ(tcp(false, stream_protocol::unspecified), -1);
    datagram_socket_options icmp;
    icmp.kind = qor::network::datagram_protocol::icmp;
    EXPECT_EQ(comm.create_socket(icmp), -1);
    // The previous socket had id 3, and the two refused creations in between spent none, so this
    // one gets 4. Default datagram options give a UDP socket.
    EXPECT_EQ(comm.create_socket(datagram_socket_options()), 4);
    EXPECT_NE(dynamic_cast<const communicator2::udp_socket*>(comm.socket_of(4)), nullptr);
    qor::test::run_ready();
    EXPECT_TRUE(never.ids.empty());
}

TEST_F(Communicator, StacksPutTheBufferBelowTlsForSaslAndOnTopOtherwise)
{
    using qor::network::buffered_socket;
    using qor::network::socket_decorator;
    using qor::network::tlsimpl2::tls_socket;
    using tcp_socket = communicator2::tcp_socket;
    // Walks a stack from the top socket down and names each layer. Decorators and TLS sockets
    // reach the layer below through different types, hence the two casts; a socket that is neither
    // ends the walk. An unknown type shows up as "?" in the comparison.
    const auto layers = [this](int32_t id) {
        std::vector<std::string> names;
        for (const socket* s = comm.socket_of(id); s;) {
            names.push_back(dynamic_cast<const buffered_socket*>(s) ? "buffer"
                            : dynamic_cast<const tls_socket*>(s)    ? "tls"
                            : dynamic_cast<const tcp_socket*>(s)    ? "tcp"
                                                                    : "?");
            if (const auto* d = dynamic_cast<const socket_decorator*>(s))
                s = &d->lower();
            else if (const auto* t = dynamic_cast<const tls_socket*>(s))
                s = &t->lower();
            else
                s = nullptr;
        }
        return names;
    };
    EXPECT_EQ(layers(tcp(false)), (std::vector<std::string>{"tcp"}));
    EXPECT_EQ(layers(tcp(true)), (std::vector<std::string>{"buffer", "tcp"}));
    EXPECT_EQ(layers(tcp(false, stream_protocol::tls)), (std::vector<std::string>{"tls", "tcp"}));
    EXPECT_EQ(layers(tcp(true, stream_protocol::tls)), (std::vector<std::string>{"buffer", "tls", "tcp"}));
    EXPECT_EQ(layers(tcp(false, stream_protocol::sasl)), (std::vector<std::string>{"tls", "tcp"}));
    // With SASL the buffer sits directly on TCP, so what the TLS layer passes down goes through
    // the buffer. With plain TLS it is the other way round: data is buffered before it reaches the
    // TLS layer.
    EXPECT_EQ(layers(tcp(true, stream_protocol::sasl)), (std::vector<std::string>{"tls", "buffer", "tcp"}));
}

// A TLS handshake waits on every flight it writes: the TCP socket below it sends without delay, as does
// one whose options ask for it.
TEST_F(Communicator, TheTcpSocketBelowTlsOrOneThatAsksSendsWithoutDelay)
{
    // Stands in for the platform's sockets and records the options of each request, which is how
    // the flag can be read without a real connection.
    const auto factory = qor::make_shared<qor::test::scripted_communicator>();
    communicator2 scripted({.sockets = factory, .tls = tls}, dispatcher);
    const struct
    {
        stream_protocol kind;
        bool asked;
        bool no_delay;
    } rows[] = {
        {stream_protocol::tcp, false, false},
        {stream_protocol::tcp, true, true},
        {stream_protocol::tls, false, true},
        {stream_protocol::sasl, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(qor_test::std_text(qor::network::stream_protocol_name(r.kind)) + (r.asked ? " asked" : ""));
        stream_socket_options o;
        o.kind = r.kind;
        o.no_delay = r.asked;
        const int32_t id = scripted.create_socket(o);
        // The platform socket is asked for in connect, not in create_socket. Clearing the record
        // in between leaves exactly one entry, the one this row's connect adds.
        factory->stream_options.clear();
        ASSERT_TRUE(scripted.connect(id, qor::test::loopback(5061), calls().callback()));
        ASSERT_EQ(factory->stream_options.size(), 1u);
        EXPECT_EQ(factory->stream_options[0].no_delay, r.no_delay);
        // The factory sees plain TCP for TLS and SASL rows as well, because those layers are built
        // above the socket it supplies.
        EXPECT_EQ(factory->stream_options[0].protocol, stream_protocol::tcp);
        scripted.close_socket(id);
    }
}

TEST_F(Communicator, ConnectsToANumericAddressAndPassesDataAndReadiness)
{
    // Has to exist before the connect, since the entry looked for below is written while
    // connecting.
    qor_test::incident_recorder recorder;
    const int32_t id = tcp();
    calls done;
    calls readable;
    ASSERT_TRUE(comm.connect(id, qor::test::loopback(l.port), done.callback()));
    // The first connect has already moved the socket out of its initial state. Were this one
    // accepted, the recorder would end up with two ids and the last check of the test would fail.
    EXPECT_FALSE(comm.connect(id, qor::test::loopback(l.port), done.callback())) << "not Not Connected any more";
    EXPECT_FALSE(comm.notify_can_read(id, readable.callback())) << "still connecting";
    const int server = l.accept_one();
    ASSERT_GE(server, 0);
    ASSERT_TRUE(pump_until([&] { return !done.ids.empty(); }));
    EXPECT_EQ(comm.socket_state(id), socket::connected);
    // Without this flag the loop would pass silently if no entry matched and none of its checks
    // ran.
    bool logged = false;
    for (const qor_test::logged_entry& e : recorder.entries()) {
        if (e.message != "qor::network::communicator2::connect_socket_without_constraint_check\nConnecting socket.")
            continue;
        logged = true;
        EXPECT_EQ(e.attribute("Socket Id"), std::to_string(id));
        // No interface constraint is set, so the local address asked for is also the one that can
        // be used.
        EXPECT_EQ(e.attribute("Feasible Local Address"), e.attribute("Desired Local Address"));
        EXPECT_EQ(e.attribute("Remote Address"), "127.0.0.1:" + std::to_string(l.port));
    }
    EXPECT_TRUE(logged);
    address local;
    ASSERT_TRUE(comm.get_local_address(id, local));
    EXPECT_EQ(local.ipv4, 0x7F000001u);

    std::vector<std::pair<int32_t, int32_t>> traffic;
    // The callback gets bytes written and bytes read. Writing "ping" gives {4, 0} and reading
    // "pong" gives {0, 4}, in that order.
    ASSERT_TRUE(comm.set_traffic_callback(id, [&traffic](int32_t w, int32_t r) { traffic.emplace_back(w, r); }));
    ASSERT_EQ(comm.write(id, qor::test::bytes_of("ping")), 4);
    char got[8] = {};
    // The receive does not block: it returns -1 until data has arrived, and the loop is pumped
    // between tries.
    pump_until([&] { return ::recv(server, got, sizeof got, MSG_DONTWAIT) == 4; });
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_TRUE(comm.notify_can_read(id, readable.callback()));
    ASSERT_EQ(::send(server, "pong", 4, 0), 4);
    ASSERT_TRUE(pump_until([&] { return !readable.ids.empty(); }));
    unsigned char buffer[8];
    ASSERT_EQ(comm.read(id, buffer), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "pong");
    EXPECT_EQ(traffic, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {0, 4}}));
    // The socket is not armed again after the read, so running the ready work here must add
    // nothing to either recorder.
    qor::test::run_ready();
    EXPECT_EQ(readable.ids, std::vector<int32_t>{id}) << "one shot";
    EXPECT_EQ(done.ids, std::vector<int32_t>{id});
}

TEST_F(Communicator, AConnectThatFailsOrCannotMeetTheConstraintEndsOnce)
{
    // Refused: the socket's own errors.
    const int32_t refused = tcp();
    calls done;
    // True means that the attempt was started, not that it will succeed. The refusal arrives later
    // through the callback, and the socket state tells the two outcomes apart.
    ASSERT_TRUE(comm.connect(refused, qor::test::loopback(qor::test::free_port()), done.callback()));
    ASSERT_TRUE(pump_until([&] { return !done.ids.empty(); }));
    qor::test::run_ready();
    EXPECT_EQ(done.ids, std::vector<int32_t>{refused});
    EXPECT_EQ(comm.socket_state(refused), socket::error);
    const std::vector<std::string> errors = errors_of(refused);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("QOR-SOCKET Cannot Connect", 0), 0u) << errors.front();

    // No interface of an allowed kind: no attempt at all.
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    // The detector reports no interfaces, so the wifi constraint set next cannot be met whatever
    // the machine running the test has.
    communicator2 constrained({factory, qor::make_shared<no_interfaces>(), {}}, dispatcher);
    constrained.set_interface_constraint(qor::array<interface_kind>{interface_kind::wifi});
    const int32_t id = constrained.create_socket(stream_socket_options());
    calls ended;
    ASSERT_TRUE(constrained.connect(id, qor::test::loopback(5060), ended.callback()));
    EXPECT_TRUE(ended.ids.empty()) << "posted, never called inside connect";
    qor::test::run_ready();
    EXPECT_EQ(ended.ids, std::vector<int32_t>{id});
    EXPECT_EQ(constrained.socket_state(id), socket::error);
    qor::error_stack unsatisfiable;
    constrained.append_socket_errors(id, unsatisfiable);
    ASSERT_EQ(unsatisfiable.entries.size(), 1);
    // The sole error is the constraint's own code. Together with the empty list of remotes it
    // shows that the attempt ended before the factory was asked for a socket.
    EXPECT_EQ(unsatisfiable.entries[0].error.code, qor::network::socket_error::unsatisfiable_interface_constraint);
    EXPECT_TRUE(factory->remotes.empty()) << "no platform socket was asked for";
}

TEST_F(Communicator, AFailureWithReadAndWriteArmedRunsOnlyTheReadCallback)
{
    // The first round arms both callbacks and the failure goes to the read one. The second arms
    // just the write one, which then has to carry the failure itself, or the owner would not hear
    // of it.
    for (const bool read_armed : {true, false}) {
        int server = -1;
        const int32_t id = connected(server);
        // A socket with room in its send buffer is writable at once, which would run the write
        // callback before the failure. Filling it first keeps that callback waiting.
        ASSERT_GT(fill(id), 0);
        calls readable;
        calls writable;
        if (read_armed) {
            ASSERT_TRUE(comm.notify_can_read(id, readable.callback()));
        }
        ASSERT_TRUE(comm.notify_can_write(id, writable.callback()));
        qor::test::run_ready();
        ASSERT_TRUE(writable.ids.empty()) << "the send buffer is full";
        l.reset(server);
        ASSERT_TRUE(pump_until([&] { return !readable.ids.empty() || !writable.ids.empty(); }));
        // The pump stops at the first callback. Running the rest of the ready work gives a wrongly
        // posted second one the chance to show.
        qor::test::run_ready();
        EXPECT_EQ(readable.ids, read_armed ? std::vector<int32_t>{id} : std::vector<int32_t>{}) << read_armed;
        EXPECT_EQ(writable.ids, read_armed ? std::vector<int32_t>{} : std::vector<int32_t>{id}) << read_armed;
        EXPECT_EQ(comm.socket_state(id), socket::error);
        EXPECT_TRUE(comm.close_socket(id));
    }
}

TEST_F(Communicator, ACloseWhileDisconnectingHidesTheIdAndRunsNoOldCallback)
{
    int server = -1;
    const int32_t id = connected(server, true);
    // The buffer holds what the connection cannot take now, so the close has to drain it.
    std::vector<unsigned char> bulk(8 << 20, 'y');
    // The buffer accepts the full 8 MiB (8388608 bytes) in one call, although the connection has
    // not taken them yet.
    ASSERT_EQ(comm.write(id, array_const_ref<unsigned char>(bulk.data(), int32_t(bulk.size()))), int32_t(bulk.size()));
    calls readable;
    ASSERT_TRUE(comm.notify_can_read(id, readable.callback()));
    // Returns at once while the data is still going out. From the owner's side the id is already
    // gone, as the next checks show.
    ASSERT_TRUE(comm.close_socket(id));
    EXPECT_EQ(comm.socket_state(id), socket::invalid);
    EXPECT_EQ(comm.write(id, qor::test::bytes_of("x")), -1);
    EXPECT_FALSE(comm.close_socket(id));
    // The slot stays taken while the socket drains.
    const int32_t other = tcp();
    EXPECT_EQ(comm.socket_of(other)->id(), 1);
    ASSERT_TRUE(comm.close_socket(other));

    std::vector<char> sink(1 << 16);
    int64_t sent_out = 0;
    // The server reads -1 while nothing is waiting and 0 once the stream has ended. TCP delivers
    // the end after the data, so the count is complete when 0 is seen. Pumping between reads lets
    // the communicator send more of its buffer.
    ASSERT_TRUE(pump_until([&] {
        const ssize_t n = ::recv(server, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0)
            sent_out += n;
        return n == 0;
    })) << sent_out;
    EXPECT_EQ(sent_out, int64_t(bulk.size())) << "the whole buffer went out before the close";
    qor::test::run_ready();
    // This callback was armed before the close, and neither the draining nor the end of the
    // connection may run it.
    EXPECT_TRUE(readable.ids.empty());
    // The socket has ended and its slot is free again.
    const int32_t next = tcp();
    // The id is new, 2 after 0 and 1, but the slot is the 0 that the drained socket has given
    // back.
    EXPECT_EQ(comm.socket_of(next)->id(), 0);
}

TEST_F(Communicator, EntropySamplesSkipOneByteReadsAndCycleThroughTheThirtyTwoPools)
{
    // The position is taken as found and later checks are relative to it, modulo 32: a start of 31
    // is followed by 0.
    const int32_t start = comm.entropy_pool();
    int server = -1;
    const int32_t id = connected(server);
    EXPECT_EQ(comm.entropy_pool(), (start + 1) % 32) << "becoming Connected takes a sample";
    ASSERT_EQ(::send(server, "abc", 3, 0), 3);
    calls readable;
    ASSERT_TRUE(comm.notify_can_read(id, readable.callback()));
    ASSERT_TRUE(pump_until([&] { return !readable.ids.empty(); }));
    unsigned char one[1];
    ASSERT_EQ(comm.read(id, one), 1);
    EXPECT_EQ(comm.entropy_pool(), (start + 1) % 32) << "a one-byte read takes none";
    unsigned char more[8];
    // Two of the three bytes are left after the one-byte read. This read is longer than one byte,
    // so it takes a sample and moves the position on.
    ASSERT_EQ(comm.read(id, more), 2);
    EXPECT_EQ(comm.entropy_pool(), (start + 2) % 32);
    ASSERT_EQ(comm.write(id, one), 1);
    EXPECT_EQ(comm.entropy_pool(), (start + 3) % 32) << "a one-byte write takes one";
    // With 32 pools and one step per write, 32 writes go once round and end on the same pool:
    // (start + 3 + 32) % 32 is (start + 3) % 32.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(comm.write(id, one), 1);
    EXPECT_EQ(comm.entropy_pool(), (start + 3) % 32);
}

TEST_F(Communicator, ClientsHearOfEveryConstraintAndOfChangesOfTheDesire)
{
    std::vector<std::string> heard;
    const auto note = [&heard](const char* what) {
        // The recorder is captured by reference and the text by pointer, which is enough because
        // the texts passed in are string literals.
        return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&heard, what] { heard.push_back(what); }));
    };
    communicator2::client first(comm);
    // Held by pointer so that it can be destroyed between the other two, which tests removal from
    // the middle of the order.
    qor::auto_ptr<communicator2::client> second(new communicator2::client(comm));
    communicator2::client third(comm);
    EXPECT_EQ(first.sender().get(), dispatcher.get());
    EXPECT_EQ(&third.owner(), &comm);
    first.constraint_changed.set(note("first"));
    second->constraint_changed.set(note("second"));
    third.constraint_changed.set(note("third"));
    comm.set_interface_constraint(qor::array<interface_kind>{interface_kind::cable, interface_kind::vpn});
    EXPECT_TRUE(heard.empty()) << "posted";
    qor::test::run_ready();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(comm.constraint().size(), 2);

    // A client that goes leaves the others in their order; the empty constraint is news too.
    second.reset();
    heard.clear();
    // The constraint messages are set again before this second round; the destroyed client is the
    // one left out.
    first.constraint_changed.set(note("first"));
    third.constraint_changed.set(note("third"));
    comm.set_interface_constraint({});
    qor::test::run_ready();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));

    heard.clear();
    // Set once for the two calls below. The first changes nothing and leaves these messages in
    // place, so the second, a real change, is the one that runs them.
    first.desire_changed.set(note("first"));
    third.desire_changed.set(note("third"));
    EXPECT_TRUE(comm.communication_desired());
    // The desire starts out true, so setting it to true again is not a change and must stay
    // silent.
    comm.set_communication_desired(true);
    qor::test::run_ready();
    EXPECT_TRUE(heard.empty()) << "no change";
    comm.set_communication_desired(false);
    qor::test::run_ready();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
    EXPECT_FALSE(comm.communication_desired());
}

TEST_F(Communicator, SettingsReachTheDnsOptionsAndTheSocketFactory)
{
    qor_test::incident_recorder recorder;
    address named;
    // Has a host name but no IP address. The settings keep such an entry, with port 53 filled in,
    // while the DNS client drops it from its usable servers and logs the removal once.
    named.host = "ns.example.org";
    comm.set_dns_servers(
        qor::array<address>{address::parse("192.0.2.1"), named, address::parse("[2001:db8::53]:5353")});
    std::vector<std::string> kept;
    for (const address& a : comm.current_settings().name_servers)
        kept.push_back(qor_test::std_text(a.text()));
    EXPECT_EQ(kept, (std::vector<std::string>{"192.0.2.1:53", "ns.example.org:53", "[2001:DB8:0:0:0:0:0:53]:5353"}));
    std::vector<std::string> usable;
    for (const address& a : comm.dns_client().get_options().nameservers)
        usable.push_back(qor_test::std_text(a.text()));
    EXPECT_EQ(usable, (std::vector<std::string>{"192.0.2.1:53", "[2001:DB8:0:0:0:0:0:53]:5353"}));
    EXPECT_EQ(recorder.count("qor::network::dns::client::ensure_valid_options\n"
                             "Removed the following invalid nameserver entries without an IP address:\n"
                             "ns.example.org:53"),
              1);

    comm.set_type_of_service_table({{1, 0x88}, {4, 0xB8}});
    EXPECT_EQ(comm.sockets()->type_of_service(4), 0xB8);
    // Key 2 is missing from the table, and a missing key reads as 0.
    EXPECT_EQ(comm.sockets()->type_of_service(2), 0);
    comm.set_type_of_service_table({{2, 0x20}});
    EXPECT_EQ(comm.sockets()->type_of_service(4), 0) << "the table is replaced whole";
    EXPECT_EQ(comm.sockets()->type_of_service(2), 0x20);

    qor::network::tls_settings strict;
    strict.min_rsa_modulus_bits = 2048;
    comm.set_tls_settings(strict);
    EXPECT_EQ(tls->settings().min_rsa_modulus_bits, 2048);
    const auto* made =
        dynamic_cast<const qor::network::tlsimpl2::tls_socket*>(comm.socket_of(tcp(false, stream_protocol::tls)));
    ASSERT_NE(made, nullptr);
    // The settings reach the TLS layer, which passes them on to sockets made afterwards.
    EXPECT_EQ(made->client_settings().min_rsa_modulus_bits, 2048) << "a later socket takes the settings in force";
    stream_socket_options own;
    own.kind = stream_protocol::tls;
    // Default settings carry a minimum of 1024, unlike the 2048 now in force, so the value found
    // in the socket tells which of the two was used.
    own.tls = qor::make_shared<qor::network::tls_settings>();
    const auto* mine = dynamic_cast<const qor::network::tlsimpl2::tls_socket*>(comm.socket_of(comm.create_socket(own)));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->client_settings().min_rsa_modulus_bits, 1024) << "the options' own settings come first";
}

// TLS stands above the communicator: without a layer handed in, no stack of a TLS or SASL socket is built,
// and settings meant for one go nowhere.
TEST_F(Communicator, WithoutATlsLayerNoTlsOrSaslSocketIsMade)
{
    communicator2 plain({}, dispatcher);
    // With no layer to receive them, the settings are dropped without an error, and the layer is
    // still null afterwards.
    plain.set_tls_settings(qor::network::tls_settings());
    EXPECT_EQ(plain.tls(), nullptr);
    for (const stream_protocol kind : {stream_protocol::tls, stream_protocol::sasl}) {
        stream_socket_options o;
        o.kind = kind;
        EXPECT_EQ(plain.create_socket(o), -1) << qor_test::std_text(qor::network::stream_protocol_name(kind));
    }
    // The two refused creations came first, yet this socket gets id 0.
    EXPECT_EQ(plain.create_socket(stream_socket_options()), 0)
        << "TCP needs no layer, and the failed ids were not spent";
}

TEST_F(Communicator, SaslHandshakesStartOnlyOnConnectedSaslSockets)
{
    const int32_t plain = tcp();
    const int32_t sasl = tcp(false, stream_protocol::sasl);
    calls never;
    // The right kind of socket is not enough: the handshake is refused until the connection
    // stands.
    EXPECT_FALSE(comm.start_sasl_handshake(sasl, never.callback())) << "not connected";
    calls done;
    ASSERT_TRUE(comm.connect(sasl, qor::test::loopback(l.port), done.callback()));
    const int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(pump_until([&] { return !done.ids.empty(); }));
    EXPECT_EQ(comm.socket_state(sasl), socket::connected) << "plain until the handshake";
    EXPECT_FALSE(comm.start_sasl_handshake(plain, never.callback()));
    // A peer that hangs up on the ClientHello: the handshake ends, and the owner hears of it.
    calls secured;
    ASSERT_TRUE(comm.start_sasl_handshake(sasl, secured.callback()));
    // The handshake takes a connected socket back to connecting, so the owner has to wait for the
    // second callback before treating it as connected again.
    EXPECT_EQ(comm.socket_state(sasl), socket::connecting);
    ::shutdown(peer, SHUT_RDWR);
    ASSERT_TRUE(pump_until([&] { return !secured.ids.empty(); }));
    // The callback runs for a failed handshake as well as for a finished one, so the owner must
    // look at the state. The errors take the same form as those of a failed connect.
    EXPECT_EQ(comm.socket_state(sasl), socket::error);
    EXPECT_EQ(errors_of(sasl).front().rfind("QOR-SOCKET Cannot Connect Remote Address: ", 0), 0u)
        << errors_of(sasl).front();
    qor::test::run_ready();
    EXPECT_TRUE(never.ids.empty());
}

// A communicator on the platform loop used while no loop is alive (the log's consumers hold one, so none is here
// either): nothing would hear the socket, so a connect ends in an error at once, with the reason among the socket's
// errors, instead of leaving the network thread to post to no loop.
TEST(CommunicatorWithoutLoop, AConnectIsRefusedWithTheReason)
{
    // No fixture is used here: its dispatcher would hold a loop and the case could not arise.
    listener l;
    communicator2 comm{{}, {}};
    // Guards the test's premise. With a loop alive the connect would take its ordinary course and
    // the checks below would mean nothing.
    ASSERT_EQ(qor::message_loop::descriptor(), -1) << "no loop alive";
    const int32_t id = comm.create_socket(stream_socket_options());
    ASSERT_GE(id, 0);
    bool told = false;
    // The result of the call is left unchecked; the state and the errors right after it are what
    // counts. With no loop the callback does not run, so an owner learns of this failure by
    // looking at the state.
    comm.connect(id, qor::test::loopback(l.port), socket::notify_callback([&](int32_t) { told = true; }));
    EXPECT_EQ(comm.socket_state(id), socket::error);
    qor::error_stack errors;
    const std::vector<std::string> texts = qor::test::error_texts(comm.append_socket_errors(id, errors));
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("No message loop to hear the socket on."), std::string::npos) << texts.front();
    EXPECT_FALSE(told) << "no loop to post the change to";
    // A socket that ended in an error still holds its id until it is closed.
    EXPECT_TRUE(comm.close_socket(id));
}
} // namespace
