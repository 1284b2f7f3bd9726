/*
 * Drives STUN::ServerPinger without a network or real waiting: a manual clock moves time, a
 * preprocessor answers name lookups and a recording transport keeps each request instead of
 * sending it. A test adds servers, runs the clock so that the pass happens, then builds an answer
 * from the recorded transaction id and hands its bytes to the pinger. The round trips in the
 * server list follow from how far the clock moved between the request and that answer. Requests
 * must therefore have been recorded before a reply can be made.
 */
#include "STUN/STUN_ServerPinger.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"

#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
namespace stun = qor::network::stun;
using namespace std::chrono_literals;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// "fast.test" is 127.0.0.1; every other name has no address.
class Names final : public qor::network::dns::preprocessor
{
public:
    qor::auto_ptr<qor::array<qor::network::dns::a::record>> query_a(qor::array_const_ref<char> name) override
    {
        // An unknown name gives an empty array and not a null pointer, which is how the pinger
        // comes to see a server as unresolvable.
        qor::auto_ptr<qor::array<qor::network::dns::a::record>> out(new qor::array<qor::network::dns::a::record>);
        if (text(name) == "fast.test") {
            qor::network::dns::a::record record;
            record.address = 0x7F000001;
            out->push_back(record);
        }
        return out;
    }
};

struct Sent
{
    stun::message message;
    qor::network::address to;
};

class RecordingTransport final : public STUN::ServerPinger::Transport
{
public:
    explicit RecordingTransport(std::vector<Sent>& sent) : mSent(sent) {}
    void send(const stun::message& message, const qor::network::address& destination) override
    {
        mSent.push_back({message, destination});
    }

private:
    std::vector<Sent>& mSent;
};

qor::array<unsigned char> answer(const stun::transaction_id& id)
{
    stun::message response;
    response.kind = stun::message_class::success;
    response.id = id;
    qor::array<unsigned char> wire;
    response.write_without_integrity(wire, false);
    return wire;
}

struct PingerTest : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::network::communicator2 communicator{qor::network::communicator2::dependencies{
        .preprocessor = qor::shared_ptr<qor::network::dns::preprocessor>(new Names)}};
    // Declared before the pinger, whose transport keeps a reference to this vector, so it is built
    // first and destroyed last.
    std::vector<Sent> sent;
    STUN::ServerPinger pinger{communicator, qor::auto_ptr<STUN::ServerPinger::Transport>(new RecordingTransport(sent))};

    const STUN::ServerPinger::Server& server(const char* name) const
    {
        for (const STUN::ServerPinger::Server& entry : pinger.servers())
            if (text(entry.name) == name)
                return entry;
        ADD_FAILURE() << name;
        return pinger.servers()[0];
    }
    // The latest request to the server.
    const Sent& sentTo(const char* name) const
    {
        const qor::network::address& to = server(name).address;
        // Searched from the back, because a server that was pinged again has several entries and
        // only the newest id is still awaited.
        for (auto entry = sent.rbegin(); entry != sent.rend(); ++entry)
            if (entry->to.ipv4 == to.ipv4 && entry->to.port == to.port)
                return *entry;
        ADD_FAILURE() << "nothing sent to " << name;
        return sent.front();
    }
    void reply(const char* name) { pinger.received(answer(sentTo(name).message.id)); }
};

TEST_F(PingerTest, EachChangeOfTheListPingsEveryServerOnceAndTheQuickerAnswerWins)
{
    EXPECT_EQ(text(pinger.fastestServer()), "") << "no servers";
    // Adding only schedules a pass, so nothing is sent until run_ready. The third call repeats a
    // name and adds no entry, which leaves two requests for three calls.
    pinger.addServer("192.0.2.1");
    pinger.addServer("192.0.2.2:3479");
    pinger.addServer("192.0.2.1");
    clock.run_ready();
    ASSERT_EQ(sent.size(), 2u) << "one pass for both additions";
    EXPECT_EQ(sentTo("192.0.2.1").to.port, 3478);
    EXPECT_EQ(sentTo("192.0.2.2:3479").to.port, 3479);
    for (const Sent& entry : sent) {
        EXPECT_EQ(entry.message.method, stun::message_method::binding);
        EXPECT_EQ(entry.message.kind, stun::message_class::request);
        EXPECT_TRUE(entry.message.attributes.empty());
        EXPECT_NE(entry.message.id, stun::transaction_id()) << "a fresh id";
    }
    EXPECT_NE(sent[0].message.id, sent[1].message.id);

    clock.advance(20ms);
    reply("192.0.2.2:3479");
    clock.advance(30ms);
    reply("192.0.2.1");
    // The first measurement is averaged with the initial 0: (0 + 20) / 2 = 10 ms here, and (0 + 20
    // + 30) / 2 = 25 ms for the other server.
    EXPECT_NEAR(server("192.0.2.2:3479").roundTrip, 0.010, 0.001) << "the mean of nothing yet and 20 ms";
    EXPECT_NEAR(server("192.0.2.1").roundTrip, 0.025, 0.001);
    EXPECT_EQ(text(pinger.fastestServer()), "192.0.2.2:3479");
}

TEST_F(PingerTest, ASilentServerCountsAtLeastItsWaitAtTheNextPass)
{
    pinger.addServer("192.0.2.1");
    clock.run_ready();
    clock.advance(3s);
    pinger.measure();
    EXPECT_GE(server("192.0.2.1").roundTrip, 3.0);
    ASSERT_EQ(sent.size(), 2u) << "pinged again";

    // A round trip of a second or more is replaced, not averaged.
    clock.advance(200ms);
    // The old value is at least 3 seconds, so averaging would give about (3 + 0.2) / 2 = 1.6
    // instead of 0.2.
    reply("192.0.2.1");
    EXPECT_NEAR(server("192.0.2.1").roundTrip, 0.2, 0.001);
}

TEST_F(PingerTest, AnUnresolvableServerCountsSixtySecondsAndLosesToAMeasuredOne)
{
    pinger.addServer("nowhere.test");
    pinger.addServer("fast.test");
    clock.run_ready();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to.ipv4, 0x7F000001u);
    EXPECT_EQ(server("nowhere.test").roundTrip, STUN::ServerPinger::unresolvedSeconds);
    // Even an answer after 40 seconds wins: averaged with the initial 0 it counts 20, well below
    // the value of the unresolved server.
    clock.advance(40s);
    pinger.received(answer(sent[0].message.id));
    EXPECT_EQ(text(pinger.fastestServer()), "fast.test");
}

TEST_F(PingerTest, ZeroAndUnknownTransactionIdsAreIgnored)
{
    pinger.addServer("192.0.2.1");
    clock.run_ready();
    ASSERT_EQ(sent.size(), 1u);
    clock.advance(10ms);
    stun::transaction_id foreign = sent[0].message.id;
    // A single changed bit is enough to make the id foreign.
    foreign.bytes[15] ^= 1;
    // The zero id is also what pending holds when no answer is awaited, so it must not match a
    // server.
    pinger.received(answer(stun::transaction_id()));
    pinger.received(answer(foreign));
    const qor::array<unsigned char> notStun = {1, 2, 3};
    pinger.received(notStun);
    EXPECT_EQ(server("192.0.2.1").pending, sent[0].message.id) << "still waiting";
    EXPECT_EQ(server("192.0.2.1").roundTrip, 0.0);

    reply("192.0.2.1");
    const double measured = server("192.0.2.1").roundTrip;
    EXPECT_GT(measured, 0.0);
    reply("192.0.2.1");
    EXPECT_EQ(server("192.0.2.1").roundTrip, measured) << "a duplicate answer matches nothing";
}

TEST_F(PingerTest, EqualTimesNameTheEarlierServer)
{
    // No pass has run, so both times are still 0. The higher address is added first to show that
    // the order in the list decides, not the address.
    pinger.addServer("192.0.2.7");
    pinger.addServer("192.0.2.3");
    EXPECT_EQ(text(pinger.fastestServer()), "192.0.2.7");
}

TEST_F(PingerTest, TheFastestServerQueryAddsTheConfiguredOne)
{
    // bestServer is static and finds the fixture's pinger by itself. The second call passes an
    // empty name, which adds nothing and still gets the answer.
    EXPECT_EQ(text(STUN::ServerPinger::bestServer("192.0.2.9")), "192.0.2.9");
    EXPECT_EQ(text(STUN::ServerPinger::bestServer("")), "192.0.2.9");
    ASSERT_EQ(pinger.servers().size(), 1);
    clock.run_ready();
    EXPECT_EQ(sent.size(), 1u);
}

TEST(Pinger, WithoutAPingerTheFastestServerIsEmpty)
{
    // This test does not use the fixture, so no pinger is alive; the name passed in is not handed
    // back as a fallback.
    EXPECT_EQ(text(STUN::ServerPinger::bestServer("192.0.2.9")), "");
}

TEST_F(PingerTest, TheFirstPassComesAfterFifteenMinutes)
{
    pinger.addServer("192.0.2.1");
    clock.run_ready();
    // Drops the ping caused by the addition, so that only the timed pass is counted: 899 + 1 = 900
    // seconds, which is fifteen minutes.
    sent.clear();
    clock.advance(899s);
    EXPECT_TRUE(sent.empty());
    clock.advance(1s);
    EXPECT_EQ(sent.size(), 1u);
    clock.advance(3600s);
    EXPECT_EQ(sent.size(), 1u) << "it runs once";
}
} // namespace
