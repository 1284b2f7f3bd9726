// The direct processor over a scripted host: call and message pushes, the kinds it declines, and the background
// registrations of one account or of every push account with their one completion.
#include "PushNotificationProcessor_TestHost.h"
#include "Registrator_TestEngine.h"

#include "PushNotificationProcessor/PushNotificationProcessor_Direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
using Values = Registrator::test::Values;
using test::failed;
using test::newData;
using test::noData;

struct DirectProcessor : test::ProcessorFixture<Direct>
{
    // The account stored with the values and known to the host's agents; `enabled` clear stores it disabled.
    void addAccount(const std::string& id, const Values& values, bool enabled = true)
    {
        Softphone::Account::Xml element = engine.storeAccount(id, values);
        if (!enabled) {
            element.attributes["disabled"] = qor::stable_string::intern("1");
            engine.settings().addOrReplaceAccount(element);
        }
        host.agentAccounts[id] = std::make_unique<Registrator::Account>(element, engine.settings());
    }
};

TEST_F(DirectProcessor, ACallPushGoesToTheAccountsAgentOrIsLoggedForNoAccount)
{
    EXPECT_EQ(test::text(processor->typeName()), "pnpDirect");
    // Held: dropping the handle would silence the completion.
    Handle known = push(
        payload({{"s", "sel1"}, {"c", "sip:bob@example.com"}, {"id", "p1"}, {"displayName", "Bob"}, {"m", "audio"}}));
    EXPECT_TRUE(known);
    EXPECT_EQ(host.journal.back(), "announce call sel1 sip:bob@example.com audio Bob p1");
    EXPECT_TRUE(logged(recorder, "Direct::handlePushNotificationForCall: handled by account a1\n"));
    EXPECT_FALSE(push(payload({{"s", "nobody"}, {"c", "sip:bob@example.com"}})));
    EXPECT_TRUE(logged(recorder, "Direct::handlePushNotificationForCall: Ignoring call push for unknown account\n"));
    run();
    EXPECT_EQ(done, std::vector<int32_t>{newData});
}

TEST_F(DirectProcessor, AMessagePushCompletesWithTheFetchsResult)
{
    struct Case
    {
        FetchInfo fetch;
        int32_t expected;
    };
    for (const Case& c : {Case{{true, 0}, noData}, Case{{true, 3}, newData}, Case{{false, 0}, failed}}) {
        SCOPED_TRACE(c.fetch.count);
        done.clear();
        Handle handle = push(payload({{"sm", "sel1"}}));
        ASSERT_TRUE(handle);
        ScriptedHost::answer(host.fetched, c.fetch);
        run();
        EXPECT_EQ(done, std::vector<int32_t>{c.expected});
    }
    done.clear();
    EXPECT_FALSE(push(payload({{"sm", "nobody"}})));
    run();
    EXPECT_TRUE(done.empty());
}

TEST_F(DirectProcessor, PushTestsAboutToExpireAndVoicemailAreDeclinedAndOtherPushesCount)
{
    for (const auto& declined :
         {payload({{"pushId", "1"}, {"s", "sel1"}}), payload({{"type", "about-to-expire"}, {"sn", "sel1"}}),
          payload({{"svm", "sel1"}, {"new", "2"}})})
        EXPECT_FALSE(push(declined));
    run();
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(host.journal.empty()) << "nothing reached the agents";
    Handle other = push(payload({{"s", "sel1"}}));
    EXPECT_TRUE(other);
    run();
    EXPECT_EQ(done, std::vector<int32_t>{newData});
}

TEST_F(DirectProcessor, OneAccountRegistersInTheBackgroundForItsSelector)
{
    Handle none = processor->makeAccountRegisterInBackgroundForNext(qor::string("nobody"), 30, 60, journalled());
    EXPECT_FALSE(none);
    EXPECT_EQ(host.updates, 0);

    for (bool registered : {true, false}) {
        Handle handle = processor->makeAccountRegisterInBackgroundForNext(qor::string("sel1"), 30, 60, journalled());
        ASSERT_TRUE(handle);
        EXPECT_EQ(host.journal.back(), "background a1 30 60");
        ScriptedHost::answer(host.background["a1"], registered);
    }
    EXPECT_EQ(done, (std::vector<int32_t>{newData, failed}));
    EXPECT_EQ(host.updates, 2);
}

TEST_F(DirectProcessor, ThePushAccountsRegisterInTheBackgroundAndDoneComesOnceAfterTheLast)
{
    engine.setPreferences({{"icm", "push"}});
    addAccount("p1", {{"icm", "push"}});
    addAccount("p2", {{"icm", "localPush"}});
    addAccount("k", {{"icm", "keepAwake"}});
    addAccount("o", {{"icm", "off"}});
    addAccount("auto", {{"icm", "auto"}});
    addAccount("off", {{"icm", "push"}}, false);
    engine.storeAccount("noAgent", {{"icm", "push"}});

    struct Case
    {
        bool first;
        bool second;
        bool third;
        int32_t expected;
    };
    for (const Case& c : {Case{false, true, false, newData}, Case{false, false, false, failed}}) {
        done.clear();
        host.journal.clear();
        Handle handle = processor->makePushAccountsRegisterInBackgroundForNext(20, 90, journalled());
        ASSERT_TRUE(handle);
        std::sort(host.journal.begin(), host.journal.end());
        EXPECT_EQ(host.journal, (test::Journal{"background auto 20 90", "background p1 20 90", "background p2 20 90"}));
        ScriptedHost::answer(host.background["p1"], c.first);
        ScriptedHost::answer(host.background["p2"], c.second);
        EXPECT_TRUE(done.empty()) << "one account has not answered";
        ScriptedHost::answer(host.background["auto"], c.third);
        EXPECT_EQ(done, std::vector<int32_t>{c.expected});
        run();
        EXPECT_EQ(processor->backgroundRequests().size(), 0);
    }
}

TEST_F(DirectProcessor, ADroppedHandleSilencesDoneAndNoPushAccountStartsNothing)
{
    Handle none = processor->makePushAccountsRegisterInBackgroundForNext(20, 90, journalled());
    EXPECT_FALSE(none) << "no push account";
    EXPECT_EQ(processor->backgroundRequests().size(), 0);

    addAccount("p1", {{"icm", "push"}});
    Handle handle = processor->makePushAccountsRegisterInBackgroundForNext(20, 90, journalled());
    ASSERT_TRUE(handle);
    handle.reset();
    EXPECT_EQ(host.journal.back(), "background p1 20 90") << "the registration goes on";
    ScriptedHost::answer(host.background["p1"], true);
    run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(processor->backgroundRequests().size(), 0);
}

TEST_F(DirectProcessor, ARegistrationThatReportsAfterTheProcessorWentReachesNothing)
{
    addAccount("p1", {{"icm", "push"}});
    Handle all = processor->makePushAccountsRegisterInBackgroundForNext(20, 90, journalled());
    qor::callback<void(bool)> first = std::move(host.background["p1"]);
    Handle one = processor->makeAccountRegisterInBackgroundForNext(qor::string("sel1"), 30, 60, journalled());
    qor::callback<void(bool)> second = std::move(host.background["a1"]);
    Handle message = push(payload({{"sm", "sel1"}}));
    ScriptedHost::FetchCompletion fetch = std::move(host.fetched);
    processor.reset();
    first(true);
    second(true);
    fetch(FetchInfo{true, 1});
    run();
    EXPECT_TRUE(done.empty());
}

// The context's processor slot, so that a test can have the context make its processor again.
struct ProcessorSlot : Softphone::Context
{
    static qor::shared_ptr<Processor> Softphone::Context::*slot() { return &ProcessorSlot::mPushProcessor; }
};

TEST(PushProcessorChoice, TheContextMakesTheDirectProcessorOnlyWhileTheRelayIsDisabled)
{
    struct Case
    {
        const char* disabled;
        const char* expected;
    };
    for (const Case& c : {Case{"0", "pnpNuvel"}, Case{"ON", "pnpDirect"}, Case{"1", "pnpDirect"}}) {
        SCOPED_TRACE(c.disabled);
        Registrator::test::Engine engine;
        engine.setPreferences({{"nuvelDisabled", c.disabled}});
        engine.context.*ProcessorSlot::slot() = {};
        engine.context.createPushNotificationProcessors();
        const auto* processor = dynamic_cast<const Base*>(engine.context.getPushNotificationProcessor().get());
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(test::text(processor->typeName()), c.expected);
    }
}
} // namespace
