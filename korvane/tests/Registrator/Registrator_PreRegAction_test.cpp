/*
 * Exercises pre-registration actions: the wait for a location fix, and the collection that runs
 * several actions as one. A wait is made by its factory under a policy string, started with
 * triggerNow, and ended by a fix delivered through engine.locations or by time moved with
 * engine.advance. An action that finishes only posts its completion, so the tests run the engine
 * before they expect an entry in reports. The collection tests use scripted children that write to
 * a shared log and finish when told to, which makes the order of starts, cancels and deletions
 * visible. Rounds within one test share the fixture, so reports are cleared between them.
 */
#include "Registrator_TestScheduling.h"

#include "Registrator/Registrator_PreRegAction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;
using PreRegAction::WaitForLocation;

// What the completions reported, in order.
struct Reports
{
    PreRegAction::Agent::Completion completion()
    {
        // The lambda keeps a pointer to this object, so Reports must stay in place for as long as
        // an action may still report.
        return [this](PreRegAction::Agent* action, bool succeeded) { entries.emplace_back(action, succeeded); };
    }
    // The pointers serve to tell which action reported and are not dereferenced, since the action
    // may be deleted by then.
    std::vector<std::pair<PreRegAction::Agent*, bool>> entries;
};

class PreRegActionTest : public ::testing::Test
{
protected:
    // A wait made by the factory under the policy, working for the agent.
    qor::auto_ptr<PreRegAction::Agent> makeWait(const std::string& policy)
    {
        // The policy comes first because the factory decides by it whether there is a wait at all.
        engine.setLocationPolicy(policy);
        qor::auto_ptr<PreRegAction::Agent> wait = WaitForLocation::create(engine.context, account);
        // Under "none" the factory returns null, and the caller gets that null back.
        if (wait)
            wait->setAgent(&agent);
        return wait;
    }

    // Started with no fix to come, the wait reports at the check at 15 s and not a millisecond before.
    void expectResultAtTheTimeout(PreRegAction::Agent& wait, bool succeeded)
    {
        // Also works for a wait that has already finished once: the 15 s count from this start,
        // 14999 ms + 1 ms.
        EXPECT_TRUE(wait.triggerNow(reports.completion()));
        engine.advance(14999ms);
        EXPECT_TRUE(reports.entries.empty());
        engine.advance(1ms);
        // A failed ASSERT leaves only this helper, not the calling test, and then the entries are
        // not cleared.
        ASSERT_EQ(reports.entries.size(), 1u);
        EXPECT_EQ(reports.entries[0], std::make_pair(&wait, succeeded));
        reports.entries.clear();
    }

    // Members are built in the order of declaration: the account is taken from the engine, and the
    // agent needs both.
    SchedulingEngine engine;
    Account account = engine.account("a1");
    SchedulingAgent agent{engine, account};
    Reports reports;
};

TEST_F(PreRegActionTest, TheProcessListHoldsTheLocationWaitWhichTheNonePolicyLeavesOut)
{
    const auto entries = Softphone::Context::getPreRegActionFactories().entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->priority, 0);
    // Compares function addresses, so a wrapper that behaves the same would not pass.
    EXPECT_EQ(entries[0]->create, &WaitForLocation::create);
    EXPECT_EQ(entries[0]->supports, &WaitForLocation::isNeeded);

    const struct
    {
        const char* policy;
        bool made;
        bool required;
    } cases[] = {
        {"none", false, false},
        {"optional", true, false},
        {"optionalWithWait", true, false},
        {"required", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        qor::auto_ptr<PreRegAction::Agent> wait = makeWait(c.policy);
        // A mismatch stops the test here, so a null wait gets past this line only in the case that
        // expects none.
        ASSERT_EQ(bool(wait), c.made);
        // The list's supports function must agree with its create function, or an account would be
        // called supported and get no action.
        EXPECT_EQ(WaitForLocation::isNeeded(account), c.made);
        if (!wait)
            continue;
        // -1 is the id before setId; a collection hands out ids from 0.
        EXPECT_EQ(wait->getId(), -1);
        EXPECT_EQ(static_cast<WaitForLocation&>(*wait).isLocationRequired(), c.required);
        // Nothing runs before the start.
        EXPECT_TRUE(engine.locations->subscriptions.empty());
    }
}

// Under the waiting policies any notification ends the wait with success, and no notification at all ends it at
// the first check once the timeout has passed; the completion always comes from a posted message.
TEST_F(PreRegActionTest, OptionalPoliciesSucceedOnTheFirstNotificationOrAtTheTimeout)
{
    for (const char* policy : {"optional", "optionalWithWait"}) {
        SCOPED_TRACE(policy);
        // Filled in beforehand so that the test can see the run clear an old location when no fix
        // comes.
        agent.location = locationFix(10, 20);
        qor::auto_ptr<PreRegAction::Agent> wait = makeWait(policy);
        // Set after the wait was made and before it starts: the subscription below shows 30, so
        // the interval is read at the start and not at creation.
        engine.context.getPreferenceKeys()->regLocationPolicyIntervalSeconds.setString("30");
        EXPECT_TRUE(wait->triggerNow(reports.completion()));
        ASSERT_TRUE(engine.locations->subscribed(wait.get()));
        EXPECT_EQ(engine.locations->subscriptions[wait.get()].interval, 30);

        engine.locations->deliver({});
        // Delivery unsubscribes and clears the location at once, but the result waits for
        // engine.run.
        EXPECT_TRUE(reports.entries.empty());
        EXPECT_FALSE(engine.locations->subscribed(wait.get()));
        EXPECT_FALSE(agent.location.has_value());
        engine.run();
        ASSERT_EQ(reports.entries.size(), 1u);
        EXPECT_EQ(reports.entries[0], std::make_pair(wait.get(), true));
        reports.entries.clear();

        // The same wait is started a second time, so a finished wait must be reusable.
        expectResultAtTheTimeout(*wait, true);
        // Finished: no check left behind.
        engine.advance(5s);
        EXPECT_TRUE(reports.entries.empty());
    }
}

TEST_F(PreRegActionTest, RequiredIgnoresEmptyNotificationsAndFailsOnABadFixOrTheTimeout)
{
    qor::auto_ptr<PreRegAction::Agent> wait = makeWait("required");
    wait->triggerNow(reports.completion());
    // Unlike under the optional policies, an empty notification neither ends the wait nor drops
    // its subscription.
    engine.locations->deliver({});
    engine.run();
    EXPECT_TRUE(reports.entries.empty());
    EXPECT_TRUE(engine.locations->subscribed(wait.get()));

    // A fix out of range ends the wait at once.
    agent.location = locationFix(1, 2);
    engine.locations->deliver(locationFix(91, 0));
    engine.run();
    ASSERT_EQ(reports.entries.size(), 1u);
    EXPECT_FALSE(reports.entries[0].second);
    EXPECT_FALSE(agent.location.has_value());
    EXPECT_FALSE(engine.locations->subscribed(wait.get()));
    reports.entries.clear();

    // Never a fix: failure at the first check from 15 s on.
    expectResultAtTheTimeout(*wait, false);

    // A valid last fix found by a check succeeds and reaches the agent.
    wait->triggerNow(reports.completion());
    engine.advance(999ms);
    // Set as the last fix without a notification, so the wait can learn of it only from its own
    // check, which comes 1000 ms after the start.
    engine.locations->last = locationFix(48.5, 2.25);
    EXPECT_TRUE(reports.entries.empty());
    engine.advance(1ms);
    ASSERT_EQ(reports.entries.size(), 1u);
    EXPECT_TRUE(reports.entries[0].second);
    ASSERT_TRUE(agent.location.has_value());
    // 48.5 and 2.25 have exact binary forms, so comparing for equality is sound here.
    EXPECT_EQ(agent.location->latitude, 48.5);
    EXPECT_EQ(agent.location->longitude, 2.25);
}

TEST_F(PreRegActionTest, TheBoundsOfAValidFixAreIncluded)
{
    // Comparisons with NaN are false, so a test of the form "below -90 or above 90" would let it
    // through; each coordinate gets its own NaN case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double latitude;
        double longitude;
        bool valid;
    } cases[] = {
        {90, 180, true},        {-90, -180, true}, {0, 0, true},    {90.000001, 0, false}, {-90.000001, 0, false},
        {0, 180.000001, false}, {0, -181, false},  {nan, 0, false}, {0, nan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + " " + std::to_string(c.longitude));
        EXPECT_EQ(Softphone::isValidLocation(locationFix(c.latitude, c.longitude)), c.valid);
        qor::auto_ptr<PreRegAction::Agent> wait = makeWait("required");
        wait->triggerNow(reports.completion());
        engine.locations->deliver(locationFix(c.latitude, c.longitude));
        engine.run();
        ASSERT_EQ(reports.entries.size(), 1u);
        EXPECT_EQ(reports.entries[0].second, c.valid);
        // The agent is shared by the cases: 90.000001 follows the valid 0, 0, so it passes only if
        // the earlier location is cleared.
        EXPECT_EQ(agent.location.has_value(), c.valid);
        reports.entries.clear();
    }
    EXPECT_FALSE(Softphone::isValidLocation({}));
}

// Cancelling silences the completion only: the check and the subscription run on, and a later fix still
// reaches the agent.
TEST_F(PreRegActionTest, CancelDropsTheCompletionAndLeavesTheWaitRunning)
{
    qor::auto_ptr<PreRegAction::Agent> wait = makeWait("required");
    wait->triggerNow(reports.completion());
    wait->cancel();
    EXPECT_TRUE(engine.locations->subscribed(wait.get()));
    engine.locations->deliver(locationFix(5, 6));
    engine.run();
    EXPECT_TRUE(reports.entries.empty());
    ASSERT_TRUE(agent.location.has_value());
    EXPECT_EQ(agent.location->latitude, 5);

    // Cancelled between its finish and the posted completion.
    wait->triggerNow(reports.completion());
    engine.locations->deliver(locationFix(7, 8));
    // The fix has already ended the wait and posted the completion; cancelling before the engine
    // runs must still hold it back.
    wait->cancel();
    engine.run();
    EXPECT_TRUE(reports.entries.empty());

    // Cancelled while waiting, then timed out.
    wait->triggerNow(reports.completion());
    wait->cancel();
    // 20 s is well past the 15 s timeout, so the wait has ended without a report, and the location
    // from the earlier fixes is gone.
    engine.advance(20s);
    EXPECT_TRUE(reports.entries.empty());
    EXPECT_FALSE(agent.location.has_value());

    // Started again before its failure was reported: only the new run reports.
    wait->triggerNow(reports.completion());
    // Latitude 95 is out of range, so this run fails and posts its result; the restart before
    // engine.run must discard that result.
    engine.locations->deliver(locationFix(95, 0));
    wait->triggerNow(reports.completion());
    engine.run();
    EXPECT_TRUE(reports.entries.empty());
    engine.locations->deliver(locationFix(9, 9));
    engine.run();
    ASSERT_EQ(reports.entries.size(), 1u);
    EXPECT_TRUE(reports.entries[0].second);
}

TEST_F(PreRegActionTest, DestroyingAWaitCancelsItsCheckSubscriptionAndCompletion)
{
    // Finished, its completion posted.
    qor::auto_ptr<PreRegAction::Agent> finished = makeWait("optional");
    finished->triggerNow(reports.completion());
    engine.locations->deliver({});
    ASSERT_FALSE(engine.locations->subscribed(finished.get()));
    // Destroyed before the engine runs, while the completion is still queued.
    finished.reset();
    // Still waiting.
    qor::auto_ptr<PreRegAction::Agent> waiting = makeWait("optional");
    waiting->triggerNow(reports.completion());
    // Taken before the reset and used only as a lookup key, never dereferenced.
    const void* gone = waiting.get();
    waiting.reset();
    EXPECT_FALSE(engine.locations->subscribed(gone));
    // Long enough for the posted message of the first wait and the timeout of the second; either
    // would show up in reports.
    engine.advance(20s);
    EXPECT_TRUE(reports.entries.empty());
}

// A sleep far longer than the timeout runs the check once at the wake; the reading is not limited to 24.8 days.
TEST_F(PreRegActionTest, AWaitSleptOverEndsOnceAtTheWake)
{
    // 30 days are 2,592,000,000 ms, more than the 2,147,483,647 a signed 32-bit count holds.
    // Wrapped, they would read as -1,702,967,296 ms, which looks as if the timeout had not passed.
    for (const auto span : {std::chrono::nanoseconds(10min), std::chrono::nanoseconds(30 * 24h)}) {
        qor::auto_ptr<PreRegAction::Agent> wait = makeWait("required");
        wait->triggerNow(reports.completion());
        // Puts the start of the sleep between two checks.
        engine.advance(500ms);
        engine.sip.clock.sleep(span);
        ASSERT_EQ(reports.entries.size(), 1u);
        EXPECT_FALSE(reports.entries[0].second);
        reports.entries.clear();
        // A check repeated for the time slept through would report a second time here.
        engine.advance(5s);
        EXPECT_TRUE(reports.entries.empty());
    }
}

// An action the test finishes by hand.
class ScriptedPreRegAction final : public PreRegAction::Agent
{
public:
    // The log is held by reference and written to even by the destructor, so it must outlive the
    // action.
    ScriptedPreRegAction(std::vector<std::string>& log, std::string name, bool answer)
        : mLog(log), mName(std::move(name)), mAnswer(answer)
    {
    }
    ~ScriptedPreRegAction() override { mLog.push_back(mName + " deleted"); }

    void setId(int32_t id) override
    {
        Agent::setId(id);
        mLog.push_back(mName + " id " + std::to_string(id));
    }
    bool triggerNow(Completion completion) override
    {
        mCompletion = std::move(completion);
        // The parentheses are needed because + binds tighter than the conditional operator.
        mLog.push_back(mName + " started, agent " + (mAgent ? "set" : "none"));
        return mAnswer;
    }
    void cancel() override
    {
        // With the completion dropped, a later report does nothing.
        mCompletion = nullptr;
        mLog.push_back(mName + " cancelled");
    }
    // As from the action's own posted message; the collection may delete the action.
    void report(bool succeeded)
    {
        // A copy, because the call may delete this action and with it mCompletion while that is
        // still running. No member may be touched after the call.
        const Completion completion = mCompletion;
        if (!completion.empty())
            completion(this, succeeded);
    }

private:
    std::vector<std::string>& mLog;
    std::string mName;
    bool mAnswer;
    Completion mCompletion;
};

struct Collection
{
    Collection(std::vector<std::string>& log, std::vector<bool> answers)
    {
        qor::array<qor::auto_ptr<PreRegAction::Agent>> actions;
        for (size_t i = 0; i < answers.size(); ++i) {
            auto* action = new ScriptedPreRegAction(log, "action" + std::to_string(i), answers[i]);
            children.push_back(action);
            // The array owns the action; children keeps a plain pointer to the same object.
            actions.push_back(qor::auto_ptr<PreRegAction::Agent>(action));
        }
        collection = qor::auto_ptr<PreRegAction::AgentCollection>(new PreRegAction::AgentCollection(actions));
        // The constructor takes the actions over and leaves the caller's array empty.
        EXPECT_TRUE(actions.empty());
    }

    // Not owning: an entry dangles once its action has reported to the collection or the
    // collection is gone.
    std::vector<ScriptedPreRegAction*> children;
    qor::auto_ptr<PreRegAction::AgentCollection> collection;
};

TEST_F(PreRegActionTest, ACollectionReportsOnceAfterItsLastActionWithTheAndOfTheirResults)
{
    const struct
    {
        std::vector<bool> results;
        bool all;
    } cases[] = {{{true, true, true}, true}, {{true, false, true}, false}, {{false}, false}, {{true}, true}};
    for (const auto& c : cases) {
        std::vector<std::string> log;
        Collection made(log, std::vector<bool>(c.results.size(), true));
        made.collection->setAgent(&agent);
        EXPECT_TRUE(made.collection->triggerNow(reports.completion()));
        std::vector<std::string> started;
        for (size_t i = 0; i < c.results.size(); ++i) {
            started.push_back("action" + std::to_string(i) + " id " + std::to_string(i));
            started.push_back("action" + std::to_string(i) + " started, agent set");
        }
        // Each child gets its id and is started before the next one gets its id, and the agent set
        // on the collection has reached it.
        EXPECT_EQ(log, started);
        // The last one first: the order does not matter, each is deleted once it has reported.
        for (size_t i = c.results.size(); i-- > 0;) {
            made.children[i]->report(c.results[i]);
            EXPECT_EQ(log.back(), "action" + std::to_string(i) + " deleted");
            EXPECT_EQ(made.collection->size(), int32_t(i));
            // Running the engine after each report shows that nothing is posted early. For true,
            // false, true the last report is true, yet the collection answers false, so the
            // earlier failure is remembered.
            engine.run();
            EXPECT_EQ(reports.entries.size(), i == 0 ? 1u : 0u);
        }
        ASSERT_EQ(reports.entries.size(), 1u);
        // The reporter is the collection, not a child; the cast gives the pair the same type as
        // the entries.
        EXPECT_EQ(reports.entries[0], std::make_pair(static_cast<PreRegAction::Agent*>(made.collection.get()), c.all));
        reports.entries.clear();
    }

    // The start answers the AND of the children's answers.
    std::vector<std::string> log;
    Collection refused(log, {true, false});
    EXPECT_FALSE(refused.collection->triggerNow(reports.completion()));
}

TEST_F(PreRegActionTest, ACancelledOrDestroyedCollectionPostsNoCompletion)
{
    std::vector<std::string> log;
    {
        Collection made(log, {true, true});
        made.collection->triggerNow(reports.completion());
        made.children[0]->report(true);
        made.collection->cancel();
        // action0 was deleted when it reported, so the cancel reaches only action1.
        EXPECT_EQ(log.back(), "action1 cancelled");
        // Cancelling does not delete the child, so the pointer is still good, but its completion
        // has been dropped.
        made.children[1]->report(true);
        engine.run();
        EXPECT_TRUE(reports.entries.empty());
    }
    // Removes what the first collection logged, including the deletion of action1 at the end of
    // its scope.
    log.clear();
    {
        Collection made(log, {true, true});
        made.collection->triggerNow(reports.completion());
        made.children[0]->report(true);
        made.collection.reset();
        // No agent was set, hence "none". action0 goes when it reports; the destructor cancels the
        // unfinished action1 before deleting it.
        EXPECT_EQ(log, std::vector<std::string>({"action0 id 0", "action0 started, agent none", "action1 id 1",
                                                 "action1 started, agent none", "action0 deleted", "action1 cancelled",
                                                 "action1 deleted"}));
    }
    // Destroyed with its completion already posted.
    {
        Collection made(log, {true});
        made.collection->triggerNow(reports.completion());
        made.children[0]->report(true);
        made.collection.reset();
        engine.run();
        EXPECT_TRUE(reports.entries.empty());
    }
    // Location waits destroyed with their collection unsubscribe and never report.
    {
        // makeWait is not used here, so the policy is set directly; without it the factory might
        // return null.
        engine.setLocationPolicy("required");
        qor::array<qor::auto_ptr<PreRegAction::Agent>> actions;
        actions.push_back(WaitForLocation::create(engine.context, account));
        actions.push_back(WaitForLocation::create(engine.context, account));
        qor::auto_ptr<PreRegAction::AgentCollection> waits(new PreRegAction::AgentCollection(actions));
        waits->setAgent(&agent);
        waits->triggerNow(reports.completion());
        EXPECT_EQ(engine.locations->subscriptions.size(), 2u);
        waits.reset();
        EXPECT_TRUE(engine.locations->subscriptions.empty());
        // Goes past the 15 s at which living waits would have failed.
        engine.advance(20s);
        EXPECT_TRUE(reports.entries.empty());
    }
}
} // namespace
