#include "Registrator_TestScheduling.h"

#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;

constexpr const char* canceling = "AgentWithRegistration::canceling reconnect\n";
constexpr const char* skipped = "AgentWithRegistration::attemptRegister, SKIP - push handshake\n";
constexpr const char* preRegComplete = "Agent:\nPre-reg action complete\n";

std::string decisionLine(const char* will, bool background, bool active, bool keepAwake)
{
    return std::string("account Alice ") + will + " register, bg=" + (background ? "1" : "0") +
           ", active=" + (active ? "1" : "0") + ", keepAwake=" + (keepAwake ? "1" : "0") + "\n";
}

class Scheduling : public ::testing::Test
{
protected:
    std::unique_ptr<SchedulingAgent> makeAgent(const std::string& icm = "keepAwake", const Values& values = {})
    {
        Values all = values;
        all.emplace_back("title", "Alice");
        all.emplace_back("icm", icm);
        account = std::make_unique<Account>(engine.account("a1", all));
        auto agent = std::make_unique<SchedulingAgent>(engine, *account);
        notifications.attach(*agent);
        return agent;
    }
    int stateNotifications() const
    {
        return int(std::count(notifications.entries.begin(), notifications.entries.end(), "state a1"));
    }
    // Runs the next reconnect's wait: nothing a millisecond before its end, one new attempt at it.
    void expectReconnectAfter(SchedulingAgent& agent, int32_t delay)
    {
        const int before = agent.aboutToRegisterCalls;
        engine.advance(std::chrono::milliseconds(delay - 1));
        EXPECT_EQ(agent.aboutToRegisterCalls, before) << delay;
        engine.advance(1ms);
        EXPECT_EQ(agent.aboutToRegisterCalls, before + 1) << delay;
    }

    SchedulingEngine engine;
    NotificationLog notifications;
    std::unique_ptr<Account> account;
};

// A second refresh with the same decision and application state does nothing, except for a keep-awake account
// in the background and for an agent in Error, which try again each time.
TEST_F(Scheduling, ARefreshWithoutChangeRetriesOnlyKeepAwakeInTheBackgroundOrAfterAnError)
{
    const struct
    {
        const char* icm;
        bool background;
        AgentState state;
        bool again;
    } cases[] = {
        {"push", true, AgentState::NotRegistered, false},  {"push", true, AgentState::Registered, false},
        {"keepAwake", true, AgentState::Registered, true}, {"keepAwake", false, AgentState::Registered, false},
        {"push", false, AgentState::Error, true},          {"keepAwake", true, AgentState::Error, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.icm) + (c.background ? " background " : " foreground ") + text(stateName(c.state)));
        engine.context.setInBackground(c.background);
        engine.context.setActive(!c.background);
        std::unique_ptr<SchedulingAgent> agent = makeAgent(c.icm);
        agent->refresh();
        EXPECT_EQ(engine.logged(decisionLine("WILL", c.background, !c.background, c.icm == std::string("keepAwake"))),
                  1);
        EXPECT_TRUE(agent->shouldRegister());
        EXPECT_EQ(agent->registers, 1);
        EXPECT_EQ(agent->aboutToRegisterCalls, 1);
        EXPECT_NEAR(agent->lastReregisterTime(), qor::time::absolute_time::now(), 1.0);

        agent->state = c.state;
        agent->refresh();
        agent->refresh();
        EXPECT_EQ(agent->registers, c.again ? 3 : 1);
        EXPECT_EQ(agent->unregisters, 0);
        engine.recorder.clear();
    }
}

TEST_F(Scheduling, TheApplicationStateOrAChangedAccountMakesTheAgentDecideAgain)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent("push");
    agent->refresh();
    EXPECT_EQ(agent->registers, 1);

    engine.context.setInBackground(false);
    engine.context.setActive(true);
    agent->refresh();
    EXPECT_EQ(engine.logged(decisionLine("WILL", false, true, false)), 1);
    EXPECT_EQ(agent->registers, 2);
    agent->refresh();
    EXPECT_EQ(agent->registers, 2);

    // The same account again is no change.
    EXPECT_TRUE(agent->updateAccount(*account));
    EXPECT_EQ(agent->registers, 2);
    Account changed = engine.account("a1", {{"title", "Alice"}, {"icm", "push"}, {"displayName", "A"}});
    EXPECT_TRUE(agent->updateAccount(changed));
    EXPECT_EQ(agent->registers, 3);
    agent->refresh();
    EXPECT_EQ(agent->registers, 3);
}

// Turning to "won't" cancels the pending reconnect, tells the relay and unregisters; the state is announced at
// once only when nothing is left to report later.
TEST_F(Scheduling, ADecisionNotToRegisterUnregistersAndNotifiesOnlyWhenNothingIsPending)
{
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        std::unique_ptr<SchedulingAgent> agent = makeAgent();
        agent->refresh();
        agent->scheduleReconnect();
        agent->scheduleReconnect();
        ASSERT_TRUE(agent->reconnectPending());
        engine.run();
        notifications.entries.clear();

        agent->unregisterPending = pending;
        engine.controller.registers = false;
        engine.recorder.clear();
        agent->refresh();
        EXPECT_EQ(engine.schedulingLines(),
                  std::vector<std::string>({decisionLine("won't", true, false, true), canceling}));
        EXPECT_FALSE(agent->shouldRegister());
        EXPECT_FALSE(agent->reconnectPending());
        EXPECT_EQ(agent->reconnectIndex(), 0);
        EXPECT_EQ(agent->willUnregisterCalls, 1);
        EXPECT_EQ(agent->unregisters, 1);
        engine.run();
        EXPECT_EQ(stateNotifications(), pending ? 0 : 1);
        // The cancelled reconnect never runs.
        engine.advance(30s);
        EXPECT_EQ(agent->registers, 1);

        // Without a reconnect pending nothing is cancelled, and a second "won't" refresh does nothing.
        agent->refresh();
        EXPECT_EQ(agent->unregisters, 1);
        engine.controller.registers = true;
        engine.recorder.clear();
    }
}

TEST_F(Scheduling, ConsecutiveFailuresWaitTheReconnectTableAndStayAtItsLastDelay)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent();
    agent->refresh();
    const int32_t delays[] = {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 20000, 20000, 20000};
    for (const int32_t delay : delays) {
        EXPECT_TRUE(agent->scheduleReconnect());
        EXPECT_EQ(engine.logged("AgentWithRegistration::scheduling reconnect with timeout of " + std::to_string(delay) +
                                " ms\n"),
                  1)
            << delay;
        engine.recorder.clear();
        expectReconnectAfter(*agent, delay);
        EXPECT_FALSE(agent->reconnectPending());
    }
    EXPECT_EQ(agent->registers, 1 + int(std::size(delays)));
}

TEST_F(Scheduling, AReconnectWhilePendingMovesTheTableOnAndRunsOnce)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent();
    agent->refresh();
    EXPECT_TRUE(agent->scheduleReconnect());
    EXPECT_FALSE(agent->scheduleReconnect());
    EXPECT_EQ(agent->reconnectIndex(), 2);
    expectReconnectAfter(*agent, 500);
    engine.advance(10s);
    EXPECT_EQ(agent->registers, 2);
    EXPECT_TRUE(agent->scheduleReconnect());
    expectReconnectAfter(*agent, 2000);
}

// Cancelling, unregistering and a "won't" decision each start the table over.
TEST_F(Scheduling, CancelUnregisterAndAWontDecisionStartTheTableOver)
{
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        std::unique_ptr<SchedulingAgent> agent = makeAgent();
        agent->refresh();
        for (int i = 0; i < 4; ++i)
            agent->scheduleReconnect();
        ASSERT_EQ(agent->reconnectIndex(), 4);
        switch (way) {
        case 0:
            EXPECT_TRUE(agent->cancelReconnect());
            EXPECT_FALSE(agent->cancelReconnect());
            break;
        case 1:
            EXPECT_FALSE(agent->unregister());
            break;
        case 2:
            engine.controller.registers = false;
            agent->refresh();
            engine.controller.registers = true;
            agent->refresh();
            break;
        }
        EXPECT_EQ(agent->reconnectIndex(), 0);
        EXPECT_FALSE(agent->reconnectPending());
        EXPECT_TRUE(agent->scheduleReconnect());
        expectReconnectAfter(*agent, 500);
    }
}

// What fell due while the machine slept runs once at the wake; a shorter sleep inside the wait counts towards it.
TEST_F(Scheduling, AReconnectDueDuringASleepRunsOnceAtTheWake)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent();
    agent->refresh();
    for (const int32_t delay : {500, 1000, 2000}) {
        agent->scheduleReconnect();
        engine.advance(std::chrono::milliseconds(delay));
    }
    const int before = agent->aboutToRegisterCalls;
    agent->scheduleReconnect();
    engine.sip.clock.sleep(10min);
    EXPECT_EQ(agent->aboutToRegisterCalls, before + 1);
    engine.advance(1h);
    EXPECT_EQ(agent->aboutToRegisterCalls, before + 1);

    agent->scheduleReconnect();
    engine.sip.clock.sleep(1s);
    EXPECT_EQ(agent->aboutToRegisterCalls, before + 1);
    expectReconnectAfter(*agent, 3000);
}

// A push account in the handshake holds its REGISTER back until the relay answers that it does not hold the
// account; other accounts and other states send it.
TEST_F(Scheduling, ThePushHandshakeHoldsTheRegisterBack)
{
    const struct
    {
        const char* icm;
        AgentState state;
        bool sent;
    } cases[] = {
        {"push", AgentState::PushHandshake, false},
        {"localPush", AgentState::PushHandshake, false},
        {"keepAwake", AgentState::PushHandshake, true},
        {"push", AgentState::NotRegistered, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.icm) + " " + text(stateName(c.state)));
        std::unique_ptr<SchedulingAgent> agent = makeAgent(c.icm);
        agent->state = c.state;
        agent->refresh();
        EXPECT_EQ(agent->registers, c.sent ? 1 : 0);
        EXPECT_EQ(engine.logged(skipped), c.sent ? 0 : 1);
        EXPECT_EQ(engine.logged("AgentWithRegistration::attemptRegister() - reregister\n"), c.sent ? 1 : 0);
        engine.recorder.clear();
    }

    std::unique_ptr<SchedulingAgent> agent = makeAgent("push");
    agent->handshakeWhileRelayUnsure = true;
    agent->refresh();
    EXPECT_EQ(agent->getCurrentState(), AgentState::PushHandshake);
    EXPECT_EQ(agent->registers, 0);
    engine.run();
    notifications.entries.clear();
    agent->setRelayState(NuvelRegState::NuvelNotRegistered);
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(agent->registers, 1);
    engine.run();
    EXPECT_EQ(stateNotifications(), 1);
    // Already registering: not again.
    agent->state = AgentState::Registering;
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(agent->registers, 1);
    // Other relay states send nothing.
    agent->state = AgentState::NotRegistered;
    agent->setRelayState(NuvelRegState::None);
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(agent->registers, 1);
    engine.run();
    EXPECT_EQ(stateNotifications(), 3);
}

// While the relay may still hold the account during the handshake, the announcement is repeated with growing
// delays and without limit; a "not registered" answer starts the delays over.
TEST_F(Scheduling, AboutToRegisterIsRetriedWithGrowingDelaysWithoutLimit)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent("push");
    agent->handshakeWhileRelayUnsure = true;
    agent->setRelayState(NuvelRegState::NuvelPossiblyRegistered);
    agent->refresh();
    ASSERT_EQ(agent->getCurrentState(), AgentState::PushHandshake);
    EXPECT_EQ(agent->aboutToRegisterCalls, 1);
    for (const int32_t delay : {500, 750, 1125, 1687, 2531, 3796, 5695, 8542, 8542, 8542}) {
        agent->onNuvelRegStateChanged();
        expectReconnectAfter(*agent, delay);
    }
    EXPECT_EQ(agent->registers, 0);

    agent->setRelayState(NuvelRegState::NuvelNotRegistered);
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(agent->registers, 1);
    agent->setRelayState(NuvelRegState::NuvelPossiblyRegistered);
    agent->onNuvelRegStateChanged();
    expectReconnectAfter(*agent, 500);

    // Registered after all: the agent refreshes and the delays start over.
    agent->handshakeWhileRelayUnsure = false;
    agent->state = AgentState::Registered;
    const int asked = engine.controller.canRegisterCalls;
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(engine.controller.canRegisterCalls, asked + 1);
    agent->handshakeWhileRelayUnsure = true;
    agent->onNuvelRegStateChanged();
    expectReconnectAfter(*agent, 500);
    EXPECT_EQ(engine.controller.canRegisterCalls, asked + 1);
}

TEST_F(Scheduling, ARegistrationStepWithoutADecisionToRegisterOnlyLogs)
{
    std::unique_ptr<SchedulingAgent> agent = makeAgent();
    agent->reregister();
    EXPECT_EQ(engine.schedulingLines(), std::vector<std::string>({"AgentWithRegistration::reregister()\n"}));
    EXPECT_EQ(agent->aboutToRegisterCalls, 0);
    EXPECT_EQ(agent->registers, 0);
    EXPECT_EQ(agent->lastReregisterTime(), 0);
    // Without a relay part nothing is announced.
    agent->withNuvel = false;
    agent->refresh();
    agent->unregister();
    EXPECT_EQ(agent->registers, 1);
    EXPECT_EQ(agent->aboutToRegisterCalls, 0);
    EXPECT_EQ(agent->willUnregisterCalls, 0);
}

// Under "required" without a fix the wait fails and nothing is sent; the first valid fix then registers.
TEST_F(Scheduling, ARequiredLocationHoldsTheRegistrationUntilTheFirstValidFix)
{
    engine.setLocationPolicy("required");
    engine.context.getPreferenceKeys()->regLocationPolicyIntervalSeconds.setString("45");
    std::unique_ptr<SchedulingAgent> agent = makeAgent("push");
    agent->refresh();
    ASSERT_TRUE(engine.locations->subscribed(agent->schedulingOwner()));
    EXPECT_EQ(engine.locations->subscriptions[agent->schedulingOwner()].interval, 45);
    EXPECT_TRUE(agent->preRegActionsRunning());
    EXPECT_EQ(agent->aboutToRegisterCalls, 1);
    // The wait holds the REGISTER back, also when the relay answers meanwhile.
    agent->setRelayState(NuvelRegState::NuvelNotRegistered);
    agent->onNuvelRegStateChanged();
    EXPECT_EQ(agent->registers, 0);
    engine.run();
    notifications.entries.clear();

    engine.advance(15s);
    EXPECT_EQ(engine.logged(preRegComplete), 1);
    EXPECT_FALSE(agent->preRegActionsRunning());
    EXPECT_TRUE(agent->preRegActionFailed());
    EXPECT_EQ(agent->registers, 0);
    EXPECT_EQ(stateNotifications(), 1);
    engine.advance(1min);
    EXPECT_EQ(agent->registers, 0);

    // Invalid fixes do not count.
    engine.locations->deliver(locationFix(-91, 0));
    engine.locations->deliver({});
    EXPECT_EQ(agent->aboutToRegisterCalls, 1);
    engine.locations->deliver(locationFix(45, 90));
    EXPECT_EQ(engine.logged("account Alice got valid location and WILL register, bg=1, active=0, keepAwake=0\n"), 1);
    ASSERT_TRUE(agent->location.has_value());
    EXPECT_EQ(agent->aboutToRegisterCalls, 2);
    ASSERT_TRUE(agent->preRegActionsRunning());
    engine.locations->last = locationFix(45, 90);
    engine.advance(1s);
    EXPECT_EQ(agent->registers, 1);
    EXPECT_FALSE(agent->preRegActionFailed());
    // Later fixes change the agent's location only.
    engine.locations->deliver(locationFix(46, 91));
    EXPECT_EQ(agent->location->latitude, 46);
    EXPECT_EQ(agent->aboutToRegisterCalls, 2);

    // No decision to register, or the policy "none": no subscription.
    engine.controller.registers = false;
    agent->refresh();
    EXPECT_FALSE(engine.locations->subscribed(agent->schedulingOwner()));
    engine.controller.registers = true;
    engine.setLocationPolicy("none");
    agent->refresh();
    EXPECT_FALSE(engine.locations->subscribed(agent->schedulingOwner()));
    EXPECT_EQ(agent->registers, 2);
}

// The first valid fix registers a keep-awake account whatever its state, other accounts only while neither
// registered nor registering; an agent that had a fix already is left alone.
TEST_F(Scheduling, TheFirstValidFixRegistersAccordingToTheModeAndState)
{
    const struct
    {
        const char* icm;
        AgentState state;
        bool hadFix;
        bool registers;
    } cases[] = {
        {"keepAwake", AgentState::Registered, false, true},    {"keepAwake", AgentState::Registering, false, true},
        {"push", AgentState::Registered, false, false},        {"push", AgentState::Registering, false, false},
        {"push", AgentState::NotRegistered, false, true},      {"push", AgentState::Error, false, true},
        {"keepAwake", AgentState::NotRegistered, true, false},
    };
    engine.setLocationPolicy("optional");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.icm) + " " + text(stateName(c.state)) + (c.hadFix ? " had a fix" : ""));
        std::unique_ptr<SchedulingAgent> agent = makeAgent(c.icm);
        agent->refresh();
        // The first wait ends on an empty notification.
        engine.locations->deliver({});
        engine.run();
        ASSERT_EQ(agent->registers, 1);
        agent->state = c.state;
        agent->location = c.hadFix ? locationFix(1, 1) : qor::optional<Softphone::Location>();
        engine.locations->deliver(locationFix(2, 2));
        EXPECT_EQ(agent->location->latitude, 2);
        EXPECT_EQ(agent->aboutToRegisterCalls, c.registers ? 2 : 1);
        engine.locations->deliver({});
        engine.run();
        EXPECT_EQ(agent->registers, c.registers ? 2 : 1);
    }
}

// Destroying an agent with a reconnect, a relay retry and a notification pending leaves nothing to run, also
// when its class leaves the unregistration to the scheduling part.
TEST_F(Scheduling, ADestroyedAgentLeavesNothingBehind)
{
    engine.setLocationPolicy("required");
    for (const bool unregisters : {true, false}) {
        SCOPED_TRACE(unregisters);
        std::unique_ptr<SchedulingAgent> agent = makeAgent("push");
        agent->unregisterWhenDestroyed = unregisters;
        agent->handshakeWhileRelayUnsure = true;
        agent->setRelayState(NuvelRegState::NuvelPossiblyRegistered);
        agent->refresh();
        agent->onNuvelRegStateChanged();
        agent->scheduleReconnect();
        ASSERT_TRUE(agent->preRegActionsRunning());
        agent.reset();
        EXPECT_TRUE(engine.locations->subscriptions.empty());
        engine.advance(1min);
        EXPECT_TRUE(notifications.entries.empty());
    }
}
} // namespace
