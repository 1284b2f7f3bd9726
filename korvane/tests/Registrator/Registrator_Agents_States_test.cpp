// The agents collection's side of registration states: the relay to the listener, the background windows,
// the location permission, the dead agents and their sweep, and what keeps the engine from quitting.
#include "Registrator_TestAgents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
// Grants what the test says and counts the questions.
struct CountingPermissions : Softphone::PermissionManager
{
    bool isGranted(Softphone::PermissionType type) override
    {
        asked.push_back(int(type));
        return granted;
    }
    qor::auto_ptr<Softphone::PermissionRequest> request(Softphone::PermissionType type,
                                                        qor::callback<void(bool)> completion) override
    {
        requested.push_back(int(type));
        EXPECT_TRUE(completion.empty());
        return qor::auto_ptr<Softphone::PermissionRequest>(new Softphone::PermissionRequest);
    }

    bool granted = false;
    std::vector<int> asked;
    std::vector<int> requested;
};

struct StatesFixture : ::testing::Test
{
    StatesFixture()
    {
        agents.scripted = true;
        agents.setRegistrationStateListener([this](const qor::string& id) { heard.push_back(text(id)); });
    }

    CollectionRegularAgent& add(const std::string& id, const Values& values = {})
    {
        engine.storeAccount(id, values);
        agents.updateAgent(qor::string(test::ref(id)));
        return *agents.made[id];
    }
    // The engine log lines that begin with the text.
    std::vector<std::string> lines(const std::string& start) const
    {
        return collectionLogLinesStartingWith(recorder, start);
    }
    void sweep() { engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds)); }

    Engine engine;
    CollectionUnderTest agents{engine.context};
    qor_test::incident_recorder recorder;
    std::vector<std::string> heard;
};

TEST_F(StatesFixture, AReportOfAnUnknownIdLeavesTwoIncidentsAndNothingElse)
{
    add("a");
    recorder.clear();
    agents.agentRegStateChanged(AgentId("ghost"));
    std::vector<std::string> entries;
    for (const qor_test::logged_entry& entry : recorder.entries())
        entries.push_back(std::to_string(int(entry.level)) + " " + entry.message + " " + entry.attribute("AgentId") +
                          " " + entry.attribute("AgentId not found "));
    EXPECT_EQ(entries,
              (std::vector<std::string>{"1 agentRegStateChanged ghost <none>", "4 agentRegStateChanged <none> ghost"}));
    EXPECT_TRUE(heard.empty());
}

TEST_F(StatesFixture, AStateChangeReachesTheListenerWithTheAccountId)
{
    CollectionRegularAgent& agent = add("a");
    agent.report(AgentState::Registering);
    agent.report(AgentState::Registered);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

TEST_F(StatesFixture, ABackgroundWindowSettlesOnTheAgentsStates)
{
    CollectionRegularAgent& agent = add("a");
    std::vector<std::string> completed;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> first = agents.registerInBackground(
        qor::string("a"), 30, 60, [&](bool registered) { completed.push_back("1 " + std::to_string(registered)); });
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> second = agents.registerInBackground(
        qor::string("a"), 30, 60, [&](bool registered) { completed.push_back("2 " + std::to_string(registered)); });
    Agents::BackgroundRegistrationTimeInfo& window = *agents.findBackgroundWindow("a");
    const double opened = window.deadline - 60;

    agent.report(AgentState::Registering);
    EXPECT_EQ(window.registeredAt, 0);
    agent.report(AgentState::Registered);
    EXPECT_GE(window.registeredAt, opened);
    EXPECT_DOUBLE_EQ(window.deadline, window.registeredAt + 30) << "the registered span is the shorter one";
    const double registeredAt = window.registeredAt;
    engine.advance(std::chrono::seconds(5));
    agent.report(AgentState::Registered);
    EXPECT_EQ(window.registeredAt, registeredAt) << "only the first registration counts";

    agent.report(AgentState::NotRegistered);
    EXPECT_TRUE(completed.empty()) << "before the deadline the window stays";
    engine.advance(std::chrono::seconds(26));
    agent.report(AgentState::NotRegistered);
    EXPECT_EQ(completed, (std::vector<std::string>{"1 1", "2 1"}));
    EXPECT_FALSE(agents.findBackgroundWindow("a"));
}

TEST_F(StatesFixture, AWindowOfANonRegularAgentIsNotSettledHere)
{
    CollectionPushAgent* push = agents.addPushAgentScript(engine.account("p", {{"selector", "sp"}}));
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> request =
        agents.registerInBackground(push->getId(), 30, 60, {});
    Agents::BackgroundRegistrationTimeInfo& window = *agents.findBackgroundWindow(push->getId());
    // A push agent reports no states while it lives; a report under its id still reaches the listener.
    push->state = AgentState::Registered;
    agents.agentRegStateChanged(push->getId());
    EXPECT_EQ(window.registeredAt, 0);
    EXPECT_EQ(heard, std::vector<std::string>{"p"});
}

TEST_F(StatesFixture, TheLocationPermissionIsAskedOnceWhileThePolicyRequiresIt)
{
    CountingPermissions permissions;
    engine.context.permissions = &permissions;
    CollectionRegularAgent& agent = add("a");
    agent.report(AgentState::Registering);
    EXPECT_TRUE(permissions.asked.empty()) << "the policy is \"none\"";
    EXPECT_FALSE(agents.locationPermissionAsked());

    engine.setPreferences({{"locationPolicy", "required"}});
    agent.report(AgentState::Registered);
    agent.report(AgentState::NotRegistered);
    EXPECT_EQ(permissions.asked, std::vector<int>{3});
    EXPECT_EQ(permissions.requested, std::vector<int>{3});
    EXPECT_TRUE(agents.locationPermissionAsked());
}

TEST_F(StatesFixture, AGrantedLocationPermissionIsNotRequested)
{
    CountingPermissions permissions;
    permissions.granted = true;
    engine.context.permissions = &permissions;
    engine.setPreferences({{"locationPolicy", "required"}});
    add("a").report(AgentState::Registered);
    EXPECT_EQ(permissions.asked, std::vector<int>{3});
    EXPECT_TRUE(permissions.requested.empty());
}

TEST_F(StatesFixture, TheAgentThatReplacedADeadOneIsRefreshedWhenADeadOneSettles)
{
    CollectionRegularAgent& old = add("a");
    old.state = AgentState::Registered;
    agents.removeAccount(qor::string("a"));
    CollectionRegularAgent& replacement = add("a");
    ASSERT_NE(&replacement, &old);
    agents.journal.clear();
    recorder.clear();

    old.report(AgentState::Unregistering);
    EXPECT_EQ(agents.journal, std::vector<std::string>{}) << "not settled yet";
    EXPECT_TRUE(heard.empty()) << "a dead agent's report does not reach the listener";
    old.report(AgentState::NotRegistered);
    EXPECT_EQ(agents.journal, std::vector<std::string>{"a refresh"});
    int warnings = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.level == qor::incident::level::warning && entry.message == "deadAgentRegStateChanged")
            warnings += entry.attribute("agent exists in mAgents - AgentId") == "a";
    EXPECT_EQ(warnings, 2);

    agents.removeAccount(qor::string("a"));
    agents.journal.clear();
    old.report(AgentState::Error);
    EXPECT_TRUE(agents.journal.empty()) << "without a live agent of the id nothing is refreshed";
}

TEST_F(StatesFixture, TheSweepDeletesSettledDeadAgentsOnceTheirReportsAreDone)
{
    CollectionRegularAgent& reporting = add("a");
    CollectionRegularAgent& moving = add("b");
    CollectionRegularAgent& removing = add("c");
    CollectionRegularAgent& quiet = add("d");
    CollectionRegularAgent& quieter = add("e");
    for (const char* id : {"a", "b", "c", "d", "e"})
        agents.removeAccount(qor::string(id));
    reporting.state = AgentState::Error;
    reporting.reportOutstanding = true;
    moving.state = AgentState::Registering;
    removing.state = AgentState::Unauthorized;
    removing.reporting = true;
    quiet.state = AgentState::NotRegistered;
    quieter.state = AgentState::Error;
    recorder.clear();

    engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds - 1));
    EXPECT_EQ(agents.deadAgents().size(), 5) << "not yet";
    engine.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(lines("d"), (std::vector<std::string>{
                              "dead agent a is still reporting the registrqtion state to NUVEL\n",
                              "dead agent b is still slightly moving in Registering state\n",
                              "dead agent c is still reporting the removal to the web service\n",
                              "deleted dead agent d\n",
                              "deleted dead agent e\n",
                          }));
    ASSERT_EQ(agents.deadAgents().size(), 3);
    EXPECT_EQ(agents.deadAgents()[0].get(), &reporting);
    EXPECT_EQ(agents.deadAgents()[1].get(), &moving);
    EXPECT_EQ(agents.deadAgents()[2].get(), &removing);

    reporting.reportOutstanding = false;
    recorder.clear();
    sweep();
    EXPECT_EQ(lines("d"), (std::vector<std::string>{
                              "deleted dead agent a\n",
                              "dead agent b is still slightly moving in Registering state\n",
                              "dead agent c is still reporting the removal to the web service\n",
                          }));
    EXPECT_EQ(agents.deadAgents().size(), 2);
}

TEST_F(StatesFixture, TheSweepChecksEveryAgentAndEndsPushAgentsReadyToDie)
{
    add("a");
    CollectionPushAgent* staying = agents.addPushAgentScript(engine.account("p", {{"selector", "sp"}}));
    CollectionPushAgent* leaving = agents.addPushAgentScript(engine.account("q", {{"selector", "sq"}}));
    leaving->readyToDie = true;
    agents.journal.clear();
    recorder.clear();
    sweep();
    EXPECT_EQ(std::count(agents.journal.begin(), agents.journal.end(), "a periodic"), 1);
    EXPECT_EQ(std::count(agents.journal.begin(), agents.journal.end(), "@nuvel:sp periodic"), 1);
    EXPECT_EQ(lines("Trying to kill push agent\n").size(), 2u);
    EXPECT_EQ(lines("Killed push agent"), std::vector<std::string>{"Killed push agent @nuvel:sq\n"});
    EXPECT_EQ(agents.findAgent("@nuvel:sp"), staying);
    EXPECT_FALSE(agents.findAgent("@nuvel:sq"));
    ASSERT_EQ(agents.deadAgents().size(), 1);

    recorder.clear();
    sweep();
    EXPECT_EQ(lines("Trying to kill push agent\n").size(), 1u) << "the staying one, again";
    EXPECT_EQ(lines("deleted dead agent"), std::vector<std::string>{"deleted dead agent @nuvel:sq\n"});
    EXPECT_TRUE(agents.deadAgents().empty());
}

TEST_F(StatesFixture, BusyAgentsAreThoseRegisteringOrReportingAndTheDeadOnes)
{
    add("a").state = AgentState::Registered;
    add("b").setReportedRegistered(true);
    add("c").reporting = true;
    add("d").state = AgentState::Unauthorized;
    add("e").registrarOutstanding = true;
    agents.addPushAgentScript(engine.account("p", {{"selector", "sp"}}))->state = AgentState::Registered;
    add("x").state = AgentState::Registering;
    agents.removeAccount(qor::string("x"));
    recorder.clear();
    EXPECT_EQ(agents.busyAgentCount(), 5);
    std::vector<std::string> all = lines("Account ");
    for (const std::string& line : lines("account "))
        all.push_back(line);
    for (const std::string& line : lines("and there"))
        all.push_back(line);
    EXPECT_EQ(all, (std::vector<std::string>{
                       "Account a not ready to terminate. State: Registered\n",
                       "account b not ready to terminate, must expire from NUVEL first\n",
                       "account e not ready to terminate, must expire from NUVEL first\n",
                       "and there are 1 dead agents\n",
                   }));
}

TEST_F(StatesFixture, EndedCallsAndDelayedCallsMakeTheirAccountsDecideAgain)
{
    add("a", {{"requiresRegistrationForOutgoingCalls", "1"}});
    add("b");
    agents.journal.clear();
    agents.callEnded(Call::test::TestCall("a", Call::State::Established));
    EXPECT_TRUE(agents.journal.empty());
    agents.callEnded(Call::test::TestCall("a", Call::State::Terminated));
    EXPECT_EQ(agents.journal, std::vector<std::string>{"a refresh"});

    agents.journal.clear();
    agents.delayedCallFinished(qor::string("a"));
    agents.delayedCallFinished(qor::string("b"));
    agents.delayedCallFinished(qor::string("x"));
    EXPECT_EQ(agents.journal, std::vector<std::string>{"a refresh"});
}

TEST(AgentsCollectionLife, DestroyingTheCollectionCancelsItsSweep)
{
    Engine engine;
    {
        CollectionUnderTest agents(engine.context);
        EXPECT_NE(agents.sweepTimer(), 0u);
    }
    engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds * 2));
}
} // namespace
} // namespace Registrator::test
