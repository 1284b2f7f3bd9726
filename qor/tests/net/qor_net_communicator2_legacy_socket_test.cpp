/*
 * Tests the TCP and UDP socket adapters of communicator2, and the flags-changed subscription,
 * first against scripted platform sockets and then against real peers on loopback. The scripted
 * tests set or change a platform's flags by hand, run the posted work, and compare the socket's
 * state, its recorded errors and a log of notifications. Posting is what makes order matter: a
 * state change is visible at once through state(), but its callback runs only when the loop does,
 * and a later change withdraws one that has not run. The contract tests are typed, so one body
 * runs for both adapters and branches where streams and datagrams differ. The peer tests pump the
 * message loop until a condition holds or the wait runs out.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using qor::auto_ptr;
using qor::network::address;
using qor::network::communicator2;
using qor::network::socket;
using qor::test::scripted_communicator;
namespace ll = qor::network::low_latency;

// Limit in milliseconds for one pump_until wait, so that a silent peer leads to a failed assertion
// and not to a test that hangs.
constexpr int32_t patience_ms = 20000;

// The state that each state notification found when it ran, in order.
struct state_log
{
    // Grows in step with ids: entries at the same index come from the same notification.
    std::vector<std::string> states;
    std::vector<int32_t> ids;
    // Not owned. It has to be set before the first notification runs, because the callback reads
    // the state through it; adapter_under_test sets it in its constructor.
    socket* s = nullptr;

    // The callback captures this log by address, so the log has to stay where it is for as long as
    // the socket may still notify.
    socket::notify_callback callback()
    {
        return socket::notify_callback([this](int32_t id) {
            ids.push_back(id);
            // Reads the state when the callback runs, not when it was posted. If a notification
            // posted for Connecting ran after a failure, it would be logged as Error.
            states.push_back(qor_test::std_text(socket::socket_state_name(s->state())));
        });
    }
};

bool pump_until(const std::function<bool()>& done)
{
    // The lambda holds done by reference, which works because run_until is finished with it before
    // this call returns.
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), patience_ms);
}

// One adapter of each kind over a factory, with the notifications it posts recorded.
template <typename Adapter>
struct adapter_under_test
{
    using options = std::conditional_t<std::is_same_v<Adapter, communicator2::tcp_socket>,
                                       qor::network::stream_socket_options, qor::network::datagram_socket_options>;

    explicit adapter_under_test(qor::shared_ptr<ll::communicator> factory, options o = options())
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>()), s(std::move(factory), o, dispatcher)
    {
        // Ties the log to the address of s, so an instance must not be copied or moved: the copy's
        // log would go on reading the old socket.
        log.s = &s;
    }

    // Has to stay declared before s. Members are built in declaration order and s receives the
    // dispatcher in its constructor; on destruction the order reverses and s goes first.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    Adapter s;
    state_log log;
};

std::string random_text(size_t n)
{
    // The fixed seed gives the same text on every run, so a failure can be repeated. A shorter
    // text is a prefix of a longer one.
    std::mt19937 random(7);
    std::string s(n, ' ');
    for (char& c : s)
        c = char('a' + random() % 26);
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// The flags-changed subscription

TEST(SimpleFlagsChanged, PostsForEveryChangeButNotForAnIdleSocketNorAfterTheRelease)
{
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    struct row
    {
        // Flags that the platform already shows when the subscription is made.
        uint32_t initial;
        // Calls expected from subscribing alone, before the flags change.
        int posted_at_once;
    };
    // Only 0x03 and 0x83 count as idle here and post nothing at first. 0x07 also has both low bits
    // set, but its extra 0x04 is enough to cause a post, while the extra 0x80 in 0x83 is not.
    for (const row& r : {row{0x03, 0}, row{0x40, 1}, row{0x01, 1}, row{0x00, 1}, row{0x83, 0}, row{0x07, 1}}) {
        auto platform = std::make_shared<qor::test::scripted_platform>();
        platform->flags = r.initial;
        // The socket wraps the platform through a shared pointer, and the test keeps its own copy
        // to change the flags from outside.
        ll::stream_socket s(auto_ptr<ll::stream_socket::abstract_concept>(
            new ll::stream_socket::model<qor::test::scripted_object>(platform)));
        int calls = 0;
        ll::simple_flags_changed subscription = ll::simple_flags_changed::subscribe(
            s, [](ll::stream_socket& socket, ll::flags_changed_callback notify) { return socket->do_start(notify); },
            dispatcher, ll::flags_changed_callback([&calls](const ll::flags_changed_parameters&) { ++calls; }));
        // Delivers what subscribing posted, so the next check sees the final count for the initial
        // flags.
        qor::test::run_ready();
        EXPECT_EQ(calls, r.posted_at_once) << r.initial;

        // Changes come from a network thread.
        std::thread([&platform] { platform->change(0x01); }).join();
        qor::test::run_ready();
        // One more call whatever the start was: a row that began with 0x03 goes from 0 to 1, one
        // that began with 0x40 from 1 to 2.
        EXPECT_EQ(calls, r.posted_at_once + 1) << r.initial;

        // The join makes sure that the change has been reported before release() runs. Its call is
        // then already waiting for the loop, which is the case under test: release() has to stop a
        // queued call as well as later ones.
        std::thread([&platform] { platform->change(0x00); }).join();
        subscription.release();
        qor::test::run_ready();
        EXPECT_EQ(calls, r.posted_at_once + 1) << r.initial << ": a change posted before the release reaches nobody";
    }
}

TEST(SimpleFlagsChanged, DatagramSocketsToo)
{
    // Repeats the check for datagram sockets and adds two ways for a handle to change: being moved
    // from, and going out of scope without release().
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    auto platform = std::make_shared<qor::test::scripted_platform>();
    platform->flags = 0x40;
    ll::datagram_socket s(auto_ptr<ll::datagram_socket::abstract_concept>(
        new ll::datagram_socket::model<qor::test::scripted_object>(platform)));
    int calls = 0;
    {
        ll::simple_flags_changed subscription = ll::simple_flags_changed::subscribe(
            s, [](ll::datagram_socket& socket, ll::flags_changed_callback notify) { return socket->do_start(notify); },
            dispatcher, ll::flags_changed_callback([&calls](const ll::flags_changed_parameters&) { ++calls; }));
        // The subscription follows the handle. The source tests false afterwards, yet the call
        // posted for the initial 0x40 still arrives, because the moved handle keeps it alive.
        ll::simple_flags_changed moved = std::move(subscription);
        EXPECT_FALSE(subscription);
        qor::test::run_ready();
        EXPECT_EQ(calls, 1);
        // Reported while the handle still exists but not run before the scope ends, so the count
        // has to stay at 1.
        platform->change(0x41);
    }
    // The handle went with its scope.
    qor::test::run_ready();
    EXPECT_EQ(calls, 1);
}

// A change that the network thread posts just before the owner's loop ends, or after it, holds the loop's
// context; the loop's end lets go of it, so the subscription goes with the socket's callback.
TEST(SimpleFlagsChanged, ChangesPostedAroundTheLoopsEndKeepNothingAlive)
{
    auto platform = std::make_shared<qor::test::scripted_platform>();
    ll::stream_socket s(auto_ptr<ll::stream_socket::abstract_concept>(
        new ll::stream_socket::model<qor::test::scripted_object>(platform)));
    // Serves as a leak detector. The callback holds a copy, so the use count returns to 1 only
    // when the callback and whatever kept it have been destroyed.
    const auto token = std::make_shared<int>(0);
    {
        // Scoped so that the dispatcher ends before the test does. The subscription is declared
        // after it and is therefore destroyed first.
        const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
        ll::simple_flags_changed subscription = ll::simple_flags_changed::subscribe(
            s, [](ll::stream_socket& socket, ll::flags_changed_callback notify) { return socket->do_start(notify); },
            dispatcher, ll::flags_changed_callback([token](const ll::flags_changed_parameters&) {}));
        std::thread([&platform] { platform->change(0x01); }).join();
        subscription.release();
    }
    // A change reported after the dispatcher's scope has ended. It must neither reach the
    // callback's owner nor store anything that holds the token.
    std::thread([&platform] { platform->change(0x00); }).join();
    // Clears the notification held by the platform, the last place from which the callback may
    // still be reached. The socket s is alive at this point, so its destruction is not what frees
    // the token.
    platform->notify = {};
    EXPECT_EQ(token.use_count(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// The contract, on both adapters over scripted platform sockets

template <typename Adapter>
class AdapterContract : public ::testing::Test
{
};
using adapter_kinds = ::testing::Types<communicator2::tcp_socket, communicator2::udp_socket>;
// Each typed test below runs once per adapter, with TypeParam naming the adapter class.
TYPED_TEST_SUITE(AdapterContract, adapter_kinds);

// Each row drives a new adapter into Error by one call made in the wrong state. The checks after
// it then show that Error is final: further calls fail, add no error entries and cause no further
// notification.
TYPED_TEST(AdapterContract, OperationsOutOfStateFailOnceAndForGood)
{
    const std::string precondition = "GENERIC Precondition Violation";
    struct row
    {
        const char* name;
        // Returns the result of the operation under test. Where the row has no result to check it
        // returns 0, and the state and error checks carry the row.
        std::function<int32_t(socket&, state_log&)> steps;
        int32_t result;
    };
    const socket::notify_callback nothing = [](int32_t) {};
    const std::vector<row> rows = {
        {"create twice",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             // create answers 0 on success and 2 on failure. The second call fails although its id
             // is valid, because the socket has left its initial state.
             return s.create(l.callback(), 2);
         },
         2},
        {"create with a negative id", [&](socket& s, state_log& l) { return s.create(l.callback(), -1); }, 2},
        {"connect before create",
         [&](socket& s, state_log&) {
             s.connect(qor::test::loopback(9));
             return 0;
         },
         0},
        {"connect while connecting",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             s.connect(qor::test::loopback(9));
             s.connect(qor::test::loopback(9));
             return 0;
         },
         0},
        {"set_local_address while connecting",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             s.connect(qor::test::loopback(9));
             s.set_local_address(qor::test::loopback(0));
             return 0;
         },
         0},
        {"write outside Connected",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             return s.write(qor::test::bytes_of("x"));
         },
         0},
        {"read outside Connected",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             // No flags change follows, so the socket is still Connecting when the read is tried.
             s.connect(qor::test::loopback(9));
             unsigned char b[4];
             return s.read(b);
         },
         0},
        {"disconnect outside Connected",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             s.disconnect();
             return 0;
         },
         0},
        {"notify_can_read outside Connected",
         [&](socket& s, state_log& l) {
             s.create(l.callback(), 1);
             s.notify_can_read(nothing);
             return 0;
         },
         0},
    };
    for (const row& r : rows) {
        // A new factory and adapter per row, since a socket in Error cannot be brought back for
        // the next one.
        adapter_under_test<TypeParam> t(qor::make_shared<scripted_communicator>());
        EXPECT_EQ(r.steps(t.s, t.log), r.result) << r.name;
        EXPECT_EQ(t.s.state(), socket::error) << r.name;
        const std::vector<std::string> errors = qor::test::error_texts(t.s);
        ASSERT_FALSE(errors.empty()) << r.name;
        // Only the first entry is fixed; a row may record more after it. The whole list is
        // compared further down to show that it no longer grows.
        EXPECT_EQ(errors.front(), precondition) << r.name;
        // In Error nothing more is recorded and nothing changes.
        t.s.disconnect();
        EXPECT_EQ(t.s.write(qor::test::bytes_of("x")), 0);
        EXPECT_EQ(t.s.create(t.log.callback(), 3), 2);
        EXPECT_EQ(qor::test::error_texts(t.s), errors) << r.name;
        qor::test::run_ready();
        // At most one notification, as the steps ran without the loop. A row that reached
        // Connecting has that notification withdrawn by the change to Error, and "connect before
        // create" had given the socket no callback when it failed.
        EXPECT_LE(t.log.states.size(), 1u) << r.name;
        if (!t.log.states.empty()) {
            EXPECT_EQ(t.log.states.back(), "Error") << r.name;
        }
    }
}

// Follows one socket from create to Error and checks when each readiness callback fires. A request
// is good for one call, and waits while the flags of its side hold it back.
TYPED_TEST(AdapterContract, NotificationsArmOneAtATimeAndFollowTheFlags)
{
    constexpr bool stream = std::is_same_v<TypeParam, communicator2::tcp_socket>;
    const auto factory = qor::make_shared<scripted_communicator>();
    adapter_under_test<TypeParam> t(factory);
    // Nothing before the first state change.
    ASSERT_EQ(t.s.create(t.log.callback(), 5), 0);
    address none;
    EXPECT_FALSE(t.s.get_local_host(none));
    qor::test::run_ready();
    EXPECT_TRUE(t.log.states.empty());
    t.s.connect(qor::test::loopback(9));
    // Runs the Connecting notification before the flags change. Without this step the move to
    // Connected would withdraw it and the log would start with "Connected".
    qor::test::run_ready();
    factory->last().change(0x01);
    qor::test::run_ready();
    ASSERT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected"}));
    EXPECT_EQ(t.log.ids, (std::vector<int32_t>{5, 5}));
    address local;
    EXPECT_TRUE(t.s.get_local_host(local));
    EXPECT_EQ(local.port, 40000);

    int reads = 0;
    int writes = 0;
    // Counts only calls that carry the id given to create, so a wrong id shows up as a missing
    // call.
    const socket::notify_callback on_read = [&reads](int32_t id) { reads += id == 5; };
    const socket::notify_callback on_write = [&writes](int32_t id) { writes += id == 5; };
    // Each waits for the flags of its own side; the write-side conditions 0x08 and 0x10 hold back a stream only.
    factory->last().flags = 0x19;
    // The flags are already 0x19 when both requests are made. 0x01 holds back the read for both
    // kinds; 0x08 and 0x10 hold back the stream's write, so only the datagram socket's write
    // callback runs.
    t.s.notify_can_read(on_read);
    t.s.notify_can_write(on_write);
    qor::test::run_ready();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(writes, stream ? 0 : 1);
    // Dropping 0x01 from 0x19 leaves 0x18: the read fires, and a stream's write still waits.
    factory->last().change(0x18);
    qor::test::run_ready();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, stream ? 0 : 1);
    // With no flags left the stream's write fires and reaches 1. The datagram count stays at 1,
    // because its request was used up by the earlier call.
    factory->last().change(0x00);
    qor::test::run_ready();
    EXPECT_EQ(writes, 1);
    // Writable at once when the flags allow it.
    t.s.notify_can_write(on_write);
    qor::test::run_ready();
    EXPECT_EQ(writes, 2);

    // A second request while one waits fails the socket; after it fired, arming again is allowed.
    factory->last().flags = 0x01;
    t.s.notify_can_read(on_read);
    // With 0x01 set the first request is still waiting, so this one finds the slot taken. The
    // state is Error as soon as the call returns, before the loop runs.
    t.s.notify_can_read(on_read);
    EXPECT_EQ(t.s.state(), socket::error);
    qor::test::run_ready();
    EXPECT_EQ(reads, 1) << "a socket in Error notifies no more";
    EXPECT_EQ(t.log.states.back(), "Error");
}

TYPED_TEST(AdapterContract, ReadsAndWritesTellTheTrafficCallbackAndFailuresAskForTheFlags)
{
    constexpr bool stream = std::is_same_v<TypeParam, communicator2::tcp_socket>;
    const auto factory = qor::make_shared<scripted_communicator>();
    // With no flags set from the start, connect leads to Connected on the next run of the loop and
    // needs no scripted change. The default leaves the socket Connecting until a test changes the
    // flags.
    factory->initial_flags = 0;
    adapter_under_test<TypeParam> t(factory);
    t.s.create(t.log.callback(), 1);
    std::vector<std::pair<int32_t, int32_t>> traffic;
    // Records (written, read) pairs, one for each transfer attempt that is reported.
    t.s.set_traffic_callback([&traffic](int32_t written, int32_t read) { traffic.push_back({written, read}); });
    t.s.connect(qor::test::loopback(9));
    qor::test::run_ready();
    ASSERT_EQ(t.s.state(), socket::connected);
    qor::test::scripted_platform& platform = factory->last();
    // Caps what the platform accepts, so writing the 5 bytes of "hello" returns 3 and the caller
    // keeps the rest.
    platform.room = 3;
    EXPECT_EQ(t.s.write(qor::test::bytes_of("hello")), 3);
    EXPECT_EQ(platform.written, "hel");
    // Two reads are scripted: the first yields 4 bytes, and the empty entry makes the second one
    // end without data.
    platform.incoming = {"abcd", ""};
    unsigned char buffer[8];
    EXPECT_EQ(t.s.read(buffer), 4);
    // A short write and a successful read do not ask for the flags; only the failing calls below
    // do.
    EXPECT_EQ(platform.flag_change_requests, 0);
    platform.write_code = ll::result_code::host_unreachable;
    EXPECT_EQ(t.s.write(qor::test::bytes_of("x")), 0);
    EXPECT_EQ(platform.flag_change_requests, 1);
    // The failed write is reported too, as {0, 0}, so a traffic callback must accept a call that
    // moved nothing.
    EXPECT_EQ(traffic, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {0, 4}, {0, 0}}));
    // Status 3: a stream has ended; a datagram was too large for the buffer, which only asks for the flags.
    EXPECT_EQ(t.s.read(buffer), 0);
    EXPECT_EQ(t.s.state(), stream ? socket::disconnected : socket::connected);
    // The stream left Connected and asked for nothing more, so it stays at the 1 from the failed
    // write. The datagram socket stays up and asks again, which makes 2.
    EXPECT_EQ(platform.flag_change_requests, stream ? 1 : 2);
    qor::test::run_ready();
    EXPECT_EQ(t.log.states.back(), stream ? "Disconnected" : "Connected");
    EXPECT_TRUE(platform.destroyed == stream) << "leaving Connected drops the platform socket";
}

TYPED_TEST(AdapterContract, DisconnectFinishesTheSendDirectionOfAStreamOnly)
{
    constexpr bool stream = std::is_same_v<TypeParam, communicator2::tcp_socket>;
    const auto factory = qor::make_shared<scripted_communicator>();
    factory->initial_flags = 0;
    adapter_under_test<TypeParam> t(factory);
    t.s.create(t.log.callback(), 1);
    t.s.connect(qor::test::loopback(9));
    qor::test::run_ready();
    int reads = 0;
    // The flags are 0, so the readiness call is posted as soon as it is requested. The disconnect
    // that follows has to withdraw it before the loop runs.
    t.s.notify_can_read([&reads](int32_t) { ++reads; });
    t.s.disconnect();
    qor::test::run_ready();
    EXPECT_EQ(reads, 0) << "leaving Connected withdraws what the readiness sender posted";
    EXPECT_EQ(t.s.state(), socket::disconnected);
    // A stream finishes its send direction exactly once before the platform socket goes; a
    // datagram socket has no such step.
    EXPECT_EQ(factory->made.back()->finished_writes, stream ? 1 : 0);
    EXPECT_TRUE(factory->made.back()->destroyed);
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
}

TYPED_TEST(AdapterContract, OptionsReachThePlatformInItsOwnForm)
{
    const auto factory = qor::make_shared<scripted_communicator>();
    typename adapter_under_test<TypeParam>::options o;
    o.traffic_class = 7;
    if constexpr (std::is_same_v<TypeParam, communicator2::tcp_socket>)
        o.buffered = true;
    else
        o.fail_on_io_error = true;
    adapter_under_test<TypeParam> t(factory, o);
    t.s.create(t.log.callback(), 1);
    // Has to come before connect: the same call on a connecting socket is a precondition
    // violation, as the contract rows show.
    t.s.set_local_address(qor::test::loopback(5060));
    t.s.connect(qor::test::loopback(9));
    // Checked without running the loop, since connect hands both addresses to the factory before
    // it returns.
    EXPECT_EQ(factory->locals.back().port, 5060);
    EXPECT_EQ(factory->remotes.back().port, 9);
    if constexpr (std::is_same_v<TypeParam, communicator2::tcp_socket>) {
        ASSERT_EQ(factory->stream_options.size(), 1u);
        EXPECT_EQ(factory->stream_options[0].traffic_class, 7);
        EXPECT_EQ(factory->stream_options[0].protocol, qor::network::stream_protocol::tcp);
        EXPECT_TRUE(factory->stream_options[0].buffered);
    } else {
        ASSERT_EQ(factory->datagram_options.size(), 1u);
        EXPECT_EQ(factory->datagram_options[0].traffic_class, 7);
        EXPECT_EQ(factory->datagram_options[0].protocol, qor::network::datagram_protocol::udp);
        EXPECT_TRUE(factory->datagram_options[0].fail_on_io_error);
    }
}

TYPED_TEST(AdapterContract, ARefusedConnectionIsGeneral)
{
    constexpr bool stream = std::is_same_v<TypeParam, communicator2::tcp_socket>;
    const auto factory = qor::make_shared<scripted_communicator>();
    // Makes the factory fail to deliver a socket. Set before connect, which calls the factory
    // directly.
    factory->refuse = true;
    adapter_under_test<TypeParam> t(factory);
    t.s.create(t.log.callback(), 1);
    t.s.connect(qor::test::loopback(9));
    EXPECT_EQ(t.s.state(), socket::error);
    const std::string note = stream ? "_connect_info->comm.connect_stream()" : "_connect_info->comm.connect_datagram()";
    // Two entries from one failure: the refused call itself, then the missing socket object that
    // it leaves behind. Both name the kind of socket, so the texts differ between the adapters.
    EXPECT_EQ(qor::test::error_texts(t.s),
              (std::vector<std::string>{"QOR-SOCKET General " + note,
                                        std::string("GENERIC Precondition Violation Usage of null ") +
                                            (stream ? "stream" : "datagram") + " socket object."}));
    qor::test::run_ready();
    // Connecting does not appear, because connect had already ended in Error before the loop could
    // run a notification.
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Error"}));
}

TYPED_TEST(AdapterContract, AnErrorFlagWhileConnectingCannotConnectOnlyForAStream)
{
    constexpr bool stream = std::is_same_v<TypeParam, communicator2::tcp_socket>;
    for (bool connected_first : {false, true}) {
        const auto factory = qor::make_shared<scripted_communicator>();
        adapter_under_test<TypeParam> t(factory);
        t.s.create(t.log.callback(), 1);
        t.s.connect(qor::test::loopback(9));
        qor::test::scripted_platform& platform = factory->last();
        // Recorded before the flag is raised, so that the adapter finds the platform's own error
        // when it handles the change and can append it to its entry.
        platform.errors.push_back(
            qor::error_stack::entry{qor::network::socket_error::make(5), QOR_LOCATION, qor::string("recv()")});
        qor::test::run_ready();
        if (connected_first) {
            platform.change(0x01);
            qor::test::run_ready();
        }
        // The platform reports the failure before it is writable.
        platform.change(0x43);
        qor::test::run_ready();
        ASSERT_EQ(t.s.state(), socket::error);
        // Of the four combinations only a stream that was still Connecting reports "Cannot
        // Connect". A connected stream, and a datagram socket in either state, reports
        // "Subcomponent Failure".
        const std::string first =
            stream && !connected_first ? "QOR-SOCKET Cannot Connect" : "GENERIC Subcomponent Failure";
        EXPECT_EQ(qor::test::error_texts(t.s), (std::vector<std::string>{first, "QOR-SOCKET Connection Reset recv()"}));
        // After Error nothing arrives, whatever the platform says.
        platform.change(0x00);
        qor::test::run_ready();
        EXPECT_EQ(t.log.states.back(), "Error");
        // Exactly one Error notification, even though the flags changed again afterwards.
        EXPECT_EQ(std::count(t.log.states.begin(), t.log.states.end(), "Error"), 1);
        // A socket that failed while connecting keeps its platform socket until it goes.
        EXPECT_EQ(platform.destroyed, connected_first);
    }
}

TYPED_TEST(AdapterContract, ConnectTimesOutAfter15000MillisecondsUnlessConnectedFirst)
{
    // Created before the adapters so that their connect timeouts run on this clock, and no real
    // time has to pass.
    qor::test::manual_clock clock;
    for (bool connects : {false, true}) {
        const auto factory = qor::make_shared<scripted_communicator>();
        adapter_under_test<TypeParam> t(factory);
        t.s.create(t.log.callback(), 1);
        t.s.connect(qor::test::loopback(9));
        // One millisecond short of the limit. Advancing also runs due work, which is how
        // "Connecting" gets into the log here.
        clock.advance(14999ms);
        EXPECT_EQ(t.s.state(), socket::connecting);
        if (connects) {
            factory->last().change(0x01);
            clock.run_ready();
            EXPECT_EQ(t.s.state(), socket::connected);
        }
        // Brings the total to 15000 milliseconds: 14999 + 1. The unconnected socket fails exactly
        // here.
        clock.advance(1ms);
        if (!connects) {
            EXPECT_EQ(t.s.state(), socket::error);
            EXPECT_EQ(qor::test::error_texts(t.s), (std::vector<std::string>{"QOR-SOCKET Cannot Connect Timed out."}));
            EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Error"}));
        } else {
            // Goes far past the limit to show that a timeout started by connect no longer acts
            // once the socket is Connected.
            clock.advance(60s);
            EXPECT_EQ(t.s.state(), socket::connected);
            EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected"}));
        }
    }
}

TEST(SocketNames, StatesAndErrorCodes)
{
    const char* states[] = {"Invalid",   "Not Connected", "Looking Up",   "Connecting",
                            "Connected", "Disconnecting", "Disconnected", "Error"};
    // The table is indexed by the numeric state, so the order of the names is part of the check. 8
    // and -1 lie just outside it and give "!!!".
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(qor_test::std_text(socket::socket_state_name(i)), states[i]);
    EXPECT_EQ(qor_test::std_text(socket::socket_state_name(8)), "!!!");
    EXPECT_EQ(qor_test::std_text(socket::socket_state_name(-1)), "!!!");
    for (int32_t code : {-1, 11}) {
        qor::string message;
        qor::network::socket_error::domain().append_message(message, code);
        EXPECT_EQ(qor_test::std_text(message), "!!!");
    }
}

// ---------------------------------------------------------------------------------------------------------
// Real peers on loopback

// Reads on each notification until the socket leaves Connected.
bool read_to_the_end(adapter_under_test<communicator2::tcp_socket>& t, std::string& out)
{
    // The function captures itself by reference in order to request its next call. That holds
    // because this frame pumps the loop until the socket has left Connected, where pending
    // requests are withdrawn.
    std::function<void(int32_t)> on_readable = [&](int32_t) {
        unsigned char buffer[4096];
        // Drains what is available before asking again; a result of 0 or less ends the round.
        for (int32_t n; (n = t.s.read(buffer)) > 0;)
            out.append(reinterpret_cast<const char*>(buffer), size_t(n));
        // The last read may have ended the connection. Asking for readiness outside Connected is a
        // precondition violation and would turn a clean Disconnected into Error.
        if (t.s.state() == socket::connected)
            t.s.notify_can_read(socket::notify_callback(on_readable));
    };
    t.s.notify_can_read(socket::notify_callback(on_readable));
    const bool ended = pump_until([&] { return t.s.state() != socket::connected; });
    // Runs the notification of the final state change, which callers expect to find in their log.
    qor::test::run_ready();
    return ended;
}

TEST(TcpAdapterPeers, FetchesAFileFromNginxAndEndsAtTheEndOfTheStream)
{
    // Much larger than the 4096-byte read buffer, so the response takes many reads and several
    // rounds of readiness.
    const std::string body = random_text(300000);
    qor::test::nginx_peer nginx;
    nginx.serve("file.txt", body);
    QOR_START_PEER(nginx.peer());
    adapter_under_test<communicator2::tcp_socket> t(ll::make_platform_communicator());
    ASSERT_EQ(t.s.create(t.log.callback(), 3), 0);
    int64_t written = 0;
    int64_t read = 0;
    // Sums the reported traffic, to be compared at the end with the bytes that really passed.
    t.s.set_traffic_callback([&](int32_t w, int32_t r) {
        written += w;
        read += r;
    });
    address none;
    EXPECT_FALSE(t.s.get_local_host(none));
    t.s.connect(qor::test::loopback(nginx.port()));
    ASSERT_TRUE(pump_until([&] { return t.s.state() != socket::connecting; }));
    ASSERT_EQ(t.s.state(), socket::connected) << ::testing::PrintToString(qor::test::error_texts(t.s));
    address local;
    ASSERT_TRUE(t.s.get_local_host(local));
    EXPECT_EQ(local.ipv4, 0x7F000001u);

    // An HTTP/1.0 request without keep-alive makes the server close the connection after the
    // response, and that close is what ends the reading loop.
    const std::string request = "GET /file.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    bool can_write = false;
    t.s.notify_can_write([&can_write](int32_t) { can_write = true; });
    ASSERT_TRUE(pump_until([&] { return can_write; }));
    ASSERT_EQ(t.s.write(qor::test::bytes_of(request)), int32_t(request.size()));

    std::string response;
    ASSERT_TRUE(read_to_the_end(t, response));
    EXPECT_EQ(t.s.state(), socket::disconnected);
    // Guards the suffix check below, where subtracting the body size from a shorter response would
    // wrap around. The response is longer than the body because the headers precede it.
    ASSERT_GT(response.size(), body.size());
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(response.substr(response.size() - body.size()), body);
    EXPECT_EQ(written, int64_t(request.size()));
    EXPECT_EQ(read, int64_t(response.size()));
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
    EXPECT_TRUE(qor::test::error_texts(t.s).empty());
}

TEST(TcpAdapter, BytesSentBeforeAResetAreReadBeforeTheError)
{
    qor::test::tcp_listener server;
    adapter_under_test<communicator2::tcp_socket> t(ll::make_platform_communicator());
    ASSERT_EQ(t.s.create(t.log.callback(), 4), 0);
    t.s.connect(qor::test::loopback(server.port));
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pump_until([&] { return t.s.state() != socket::connecting; }));
    ASSERT_EQ(t.s.state(), socket::connected);
    // Sent and reset before the loop reads anything: the bytes wait in the kernel beside the reset.
    const std::string sent = random_text(30000);
    // MSG_NOSIGNAL turns a broken connection into an error result where a SIGPIPE would end the
    // test process.
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
    server.reset(fd);

    std::string received;
    // True here means only that the socket left Connected, which Error satisfies as well; the
    // state is checked separately.
    ASSERT_TRUE(read_to_the_end(t, received));
    EXPECT_EQ(t.s.state(), socket::error);
    EXPECT_EQ(received.size(), sent.size());
    // Compared as a plain condition, so a mismatch does not print two texts of 30000 characters.
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected", "Error"}));
    const std::vector<std::string> errors = qor::test::error_texts(t.s);
    // The reset may stand anywhere in the list, so the entries are searched by prefix.
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](const std::string& e) { return e.starts_with("QOR-SOCKET Connection Reset"); }),
              errors.end())
        << ::testing::PrintToString(errors);
}

TEST(TcpAdapter, AnUnusedPortCannotConnectAndSaysSoOnce)
{
    adapter_under_test<communicator2::tcp_socket> t(ll::make_platform_communicator());
    t.s.create(t.log.callback(), 1);
    t.s.connect(qor::test::loopback(qor::test::free_port()));
    ASSERT_TRUE(pump_until([&] { return t.s.state() == socket::error; }));
    // Keeps the loop running for a while after the failure, so that a second Error notification
    // would show up in the log.
    qor::message_loop::run_for(50);
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Error"}));
    const std::vector<std::string> errors = qor::test::error_texts(t.s);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "QOR-SOCKET Cannot Connect");
    // Then what the platform socket recorded, ending with the system's own error.
    EXPECT_EQ(errors.back().rfind("POSIX-SOCKET ", 0), 0u) << errors.back();
}

TEST(TcpAdapter, EveryStateChangeWithdrawsTheNotificationThatHasNotRun)
{
    adapter_under_test<communicator2::tcp_socket> t(ll::make_platform_communicator());
    t.s.create(t.log.callback(), 1);
    t.s.connect(qor::test::loopback(qor::test::free_port()));
    // Connecting was posted; a read fails the socket before it has run.
    unsigned char buffer[4];
    // Reading while Connecting fails the socket at once. The loop has not run since connect, so
    // the Connecting notification is still pending and gets withdrawn.
    EXPECT_EQ(t.s.read(buffer), 0);
    qor::message_loop::run_for(50);
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Error"}));
    EXPECT_EQ(qor::test::error_texts(t.s).front(), "GENERIC Precondition Violation");
}

TEST(UdpAdapterPeers, EchoesThroughSocatAndDropsAnOversizedDatagram)
{
    // The echo goes through a pipe, which keeps no datagram boundaries: blocks of the large datagram's size
    // keep it apart from the one that follows it.
    qor::test::peer socat({.command = {"socat", "-d", "-d", "-b", "100", "UDP4-LISTEN:{port},bind=127.0.0.1", "PIPE"},
                           .package = "socat",
                           .ready = qor::test::peer::prints("listening on")});
    QOR_START_PEER(socat);
    adapter_under_test<communicator2::udp_socket> t(ll::make_platform_communicator());
    t.s.create(t.log.callback(), 2);
    t.s.connect(qor::test::loopback(socat.port()));
    ASSERT_TRUE(pump_until([&] { return t.s.state() != socket::connecting; }));
    ASSERT_EQ(t.s.state(), socket::connected);

    // The next datagram that fits the buffer; reads of nothing (none waiting, or one too large) are skipped.
    const auto next_datagram = [&](int32_t buffer_size) {
        std::vector<unsigned char> buffer(static_cast<size_t>(buffer_size));
        // Bounds the retries, because a readiness call may be followed by a read that returns
        // nothing.
        for (int attempt = 0; attempt < 200; ++attempt) {
            bool readable = false;
            t.s.notify_can_read([&readable](int32_t) { readable = true; });
            EXPECT_TRUE(pump_until([&] { return readable; }));
            // Returns 0 both when nothing is waiting and when the datagram exceeds the buffer. In
            // the second case the datagram is gone, so the next attempt looks at the one behind
            // it.
            const int32_t n = t.s.read(qor::array_ref<unsigned char>(buffer.data(), buffer_size));
            if (n > 0)
                return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(n));
            qor::message_loop::run_for(5);
        }
        // Giving up yields an empty string, which fails the caller's comparison.
        return std::string();
    };
    ASSERT_EQ(t.s.write(qor::test::bytes_of("ping")), 4);
    EXPECT_EQ(next_datagram(64), "ping");
    // Too large for the buffer: dropped whole, and the socket stays up for the next one.
    ASSERT_EQ(t.s.write(qor::test::bytes_of(std::string(100, 'x'))), 100);
    ASSERT_EQ(t.s.write(qor::test::bytes_of("pong")), 4);
    // The 10-byte buffer cannot hold the 100-byte echo, so that read gives 0 and is skipped; the 4
    // bytes of "pong" fit and are returned.
    EXPECT_EQ(next_datagram(10), "pong");
    EXPECT_EQ(t.s.state(), socket::connected);
    t.s.disconnect();
    qor::test::run_ready();
    EXPECT_EQ(t.log.states, (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
}
} // namespace
