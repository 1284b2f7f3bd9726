// The loop-thread contracts of the XMPP account, its user agent and its calls: a call from another thread ends
// the process in the checked builds.
#include "qor_test_sip_transport.h"

#include "xmpp/Xmpp.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Waits for the new thread to end. In a death test the process dies inside the call, so the join
// does not return there.
template <typename Call>
void onAnotherThread(Call call)
{
    std::thread(call).join();
}

TEST(XmppThreadContractDeathTest, AgentEntriesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    // In this style the test program is run again for each EXPECT_DEATH, rather than just forked,
    // and the objects above the statement are built anew in that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qor_test::sip::scripted_world world;
    qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
    settings->accountId = "contract";
    settings->username = "alice";
    settings->domain = "localhost";
    settings->server = "127.0.0.1";
    Xmpp::UserAgent agent(world.communicator, std::move(settings), "Test");
    Xmpp::Shared& account = agent.shared();
    qor::auto_ptr<Xmpp::Call::Target> target(new Xmpp::Call::Target);
    target->jid = Xmpp::Jid::parse("bob@localhost/phone");
    qor::auto_ptr<Xmpp::Call> call = agent.makeCall(std::move(target), "Test");
    // The session description is null: the thread check is expected to stop ringing() first.
    Xmpp::IncomingCall incoming(account, "s1", Xmpp::Jid::parse("carol@localhost/phone"),
                                qor::auto_ptr<qor::sdp::session_description>());

    // The text is matched against the error output of the dying process. What the statement does
    // stays in that process, so the objects here remain usable for the calls at the end.
    EXPECT_DEATH(onAnotherThread([&] { account.makeRandomId(); }),
                 "Thread check failed: Xmpp::Shared::makeRandomId runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { account.reset(false); }),
                 "Xmpp::Shared::reset runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { agent.popIncomingCall(); }),
                 "Xmpp::UserAgent::popIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { call->rejectTheirOffer(); }),
                 "Xmpp::Call::rejectTheirOffer runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { incoming.ringing(); }),
                 "Xmpp::IncomingCall::ringing runs on the engine's loop thread");

    // On their own thread the same calls pass.
    EXPECT_EQ(account.makeRandomId().size(), 8);
    EXPECT_FALSE(bool(agent.popIncomingCall()));
    // This empties the pointer and so destroys the call, whereas the next line calls the method
    // reset() of the account.
    call.reset();
    account.reset(false);
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
