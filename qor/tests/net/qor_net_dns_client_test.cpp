// The DNS client over a scripted transport: requests, the cache, joins, time-outs, recursion, CNAME chains
// and the budget of a transaction, on the test clock.
#include "net/qor_net_dns.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dns.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
namespace wire = qor_test::dns_wire;
using qor::auto_ptr;
using qor::network::address;
using transaction = dns::client::transaction;
using namespace std::chrono_literals;

// Keeps what the client starts; the test answers or times out each one, and the completion is posted.
class scripted_transport final : public dns::client::transport
{
public:
    explicit scripted_transport(qor::shared_ptr<qor::message::dispatcher> d) : m_dispatcher(d), m_sender(d) {}

    const qor::shared_ptr<qor::message::dispatcher>& sender() const noexcept override { return m_dispatcher; }
    // Nothing is sent. The transaction and its completion wait in started, in the order the client
    // started them, until the test calls answer() or time_out().
    void start_transaction(auto_ptr<transaction> t, completion done) override
    {
        started.push_back({std::move(t), std::move(done)});
    }
    void send_now() override { ++sends; }

    // The oldest transaction still waiting.
    transaction& next() { return *started.front().t; }
    size_t waiting() const { return started.size(); }

    // Completes the oldest transaction as if the server with IPv4 address from had replied. The
    // outcome, the responding server and its entry among the responded addresses are filled in
    // before the post, because the client reads them when the completion runs. The referral test
    // depends on that entry: a server that has answered is not taken again.
    void answer(const std::string& bytes, uint32_t from)
    {
        transaction_in_flight f = take();
        f.t->response_message.assign(wire::view(bytes));
        f.t->outcome = dns::result::success;
        f.t->responding_nameserver.ipv4 = from;
        f.t->responded_ipv4.insert(from);
        post(std::move(f));
    }
    // Completes the oldest transaction with no message and no responding server, which the client
    // treats as a failure to be remembered.
    void time_out()
    {
        transaction_in_flight f = take();
        f.t->response_message.clear();
        f.t->outcome = dns::result::timeout;
        post(std::move(f));
    }

    struct transaction_in_flight
    {
        auto_ptr<transaction> t;
        completion done;
    };
    std::vector<transaction_in_flight> started;
    int sends = 0;

private:
    // Needs a transaction in started, as front() of an empty vector is undefined. The entry is
    // moved out and erased first, so a transaction the client starts later goes to the end of the
    // queue.
    transaction_in_flight take()
    {
        transaction_in_flight f = std::move(started.front());
        started.erase(started.begin());
        return f;
    }
    // Ownership of the transaction travels with the message. The client sees the result at the
    // next run_ready, not inside answer(), which lets a test queue several answers and then run
    // them together in that order.
    void post(transaction_in_flight f)
    {
        m_sender.post(qor::make_handing_message(QOR_LOCATION, std::move(f.done), std::move(f.t)));
    }

    qor::shared_ptr<qor::message::dispatcher> m_dispatcher;
    qor::message::sender m_sender;
};

template <typename Record>
struct answers
{
    // One element per callback run: the request's name and the records, empty for none.
    std::vector<std::pair<std::string, std::vector<Record>>> got;
    // True where the callback got a null array. got holds an empty vector both for a null array
    // and for an array without records, so this is what tells them apart.
    std::vector<bool> none;
    dns::answer_callback<Record> callback()
    {
        // Captures this, so the answers object must outlive the queries. The tests declare it
        // before their handles; the handles are then destroyed first and call back no more.
        return dns::answer_callback<Record>([this](auto_ptr<dns::request> r, auto_ptr<qor::array<Record>> records) {
            // The array belongs to the callback's own pointer and goes away when the callback
            // returns, so the records are copied.
            std::vector<Record> copy;
            if (records)
                for (const Record& x : *records)
                    copy.push_back(x);
            got.emplace_back(qor_test::std_text(r->name), copy);
            none.push_back(!records);
        });
    }
};

// The caller must keep the handle that the query returns, since destroying it cancels the
// callback.
auto_ptr<dns::request> ask(const char* name, uint64_t context = 0)
{
    return auto_ptr<dns::request>(new dns::request{qor::string(name), context});
}

// One record of type 1, an IPv4 address, for each value, in the order given. The ttl is in
// seconds, while the client's records report milliseconds: 60 here is read back as 60'000.
std::string a_answer(const std::string& name, std::vector<uint32_t> addresses, uint32_t ttl = 60)
{
    wire::answer a{.question = name};
    for (uint32_t v : addresses)
        a.answers.push_back({name, 1, ttl, wire::ipv4(v)});
    return a.bytes();
}

// The client comes last, so it is destroyed before the dispatcher and the clock it works with.
// Time stands still unless a test advances the clock, which is why lifetimes can be checked to the
// millisecond.
struct DnsClient : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // The client owns the transport from the next line on. This pointer is for scripting it and is
    // good as long as the client lives.
    scripted_transport* transport = new scripted_transport(dispatcher);
    dns::client client{auto_ptr<dns::client::transport>(transport)};

    DnsClient()
    {
        dns::client::options o;
        o.nameservers.push_back(wire::server(0x0A000035));
        o.nameservers.push_back(wire::server(0x0A000036));
        client.set_options(o);
    }
};

TEST_F(DnsClient, LocalhostInAnyCaseIsAnsweredWithoutATransaction)
{
    answers<dns::a::record> a;
    answers<dns::aaaa::record> aaaa;
    answers<dns::srv::record> srv;
    auto_ptr<qor::handle> h1 = client.query_a(ask("LocalHost"), a.callback());
    auto_ptr<qor::handle> h2 = client.query_aaaa(ask("LOCALHOST"), aaaa.callback());
    auto_ptr<qor::handle> h3 = client.query_a(ask("localhost."), a.callback());
    auto_ptr<qor::handle> h4 = client.query_srv(ask("localhost"), srv.callback());
    EXPECT_TRUE(a.got.empty()) << "never inside the call";
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 1u);
    ASSERT_EQ(a.got[0].second.size(), 1u);
    EXPECT_EQ(a.got[0].second[0].address, 0x7F000001u);
    // Seven days in milliseconds: 7 * 86,400 * 1000.
    EXPECT_EQ(a.got[0].second[0].time_to_live, 604'800'000);
    ASSERT_EQ(aaaa.got.size(), 1u);
    EXPECT_EQ(aaaa.got[0].second[0].address.groups[7], 1);
    // The trailing dot and SRV go to the network.
    ASSERT_EQ(transport->waiting(), 2u);
    EXPECT_EQ(qor_test::std_text(transport->started[0].t->query_name), "localhost.");
    EXPECT_EQ(transport->started[1].t->query_type, dns::record_types::srv);
}

TEST_F(DnsClient, JoinedQueriesShareOneTransactionAndTheSecondIsAnsweredFirst)
{
    qor_test::incident_recorder recorder;
    answers<dns::a::record> a;
    auto_ptr<qor::handle> first = client.query_a(ask("www.test", 1), a.callback());
    // Names are matched without regard to case, so this joins the query above. Each request still
    // keeps its own spelling, and that is how the order of the two callbacks is recognized below.
    auto_ptr<qor::handle> second = client.query_a(ask("WWW.test", 2), a.callback());
    ASSERT_EQ(transport->waiting(), 1u);
    EXPECT_EQ(recorder.count("qor::network::dns::client::add\nA query for the same name is already in progress."), 1);
    transport->answer(a_answer("www.test", {0x0A000001, 0x0A000002}), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[0].first, "WWW.test");
    EXPECT_EQ(a.got[1].first, "www.test");
    // The scan runs from the last record.
    ASSERT_EQ(a.got[0].second.size(), 2u);
    EXPECT_EQ(a.got[0].second[0].address, 0x0A000002u);
    EXPECT_EQ(a.got[1].second[1].address, 0x0A000001u);
}

TEST_F(DnsClient, CacheLifetimesPositiveZeroAndNegative)
{
    qor_test::incident_recorder recorder;
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("ttl60.test"), a.callback());
    transport->answer(a_answer("ttl60.test", {0x0A000001}, 60), 0x0A000035);
    clock.run_ready();
    clock.advance(10s);
    // Drops what the first query logged, so the entry searched for below comes from the cached
    // one.
    recorder.clear();
    auto_ptr<qor::handle> cached = client.query_a(ask("TTL60.test"), a.callback());
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u) << "served from the cache";
    ASSERT_EQ(a.got.size(), 2u);
    // A cached record keeps its full lifetime and the time it was received. What is left is the
    // difference: 60 s less the 10 s elapsed gives the 50 seconds in the log entry.
    EXPECT_EQ(a.got[1].second[0].time_to_live, 60'000);
    EXPECT_GE(a.got[1].second[0].received.elapsed_ms(), 10'000);
    bool logged = false;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::dns::client::add\nUsing cached response.") {
            logged = true;
            EXPECT_EQ(e.attribute("Expires In"), "50 seconds");
        }
    EXPECT_TRUE(logged);

    // TTL 0: delivered, expired at once.
    auto_ptr<qor::handle> z1 = client.query_a(ask("ttl0.test"), a.callback());
    transport->answer(a_answer("ttl0.test", {0x0A000009}, 0), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 3u);
    EXPECT_EQ(a.got[2].second.size(), 1u);
    // The entry from the line above is already expired at the same clock reading, so this query
    // must go to the network.
    auto_ptr<qor::handle> z2 = client.query_a(ask("ttl0.test"), a.callback());
    EXPECT_EQ(transport->waiting(), 1u);
    // Clears the queue as well: answer() and time_out() serve the oldest transaction, and the next
    // step means gone.test.
    transport->time_out();
    clock.run_ready();
    // A failure with no valid entry: none for 30 s from the cache, then the network again.
    auto_ptr<qor::handle> n1 = client.query_a(ask("gone.test"), a.callback());
    transport->time_out();
    clock.run_ready();
    // The failure itself was cached, so this query gets its null answer without a transaction,
    // again at the next run.
    auto_ptr<qor::handle> n2 = client.query_a(ask("gone.test"), a.callback());
    EXPECT_EQ(transport->waiting(), 0u);
    clock.run_ready();
    EXPECT_TRUE(a.none.back());
    // One millisecond past the 30 s for which the failure is kept.
    clock.advance(30'001ms);
    auto_ptr<qor::handle> n3 = client.query_a(ask("gone.test"), a.callback());
    EXPECT_EQ(transport->waiting(), 1u);
}

TEST_F(DnsClient, Ipv4OnlyArpaIsNeverServedFromTheCache)
{
    answers<dns::aaaa::record> aaaa;
    for (int i = 0; i < 2; ++i) {
        auto_ptr<qor::handle> h = client.query_aaaa(ask("ipv4only.arpa"), aaaa.callback());
        ASSERT_EQ(transport->waiting(), 1u) << i;
        // Type 28 is AAAA. The lifetime of 600 s and the unmoved clock mean that any other name
        // would be served from the cache in the second round, so a waiting transaction there
        // proves the exception.
        wire::answer a{.question = "ipv4only.arpa", .question_type = 28};
        a.answers.push_back({"ipv4only.arpa", 28, 600, wire::ipv6({0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0xaa})});
        transport->answer(a.bytes(), 0x0A000035);
        clock.run_ready();
    }
    EXPECT_EQ(aaaa.got.size(), 2u);
}

TEST_F(DnsClient, RequestTimesOutAt20sWhileTheTransactionGoesOn)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("slow.test"), a.callback());
    // One millisecond short of the limit nothing has happened; the next step reaches exactly
    // 20,000 ms and delivers a null answer.
    clock.advance(19'999ms);
    EXPECT_TRUE(a.got.empty());
    clock.advance(1ms);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.none[0]);
    clock.advance(5s);
    // The request is over, but its transaction is still in the transport. The late answer goes to
    // no callback, yet it fills the cache, and the query below is served from it.
    transport->answer(a_answer("slow.test", {0x0A000001}), 0x0A000035);
    clock.run_ready();
    EXPECT_EQ(a.got.size(), 1u) << "answered once";
    auto_ptr<qor::handle> again = client.query_a(ask("slow.test"), a.callback());
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u);
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[1].second.size(), 1u);
}

TEST_F(DnsClient, HandlesDestroyedBeforeTheirAnswerRunNeverCallBack)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> before = client.query_a(ask("x.test"), a.callback());
    // Cancels the request and not its transaction, so x.test is still the oldest one waiting and
    // takes the first of the two answers below. The one callback that runs is for y.test.
    before.reset();
    auto_ptr<qor::handle> posted = client.query_a(ask("y.test"), a.callback());
    transport->answer(a_answer("x.test", {1}), 0x0A000035);
    transport->answer(a_answer("y.test", {2}), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 1u);
    auto_ptr<qor::handle> cached = client.query_a(ask("y.test"), a.callback());
    // The cached answer was already on its way to the dispatcher. Destroying the handle before the
    // run must stop that one too.
    cached.reset();
    clock.run_ready();
    EXPECT_EQ(a.got.size(), 1u);
}

TEST_F(DnsClient, CnameRedirectCachesUnderBothNamesAndClearCacheDuringATransaction)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("alias.test"), a.callback());
    // Type 5 is CNAME. The answer holds no address for the target, so the client has to ask for
    // it.
    wire::answer alias{.question = "alias.test", .answers = {{"alias.test", 5, 300, wire::name("target.test")}}};
    transport->answer(alias.bytes(), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(transport->waiting(), 1u) << "resubmitted for the target";
    EXPECT_EQ(qor_test::std_text(transport->next().query_name), "target.test");
    EXPECT_EQ(transport->next().nameservers.size(), 2);
    // Empties the stored answers but must leave the names in progress alone. If it dropped them,
    // the query below would start a second transaction for target.test.
    client.clear_cache();
    auto_ptr<qor::handle> target = client.query_a(ask("target.test"), a.callback());
    EXPECT_EQ(transport->waiting(), 1u) << "joined";
    transport->answer(a_answer("target.test", {0x0A000007}), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 2u);
    // One answer for the target serves both names. The address is found under alias.test too,
    // although the reply that named the alias held only the CNAME.
    for (const char* name : {"alias.test", "target.test"}) {
        auto_ptr<qor::handle> c = client.query_a(ask(name), a.callback());
        clock.run_ready();
        EXPECT_EQ(transport->waiting(), 0u) << name;
        // at() throws on an empty vector, so a null answer fails the test instead of reading past
        // the end.
        EXPECT_EQ(a.got.back().second.at(0).address, 0x0A000007u) << name;
    }

    // A CNAME and its target's records in one answer: followed inside it.
    auto_ptr<qor::handle> inside = client.query_a(ask("in.test"), a.callback());
    wire::answer both{.question = "in.test",
                      .answers = {{"in.test", 5, 300, wire::name("t2.test")}, {"t2.test", 1, 300, wire::ipv4(9)}}};
    transport->answer(both.bytes(), 0x0A000035);
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u);
    EXPECT_EQ(a.got.back().second.at(0).address, 9u);
}

// Compressed as servers write it: the owners point at the question and at the CNAME's target, so records share
// their names' texts; each is still matched against the name the scan follows at that moment.
TEST_F(DnsClient, CompressedCnameAnswerIsFollowedAndOneClockReadingServesItsRecords)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("WWW.Bench.test"), a.callback());
    // The header: id 0, the flags of a response without error, one question, four answers and no
    // other records. It takes 12 bytes, so the question's name starts at offset 12.
    std::string bytes = wire::u16(0) + wire::u16(0x8180) + wire::u16(1) + wire::u16(4) + wire::u16(0) + wire::u16(0) +
                        wire::name("www.bench.test") + wire::u16(1) + wire::u16(1);
    const auto record = [&](const std::string& owner, uint16_t type, uint32_t ttl, const std::string& data) {
        bytes += owner + wire::u16(type) + wire::u16(1) + wire::u32(ttl) + wire::u16(uint32_t(data.size())) + data;
    };
    // The owner is a pointer to offset 12, the question's name. The target is the label cdn
    // followed by a pointer to offset 16, which skips the length byte and the three letters of
    // www, and so reads cdn.bench.test. The literal is split after the length byte because c and d
    // are hex digits and would be taken into the escape. The length is 1 + 3 + 2 = 6.
    record("\xC0\x0C", 5, 300,
           std::string("\x03"
                       "cdn\xC0\x10",
                       6));
    // Offset of the CNAME's target: 12 for the header, 16 for the question's name and 4 for its
    // type and class, then 2 for the owner pointer and 10 for type, class, lifetime and data
    // length. That makes 44, or 0x2C, which fits the low byte of the pointer.
    const std::string to_target = "\xC0" + std::string(1, char(12 + 16 + 4 + 10 + 2));
    record(to_target, 1, 30, wire::ipv4(0x0A000001));
    record(to_target, 1, 40, wire::ipv4(0x0A000002));
    // other.bench.test is neither the name asked for nor the CNAME's target, so its address must
    // not be delivered even though it shares the suffix.
    record("\x05other\xC0\x10", 1, 50, wire::ipv4(0x0A000009));
    clock.advance(2s);
    transport->answer(bytes, 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 1u);
    ASSERT_EQ(a.got[0].second.size(), 2u);
    EXPECT_EQ(a.got[0].second[0].address, 0x0A000002u);
    EXPECT_EQ(a.got[0].second[1].address, 0x0A000001u);
    EXPECT_EQ(a.got[0].second[0].time_to_live, 40'000);
    EXPECT_EQ(a.got[0].second[1].time_to_live, 30'000);
    // The records count from the moment the answer was processed. Had they counted from the query,
    // the 2 s before the answer would make this 5000.
    clock.advance(3s);
    for (const dns::a::record& r : a.got[0].second)
        EXPECT_EQ(r.received.elapsed_ms(), 3000);
    EXPECT_EQ(transport->waiting(), 0u) << "no redirect";
}

// Finished names may stay behind among the names in progress; one of them is never taken for a transaction
// in flight: asked again it starts one, as a CNAME target it redirects, and a live one is joined.
TEST_F(DnsClient, FinishedNamesAmongManyInProgressAreAskedAgainRedirectedToAndJoined)
{
    answers<dns::a::record> a;
    std::vector<auto_ptr<qor::handle>> handles;
    for (const char* name : {"h0.test", "h1.test", "h2.test", "h3.test", "h4.test", "h5.test"})
        handles.push_back(client.query_a(ask(name), a.callback()));
    ASSERT_EQ(transport->waiting(), 6u);
    const auto alias = [](const std::string& name, const std::string& target) {
        wire::answer cname{.question = name, .answers = {{name, 5, 300, wire::name(target)}}};
        return cname.bytes();
    };

    transport->answer(a_answer("h0.test", {1}), 0x0A000035);
    clock.run_ready();
    // Without this h0.test would be answered from the cache, and the query below would not show
    // what happens to a finished name.
    client.clear_cache();
    handles.push_back(client.query_a(ask("h0.test"), a.callback()));
    // Five are left from the start and one is new. The new one stands at the end of the queue, so
    // the next answer is for h1.test.
    ASSERT_EQ(transport->waiting(), 6u) << "a new transaction for the finished name";
    EXPECT_EQ(qor_test::std_text(transport->started.back().t->query_name), "h0.test");

    transport->answer(alias("h1.test", "h0.test"), 0x0A000035);
    clock.run_ready();
    // Left are h2, h3, h4, h5 and the new h0. The request for h1 now waits on that h0 and started
    // nothing of its own.
    EXPECT_EQ(transport->waiting(), 5u) << "joined to the new transaction for h0";

    transport->answer(a_answer("h2.test", {2}), 0x0A000035);
    clock.run_ready();
    // Again needed so that the CNAME to h2.test finds neither a cached answer nor a transaction,
    // only the name of a finished one.
    client.clear_cache();
    transport->answer(alias("h3.test", "h2.test"), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(transport->waiting(), 4u) << "redirected: a finished name is no transaction to join";
    EXPECT_EQ(qor_test::std_text(transport->started.back().t->query_name), "h2.test");
    handles.push_back(client.query_a(ask("h2.test"), a.callback()));
    EXPECT_EQ(transport->waiting(), 4u) << "joins the redirected transaction";

    // The queue is now h4, h5, h0, h2, and the four answers have to follow that order.
    transport->answer(a_answer("h4.test", {4}), 0x0A000035);
    transport->answer(a_answer("h5.test", {5}), 0x0A000035);
    transport->answer(a_answer("h0.test", {7}), 0x0A000035);
    transport->answer(a_answer("h2.test", {8}), 0x0A000035);
    clock.run_ready();
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const auto& [name, records] : a.got)
        got.emplace_back(name, records.empty() ? 0u : records[0].address);
    // The first two entries come from the steps above. Address 7 then serves h1 and h0, which
    // shared one transaction, and 8 serves h3 and h2. In both pairs the request that arrived
    // through a CNAME is called before the one that asked for the name itself.
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"h0.test", 1}, {"h2.test", 2}, {"h4.test", 4},
                                                                    {"h5.test", 5}, {"h1.test", 7}, {"h0.test", 7},
                                                                    {"h3.test", 8}, {"h2.test", 8}};
    EXPECT_EQ(got, expected);
}

TEST_F(DnsClient, TwoAliasesOfOneTargetShareItsTransaction)
{
    qor_test::incident_recorder recorder;
    answers<dns::a::record> a;
    auto_ptr<qor::handle> first = client.query_a(ask("one.test"), a.callback());
    auto_ptr<qor::handle> second = client.query_a(ask("two.test"), a.callback());
    // The first answer turns into a transaction for shared.test behind the one for two.test. The
    // second answer is therefore for two.test and meets its target already in progress.
    for (const char* alias : {"one.test", "two.test"}) {
        wire::answer cname{.question = alias, .answers = {{alias, 5, 300, wire::name("shared.test")}}};
        transport->answer(cname.bytes(), 0x0A000035);
        clock.run_ready();
    }
    EXPECT_EQ(recorder.count("qor::network::dns::client::process_cname\nQuery name maps to a cname for which a "
                             "transaction is already in progress."),
              1);
    ASSERT_EQ(transport->waiting(), 1u) << "one transaction for the shared target";
    EXPECT_EQ(qor_test::std_text(transport->next().query_name), "shared.test");
    transport->answer(a_answer("shared.test", {0x0A000009}), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 2u);
    for (const auto& [name, records] : a.got) {
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].address, 0x0A000009u) << name;
    }
}

TEST_F(DnsClient, CnameLoopsAndLongChainsEndWithoutRecords)
{
    qor_test::incident_recorder recorder;
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("n0.test"), a.callback());
    wire::answer step{.question = "n0.test", .answers = {{"n0.test", 5, 300, wire::name("n1.test")}}};
    transport->answer(step.bytes(), 0x0A000035);
    clock.run_ready();
    // Leads back to the name the query started from. The client has to notice this by the names
    // already visited, as each single step looks like a normal redirect.
    wire::answer back{.question = "n1.test", .answers = {{"n1.test", 5, 300, wire::name("n0.test")}}};
    transport->answer(back.bytes(), 0x0A000035);
    clock.run_ready();
    EXPECT_EQ(recorder.count("qor::network::dns::client::process_cname\nCNAME loop detected."), 1);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.none[0]);

    // Every step to a new name: the sixteenth redirect is the last.
    auto_ptr<qor::handle> chain = client.query_a(ask("c0.test"), a.callback());
    int redirects = 0;
    // Each round answers whatever name the client asks for with a CNAME to a fresh one, c0 to c1
    // to c2 and so on, so neither the cache nor the loop check can end the chain.
    while (transport->waiting() > 0) {
        const std::string from = qor_test::std_text(transport->next().query_name);
        const std::string to = "c" + std::to_string(redirects + 1) + ".test";
        wire::answer cname{.question = from, .answers = {{from, 5, 300, wire::name(to)}}};
        transport->answer(cname.bytes(), 0x0A000035);
        clock.run_ready();
        ++redirects;
        // Ends the test if the client sets no limit of its own.
        ASSERT_LE(redirects, 40);
    }
    // The counter counts answers, not redirects: the last answer also holds a CNAME, and that one
    // is not followed.
    EXPECT_EQ(redirects, dns::client::max_cname_steps + 1);
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_TRUE(a.none[1]);
}

TEST_F(DnsClient, ErrorAnswersMoveToTheNextServer)
{
    qor_test::incident_recorder recorder;
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("refused.test"), a.callback());
    // Response code 5 is "refused". Such a reply says nothing about the name, so the other server
    // is asked before the query fails.
    wire::answer refused{.question = "refused.test", .rcode = 5};
    transport->answer(refused.bytes(), 0x0A000035);
    clock.run_ready();
    ASSERT_EQ(transport->waiting(), 1u);
    ASSERT_EQ(transport->next().nameservers.size(), 1);
    EXPECT_EQ(transport->next().nameservers[0].ipv4, 0x0A000036u);
    // An error reply may leave out the question. It must still count as this server's answer, and
    // as no server is left, the request ends with a null answer.
    refused.with_question = false;
    transport->answer(refused.bytes(), 0x0A000036);
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u);
    std::vector<std::string> alternatives;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::dns::client::is_nameserver_error\nNameserver reported error condition.")
            alternatives.push_back(e.attribute("Alternative Nameservers Available"));
    EXPECT_EQ(alternatives, (std::vector<std::string>{"Yes", "No"}));
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.none[0]);
}

// Record i has port 5000 + i and target "t<i>.srv.test"; every third target has an address among the
// additionals. A short and a long answer, on both sides of the count the ordering keeps on the stack.
TEST_F(DnsClient, SrvAnswersComeByPriorityWithZeroWeightsLastAndEachRecordWhole)
{
    for (uint16_t count : {uint16_t(7), uint16_t(45)}) {
        const auto priority_of = [](uint16_t i) { return uint16_t(i % 3 == 0 ? 20 : i % 3 == 1 ? 10 : 30); };
        const auto weight_of = [](uint16_t i) { return uint16_t(i % 4 == 0 ? 0 : 10 * i); };
        const auto target_of = [](uint16_t i) { return "t" + std::to_string(i) + ".srv.test"; };
        wire::answer response{.question = "_sip._udp.srv.test", .question_type = 33};
        for (uint16_t i = 0; i < count; ++i) {
            response.answers.push_back({"_sip._udp.srv.test", 33, 60,
                                        wire::srv(priority_of(i), weight_of(i), uint16_t(5000 + i), target_of(i))});
            if (i % 3 == 0)
                response.additionals.push_back({target_of(i), 1, 60, wire::ipv4(0x0A000000u + i)});
        }
        answers<dns::srv::record> srv;
        auto_ptr<qor::handle> h = client.query_srv(ask("_sip._udp.srv.test"), srv.callback());
        transport->answer(response.bytes(), 0x0A000035);
        clock.run_ready();
        ASSERT_EQ(srv.got.size(), 1u) << count;
        const std::vector<dns::srv::record>& got = srv.got[0].second;
        ASSERT_EQ(got.size(), count);
        // As the order among nonzero weights is open, records are recognized by their port.
        // Together with the size check above, no record twice means that none is missing.
        std::vector<bool> seen(count, false);
        for (size_t k = 0; k < got.size(); ++k) {
            const dns::srv::record& r = got[k];
            // Checked before the subtraction, because a smaller port would wrap around in 16 bits
            // and give a wrong index.
            ASSERT_GE(r.port, 5000) << count;
            const uint16_t i = uint16_t(r.port - 5000);
            ASSERT_LT(i, count);
            EXPECT_FALSE(seen[i]) << "record " << i << " twice";
            seen[i] = true;
            // All fields are compared with those of record i, so an ordering that moved the keys
            // without the rest of the record would fail here.
            EXPECT_EQ(qor_test::std_text(r.target), target_of(i));
            EXPECT_EQ(r.priority, priority_of(i));
            EXPECT_EQ(r.weight, weight_of(i));
            ASSERT_EQ(r.a_records.size(), i % 3 == 0 ? 1 : 0) << target_of(i);
            if (i % 3 == 0) {
                EXPECT_EQ(r.a_records[0].address, 0x0A000000u + i);
            }
            if (k == 0)
                continue;
            const dns::srv::record& before = got[k - 1];
            EXPECT_LE(before.priority, r.priority) << count << " at " << k;
            if (before.priority == r.priority) {
                // Within one priority a record of weight 0 may not stand before one with a weight.
                EXPECT_FALSE(before.weight == 0 && r.weight != 0) << count << " at " << k;
            }
        }
        // Both rounds ask for the same name. Without this the second would be served the seven
        // records of the first.
        client.clear_cache();
    }
}
struct DnsRecursion : DnsClient
{
    // Installed by address, so it must stay in place while the table is in use. The destructor's
    // body runs before the members are destroyed and takes it out in time.
    qor::array<address> roots;
    const qor::array<address>* previous = nullptr;
    DnsRecursion()
    {
        client.set_options({});
        for (uint32_t i = 0; i < 3; ++i)
            roots.push_back(wire::server(0x7F00000A + i));
        previous = dns::hidden::install_test_root_nameservers(&roots);
    }
    ~DnsRecursion() override { dns::hidden::install_test_root_nameservers(previous); }

    // A delegation as a server sends it: no answer, an NS record (type 2) that names ns as the
    // server for zone, and glue, the addresses of such servers, among the additional records. Glue
    // counts only if its owner is the ns named here.
    static std::string referral(const std::string& query, const std::string& zone, std::vector<wire::record> glue,
                                const std::string& ns = "ns.zone.test")
    {
        wire::answer r{.question = query, .authorities = {{zone, 2, 300, wire::name(ns)}}};
        r.additionals = std::move(glue);
        return r.bytes();
    }
};

TEST_F(DnsRecursion, RootTableRotatesWithTheSerial)
{
    // Puts back the table that was in use before the fixture, since this test is about its
    // thirteen servers. The destructor installs the same table once more.
    dns::hidden::install_test_root_nameservers(previous);
    auto_ptr<transaction> t0 = client.create_transaction("x.test", 1);
    auto_ptr<transaction> t1 = client.create_transaction("x.test", 1);
    ASSERT_EQ(t0->nameservers.size(), 13);
    EXPECT_EQ(qor_test::std_text(t0->nameservers[0].host), "a.root-servers.net");
    // Serial 0 starts the list at its first server and serial 1 at the second, with the first
    // moved to the end. This spreads the load over the servers.
    EXPECT_EQ(qor_test::std_text(t1->nameservers[0].host), "b.root-servers.net");
    EXPECT_EQ(qor_test::std_text(t1->nameservers[12].host), "a.root-servers.net");
    // Uses up the serials 2 to 12. The next one is 13, a full turn of the table, so its list
    // starts with the first server again.
    for (int i = 2; i < 13; ++i)
        client.create_transaction("x.test", 1);
    auto_ptr<transaction> t13 = client.create_transaction("x.test", 1);
    EXPECT_EQ(t13->serial, 13u);
    EXPECT_EQ(qor_test::std_text(t13->nameservers[0].host), "a.root-servers.net");
    // A label may have 63 characters at most, and this one has 64. The transaction still comes
    // back, with its outcome set and no servers.
    auto_ptr<transaction> bad = client.create_transaction(qor::string(std::string(64, 'x').c_str()), 1);
    EXPECT_EQ(bad->outcome, dns::result::invalid_name);
    EXPECT_TRUE(bad->nameservers.empty());
    // The refused name took no serial, so the count stands right after t13.
    EXPECT_EQ(client.next_serial(), 14u);
}

TEST_F(DnsRecursion, ReferralGlueKeepsOneAddressPerFamilyAndDropsZeroAndAnsweredServers)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("www.zone.test"), a.callback());
    ASSERT_EQ(transport->next().nameservers.size(), 3);
    transport->answer(referral("www.zone.test", "zone.test",
                               {{"ns.zone.test", 1, 300, wire::ipv4(0x7F000014)},
                                {"ns.zone.test", 1, 300, wire::ipv4(0x7F000015)},
                                {"ns.zone.test", 28, 300, wire::ipv6({0xfd00, 0, 0, 0, 0, 0, 0, 0x14})},
                                {"ns.zone.test", 1, 300, wire::ipv4(0)},
                                {"ns.zone.test", 1, 300, wire::ipv4(0x7F00000A)},
                                {"other.test", 1, 300, wire::ipv4(0x7F000016)}}),
                      0x7F00000A);
    clock.run_ready();
    ASSERT_EQ(transport->waiting(), 1u);
    const transaction& t = transport->next();
    ASSERT_EQ(t.nameservers.size(), 1);
    EXPECT_EQ(t.nameservers[0].ipv4, 0x7F000014u);
    EXPECT_EQ(t.nameservers[0].ipv6.groups[7], 0x14);
    // The one name server has an address, so there is no name left to resolve before going on.
    EXPECT_TRUE(t.nameserver_names.empty());
    transport->answer(a_answer("www.zone.test", {0x0A000001}), 0x7F000014);
    clock.run_ready();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].second.at(0).address, 0x0A000001u);
}

TEST_F(DnsRecursion, GluelessNameServersAreResolvedWhileTheTransactionIsHeld)
{
    answers<dns::a::record> a;
    auto_ptr<qor::handle> h = client.query_a(ask("www.zone.test"), a.callback());
    // The delegation names ns.other.test, while the glue is for another host and is zero besides.
    // The client has no address to go on with and must look the server up first.
    transport->answer(
        referral("www.zone.test", "zone.test", {{"ns.zone.test", 1, 300, wire::ipv4(0)}}, "ns.other.test"), 0x7F00000A);
    clock.run_ready();
    EXPECT_EQ(client.held_transaction_count(), 1);
    // One query for IPv4 addresses and one for IPv6, both for the name server. The original
    // transaction is in the client's hands meanwhile and not in the transport.
    ASSERT_EQ(transport->waiting(), 2u);
    EXPECT_EQ(qor_test::std_text(transport->started[0].t->query_name), "ns.other.test");
    EXPECT_EQ(transport->started[1].t->query_type, dns::record_types::aaaa);
    transport->answer(a_answer("ns.other.test", {0x7F000020, 0x7F000021}), 0x7F00000B);
    wire::answer v6{.question = "ns.other.test", .question_type = 28};
    v6.answers.push_back({"ns.other.test", 28, 300, wire::ipv6({0xfd00, 0, 0, 0, 0, 0, 0, 0x20})});
    transport->answer(v6.bytes(), 0x7F00000B);
    clock.run_ready();
    EXPECT_EQ(client.held_transaction_count(), 0);
    // With both lookups answered, the held transaction is started again with the addresses they
    // found.
    ASSERT_EQ(transport->waiting(), 1u);
    const transaction& t = transport->next();
    // The A records come as the scan met them, the last first.
    ASSERT_EQ(t.nameservers.size(), 2);
    EXPECT_EQ(t.nameservers[0].ipv4, 0x7F000021u);
    EXPECT_EQ(t.nameservers[0].ipv6.groups[7], 0x20);
    EXPECT_EQ(t.nameservers[1].ipv4, 0x7F000020u);
    EXPECT_TRUE(t.nameservers[1].ipv6.is_zero());
}

TEST_F(DnsRecursion, ReferralsOutsideTheNameAndEndlessOnesStop)
{
    answers<dns::a::record> a;
    // A delegation of a zone the name is not in is no referral: nothing to deliver.
    auto_ptr<qor::handle> h = client.query_a(ask("www.zone.test"), a.callback());
    transport->answer(referral("www.zone.test", "evil.test", {{"ns.zone.test", 1, 300, wire::ipv4(0x7F000030)}}),
                      0x7F00000A);
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.none[0]);

    // A zone that refers on for ever, each time to a new server.
    auto_ptr<qor::handle> endless = client.query_a(ask("deep.zone.test"), a.callback());
    int referrals = 0;
    // The bound of 100 ends the loop if the client follows referrals without a limit.
    while (transport->waiting() > 0 && referrals < 100) {
        const uint32_t next = 0x7F010000u + uint32_t(referrals);
        transport->answer(referral("deep.zone.test", "zone.test", {{"ns.zone.test", 1, 300, wire::ipv4(next)}}),
                          next - 1);
        clock.run_ready();
        ++referrals;
    }
    // The last answer counted is a referral too, and it is the one the client no longer follows.
    EXPECT_EQ(referrals, dns::client::max_referrals + 1);
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_TRUE(a.none[1]);

    // One that answers slowly: past 30 s since it was created the transaction ends.
    clock.advance(100s);
    auto_ptr<qor::handle> slow = client.query_a(ask("slow.zone.test"), a.callback());
    // At 29 s the request itself has already timed out, but the transaction is still within its
    // budget and follows the referral.
    clock.advance(29s);
    transport->answer(referral("slow.zone.test", "zone.test", {{"ns.zone.test", 1, 300, wire::ipv4(0x7F020000)}}),
                      0x7F00000A);
    clock.run_ready();
    ASSERT_EQ(transport->waiting(), 1u);
    // Makes it 30 s since the transaction was created. The time counts across its referrals, so
    // the new server's quick reply one second later does not keep it going.
    clock.advance(1s);
    transport->answer(referral("slow.zone.test", "zone.test", {{"ns.zone.test", 1, 300, wire::ipv4(0x7F020001)}}),
                      0x7F020000);
    clock.run_ready();
    EXPECT_EQ(transport->waiting(), 0u);
}
} // namespace
