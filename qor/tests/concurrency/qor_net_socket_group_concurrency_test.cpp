/*
 * Exercises a socket group, whose network thread watches registered sockets, updates the flag word
 * in each record and calls the owner back. The tests play the owner: they add a record, activate
 * it, change its flags and mark it dirty, and finally detach it, after which the descriptor is the
 * group's to close. Flags, errors and callback of a record are shared with the network thread and
 * guarded by the record's lock. Messages posted to the thread serve as barriers before a result is
 * checked, or hold the thread still while work piles up. Later tests cover the end of the group,
 * background objects and many owners at once.
 */
#include "core/qor_message.h"
#include "core/qor_posix_error.h"
#include "net/qor_net_socket_error.h"
#include "qor_net_socket_group_platform.h"
#include "qor_test_child.h"
#include "qor_test_descriptors.h"
#include "qor_test_gate.h"
#include "qor_test_peer.h"
#include "qor_test_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor::auto_ptr;
using qor::shared_ptr;
using namespace qor::network::low_latency;
using manager = platform::socket_group_manager;
using group_type = manager::shared;
using record = manager::registered_socket;
using std::chrono::milliseconds;

// Upper limit for waits that normally end quickly; it is used up only when something expected does
// not happen.
constexpr auto patience = std::chrono::seconds(10);

shared_ptr<group_type> make_group()
{
    return qor::make_shared<group_type>();
}

// Runs the callable on the group's network thread and waits for it; the turn that took the message over
// has finished by then.
void on_thread(const shared_ptr<group_type>& group, std::function<void()> action = {})
{
    // The message refers to this gate and to the action on the caller's stack, so the call waits
    // for it instead of returning after the post.
    qor::test::gate done;
    group->dispatcher()->context()->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] {
                                                                   if (action)
                                                                       action();
                                                                   done.open();
                                                               })));
    ASSERT_TRUE(done.wait(patience));
}

// Holds the network thread inside a message until released, so that the test can fill the group's lists
// while the thread looks at none of them.
class thread_stopper
{
public:
    explicit thread_stopper(const shared_ptr<group_type>& group)
    {
        // Once the constructor returns, the thread sits inside this message, and whatever is
        // marked or posted afterwards waits for the destructor. Tests therefore put the object in
        // an inner block whose end lets the thread go on.
        group->dispatcher()->context()->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                       m_inside.open();
                                                                       // Bounded, so that a test which fails to release the
                                                                       // thread cannot hold it for good.
                                                                       m_release.wait(patience);
                                                                       m_left.open();
                                                                   })));
        EXPECT_TRUE(m_inside.wait(patience));
    }
    ~thread_stopper()
    {
        m_release.open();
        // The message still uses the gates after the release, so they must not be destroyed before
        // it has left.
        EXPECT_TRUE(m_left.wait(patience));
    }

private:
    qor::test::gate m_inside;
    qor::test::gate m_release;
    qor::test::gate m_left;
};

int make_socket(int type)
{
    // Non-blocking, so a connect reports EINPROGRESS and a full or empty socket EAGAIN instead of
    // holding up the calling thread.
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

sockaddr_in loopback(uint16_t port)
{
    // The port is given in host order; 0 leaves the choice to the system at bind, and bound_port
    // then tells which one it took.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

uint16_t bound_port(int descriptor)
{
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

bool is_open(int descriptor)
{
    // F_GETFD fails on a closed descriptor. The answer concerns only the number, which a new
    // socket may get again, so the tests ask before they open another one.
    return ::fcntl(descriptor, F_GETFD) != -1;
}

// A socket's owner as the platform socket objects are: it starts the record with a callback that keeps
// the flag word each notification found.
class owner
{
public:
    // Extra flags go in before add_socket, while no other thread can know the record. From then on
    // the group owns it, and r is only a pointer to it.
    owner(shared_ptr<group_type> in_group, int descriptor, uint32_t extra_flags = 0) : group(std::move(in_group))
    {
        auto_ptr<record> made(new record(descriptor, qor::posix::network::to_sockaddr_in));
        made->flags |= extra_flags;
        r = this->group->add_socket(std::move(made));
        m_record = r;
        socket = descriptor;
    }

    // The callback is installed under the record's lock, and m_inside is set before that, so the
    // first notification already finds it. activate_socket tells whether the thread has to be
    // woken to take the record over. The callback captures this object, which must therefore
    // outlive the last notification.
    void start(std::function<void()> inside = {})
    {
        m_inside = std::move(inside);
        {
            qor::thread::mutex::lock hold(r->lock);
            r->callback_holder = qor::make_shared<flags_changed_callback>(
                flags_changed_callback([this](const flags_changed_parameters&) { notified(); }));
        }
        if (group->activate_socket(r))
            group->wake();
    }
    // Ends the owner's use of the record: flags(), set_flags() and errors() go through r and may
    // be called only before this. The descriptor is not closed here, since the group does that.
    void detach()
    {
        group->detach_socket(r);
        r = nullptr;
    }

    uint32_t flags()
    {
        qor::thread::mutex::lock hold(r->lock);
        return r->flags;
    }
    // Adds bits and leaves the others as they are. It does not tell the thread, so a caller who
    // wants the record looked at calls mark_dirty afterwards.
    void set_flags(uint32_t bits)
    {
        qor::thread::mutex::lock hold(r->lock);
        r->flags |= bits;
    }
    // Gives each entry as the formatted error, a space and the entry's text, such as
    // "QOR-SOCKET(8): Network Unreachable sendto()". An entry with an empty text ends in that
    // space.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        qor::thread::mutex::lock hold(r->lock);
        for (const qor::error_stack::entry& e : r->errors) {
            qor::string text;
            e.error.format(text);
            out.push_back(std::string(text.c_str()) + " " + std::string(e.text.c_str()));
        }
        return out;
    }
    int calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return int(m_seen.size());
    }
    // The count runs from the owner's construction, not from this call: wait_calls(2) returns at
    // once if two notifications have already come.
    bool wait_calls(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, patience, [&] { return int(m_seen.size()) >= count; });
    }
    // Waits for a notification whose flag word passes the test.
    bool wait_for(std::function<bool(uint32_t)> test)
    {
        // Looks through all the words kept so far, so a notification that came before the call
        // counts too. flags(), in contrast, shows only the present word.
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, patience, [&] {
            for (uint32_t f : m_seen)
                if (test(f))
                    return true;
            return false;
        });
    }

    shared_ptr<group_type> group;
    record* r = nullptr;
    int socket = -1;

private:
    // On the network thread, which may still be inside a callback that it took before the detach.
    void notified()
    {
        // The word is copied under the record's lock, which is given up before m_inside runs,
        // because m_inside may call set_flags and take that lock itself. Bits that it sets are
        // thus not in the copied word.
        uint32_t word = 0;
        {
            qor::thread::mutex::lock hold(m_record->lock);
            word = m_record->flags;
        }
        if (m_inside)
            m_inside();
        // The word is stored last, so a waiter that sees it knows that m_inside has finished.
        // Notifying under the lock keeps that waiter from going on, and perhaps destroying the
        // owner, while the condition variable is in use.
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(word);
        m_changed.notify_all();
    }

    // A second copy of the pointer, because detach() clears r while a notification may still be
    // running on the network thread.
    record* m_record = nullptr;
    std::function<void()> m_inside;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_seen;
};

// Accepts one connection, waits for one byte, then ends it with a FIN or, with the linger time 0, a reset.
constexpr const char* ending_server_script = R"(
import socket, struct, sys
l = socket.socket()
l.bind(("127.0.0.1", 0))
l.listen(1)
print(l.getsockname()[1], flush=True)
l.settimeout(10)
c, _ = l.accept()
c.settimeout(10)
c.recv(1)
if sys.argv[1] == "reset":
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
c.close()
)";

// The server above; it takes one connection only, so it is ready once it has printed its listening port.
qor::test::peer::settings ending_server(const std::string& how)
{
    // With -c, Python puts the first extra argument into sys.argv[1], which is where the script
    // looks for how to end. The port is printed after listen(), so a client can connect even
    // before accept() is reached.
    return {.command = {qor::test::python, "-c", ending_server_script, how},
            .package = "python3",
            .printed_port = "^([0-9]+)$",
            .ready = qor::test::peer::at_once()};
}

bool connect_to(int descriptor, uint16_t port)
{
    const sockaddr_in to = loopback(port);
    // A connect under way counts as success here; whether it is refused shows only later, on the
    // network thread. errno is read only when the call itself has failed.
    return ::connect(descriptor, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS;
}

// The state of a record whose connect is under way: not writable yet, waiting to become so, and
// with the outcome open. A connect that succeeds clears all three bits.
constexpr uint32_t connect_flags = socket_flags::write_would_block | record::write_interest | record::connecting;

// The owner sets no flags itself: a new record already has its read flag raised and waits for
// data. Reporting the first datagram clears both the flag and the interest, so later data stays
// unreported until the owner raises them again.
TEST(SocketGroup, ADatagramNotifiesOnceUntilTheOwnerWaitsAgain)
{
    const shared_ptr<group_type> group = make_group();
    const int receiver = make_socket(SOCK_DGRAM);
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    owner o(group, receiver);
    o.start();
    on_thread(group);
    EXPECT_EQ(o.calls(), 0);

    const int sender = make_socket(SOCK_DGRAM);
    const sockaddr_in to = loopback(bound_port(receiver));
    const auto send_one = [&] {
        ASSERT_EQ(::sendto(sender, "x", 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    };
    send_one();
    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::read_would_block) == 0; }));
    EXPECT_EQ(o.flags() & (record::read_interest | socket_flags::error), 0u);

    // Nothing in the word changes: no notification.
    send_one();
    // Two trips to the thread leave room for a notification that the second datagram might cause,
    // before the count is checked.
    on_thread(group);
    on_thread(group);
    EXPECT_EQ(o.calls(), 1);

    // The owner reads until it would block and waits again; the data already there is reported at once.
    char buffer[8];
    while (::recv(receiver, buffer, sizeof buffer, 0) > 0) {
    }
    send_one();
    o.set_flags(socket_flags::read_would_block | record::read_interest);
    group->mark_dirty(o.r);
    // The first call belongs to the first datagram, the second to the renewed interest; the
    // datagram sent in between added none.
    ASSERT_TRUE(o.wait_calls(2));
    EXPECT_EQ(o.flags() & socket_flags::read_would_block, 0u);
    o.detach();
    ::close(sender);
}

TEST(SocketGroup, AWriteThatWouldBlockIsReportedWhenTheSocketDrains)
{
    // With both ends in this process the test decides alone when the buffer is full and when it
    // drains. The group closes ends[0] after the detach; only ends[1] is left to the test.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const shared_ptr<group_type> group = make_group();
    owner o(group, ends[0]);
    o.start();
    on_thread(group);
    char block[4096] = {};
    while (::send(ends[0], block, sizeof block, MSG_NOSIGNAL) > 0) {
    }
    // Any failure ends the loop above, so this makes sure that it was the full buffer.
    ASSERT_EQ(errno, EAGAIN);
    o.set_flags(socket_flags::write_would_block | record::write_interest);
    group->mark_dirty(o.r);
    on_thread(group);
    EXPECT_EQ(o.calls(), 0);
    // Emptied completely, because the system may not report the other end as writable while much
    // of the data is still queued.
    while (::recv(ends[1], block, sizeof block, 0) > 0) {
    }
    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::write_would_block) == 0; }));
    EXPECT_EQ(o.flags() & record::write_interest, 0u);
    o.detach();
    ::close(ends[1]);
}

// An owner may raise a would-block flag without an interest; the next turn finds no event for that
// direction, clears the flag again and tells the owner.
TEST(SocketGroup, AWouldBlockFlagWithoutInterestIsClearedOnTheNextTurn)
{
    const shared_ptr<group_type> group = make_group();
    const int receiver = make_socket(SOCK_DGRAM);
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    owner o(group, receiver);
    o.start();
    on_thread(group);

    // The flag goes up without write_interest, so the thread does not wait for the socket to
    // become writable but clears the flag on its next look.
    o.set_flags(socket_flags::write_would_block);
    group->mark_dirty(o.r);
    ASSERT_TRUE(o.wait_calls(1));
    // Reading is still wanted, so its flag stays.
    EXPECT_EQ(o.flags() & (socket_flags::read_would_block | socket_flags::write_would_block),
              socket_flags::read_would_block);

    const int sender = make_socket(SOCK_DGRAM);
    const sockaddr_in to = loopback(bound_port(receiver));
    ASSERT_EQ(::sendto(sender, "x", 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    ASSERT_TRUE(o.wait_calls(2));
    // The second call came from the datagram and used up the read interest. The flag now goes up
    // alone, so the third call shows the same clearing in the read direction, with the datagram
    // still unread.
    o.set_flags(socket_flags::read_would_block);
    group->mark_dirty(o.r);
    ASSERT_TRUE(o.wait_calls(3));
    EXPECT_EQ(o.flags() & socket_flags::read_would_block, 0u);
    o.detach();
    ::close(sender);
}

TEST(SocketGroup, AnIcmpPortUnreachableLeavesADatagramSocketWorking)
{
    // A port that nothing listens on.
    const uint16_t closed = qor::test::free_port();
    const shared_ptr<group_type> group = make_group();
    const int probe = make_socket(SOCK_DGRAM);
    // Only a connected datagram socket is given the ICMP errors that its own sends cause, hence
    // the connect.
    ASSERT_TRUE(connect_to(probe, closed));
    owner o(group, probe);
    o.start();
    on_thread(group);
    // A second socket that nobody serves shows when the ICMP answers have come back.
    const int witness = make_socket(SOCK_DGRAM);
    // Not added to the group, so its error stays pending until the poll below sees it and nobody
    // else takes it away.
    ASSERT_TRUE(connect_to(witness, closed));
    // The system limits the rate of ICMP errors machine-wide, so an answer may need another try.
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        (void)::send(probe, "x", 1, MSG_NOSIGNAL);
        (void)::send(witness, "x", 1, MSG_NOSIGNAL);
        // Each try waits up to 100 ms, so 100 tries take about ten seconds at most.
        pollfd witness_error = {witness, POLLERR, 0};
        answered = ::poll(&witness_error, 1, 100) == 1;
    }
    ASSERT_TRUE(answered);
    on_thread(group);
    on_thread(group);

    // Starts at -1 so that a value left unfilled cannot pass for "no error". Reading SO_ERROR also
    // clears it, so this must come after the thread has had its turns.
    int pending = -1;
    socklen_t length = sizeof pending;
    ASSERT_EQ(::getsockopt(probe, SOL_SOCKET, SO_ERROR, &pending, &length), 0);
    EXPECT_EQ(pending, 0) << "the network thread reads and drops the ICMP error";
    EXPECT_EQ(o.flags() & socket_flags::error, 0u);
    EXPECT_TRUE(o.errors().empty());
    EXPECT_EQ(o.calls(), 0);
    o.detach();
    ::close(witness);
}

// The record is still connecting when the refusal arrives, so the failure is filed under the
// connect. The errors hold two entries with the same text: the library's own code first, then the
// system's, 111 being ECONNREFUSED on Linux.
TEST(SocketGroup, ARefusedConnectFailsTheSocketWithTheConnectCode)
{
    const uint16_t closed = qor::test::free_port();
    const shared_ptr<group_type> group = make_group();
    const int client = make_socket(SOCK_STREAM);
    ASSERT_TRUE(connect_to(client, closed));
    owner o(group, client, connect_flags);
    o.start();
    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::error) != 0; }));
    EXPECT_EQ(o.errors(),
              (std::vector<std::string>{"QOR-SOCKET(4): Cannot Connect events.iErrorCode[FD_CONNECT_BIT]",
                                        "POSIX-SOCKET(111): Connection refused events.iErrorCode[FD_CONNECT_BIT]"}));
    EXPECT_EQ(o.calls(), 1);
    o.detach();
}

// An orderly end only makes the socket readable, without an error, and the owner would learn of it
// by reading. A reset fails the socket with two entries filed under the close, 104 being
// ECONNRESET on Linux.
TEST(SocketGroupPeers, TheEndOfAConnectionByFinOrByReset)
{
    for (const std::string how : {"close", "reset"}) {
        SCOPED_TRACE(how);
        qor::test::peer server(ending_server(how));
        QOR_START_PEER(server);
        const shared_ptr<group_type> group = make_group();
        const int client = make_socket(SOCK_STREAM);
        ASSERT_TRUE(connect_to(client, server.port()));
        owner o(group, client, connect_flags);
        o.start();
        ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & record::connecting) == 0; }));
        EXPECT_EQ(o.flags() & (connect_flags | socket_flags::error), 0u);
        // The server waits for this byte before it ends the connection, so the finished connect
        // can be checked first, apart from the end.
        ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1);
        if (how == "close") {
            ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::read_would_block) == 0; }));
            EXPECT_EQ(o.flags() & (record::read_interest | socket_flags::error), 0u);
            EXPECT_TRUE(o.errors().empty());
        } else {
            ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::error) != 0; }));
            EXPECT_EQ(o.errors(), (std::vector<std::string>{
                                      "QOR-SOCKET(5): Connection Reset events.iErrorCode[FD_CLOSE_BIT]",
                                      "POSIX-SOCKET(104): Connection reset by peer events.iErrorCode[FD_CLOSE_BIT]"}));
        }
        o.detach();
    }
}

TEST(SocketGroup, DetachingInEachStateOfTheRecord)
{
    // Created before the group, so that no report of its thread is missed.
    qor::test::report_capture capture;
    const shared_ptr<group_type> group = make_group();

    // Not started, so the thread has nothing to do with the record and the descriptor is closed
    // when detach() returns.
    owner created(group, make_socket(SOCK_DGRAM));
    const int created_socket = created.socket;
    created.detach();
    EXPECT_FALSE(is_open(created_socket));

    owner activating(group, make_socket(SOCK_DGRAM));
    {
        // With the thread held, the record is activated but not yet taken over. The check runs
        // before the thread is let go, so the detach itself must have closed the socket.
        const thread_stopper stopped(group);
        activating.start();
        const int activating_socket = activating.socket;
        activating.detach();
        EXPECT_FALSE(is_open(activating_socket));
    }

    // Stays registered while the other one goes, which gives the report below its one active
    // socket and shows that only the detached socket is closed.
    owner kept(group, make_socket(SOCK_DGRAM));
    kept.start();
    owner registered(group, make_socket(SOCK_DGRAM));
    registered.start();
    on_thread(group);
    const int registered_socket = registered.socket;
    registered.detach();
    qor::test::captured_report closed;
    // A record that the thread has taken over is closed by the thread, so the descriptor can be
    // checked only after this report.
    ASSERT_TRUE(capture.wait_for("\nClosed some sockets.", closed));
    EXPECT_EQ(closed.text,
              "qor::network::low_latency::platform::socket_group_manager::shared::run\nClosed some sockets.");
    EXPECT_EQ(closed.attribute("Closed Socket Count"), "1");
    EXPECT_EQ(closed.attribute("Active Socket Count"), "1");
    EXPECT_FALSE(is_open(registered_socket));
    EXPECT_TRUE(is_open(kept.socket));
    kept.detach();
}

TEST(SocketGroup, RecordsStillDetachingWhenTheGroupGoesAreClosedWithoutACallback)
{
    shared_ptr<group_type> group = make_group();
    owner o(group, make_socket(SOCK_DGRAM));
    o.start();
    on_thread(group);
    const int descriptor = o.socket;
    o.detach();
    // The owner holds a reference too, so both must go before the group ends. The descriptor is
    // checked right after the last reset, which therefore may not return with the record still
    // open.
    o.group.reset();
    group.reset();
    EXPECT_FALSE(is_open(descriptor));
    EXPECT_EQ(o.calls(), 0);
}

TEST(SocketGroup, ARecordListedThreeTimesIsExaminedOnce)
{
    const shared_ptr<group_type> group = make_group();
    // m_inside runs after the word was read, so the bit it raises is a new request. It stays
    // unanswered until the record is listed again, which is why the count ends at 1.
    owner o(group, make_socket(SOCK_DGRAM));
    // Every notification asks for the next one; a second look in the same walk would answer it at once.
    o.start([&] { o.set_flags(socket_flags::posted_flags_changed); });
    on_thread(group);
    {
        // Holding the thread puts all three entries on the list before it looks at any; otherwise
        // it could take them one by one in separate walks.
        const thread_stopper stopped(group);
        o.set_flags(socket_flags::posted_flags_changed);
        for (int i = 0; i < 3; ++i)
            group->mark_dirty(o.r);
    }
    on_thread(group);
    on_thread(group);
    EXPECT_EQ(o.calls(), 1);
    o.detach();
}

TEST(SocketGroup, AnErrorSetByTheOwnerIsReportedOnce)
{
    const shared_ptr<group_type> group = make_group();
    owner o(group, make_socket(SOCK_DGRAM));
    o.start();
    on_thread(group);
    {
        // The failure and its pending bit are set under one hold of the lock, so the thread cannot
        // see one without the other.
        qor::thread::mutex::lock hold(o.r->lock);
        o.r->record_failure(ENETUNREACH, "sendto()", QOR_LOCATION);
        o.r->flags |= record::error_pending;
    }
    group->mark_dirty(o.r);
    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & record::error_pending) == 0; }));
    // The first report cleared error_pending, so a second look at the record finds nothing to tell
    // and the count stays at 1.
    group->mark_dirty(o.r);
    on_thread(group);
    EXPECT_EQ(o.calls(), 1);
    EXPECT_EQ(o.errors()[0], "QOR-SOCKET(8): Network Unreachable sendto()");
    o.detach();
}

TEST(SocketGroup, EverySocketFailsWhenTheThreadEnds)
{
    qor::test::report_capture capture;
    shared_ptr<group_type> group = make_group();
    owner o(group, make_socket(SOCK_DGRAM));
    o.start();
    on_thread(group);
    // Once the owner's reference is gone, the next reset drops the last one and ends the thread.
    // wait_for reads only the words that the owner kept, so it works without the group.
    o.group.reset();
    group.reset();
    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::error) != 0; }));
    qor::test::captured_report report;
    EXPECT_TRUE(capture.wait_for("\nExiting thread as requested.", report));
    EXPECT_TRUE(capture.wait_for("~shared\nThread stopped.", report));
}

struct raising_holder final : background_object::holder
{
    // Thrown on the network thread once the action is requested, which makes the thread end as
    // after an unrecoverable error.
    void action() override { qor::throw_general_exception("holder broken on purpose", QOR_LOCATION); }
};

struct counting_object final : background_object
{
    explicit counting_object(holder& h) : background_object(h) {}
    void construct(shared_ptr<qor::message::dispatcher> d) override
    {
        // The gate opens last, so a test that has waited for it finds the dispatcher and the
        // thread check already set.
        dispatcher = std::move(d);
        constructed_on_thread = group->on_network_thread();
        constructed.open();
    }
    // A plain pointer, so the object does not keep the group alive; the test has to.
    group_type* group = nullptr;
    shared_ptr<qor::message::dispatcher> dispatcher;
    std::atomic<bool> constructed_on_thread{false};
    qor::test::gate constructed;
};

TEST(SocketGroup, ADeadGroupFailsItsSocketsAndThoseMadeLater)
{
    qor::test::report_capture capture;
    const shared_ptr<group_type> group = make_group();
    owner o(group, make_socket(SOCK_DGRAM));
    o.start();
    // Added but not started, so it has no callback, and its failure can be seen only in its flag
    // word.
    owner waiting(group, make_socket(SOCK_DGRAM));
    on_thread(group);
    raising_holder h;
    counting_object object(h);
    object.group = group.get();
    group_type::construct_object(group, object);
    ASSERT_TRUE(object.constructed.wait(patience));
    h.request_action();

    ASSERT_TRUE(o.wait_for([](uint32_t f) { return (f & socket_flags::error) != 0; }));
    qor::test::captured_report report;
    ASSERT_TRUE(capture.wait_for("\nExiting thread because of unrecoverable error condition.", report));
    EXPECT_NE(report.attribute("Reason").find("holder broken on purpose"), std::string::npos);
    EXPECT_TRUE(group->dead());
    // The owner gets just the general code, with an empty text and therefore a trailing space; the
    // exception's message is found in the report's Reason.
    EXPECT_EQ(o.errors(), (std::vector<std::string>{"QOR-SOCKET(0): General "}));
    EXPECT_NE(waiting.flags() & socket_flags::error, 0u);
    // Adding a socket to a dead group still gives a record, which has the error flag from the
    // start and can be detached as usual.
    owner later(group, make_socket(SOCK_DGRAM));
    EXPECT_NE(later.flags() & socket_flags::error, 0u);
    o.detach();
    waiting.detach();
    later.detach();
    object.dispatcher.reset();
    h.install({});
}

struct ordered_holder final : background_object::holder
{
    ordered_holder(std::vector<std::string>& sink, std::string label) : log(&sink), name(std::move(label)) {}
    // Writes to the log without a lock: the action runs on the network thread, and the test reads
    // the log there or after on_thread has waited for it.
    void action() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
};

TEST(SocketGroup, BackgroundObjectsLiveOnTheNetworkThread)
{
    const shared_ptr<group_type> group = make_group();
    std::vector<std::string> log;
    ordered_holder first(log, "first");
    ordered_holder second(log, "second");
    counting_object a(first);
    a.group = group.get();
    counting_object b(second);
    b.group = group.get();
    // Called from outside the thread, this only hands the object over; its fields may be read once
    // the gate has opened.
    group_type::construct_object(group, a);
    ASSERT_TRUE(a.constructed.wait(patience));
    EXPECT_TRUE(a.constructed_on_thread);
    EXPECT_EQ(a.dispatcher.get(), group->dispatcher().get());

    // On the thread itself the object is made before the call returns, and the action runs at once.
    on_thread(group, [&] {
        group_type::construct_object(group, b);
        EXPECT_TRUE(b.constructed_on_thread);
        second.request_action();
        EXPECT_EQ(log, (std::vector<std::string>{"second"}));
    });

    // Requests and constructions from other threads within one wake run last first.
    std::vector<std::string> constructed;
    ordered_holder third(log, "third");
    struct logging_object final : background_object
    {
        logging_object(holder& h, std::vector<std::string>& sink, std::string label)
            : background_object(h), log(&sink), name(std::move(label))
        {
        }
        void construct(shared_ptr<qor::message::dispatcher>) override { log->push_back(name); }
        std::vector<std::string>* log;
        std::string name;
    };
    logging_object c(third, constructed, "c");
    logging_object d(third, constructed, "d");
    {
        // Holding the thread gathers the two requests and the two constructions into one wake,
        // which is what makes their order predictable.
        const thread_stopper stopped(group);
        first.request_action();
        second.request_action();
        group_type::construct_object(group, c);
        group_type::construct_object(group, d);
    }
    on_thread(group);
    // The leading "second" is left from the direct call on the thread. The held requests, first
    // and then second, follow it in reverse, just as c and d come out as d and c.
    EXPECT_EQ(log, (std::vector<std::string>{"second", "second", "first"}));
    EXPECT_EQ(constructed, (std::vector<std::string>{"d", "c"}));
    third.install({});
    a.dispatcher.reset();
    b.dispatcher.reset();
    first.install({});
    second.install({});
}

// The message carries a reference to the group as its argument. With the test's own reference
// gone, held.reset() drops the last one, so the group is destroyed on the very thread that it has
// to stop.
TEST(SocketGroup, TheLastReferenceDroppedOnTheNetworkThreadStopsTheGroup)
{
    qor::test::report_capture capture;
    shared_ptr<group_type> group = make_group();
    qor::test::gate ran;
    auto_ptr<qor::message> last = qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(shared_ptr<group_type>&)>([&](shared_ptr<group_type>& held) {
            ran.open();
            held.reset();
        }),
        group);
    // Kept apart from the group, because the message is posted after the test has given up its
    // reference and can no longer reach the context through it.
    const shared_ptr<qor::message::dispatcher::multi_thread_context> context = group->dispatcher()->context();
    group.reset();
    context->post(std::move(last));
    ASSERT_TRUE(ran.wait(patience));
    qor::test::captured_report report;
    EXPECT_TRUE(capture.wait_for("~shared\nThread stopped.", report));
}

// A message may hold the group's own context: once the group has gone, what is posted there is destroyed
// at once, so that the two do not keep each other alive.
TEST(SocketGroup, AContextOutlivingItsGroupDestroysWhatIsPostedToIt)
{
    shared_ptr<group_type> group = make_group();
    shared_ptr<qor::message::dispatcher::multi_thread_context> context = group->dispatcher()->context();
    const qor::weak_ptr<qor::message::dispatcher::multi_thread_context> watch = context;
    group.reset();
    bool ran = false;
    // The message holds the context it is posted to, so keeping it queued would keep both alive.
    // The expired weak pointer shows that it was destroyed, and the untouched flag that it did not
    // run.
    context->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ran, held = context] { ran = true; })));
    context.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

// Owners on several threads start, mark and drop sockets that receive traffic meanwhile; every socket is
// closed in the end and nobody is told anything after letting go. A socket dropped before the thread took
// it over goes at once with its record; those that the thread surely took over it closes and reports.
TEST(SocketGroup, OwnersOnManyThreadsComeAndGoWhileDataArrives)
{
    qor::test::report_capture capture;
    const shared_ptr<group_type> group = make_group();
    // Counted after the group is made and before the workers open anything, so that any socket of
    // the group's own would be in both counts.
    const int sockets_before = qor::test::count_descriptors("socket:");
    constexpr int threads = 4;
    constexpr int rounds = 60;
    std::atomic<int> taken_over{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&group, &taken_over, t] {
            const int sender = make_socket(SOCK_DGRAM);
            for (int round = 0; round < rounds; ++round) {
                const int receiver = make_socket(SOCK_DGRAM);
                const sockaddr_in any = loopback(0);
                ::bind(receiver, reinterpret_cast<const sockaddr*>(&any), sizeof any);
                const sockaddr_in to = loopback(bound_port(receiver));
                auto o = std::make_unique<owner>(group, receiver);
                // Two rounds in three start the socket, shifted by thread. Thread 2 skips rounds
                // 1, 4, 7 and so on, the very ones that wait for the takeover, so it adds nothing;
                // the other three add 20 each, 60 in all.
                if ((round + t) % 3 != 0) {
                    o->start();
                    // A turn that has run a message posted after the start has taken the record over.
                    if (round % 3 == 1) {
                        on_thread(group);
                        ++taken_over;
                    }
                }
                (void)::sendto(sender, "x", 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                // Even rounds also mark the record, including some that were not started: thread 0
                // does so in round 0.
                if (round % 2 == 0) {
                    o->set_flags(socket_flags::posted_flags_changed);
                    group->mark_dirty(o->r);
                }
                o->detach();
                // The owner object outlives its record's last notification: the thread may still be inside
                // the callback that it took before the detach.
                on_thread(group);
                on_thread(group);
            }
            ::close(sender);
        });
    }
    for (std::thread& w : workers)
        w.join();
    on_thread(group);
    on_thread(group);
    EXPECT_EQ(qor::test::count_descriptors("socket:"), sockets_before);
    ASSERT_GT(taken_over.load(), 0);
    // Reports reach the recorder through the incident queue, so the last ones may still be on their way.
    int closed = 0;
    EXPECT_TRUE(capture.wait_until([&](const std::vector<qor::test::captured_report>& so_far) {
        // The test is handed the whole list each time, so the sum starts anew. Counts are added up
        // and not reports, because one report may cover several sockets.
        closed = 0;
        for (const qor::test::captured_report& r : so_far)
            if (qor::test::report_capture::ends_with(r, "Closed some sockets."))
                closed += std::atoi(r.attribute("Closed Socket Count").c_str());
        // At least, not exactly: the thread may also have taken over sockets whose owners did not
        // wait for it.
        return closed >= taken_over.load();
    }));
    EXPECT_GE(closed, taken_over.load());
}

TEST(SocketGroup, BackgroundWorkRunsOffTheThreadAndCompletesOnIt)
{
    const shared_ptr<group_type> group = make_group();
    // Both flags start at the opposite of what is expected, so a message that did not run cannot
    // pass for a right answer.
    std::atomic<bool> work_on_thread{true};
    std::atomic<bool> completion_on_thread{false};
    qor::test::gate completed;
    // The work is handed over from the network thread itself. Both messages refer to locals of the
    // test, which stays until the completion has opened the gate.
    on_thread(group, [&] {
        group->dispatcher()->post_background_work(
            qor::make_fun_message(QOR_LOCATION,
                                  qor::callback<void()>([&] { work_on_thread = group->on_network_thread(); })),
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] {
                                      completion_on_thread = group->on_network_thread();
                                      completed.open();
                                  })));
    });
    ASSERT_TRUE(completed.wait(patience));
    EXPECT_FALSE(work_on_thread);
    EXPECT_TRUE(completion_on_thread);
}
} // namespace
