// The notifications and push sub-interfaces over the test engine: the missed-call badge and its observer, the push
// tokens and their log lines, the pushes handed to the processor with their payloads logged masked, the push tests,
// and the relay processor's push-test callback that lasts as long as the push object.
#include "Interface_TestEngine.h"
#include "qor_test_incidents.h"

#include "Interface/Softphone_Implementation.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "Softphone/Softphone_Badges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;

// The log lines that hold the text.
int logged(const qor_test::incident_recorder& recorder, const std::string& part)
{
    int found = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        found += entry.message.find(part) != std::string::npos ? 1 : 0;
    return found;
}

int told(const Journal& journal, const std::string& line)
{
    int count = 0;
    for (const std::string& entry : journal)
        count += entry == line ? 1 : 0;
    return count;
}

qor::xml::tree xml(const std::string& source)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(source.data(), int32_t(source.size())))) << source;
    return out;
}

TEST(SoftphoneImplementationNotifications, TheMissedCallBadgeIsTheCallsChannelAndEveryChangeIsTold)
{
    SdkEngine sdk;
    Softphone::Instance::Notifications& notifications = *sdk.root->notifications;
    Softphone::BadgeManager& badges = *sdk.engine.context.getBadgeManager();
    EXPECT_EQ(notifications.missedCallBadge(), 0u);
    notifications.resetMissedCallBadge();
    EXPECT_EQ(told(sdk.journal, "observer onBadgeCountChanged"), 0) << "an empty channel tells nobody";

    badges.set({qor::string("calls"), qor::string("a1")}, {3, {}});
    badges.set({qor::string("calls"), qor::string("a2")}, {4, {}});
    badges.set({qor::string("msgs"), qor::string()}, {5, {}});
    EXPECT_EQ(notifications.missedCallBadge(), 7u);
    EXPECT_EQ(told(sdk.journal, "observer onBadgeCountChanged"), 3);
    notifications.resetMissedCallBadge();
    EXPECT_EQ(notifications.missedCallBadge(), 0u);
    EXPECT_EQ(badges.count("msgs", ""), 5);
    EXPECT_EQ(told(sdk.journal, "observer onBadgeCountChanged"), 4);

    sdk.root = {};
    badges.set({qor::string("calls"), qor::string("a1")}, {1, {}});
    EXPECT_EQ(told(sdk.journal, "observer onBadgeCountChanged"), 4) << "the observer went with the sub-interface";
}

TEST(SoftphoneImplementationNotifications, TokensAreStoredForTheirTypeAndLoggedWithItsName)
{
    SdkEngine sdk;
    Softphone::Instance::Notifications::Push& push = *sdk.root->notifications->push;
    qor_test::incident_recorder recorder;
    const char bytes[] = {'\x01', '\x02', '\xff'};
    push.setRegistrationId(qor::array_const_ref<char>(bytes, 3), Softphone::PushToken::Usage::All);
    EXPECT_EQ(logged(recorder, "PUSH NOTIFICATION\n\tregistration ID set to AQL/ for All"), 1);
    EXPECT_EQ(text(sdk.engine.context.Softphone::Context::getPushTokens().incomingCall.token), "AQL/");
    EXPECT_EQ(text(sdk.engine.context.Softphone::Context::getPushTokens().other.token), "AQL/");

    push.setRegistrationId("other", Softphone::PushToken::Usage::Other);
    EXPECT_EQ(text(sdk.engine.context.Softphone::Context::getPushTokens().incomingCall.token), "AQL/");
    EXPECT_EQ(text(sdk.engine.context.Softphone::Context::getPushTokens().other.token), "b3RoZXI=");

    push.setRegistrationId("seven", Softphone::PushToken::Usage(7));
    EXPECT_EQ(logged(recorder, "registration ID set to c2V2ZW4= for Unknown"), 1);
    EXPECT_EQ(text(sdk.engine.context.Softphone::Context::getPushTokens().other.token), "b3RoZXI=")
        << "no slot for an unknown type";
}

TEST(SoftphoneImplementationNotifications, PushesReachTheProcessorWithTheirSecretsMaskedInTheLog)
{
    SdkEngine sdk;
    Softphone::Instance::Notifications::Push& push = *sdk.root->notifications->push;
    qor_test::incident_recorder recorder;
    std::vector<int32_t> done;
    sdk.engine.context.startsReprovisioning = true;
    const qor::xml::tree other =
        xml("<p><type>reprovision</type><s_ex>sel1</s_ex><password>hunter2</password><Token>t0k</Token></p>");
    qor::auto_ptr<qor::handle> handle =
        push.handle(other, Softphone::PushToken::Usage::IncomingCall,
                    [&](const Softphone::PushNotificationProcessor::PushNotificationCompletionInfo& info) {
                        done.push_back(info.result);
                    });
    EXPECT_TRUE(handle) << "the processor answers on a later turn";
    EXPECT_EQ(logged(recorder, "PUSH NOTIFICATION\n\treceived IncomingCall notification:\n"), 1);
    EXPECT_EQ(logged(recorder, "<password>*****</password>"), 1);
    EXPECT_EQ(logged(recorder, "<Token>*****</Token>"), 1);
    EXPECT_EQ(logged(recorder, "hunter2"), 0);
    EXPECT_EQ(logged(recorder, "t0k"), 0);
    EXPECT_TRUE(done.empty());
    sdk.engine.context.reprovisioned();
    sdk.engine.run();
    EXPECT_EQ(done, std::vector<int32_t>{Softphone::PushNotificationProcessor::PushNotificationCompletionInfo::NoData});

    const qor::xml::tree broken = xml("<p><json>{not json</json></p>");
    EXPECT_FALSE(push.handle(broken, Softphone::PushToken::Usage::Other,
                             [&](const Softphone::PushNotificationProcessor::PushNotificationCompletionInfo& info) {
                                 done.push_back(info.result);
                             }));
    EXPECT_EQ(done.back(), Softphone::PushNotificationProcessor::PushNotificationCompletionInfo::Failed);

    EXPECT_TRUE(push.handleLegacy(other));
    EXPECT_EQ(logged(recorder, "PUSH NOTIFICATION\n\treceived notification:\n"), 1);
    EXPECT_FALSE(push.handleLegacy(broken)) << "no handle from the processor";
    sdk.engine.run();
}

TEST(SoftphoneImplementationNotifications, ParsedPushMessagesAndPushTestsReachTheObserverWhileThePushObjectLives)
{
    SdkEngine sdk;
    sdk.addAccount("a1", {{"selector", "sel1"}});
    Softphone::Instance::Notifications::Push& push = *sdk.root->notifications->push;
    push.handle(xml(R"(<p><json>{"type":"CustomTextMessage","version":1,"notification":{"from":"x"}}</json></p>)"),
                Softphone::PushToken::Usage::Other, {});
    EXPECT_EQ(told(sdk.journal, "observer onPushMessage"), 1);

    EXPECT_FALSE(push.schedulePushTest("nobody", 30));
    sdk.engine.run();

    const qor::xml::tree test = xml("<p><pushId>p1</pushId><s>sel9</s></p>");
    qor::auto_ptr<qor::handle> handle = push.handle(test, Softphone::PushToken::Usage::Other, {});
    EXPECT_EQ(told(sdk.journal, "observer onPushTestArrived"), 1);
    handle = {};
    sdk.engine.run();
    for (const std::string& line : sdk.journal)
        EXPECT_EQ(line.find("onPushTestScheduled"), std::string::npos) << line;

    auto* relay = dynamic_cast<Softphone::PushNotificationProcessor::Base*>(
        sdk.engine.context.getPushNotificationProcessor().get());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(text(relay->typeName()), "pnpNuvel");
    sdk.root = {};
    relay->handlePushNotification(test, Softphone::PushToken::Usage::Other, {});
    sdk.engine.run();
    EXPECT_EQ(told(sdk.journal, "observer onPushTestArrived"), 1) << "the callback went with the push object";
}
TEST(SoftphoneImplementationNotifications, ANotifiedCallIsTrackedOnceAndCountsAsMissed)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    Softphone::Instance::Notifications& notifications = *sdk.root->notifications;
    const Call::CallEventPointer event = notifications.trackCallNotification(
        qor::string("p5"), qor::string("Bob"), qor::string("sip:bob@example.com"), 0, qor::string("a1"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getCallResult(), 2);
    EXPECT_EQ(notifications.missedCallBadge(), 1u) << "through the engine's aggregator";
    EXPECT_FALSE(notifications.trackCallNotification(qor::string("p5"), qor::string("Bob"),
                                                     qor::string("sip:bob@example.com"), 0, qor::string("a1")))
        << "handled already";
    EXPECT_EQ(notifications.missedCallBadge(), 1u);
    sdk.engine.run();
}
} // namespace
