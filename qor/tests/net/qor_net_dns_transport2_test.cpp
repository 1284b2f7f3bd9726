// The UDP name-server transport over scripted datagram sockets on the test clock: the schedule, expiry,
// unreachable servers, socket resets, communication desired, answer matching and forgeries.
#include "net/qor_net_dns_transport2.h"

#include "net/qor_net_communicator2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dns.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
namespace wire = qor_test::dns_wire;
namespace ll = qor::network::low_latency;
using qor::auto_ptr;
using qor::network::address;
using transaction = dns::client::transaction;
using namespace std::chrono_literals;

// Runs one transport over scripted sockets and a clock that moves when the test moves it. The
// order of members matters: the transport holds on to comm and so comes after it, and is destroyed
// before it. The vectors that completions write to come last and are destroyed before the
// transport, which works because its destruction calls no completion.
struct DnsTransport : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> sockets = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 comm{{sockets, {}, {}}, dispatcher};
    auto_ptr<dns::client::transport2> transport{new dns::client::transport2(comm)};
    // Has no transport of its own and serves to write query messages for make.
    dns::client writer{auto_ptr<dns::client::transport>{}};

    // The finished transactions, in order.
    std::vector<auto_ptr<transaction>> done;
    // Filled by start together with done, so equal indexes belong together as long as a test
    // starts its transactions through it.
    std::vector<int64_t> done_at_ms;

    DnsTransport() { sockets->initial_flags = ll::socket_flags::read_would_block; }

    // The clock counts nanoseconds, so a million of them make one millisecond.
    int64_t now_ms() const { return clock.elapsed().count() / 1'000'000; }

    // Prepares a type A transaction as a client would hand it over. The query is written with
    // identifier 0 and the transport puts in its own when it sends. An empty server list is
    // allowed here and is how a test provokes a logic error.
    auto_ptr<transaction> make(const char* name, std::vector<address> servers)
    {
        auto_ptr<transaction> t(new transaction);
        t->query_name = name;
        t->query_type = dns::record_types::a;
        writer.make_query(t->request_message, t->query_name, t->query_type);
        for (const address& s : servers)
            t->nameservers.push_back(s);
        return t;
    }
    // Hands the transaction over and sends at once, so a test can look at the first query without
    // moving the clock. The completion takes ownership of the finished transaction and notes the
    // time.
    void start(auto_ptr<transaction> t)
    {
        transport->start(std::move(t), dns::client::transport::completion([this](auto_ptr<transaction> finished) {
                             done.push_back(std::move(finished));
                             done_at_ms.push_back(now_ms());
                         }));
        // Without this call the query waits for a later tick, which one test uses to get two
        // transactions into the same tick.
        transport->send_now();
    }
    // The newest socket made, so the reference means another one after a reset, a renewal or a TCP
    // connection.
    qor::test::scripted_platform& socket() { return sockets->last(); }
    // The identifier and question of the last query sent.
    std::string last_query() { return socket().sent_to.back().second; }
    // Plays a packet arriving from the given address. It is queued before change signals the
    // socket, so that the reading that follows in run_ready finds it.
    void deliver(const address& from, const std::string& bytes)
    {
        socket().datagrams.emplace_back(from, bytes);
        socket().change(ll::socket_flags::read_would_block);
        clock.run_ready();
    }
    // An answer to the query with its identifier and question.
    static std::string answer_to(const std::string& query, uint32_t address_value = 0x0A000001)
    {
        wire::answer a{.question = "", .answers = {}};
        std::string bytes =
            query.substr(0, 2) + wire::u16(0x8180) + wire::u16(1) + wire::u16(1) + wire::u16(0) + wire::u16(0);
        // The question as the query wrote it: from byte 12 to the OPT record's 11 bytes.
        bytes += query.substr(12, query.size() - 12 - 11);
        // 0xC00C points to byte 12, so the record's owner is the question's name. Type 1, class 1,
        // 60 seconds and four bytes of data follow.
        bytes +=
            wire::u16(0xC00C) + wire::u16(1) + wire::u16(1) + wire::u32(60) + wire::u16(4) + wire::ipv4(address_value);
        return bytes;
    }
};

TEST_F(DnsTransport, ServersAreAskedByPriorityAndResentOncePerPeriodUntilExpiry)
{
    qor_test::incident_recorder recorder;
    const address a = wire::server(0x0A000001), b = wire::server(0x0A000002), c = wire::server(0x0A000003);
    start(make("sched.test", {a, b, c}));
    EXPECT_EQ(transport->in_flight(), 1);
    EXPECT_EQ(transport->nameserver_count(), 3);
    ASSERT_EQ(sockets->made.size(), 1u);
    ASSERT_EQ(sockets->datagram_options[0].traffic_class, 1);
    ASSERT_TRUE(transport->has_socket());
    std::map<uint32_t, std::vector<int64_t>> sends;
    // Kept between calls of collect, so each send is recorded once. It indexes a single socket,
    // which holds because this test never has a second one.
    size_t seen = 0;
    const auto collect = [&] {
        // Sends get the time at which they are collected, so after the loop's 100 ms steps they
        // are exact to one step. That is why the bounds below are 100 ms wide.
        for (; seen < socket().sent_to.size(); ++seen)
            sends[socket().sent_to[seen].first.ipv4].push_back(now_ms());
    };
    collect();
    EXPECT_EQ(sends[a.ipv4], (std::vector<int64_t>{0})) << "sent by the start's own tick";
    // The limit lies 2 s past the expected expiry, so a transaction that never ends fails the test
    // instead of hanging it.
    while (done.empty() && now_ms() < 12'000) {
        clock.advance(100ms);
        collect();
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->outcome, dns::result::timeout);
    EXPECT_GE(done_at_ms[0], 10'000);
    EXPECT_LE(done_at_ms[0], 10'100);
    ASSERT_FALSE(sends[b.ipv4].empty());
    ASSERT_FALSE(sends[c.ipv4].empty());
    // The second server joins after 500 ms and the third after 1000 ms, one period apart in the
    // order of the list.
    EXPECT_GE(sends[b.ipv4][0], 500);
    EXPECT_LT(sends[b.ipv4][0], 600);
    EXPECT_GE(sends[c.ipv4][0], 1000);
    EXPECT_LT(sends[c.ipv4][0], 1100);
    for (auto& [server, times] : sends) {
        std::set<int64_t> periods;
        for (int64_t t : times) {
            EXPECT_LT(t, 10'000);
            // Dividing by 500 numbers the periods: 0 to 499 is period 0, 9999 is period 19. insert
            // reports false when a server is asked twice within one.
            EXPECT_TRUE(periods.insert(t / 500).second) << "two sends in one period to " << std::hex << server;
        }
        // The third server starts at 1000 ms and has 18 periods left before 10 s, the first has
        // 20. The bound of 17 leaves room for one missed period.
        EXPECT_GE(times.size(), 17u) << std::hex << server;
    }
    bool logged = false;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::dns::client::transport2::start") {
            logged = true;
            // The logged priorities start at 1.000 and fall by 0.100 per place in the list, which
            // is the order the sends above follow.
            EXPECT_NE(e.attribute("Nameservers").find("[  0]    1.000 =     1.000   "), std::string::npos);
            EXPECT_NE(e.attribute("Nameservers").find("[  1]    0.900 =     0.900   "), std::string::npos);
            EXPECT_NE(e.attribute("Nameservers").find("[  2]    0.800 =     0.800   "), std::string::npos);
        }
    EXPECT_TRUE(logged);
}

TEST_F(DnsTransport, DuplicatesShareARecordAndIpv4GoesBeforeIpv6)
{
    address both = wire::server(0x0A000001);
    both.ipv6.groups[0] = 0xfd00;
    both.ipv6.groups[7] = 1;
    start(make("dup.test", {both, wire::server(0x0A000001)}));
    EXPECT_EQ(transport->nameserver_count(), 2);
    ASSERT_EQ(socket().sent_to.size(), 1u);
    EXPECT_EQ(socket().sent_to[0].first.ipv4, 0x0A000001u);
    // 600 ms reach into the second period of 500 ms, where the IPv4 record is due again and the
    // IPv6 one for the first time. An unmerged duplicate would show as a further send.
    clock.advance(600ms);
    ASSERT_EQ(socket().sent_to.size(), 3u) << "the IPv4 record resent once, the IPv6 one sent once";
    EXPECT_EQ(socket().sent_to[1].first.ipv4, 0x0A000001u);
    EXPECT_EQ(socket().sent_to[2].first.ipv6.groups[7], 1);
}

TEST_F(DnsTransport, UnreachableServersAreDroppedAndFailedTicksResetTheSocket)
{
    // 0.0.0.0/8 is never sent to: the transaction ends at its first tick.
    start(make("zero.test", {wire::server(0x00010203)}));
    clock.run_ready();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->outcome, dns::result::timeout);
    EXPECT_TRUE(socket().sent_to.empty());

    // Status 5 drops that server's attempts for good; the tick whose only send failed resets the socket.
    qor_test::incident_recorder recorder;
    // The script belongs to this one socket. A socket made after the reset does not have it, so
    // its sends succeed.
    sockets->made.back()->write_result = [](const address& to) {
        return to.ipv4 == 0x0A000001 ? ll::result_code::host_unreachable : ll::result_code::no_error;
    };
    // The second server is not due before 500 ms, so the failed send to the first is the tick's
    // only one and the socket is given up.
    start(make("host.test", {wire::server(0x0A000001), wire::server(0x0A000002)}));
    EXPECT_FALSE(transport->has_socket());
    EXPECT_EQ(recorder.count("qor::network::dns::client::transport2::tick\nResetting socket because of socket error."),
              1);
    clock.advance(2s);
    size_t to_first = 0;
    size_t to_second = 0;
    // Adds up over all sockets, since the failed send was recorded on the first and later ones go
    // through its successor. The first server must not be tried again there either.
    for (const auto& made : sockets->made)
        for (const auto& sent : made->sent_to) {
            to_first += sent.first.ipv4 == 0x0A000001 ? 1 : 0;
            to_second += sent.first.ipv4 == 0x0A000002 ? 1 : 0;
        }
    EXPECT_EQ(to_first, 1u);
    // Within 2 s the second server is due at 500, 1000 and 1500 ms at the least.
    EXPECT_GE(to_second, 3u);
    EXPECT_EQ(done.size(), 1u) << "the second server still has its attempt";
    EXPECT_EQ(sockets->made.size(), 2u);

    // Status 4 makes every later IPv4 server of the tick unreachable without a send.
    socket().write_result = [](const address&) { return ll::result_code::network_unreachable; };
    const size_t sent_before = socket().sent_to.size();
    // Started without send_now, so this transaction waits and is handled in the same tick as the
    // next one.
    transport->start(
        make("net.test", {wire::server(0x0A000003)}),
        dns::client::transport::completion([this](auto_ptr<transaction> t) { done.push_back(std::move(t)); }));
    start(make("net2.test", {wire::server(0x0A000004)}));
    clock.run_ready();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(qor_test::std_text(done[1]->query_name), "net.test");
    EXPECT_EQ(qor_test::std_text(done[2]->query_name), "net2.test");
    EXPECT_EQ(done[2]->outcome, dns::result::timeout);
    // Two transactions ended but one send was attempted: the first network_unreachable settled the
    // second server as well. Failed sends are recorded in sent_to too.
    EXPECT_EQ(sockets->made[1]->sent_to.size(), sent_before + 1);
}

TEST_F(DnsTransport, WithoutCommunicationDesiredTheTransactionTimesOutAt10s)
{
    comm.set_communication_desired(false);
    // Lets the change reach the transport before a transaction starts.
    clock.run_ready();
    start(make("off.test", {wire::server(0x0A000001)}));
    EXPECT_FALSE(transport->has_socket());
    // The two steps, to 9.9 s and 10.1 s, enclose the 10 s expiry. It must hold although no socket
    // exists and no query was ever sent.
    clock.advance(9'900ms);
    EXPECT_TRUE(done.empty());
    clock.advance(200ms);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->outcome, dns::result::timeout);
    EXPECT_TRUE(sockets->made.empty());
    comm.set_communication_desired(true);
    // One tick after communication is wanted again a socket is there, with no transaction needed
    // to ask for it.
    clock.advance(100ms);
    EXPECT_TRUE(transport->has_socket());
}

TEST_F(DnsTransport, NoListOrNoBytesIsALogicErrorAndDestructionCallsNothing)
{
    start(make("none.test", {}));
    // The result comes through the dispatcher, so a caller never has its completion run while it
    // is still inside start.
    EXPECT_TRUE(done.empty()) << "posted, never inside start";
    clock.run_ready();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->outcome, dns::result::logic_error);

    // Leaves three things open when the transport goes: a query in flight, a completion already
    // posted for the empty list, and an answer waiting in the socket. None of them may reach done,
    // which stays at one entry.
    start(make("gone.test", {wire::server(0x0A000001)}));
    start(make("none.test", {}));
    const std::string query = socket().sent_to[0].second;
    // Queued without signalling the socket, so the answer is still unread at this point.
    socket().datagrams.emplace_back(wire::server(0x0A000001), answer_to(query));
    transport->tick(1);
    transport.reset();
    clock.advance(1s);
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(DnsTransport, OnlyTheQueriedServerWithTheQuestionAnswers)
{
    qor_test::incident_recorder recorder;
    const address server = wire::server(0x0A000001);
    start(make("match.test", {server}));
    const std::string query = last_query();
    std::string answer = answer_to(query);
    std::string wrong_question = answer;
    // Byte 12 is the length of the first label and byte 13 its first letter, so "match.test"
    // becomes "xatch.test" with the length unchanged.
    wrong_question[13] = 'x';
    std::string not_an_answer = answer;
    // Replaces 0x81 by 0x01, which clears the response bit and makes the packet look like a query.
    not_an_answer[2] = 0x01;
    std::string other_id = answer;
    // Flipping the lowest bit gives an identifier that certainly differs from the one in flight.
    other_id[1] = char(other_id[1] ^ 1);
    // Every row differs from the good answer in one respect, so the logged reason tells which
    // check caught it. The first has the right address but port 5353, so the port counts as well.
    const struct
    {
        address from;
        std::string bytes;
        const char* reason;
    } forged[] = {
        {wire::server(0x0A000001, 5353), answer, "Unexpected remote address."},
        {wire::server(0x0A000002), answer, "Unexpected remote address."},
        {server, wrong_question, "Question does not match."},
        {server, not_an_answer, "Not an answer."},
        {server, other_id, "Matching transaction not found."},
        {server, std::string(1, query[0]), "Malformed packet."},
        {address(), answer, "Unexpected remote address family."},
    };
    // The clock stands still in this loop and a rejected packet leaves the transaction waiting, so
    // the one query stays open for all rows and for the real answer after them.
    for (const auto& f : forged) {
        recorder.clear();
        deliver(f.from, f.bytes);
        EXPECT_TRUE(done.empty()) << f.reason;
        bool ignored = false;
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message == "qor::network::dns::client::transport2::process_incoming_messages\n"
                             "Ignoring incoming packet.")
                ignored = ignored || e.attribute("Reason") == f.reason;
        EXPECT_TRUE(ignored) << f.reason;
    }
    std::string upper = answer;
    upper[13] = char(std::toupper(static_cast<unsigned char>(upper[13])));
    deliver(server, upper);
    ASSERT_EQ(done.size(), 1u) << "the name is compared ignoring case";
    EXPECT_EQ(done[0]->outcome, dns::result::success);
    EXPECT_EQ(done[0]->responding_nameserver.ipv4, server.ipv4);
    // Besides the server that answered, the transaction keeps the set of addresses that responded.
    EXPECT_TRUE(done[0]->responded_ipv4.contains(server.ipv4));
    recorder.clear();
    // The same packet once more finds no transaction, since the first one ended it. It is logged
    // as ignored and completes nothing.
    deliver(server, answer);
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(recorder.count("qor::network::dns::client::transport2::process_incoming_messages\n"
                             "Ignoring incoming packet."),
              1);

    // An error without the question still counts.
    start(make("refused.test", {server}));
    const std::string second = last_query();
    // Twelve bytes of header: the identifier, 0x8185 for a response with code 5, and all counts at
    // 0. Success as outcome means that an answer arrived, not that the name was found.
    const std::string refused = second.substr(0, 2) + wire::u16(0x8185) + std::string(8, '\0');
    deliver(server, refused);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1]->outcome, dns::result::success);
}

TEST_F(DnsTransport, IdentifiersAreRandomAndUniqueAndTheSocketIsRenewed)
{
    std::set<uint16_t> ids;
    int consecutive = 0;
    int previous = -1;
    // The transactions all ask the same question and stay open together, so the identifier alone
    // tells them apart.
    for (int i = 0; i < 200; ++i) {
        start(make("id.test", {wire::server(0x0A000001)}));
        const std::string q = last_query();
        // The casts keep bytes from 0x80 up from being extended with sign bits.
        const int id = (static_cast<unsigned char>(q[0]) << 8) | static_cast<unsigned char>(q[1]);
        EXPECT_NE(id, 0);
        EXPECT_TRUE(ids.insert(uint16_t(id)).second) << "in flight together";
        // Counts identifiers that are one more than the last. Random ones do this about once in
        // 65536 pairs, while a counter would do it nearly every time.
        consecutive += id == previous + 1 ? 1 : 0;
        previous = id;
    }
    EXPECT_LT(consecutive, 5);
    EXPECT_EQ(transport->in_flight(), 200);
    // Although 200 transactions have used it, the socket stays while they are in flight, since a
    // new one would not receive their answers.
    EXPECT_EQ(sockets->made.size(), 1u);
    // Everything ends; the socket has carried more than a hundred transactions and is replaced.
    clock.advance(10'000ms);
    EXPECT_EQ(done.size(), 200u);
    EXPECT_FALSE(transport->has_socket());
    clock.advance(100ms);
    EXPECT_EQ(sockets->made.size(), 2u) << "a fresh port";
    start(make("fresh.test", {wire::server(0x0A000001)}));
    EXPECT_EQ(socket().sent_to.size(), 1u);
}

// 1 200 names asked together from one server that loses the first query of each: every one is resent within
// its expiry and found, once. A name the server never answers comes back as none, like a name that does not
// exist, and the log tells the two apart.
TEST_F(DnsTransport, EveryLostFirstQueryIsResentBeforeItsExpiry)
{
    qor_test::incident_recorder recorder;
    const address server = wire::server(0x0A000001);
    // This client owns a second transport over the same communicator. The fixture's own transport
    // has no transactions in this test.
    dns::client client{auto_ptr<dns::client::transport>(new dns::client::transport2(comm))};
    dns::client::options options;
    options.nameservers.push_back(server);
    client.set_options(options);
    constexpr int names = 1200;
    const std::string silent = "silent.test";
    const std::string missing = "missing.test";
    // The two extra places are for the silent name at index 1200 and the missing one at 1201. The
    // request's context carries the index back to the callback.
    std::vector<int> answered(names + 2, 0);
    std::vector<int> found(names + 2, 0);
    std::vector<auto_ptr<qor::handle>> handles;
    const auto ask = [&](const std::string& name, int index) {
        handles.push_back(client.query_a(
            auto_ptr<dns::request>(new dns::request{
                qor::string(qor::array_const_ref<char>(name.data(), int32_t(name.size()))), uint64_t(index)}),
            dns::a::callback([&](auto_ptr<dns::request> asked, auto_ptr<qor::array<dns::a::record>> records) {
                ++answered[asked->context];
                // A null array and one without records both count as not found.
                found[asked->context] += records && records->size() == 1 ? 1 : 0;
            })));
    };
    for (int i = 0; i < names; ++i)
        ask("n" + std::to_string(i) + ".test", i);
    ask(silent, names);
    ask(missing, names + 1);

    // The scripted server answers what reached it at each tick, in one burst: a query seen for the first time
    // is lost, except the one for the missing name, which gets its "no such name" at once.
    std::map<std::string, int> sends;
    std::vector<size_t> read(1, 0);
    // Reads the labels from byte 12 up to the closing zero. For "n0.test" the length bytes are 2
    // at 12 and 4 at 15, and the zero is at 20. Pointers need no handling, since queries spell
    // their names out.
    const auto name_of = [](const std::string& query) {
        std::string name;
        for (size_t at = 12; at < query.size() && query[at] != 0; at += size_t(query[at]) + 1)
            name += (name.empty() ? "" : ".") + query.substr(at + 1, size_t(query[at]));
        return name;
    };
    // Ends when every name has had its callback, or after 12 s. The silent name needs the full 10
    // s, so the limit has to lie beyond that.
    while (now_ms() < 12'000 && std::count(answered.begin(), answered.end(), 0) > 0) {
        clock.advance(100ms);
        // Sockets may be added while the loop runs. A new one starts with read position 0 and the
        // positions of the others are kept.
        read.resize(sockets->made.size(), 0);
        for (size_t m = 0; m < sockets->made.size(); ++m) {
            qor::test::scripted_platform& made = *sockets->made[m];
            bool replied = false;
            for (; read[m] < made.sent_to.size(); ++read[m]) {
                const std::string query = made.sent_to[read[m]].second;
                const std::string name = name_of(query);
                if (name == missing) {
                    // Puts the identifier together from the query's first two bytes, and response
                    // code 3 says that the name does not exist.
                    const wire::answer none{
                        .id = uint16_t(uint8_t(query[0]) << 8 | uint8_t(query[1])), .question = name, .rcode = 3};
                    made.datagrams.emplace_back(server, none.bytes());
                    replied = true;
                } else if (++sends[query] > 1 && name != silent) {
                    made.datagrams.emplace_back(server, answer_to(query));
                    replied = true;
                }
            }
            // Signals once after all answers of the tick are queued, so they arrive as one burst.
            // A destroyed socket is left alone.
            if (replied && !made.destroyed)
                made.change(ll::socket_flags::read_would_block);
        }
        clock.run_ready();
    }
    // Counted rather than checked one by one, so that a fault shows as one line.
    int answered_once = 0;
    int found_names = 0;
    for (int i = 0; i < names; ++i) {
        answered_once += answered[size_t(i)] == 1 ? 1 : 0;
        found_names += found[size_t(i)];
    }
    EXPECT_EQ(answered_once, names);
    EXPECT_EQ(found_names, names) << "every lost query was resent in time";
    int lost_then_answered = 0;
    // The map has one entry per query. A count of exactly 2 means one loss, one resend in time,
    // and no further sending after the answer. The missing name is not in the map, because it was
    // answered in the other branch.
    for (const auto& [query, count] : sends)
        lost_then_answered += name_of(query) != silent && count == 2 ? 1 : 0;
    EXPECT_EQ(lost_then_answered, names) << "each name lost once, then answered";
    EXPECT_EQ(answered[names], 1);
    EXPECT_EQ(answered[names + 1], 1);
    EXPECT_EQ(found[names] + found[names + 1], 0);
    std::map<std::string, std::string> results;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::dns::client::transaction_complete")
            results[e.attribute("Query Name")] = e.attribute("Result");
    EXPECT_EQ(results[silent], "Timeout");
    // Success, because the server did answer, although without records. The callback cannot tell
    // this from the silent name, but the log can.
    EXPECT_EQ(results[missing], "Success");
    EXPECT_EQ(results["n0.test"], "Success");
}

// Back-to-back rounds of clear_cache and a query of one name through the client, each round's answer
// repeated late into the next: every round is answered at once, across the socket renewals.
TEST_F(DnsTransport, RepeatedQueriesOfAClearedNameAreEachAnsweredAcrossSocketRenewals)
{
    const address server = wire::server(0x0A000001);
    dns::client client{auto_ptr<dns::client::transport>(new dns::client::transport2(comm))};
    dns::client::options options;
    options.nameservers.push_back(server);
    client.set_options(options);
    std::string previous;
    for (int round = 0; round < 250; ++round) {
        // Without this the name would be answered from the cache after the first round and no
        // query would go out.
        client.clear_cache();
        int answered = 0;
        bool found = false;
        auto_ptr<qor::handle> handle =
            client.query_a(auto_ptr<dns::request>(new dns::request{"connect.test", 0}),
                           dns::a::callback([&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>> records) {
                               ++answered;
                               found = records && records->size() == 1;
                           }));
        const std::string query = last_query();
        // The last round's answer comes first and has the same question and server, so the
        // identifier has to rule it out. Were it taken, the real answer would come too late to
        // count.
        if (!previous.empty())
            deliver(server, answer_to(previous));
        deliver(server, answer_to(query));
        ASSERT_EQ(answered, 1) << "round " << round;
        EXPECT_TRUE(found) << "round " << round;
        previous = query;
        // Gives the transport a tick between rounds, in which no query is open and the socket can
        // be renewed.
        clock.advance(100ms);
    }
    // 250 transactions pass the mark of a hundred twice, which makes two renewals and three
    // sockets.
    EXPECT_GE(sockets->made.size(), 3u) << "the socket was renewed every hundred transactions";
}
// A truncated answer is asked again over TCP of the server that gave it, the query behind its two-byte length
// (RFC 7766), and the whole answer that comes back is handed on. When TCP gives none (a refused or failed
// connection, a close, an answer of another query, one truncated again, or nothing within 10 s) the truncated
// answer is, and the log says why.
TEST_F(DnsTransport, ATruncatedAnswerIsAskedAgainOverTcp)
{
    const address server = wire::server(0x0A000035);
    using ll_socket = qor::test::scripted_platform;
    // Puts the length in front as two bytes, high byte first: a 44-byte answer starts with 00 2C.
    const auto framed = [](const std::string& message) { return wire::u16(uint32_t(message.size())) + message; };
    struct row
    {
        const char* name;
        // What the server's TCP side does with the query's answer; empty: the truncated answer is used.
        std::function<void(ll_socket&, const std::string& answer, DnsTransport&)> serve;
        // The reason expected in the log when the truncated answer is used, or null when the whole
        // answer must come through.
        const char* reason;
    };
    const row rows[] = {
        {"the whole answer at once",
         [&](ll_socket& tcp, const std::string& answer, DnsTransport&) { tcp.incoming.push_back(framed(answer)); },
         nullptr},
        {"the answer in pieces",
         [&](ll_socket& tcp, const std::string& answer, DnsTransport&) {
             const std::string bytes = framed(answer);
             // The first piece ends inside the two-byte length and the second inside the header,
             // so the transport has to collect bytes for both.
             tcp.incoming.push_back(bytes.substr(0, 1));
             tcp.incoming.push_back(bytes.substr(1, 7));
             tcp.incoming.push_back(bytes.substr(8));
         },
         nullptr},
        {"closed before the answer",
         [](ll_socket& tcp, const std::string&, DnsTransport&) { tcp.incoming.push_back(""); },
         "The server closed the connection before its answer."},
        {"a failed connection",
         [](ll_socket& tcp, const std::string&, DnsTransport&) {
             tcp.flags = qor::network::low_latency::socket_flags::error;
         },
         "The connection failed."},
        {"the answer of another query",
         [&](ll_socket& tcp, const std::string& answer, DnsTransport&) {
             std::string other = answer;
             other[1] = char(other[1] ^ 1);
             tcp.incoming.push_back(framed(other));
         },
         "Identifier does not match."},
        {"truncated again",
         [&](ll_socket& tcp, const std::string& answer, DnsTransport&) {
             std::string again = answer;
             // Sets the truncation bit, turning the flag byte 0x81 into 0x83.
             again[2] = char(again[2] | 0x02);
             tcp.incoming.push_back(framed(again));
         },
         "Truncated over TCP as well."},
        {"no answer within 10 s",
         [](ll_socket&, const std::string&, DnsTransport& test) { test.clock.advance(10'100ms); },
         "No answer in time."},
    };
    // The UDP socket, made at the first start, stays; each TCP one comes after it.
    ll_socket* udp = nullptr;
    // The header and the question of the query's answer, with TC and no records.
    const auto truncated_of = [](const std::string& answer, const std::string& query) {
        // Cuts off the answer record: the query less its 11-byte OPT record is as long as header
        // and question. For "big.test" that is 37 - 11 = 26 bytes.
        std::string out = answer.substr(0, query.size() - 11);
        out[2] = char(out[2] | 0x02);
        out[6] = 0;
        out[7] = 0;
        return out;
    };
    const auto from_server = [&](const std::string& bytes) {
        // Uses udp and not the fixture's deliver, which would write to the newest socket, and that
        // may be a TCP one.
        udp->datagrams.emplace_back(server, bytes);
        udp->change(qor::network::low_latency::socket_flags::read_would_block);
        clock.run_ready();
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        done.clear();
        qor_test::incident_recorder recorder;
        start(make("big.test", {server}));
        // Taken once, before a TCP socket exists. The test starts eight transactions in all, far
        // from the hundred after which the UDP socket would be replaced.
        if (!udp)
            udp = &socket();
        ASSERT_FALSE(udp->sent_to.empty());
        const std::string query = udp->sent_to.back().second;
        const std::string whole = answer_to(query, 0x0A000009);
        const std::string truncated = truncated_of(whole, query);
        // Noted before the truncated answer arrives, so the next check can tell that it made
        // exactly one new socket.
        const size_t made = sockets->made.size();
        from_server(truncated);
        ASSERT_EQ(sockets->made.size(), made + 1) << "a TCP socket";
        EXPECT_TRUE(done.empty());
        EXPECT_EQ(sockets->remotes.back().ipv4, server.ipv4);
        EXPECT_EQ(sockets->remotes.back().port, 53);
        ll_socket& tcp = *sockets->made.back();
        EXPECT_EQ(tcp.written, framed(query)) << "the query, framed";
        // A resend's answer over UDP meanwhile is not taken: the TCP one is awaited.
        udp->datagrams.emplace_back(server, truncated);
        r.serve(tcp, whole, *this);
        // Clearing the bit announces something to read, and the other flags are kept because the
        // row for a failed connection has just set one. What serve queued has to be there before
        // this call.
        tcp.change(tcp.flags & ~qor::network::low_latency::socket_flags::read_would_block);
        clock.run_ready();
        ASSERT_EQ(done.size(), 1u);
        // Success in every row, even after 10 s without a TCP answer: a truncated answer was
        // received and is handed on instead of a timeout.
        EXPECT_EQ(done[0]->outcome, dns::result::success);
        EXPECT_EQ(done[0]->responding_nameserver.ipv4, server.ipv4);
        // Built with an explicit length, since a message contains zero bytes.
        const std::string handed(reinterpret_cast<const char*>(done[0]->response_message.data()),
                                 size_t(done[0]->response_message.size()));
        EXPECT_EQ(handed, r.reason ? truncated : whole);
        int fallbacks = 0;
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message ==
                "qor::network::dns::client::transport2\nNo answer over TCP; the truncated answer is used.") {
                ++fallbacks;
                // For a row without a reason the entry should not exist at all, and the empty text
                // just keeps the comparison valid.
                EXPECT_EQ(e.attribute("Reason"), r.reason ? r.reason : "");
            }
        EXPECT_EQ(fallbacks, r.reason ? 1 : 0);
        EXPECT_TRUE(tcp.destroyed) << "the connection goes with its transaction";
        // Leaves time for further ticks and for the extra UDP answer, neither of which may
        // complete the transaction again.
        clock.advance(1s);
        EXPECT_EQ(done.size(), 1u) << "handed back once";
    }

    // A connection that cannot be made uses the truncated answer at once.
    done.clear();
    start(make("refused.test", {server}));
    const std::string query = udp->sent_to.back().second;
    const std::string truncated = truncated_of(answer_to(query), query);
    // Set after the start, so it affects just the TCP connection, and taken back right after the
    // packet is handled.
    sockets->refuse = true;
    from_server(truncated);
    sockets->refuse = false;
    ASSERT_EQ(done.size(), 1u);
    // The size is enough to tell the two apart: the truncated answer has 30 bytes, the whole one
    // 46.
    EXPECT_EQ(done[0]->response_message.size(), int32_t(truncated.size()));
}
} // namespace
