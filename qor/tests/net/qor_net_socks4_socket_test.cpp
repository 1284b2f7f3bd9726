/*
 * Checks SOCKS4 client behaviour at two levels. The Socks4 tests put a socks4_socket over a
 * scripted lower socket, so they decide when the proxy connects, which bytes it answers and what a
 * name look-up returns, then read the states and errors that result. The Socks4Proxy tests run a
 * whole communicator over platform sockets, against a plain listener or against real danted and
 * ssh processes. Notifications and look-up answers are posted, so a test has to run the message
 * loop between an action and the check that depends on it.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_buffered_socket.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_error.h"
#include "net/qor_net_socks4_socket.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor::auto_ptr;
using qor::network::address;
using qor::network::communicator2;
using qor::network::socket;
using qor::network::socks4_socket;
using qor::network::stream_socket_options;
using qor::test::pump_until;
using qor::test::scripted_socket;
namespace dns = qor::network::dns;

// Gives upper-case byte pairs parted by single blanks, so that a failed comparison of a request
// can be read byte by byte. The blank after the last pair is dropped, and empty input gives an
// empty string.
std::string hex(const std::string& bytes)
{
    std::string out;
    // Two digits, the blank and the terminating null fill these four chars exactly.
    char two[4];
    for (const char c : bytes) {
        // Without the cast, a byte from 80 up would be sign-extended where char is signed: C4
        // would be printed as FFFFFFC4 and cut to FFF by the buffer size.
        std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(c));
        out += two;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Takes text up to its first null, so bytes that may hold a null have to go through the
// std::string overload.
std::string hex(const char* text)
{
    return hex(std::string(text));
}

// Leaves the numeric address unset, which is what makes the target one that is known by name
// alone.
address named(const char* host, uint16_t port)
{
    address a;
    a.host = host;
    a.port = port;
    return a;
}

// The first octet is the most significant byte: 0x0A010203 is 10.1.2.3.
address ipv4(uint32_t value, uint16_t port)
{
    address a;
    a.ipv4 = value;
    a.port = port;
    return a;
}

// Holds the posted answer of a look-up; destroying it withdraws the answer.
class posted_answer final : public qor::handle
{
public:
    explicit posted_answer(qor::shared_ptr<qor::message::dispatcher> dispatcher) : sender(std::move(dispatcher)) {}
    qor::message::sender sender;
};

// Carries the callback and both of its arguments from the query to the message loop. run() moves
// the request and the records out, so a message can be run once only.
class answer_message final : public qor::message
{
public:
    answer_message(dns::a::callback done, auto_ptr<dns::request> asked, auto_ptr<qor::array<dns::a::record>> records)
        : qor::message(QOR_LOCATION), m_done(std::move(done)), m_asked(std::move(asked)), m_records(std::move(records))
    {
    }
    void run() override { m_done(std::move(m_asked), std::move(m_records)); }

private:
    dns::a::callback m_done;
    auto_ptr<dns::request> m_asked;
    auto_ptr<qor::array<dns::a::record>> m_records;
};

// A communicator whose system resolver answers the A queries as the test says, always posted.
class resolving_communicator final : public communicator2
{
public:
    using communicator2::communicator2;

    auto_ptr<qor::handle> query_system_a(auto_ptr<dns::request> asked, dns::a::callback done) override
    {
        // The name is copied here because the request itself is moved into the message below.
        asked_names.emplace_back(asked->name.data(), size_t(asked->name.size()));
        if (!answers)
            return {};
        // Stays null when the test gives no addresses, so the callback has to tell a missing array
        // from a filled one.
        auto_ptr<qor::array<dns::a::record>> records;
        if (!addresses.empty()) {
            records.reset(new qor::array<dns::a::record>);
            for (uint32_t value : addresses)
                records->emplace_back().address = value;
        }
        // Posting means that done cannot run inside this call: the asker gets its handle first and
        // can be seen in its looking-up state. The handle owns the sender, so the asker has to
        // keep it until the answer has come.
        auto_ptr<posted_answer> answer(new posted_answer(dispatcher()));
        answer->sender.post(
            auto_ptr<qor::message>(new answer_message(std::move(done), std::move(asked), std::move(records))));
        return auto_ptr<qor::handle>(std::move(answer));
    }

    // False: no resolver at all.
    bool answers = true;
    // Empty: no record array.
    std::vector<uint32_t> addresses;
    std::vector<std::string> asked_names;
};

// A SOCKS4 socket over a scripted socket whose reads wait for the bytes the test delivers.
struct Socks4 : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Members are destroyed in reverse order, so this runs what is still posted after the socket
    // and the communicator have gone and while the dispatcher still exists. Moving it below them,
    // or above the dispatcher, would break that.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    resolving_communicator comm{{factory, {}, {}}, dispatcher};
    // Not owned: the socks4_socket holds the scripted socket, so this pointer dangles from
    // s.reset() until the next make().
    scripted_socket* below = nullptr;
    auto_ptr<socks4_socket> s;
    // The state that each posted notification found.
    std::vector<socket::socket_state> seen;

    // Builds a fresh pair of sockets and can be called repeatedly in one test. The user id goes in
    // with its length, so a null inside it is kept. A failed ASSERT here leaves this helper only,
    // not the test that called it.
    void make(const address& proxy, const std::string& user = "x")
    {
        below = new scripted_socket(dispatcher);
        below->reads_wait = true;
        s.reset(new socks4_socket(comm, auto_ptr<socket>(below), proxy,
                                  qor::array_const_ref<char>(user.data(), int32_t(user.size()))));
        // The callback reads the state when the notification is delivered, not when it was posted,
        // so two changes made before the loop runs could both be recorded as the later state.
        ASSERT_EQ(s->create(socket::notify_callback([this](int32_t) { seen.push_back(s->state()); }), 7), 0);
        ASSERT_EQ(s->state(), socket::not_connected);
    }
    // Connected to the proxy, with the request sent.
    void requested(const address& target)
    {
        make(qor::test::loopback(1080));
        s->connect(target);
        // Stands for the finished TCP connect to the proxy. The request goes out in reaction to
        // it, once the loop has run.
        below->set_state(socket::connected);
        qor::test::run_ready();
    }
    std::string first_error() const
    {
        const std::vector<std::string> errors = qor::test::error_texts(*s);
        return errors.empty() ? std::string() : errors.front();
    }
};

// Each row follows one request from connect() to the bytes written. Nothing may be written before
// the lower socket is connected, and the lower socket has to be given the proxy's address, not the
// target's.
TEST_F(Socks4, RequestsCarryThePortTheAddressOrTheNameAndTheUserId)
{
    struct row
    {
        address target;
        const char* user;
        std::string request;
    };
    const row rows[] = {
        {ipv4(0x0A010203, 5060), "x", "04 01 13 C4 0A 01 02 03 78 00"},
        // SOCKS4a: 0.0.0.1, an empty user id's terminator, then the name.
        {named("sip.example.com", 5061), "", "04 01 13 C5 00 00 00 01 00 " + hex("sip.example.com") + " 00"},
        {named("h", 80), "alice", "04 01 00 50 00 00 00 01 " + hex("alice") + " 00 68 00"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.request);
        make(ipv4(0x7F000001, 1080), r.user);
        s->connect(r.target);
        EXPECT_EQ(below->remote.ipv4, 0x7F000001u);
        EXPECT_EQ(below->remote.port, 1080);
        EXPECT_EQ(s->state(), socket::connecting);
        EXPECT_TRUE(below->written.empty());
        below->set_state(socket::connected);
        qor::test::run_ready();
        EXPECT_EQ(hex(below->written), r.request);
        // The request leaves in a single write, not field by field.
        EXPECT_EQ(below->writes.size(), 1u);
        // Connected only once the proxy has granted.
        EXPECT_EQ(s->state(), socket::connecting);
        address local;
        EXPECT_FALSE(s->get_local_host(local));
        // The next make() builds a new pair, so the states recorded for this one must not be
        // carried over.
        s.reset();
        seen.clear();
    }
}

TEST_F(Socks4, TheReplyIsJudgedOnceAllEightBytesHaveCome)
{
    requested(ipv4(0x0A010203, 5060));
    EXPECT_EQ(seen, std::vector<socket::socket_state>{socket::connecting});
    // The length is given because the reply begins with a null, which would end a plain C string
    // at once. These three bytes already hold the granting 5A, yet the socket has to wait for the
    // other five and must not notify its owner in between.
    below->deliver(std::string("\x00\x5A\x13", 3));
    qor::test::run_ready();
    EXPECT_EQ(s->state(), socket::connecting);
    EXPECT_EQ(seen.size(), 1u);
    below->deliver(std::string("\xC4\x0A\x01\x02\x03", 5));
    qor::test::run_ready();
    EXPECT_EQ(s->state(), socket::connected);
    EXPECT_EQ(seen, (std::vector<socket::socket_state>{socket::connecting, socket::connected}));

    // From now on everything passes straight through.
    below->incoming = "pong";
    unsigned char buffer[8];
    EXPECT_EQ(s->read(buffer), 4);
    EXPECT_EQ(s->write(qor::test::bytes_of("ping")), 4);
    // The ten bytes of the request are still at the front of written, so only the tail is
    // compared.
    EXPECT_EQ(below->written.substr(below->written.size() - 4), "ping");
    below->local = qor::test::loopback(40000);
    address local;
    EXPECT_TRUE(s->get_local_host(local));
    s->disconnect();
    EXPECT_EQ(below->disconnects, 1);
    EXPECT_EQ(s->state(), socket::disconnected);
}

// Each row starts with the request sent and the reply outstanding, then does one thing that has to
// end the attempt. A call made too early is not merely turned down: it puts the socket itself into
// the error state, under a text that differs from a proxy's refusal.
TEST_F(Socks4, ARefusalAProxyThatStopsEarlyOrAnOperationOutOfTurnEndsInError)
{
    struct row
    {
        const char* name;
        std::function<void(scripted_socket&, socks4_socket&)> act;
        std::string error;
    };
    const char* const bad_state = "GENERIC Precondition Violation Bad state";
    const row rows[] = {
        {"refused", [](scripted_socket& b, socks4_socket&) { b.deliver(std::string("\x00\x5B\0\0\0\0\0\0", 8)); },
         "QOR-SOCKET Cannot Connect"},
        {"a reply without the null byte first",
         [](scripted_socket& b, socks4_socket&) { b.deliver(std::string("\x04\x5A\0\0\0\0\0\0", 8)); },
         "QOR-SOCKET Cannot Connect"},
        {"closed after three bytes",
         [](scripted_socket& b, socks4_socket&) {
             b.deliver(std::string("\x00\x5A\x00", 3));
             // Lets the socket take in the partial reply before the close, so that the close meets
             // a reply that has begun and not an untouched one.
             qor::test::run_ready();
             b.set_state(socket::disconnected);
         },
         "QOR-SOCKET Cannot Connect"},
        {"the socket below failed", [](scripted_socket& b, socks4_socket&) { b.set_state(socket::error); },
         "GENERIC Subcomponent Failure"},
        {"read before the grant",
         [](scripted_socket&, socks4_socket& t) {
             unsigned char b[4];
             EXPECT_EQ(t.read(b), 0);
         },
         bad_state},
        {"write before the grant",
         [](scripted_socket&, socks4_socket& t) { EXPECT_EQ(t.write(qor::test::bytes_of("x")), 0); }, bad_state},
        {"readiness before the grant",
         [](scripted_socket&, socks4_socket& t) { t.notify_can_read(socket::notify_callback()); }, bad_state},
        {"a second connect", [](scripted_socket&, socks4_socket& t) { t.connect(ipv4(0x0A010203, 5060)); }, bad_state},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        requested(ipv4(0x0A010203, 5060));
        r.act(*below, *s);
        qor::test::run_ready();
        EXPECT_EQ(s->state(), socket::error);
        // There is at least one entry to look at, since requested() already caused the
        // notification that found the socket connecting.
        EXPECT_EQ(seen.back(), socket::error);
        EXPECT_EQ(first_error(), r.error);
        // The errors of the socket below follow.
        EXPECT_EQ(qor::test::error_texts(*s).size(), 2u);
        s.reset();
        seen.clear();
    }

    // Our own disconnect while the reply is awaited is no failure.
    requested(ipv4(0x0A010203, 5060));
    // The same closed lower socket counts as a failure when the proxy causes it, as in the row
    // with three bytes, so the socket has to tell the two apart.
    s->disconnect();
    qor::test::run_ready();
    EXPECT_EQ(s->state(), socket::disconnected);
    EXPECT_EQ(below->disconnects, 1);
    s.reset();

    // An IPv6 value cannot be asked for.
    make(qor::test::loopback(1080));
    // Has neither an IPv4 value nor a name, the two forms that a request can carry. The attempt
    // therefore ends inside connect(), before the lower socket is touched.
    address v6;
    v6.ipv6.groups[0] = 0x2001;
    v6.port = 5060;
    s->connect(v6);
    EXPECT_EQ(s->state(), socket::error);
    EXPECT_EQ(first_error(), "QOR-SOCKET General Unspecified IPv4 address");
    EXPECT_EQ(below->state(), socket::not_connected);
}

// A null ends both text fields of the request. An id of "ali", null, "ce" would go out as 61 6C 69
// 00 63 65 00, and the proxy would read the id as "ali" and take the rest for something else. The
// check comes before the connect to the proxy, so the lower socket stays unconnected.
TEST_F(Socks4, ANulInTheUserIdOrTheNameSentIsRefusedBeforeTheProxyIsReached)
{
    using namespace std::string_literals;
    address cut_name;
    // Sixteen counts the null in the middle; built from a plain C string, the name would end after
    // "sip".
    cut_name.host = qor::string(qor::array_const_ref<char>("sip\0.example.com", 16));
    cut_name.port = 5061;
    // The same name beside an address: only the address goes into the request, so the null in the
    // name does no harm and the connect proceeds.
    address numeric_with_cut_name = cut_name;
    numeric_with_cut_name.ipv4 = 0x0A010203;
    struct row
    {
        std::string user;
        address target;
        std::string error;
    };
    // The s suffix keeps the embedded nulls, which a conversion from const char* would cut off.
    // The second id is a lone null, so its length is one and it is not the empty id.
    const row rows[] = {
        {"ali\0ce"s, ipv4(0x0A010203, 5060), "QOR-SOCKET General The SOCKS4 user id holds a NUL character"},
        {"\0"s, named("sip.example.com", 5061), "QOR-SOCKET General The SOCKS4 user id holds a NUL character"},
        {"alice", cut_name, "QOR-SOCKET General The SOCKS4 host name holds a NUL character"},
        // A target with an address sends no name.
        {"alice", numeric_with_cut_name, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.error);
        make(ipv4(0x7F000001, 1080), r.user);
        s->connect(r.target);
        if (r.error.empty()) {
            EXPECT_EQ(s->state(), socket::connecting);
            EXPECT_EQ(below->remote.ipv4, 0x7F000001u);
        } else {
            EXPECT_EQ(s->state(), socket::error);
            EXPECT_EQ(first_error(), r.error);
            EXPECT_EQ(below->state(), socket::not_connected);
        }
        EXPECT_TRUE(below->written.empty());
        s.reset();
        seen.clear();
    }
}

TEST_F(Socks4, AProxyGivenByNameIsLookedUpFirst)
{
    // Two addresses, to show that the first one is taken.
    comm.addresses = {0x7F000002, 0x7F000003};
    make(named("proxy.test", 1080));
    // The target is numeric, so the one name asked for is the proxy's.
    s->connect(ipv4(0x0A010203, 5060));
    EXPECT_EQ(s->state(), socket::looking_up);
    EXPECT_EQ(comm.asked_names, std::vector<std::string>{"proxy.test"});
    EXPECT_EQ(below->state(), socket::not_connected);
    qor::test::run_ready();
    EXPECT_EQ(s->state(), socket::connecting);
    EXPECT_EQ(below->remote.ipv4, 0x7F000002u);
    EXPECT_EQ(below->remote.port, 1080);
    // The address found replaces the name in what proxy() reports.
    EXPECT_EQ(s->proxy().ipv4, 0x7F000002u);
}

// With no addresses set, the resolver's answer is a null record array, which has to end in an
// error that names the host. The second half shows that setting name servers changes who is asked,
// not the state in which the socket waits.
TEST_F(Socks4, AProxyNameWithoutAddressFailsAndConfiguredNameServersBypassTheSystem)
{
    make(named("nothing.test", 1080));
    s->connect(ipv4(0x0A010203, 5060));
    qor::test::run_ready();
    EXPECT_EQ(s->state(), socket::error);
    EXPECT_EQ(first_error(), "QOR-SOCKET Host Name Not Found nothing.test");
    // The socket below was never connected.
    EXPECT_EQ(below->state(), socket::not_connected);
    s.reset();

    // The communicator's own client takes the name; the system resolver is not asked.
    comm.asked_names.clear();
    // A port picked as free, so no answer is counted on: the checks below look only at the state
    // right after connect(), without running the loop.
    const qor::array<address> servers{qor::test::loopback(qor::test::free_port())};
    comm.set_dns_servers(servers);
    make(named("nothing.test", 1080));
    s->connect(ipv4(0x0A010203, 5060));
    EXPECT_EQ(s->state(), socket::looking_up);
    EXPECT_TRUE(comm.asked_names.empty());
}

// Looks at the outermost socket that the communicator builds for different options. The proxy
// layer sits below buffering, so the buffer holds the application's data and not the handshake,
// and a socket that asks for a bypass gets no such layer.
TEST_F(Socks4, TheCommunicatorStacksItUnderStreamSocketsThatDoNotBypassTheProxy)
{
    stream_socket_options plain;
    // Created before the proxy is enabled, so it is the case without a proxy.
    EXPECT_EQ(dynamic_cast<const socks4_socket*>(comm.socket_of(comm.create_socket(plain))), nullptr);
    comm.proxy_enabled = true;
    comm.proxy_address = qor::test::loopback(1080);
    EXPECT_NE(dynamic_cast<const socks4_socket*>(comm.socket_of(comm.create_socket(plain))), nullptr);
    stream_socket_options buffered;
    buffered.buffered = true;
    const auto* top = dynamic_cast<const qor::network::buffered_socket*>(comm.socket_of(comm.create_socket(buffered)));
    ASSERT_NE(top, nullptr);
    EXPECT_NE(dynamic_cast<const socks4_socket*>(&top->lower()), nullptr);
    stream_socket_options bypass;
    bypass.proxy_bypass = true;
    EXPECT_EQ(dynamic_cast<const socks4_socket*>(comm.socket_of(comm.create_socket(bypass))), nullptr);

    // A name goes to the proxy as it is: nothing looks it up, and the platform connects to the proxy.
    // Connected at once, with the reply still to come.
    factory->initial_flags = qor::network::low_latency::socket_flags::read_would_block;
    const int32_t id = comm.create_socket(plain);
    ASSERT_TRUE(comm.connect(id, named("sip.example.com", 5060), socket::notify_callback()));
    qor::test::run_ready();
    EXPECT_TRUE(comm.asked_names.empty());
    EXPECT_EQ(comm.socket_state(id), socket::connecting);
    EXPECT_EQ(factory->remotes.back().ipv4, 0x7F000001u);
    EXPECT_EQ(factory->remotes.back().port, 1080);
    // No user id was set on the communicator, so its terminator follows 00 00 00 01 directly.
    EXPECT_EQ(hex(factory->last().written), "04 01 13 C4 00 00 00 01 00 " + hex("sip.example.com") + " 00");
}

using tcp_server = qor::test::tcp_listener;

// The communicator over the platform's sockets with its proxy on 127.0.0.1.
struct Socks4Proxy : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Placed for the same reason as in Socks4: it runs after the communicator is gone and before
    // the dispatcher is.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    tcp_server target;
    communicator2 comm{{}, dispatcher};
    std::vector<int32_t> done;

    void use_proxy(uint16_t port, const char* user = "x")
    {
        comm.proxy_enabled = true;
        comm.proxy_address = qor::test::loopback(port);
        comm.proxy_user_id = user;
    }
    // Connects a new stream socket and waits for the outcome.
    int32_t connect(const address& remote)
    {
        const int32_t id = comm.create_socket(stream_socket_options());
        EXPECT_TRUE(comm.connect(id, remote, socket::notify_callback([this](int32_t i) { done.push_back(i); })));
        // Waits for an entry in done, not for this id. A test that connects twice has to clear
        // done first, or the second wait would end at once with the socket still connecting.
        EXPECT_TRUE(pump_until([&] { return !done.empty(); }));
        return id;
    }
    std::vector<std::string> errors_of(int32_t id)
    {
        qor::error_stack errors;
        return qor::test::error_texts(comm.append_socket_errors(id, errors));
    }
    // Data both ways through the granted connection.
    void exchange(int32_t id)
    {
        // The listener sees the connection that the proxy opened, so this works only after a
        // grant.
        const int server = target.accept_one();
        ASSERT_GE(server, 0);
        EXPECT_EQ(comm.write(id, qor::test::bytes_of("ping")), 4);
        EXPECT_EQ(target.receive(server, 4), "ping");
        EXPECT_EQ(::send(server, "pong", 4, 0), 4);
        // A readiness may come before the bytes do: the owner then reads nothing and asks again.
        std::string got;
        // Collects until four bytes are there, because a stream may hand over "pong" in pieces.
        // The bound turns a connection that never delivers into a failed comparison instead of an
        // endless loop.
        for (int tries = 0; tries < 100 && got.size() < 4; ++tries) {
            bool readable = false;
            // Asked for anew in each round, with a flag that lives only for that round; the wait
            // below has to finish before the flag goes out of scope.
            ASSERT_TRUE(comm.notify_can_read(id, socket::notify_callback([&](int32_t) { readable = true; })));
            ASSERT_TRUE(pump_until([&] { return readable; }));
            unsigned char buffer[8];
            const int32_t n = comm.read(id, buffer);
            ASSERT_GE(n, 0);
            got.append(reinterpret_cast<const char*>(buffer), size_t(n));
        }
        EXPECT_EQ(got, "pong");
    }
};

// The suite of its tests that start real programs, which ctest labels peer.
using Socks4ProxyPeers = Socks4Proxy;

TEST_F(Socks4ProxyPeers, DantedGrantsOneTargetAndRefusesAnother)
{
    // Declared before the peer, so the folder outlives the peer object whose command names a file
    // in it.
    qor::test::temp_folder folder;
    qor::test::peer danted(
        {.command = {"danted", "-N", "1", "-f", folder.path("danted.conf")}, .package = "dante-server"});
    // Only the target's port may be reached; anything else is refused with 5B.
    folder.write("danted.conf", "logoutput: stderr\n"
                                "internal: 127.0.0.1 port = " +
                                    std::to_string(danted.port()) +
                                    "\n"
                                    "external: 127.0.0.1\n"
                                    "clientmethod: none\n"
                                    "socksmethod: none\n"
                                    "user.unprivileged: nobody\n"
                                    "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                                    "socks pass { from: 127.0.0.1/32 to: 127.0.0.1/32 port = " +
                                    std::to_string(target.port) +
                                    " }\n"
                                    "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    // The configuration needs the peer's port, so it is written after the peer is constructed, and
    // it has to exist before the daemon starts.
    QOR_START_PEER(danted);
    use_proxy(danted.port());

    const int32_t granted = connect(qor::test::loopback(target.port));
    EXPECT_EQ(done, std::vector<int32_t>{granted});
    ASSERT_EQ(comm.socket_state(granted), socket::connected);
    exchange(granted);

    done.clear();
    // The target still listens on its own port, so a free port is a different one and falls to the
    // block rule. The refusal then comes from the rules and not from a target that cannot be
    // reached.
    const int32_t refused = connect(qor::test::loopback(qor::test::free_port()));
    EXPECT_EQ(done, std::vector<int32_t>{refused});
    EXPECT_EQ(comm.socket_state(refused), socket::error);
    ASSERT_FALSE(errors_of(refused).empty());
    EXPECT_EQ(errors_of(refused).front(), "QOR-SOCKET Cannot Connect");
}

TEST_F(Socks4ProxyPeers, TheRequestOnTheWireIsTheOneBuilt)
{
    tcp_server proxy;
    // The push flag picks out the segments that carry data, so the bare handshake packets to the
    // same port are left out.
    qor::test::peer capture(qor::test::peer::loopback_capture(
        "tcp dst port " + std::to_string(proxy.port) + " and tcp[tcpflags] & tcp-push != 0", "tcp.payload"));
    QOR_START_CAPTURE(capture);
    use_proxy(proxy.port);
    const auto captured = [&] {
        // However the field is laid out, its hex digits are the request's.
        std::string digits = capture.output();
        // Byte separators are removed so that the ten bytes of the request form one run of twenty
        // digits, whichever way they were printed.
        std::erase(digits, ':');
        return digits.find("040113c40a0102037800") != std::string::npos;
    };
    // The capture may begin a little after it says so: a request goes out until it has seen one.
    for (int attempt = 0; attempt < 50 && !captured(); ++attempt) {
        const int32_t id = comm.create_socket(stream_socket_options());
        ASSERT_TRUE(comm.connect(id, ipv4(0x0A010203, 5060), socket::notify_callback()));
        const int server = proxy.accept_one();
        ASSERT_GE(server, 0);
        EXPECT_EQ(hex(proxy.receive(server, 10)), "04 01 13 C4 0A 01 02 03 78 00");
        // Gives the capture time to print what it saw before another request is sent. Running out
        // of time is no failure here, so the result of the wait is not checked.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        pump_until([&] { return captured() || std::chrono::steady_clock::now() > until; });
        comm.close_socket(id);
    }
    EXPECT_TRUE(captured()) << capture.output();
}

// The proxy takes the whole request and then resets the connection. The owner has to hear of it
// exactly once, and the recorded errors have to tell a reset from a refusal.
TEST_F(Socks4Proxy, AResetBeforeTheReplyEndsTheAttemptOnce)
{
    tcp_server proxy;
    use_proxy(proxy.port);
    const int32_t id = comm.create_socket(stream_socket_options());
    ASSERT_TRUE(
        comm.connect(id, ipv4(0x0A010203, 5060), socket::notify_callback([this](int32_t i) { done.push_back(i); })));
    const int server = proxy.accept_one();
    ASSERT_GE(server, 0);
    // Reading all ten bytes first makes sure that the reset falls while the reply is awaited, not
    // during the connect or the sending.
    EXPECT_EQ(proxy.receive(server, 10).size(), 10u);
    proxy.reset(server);
    ASSERT_TRUE(pump_until([&] { return !done.empty(); }));
    // Nothing more comes.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Keeps the loop turning for the full time, since a second notification would show up only if
    // it were dispatched.
    while (std::chrono::steady_clock::now() < settle)
        qor::message_loop::dispatch_one(5);
    EXPECT_EQ(done, std::vector<int32_t>{id});
    EXPECT_EQ(comm.socket_state(id), socket::error);
    const std::vector<std::string> errors = errors_of(id);
    // Compares beginnings, so an error text may carry details after its code.
    const auto recorded = [&errors](const std::string& code) {
        return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.starts_with(code); });
    };
    EXPECT_TRUE(recorded("QOR-SOCKET Connection Reset")) << testing::PrintToString(errors);
    // A refusal by the proxy is reported as Cannot Connect, so finding that text here would make
    // the reset look like an answer from the proxy.
    for (const char* moves_on : {"QOR-SOCKET Cannot Connect", "QOR-SOCKET Bad Server Certificate",
                                 "QOR-SOCKET Host Unreachable", "QOR-SOCKET Network Unreachable"})
        EXPECT_FALSE(recorded(moves_on)) << moves_on;
}

TEST_F(Socks4ProxyPeers, ANameGoesToSshDynamicForwardingUnresolved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sshd needs its privilege separation folder, which only root can give it";
    qor::test::temp_folder folder;
    const std::string base = folder.root().string();
    // The login has to be for an account that exists, so the test uses the one it runs under.
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // A host key and a client key made for this run.
    ASSERT_EQ(
        std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + base + "/host' && ssh-keygen -q -t ed25519 -N '' -f '" +
                     base + "/client' && cp '" + base + "/client.pub' '" + base + "/authorized'")
                        .c_str()),
        0);
    // The daemon re-executes itself and therefore needs its absolute path. In the launcher, sh
    // receives the command as its arguments: $0 is the daemon, $@ its options, and exec puts the
    // daemon in the place of the shell.
    qor::test::peer sshd({.command = {"/usr/sbin/sshd", "-D", "-e", "-f", base + "/sshd_config"},
                          .package = "openssh-server",
                          // The folder that privilege separation needs, in a mount namespace of the daemon's own.
                          .launcher = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                       "mount -t tmpfs none /run && mkdir /run/sshd && exec \"$0\" \"$@\""}});
    // StrictModes is off because the key files lie in a temporary folder, whose owner and
    // permissions sshd would otherwise check before accepting the key.
    folder.write("sshd_config", "Port " + std::to_string(sshd.port()) + "\nListenAddress 127.0.0.1\nHostKey " + base +
                                    "/host\nAuthorizedKeysFile " + base +
                                    "/authorized\nStrictModes no\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nPidFile none\n"
                                    "AllowTcpForwarding yes\n");
    QOR_START_PEER(sshd);
    // Started after sshd, since it logs in to that port. BatchMode makes a login that would need a
    // prompt fail instead of waiting for input.
    qor::test::peer ssh(
        {.command = {"ssh", "-F", "/dev/null", "-N", "-D", "127.0.0.1:{port}", "-p", std::to_string(sshd.port()), "-i",
                     base + "/client", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                     "BatchMode=yes", "-o", "LogLevel=ERROR", std::string(user->pw_name) + "@127.0.0.1"},
         .package = "openssh-client"});
    QOR_START_PEER(ssh);
    // With an empty user id, the request has the terminator alone between the address and the
    // name.
    use_proxy(ssh.port(), "");

    // The name is resolved at the sshd end of the tunnel, which is this same machine, so it leads
    // back to the listener.
    const int32_t id = connect(named("localhost", target.port));
    EXPECT_EQ(done, std::vector<int32_t>{id});
    ASSERT_EQ(comm.socket_state(id), socket::connected) << (errors_of(id).empty() ? "" : errors_of(id).front());
    exchange(id);
}
} // namespace
