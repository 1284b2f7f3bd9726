/*
 * Drives connection2 over scripted sockets through connect, readiness, reading, disconnect and
 * reset, and checks the states, reasons and errors it reports. The fixture notes state changes in
 * events as "state/reason", and the tests add their own entries for readiness. Callbacks run from
 * the test dispatcher, so a test changes the socket, calls run_ready and then compares events. A
 * state is read when the handler runs, not when the change happened, so two quick changes can show
 * as one entry.
 */
#include "net/qor_net_communicator2.h"
#include "net/qor_net_connection2.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::network::communicator2;
using qor::network::connection2;
using qor::network::socket;
using qor::network::stream_protocol;
using qor::network::stream_socket_options;

std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

// A connection over scripted platform sockets, watched the way the protocol stacks watch theirs: the owner
// reads the state in its handler and prepares the next state notification there.
struct Connection : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Members are destroyed in reverse order, so this one goes after the connection, the
    // communicator and the factory but before the dispatcher. Messages still queued at that point
    // are run while the dispatcher exists, and they must find the connection gone.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    communicator2 comm{{factory, {}, {}}, dispatcher};
    connection2 c{comm, 42};
    std::vector<std::string> events;

    // A state callback serves one notification, so the handler arms the next one itself. Without
    // the inner watch() the events would stop after the first entry.
    void watch()
    {
        c.set_state_callback(connection2::notify_callback([this](int32_t id) {
            EXPECT_EQ(id, 42);
            events.push_back(text(connection2::connection_state_name(c.state())) + "/" +
                             text(connection2::state_name(c.reason())));
            watch();
        }));
    }
    connection2::notify_callback note(const char* what)
    {
        return connection2::notify_callback([this, what](int32_t id) {
            EXPECT_EQ(id, 42);
            events.push_back(what);
        });
    }
    void connect(stream_socket_options options = {}) { c.connect({}, qor::test::loopback(5060), options); }
    // Connected at once: the scripted socket neither blocks reads nor writes.
    void connected()
    {
        // Set before connect(), which creates the socket. With no flag in the way, a single
        // run_ready is enough to reach the connected state.
        factory->initial_flags = 0;
        watch();
        connect();
        qor::test::run_ready();
        ASSERT_EQ(c.state(), connection2::connected);
        events.clear();
    }
    std::vector<std::string> errors() const
    {
        qor::error_stack stack;
        return qor::test::error_texts(c.append_error(stack));
    }
};

TEST_F(Connection, ConnectsThatCannotStartEndInErrorWithTheRefusedCall)
{
    struct row
    {
        const char* name;
        stream_protocol kind;
        bool refuse;
        std::vector<std::string> errors;
    };
    const row rows[] = {
        {"no socket", stream_protocol::unspecified, false, {"GENERIC Subcomponent Failure _comm.create_socket()"}},
        // The platform gives no socket, so the attempt is over before the connect returns.
        {"no platform socket",
         stream_protocol::tcp,
         true,
         {"GENERIC Subcomponent Failure Unexpected socket state.",
          "QOR-SOCKET General _connect_info->comm.connect_stream()",
          "GENERIC Precondition Violation Usage of null stream socket object."}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both rows use the same connection, so the second one also shows that a connect out of
        // the error state drops the errors of the first.
        factory->refuse = r.refuse;
        events.clear();
        watch();
        stream_socket_options o;
        o.kind = r.kind;
        connect(o);
        qor::test::run_ready();
        // The notification of Connecting runs after the failure and finds it.
        EXPECT_EQ(events, std::vector<std::string>{"Not Connected/Error"});
        EXPECT_EQ(errors(), r.errors);
        EXPECT_EQ(c.socket_id(), -1);
        EXPECT_EQ(c.read(qor::array_ref<unsigned char>()), 0);
    }

    // A new connect starts clean.
    factory->refuse = false;
    connect();
    EXPECT_EQ(c.state(), connection2::connecting);
    EXPECT_EQ(c.reason(), connection2::disconnected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Connection, ReadinessAskedWhileConnectingComesAfterConnected)
{
    watch();
    connect();
    c.notify_can_read(note("can read"));
    c.notify_can_write(note("can write"));
    qor::test::run_ready();
    EXPECT_EQ(events, std::vector<std::string>{"Connecting/Disconnected"});
    factory->last().incoming = {"abc"};
    factory->last().change(0);
    qor::test::run_ready();
    // Connecting, Connected, then one entry for each of the two readiness callbacks. The order of
    // those two is left open; that Connected precedes both is the point.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], "Connected/Disconnected");
    unsigned char buffer[8];
    EXPECT_EQ(c.read(buffer), 3);
    EXPECT_EQ(c.write(qor::test::bytes_of("xyz")), 3);
    EXPECT_EQ(factory->last().written, "xyz");

    // One-shot: each fires once, and armed again fires again.
    events.clear();
    c.notify_can_write(note("can write"));
    qor::test::run_ready();
    EXPECT_EQ(events, std::vector<std::string>{"can write"});
}

TEST_F(Connection, DataWithTheEndOfTheStreamIsReadAndThePeersReasonStays)
{
    connected();
    factory->last().incoming = {"hello"};
    factory->last().data_ends_stream = true;
    unsigned char buffer[8];
    // The five bytes and the end of the stream come in the same read, so the state has already
    // changed when read() returns data.
    EXPECT_EQ(c.read(buffer), 5);
    EXPECT_EQ(c.state(), connection2::not_connected);
    EXPECT_EQ(c.reason(), connection2::disconnected_by_peer);
    // Nothing later replaces the first reason.
    c.disconnect();
    EXPECT_EQ(c.read(buffer), 0);
    qor::test::run_ready();
    EXPECT_EQ(events, std::vector<std::string>{"Not Connected/Disconnected by Peer"});
    EXPECT_TRUE(errors().empty());
}

TEST_F(Connection, ASocketThatFailsWhileAReadWaitsEndsInErrorWithItsErrors)
{
    connected();
    // Reading has to block here, so that the callback is still waiting when the error arrives. The
    // failure then reaches the state callback and "can read" does not run.
    factory->last().flags = qor::network::low_latency::socket_flags::read_would_block;
    c.notify_can_read(note("can read"));
    factory->last().change(qor::network::low_latency::socket_flags::error);
    qor::test::run_ready();
    EXPECT_EQ(events, std::vector<std::string>{"Not Connected/Error"});
    const std::vector<std::string> recorded = errors();
    ASSERT_EQ(recorded.size(), 2u);
    // The connection's own record, then the socket's.
    EXPECT_EQ(recorded[0], "GENERIC Subcomponent Failure");
    EXPECT_EQ(recorded[1], "GENERIC Subcomponent Failure");
}

TEST_F(Connection, DisconnectNotifiesOnceAndResetNobody)
{
    connected();
    const int32_t id = c.socket_id();
    c.disconnect();
    // The second call finds the connection already down and must add no event.
    c.disconnect();
    qor::test::run_ready();
    EXPECT_EQ(events, std::vector<std::string>{"Not Connected/Disconnected"});
    // The socket stays until reset.
    EXPECT_NE(comm.socket_of(id), nullptr);

    events.clear();
    connect();
    // The state callback re-armed itself in the last run, so three callbacks are armed when
    // reset() comes, and the notice of Connecting is still undelivered. After the reset none of
    // them may run.
    c.notify_can_read(note("can read"));
    c.set_traffic_callback(socket::traffic_callback([](int32_t, int32_t) {}));
    const int32_t second = c.socket_id();
    EXPECT_NE(second, id);
    // The new connect gave up the socket that the disconnect had left in the communicator.
    EXPECT_EQ(comm.socket_of(id), nullptr);
    c.reset();
    qor::test::run_ready();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(c.socket_id(), -1);
    EXPECT_EQ(comm.socket_of(second), nullptr);
    EXPECT_EQ(c.state(), connection2::not_connected);
    EXPECT_EQ(c.reason(), connection2::disconnected);
}

} // namespace
