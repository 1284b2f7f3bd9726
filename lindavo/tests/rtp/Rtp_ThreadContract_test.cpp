// The main-thread contracts of the media session, its network streams and their ICE relay, the agent thread of
// the SIP agent, and the media stack's lock order: a call from another thread, or a lock taken out of order, ends
// the process in the checked builds.
#include "Rtp_TestNetwork.h"
#include "Rtp_TestSession.h"
#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
template <typename Call>
void onAnotherThread(Call call)
{
    std::thread(call).join();
}

TEST(RtpThreadContractDeathTest, MediaEntriesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rtp_test::ScriptedStream stream;
    Rtp::Private::NetworkStream& network = stream.network;
    EXPECT_DEATH(onAnotherThread([&] { network.stop(); }),
                 "Thread check failed: Rtp::Private::NetworkStream::stop runs on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { stream.run(); }), "Rtp::Private::NetworkStream::startOrUpdate runs on the main "
                                                         "thread");
    EXPECT_DEATH(onAnotherThread([&] { network.setStateCallback({}); }),
                 "Rtp::Private::NetworkStream::setStateCallback runs on the main thread");
    Rtp::Private::Network::Ice& relay = network.ice();
    EXPECT_DEATH(onAnotherThread([&] { relay.reset(); }), "Rtp::Private::NetworkStream::reset runs on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { relay.writePacket({}); }),
                 "Rtp::Private::NetworkStream::writePacket runs on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { relay.cancelRequest({}); }),
                 "Rtp::Private::NetworkStream::cancelRequest runs on the main thread");

    rtp_test::Fixture fixture;
    qor::auto_ptr<Rtp::Session> session = fixture.make();
    EXPECT_DEATH(onAnotherThread([&] { session->prepareOurOffer(); }),
                 "Thread check failed: Rtp::Session::prepareOurOffer runs on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { session->setHoldState(Rtp::HoldState::Held); }),
                 "Rtp::Session::setHoldState runs on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { session->takeOurAnswer(); }),
                 "Rtp::Session::takeOurAnswer runs on the main thread");

    Sip::Test::Agent agent;
    EXPECT_DEATH(onAnotherThread([&] { agent->newCallId(); }),
                 "Thread check failed: Sip::Shared::newCallId runs on the agent's thread");

    // On their own thread the same calls pass.
    stream.run();
    EXPECT_EQ(network.state(), Rtp::Private::Network::State::Running);
    network.stop();
    EXPECT_EQ(network.state(), Rtp::Private::Network::State::Ready);
    relay.reset();
    session->prepareOurOffer();
    EXPECT_EQ(session->state(), Rtp::Session::State::PreparingOurOffer);
    EXPECT_FALSE(agent->newCallId().empty());
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}

// A stream's lock, then its state's, then its network's: taken the other way round, the process ends.
TEST(RtpThreadContractDeathTest, MediaLocksKeepTheStreamStateNetworkOrder)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rtp_test::ScriptedStream stream;
    qor::thread::mutex streamLock(Rtp::Private::StreamLockRank);
    EXPECT_DEATH(
        {
            const qor::thread::mutex::lock state(stream.state.lock);
            const qor::thread::mutex::lock session(streamLock);
        },
        "Lock order broken: a section of rank 1 entered while one of rank 2 is held");
    // The network's state is read under its own lock, the last in the order.
    const qor::thread::mutex::lock session(streamLock);
    const qor::thread::mutex::lock state(stream.state.lock);
    const Rtp::Private::Network::State now = stream.network.state();
    stream.run();
    EXPECT_NE(stream.network.state(), now) << "started under the stream's and the state's locks";
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
