// The relay processor over a scripted host: the two message pickups and their one completion, voicemail summaries,
// push tests, call pushes, the relay registration's renewal, the relay's missed-call and message notices, and what
// stays safe once the processor is gone.
#include "EventHistory_TestStorage.h"
#include "PushNotificationProcessor_TestHost.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_PushProcessorHost.h"
#include "EventHistory/EventHistory_Event.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Nuvel.h"
#include "Registrator/Registrator_Agents.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using test::logged;
using test::payload;
using test::ScriptedHost;
using Handle = qor::auto_ptr<CancelableHandle>;
using FetchInfo = Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;
using test::failed;
using test::newData;
using test::noData;
using RelayProcessor = test::ProcessorFixture<Nuvel>;

TEST_F(RelayProcessor, AMessagePushCompletesOnceAfterBothPickupsWithTheBetterResult)
{
    struct Case
    {
        const char* name;
        // Empty for a pickup that does not start; the fetch answers first.
        std::optional<FetchInfo> fetch;
        std::optional<std::pair<bool, int32_t>> relay;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"0 fetched, 2 collected", FetchInfo{true, 0}, std::pair{true, 2}, {newData}},
        {"0 and 0", FetchInfo{true, 0}, std::pair{true, 0}, {noData}},
        {"a failed fetch and 0", FetchInfo{false, 0}, std::pair{true, 0}, {noData}},
        {"both failed", FetchInfo{false, 0}, std::pair{false, 5}, {failed}},
        {"only the relay's", std::nullopt, std::pair{true, 1}, {newData}},
        {"only the fetch", FetchInfo{true, 3}, std::nullopt, {newData}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        done.clear();
        host.fetches = bool(c.fetch);
        host.collects = bool(c.relay);
        Handle handle = push(payload({{"sm", "sel1"}}));
        ASSERT_TRUE(handle);
        if (c.fetch) {
            ScriptedHost::answer(host.fetched, *c.fetch);
            run();
            EXPECT_EQ(done.empty(), bool(c.relay)) << "the first answer holds the completion back";
        }
        if (c.relay)
            ScriptedHost::answer(host.collected, c.relay->first, c.relay->second);
        run();
        EXPECT_EQ(done, c.expected);
        EXPECT_EQ(processor->messagePickups().size(), 0);
        EXPECT_EQ(processor->pushRequests().size(), 0);
    }
}

TEST_F(RelayProcessor, AMessagePushThatStartsNothingCompletesNeverAndADroppedCancellingHandleEndsBothPickups)
{
    Handle none = push(payload({{"sm", "nobody"}}));
    EXPECT_FALSE(none);
    EXPECT_EQ(processor->messagePickups().size(), 0);
    run();
    EXPECT_TRUE(done.empty());

    Handle handle = push(payload({{"sm", "sel1"}}));
    ASSERT_TRUE(handle);
    host.journal.clear();
    handle->markForCancel();
    handle.reset();
    run();
    EXPECT_EQ(host.journal, (test::Journal{"fetch cancelled", "collection cancelled"})) << "the last key first";
    EXPECT_EQ(processor->messagePickups().size(), 0);
    EXPECT_EQ(processor->pushRequests().size(), 0);
    EXPECT_TRUE(done.empty());
}

TEST_F(RelayProcessor, APickupThatReportsAfterTheProcessorWentReachesNothing)
{
    Handle handle = push(payload({{"sm", "sel1"}}));
    ASSERT_TRUE(handle);
    ScriptedHost::CollectCompletion late = std::move(host.collected);
    ScriptedHost::FetchCompletion fetch = std::move(host.fetched);
    processor.reset();
    fetch(FetchInfo{true, 2});
    late(true, 1);
    run();
    EXPECT_TRUE(done.empty());
    handle.reset();
}

TEST_F(RelayProcessor, VoicemailPushesStoreTheCountsAndTheSameStatusTwiceChangesOnce)
{
    struct Case
    {
        const char* fresh;
        const char* old;
        const char* stored;
    };
    for (const Case& c : {Case{"3", "1", "3/1 waiting vm"}, Case{"0", "1", "0/1 none vm"},
                          Case{"x", "2", "0/2 none vm"}, Case{"x", "2", "0/2 none vm"}}) {
        SCOPED_TRACE(std::string(c.fresh) + "/" + c.old);
        done.clear();
        Handle handle = push(payload({{"svm", "sel1"}, {"new", c.fresh}, {"old", c.old}, {"account", "vm"}}));
        EXPECT_TRUE(handle);
        run();
        EXPECT_EQ(done, std::vector<int32_t>{newData});
        EXPECT_EQ(host.voicemails["sel1"], c.stored);
    }
    EXPECT_EQ(host.voicemailChanges, 3);
    EXPECT_FALSE(push(payload({{"svm", "nobody"}, {"new", "1"}})));
}

TEST_F(RelayProcessor, APushTestTellsTheObserverFirstAndCompletesOnlyWhenTheRelayAnswers)
{
    std::vector<std::string> observed;
    processor->setPushTestObserver([&](const qor::string& id) { observed.push_back(test::text(id)); });
    for (int32_t answer : {newData, failed}) {
        done.clear();
        Handle handle = push(payload({{"pushId", "77"}, {"s", "sel1"}}));
        ASSERT_TRUE(handle);
        EXPECT_EQ(host.journal.back(), "push test sel1 77");
        run();
        EXPECT_TRUE(done.empty()) << "the relay has not answered";
        ScriptedHost::answer(host.outcome, PushNotificationCompletionInfo(answer));
        run();
        EXPECT_EQ(done, std::vector<int32_t>{answer});
    }
    host.relayed = false;
    done.clear();
    EXPECT_FALSE(push(payload({{"pushId", "78"}, {"s", "nobody"}})));
    run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(observed, (std::vector<std::string>{"a1", "a1", ""}));

    processor->setPushTestObserver({});
    push(payload({{"pushId", "79"}, {"s", "sel1"}}));
    EXPECT_EQ(observed.size(), 3u);
}

TEST_F(RelayProcessor, ACallPushIsCollectedForAKnownAccountAndAPushOfNoKindIsDeclined)
{
    // Held: dropping the handle would silence the completion.
    Handle known = push(
        payload({{"s", "sel1"}, {"c", "sip:bob@example.com"}, {"id", "p1"}, {"displayName", "Bob"}, {"m", "audio"}}));
    EXPECT_TRUE(known);
    EXPECT_EQ(host.journal.back(), "collect call sel1 sip:bob@example.com audio Bob p1");
    EXPECT_TRUE(logged(recorder, "Nuvel::handlePushNotificationForCall: handled by account a1\n"));

    EXPECT_FALSE(push(payload({{"s", "nobody"}, {"c", "sip:bob@example.com"}})));
    EXPECT_TRUE(logged(recorder, "Nuvel::handlePushNotificationForCall: Ignoring call push for unknown account\n"));

    EXPECT_FALSE(push(payload({{"s", "sel1"}})));
    run();
    EXPECT_EQ(done, std::vector<int32_t>{newData}) << "only the known call completed";
}

TEST_F(RelayProcessor, AnAboutToExpirePushCompletesWithTheRenewalsOutcome)
{
    Handle handle = push(payload({{"type", "about-to-expire"}, {"sn", "sel1"}}));
    ASSERT_TRUE(handle);
    EXPECT_EQ(host.journal.back(), "renew sel1");
    ScriptedHost::answer(host.outcome, PushNotificationCompletionInfo(noData));
    run();
    EXPECT_EQ(done, std::vector<int32_t>{noData});

    host.relayed = false;
    EXPECT_FALSE(push(payload({{"type", "about-to-expire"}, {"sn", "sel1"}})));
    run();
    EXPECT_EQ(done.size(), 1u);
}

// A missed call of the account that the relay reported, not yet in the history.
Call::CallEventPointer relayMissedCall(const char* pushId)
{
    Call::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call,
                                                                        Softphone::EventHistory::RemoteUser()));
    event->accountId = qor::string("a1");
    event->setCallResult(2);
    event->attributes.setText("pushCallId", pushId);
    return event;
}

TEST_F(RelayProcessor, TheRelaysMissedCallsReachTheMissedCallHandlingInOneCallInOrder)
{
    std::vector<std::vector<std::string>> presented;
    processor->addMissedCallsObserver(
        this,
        [&](const Base::CallEvents& calls) {
            std::vector<std::string> ids;
            for (const Call::CallEventPointer& call : calls)
                ids.push_back(test::text(call->attributes.text("pushCallId")));
            presented.push_back(ids);
        },
        false);
    host.missedCalls["sel1"] = {relayMissedCall("m1"), relayMissedCall("m2"), relayMissedCall("m3")};
    ASSERT_TRUE(host.missedCallsListener);
    host.missedCallsListener(qor::string("sel1"));
    EXPECT_EQ(presented, (std::vector<std::vector<std::string>>{{"m1", "m2", "m3"}}));
    EXPECT_TRUE(logged(recorder, "onNuvelMissedCalls\n"));

    recorder.clear();
    host.missedCallsListener(qor::string("sel1"));
    EXPECT_TRUE(logged(recorder, "no nuvel call\n"));
    EXPECT_EQ(presented.size(), 1u);
    processor->removeMissedCallsObserver(this);
}

TEST_F(RelayProcessor, TheRelaysMessageNoticeCollectsSilentlyAndTheDestructorStopsListening)
{
    ASSERT_TRUE(host.messagesListener);
    host.messagesListener(qor::string("sel1"));
    EXPECT_EQ(host.journal, (test::Journal{"collect messages sel1 silently", "collection dropped"}));
    processor.reset();
    EXPECT_FALSE(host.messagesListener);
    EXPECT_FALSE(host.missedCallsListener);
}

TEST(RelayProcessorHost, TheContextsHostReachesTheAccountsAgentsAndTheirRelayNotices)
{
    Registrator::test::Engine engine;
    engine.context.createAgents();
    Registrator::Agents& agents = *engine.context.getAgents();
    engine.storeAccount("a1", {{"selector", "sel1"}, {"icm", "push"}});
    agents.updateAgent(qor::string("a1"));
    Softphone::PushProcessorHost host(engine.context);

    std::vector<std::string> heard;
    host.setRelayListeners([&](const qor::string& s) { heard.push_back("missed " + test::text(s)); },
                           [&](const qor::string& s) { heard.push_back("messages " + test::text(s)); });
    agents.pushedMessagesArrived(qor::string("sel1"));
    EXPECT_EQ(heard, std::vector<std::string>{"messages sel1"}) << "after the relay's pending messages were handled";
    EXPECT_FALSE(host.takeRelayMissedCall("sel1")) << "no relay client, no missed call";
    EXPECT_EQ(test::text(host.setVoicemail("SEL1", {3, 1, true, qor::string("vm")})), "a1");
    EXPECT_TRUE(host.setVoicemail("nobody", {}).empty());
    const Registrator::Account* account = host.findAccount("a1");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->incomingCallsMode, Softphone::IncomingCallsMode::push);
    EXPECT_TRUE(host.collectPushedCall("nobody", qor::string("sip:bob@x"), {}, {}, qor::string("p1")).empty());
    EXPECT_FALSE(
        host.reportPushTest("nobody", qor::string("1"), [](const PushNotificationCompletionInfo&) { FAIL(); }));
    EXPECT_FALSE(host.collectRelayMessages("nobody", [](bool, int32_t) { FAIL(); }));
    host.setRelayListeners({}, {});
    agents.pushedMessagesArrived(qor::string("sel1"));
    EXPECT_EQ(heard.size(), 1u);
    agents.removeAccount(qor::string("a1"));
    agents.sweepDeadAgents();
}
} // namespace
