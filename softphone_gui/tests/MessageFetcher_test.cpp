// The message fetcher over the engine's agents collection with one account whose incoming transport the test
// scripts: the timer's period by application state and settings, the periods that leave the timer off, what a tick
// does with and without a transport to ask, and the fetch's completion, dropped with a later fetch or the fetcher.
#include "EngineLogSink.h"
#include "Registrator_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"

#include "Conversations/MessageFetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::FakeIncomingTransport;
using Registrator::test::FakeMessagingFactory;

// An incoming transport whose queued requests the test sets.
class ScriptedIncoming final : public FakeIncomingTransport
{
public:
    using FakeIncomingTransport::FakeIncomingTransport;
    // A tick consults this before it fetches: while it returns true, the tick is logged but no
    // fetch starts. The value changes only when a test sets it, so a started fetch does not make
    // it true by itself.
    bool isFetchPending() const override { return pending; }
    bool pending = false;
};

// Makes the scripted transport for every account.
class ScriptedFactory final : public FakeMessagingFactory
{
public:
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice&,
                                                                                Registrator::AgentBase&) override
    {
        // The returned auto_ptr owns the transport; `made` only observes it, so that a test can
        // reach the transport after the agent has taken it. A further call overwrites `made`,
        // which then points to the latest transport.
        made = new ScriptedIncoming(journal, "incoming", incoming);
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(made);
    }
    ScriptedIncoming* made = nullptr;
};

const char* const activeLine = "MessageFetcher: Application Become Active, starting timer at ";
const char* const inactiveLine = "MessageFetcher: Application Become InActive, starting timer at ";
const char* const tickLine = "MessageFetcher: Fetch Timer Ticked";
const char* const goingLine = "MessageFetcher: Going To Fetch Messages Via MessageFetcher";
const char* const successLine = "MessageFetcher: MessageFetcher: Successfully Fetched Messages";
const char* const failureLine = "MessageFetcher: Error occured while fetching messages";
const char* const offLine = "MessageFetcher: Period ";

class MessageFetcherTest : public ::testing::Test
{
protected:
    MessageFetcherTest()
    {
        Logging::setEnabled(true);
        // The shared_ptr takes ownership of the sink, while the raw member stays for reading the
        // lines. It may be used only as long as the log holds the sink, that is until the
        // destructor clears it.
        Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        factory.incoming = FakeMessagingFactory::http;
        // Set before an account exists, because the agent makes its transport through this
        // delegate. The factory is declared ahead of the engine and so is destroyed after it,
        // which keeps the pointer valid for the engine's whole life.
        engine.context.messaging->delegate = &factory;
    }
    ~MessageFetcherTest() override
    {
        // The root goes first, while the sink is still installed and the engine it was built over
        // still exists. Clearing the sink afterwards gives up the log's share of it.
        root = {};
        Logging::setCustomSink({});
    }

    // Account a1, active, with the configuration values, its agent and transport made; then the SDK root over the
    // engine.
    void addAccount(const Registrator::test::Values& values = {})
    {
        engine.storeAccount("a1", values);
        engine.settings().setActiveAccount("a1");
        // Runs after the account and the active choice are stored, since the agents are brought up
        // to date from those settings. A test that stores an account without this call has no
        // agent for it.
        engine.context.getAgents()->updateAll();
        // The agent makes its transport when first asked.
        EXPECT_NE(engine.context.getAgents()->getIncomingTransport("a1"), nullptr);
        EXPECT_NE(factory.made, nullptr);
        root = qor::auto_ptr<Softphone::Implementation>(new Softphone::Implementation(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
    }
    std::vector<std::string> logged(const std::string& start) const { return sink->logged(start); }
    size_t count(const std::string& line) const { return logged(line).size(); }
    // Valid only after addAccount, which makes the agent create the transport; before that `made`
    // is null.
    ScriptedIncoming& transport() { return *factory.made; }

    softphone_test::OffscreenApplication offscreen;
    ScriptedFactory factory;
    Registrator::test::Engine engine;
    qor::auto_ptr<Softphone::Implementation> root;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
};

TEST_F(MessageFetcherTest, TheTimerFollowsTheApplicationStateAtTheSettingsPeriods)
{
    addAccount();
    MessageFetcher fetcher;
    EXPECT_EQ(count("MessageFetcher: MessageFetcher Instance Initialized"), 1u);
    // Construction already handles the application's current state once, before the test reports
    // any state itself.
    EXPECT_EQ(count("MessageFetcher: Application State Changed"), 1u);

    fetcher.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    EXPECT_FALSE(fetcher.fetchTimer().isSingleShot());
    EXPECT_EQ(fetcher.fetchTimer().interval(), 8000);
    EXPECT_EQ(logged(activeLine).back(), std::string(activeLine) + "8000 milliseconds");

    // Hidden leaves the running timer as it was, so the 8000 of the active state must survive.
    // Only the suspended state stops it below.
    fetcher.onApplicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(logged("MessageFetcher: Application Become Hidden, NoOp").size(), 1u);
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    EXPECT_EQ(fetcher.fetchTimer().interval(), 8000);

    fetcher.onApplicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    EXPECT_EQ(fetcher.fetchTimer().interval(), 30000);
    EXPECT_EQ(logged(inactiveLine).back(), std::string(inactiveLine) + "30000 milliseconds");

    fetcher.onApplicationStateChanged(Qt::ApplicationSuspended);
    EXPECT_FALSE(fetcher.fetchTimer().isActive());
    EXPECT_EQ(count("MessageFetcher: Application Become Suspended, stopping timer"), 1u);
    fetcher.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    EXPECT_EQ(fetcher.fetchTimer().interval(), 8000);
    // One from the construction and five from the calls above: active, hidden, inactive, suspended
    // and active again. The no-op for hidden is counted too, since the line is logged for it as
    // well.
    EXPECT_EQ(count("MessageFetcher: Application State Changed"), 6u);
    EXPECT_EQ(count(offLine), 0u);
}

TEST_F(MessageFetcherTest, AStoredConfigurationValueOverridesThePreference)
{
    // The two keys are separate: the first sets the period of the active state, the second that of
    // the inactive one. Different values show that neither is used for the other.
    addAccount({{"genericSmsFetchInterval", "2500"}, {"genericSmsFetchInBackgroundInterval", "12000"}});
    MessageFetcher fetcher;
    fetcher.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(fetcher.fetchTimer().interval(), 2500);
    fetcher.onApplicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(fetcher.fetchTimer().interval(), 12000);
}

// A period of 0 ms would fetch on every pass of the event loop: such periods leave the timer off, and a direct fetch
// still works.
TEST_F(MessageFetcherTest, APeriodThatIsNoPositiveIntStartsNoTimer)
{
    // Each row gives the account's stored value, the preference and the number expected in the
    // log. Text that is no number counts as 0. 99999999999 is above the largest 32-bit int,
    // 2147483647, yet is logged in full, so it must be neither truncated nor wrapped into a usable
    // period.
    const struct
    {
        const char* stored;
        const char* preference;
        const char* shown;
    } rows[] = {
        {"abc", "abc", "0"}, {"0", "", "0"}, {"-5", "", "-5"}, {"99999999999", "", "99999999999"}, {"", "-1", "-1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " " + row.preference);
        // The sink lives for the whole test, so without this the counts of exactly one below would
        // add up from row to row.
        sink->texts.clear();
        if (*row.preference)
            engine.setPreferences({{"genericSmsFetchInterval", row.preference}});
        addAccount({{"genericSmsFetchInterval", row.stored}});
        MessageFetcher fetcher;
        fetcher.onApplicationStateChanged(Qt::ApplicationActive);
        EXPECT_FALSE(fetcher.fetchTimer().isActive());
        // The line announcing the start is logged even though no timer runs; only isActive tells
        // whether it does.
        EXPECT_EQ(logged(activeLine).back(), std::string(activeLine) + row.shown + " milliseconds");
        ASSERT_EQ(count(offLine), 1u);
        EXPECT_EQ(logged(offLine).back(), std::string(offLine) + row.shown +
                                              " of genericSmsFetchInterval is no positive int, periodic fetching "
                                              "is off");
        // A direct fetch does not depend on the period, so it goes through while the timer is off.
        fetcher.fetchPendingMessages();
        EXPECT_EQ(count(goingLine), 1u);
        // Puts the preference back to 8000, so that a row's bad preference does not reach the next
        // row.
        engine.setPreferences({{"genericSmsFetchInterval", "8000"}});
    }
}

TEST_F(MessageFetcherTest, ATickFetchesOnlyThroughAnIdleTransportOfTheActiveAccount)
{
    {
        // No account at all: nothing to ask.
        MessageFetcher fetcher;
        // The tests call the slot directly instead of waiting for the timer, so no event loop has
        // to run and the number of ticks is exact.
        fetcher.onFetchTimerTicked();
        EXPECT_EQ(count(tickLine), 1u);
        EXPECT_EQ(count(goingLine), 0u);
    }
    addAccount();
    MessageFetcher fetcher;
    transport().pending = true;
    fetcher.onFetchTimerTicked();
    // Counts run on through the whole test: one tick without an account and one with the busy
    // transport.
    EXPECT_EQ(count(tickLine), 2u);
    EXPECT_EQ(count(goingLine), 0u);
    EXPECT_TRUE(transport().completions.empty());

    transport().pending = false;
    fetcher.onFetchTimerTicked();
    EXPECT_EQ(count(goingLine), 1u);
    // The fake keeps one completion per fetch it was asked for, so the size tells how many fetches
    // reached the transport.
    ASSERT_EQ(transport().completions.size(), 1u);
    // Calling the kept completion plays the transport's answer. Its first value decides the line:
    // true gives the success line here, false the failure line further down.
    transport().completions.back()({true, 2});
    EXPECT_EQ(count(successLine), 1u);

    fetcher.fetchPendingMessages();
    EXPECT_EQ(count(tickLine), 3u) << "a direct fetch is no tick";
    ASSERT_EQ(transport().completions.size(), 2u);
    transport().completions.back()({false, 0});
    EXPECT_EQ(count(failureLine), 1u);

    // Another active account without an agent: no transport.
    engine.storeAccount("a2");
    // Account a2 is stored without updateAll, so it has no agent. The tick must not fall back to
    // the transport of a1: the two fetches counted below are the idle tick and the direct fetch
    // from before.
    engine.settings().setActiveAccount("a2");
    fetcher.onFetchTimerTicked();
    EXPECT_EQ(count(goingLine), 2u);
    EXPECT_EQ(transport().completions.size(), 2u);
}

TEST_F(MessageFetcherTest, ALaterFetchOrTheFetchersEndSilencesTheEarlierCompletion)
{
    addAccount();
    {
        MessageFetcher fetcher;
        fetcher.onFetchTimerTicked();
        // The transport still says that nothing is pending, so the second tick fetches although
        // the first has not completed. The fetcher then holds the handle of the second fetch only.
        fetcher.onFetchTimerTicked();
        ASSERT_EQ(transport().completions.size(), 2u);
        transport().completions.front()({true, 1});
        EXPECT_EQ(count(successLine), 0u) << "the first handle went with the second fetch";
        // A third fetch, left unanswered, so that its handle is still held when the fetcher is
        // destroyed at the end of this block.
        fetcher.fetchPendingMessages();
    }
    ASSERT_EQ(transport().completions.size(), 3u);
    // The transport belongs to the agent and outlives the fetcher, so a late answer is possible.
    // It must do nothing rather than reach the destroyed object.
    transport().completions.back()({true, 1});
    EXPECT_EQ(count(successLine), 0u) << "the fetcher is gone";
}
} // namespace
