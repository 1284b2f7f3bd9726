// The communicator's road from a host name to a connected socket: its DNS queries, the candidates it tries
// and the interface constraint, over scripted sockets and a scripted system resolver, then against dnsmasq
// and nginx on loopback and with the platform's interfaces in a network namespace.
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_error.h"
#include "text/qor_net_address_text.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_interfaces.h"
#include "qor_test_name_servers.h"
#include "qor_test_netns.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_resolver.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace dns = qor::network::dns;
namespace ll = qor::network::low_latency;
using qor::auto_ptr;
using qor::network::address;
using qor::network::communicator2;
using qor::network::interface_kind;
using qor::network::ipv6_address;
using qor::network::socket;
using qor::network::socket_error;
using qor::network::stream_socket_options;

std::string text_of(const address& a)
{
    return qor_test::std_text(a.text());
}

// The value has the first octet in its highest byte: 0x0A000001 is 10.0.0.1. An address of 0 with
// a port names a local port alone, shown as ":5070".
address ipv4(uint32_t value, uint16_t port)
{
    address a;
    a.ipv4 = value;
    a.port = port;
    return a;
}

// Leaves both IP fields unset, so the communicator has to resolve the host or pass it on to a
// proxy.
address named(const char* host, uint16_t port)
{
    address a;
    a.host = host;
    a.port = port;
    return a;
}

// A text that does not parse fails the test but still returns an address, since ASSERT cannot be
// used in a function that returns a value.
ipv6_address parse6(const char* text)
{
    ipv6_address a;
    EXPECT_TRUE(ipv6_address::parse(text, a)) << text;
    return a;
}

using qor::test::listed_interfaces;
using qor::test::scripted_resolver;

// Builds an error entry as a platform socket would leave it; the note makes the entry recognisable
// in the owner's error list.
qor::error_stack::entry socket_failure(int32_t code, const char* note)
{
    return qor::error_stack::entry{socket_error::make(code), QOR_LOCATION, qor::string(note)};
}

// The communicator runs over scripted platform sockets, a scripted interface list and a scripted
// system resolver. Nothing moves by itself: a test starts a connect, runs the posted tasks, and
// ends each attempt with connects() or fails().
struct ConnectByName : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Its place in the declaration order matters. Members are destroyed in reverse, so the tasks
    // left behind by the communicator, the interfaces and the sockets run after those are gone but
    // while the dispatcher still exists.
    struct drain
    {
        ~drain() { qor::test::run_ready(); }
    } drained;
    qor::shared_ptr<qor::test::scripted_communicator> sockets = qor::make_shared<qor::test::scripted_communicator>();
    qor::shared_ptr<listed_interfaces> interfaces = qor::make_shared<listed_interfaces>();
    // Declared before the communicator, so it still records while the communicator is being
    // destroyed.
    qor_test::incident_recorder recorder;
    scripted_resolver comm{{sockets, interfaces, {}}, dispatcher};
    std::vector<int32_t> done;

    // Each call appends the id, so comparing `done` with a one-element vector checks both which
    // socket finished and that it was reported exactly once.
    socket::notify_callback record_done()
    {
        return socket::notify_callback([this](int32_t id) { done.push_back(id); });
    }
    int32_t tcp()
    {
        stream_socket_options o;
        return comm.create_socket(o);
    }
    // The platform socket made for the attempt: connected, or failed with the errors given.
    void connects(size_t attempt)
    {
        // The attempt's number is its index in `made`. The check stops the helper before it
        // touches a socket that the communicator never created; being an ASSERT, it leaves only
        // the helper and not the test.
        ASSERT_LT(attempt, sockets->made.size());
        sockets->made[attempt]->change(ll::socket_flags::read_would_block);
        qor::test::run_ready();
    }
    void fails(size_t attempt, std::vector<qor::error_stack::entry> errors = {})
    {
        ASSERT_LT(attempt, sockets->made.size());
        // The errors are stored before the state changes, so they are already there when the
        // communicator learns of the failure and collects them.
        for (const qor::error_stack::entry& e : errors)
            sockets->made[attempt]->errors.push_back(e);
        sockets->made[attempt]->change(ll::socket_flags::error);
        qor::test::run_ready();
    }
    // The remote addresses in the order in which they were tried, one for each connect.
    std::vector<std::string> remotes() const
    {
        std::vector<std::string> out;
        for (const address& r : sockets->remotes)
            out.push_back(text_of(r));
        return out;
    }
    // The texts run from the newest failure to the oldest, as the tests' use of back() for the
    // first attempt shows.
    std::vector<std::string> errors_of(int32_t id)
    {
        qor::error_stack errors;
        return qor::test::error_texts(comm.append_socket_errors(id, errors));
    }
    int logged(const std::string& message) const { return recorder.count(message); }
};

TEST_F(ConnectByName, ANumericAddressIsConnectedOnceWithTheDesiredLocalAddress)
{
    struct row
    {
        address desired;
        const char* feasible;
        uint16_t bound_port;
    };
    // The first row asks for no local address, the second for port 5070 on whatever address the
    // system picks. `feasible` only labels the row in failure messages.
    const row rows[] = {{address(), "", 0}, {ipv4(0, 5070), ":5070", 5070}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.feasible);
        recorder.clear();
        const int32_t id = tcp();
        comm.set_local_address(id, r.desired);
        ASSERT_TRUE(comm.connect(id, ipv4(0x0A000001, 5060), record_done()));
        // A numeric address needs no lookup, so the system resolver must not have been asked.
        EXPECT_TRUE(comm.asked.empty());
        EXPECT_EQ(logged("qor::network::communicator2::connect_socket_without_constraint_check\nConnecting socket."),
                  1);
        for (const qor_test::logged_entry& e : recorder.entries()) {
            if (e.message.find("Connecting socket.") != std::string::npos) {
                // With no interface constraint the desired address is the feasible one, unchanged.
                EXPECT_EQ(e.attribute("Feasible Local Address"), e.attribute("Desired Local Address"));
            }
        }
        // The empty desired address is never handed to the socket.
        EXPECT_EQ(sockets->locals.back().port, r.bound_port);
        EXPECT_EQ(comm.socket_state(id), socket::connecting);
        // `made` keeps growing over the rows, so the newest socket is the last one and not index
        // 0.
        connects(sockets->made.size() - 1);
        EXPECT_EQ(done, std::vector<int32_t>{id});
        done.clear();
    }
}

TEST_F(ConnectByName, ARecordsComeFirstAndTheAaaaLookupAtMostOnce)
{
    const uint16_t port = 5060;
    struct row
    {
        const char* what;
        std::vector<uint32_t> a;
        // Tells a name that the resolver does not answer from one that it answers with an empty
        // list; both have to lead to the AAAA lookup.
        bool a_answers;
        std::vector<ipv6_address> aaaa;
        // How each attempt ends: 'c' connects, 'f' is refused.
        std::string outcomes;
        // The lookups in order. AAAA appears at most once even when two IPv6 candidates fail, and
        // not at all when an IPv4 address connects.
        std::vector<std::string> asked;
        std::vector<std::string> tried;
        socket::socket_state final_state;
        // The step that started the AAAA lookup, if one did.
        const char* aaaa_asked_by;
    };
    // Where a row lists both and the first one connects, the second must not be tried. In the row
    // "ffc" attempts 0 and 1 are refused over IPv4, AAAA is asked, attempt 2 reaches fd00::1 and
    // fd00::2 stays unused.
    const ipv6_address v6a = parse6("fd00::1"), v6b = parse6("fd00::2");
    const row rows[] = {
        {"the second IPv4 address wins",
         {0x0A000001, 0x0A000002},
         true,
         {v6a},
         "fc",
         {"A a.test"},
         {"a.test/10.0.0.1:5060", "a.test/10.0.0.2:5060"},
         socket::connected,
         nullptr},
        {"both IPv4 addresses refuse, then IPv6",
         {0x0A000001, 0x0A000002},
         true,
         {v6a, v6b},
         "ffc",
         {"A a.test", "AAAA a.test"},
         {"a.test/10.0.0.1:5060", "a.test/10.0.0.2:5060", "a.test/[FD00:0:0:0:0:0:0:1]:5060"},
         socket::connected,
         "connect_socket"},
        {"everything refuses",
         {0x0A000001},
         true,
         {v6a, v6b},
         "fff",
         {"A a.test", "AAAA a.test"},
         {"a.test/10.0.0.1:5060", "a.test/[FD00:0:0:0:0:0:0:1]:5060", "a.test/[FD00:0:0:0:0:0:0:2]:5060"},
         socket::error,
         "connect_socket"},
        {"no A answer",
         {},
         false,
         {v6a},
         "c",
         {"A a.test", "AAAA a.test"},
         {"a.test/[FD00:0:0:0:0:0:0:1]:5060"},
         socket::connected,
         "dns_a_complete"},
        {"an empty A answer",
         {},
         true,
         {v6a},
         "c",
         {"A a.test", "AAAA a.test"},
         {"a.test/[FD00:0:0:0:0:0:0:1]:5060"},
         socket::connected,
         "dns_a_complete"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        recorder.clear();
        // The communicator and its scripted parts are shared by all rows, so the answers, the
        // questions and the sockets of the previous row are cleared.
        comm.a.clear();
        comm.aaaa.clear();
        comm.asked.clear();
        sockets->made.clear();
        sockets->remotes.clear();
        // Leaving the name out of the map is "no answer"; storing an empty vector is "an empty
        // answer".
        if (r.a_answers)
            comm.a["a.test"] = r.a;
        comm.aaaa["a.test"] = r.aaaa;
        const int32_t id = tcp();
        ASSERT_TRUE(comm.connect(id, named("a.test", port), record_done()));
        // The lookup's answer is posted, so right after connect() the socket is still looking up
        // and no platform socket has been made.
        EXPECT_EQ(comm.socket_state(id), socket::looking_up);
        qor::test::run_ready();
        for (size_t i = 0; i < r.outcomes.size(); ++i) {
            // Exactly one more socket per failure: candidates are tried one after another, not
            // side by side.
            ASSERT_EQ(sockets->made.size(), i + 1);
            // A socket refused before it was ever connected moves on even with a `general` error;
            // the next test shows that the same code ends the connect once the socket has been up.
            // The notes "first" and "later" let the check below tell the attempts apart.
            if (r.outcomes[i] == 'c')
                connects(i);
            else
                fails(i, {socket_failure(socket_error::general, i == 0 ? "first" : "later")});
        }
        EXPECT_EQ(sockets->made.size(), r.outcomes.size());
        EXPECT_EQ(comm.asked, r.asked);
        EXPECT_EQ(remotes(), r.tried);
        // However many candidates failed, the owner is told once.
        EXPECT_EQ(done, std::vector<int32_t>{id});
        EXPECT_EQ(comm.socket_state(id), r.final_state);
        // Each row expects the AAAA query to be logged by the one step it names: connect_socket
        // when the IPv4 candidates ran out, dns_a_complete when there were none to try. For the
        // other step, and in rows without a step, the count must be 0.
        for (const char* step : {"connect_socket", "dns_a_complete"})
            EXPECT_EQ(logged(std::string("qor::network::communicator2::") + step + "\nQuerying DNS AAAA record."),
                      r.aaaa_asked_by && std::string(r.aaaa_asked_by) == step ? 1 : 0)
                << step;
        if (r.final_state == socket::error) {
            // The owner sees the very first attempt.
            const std::vector<std::string> errors = errors_of(id);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), "QOR-SOCKET General first");
        } else {
            // Only the socket in use is left; the refused ones are gone.
            for (size_t i = 0; i + 1 < sockets->made.size(); ++i)
                EXPECT_TRUE(sockets->made[i]->destroyed);
        }
        done.clear();
        // Closes the socket so that the next row starts without one left over from this row.
        comm.close_socket(id);
    }
}

TEST_F(ConnectByName, OnlyTheFailuresAnotherCandidateMayCureMoveOn)
{
    // Through the SOCKS4 proxy the adapter is connected while the proxy layer still connects, so the
    // failure below reaches the communicator with the platform's error; two allowed local addresses give
    // the next candidate.
    interfaces->add("eth0", ipv4(0x0A000005, 0), interface_kind::cable);
    interfaces->add("eth1", ipv4(0x0A000105, 0), interface_kind::cable);
    const interface_kind cable[] = {interface_kind::cable};
    comm.set_interface_constraint(cable);
    comm.proxy_enabled = true;
    // 0x7F000001 is 127.0.0.1. Both candidates connect to this proxy, so they differ in their
    // local address alone.
    comm.proxy_address = ipv4(0x7F000001, 1080);
    struct row
    {
        int32_t code;
        bool moves_on;
    };
    // The first four codes may depend on the path or the host reached, and another candidate is
    // tried. The last four end the connect at once, although a second candidate is there.
    const row rows[] = {
        {socket_error::bad_server_certificate, true},
        {socket_error::cannot_connect, true},
        {socket_error::host_unreachable, true},
        {socket_error::network_unreachable, true},
        {socket_error::connection_reset, false},
        {socket_error::general, false},
        {socket_error::unacceptable_security_level, false},
        {socket_error::address_not_available, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        // Cleared for each row, so that index 0 is the first attempt and index 1 the one that a
        // move would make.
        sockets->made.clear();
        sockets->locals.clear();
        const int32_t id = tcp();
        ASSERT_TRUE(comm.connect(id, named("target.test", 5060), record_done()));
        // The name goes to the proxy unresolved.
        EXPECT_TRUE(comm.asked.empty());
        connects(0);
        // The platform socket is up but the proxy has not answered, so the connect is not finished
        // and a failure now still belongs to it.
        EXPECT_TRUE(done.empty());
        fails(0, {socket_failure(r.code, "")});
        ASSERT_EQ(sockets->made.size(), r.moves_on ? 2u : 1u);
        if (r.moves_on) {
            EXPECT_EQ(sockets->locals[1].ipv4, 0x0A000105u);
            EXPECT_TRUE(done.empty());
            // Uses up the last candidate, so these rows end in an error as well and the checks
            // below fit both kinds of row.
            fails(1);
        }
        EXPECT_EQ(done, std::vector<int32_t>{id});
        EXPECT_EQ(comm.socket_state(id), socket::error);
        // The first socket's errors.
        bool found = false;
        for (const std::string& e : errors_of(id))
            found = found || e.rfind("QOR-SOCKET", 0) == 0;
        EXPECT_TRUE(found);
        done.clear();
        comm.close_socket(id);
    }
}

TEST_F(ConnectByName, AnUnsatisfiableConstraintMovesOnAndNeverTryingEndsInItsError)
{
    // Only an IPv6 interface is allowed: the IPv4 candidate cannot be met, the IPv6 one can.
    address v6;
    // Only ipv6 is set, so the one allowed interface has no address from which an IPv4 remote
    // could be reached.
    v6.ipv6 = parse6("fd00::5");
    interfaces->add("eth0", v6, interface_kind::cable);
    const interface_kind cable[] = {interface_kind::cable};
    comm.set_interface_constraint(cable);
    comm.a["dual.test"] = {0x0A000001};
    comm.aaaa["dual.test"] = {parse6("fd00::1")};
    const int32_t id = tcp();
    ASSERT_TRUE(comm.connect(id, named("dual.test", 5060), record_done()));
    qor::test::run_ready();
    EXPECT_EQ(comm.asked, (std::vector<std::string>{"A dual.test", "AAAA dual.test"}));
    // The IPv4 address is missing here because its candidate was dropped before any platform
    // socket was made for it.
    ASSERT_EQ(remotes(), std::vector<std::string>{"dual.test/[FD00:0:0:0:0:0:0:1]:5060"});
    connects(0);
    EXPECT_EQ(done, std::vector<int32_t>{id});

    // Nothing fits at all: no socket is tried.
    done.clear();
    // A numeric IPv4 remote has no name to look up again, so the one candidate that does not fit
    // is also the last.
    const int32_t never = tcp();
    ASSERT_TRUE(comm.connect(never, ipv4(0x0A000001, 5060), record_done()));
    qor::test::run_ready();
    // Still the one socket of the first half.
    EXPECT_EQ(sockets->made.size(), 1u);
    EXPECT_EQ(done, std::vector<int32_t>{never});
    EXPECT_EQ(comm.socket_state(never), socket::error);
    // As no attempt was made there is no platform error to report, and the constraint's own error
    // is what the owner sees.
    EXPECT_EQ(errors_of(never), std::vector<std::string>{"QOR-SOCKET Unsatisfiable Interface Constraint"});
}

TEST_F(ConnectByName, ClosingDuringTheLookupCancelsIt)
{
    // The name does have an address, so without the cancellation a socket would be made for it.
    comm.a["slow.test"] = {0x0A000001};
    const int32_t id = tcp();
    ASSERT_TRUE(comm.connect(id, named("slow.test", 5060), record_done()));
    // Cleared after the connect, so the log below holds what happens from the close on.
    recorder.clear();
    EXPECT_TRUE(comm.close_socket(id));
    // Gives the posted answer its chance to run; only after this do the empty lists prove
    // anything.
    qor::test::run_ready();
    EXPECT_EQ(logged("qor::network::communicator2::dns_a_complete"), 0);
    EXPECT_TRUE(sockets->made.empty());
    // A socket that its owner closes does not report the end of its connect.
    EXPECT_TRUE(done.empty());
}

TEST_F(ConnectByName, AConstraintThatForbidsTheLocalAddressOfAConnectedSocketDisconnectsIt)
{
    // The scripted platform socket is bound to 127.0.0.1; the allowed interface has another address.
    interfaces->add("eth0", ipv4(0x0A000005, 0), interface_kind::cable);
    // Connected before any constraint is set, so the local address is not questioned yet.
    const int32_t id = tcp();
    ASSERT_TRUE(comm.connect(id, ipv4(0x0A000001, 5060), record_done()));
    connects(0);
    ASSERT_EQ(comm.socket_state(id), socket::connected);
    std::vector<int32_t> read;
    // The owner of a connected socket learns of the disconnection through its pending read
    // notification; the connect callback was used up long before.
    ASSERT_TRUE(comm.notify_can_read(id, socket::notify_callback([&](int32_t i) { read.push_back(i); })));
    recorder.clear();
    const interface_kind cable[] = {interface_kind::cable};
    comm.set_interface_constraint(cable);
    // By the end of this the socket has been checked against the new constraint and the owner's
    // callback has run.
    qor::test::run_ready();
    bool logged_it = false;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::communicator2::enforce_interface_constaint_core\n"
                         "Disconnecting socket because of unsatisfiable interface constraint.") {
            logged_it = true;
            EXPECT_EQ(e.attribute("Note"), "Actual local address not in feasible set.");
            EXPECT_EQ(e.attribute("Actual Local Address"), "127.0.0.1:40000");
            EXPECT_EQ(e.attribute("Feasible Local Addresses"), "10.0.0.5");
        }
    EXPECT_TRUE(logged_it);
    // Told once, and from then on the state is an error that names the constraint.
    EXPECT_EQ(read, std::vector<int32_t>{id});
    EXPECT_EQ(comm.socket_state(id), socket::error);
    EXPECT_EQ(errors_of(id), std::vector<std::string>{"QOR-SOCKET Unsatisfiable Interface Constraint"});
}

// The queries themselves, whatever asks them.
struct DnsQueries : ConnectByName
{
    qor::test::temp_folder folder;

    // Collects the answer to one query of any record type. The callback keeps a pointer to this
    // object, so it must stay in place until the query has ended or its handle is dropped.
    template <typename Record>
    struct collected
    {
        int runs = 0;
        // Set when the answer carried no array at all; an empty array leaves it false with no
        // records.
        bool none = false;
        std::vector<Record> records;

        dns::answer_callback<Record> callback()
        {
            return dns::answer_callback<Record>([this](auto_ptr<dns::request>, auto_ptr<qor::array<Record>> got) {
                ++runs;
                none = !got;
                if (got)
                    records.assign(got->begin(), got->end());
            });
        }
    };
    static auto_ptr<dns::request> request(const char* name)
    {
        return auto_ptr<dns::request>(new dns::request{qor::string(name), 7});
    }
};

TEST_F(DnsQueries, TheHostsFileAnswersAandAaaaLaterForFiveMinutesWithoutAskingAnyResolver)
{
    // The file spells the name in one mix of cases and the query below in another, so the match
    // has to ignore case.
    folder.write("hosts", "10.1.2.3 Mixed.Case.test\nfd00::7 six.test\n");
    comm.load_hosts_file(qor::string(folder.path("hosts").c_str()));
    struct row
    {
        const char* name;
        bool aaaa;
        const char* answer;
    };
    const row rows[] = {
        {"mixed.case.TEST", false, "10.1.2.3"},
        {"six.test", true, "FD00:0:0:0:0:0:0:7"},
        // An entry with only an IPv6 value does not answer an A query.
        {"six.test", false, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        comm.asked.clear();
        // One collector for each type, of which a row uses one; the sum of their runs below then
        // covers either query.
        collected<dns::a::record> a;
        collected<dns::aaaa::record> aaaa;
        // The handle is held to the end of the row, since dropping it would cancel the answer.
        const auto_ptr<qor::handle> h = r.aaaa ? comm.dns_query_aaaa(request(r.name), aaaa.callback())
                                               : comm.dns_query_a(request(r.name), a.callback());
        ASSERT_TRUE(h);
        // Answers from the hosts file are posted like any other, so a caller can store the handle
        // before its callback runs.
        EXPECT_EQ(a.runs + aaaa.runs, 0) << "never inside the call";
        qor::test::run_ready();
        if (!r.answer) {
            // The name is in the file, but with an IPv6 address only, so the A query goes on to
            // the system resolver.
            EXPECT_EQ(comm.asked, std::vector<std::string>{std::string("A ") + r.name});
            continue;
        }
        EXPECT_TRUE(comm.asked.empty());
        qor::string text;
        int64_t ttl = 0;
        if (r.aaaa) {
            ASSERT_EQ(aaaa.records.size(), 1u);
            qor::network::append_ipv6_text(text, aaaa.records[0].address.groups);
            ttl = aaaa.records[0].time_to_live;
        } else {
            ASSERT_EQ(a.records.size(), 1u);
            qor::network::append_ipv4_text(text, a.records[0].address);
            ttl = a.records[0].time_to_live;
        }
        EXPECT_EQ(qor_test::std_text(text), r.answer);
        // In milliseconds: 300,000 / 1000 / 60 is the five minutes of the test's name.
        EXPECT_EQ(ttl, 300'000);
        EXPECT_EQ(logged(std::string("qor::network::communicator2::dns_response_from_hosts_file\nUsing hosts file to "
                                     "resolve DNS ") +
                         (r.aaaa ? "AAAA" : "A") + " query."),
                  1);
        // The log counts above are per row and expect 1, so entries must not carry over.
        recorder.clear();
    }

    // A handle dropped before its answer runs cancels it.
    collected<dns::a::record> dropped;
    // The handle is reset within the same statement, after the answer was posted and before it
    // could run.
    comm.dns_query_a(request("mixed.case.test"), dropped.callback()).reset();
    qor::test::run_ready();
    EXPECT_EQ(dropped.runs, 0);
}

TEST_F(DnsQueries, ConfiguredNameServersMeanTheOwnClientAndSrvFallsBackToTheSystemServersAndTheRoots)
{
    // The platform resolves no SRV: the client gets the system's servers, port 53 filled in, then the roots.
    comm.system_servers = {ipv4(0x0A000035, 0), ipv4(0x0A000036, 5353)};
    collected<dns::srv::record> srv;
    auto_ptr<qor::handle> h = comm.dns_query_srv(request("_sip._udp.example.test"), srv.callback());
    ASSERT_TRUE(h);
    const qor::array<address>& servers = comm.dns_client().get_options().nameservers;
    // The two system servers come first and the root servers follow them.
    ASSERT_EQ(servers.size(), 2 + dns::root_nameservers().size());
    EXPECT_EQ(text_of(servers[0]), "10.0.0.53:53");
    EXPECT_EQ(text_of(servers[1]), "10.0.0.54:5353");
    EXPECT_EQ(text_of(servers[2]), text_of(dns::root_nameservers()[0]));
    // Drops the pending query before the servers change, so the next one starts afresh. `servers`
    // is not read after this point.
    h.reset();
    // With no system server the list stays empty: the client recurses from the roots itself.
    comm.system_servers.clear();
    h = comm.dns_query_srv(request("_sip._udp.example.test"), srv.callback());
    EXPECT_TRUE(comm.dns_client().get_options().nameservers.empty());
    h.reset();

    // A free loopback port, so nothing outside this machine is asked; the test looks at which
    // client takes the queries and not at their answers.
    const qor::array<address> configured{qor::test::loopback(qor::test::free_port())};
    comm.set_dns_servers(configured);
    // The scripted system resolver could answer this name. That it is not asked shows that
    // configured servers turn even A and AAAA away from it.
    comm.a["x.test"] = {0x0A000001};
    collected<dns::a::record> a;
    collected<dns::aaaa::record> aaaa;
    collected<dns::naptr::record> naptr;
    // Declared after the collectors, so the handles are destroyed first and cancel their queries
    // while the callbacks' targets still exist.
    const auto_ptr<qor::handle> handles[] = {comm.dns_query_a(request("x.test"), a.callback()),
                                             comm.dns_query_aaaa(request("x.test"), aaaa.callback()),
                                             comm.dns_query_srv(request("_sip._udp.x.test"), srv.callback()),
                                             comm.dns_query_naptr(request("x.test"), naptr.callback())};
    for (const auto_ptr<qor::handle>& handle : handles)
        EXPECT_TRUE(handle);
    EXPECT_TRUE(comm.asked.empty());
    // The configured server alone, without the roots that were added to the system's servers
    // above.
    EXPECT_EQ(comm.dns_client().get_options().nameservers.size(), 1);
}

// A preprocessor that answers one name.
class one_name final : public dns::preprocessor
{
public:
    // A null result means that this preprocessor has no answer for the name; an array, as for
    // pre.test, is the answer itself.
    auto_ptr<qor::array<dns::a::record>> query_a(qor::array_const_ref<char> name) override
    {
        if (qor_test::std_text(name) != "pre.test")
            return {};
        auto_ptr<qor::array<dns::a::record>> records(new qor::array<dns::a::record>);
        records->emplace_back().address = 0x0A090909;
        return records;
    }
};

TEST(DnsPreprocessor, AnswersBeforeTheHostsFileAndTheResolvers)
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::test::temp_folder folder;
    folder.write("hosts", "10.1.1.1 pre.test\n");
    scripted_resolver comm({{}, {}, qor::make_shared<one_name>()}, dispatcher);
    comm.load_hosts_file(qor::string(folder.path("hosts").c_str()));
    std::vector<uint32_t> got;
    const auto_ptr<qor::handle> h =
        comm.dns_query_a(auto_ptr<dns::request>(new dns::request{qor::string("pre.test"), 0}),
                         dns::a::callback([&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>> records) {
                             // Dereferenced without a check: the name is one that the preprocessor
                             // answers, so an array is expected here.
                             for (const dns::a::record& r : *records)
                                 got.push_back(r.address);
                         }));
    // Even an answer that is known at once is posted and not delivered inside the call.
    EXPECT_TRUE(got.empty());
    qor::test::run_ready();
    EXPECT_EQ(got, std::vector<uint32_t>{0x0A090909});
    EXPECT_TRUE(comm.asked.empty());
}

TEST(DnsPreprocessor, OneInstalledLaterAnswersTheLaterLookupsUntilItIsRemoved)
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::test::temp_folder folder;
    folder.write("hosts", "10.1.1.1 pre.test\n");
    scripted_resolver comm({}, dispatcher);
    comm.load_hosts_file(qor::string(folder.path("hosts").c_str()));
    // Makes a complete lookup and returns its addresses. The handle lives until after run_ready(),
    // and thus until the answer has arrived.
    const auto lookup = [&] {
        std::vector<uint32_t> got;
        const auto_ptr<qor::handle> h = comm.dns_query_a(
            auto_ptr<dns::request>(new dns::request{qor::string("pre.test"), 0}),
            dns::a::callback([&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>> records) {
                for (const dns::a::record& r : *records)
                    got.push_back(r.address);
            }));
        qor::test::run_ready();
        return got;
    };
    EXPECT_EQ(lookup(), std::vector<uint32_t>{0x0A010101}) << "the hosts file, as none is installed";
    comm.set_preprocessor(qor::make_shared<one_name>());
    EXPECT_TRUE(comm.preprocessor());
    EXPECT_EQ(lookup(), std::vector<uint32_t>{0x0A090909});
    comm.set_preprocessor({});
    // Removing it brings the hosts file's answer back, so nothing of the preprocessor's answer was
    // kept for later lookups.
    EXPECT_EQ(lookup(), std::vector<uint32_t>{0x0A010101});
}

// dnsmasq on loopback answers the names; nginx serves on 127.0.0.32 and nothing on 127.0.0.31.
struct ConnectByNamePeers : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor_test::incident_recorder recorder;

    // Chosen once for each test, because dnsmasq and the communicator have to agree on it.
    const uint16_t name_server = qor::test::free_port();

    qor::test::peer::settings dnsmasq(std::vector<std::string> records) const
    {
        // --local keeps dnsmasq from forwarding names under qor.test, so a name without a record
        // gets a definite answer instead of a question to a real server. The vector is a copy, so
        // the caller's list is untouched.
        records.insert(records.begin(), "--local=/qor.test/");
        return qor::test::dnsmasq_peer(name_server, records);
    }
    // A new socket of the communicator connected by name through the name server; its id once `done` has run.
    static int32_t connect_by_name(communicator2& comm, uint16_t name_server, const address& remote)
    {
        // Configured servers make the communicator use its own DNS client, so the names go to
        // dnsmasq and not to the platform's resolver.
        const qor::array<address> servers{qor::test::loopback(name_server)};
        comm.set_dns_servers(servers);
        const int32_t id = comm.create_socket(stream_socket_options());
        std::vector<int32_t> done;
        // The callback writes to a local variable, so this function must not return before it has
        // run; the pump below waits for that.
        EXPECT_TRUE(comm.connect(id, remote, socket::notify_callback([&](int32_t i) { done.push_back(i); })));
        EXPECT_TRUE(qor::test::pump_until([&] { return !done.empty(); }));
        // Runs what is still posted, so a second report of the same connect would show in the
        // comparison below.
        qor::test::run_ready();
        EXPECT_EQ(done, std::vector<int32_t>{id});
        return id;
    }
};

TEST_F(ConnectByNamePeers, TheLastAddressOfTheAnswerIsTriedFirstAndTheNextWinsOnAFreshSocket)
{
    qor::test::nginx_peer nginx({}, {"127.0.0.1", "127.0.0.32"});
    nginx.serve("file.txt", "hello");
    QOR_START_PEER(nginx.peer());
    // Two records for one name give one answer with two addresses.
    qor::test::peer names(dnsmasq({"--host-record=www.qor.test,127.0.0.32", "--host-record=www.qor.test,127.0.0.31"}));
    QOR_START_PEER(names);
    communicator2 comm({}, dispatcher);
    const int32_t id = connect_by_name(comm, name_server, named("www.qor.test", nginx.port()));
    EXPECT_EQ(comm.socket_state(id), socket::connected);
    // The log is read in order, so this is the sequence of attempts: .31 is refused, .32 connects,
    // and the socket keeps its id throughout.
    std::vector<std::string> tried;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::communicator2::connect_socket_without_constraint_check\nConnecting socket.")
            tried.push_back(e.attribute("Remote Address"));
    const std::string port = std::to_string(nginx.port());
    EXPECT_EQ(tried, (std::vector<std::string>{"www.qor.test/127.0.0.31:" + port, "www.qor.test/127.0.0.32:" + port}));
    comm.close_socket(id);
}

TEST_F(ConnectByNamePeers, ANameWithoutRecordsFailsAndNeverReachesTheWildcardAddress)
{
    // A listener on every local address, which Linux would reach through 0.0.0.0.
    const int wildcard = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The port is left 0, so the kernel picks a free one. getsockname then writes it back into
    // `any`, and it is used in network order further down.
    ASSERT_EQ(::bind(wildcard, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(wildcard, 4), 0);
    socklen_t length = sizeof any;
    ::getsockname(wildcard, reinterpret_cast<sockaddr*>(&any), &length);
    // No records at all: dnsmasq is responsible for the domain and answers that the name does not
    // exist.
    qor::test::peer names(dnsmasq({}));
    QOR_START_PEER(names);
    communicator2 comm({}, dispatcher);
    const int32_t id = connect_by_name(comm, name_server, named("nothing.qor.test", ntohs(any.sin_port)));
    EXPECT_EQ(comm.socket_state(id), socket::error);
    qor::error_stack errors;
    // The error may stand among others in the list, so the loop looks through all of them for one
    // that begins with this text.
    bool not_available = false;
    for (const std::string& e : qor::test::error_texts(comm.append_socket_errors(id, errors)))
        not_available = not_available || e.find("QOR-SOCKET Address Not Available") == 0;
    EXPECT_TRUE(not_available);
    EXPECT_LT(::accept4(wildcard, nullptr, nullptr, SOCK_CLOEXEC), 0);
    ::close(wildcard);
    comm.close_socket(id);
}
// Inside the namespace: connects to a listener on 127.0.0.1, then allows cable interfaces only. Prints the
// socket's state and the note of the check that disconnected it.
TEST(ConnectNetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    // In an ordinary run of the tests the variables are not set and this one skips. The test below
    // starts it again inside a namespace with both of them set.
    if (!kind || !output || std::string(kind) != "constraint")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    qor_test::incident_recorder recorder;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::test::tcp_listener listener;
    // Kept outside the block, so that the communicator is destroyed and its last tasks have run
    // before the result is written. A failed ASSERT returns earlier and writes nothing, which the
    // calling test notices as missing lines.
    std::string out;
    {
        communicator2 comm({}, dispatcher);
        const int32_t id = comm.create_socket(stream_socket_options());
        bool connected = false;
        ASSERT_TRUE(comm.connect(id, qor::test::loopback(listener.port),
                                 socket::notify_callback([&](int32_t) { connected = true; })));
        listener.accept_one();
        ASSERT_TRUE(qor::test::pump_until([&] { return connected; }));
        bool told = false;
        // Registered before the constraint is set, since this notification is how the test hears
        // of the disconnection.
        ASSERT_TRUE(comm.notify_can_read(id, socket::notify_callback([&](int32_t) { told = true; })));
        const interface_kind cable[] = {interface_kind::cable};
        comm.set_interface_constraint(cable);
        // Here the platform's real interface list is used, so the test waits for the callback
        // instead of running the ready tasks once.
        ASSERT_TRUE(qor::test::pump_until([&] { return told; }));
        // The state goes on the first line, the check's note and the feasible addresses on the
        // next two, in the order in which the calling test compares them.
        out = qor_test::std_text(socket::socket_state_name(comm.socket_state(id))) + "\n";
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message == "qor::network::communicator2::enforce_interface_constaint_core\n"
                             "Disconnecting socket because of unsatisfiable interface constraint.")
                out += e.attribute("Note") + "\n" + e.attribute("Feasible Local Addresses") + "\n";
        comm.close_socket(id);
    }
    qor::test::run_ready();
    qor::test::write_file(output, out);
}

TEST(ConnectByNameNamespace, AConstraintThatForbidsTheConnectedLocalAddressDisconnects)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // Gives the namespace one cable interface with an address. The constraint can then be met in
    // principle, and the failure is about the socket's own local address.
    ASSERT_TRUE(ns.add_cable("qc0", "qc1", "10.66.0.1/24"));
    qor::test::temp_folder folder;
    EXPECT_EQ(qor_test::lines_of(ns.probe("constraint", "", folder, "ConnectNetnsProbe.Run")),
              (std::vector<std::string>{"Error", "Actual local address not in feasible set.", "10.66.0.1"}));
}
} // namespace
