#include "STUN/STUN_ServerPinger.h"

#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string loopback(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

const STUN::ServerPinger::Server& server(const STUN::ServerPinger& pinger, const std::string& name)
{
    for (const STUN::ServerPinger::Server& entry : pinger.servers())
        if (text(entry.name) == name)
            return entry;
    // An unknown name fails the test but still has to return a reference, so the first entry
    // stands in; the list must not be empty.
    ADD_FAILURE() << name;
    return pinger.servers()[0];
}

bool answered(const STUN::ServerPinger& pinger, const std::string& name)
{
    // The pinger resets pending to the zero id once the matching answer has arrived.
    return server(pinger, name).pending == qor::network::stun::transaction_id();
}

// Two real servers on 127.0.0.1: coturn, and the responder whose real answer comes 50 ms late, after one with
// a zero id and one with a foreign id, and before a duplicate.
TEST(ServerPingerPeers, CoturnIsFasterThanTheDelayedResponder)
{
    qor::test::temp_folder folder;
    qor::test::peer coturn(qor::test::coturn_peer(folder));
    qor::test::peer responder(qor::test::stun_responder_peer(
        R"({"sockets": ["127.0.0.1:{port}"],
            "stun": {"0": [{"id": "zero"}, {"id": "wrong"}, {"delay": 0.05}, {}]}})",
        1));
    QOR_START_PEER(coturn);
    QOR_START_PEER(responder);
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    STUN::ServerPinger pinger(communicator);
    const std::string fast = loopback(coturn.port());
    const std::string slow = loopback(responder.port());
    // The slow server goes first, because equal times favour the earlier entry: the fast one can
    // then win only by its time.
    pinger.addServer(qor::array_const_ref<char>(slow.data(), int32_t(slow.size())));
    pinger.addServer(qor::array_const_ref<char>(fast.data(), int32_t(fast.size())));
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            // A sentAt above 0 proves that a ping has left for the slow server, so that its zero
            // id really means an answer.
            return pinger.servers().size() == 2 && server(pinger, slow).sentAt > 0 && answered(pinger, fast) &&
                   answered(pinger, slow);
        },
        10000))
        << responder.output() << coturn.output();
    EXPECT_GT(server(pinger, fast).roundTrip, 0.0);
    // The first measurement is averaged with the initial 0, so a delay of 50 ms counts as (0 +
    // 0.05) / 2 = 0.025.
    EXPECT_GE(server(pinger, slow).roundTrip, 0.025) << "the mean of nothing yet and at least 50 ms";
    EXPECT_EQ(text(pinger.fastestServer()), fast);
    EXPECT_EQ(text(STUN::ServerPinger::bestServer({})), fast);
}

// A flood of 10 000 answers with foreign ids after the real one: it is matched, and the loop's other work goes on
// while the socket is read.
TEST(ServerPingerPeers, AFloodOfForeignAnswersLeavesTheLoopRunning)
{
    qor::test::peer responder(qor::test::stun_responder_peer(
        R"({"sockets": ["127.0.0.1:{port}"], "stun": {"0": [{}, {"id": "wrong", "flood": 9999}]}})", 1));
    QOR_START_PEER(responder);
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    STUN::ServerPinger pinger(communicator);
    const std::string name = loopback(responder.port());
    pinger.addServer(qor::array_const_ref<char>(name.data(), int32_t(name.size())));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return answered(pinger, name); }, 10000)) << responder.output();
    int ticks = 0;
    qor::message::sender ticker;
    // A tick is due every 5 ms, so 20 of them need about 100 ms; a loop held up by reading the
    // flood would miss the 5 second limit.
    ticker.post_repeating(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++ticks; })), 5);
    qor::message_loop::run_until([&] { return ticks >= 20; }, 5000);
    EXPECT_GE(ticks, 20) << "the loop went on during the flood";
    EXPECT_EQ(text(pinger.fastestServer()), name);
}
} // namespace
