// The loop-thread contracts of the registration agents, of their collection and of the agents their parts own: a
// call from another thread ends the process in the checked builds.
#include "Registrator_TestAgents.h"
#include "Registrator_TestDialogInfo.h"
#include "Registrator_TestSipAgent.h"

#include "CallThrough/CallThrough_Agent.h"
#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"
#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"
#include "Provisioning/Provisioning_BsftExtProvAgent.h"
#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "PushNotificationProcessor/PushTokenReporter_Agent.h"
#include "Registrator/Registrator_AgentForGsm.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"
#include "Registrator/Registrator_XmppAgent.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// The join keeps the objects that the call captured by reference alive until it has ended. If the
// call does not end the process, this returns normally and the surrounding EXPECT_DEATH fails.
template <typename Call>
void onAnotherThread(Call call)
{
    std::thread(call).join();
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so the ending of this
// name matters. The harness is mixed in for its engine and for make().
struct AgentThreadContractDeathTest : ::testing::Test, SipAgentHarness
{};

// A push agent without a relay tunnel, as the collection's own subclasses make one.
struct BarePushAgent final : AgentForPush
{
    // The id is fixed to "p1", so the account handed in should carry the same id, as the test
    // below does.
    BarePushAgent(Softphone::Engine& context, AgentController* controller, const Account& account)
        : AgentForPush(ref("p1"), context, controller, account)
    {
    }
};

// Kinds that do nothing, for the checks of the interfaces' entries.
struct QuietCallThrough final : Softphone::CallThrough::Agent
{
    // The checked entry is the interface's own cancel(), not one of these overrides. The expected
    // message names Softphone::CallThrough::Agent, so empty overrides are enough to test it.
    void doUpdateAccount(const Account&) override {}
    bool doNeedsDataNetwork() const override { return false; }
    bool doCallThrough(qor::array_const_ref<char>, Completion, const qor::xml::tree&) override { return false; }
    void doCancel() override {}
};

struct QuietNotificationReporter final : Softphone::PushNotificationReporter::Agent
{
    // As above, resume() is checked in the interface. The id is only a label here, and no head
    // request is ever sent.
    QuietNotificationReporter() : Agent(qor::array_const_ref<char>("q1"), {}) {}
    bool sendHead(SendCompletion) override { return false; }
    void doResume() override {}
    void doReport(const qor::json::dict&) override {}
};

TEST_F(AgentThreadContractDeathTest, AgentEntriesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    // In this style each death check starts the test program again and runs this test up to that
    // check, instead of continuing in a bare fork. The agents are therefore built anew in each
    // child process, and threads already running in the parent do no harm to it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<ScriptedSipAgent> sip = make();
    // Building the agent does not log it in, so nothing has to listen at the proxy address.
    XmppAgent xmpp(engine.context, ref("x1"), &engine.controller,
                   engine.account("x1", {{"username", "alice"}, {"host", "127.0.0.1"}, {"proxy", "127.0.0.1:1"}}),
                   &engine.presence);
    AgentForGsm gsm(engine.context, ref("g1"), &engine.controller, engine.account("g1", {{"type", "gsm"}}));
    BarePushAgent push(engine.context, &engine.controller, engine.account("p1", {{"icm", "push"}}));
    CollectionUnderTest agents(engine.context);

    // The expected text is a pattern searched for in the child's error output. It names AgentBase
    // although the object is a ScriptedSipAgent, because refresh is checked in the base class.
    EXPECT_DEATH(onAnotherThread([&] { sip->refresh(); }),
                 "Thread check failed: Registrator::AgentBase::refresh runs on the engine's loop thread");
    // A part of the message is enough for a match, so the leading "Thread check failed" is left
    // out from here on.
    EXPECT_DEATH(onAnotherThread([&] { sip->readIncomingCall(); }),
                 "Registrator::Agent::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { xmpp.readIncomingCall(); }),
                 "Registrator::XmppAgent::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { gsm.readIncomingCall(); }),
                 "Registrator::AgentForGsm::readIncomingCall runs on the engine's loop thread");
    // Each kind of agent has its own readIncomingCall with its own check, which is why the four
    // messages carry four class names.
    EXPECT_DEATH(onAnotherThread([&] { push.readIncomingCall(); }),
                 "Registrator::AgentForPush::readIncomingCall runs on the engine's loop thread");
    // The collection is empty, and the check must come before the lookup, since a lookup that
    // finds nothing would end without a failure.
    EXPECT_DEATH(onAnotherThread([&] { agents.findAgent(ref("a1")); }),
                 "Registrator::Agents::findAgent runs on the engine's loop thread");

    // On their own thread the same calls pass.
    EXPECT_FALSE(sip->readIncomingCall());
    // These run in the test process itself, where a failing thread check would end the whole run.
    // The values are those of agents with no call waiting and of an empty collection.
    EXPECT_FALSE(xmpp.readIncomingCall());
    EXPECT_FALSE(gsm.readIncomingCall());
    EXPECT_FALSE(push.readIncomingCall());
    EXPECT_EQ(agents.findAgent(ref("a1")), nullptr);
#else
    // Without the checks the calls above would return from the other thread and the death
    // expectations would fail, so the test is skipped rather than run.
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}

TEST_F(AgentThreadContractDeathTest, PartAgentEntriesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Account account = engine.account("a1");
    std::vector<std::string> journal;
    // The bridge below gets only a plain pointer to this user agent. Declared before the
    // subscription agent, it is destroyed after it; swapping the two would leave the bridge with a
    // dangling pointer.
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua = engine.makeUserAgent();
    DialogSubscriptionAgentSeparate dialogs(
        qor::auto_ptr<DialogSubscriptionAgent::AgentBridge>(new DialogTestBridge(account, ua.get(), journal)));
    QuietCallThrough callThrough;
    QuietNotificationReporter notifications;
    Softphone::PushTokenReporter::Agents::GenericAgent tokens(engine.context, "a1", Softphone::WebService::Request(),
                                                              "s1");
    Softphone::Provisioning::BsftExtProvAgent provisioning(engine.sip.communicator, Softphone::WebService::Request(),
                                                           {}, {});
    Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent upload(account);
    Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent download(account);

    EXPECT_DEATH(
        onAnotherThread([&] { dialogs.heartBeatDialogEvents(); }),
        "Registrator::DialogSubscriptionAgentSeparate::heartBeatDialogEvents runs on the engine's loop thread");
    // The pattern stops at "the engine's" and still matches, since it need not cover the whole
    // message.
    EXPECT_DEATH(onAnotherThread([&] { dialogs.onDialogInfoSubscriptionStateChanged(qor::stable_string()); }),
                 "Registrator::DialogSubscriptionAgent::onDialogInfoSubscriptionStateChanged runs on the engine's");
    // cancel() is called with no call through under way. The check has to stand at the entry,
    // ahead of any question whether there is something to cancel.
    EXPECT_DEATH(onAnotherThread([&] { callThrough.cancel(); }),
                 "Softphone::CallThrough::Agent::cancel runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { notifications.resume(); }),
                 "Softphone::PushNotificationReporter::Agent::resume runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { tokens.report(Softphone::PushToken::TokenSet(), {}); }),
                 "Softphone::PushTokenReporter::GenericAgent::report runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { provisioning.isBusy(); }),
                 "Softphone::Provisioning::BsftExtProvAgent::isBusy runs on the engine's loop thread");
    // No upload was started, so 1 names none. The thread check must act even when there is nothing
    // to cancel.
    EXPECT_DEATH(onAnotherThread([&] { upload.cancel(1); }),
                 "Softphone::Messaging::MediaUpload::GenericHttpAgent::cancel runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { download.cancel(1); }),
                 "Softphone::Messaging::MediaDownload::GenericHttpAgent::cancel runs on the engine's loop thread");

    // On their own thread the same calls pass.
    dialogs.heartBeatDialogEvents();
    // Calls without a result need no expectation: coming back is the proof, as a failed check
    // would end the process here.
    callThrough.cancel();
    notifications.resume();
    EXPECT_FALSE(provisioning.isBusy());
    // On the right thread, cancelling an id that was never started simply returns.
    upload.cancel(1);
    download.cancel(1);
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
