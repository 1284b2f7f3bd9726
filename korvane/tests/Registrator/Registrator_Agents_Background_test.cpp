// The agents collection's background registration windows on the manual clock, its fetch of every agent's
// waiting messages, and the entries of the push processors.
#include "Registrator_TestAgents.h"

#include "Registrator/Registrator_AgentForPush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
using Handle = qor::auto_ptr<Softphone::Messaging::CancelableHandle>;
using FetchInfo = Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;

// Shared set-up for the tests on background windows and pushes. A test stores an account with add,
// opens a window with request, then plays the agent by hand: report announces a registration state
// and advance moves the manual clock. What comes back is gathered as plain text in completed,
// heard, the collection's journal and the recorder, so a test can compare whole lists.
struct BackgroundFixture : ::testing::Test
{
    BackgroundFixture()
    {
        // Set before any agent exists. FetchFixture turns it off again before it creates its own
        // agents.
        agents.scripted = true;
        agents.setVoicemailListener([this](const qor::string& id) { heard.push_back("voicemail " + text(id)); });
    }

    // Stores the account first, because updateAgent works from the stored settings. The tests that
    // loop over cases call this again for the same id with other values and take the reference
    // anew each time.
    CollectionRegularAgent& add(const std::string& id, const Values& values = {})
    {
        engine.storeAccount(id, values);
        agents.updateAgent(qor::string(test::ref(id)));
        return *agents.made[id];
    }
    // A request whose completion writes "<label> <registered>" into `completed`.
    Handle request(const char* id, int32_t whenRegistered, int32_t toWait, const std::string& label)
    {
        // The label is captured by value because the completion runs long after this call returns.
        // A bool prints as 1 or 0, so a registered account gives "r 1" and an expired request
        // "first 0". The caller has to hold the returned handle: dropping it silences the
        // completion.
        return agents.registerInBackground(qor::string(id), whenRegistered, toWait, [this, label](bool registered) {
            completed.push_back(label + " " + std::to_string(registered));
        });
    }
    // Dereferences the lookup without a check, so it may be used only while the account has a
    // window. Tests that expect the window to be gone ask findBackgroundWindow themselves.
    Agents::BackgroundRegistrationTimeInfo& window(const char* id) { return *agents.findBackgroundWindow(id); }
    std::vector<std::string> lines(const std::string& start) const
    {
        return collectionLogLinesStartingWith(recorder, start);
    }
    int journalled(const std::string& entry) const
    {
        // Counts entries equal to the whole text, not those that merely contain it.
        return int(std::count(agents.journal.begin(), agents.journal.end(), entry));
    }
    void advance(int seconds) { engine.advance(std::chrono::seconds(seconds)); }
    // Time moves only through advance, which is why the tests can compare a deadline with now()
    // plus a span for equality.
    static double now() { return qor::time::absolute_time::now(); }

    // The engine has to come before the collection, which is built from its context and is
    // destroyed before it.
    Engine engine;
    CollectionUnderTest agents{engine.context};
    qor_test::incident_recorder recorder;
    std::vector<std::string> completed;
    std::vector<std::string> heard;
};

// A window has two spans: how long to wait for the registration, and how long to stay registered
// afterwards. The forced setting replaces the second one only.
TEST_F(BackgroundFixture, TheForcedRegisteredSpanReplacesTheRequestedOneOnlyWhenItIsAWholeNumber)
{
    struct Case
    {
        const char* forced;
        double span;
    };
    // The second number is the span expected after the registration. Empty text, letters, trailing
    // letters and 4294967296, which is one more than 32 bits can hold, all leave the requested
    // 120. A negative whole number is taken as it stands, so -1 puts the deadline one second
    // before the registration.
    const Case cases[] = {
        {"30", 30}, {"", 120}, {"abc", 120}, {"30s", 120}, {"4294967296", 120}, {"-1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forced);
        CollectionRegularAgent& agent = add("a", {{"forcedSecondsToBeRegistered", c.forced}});
        Handle held = request("a", 120, 200, "r");
        const double opened = now();
        EXPECT_DOUBLE_EQ(window("a").deadline, opened + 200) << "the wait counts until the registration";
        // Registering ten seconds in replaces the waiting deadline of opened + 200. With "30" it
        // becomes opened + 40, with the requested 120 it becomes opened + 130, and with "-1" it is
        // opened + 9, already past.
        advance(10);
        agent.report(AgentState::Registered);
        const double registered = now();
        EXPECT_DOUBLE_EQ(window("a").registeredAt, registered);
        EXPECT_DOUBLE_EQ(window("a").deadline, registered + c.span) << "the deadline only shrinks";
        // 200 seconds pass the longest span of 120, so the next unregistered report ends the
        // window. The next case needs that, as it opens a new window for the same account.
        advance(200);
        agent.report(AgentState::NotRegistered);
        EXPECT_FALSE(agents.findBackgroundWindow("a"));
    }
}

TEST_F(BackgroundFixture, AForcedThirtySecondsKeepTheAccountRegisteredThirtySecondsAfterItRegistered)
{
    // With "push" the account may not register in the background on its own, so the answers below
    // depend on the window alone.
    CollectionRegularAgent& agent = add("a", {{"forcedSecondsToBeRegistered", "30"}, {"icm", "push"}});
    Handle held = request("a", 120, 120, "r");
    // These five seconds of waiting do not count against the forced thirty, which start at the
    // registration.
    advance(5);
    agent.report(AgentState::Registered);
    const Account& account = agent.getAccount();
    // The application goes to the background only now. In the foreground the account would be
    // allowed to register whatever its window says.
    engine.context.setApplicationFlags(false, true, false);
    // 29 seconds after the registration the span of 30 still holds; two more make 31 and the
    // permission is gone.
    advance(29);
    EXPECT_TRUE(agents.shouldRegister(account));
    advance(2);
    EXPECT_FALSE(agents.shouldRegister(account));
    EXPECT_EQ(journalled("a fail reported calls"), 1) << "the refresh after the deadline fails the reported calls";
}

// Timeline in seconds from the first request: the second request at 10 moves the window's deadline
// from 60 to 70, the first keeps 60 as its own, and the check at 60 answers it with false while
// the window lives on for the second.
TEST_F(BackgroundFixture, ASecondRequestGivesTheFirstTheOldDeadlineWhichTheCheckExpires)
{
    add("a");
    recorder.clear();
    Handle first = request("a", 30, 60, "first");
    const double opened = now();
    // Copied out, because the request is removed from the window when it expires and its number is
    // still needed for the log line. A request is a pair of its number and its own deadline, where
    // 0 means it has none and goes by the window's.
    const int32_t firstId = window("a").requests[0].first;
    advance(10);
    Handle second = request("a", 30, 60, "second");
    const Agents::BackgroundRegistrationTimeInfo& w = window("a");
    ASSERT_EQ(w.requests.size(), 2);
    EXPECT_GT(w.requests[1].first, firstId) << "sequence numbers grow";
    EXPECT_DOUBLE_EQ(w.requests[0].second, opened + 60);
    EXPECT_EQ(w.requests[1].second, 0) << "the newest follows the window";
    EXPECT_DOUBLE_EQ(w.deadline, opened + 70);

    // This brings the clock to 59, one second short of the first request's deadline. The next
    // second reaches 60 exactly, and reaching the deadline is enough to expire it.
    advance(49);
    EXPECT_TRUE(completed.empty());
    advance(1);
    EXPECT_EQ(completed, std::vector<std::string>{"first 0"});
    EXPECT_EQ(lines("push request"),
              std::vector<std::string>{"push request " + std::to_string(firstId) + " expired\n"});
    ASSERT_EQ(window("a").requests.size(), 1);

    // The clock is now at 120, well past the window's deadline of 70. The remaining request still
    // gets no answer, since its completion waits for the end of the window and not for a timer.
    advance(60);
    EXPECT_EQ(completed.size(), 1u) << "a single request never gets the check";
    EXPECT_EQ(lines("push request").size(), 1u);
    EXPECT_EQ(journalled("a fail reported calls"), 0) << "the account never registered";
}

TEST_F(BackgroundFixture, AnAccountAlreadyRegisteredCountsFromNowAndItsWindowEndsOnceUnregisteredAfterIt)
{
    CollectionRegularAgent& agent = add("a");
    // Set directly, with no report, so no notification reaches the collection. It has to read the
    // state itself when the window opens.
    agent.state = AgentState::Registered;
    Handle held = request("a", 30, 60, "r");
    // The window counts as registered at once, so the 30 seconds for staying registered apply and
    // the 60 for waiting do not.
    EXPECT_DOUBLE_EQ(window("a").registeredAt, now());
    EXPECT_DOUBLE_EQ(window("a").deadline, now() + 30);
    // An unregistered report before the deadline leaves the window open, so the account can still
    // register again within it.
    agent.report(AgentState::NotRegistered);
    EXPECT_TRUE(agents.findBackgroundWindow("a")) << "not yet expired";
    // Cleared so that the count below covers only what the passing of the deadline causes.
    agents.journal.clear();
    // Passing the deadline fails the reported calls but completes nothing. The request is answered
    // when an unregistered report arrives after the deadline, and it is told true because the
    // window had seen a registration.
    advance(31);
    EXPECT_EQ(journalled("a fail reported calls"), 1);
    EXPECT_TRUE(completed.empty());
    agent.report(AgentState::NotRegistered);
    EXPECT_EQ(completed, std::vector<std::string>{"r 1"});
    EXPECT_FALSE(agents.findBackgroundWindow("a"));
}

// Dropping a handle has two meanings. Without a mark the request stays in the window and merely
// loses its completion; with markForCancel before the reset it leaves the window.
TEST_F(BackgroundFixture, ADroppedHandleSilencesItsRequestAndAMarkedOneGivesItUp)
{
    CollectionRegularAgent& agent = add("a");
    Handle silenced = request("a", 30, 60, "silenced");
    Handle given = request("a", 30, 60, "given");
    Handle kept = request("a", 30, 60, "kept");
    silenced.reset();
    EXPECT_EQ(window("a").requests.size(), 3) << "an unmarked handle only silences";
    // The mark has to come before the reset, since the release of the handle is the moment at
    // which the request is taken out.
    given->markForCancel();
    given.reset();
    ASSERT_EQ(window("a").requests.size(), 2);
    engine.run();
    // The registration moves the window's deadline to 30 seconds from here. At 31 the older
    // requests have not reached their own deadline of 60, so it is the end of the window that
    // answers, and only the kept request is heard.
    agent.report(AgentState::Registered);
    advance(31);
    agent.report(AgentState::NotRegistered);
    EXPECT_EQ(completed, std::vector<std::string>{"kept 1"});
}

TEST_F(BackgroundFixture, AHandleThatOutlivesItsCollectionChangesNothing)
{
    add("a");
    // A second collection on the same context, held by pointer so that it can be destroyed while
    // the handle to its request is still alive.
    qor::auto_ptr<CollectionUnderTest> other(new CollectionUnderTest(engine.context));
    Handle held = other->registerInBackground(qor::string("a"), 30, 60, [](bool) { FAIL(); });
    other.reset();
    // Giving the request up would normally remove it from its window. Here the collection is gone,
    // so the handle must notice that and not reach into it.
    held->markForCancel();
    held.reset();
    // Runs queued work, so that a completion posted by the release would hit the FAIL above.
    engine.run();
}

// Three accounts of which "a" and "b" have a fake SIP incoming transport and "c" has none, so a
// fetch starts on two agents. The tests answer for the agents by calling the stored completions,
// where index 0 belongs to the first fetch and index 1 to the second.
struct FetchFixture : BackgroundFixture
{
    FetchFixture()
    {
        agents.scripted = false;
        // The messaging factory is configured before updateAll creates the agents, so that they
        // find the transports meant for them.
        engine.context.messaging->incoming = FakeMessagingFactory::sip;
        engine.context.messaging->withoutIncoming = {"c"};
        for (const char* id : {"a", "b", "c"})
            engine.storeAccount(id);
        agents.updateAll();
    }
    Handle fetch()
    {
        // Written as "<fetched> <count>", so "1 3" is a successful fetch of three messages. The
        // handle may be empty when no agent starts, and callers check for that.
        return agents.fetchNewMessages([this](const FetchInfo& info) {
            results.push_back(std::to_string(info.fetched) + " " + std::to_string(info.count));
        });
    }
    FakeIncomingTransport& transport(const char* id)
    {
        // Valid for "a" and "b" only while they exist. For "c" the lookup gives null, which must
        // not be dereferenced.
        return *static_cast<FakeIncomingTransport*>(agents.getIncomingTransport(id));
    }

    std::vector<std::string> results;
};

TEST_F(FetchFixture, TwoOfThreeAgentsFetchAndTheCompletionComesOnceWithTheSum)
{
    ASSERT_FALSE(agents.getIncomingTransport("c"));
    Handle handle = fetch();
    ASSERT_TRUE(handle);
    // A failed answer counts as an answer but its 7 messages are left out of the sum. One success
    // is enough for the whole fetch to succeed, so the 3 of "b" gives "1 3".
    transport("a").completions.at(0)({false, 7});
    EXPECT_TRUE(results.empty());
    transport("b").completions.at(0)({true, 3});
    EXPECT_EQ(results, std::vector<std::string>{"1 3"});
    // A second answer from the same agent comes after the fetch has completed and must not
    // complete it again.
    transport("a").completions.at(0)({true, 1});
    EXPECT_EQ(results.size(), 1u);

    handle = fetch();
    transport("a").completions.at(1)({true, 2});
    transport("b").completions.at(1)({true, 5});
    EXPECT_EQ(results.back(), "1 7");
}

TEST_F(FetchFixture, AFetchNoAgentStartsTellsTheCallerNothingCameOnALaterTurn)
{
    // Only "c" is left, which has no incoming transport, so there is no request to wait for and no
    // handle to give back. The caller still gets its completion, as "0 0".
    agents.removeAccount(qor::string("a"));
    agents.removeAccount(qor::string("b"));
    EXPECT_FALSE(fetch());
    EXPECT_TRUE(results.empty()) << "never from inside the call";
    engine.run();
    EXPECT_EQ(results, std::vector<std::string>{"0 0"});
}

TEST_F(FetchFixture, AnAgentThatNeverAnswersLeavesTheFetchCompletedAfterSixtySeconds)
{
    Handle handle = fetch();
    transport("b").completions.at(0)({true, 4});
    // One millisecond before the limit the fetch is still waiting for "a". At the limit it
    // completes with what has arrived, the 4 from "b".
    engine.advance(std::chrono::milliseconds(Agents::fetchTimeoutMilliseconds - 1));
    EXPECT_TRUE(results.empty());
    engine.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(results, std::vector<std::string>{"1 4"});
    transport("a").completions.at(0)({true, 1});
    EXPECT_EQ(results.size(), 1u) << "a late answer is ignored";
}

TEST_F(FetchFixture, AGivenUpFetchDropsTheAgentsRequestsAndNeverCompletes)
{
    Handle handle = fetch();
    engine.context.messaging->journal.clear();
    // Marking and releasing the handle gives the fetch up, which at once drops the two requests
    // still held for "a" and "b". The time limit must then find nothing left to complete.
    handle->markForCancel();
    handle.reset();
    EXPECT_EQ(engine.context.messaging->journal,
              (std::vector<std::string>{"incoming sip handle dropped", "incoming sip handle dropped"}));
    engine.advance(std::chrono::milliseconds(Agents::fetchTimeoutMilliseconds));
    EXPECT_TRUE(results.empty());

    // The second half drops the handle without a mark. The agents' completions can still be
    // called, at index 1 because this is their second fetch, but the caller hears nothing.
    handle = fetch();
    handle.reset();
    transport("a").completions.at(1)({true, 1});
    transport("b").completions.at(1)({true, 1});
    EXPECT_TRUE(results.empty()) << "a dropped handle silences the completion";
}

TEST_F(BackgroundFixture, ACallPushGetsAPushAgentWhoseAccountDropsSdesUnlessTheTransportIsTls)
{
    struct Case
    {
        const char* transport;
        bool sdesDisabled;
    };
    // SDES sends the media keys inside the signalling, so over udp the push agent's account has it
    // disabled both ways. Over tls it keeps the values of the regular account.
    for (const Case& c : {Case{"udp", true}, Case{"tls", false}}) {
        SCOPED_TRACE(c.transport);
        CollectionRegularAgent& regular =
            add("a", {{"selector", "sel"}, {"transport", c.transport}, {"sdesIncoming", "optional"}});
        agents.pushAccounts.clear();
        agents.journal.clear();
        recorder.clear();
        // The push names the selector in capitals and still finds "sel". The result is the id of
        // the regular account, although the work is done by the push agent "@nuvel:sel".
        EXPECT_EQ(text(agents.handlePushedCall("SEL", qor::string("sip:bob@x"), qor::string("audio"),
                                               qor::string("Bob"), qor::string("p1"))),
                  "a");
        ASSERT_EQ(agents.pushAccounts.size(), 1u);
        const Account& pushed = agents.pushAccounts[0];
        if (c.sdesDisabled) {
            EXPECT_EQ(text(pushed.sdesIncoming), "disabled");
            EXPECT_EQ(text(pushed.sdesOutgoing), "disabled");
        } else {
            EXPECT_EQ(text(pushed.sdesIncoming), text(regular.getAccount().sdesIncoming));
            EXPECT_EQ(text(pushed.sdesOutgoing), text(regular.getAccount().sdesOutgoing));
        }
        EXPECT_EQ(journalled("@nuvel:sel collect sip:bob@x audio Bob p1"), 1);
        EXPECT_EQ(lines("pushed call"), std::vector<std::string>{"pushed call for account a, collected=1\n"});
        AgentBase* push = agents.findAgent("@nuvel:sel");
        ASSERT_TRUE(push);
        // A push agent is connected for incoming calls and messages but not for registration
        // changes.
        EXPECT_FALSE(push->notifications().onIncomingCall.empty());
        EXPECT_FALSE(push->notifications().onIncomingMessage.empty());
        EXPECT_TRUE(push->notifications().onRegistrationStateChanged.empty());

        agents.handlePushedCall("sel", qor::string("sip:bob@x"), {}, {}, qor::string("p2"));
        EXPECT_EQ(agents.pushAgentsMade.size(), 1u) << "the push agent serves every push of the account";
        // Removes the push agent so that the next case has to make a new one from the changed
        // account. The list of agents made is a separate record and is cleared by hand.
        agents.removeAccount(qor::string("@nuvel:sel"));
        agents.pushAgentsMade.clear();
    }
}

TEST_F(BackgroundFixture, AnUncollectedPushSaysSoAndAPushOfNoAccountMakesNothing)
{
    add("a", {{"selector", "sel"}});
    // The push agent now declines to collect. It is still made and the log line is still written,
    // with collected=0.
    agents.pushAgentsCollect = false;
    recorder.clear();
    agents.handlePushedCall("sel", qor::string("sip:bob@x"), {}, {}, qor::string("p1"));
    EXPECT_EQ(lines("pushed call"), std::vector<std::string>{"pushed call for account a, collected=0\n"});

    EXPECT_TRUE(agents.handlePushedCall("nobody", qor::string("sip:bob@x"), {}, {}, qor::string("p1")).empty());
    EXPECT_TRUE(agents.handleDirectPushedCall("nobody", qor::string("sip:bob@x"), {}, {}, qor::string("p1")).empty());
    EXPECT_TRUE(agents.findAccountIdBySelector("").empty());
    // The one agent comes from the push for "sel"; the selectors without an account added none.
    EXPECT_EQ(agents.pushAgentsMade.size(), 1u);
    EXPECT_FALSE(agents.fetchPushedMessages("nobody", [](const FetchInfo&) { FAIL(); }));
    EXPECT_FALSE(agents.pushTest("nobody", 60, [](const qor::string&, int32_t) { FAIL(); }));
    EXPECT_FALSE(agents.reportRegistrationStateForPush("nobody", {}));
}

TEST_F(BackgroundFixture, ADirectPushReachesTheRegularAgentByIdOrSelector)
{
    // The lookup accepts the account id as well as the selector, and both answer with the id. The
    // call goes to the regular agent, so no push agent is made.
    add("a", {{"selector", "sel"}});
    EXPECT_EQ(text(agents.handleDirectPushedCall("a", qor::string("sip:bob@x"), qor::string("m"), qor::string("B"),
                                                 qor::string("p1"))),
              "a");
    EXPECT_EQ(text(agents.handleDirectPushedCall("sel", qor::string("sip:bob@x"), qor::string("m"), qor::string("B"),
                                                 qor::string("p2"))),
              "a");
    EXPECT_EQ(journalled("a direct sip:bob@x m B p1"), 1);
    EXPECT_EQ(journalled("a direct sip:bob@x m B p2"), 1);
    EXPECT_TRUE(agents.pushAgentsMade.empty());
}

TEST_F(BackgroundFixture, CancelledPushedCallsReachEveryAgentWithPushedCalls)
{
    add("a");
    add("b");
    // The call names a push id and no account, so the collection passes it to its agents and
    // leaves it to them whether the id is theirs.
    agents.cancelPushedCallAsAnsweredElsewhere(qor::string("p1"));
    agents.cancelPushedCallAsMissed(qor::string("p2"));
    for (const char* entry : {"a answered elsewhere p1", "b answered elsewhere p1", "a missed p2", "b missed p2"})
        EXPECT_EQ(journalled(entry), 1) << entry;
}

TEST_F(BackgroundFixture, TheSameVoicemailTwiceIsHeardOnce)
{
    add("a", {{"selector", "sel"}});
    Voicemail::Record record;
    record.newMessages = 2;
    record.messagesWaiting = true;
    record.isSet = true;
    record.account = qor::string("vm");
    // The listener hears a record when it differs from the one held. The first is new, the repeat
    // is equal and silent, and the change of oldMessages to 1 is heard again: two entries for
    // three calls. The account id is returned for the silent repeat too.
    EXPECT_EQ(text(agents.setVoicemail("sel", record)), "a");
    EXPECT_EQ(text(agents.setVoicemail("sel", record)), "a");
    record.oldMessages = 1;
    agents.setVoicemail("sel", record);
    EXPECT_EQ(heard, (std::vector<std::string>{"voicemail a", "voicemail a"}));
    EXPECT_EQ(agents.findAgent("a")->getVoicemailRecord()->oldMessages, 1);
    EXPECT_TRUE(agents.setVoicemail("other", record).empty());
}

TEST_F(BackgroundFixture, PushedMessagesAreFetchedThroughTheAccountsIncomingTransport)
{
    // Set before the account is added, so that its agent gets an incoming transport to fetch with.
    engine.context.messaging->incoming = FakeMessagingFactory::sip;
    add("a", {{"selector", "sel"}});
    Handle handle = agents.fetchPushedMessages("sel", [](const FetchInfo&) {});
    EXPECT_TRUE(handle);
    EXPECT_EQ(std::count(engine.context.messaging->journal.begin(), engine.context.messaging->journal.end(),
                         "incoming sip fetch"),
              1);
}

TEST_F(BackgroundFixture, PushedMessagesAreCollectedByThePushAgentOverTheAccountAsItIs)
{
    // With these values a pushed call would have SDES disabled, which makes the unchanged
    // "optional" below a real difference between the two kinds of push.
    add("a", {{"selector", "sel"}, {"transport", "udp"}, {"sdesIncoming", "optional"}});
    qor::auto_ptr<AgentWithPush::CollectMessagesHandle> handle =
        agents.collectPushedMessages("SEL", [](AgentWithPush&, const AgentWithPush::CollectMessageCompletionInfo&) {});
    EXPECT_TRUE(handle);
    ASSERT_EQ(agents.pushAgentsMade.size(), 1u);
    EXPECT_EQ(agents.findAgent("@nuvel:sel"), static_cast<AgentBase*>(agents.pushAgentsMade[0]));
    EXPECT_EQ(text(agents.pushAccounts[0].sdesIncoming), "optional") << "messages keep the account's SDES";

    agents.collectPushedMessages("sel", {});
    EXPECT_EQ(agents.pushAgentsMade.size(), 1u) << "the same push agent collects again";
    EXPECT_FALSE(agents.collectPushedMessages(
        "nobody", [](AgentWithPush&, const AgentWithPush::CollectMessageCompletionInfo&) { FAIL(); }));
    EXPECT_FALSE(agents.takePushedCall("nobody"));
    EXPECT_FALSE(agents.takePushedCall("sel")) << "the relay announced no call";
}
} // namespace
} // namespace Registrator::test
