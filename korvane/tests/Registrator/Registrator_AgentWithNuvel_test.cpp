// The agent's push-relay part over a fake relay client: the handshake before a registration, the REGISTERED
// reports and their renewal, the relay's answers, push tests, the tokens a local relay gets, the relay's events,
// and what the agents collection counts while a report is out.
#include "Registrator_TestAgents.h"
#include "Registrator_TestScheduling.h"

#include "Nuvel/Nuvel_Agent.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithRegistration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;
using RegResult = Softphone::Nuvel::Agent::NuvelRegResult;
using Softphone::PushToken::TokenSet;

// RelayLog holds a pointer to the class, and the class in turn reads the log in its destructor, so
// the name is declared ahead of both.
class FakeRelay;

// What the fake relay clients did, in order, and the one alive now.
struct RelayLog
{
    // One journal serves the successive clients, so the end of an old client and the making of the
    // next show up in their true order.
    Journal journal;
    // Not owned: the agent that asked for the client owns it, and the client's destructor clears
    // this pointer.
    FakeRelay* current = nullptr;
    // Counts clients over the whole test; emptying the journal leaves it as it is.
    int made = 0;
};

// The factory is a plain function with no context argument, so it finds the running test's log
// here. While this is null the factory makes no client, and a client being deleted leaves
// `current` alone.
RelayLog* relayLog = nullptr;

// Stands for a push test report in progress. It does nothing but write a line when it is
// destroyed, which shows when its holder let go of it.
class RelayTestHandle : public Softphone::Messaging::CancelableHandle
{
public:
    explicit RelayTestHandle(Journal& journal) : mJournal(journal) {}
    ~RelayTestHandle() override { mJournal.push_back("push test report dropped"); }

private:
    Journal& mJournal;
};

// A relay client as the agents see it: one request of each kind at a time, the later one refused and its
// callback dropped; the test answers each request and fills the queues.
class FakeRelay final : public Softphone::Nuvel::Agent
{
public:
    FakeRelay(const Account& account, Journal& journal) : Agent(account), mJournal(journal) {}
    // The journal line is written whatever relayLog says, so the journal must outlive every
    // client.
    ~FakeRelay() override
    {
        mJournal.push_back("relay deleted");
        // Only the client still recorded as current clears the pointer; the end of an older one
        // must not wipe out a newer one.
        if (relayLog && relayLog->current == this)
            relayLog->current = nullptr;
    }

    // Accepts a changed account only under the same selector. The journal line comes before that
    // test, so a refused update is journalled too and the caller is left to replace the client.
    bool updateAccount(const Account& next) override
    {
        mJournal.push_back("update account");
        if (!(next.getSelector() == account().getSelector()))
            return false;
        replaceAccount(next);
        return true;
    }
    // Drops the three stored callbacks without running them; `notify` is only journalled, so a
    // test can check what the agent asked for.
    void cancelPendingRequests(bool notify) override
    {
        mJournal.push_back(std::string("cancel pending ") + (notify ? "1" : "0"));
        mAboutToRegister = {};
        mRegistered = {};
        mPushTest = {};
    }
    bool aboutToRegister(RegResultCallback callback) override
    {
        // A stored callback is what marks a request as pending. On refusal the new callback ends
        // with this call, and the earlier one stays in place.
        if (!mAboutToRegister.empty()) {
            mJournal.push_back("about to register refused");
            return false;
        }
        mJournal.push_back("about to register");
        mAboutToRegister = std::move(callback);
        return true;
    }
    bool locallyRegistered(int32_t expires, RegResultCallback callback) override
    {
        // Works like the announcement but with its own slot, so an announcement and a report can
        // be pending side by side.
        if (!mRegistered.empty()) {
            mJournal.push_back("registered refused");
            return false;
        }
        mJournal.push_back("registered " + std::to_string(expires));
        mRegistered = std::move(callback);
        return true;
    }
    bool cancelLocallyRegistered(bool notify) override
    {
        // Read before the slot is cleared, because the return value tells whether there was a
        // report to cancel.
        const bool outstanding = !mRegistered.empty();
        mJournal.push_back(std::string("cancel registered ") + (notify ? "1" : "0"));
        mRegistered = {};
        return outstanding;
    }
    // Has no refusal: a second push test takes the place of the stored callback, and the relay's
    // answer then reaches the later one alone.
    bool pushTest(int32_t expires, PushTestCallback callback) override
    {
        mJournal.push_back("push test " + std::to_string(expires));
        mPushTest = std::move(callback);
        return true;
    }
    // The completion is left unnamed and is never run here. What a test can follow is the call
    // itself and the moment the returned handle is dropped.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> reportPushTest(const qor::string& pushId,
                                                                         PushTestReportCompletion) override
    {
        mJournal.push_back("push test ok " + text(pushId));
        return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(new RelayTestHandle(mJournal));
    }
    // The fixed 7 is there to be recognised: a test that gets it back knows the agent returned the
    // client's own value, where the answer without a client is 0.
    int32_t reportAboutToWantIncomingCall(const qor::string& callId) override
    {
        mJournal.push_back("about to want " + text(callId));
        return 7;
    }
    // Journalled as token:app/token:app, then a space and the activation code. Unset tokens and no
    // code therefore read "tokens :/: ", with the space at the end.
    void setPushTokens(const TokenSet& tokens, const qor::string& activationCode) override
    {
        mJournal.push_back("tokens " + collectionTokensText(tokens) + " " + text(activationCode));
    }
    void setNetworkType(Softphone::Network::Type type) override
    {
        mJournal.push_back("network " + std::to_string(int(type)));
    }
    // Pending is derived from the stored callbacks, so it ends just before an answer's callback
    // runs. The registrar's request has no callback here and is a plain flag set by the test.
    bool isAboutToRegisterPending() const override { return !mAboutToRegister.empty(); }
    bool isRegistrarRequestOutstanding() const override { return registrarOutstanding; }
    bool isLocallyRegisteredPending() const override { return !mRegistered.empty(); }

    // The relay's answers: the request is over before its callback runs, as with a real relay.
    void answerAboutToRegister(int32_t result, int32_t state, int32_t missed = 0)
    {
        ASSERT_FALSE(mAboutToRegister.empty());
        // The slot is emptied before the call because the callback may start another request of
        // the same kind at once. With the old callback still stored, that request would be
        // refused.
        RegResultCallback callback = std::move(mAboutToRegister);
        mAboutToRegister = {};
        callback(RegResult{result, state, missed});
    }
    void answerRegistered(int32_t result, int32_t state, int32_t missed = 0)
    {
        // A failed assertion here leaves only this function; the test that called it runs on.
        ASSERT_FALSE(mRegistered.empty());
        RegResultCallback callback = std::move(mRegistered);
        mRegistered = {};
        callback(RegResult{result, state, missed});
    }
    void answerPushTest(int32_t result)
    {
        ASSERT_FALSE(mPushTest.empty());
        PushTestCallback callback = std::move(mPushTest);
        mPushTest = {};
        callback(NuvelPushTestResult{result});
    }
    // These five hand over to functions of the base class, so the tests run against its real
    // queues, clock offset and message notice, not against a copy of them in the fake.
    void queueTextMessage(Softphone::Nuvel::CallInfo message) { queuePushedTextMessage(std::move(message)); }
    void queueCall(Softphone::Nuvel::CallInfo call) { queuePushedCall(std::move(call)); }
    void queueMissed(Softphone::Nuvel::CallInfo call) { queueMissedCall(std::move(call)); }
    void moveClock(int64_t offset) { setClockOffset(offset); }
    void relayMessage(const char* text) { postRelayMessage(qor::string(text)); }

    // Set by the test to make the client look busy with the registrar while no report of its own
    // is pending.
    bool registrarOutstanding = false;

private:
    Journal& mJournal;
    RegResultCallback mAboutToRegister;
    RegResultCallback mRegistered;
    PushTestCallback mPushTest;
};

// Ignores the communicator, and journals the network type as a number. The new client is recorded
// as current without being owned here; ownership goes out with the returned pointer.
qor::auto_ptr<Softphone::Nuvel::Agent> makeFakeRelay(const Account& account, qor::network::communicator2&,
                                                     Softphone::Network::Type type)
{
    // An empty pointer plays the case of a relay client that cannot be made.
    if (!relayLog)
        return {};
    FakeRelay* relay = new FakeRelay(account, relayLog->journal);
    relayLog->journal.push_back("relay made " + std::to_string(int(type)));
    relayLog->current = relay;
    ++relayLog->made;
    return qor::auto_ptr<Softphone::Nuvel::Agent>(relay);
}

class RelayReporting : public ::testing::Test
{
protected:
    // The members are complete before this body runs, so the log can be published here. The
    // application starts in the foreground and active; a background test changes that itself.
    RelayReporting()
    {
        relayLog = &relays;
        engine.context.setInBackground(false);
        engine.context.setActive(true);
    }
    ~RelayReporting() override
    {
        // The agent goes while the log is still published, so its client can both journal its end
        // and clear `current`.
        agent.reset();
        relayLog = nullptr;
    }

    // Puts the icm value and the selector "sel1" behind the given values, so a test names only
    // what differs.
    SchedulingAgent& makeAgent(const std::string& icm, const Values& values = {})
    {
        Values all = values;
        all.emplace_back("icm", icm);
        all.emplace_back("selector", "sel1");
        return makeAgentFor(engine.account("a1", all));
    }
    // Replaces the agent of an earlier call, which makes references to it invalid. If that agent
    // had a relay client, "relay deleted" is in the journal before the new agent does anything.
    SchedulingAgent& makeAgentFor(const Account& made)
    {
        // The old agent ends before the account object it was built from is replaced.
        agent.reset();
        account = std::make_unique<Account>(made);
        agent = std::make_unique<SchedulingAgent>(engine, *account);
        agent->passOn = true;
        notifications.attach(*agent);
        return *agent;
    }
    // Needs a client that is already made, so a test first does something that makes the agent
    // create one. The reference is good until that client is replaced.
    FakeRelay& relay()
    {
        EXPECT_NE(relays.current, nullptr);
        return *relays.current;
    }
    // The journal so far, emptied.
    Journal taken()
    {
        Journal out;
        // Swapping with an empty journal means each check sees just what happened since the one
        // before it.
        out.swap(relays.journal);
        return out;
    }
    // The part's own log lines but the relay client's updates, in order.
    std::vector<std::string> relayLines() const
    {
        // rfind with position 0 matches at the start of the text only, so this is a prefix test.
        // No log line can match two of the four prefixes, so none is listed twice.
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : engine.recorder.entries())
            for (const char* start : {"onNuvelResult", "AgentWithNuvel::accountWillUnregister",
                                      "previous aboutToRegister", "AboutToRegister"})
                if (entry.message.rfind(start, 0) == 0)
                    out.push_back(entry.message);
        return out;
    }
    int stateNotifications() const
    {
        return int(std::count(notifications.entries.begin(), notifications.entries.end(), "state a1"));
    }
    // A relay client made, its announcement answered with "not registered", the logs emptied.
    void settle(SchedulingAgent& a)
    {
        // Leaves the agent with a client, no pending request and the relay state
        // NuvelNotRegistered. Tests that expect "from NuvelNotRegistered" in a log line rely on
        // that starting point.
        a.aboutToRegister();
        relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelNotRegistered);
        // Lets work posted by the answer finish first, so that its lines are cleared here and do
        // not turn up in the test's first check.
        engine.run();
        taken();
        engine.recorder.clear();
    }

    // Members end in reverse order, so the engine and the log, declared before the agent, are
    // still there when the agent goes.
    SchedulingEngine engine;
    RelayLog relays;
    RegisteredEntry<Softphone::Nuvel::Agent::Factories> factory{Softphone::Nuvel::Agent::factories(),
                                                                {1, nullptr, &makeFakeRelay}};
    NotificationLog notifications;
    std::unique_ptr<Account> account;
    std::unique_ptr<SchedulingAgent> agent;
};

TEST_F(RelayReporting, TheHandshakeHoldsThePushAccountsRegisterUntilTheRelayLetsGo)
{
    SchedulingAgent& a = makeAgent("push");
    // Makes the agent hold its REGISTER back while the relay's state is unsure; the steps below
    // depend on it.
    a.handshakeWhileRelayUnsure = true;
    a.refresh();
    // The order matters: a new client gets its tokens before the announcement goes out. The 2 is
    // the network type, the same number that WiFi gives in the network change test.
    EXPECT_EQ(taken(), (Journal{"relay made 2", "tokens :/: ", "about to register"}));
    EXPECT_EQ(a.registers, 0) << "the REGISTER waits for the relay";
    EXPECT_EQ(a.getCurrentState(), AgentState::PushHandshake);

    // The relay may still hold the account: asked again after 500 ms, then 750 ms.
    for (const auto delay : {500ms, 750ms}) {
        relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelPossiblyRegistered);
        EXPECT_EQ(a.relayState(), NuvelRegState::NuvelPossiblyRegistered);
        taken();
        // Stopping 1 ms short and then taking the last step pins the delay exactly: nothing after
        // 499 ms, the announcement at 500 ms, and likewise 749 and 750.
        engine.advance(delay - 1ms);
        EXPECT_TRUE(taken().empty()) << delay.count();
        engine.advance(1ms);
        EXPECT_EQ(taken(), (Journal{"about to register"})) << delay.count();
        EXPECT_EQ(a.relayState(), NuvelRegState::None) << "each announcement starts from no state";
    }

    relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelNotRegistered);
    // The REGISTER goes out from within the relay's answer; the engine's loop has not been run in
    // between.
    EXPECT_EQ(a.registers, 1);
    // The second "possibly registered" is logged as a change again, although it repeats the first,
    // because the announcement between them had put the state back to None.
    EXPECT_EQ(relayLines(), (std::vector<std::string>{
                                "onNuvelResult with result Success\n",
                                "onNuvelResult from None to NuvelPossiblyRegistered\n",
                                "onNuvelResult with result Success\n",
                                "onNuvelResult from None to NuvelPossiblyRegistered\n",
                                "onNuvelResult with result Success\n",
                                "onNuvelResult from None to NuvelNotRegistered\n",
                            }));

    // A new announcement clears the relay's state at once; while it is pending another is refused.
    a.aboutToRegister();
    EXPECT_EQ(a.relayState(), NuvelRegState::None);
    engine.recorder.clear();
    a.aboutToRegister();
    EXPECT_EQ(engine.logged("previous aboutToRegister pending, wait for it to finish\n"), 1);
    EXPECT_EQ(taken(), (Journal{"about to register", "about to register refused"}));

    // An agent already registering sends no second REGISTER when the relay lets go.
    a.state = AgentState::Registering;
    // This answers the first of the two announcements above. The refused one left nothing behind
    // to be answered.
    relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelNotRegistered);
    EXPECT_EQ(a.registers, 1);
}

TEST_F(RelayReporting, ChangedTokensAreReportedAgainUnlessAnAnnouncementIsPending)
{
    SchedulingAgent& a = makeAgent("push");
    const TokenSet first{{qor::string("inc"), qor::string("app1")}, {qor::string("oth"), qor::string("app2")}};
    // With no client yet the tokens are kept by the agent, and the client made below gets them
    // before its first request.
    a.setPushTokens(first);
    EXPECT_TRUE(taken().empty()) << "without a relay client nothing is reported";

    a.aboutToRegister();
    EXPECT_EQ(taken(), (Journal{"relay made 2", "tokens inc:app1/oth:app2 ", "about to register"}));
    TokenSet second = first;
    second.other.appId = qor::string("app3");
    // The new tokens reach the client at once, but the report that would follow is skipped because
    // the announcement is unanswered. The app id alone is enough to count as a change.
    a.setPushTokens(second);
    EXPECT_EQ(taken(), (Journal{"tokens inc:app1/oth:app3 "}));
    EXPECT_EQ(engine.logged("AboutToRegister pending - skipping report registration state\n"), 1);

    relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelNotRegistered);
    // Unchanged tokens are still handed to the client; what they do not cause is a "registered"
    // line.
    a.setPushTokens(second);
    EXPECT_EQ(taken(), (Journal{"tokens inc:app1/oth:app3 "})) << "the same four texts report nothing";
    second.incomingCall.token = qor::string("inc2");
    a.setPushTokens(second);
    // An expiry of 0 is how "not registered" is reported, and no state has been reported by this
    // agent before.
    EXPECT_EQ(taken(), (Journal{"tokens inc2:app1/oth:app3 ", "registered 0"}))
        << "the state last reported, not registered at first";
}

TEST_F(RelayReporting, ALocalRelayGetsTheFixedTokensWithTheActivationCode)
{
    const std::string fixed = "U0tWVldWWFBWQQ==:SKVVWVXPVA/U0tWVldWWFBWQQ==:SKVVWVXPVA ACT-1";
    // The fixed tokens go out for a localPush account and for a push account whose relay host is
    // the loopback address. With another host, or none, the push account sends the tokens set on
    // the agent.
    const struct
    {
        const char* icm;
        const char* host;
        std::string tokens;
    } cases[] = {
        {"localPush", "", fixed},
        {"push", "127.0.0.1", fixed},
        {"push", "relay.example.net", "inc:app1/oth:app2 ACT-1"},
        {"push", "", "inc:app1/oth:app2 ACT-1"},
    };
    engine.setPreferences({{"activationCode", "ACT-1"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.icm) + " " + c.host);
        Values values;
        // An empty host in the table means that the account has no nuvelHost value at all, not an
        // empty one.
        if (*c.host)
            values.emplace_back("nuvelHost", c.host);
        SchedulingAgent& a = makeAgent(c.icm, values);
        a.setPushTokens({{qor::string("inc"), qor::string("app1")}, {qor::string("oth"), qor::string("app2")}});
        a.aboutToRegister();
        const Journal journal = taken();
        // Counted instead of compared as a whole, because from the second case on the journal also
        // starts with the end of the previous agent's client.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "tokens " + c.tokens), 1);
    }
}

TEST_F(RelayReporting, APushAccountRenewsItsReportBeforeTheRelaysExpiry)
{
    // The waits fit a renewal 10 s before the expiry that never comes sooner than 2 s: 60 - 10
    // gives 50 s, while 10 - 10 = 0 and 5 - 10 = -5 are both held at 2 s.
    const struct
    {
        int32_t expires;
        std::chrono::milliseconds wait;
    } cases[] = {{60, 50s}, {10, 2s}, {5, 2s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires);
        Account made = engine.account("a1", {{"icm", "push"}, {"selector", "sel1"}});
        // The stored value is held to at least 10 s; the field takes what a test sets.
        made.nuvelExpires = c.expires;
        SchedulingAgent& a = makeAgentFor(made);
        settle(a);
        a.reportRegistrationState(true);
        const std::string registered = "registered " + std::to_string(c.expires);
        // An explicit report first cancels one that may still be pending, without notice to its
        // caller, so the new one cannot be refused.
        EXPECT_EQ(taken(), (Journal{"cancel registered 0", registered}));
        // The renewal timer runs from the report itself; the relay has not answered yet.
        EXPECT_NE(a.periodicReportTimer(), 0u);
        relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
        // Two rounds show that a renewal arms the next one. The renewals come without the
        // cancelling line of an explicit report, and each is answered because an unanswered one
        // would block the next.
        for (int round = 0; round < 2; ++round) {
            engine.advance(c.wait - 1ms);
            EXPECT_TRUE(taken().empty());
            engine.advance(1ms);
            EXPECT_EQ(taken(), Journal{registered});
            relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
        }
        a.reportRegistrationState(false);
        EXPECT_EQ(taken(), (Journal{"cancel registered 0", "registered 0"}));
        EXPECT_EQ(a.periodicReportTimer(), 0u);
        relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
        // Twice the wait is long enough for a renewal timer left running to show itself.
        engine.advance(c.wait * 2);
        EXPECT_TRUE(taken().empty()) << "no renewal once not registered";
    }
}

TEST_F(RelayReporting, ARefreshRenewsAReportAsOldAsTheRelaysExpiry)
{
    // An account without push gets no renewal timer; its refreshes renew the report.
    SchedulingAgent& a = makeAgent("keepAwake");
    a.refresh();
    relay().answerAboutToRegister(RegResult::Success, RegResult::NuvelNotRegistered);
    a.reportRegistrationState(true);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    EXPECT_EQ(a.periodicReportTimer(), 0u);
    taken();
    // The report was made at 0 s with an expiry of 60 s. The refresh at 59 s finds it still fresh,
    // the one at 60 s finds it due, so the limit itself counts as old.
    engine.advance(59s);
    a.refresh();
    EXPECT_TRUE(taken().empty());
    engine.advance(1s);
    a.refresh();
    EXPECT_EQ(taken(), Journal{"registered 60"});
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);

    a.reportRegistrationState(false);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    taken();
    // Far beyond the 60 s, so it is the state last reported and not the age that keeps this
    // refresh quiet.
    engine.advance(120s);
    a.refresh();
    EXPECT_TRUE(taken().empty()) << "nothing to renew while not registered";
}

TEST_F(RelayReporting, TheRelaysAnswersAreLoggedAndOnlyAChangedStateReachesTheScheduling)
{
    // The first row repeats the settled state, so the result is logged but no change. The next two
    // show that a new state is taken over even with a failed result, and that numbers without a
    // name are logged as they are. In the last, the state is stored and logged, but without push
    // it goes no further.
    const struct
    {
        const char* icm;
        int32_t result;
        int32_t state;
        std::vector<std::string> lines;
        bool scheduling;
    } cases[] = {
        {"push", RegResult::Success, RegResult::NuvelNotRegistered, {"onNuvelResult with result Success\n"}, false},
        {"push",
         RegResult::Timeout,
         RegResult::NuvelPossiblyRegistered,
         {"onNuvelResult with result Timeout\n", "onNuvelResult from NuvelNotRegistered to NuvelPossiblyRegistered\n"},
         true},
        {"push",
         RegResult::Cancelled,
         7,
         {"onNuvelResult with result !!UNKNOWN:3\n", "onNuvelResult from NuvelNotRegistered to !!UNKNOWN:7\n"},
         true},
        {"keepAwake",
         RegResult::Failure,
         RegResult::NoState,
         {"onNuvelResult with result Failure\n", "onNuvelResult from NuvelNotRegistered to None\n",
          "onNuvelResult, push is off, ignored\n"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " " + std::to_string(c.state));
        SchedulingAgent& a = makeAgent(c.icm);
        settle(a);
        a.reportRegistrationState(true);
        // Making the agent and the report may have notified already; only what the answer causes
        // is counted.
        notifications.entries.clear();
        relay().answerRegistered(c.result, c.state);
        engine.run();
        EXPECT_EQ(relayLines(), c.lines);
        EXPECT_EQ(stateNotifications(), c.scheduling ? 1 : 0);
        // Checked in the row without push as well: "ignored" refers to the scheduling, while the
        // state itself is kept.
        EXPECT_EQ(int32_t(a.relayState()), c.state);
    }
}

TEST_F(RelayReporting, MissedCallsAreFetchedWithMoreReportsBeforeTheCallerHears)
{
    SchedulingAgent& a = makeAgent("push");
    settle(a);
    a.reportRegistrationState(true);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    taken();

    std::vector<int32_t> heard;
    // This form takes a callback and reports the last state again, here registered with 60 s,
    // without the cancelling line of the form that takes a state.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle =
        a.reportRegistrationState([&](const AgentWithNuvel::CompletionInfo& info) { heard.push_back(info.result); });
    ASSERT_TRUE(handle);
    EXPECT_EQ(taken(), Journal{"registered 60"});
    // Three missed calls in the answer make the agent send another report from within that answer
    // and keep the caller waiting. The answer with 0 missed calls ends the round and the caller
    // hears.
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered, 3);
    EXPECT_EQ(engine.logged("onNuvelResult, we have 3 missed calls, get some more\n"), 1);
    EXPECT_EQ(taken(), Journal{"registered 60"});
    EXPECT_TRUE(heard.empty());
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered, 0);
    EXPECT_EQ(heard, std::vector<int32_t>{1});
    // The renewal at 50 s brings an answer of its own, which must not reach the caller of the
    // finished report.
    engine.advance(50s);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered, 0);
    EXPECT_EQ(heard, std::vector<int32_t>{1}) << "a caller hears once";

    // Missed calls while not reported registered are not fetched; the caller hears at once.
    a.reportRegistrationState(false);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    // Assigning drops the first handle; its caller has already been served, so nothing more is
    // heard from it.
    handle =
        a.reportRegistrationState([&](const AgentWithNuvel::CompletionInfo& info) { heard.push_back(info.result); });
    taken();
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered, 3);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(heard, (std::vector<int32_t>{1, 1}));
}

TEST_F(RelayReporting, ADroppedReportHandleSilencesTheCallerAndCancelsOnlyWhenMarked)
{
    SchedulingAgent& a = makeAgent("push");
    settle(a);
    int heard = 0;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle =
        a.reportRegistrationState([&](const AgentWithNuvel::CompletionInfo&) { ++heard; });
    EXPECT_EQ(taken(), Journal{"registered 0"});
    // Dropping the handle takes away the caller's callback. The report stays pending at the relay
    // and can still be answered, but nobody is told.
    handle.reset();
    EXPECT_TRUE(taken().empty()) << "an unmarked handle leaves the report running";
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    EXPECT_EQ(heard, 0);

    handle = a.reportRegistrationState([&](const AgentWithNuvel::CompletionInfo&) { ++heard; });
    // The mark does nothing yet; the cancelling happens when the marked handle is dropped, and it
    // frees the slot for the next report.
    handle->markForCancel();
    taken();
    handle.reset();
    EXPECT_EQ(taken(), Journal{"cancel registered 0"});
    EXPECT_FALSE(a.isRegisteredReportOutstanding());

    // A marked handle that outlives the agent changes nothing.
    handle = a.reportRegistrationState([&](const AgentWithNuvel::CompletionInfo&) { ++heard; });
    handle->markForCancel();
    // The agent goes first, with a marked handle still out. taken() then clears the line of its
    // client's end, so anything journalled after that would come from the handle.
    agent.reset();
    taken();
    handle.reset();
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(heard, 0);
}

TEST_F(RelayReporting, AnAccountWithoutPushTellsTheRelayItUnregisters)
{
    for (const char* icm : {"push", "localPush"}) {
        SCOPED_TRACE(icm);
        SchedulingAgent& a = makeAgent(icm);
        a.accountWillUnregister();
        // Neither account makes a client here, so replacing the first agent by the second leaves
        // no "relay deleted" line either.
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(engine.logged("AgentWithNuvel::accountWillUnregister() - initialize agent\n"), 0);
    }
    for (const char* icm : {"keepAwake", "off"}) {
        SCOPED_TRACE(icm);
        SchedulingAgent& a = makeAgent(icm);
        settle(a);
        a.accountWillUnregister();
        EXPECT_EQ(taken(), Journal{"registered 0"});
        EXPECT_EQ(a.relayState(), NuvelRegState::None);
        // The log holds one line per round because settle() clears the recorder in each.
        EXPECT_EQ(engine.logged("AgentWithNuvel::accountWillUnregister() - initialize agent\n"), 1);
    }
}

TEST_F(RelayReporting, APushTestAnswersAtOnceWithoutPushOrTokenElseAfterTheRelay)
{
    // A relayResult of -1 marks the rows in which the relay is not asked. Codes 1 and 2 are the
    // agent's own answers, for no push and for no token in the second pair; 0, 3 and 4 follow from
    // the relay's result. A localPush account passes without a token set.
    const struct
    {
        const char* icm;
        const char* otherToken;
        int32_t relayResult;
        int32_t code;
    } cases[] = {
        {"keepAwake", "oth", -1, 1},
        {"push", "", -1, 2},
        {"push", "oth", RegResult::Success, 0},
        {"push", "oth", RegResult::Timeout, 3},
        {"push", "oth", RegResult::Failure, 4},
        {"localPush", "", RegResult::Success, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.icm) + " '" + c.otherToken + "' " + std::to_string(c.relayResult));
        SchedulingAgent& a = makeAgent(c.icm);
        a.setPushTokens({{qor::string("inc"), qor::string("app1")}, {qor::string(c.otherToken), qor::string("app2")}});
        std::vector<std::string> heard;
        // The call returns true even where the answer will be a failure code: the result says that
        // an answer will come.
        EXPECT_TRUE(a.pushTest(
            30, [&](const qor::string& id, int32_t code) { heard.push_back(text(id) + " " + std::to_string(code)); }));
        EXPECT_TRUE(heard.empty()) << "never inside the call";
        if (c.relayResult < 0) {
            // The agent's own answers are posted to the loop, so they arrive only when it runs.
            engine.run();
        } else {
            // Only the last line is compared; the making of the client and its tokens stand before
            // it.
            EXPECT_EQ(taken().back(), "push test 30");
            relay().answerPushTest(c.relayResult);
        }
        EXPECT_EQ(heard, std::vector<std::string>{"a1 " + std::to_string(c.code)});
    }

    // An answer posted for a feature that goes first is never given.
    SchedulingAgent& a = makeAgent("keepAwake");
    int heard = 0;
    a.pushTest(30, [&](const qor::string&, int32_t) { ++heard; });
    // The answer is already posted when the agent goes, so the posted work has to notice that its
    // agent is gone.
    agent.reset();
    engine.run();
    EXPECT_EQ(heard, 0);
}

TEST_F(RelayReporting, TheFirstRefreshInTheBackgroundReportsTheLastReportedState)
{
    engine.controller.registers = false;
    engine.context.setInBackground(true);
    SchedulingAgent& a = makeAgent("push");
    a.refresh();
    // There is no announcement in the background: the client is made, gets its tokens and is told
    // the last reported state, which is "not registered" at the start. The second refresh repeats
    // none of it.
    EXPECT_EQ(taken(), (Journal{"relay made 2", "tokens :/: ", "registered 0"}));
    a.refresh();
    EXPECT_TRUE(taken().empty());

    engine.context.setInBackground(false);
    SchedulingAgent& b = makeAgent("push");
    b.refresh();
    // The line comes from replacing the first agent. In the foreground, with the controller not
    // registering, the refresh makes no client.
    EXPECT_EQ(taken(), Journal{"relay deleted"}) << "only the old agent's client went";
}

TEST_F(RelayReporting, ANetworkChangeReachesTheRelayWhenTheInterfacesChangedAndANetworkIsUp)
{
    SchedulingAgent& a = makeAgent("push");
    engine.controller.registers = false;
    // Each use empties the whole journal and keeps the network lines, so lines of other kinds are
    // dropped unseen.
    const auto networkLines = [this] {
        Journal out;
        for (const std::string& line : taken())
            if (line.rfind("network", 0) == 0)
                out.push_back(line);
        return out;
    };
    qor::network::interface_snapshot none;
    engine.context.addInterface(qor::network::interface_kind::wifi);
    // A copy taken before the second interface is added, so the two snapshots differ by the
    // cellular one.
    const qor::network::interface_snapshot wifi = engine.context.interfaces;
    engine.context.addInterface(qor::network::interface_kind::cellular, "203.0.113.9");
    const qor::network::interface_snapshot both = engine.context.interfaces;

    a.notifyNetworkChanged(Softphone::Network::Type::WiFi, wifi);
    EXPECT_TRUE(networkLines().empty()) << "no relay client yet";
    settle(a);
    // The type is the same as before, but the interfaces went from one to two, and that decides.
    // The next call is the reverse: a new type over the same interfaces tells the relay nothing.
    a.notifyNetworkChanged(Softphone::Network::Type::WiFi, both);
    EXPECT_EQ(networkLines(), Journal{"network 2"});
    a.notifyNetworkChanged(Softphone::Network::Type::Cellular, both);
    EXPECT_TRUE(networkLines().empty()) << "the same interfaces";
    a.notifyNetworkChanged(Softphone::Network::Type::None, none);
    EXPECT_TRUE(networkLines().empty()) << "no network";
    // Interfaces again, compared with the empty snapshot of the call before, and a network that is
    // up: both conditions hold, so the relay is told.
    a.notifyNetworkChanged(Softphone::Network::Type::Cellular, wifi);
    EXPECT_EQ(networkLines(), Journal{"network 1"});
}

TEST_F(RelayReporting, TheRelaysEventsReachTheHandlersWithTheSelectorAndAreArmedAgain)
{
    // The pushDebug value is needed for the second half, where the relay's messages are shown as
    // errors.
    SchedulingAgent& a = makeAgent("push", {{"pushDebug", "1"}});
    settle(a);
    std::vector<std::string> heard;
    const auto handler = [&heard](const char* name) {
        return [&heard, name](const qor::string& selector) { heard.push_back(name + (" " + text(selector))); };
    };
    a.pushedCallsHandler = handler("calls");
    a.pushedMessagesHandler = handler("messages");
    a.missedCallsHandler = handler("missed");
    FakeRelay& r = relay();
    // The second round is the real check: a notice that was not armed again after its first use
    // would add nothing to the list.
    for (int round = 0; round < 2; ++round) {
        r.pushedCallsNotice.notify();
        r.pushedTextMessagesNotice.notify();
        r.missedCallsNotice.notify();
        r.clockOffsetNotice.notify();
        engine.run();
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"calls sel1", "messages sel1", "missed sel1", "calls sel1",
                                               "messages sel1", "missed sel1"}))
        << "the clock offset has no handler and is armed again all the same";
    a.clockOffsetHandler = handler("clock");
    r.clockOffsetNotice.notify();
    engine.run();
    EXPECT_EQ(heard.back(), "clock sel1");

    std::vector<std::string> errors;
    a.notifications().onRegistrationError = [&](const AgentId& id, const qor::error& error) {
        errors.push_back(text(id) + " " + text(error.domain) + " " + std::to_string(error.code) + " " +
                         text(error.message) + " " + text(error.details));
    };
    r.relayMessage("Hello");
    // The loop runs between the two messages so that the first is handled, and its notice armed
    // again, before the second is posted.
    engine.run();
    r.relayMessage("Again");
    engine.run();
    EXPECT_EQ(errors, (std::vector<std::string>{"a1 AgentWithNuvel 1 NUVEL message Hello",
                                                "a1 AgentWithNuvel 1 NUVEL message Again"}));

    // The registrar's end reports the state again while it is not reported registered.
    taken();
    // The end of the registrar's request makes the agent repeat its state only while that state is
    // "not registered". After the report with true below, the same call adds nothing.
    r.registrarDone(true);
    EXPECT_EQ(taken(), Journal{"registered 0"});
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    a.reportRegistrationState(true);
    relay().answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    taken();
    r.registrarDone(true);
    EXPECT_TRUE(taken().empty());
}

TEST_F(RelayReporting, ARelayMessageIsShownOnlyWhenTheAccountDebugsPushes)
{
    SchedulingAgent& a = makeAgent("push");
    settle(a);
    int errors = 0;
    // The handler is in place, so the count stays 0 because the account has no pushDebug value and
    // not because nobody listens.
    a.notifications().onRegistrationError = [&](const AgentId&, const qor::error&) { ++errors; };
    relay().relayMessage("Hello");
    engine.run();
    EXPECT_EQ(errors, 0);
}

TEST_F(RelayReporting, TheRelayClientFollowsTheAccountAndIsMadeAnewForAnotherSelector)
{
    SchedulingAgent& a = makeAgent("push");
    settle(a);
    a.aboutToRegister();
    // The settled client is used again as it is: no second client, no update and no new tokens.
    EXPECT_EQ(taken(), Journal{"about to register"});
    EXPECT_EQ(engine.logged("AgentWithNuvel::updateNuvelAgent() - same accounts, update not needed\n"), 1);

    engine.controller.registers = false;
    EXPECT_TRUE(a.updateAccount(engine.account("a1", {{"icm", "push"}, {"selector", "sel1"}, {"title", "T"}})));
    a.aboutToRegister();
    // The announcement made above was never answered. Cancelling the pending requests before the
    // update clears it, otherwise the new announcement would be refused.
    EXPECT_EQ(taken(), (Journal{"cancel pending 0", "update account", "about to register"}));
    EXPECT_EQ(relays.made, 1);

    EXPECT_TRUE(a.updateAccount(engine.account("a1", {{"icm", "push"}, {"selector", "sel2"}})));
    a.aboutToRegister();
    // The fake refuses an account with another selector, so the agent deletes it and makes a new
    // client. That one starts empty and needs the tokens again before the announcement.
    EXPECT_EQ(taken(), (Journal{"cancel pending 0", "update account", "relay deleted", "relay made 2",
                                "tokens :/: ", "about to register"}));
    EXPECT_EQ(engine.logged("AgentWithNuvel::updateNuvelAgent() - initialize needed, selector changed??\n"), 1);
    EXPECT_EQ(relays.made, 2);
}

TEST_F(RelayReporting, WithoutARelayClientTheRegistrationGoesAhead)
{
    // From here the factory returns an empty pointer, so each call below has to cope with having
    // no client.
    relayLog = nullptr;
    SchedulingAgent& a = makeAgent("push");
    a.handshakeWhileRelayUnsure = true;
    a.refresh();
    // The handshake is asked for, but with no relay to wait for, the REGISTER goes out at once.
    EXPECT_EQ(a.registers, 1);
    EXPECT_EQ(a.relayClient(), nullptr);
    a.setPushTokens({{qor::string("inc"), qor::string("app1")}, {qor::string("oth"), qor::string("app2")}});
    // False means that no answer will come. The loop is run afterwards to show that none was
    // posted either.
    EXPECT_FALSE(a.pushTest(30, [](const qor::string&, int32_t) { ADD_FAILURE(); }));
    engine.run();
    EXPECT_EQ(a.aboutToWantIncomingCall(qor::string("c1")), 0);
    EXPECT_FALSE(a.reportPushTestOk(qor::string("p1"), {}));
    EXPECT_EQ(a.pushedMessageCount(), 0);
    relayLog = &relays;
}

TEST_F(RelayReporting, TheRelaysRequestsAndQueuedTextMessagesPassThrough)
{
    SchedulingAgent& a = makeAgent("push");
    // This first request makes the client, which is why its making and its tokens stand before the
    // request in the journal.
    EXPECT_EQ(a.aboutToWantIncomingCall(qor::string("call-1")), 7);
    // The returned handle is a temporary and ends with this statement, which gives the "push test
    // report dropped" line.
    EXPECT_TRUE(a.reportPushTestOk(qor::string("push-1"), {}));
    EXPECT_EQ(taken(), (Journal{"relay made 2", "tokens :/: ", "about to want call-1", "push test ok push-1",
                                "push test report dropped"}));

    Softphone::Nuvel::CallInfo message;
    message.userName = qor::string("bob");
    message.userDisplayName = qor::string("Bob");
    message.domain = qor::string("example.org:5070");
    message.timestamp = qor::string("1700000000");
    message.callId = qor::string("m1");
    message.media = qor::string("text");
    relay().queueTextMessage(message);
    // The queueing function takes its argument by value, so the same object can be changed and
    // queued a second time.
    message.timestamp = qor::string("soon");
    relay().queueTextMessage(message);
    EXPECT_EQ(a.pushedMessageCount(), 2);

    const AgentWithNuvel::PushedMessage first = a.takePushedMessage();
    EXPECT_EQ(text(first.from.text()), "bob@example.org:5070");
    EXPECT_EQ(text(first.displayName), "Bob");
    EXPECT_EQ(text(first.media), "text");
    EXPECT_EQ(text(first.callId), "m1");
    EXPECT_EQ(first.timestamp, 1700000000);
    // A time that is not a number gives 0, and the message itself is still delivered.
    EXPECT_EQ(a.takePushedMessage().timestamp, 0) << "an unreadable time";
    EXPECT_EQ(a.pushedMessageCount(), 0);
    // Taking from an empty queue gives an empty message, so the caller has to look at the count or
    // the call id.
    EXPECT_TRUE(a.takePushedMessage().callId.empty());
}

TEST_F(RelayReporting, APushedCallBecomesAnIncomingCallEventWithItsOutcomeAtTheRelaysTimeMadeLocal)
{
    SchedulingAgent& a = makeAgent("push");
    EXPECT_FALSE(a.takePushedCall()) << "no relay client yet";
    // Used only to make the client, so that the empty queue can be told from the missing client;
    // both give an empty event.
    a.aboutToWantIncomingCall(qor::string("c0"));
    EXPECT_FALSE(a.takePushedCall()) << "nothing queued";

    struct Case
    {
        int32_t kind;
        const char* domain;
        const char* timestamp;
        int64_t offset;
        int32_t callResult;
        const char* address;
        double time;
    };
    const int64_t unknown = Softphone::Nuvel::Agent::clockOffsetUnknown;
    // The relay's times count from the Unix epoch and the event's from another one, so the
    // difference is subtracted from the expected values.
    const double epoch = double(qor::time::unix_seconds_at_absolute_epoch);
    // The offset is added to the relay's time: 1700000000 + 30 gives 1700000030, and with -5 it is
    // 1699999995. An unknown offset leaves the time as it is. Kind 2 gives the result 0, kinds 1
    // and 4 give 2, and kind 3 gives 1024.
    const Case cases[] = {
        {2, "example.org", "1700000000", unknown, 0, "sip:bob@example.org", 1700000000 - epoch},
        {1, "example.org:5070", "1700000000", 30, 2, "sip:bob@example.org:5070", 1700000030 - epoch},
        {4, "example.org", "1700000000", -5, 2, "sip:bob@example.org", 1699999995 - epoch},
        // A time that does not read keeps the moment the event was made.
        {3, "example.org", "later", 30, 1024, "sip:bob@example.org", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Softphone::Nuvel::CallInfo call;
        call.userName = qor::string("bob");
        call.userDisplayName = qor::string("Bob");
        call.domain = qor::string(c.domain);
        call.timestamp = qor::string(c.timestamp);
        call.kind = c.kind;
        call.callId = qor::string(test::ref("call-" + std::to_string(c.kind)));
        relay().queueCall(call);
        // The clock is moved after the call was queued, so the event's time depends on the offset
        // known when the call is taken.
        relay().moveClock(c.offset);
        const AgentBase::CallEventPointer event = a.takePushedCall();
        ASSERT_TRUE(event);
        EXPECT_EQ(text(event->accountId), "a1");
        EXPECT_EQ(event->direction, Softphone::EventHistory::Direction::incoming);
        EXPECT_EQ(text(event->firstTransportUri()), c.address);
        EXPECT_EQ(text(event->sender), c.address);
        EXPECT_EQ(text(event->remoteUsers[0].displayName), "Bob");
        EXPECT_EQ(event->getCallResult(), c.callResult);
        // The relay's own text is kept next to the computed time, also when it could not be read
        // as a time.
        EXPECT_EQ(text(event->attributes[qor::string("nuvelTimestamp")].value), c.timestamp);
        EXPECT_EQ(text(event->attributes[qor::string("pushCallId")].value), text(call.callId));
        // The row with -1 has no exact time to compare; the event's own moment is held to within a
        // minute of now.
        if (c.time < 0)
            EXPECT_NEAR(event->timestamp, qor::time::absolute_time::now(), 60);
        else
            EXPECT_DOUBLE_EQ(event->timestamp, c.time);
        EXPECT_TRUE(event->hasUnsavedChanges());
    }
    EXPECT_FALSE(a.takePushedCall()) << "each call is taken once";
}

TEST_F(RelayReporting, MissedCallsAreTakenInTheOrderTheRelayReportedThemAsMissedCallEvents)
{
    SchedulingAgent& a = makeAgent("push");
    EXPECT_FALSE(a.takeMissedCall()) << "no relay client yet";
    a.aboutToWantIncomingCall(qor::string("c0"));
    for (const char* id : {"m1", "m2"}) {
        Softphone::Nuvel::CallInfo call;
        call.userName = qor::string("bob");
        call.domain = qor::string("example.org");
        call.kind = 1;
        call.callId = qor::string(id);
        relay().queueMissed(call);
    }
    std::vector<std::string> taken;
    // The loop ends on the first empty pointer, which is what an empty queue returns.
    while (const AgentBase::CallEventPointer event = a.takeMissedCall()) {
        EXPECT_EQ(text(event->accountId), "a1");
        EXPECT_EQ(event->getCallResult(), 2);
        taken.push_back(text(event->attributes[qor::string("pushCallId")].value));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"m1", "m2"}));
    // The two queues are separate: missed calls were queued, and the queue of pushed calls is
    // still empty.
    EXPECT_FALSE(a.takePushedCall()) << "missed calls are no pushed calls";
}

// The agents collection with real SIP agents over the fake relay clients; the push account "a" added.
class RelayReportingCollection : public ::testing::Test
{
protected:
    RelayReportingCollection() { relayLog = &relays; }
    // The members go after this: a relay client still made then writes only to the journal.
    ~RelayReportingCollection() override { relayLog = nullptr; }

    // Stores the account before the collection is told to look at it. The tests check the result,
    // as the lookup may find nothing.
    AgentBase* addPushAccount()
    {
        engine.storeAccount("a", {{"icm", "push"}, {"selector", "sa"}});
        agents.updateAgent(qor::string("a"));
        return agents.findAgent("a");
    }

    RelayLog relays;
    Engine engine;
    RegisteredEntry<Softphone::Nuvel::Agent::Factories> factory{Softphone::Nuvel::Agent::factories(),
                                                                {1, nullptr, &makeFakeRelay}};
    qor_test::incident_recorder recorder;
    // Declared last and so destroyed first, while the engine, the recorder and the journal its
    // clients write to are still there.
    CollectionUnderTest agents{engine.context};
};

// The collection's count of busy agents waits for the relay's answer to a report.
TEST_F(RelayReportingCollection, TheEngineWaitsForAnOutstandingReport)
{
    engine.context.setApplicationFlags(true, false, false);
    AgentBase* agent = addPushAccount();
    ASSERT_NE(agent, nullptr);
    AgentWithNuvel* nuvel = agent->getAgentWithNuvel();
    ASSERT_NE(nuvel, nullptr);
    const std::string line = "account a not ready to terminate, must expire from NUVEL first\n";

    EXPECT_EQ(agents.busyAgentCount(), 0);
    nuvel->reportRegistrationState(false);
    ASSERT_NE(relays.current, nullptr);
    // A pending report keeps the agent busy even if it says "not registered"; the answer is what
    // ends it.
    EXPECT_EQ(agents.busyAgentCount(), 1);
    EXPECT_EQ(recorder.count(line), 1);
    relays.current->answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    EXPECT_EQ(agents.busyAgentCount(), 0);

    // No report is pending now, so the registrar's outstanding request alone has to keep the agent
    // busy.
    relays.current->registrarOutstanding = true;
    EXPECT_EQ(agents.busyAgentCount(), 1);
    relays.current->registrarOutstanding = false;
    nuvel->reportRegistrationState(true);
    relays.current->answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    EXPECT_EQ(agents.busyAgentCount(), 1) << "reported registered: the relay must let the account expire";
    // The count adds up over the test: each of the three queries that found the agent busy logged
    // one line, the two that found it idle logged none.
    EXPECT_EQ(recorder.count(line), 3);
}

// A removed account without push tells the relay it is gone; its agent lives on until the relay answered.
TEST_F(RelayReportingCollection, ARemovedAccountLivesOnUntilTheRelayAnsweredItsLastReport)
{
    ASSERT_NE(addPushAccount(), nullptr);
    agents.removeAccount(qor::string("a"));
    ASSERT_EQ(agents.deadAgents().size(), 1);
    ASSERT_NE(relays.current, nullptr);
    // The removal itself sends the last report, and the agent moves to the dead ones with its
    // client and the unanswered request.
    EXPECT_TRUE(relays.current->isLocallyRegisteredPending());
    EXPECT_EQ(relays.journal.back(), "registered 0");
    EXPECT_EQ(agents.busyAgentCount(), 1);

    const std::string reporting = "dead agent a is still reporting the registrqtion state to NUVEL\n";
    engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds));
    EXPECT_EQ(recorder.count(reporting), 1);
    EXPECT_EQ(agents.deadAgents().size(), 1);
    relays.current->answerRegistered(RegResult::Success, RegResult::NuvelNotRegistered);
    // The answer alone deletes nothing. The agent is still there 1 ms before the next sweep is due
    // and goes with that sweep.
    engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds - 1));
    EXPECT_EQ(agents.deadAgents().size(), 1);
    engine.advance(1ms);
    EXPECT_EQ(recorder.count("deleted dead agent a\n"), 1);
    EXPECT_TRUE(agents.deadAgents().empty());
    EXPECT_EQ(relays.current, nullptr) << "the relay client went with its agent";
    EXPECT_EQ(agents.busyAgentCount(), 0);
}

TEST(RelayClientDeathTest, ItsQueuesAreTakenOnTheLoopThreadOnly)
{
#if QOR_THREAD_CHECKS
    // This style runs the death statement in a freshly started copy of the test program, which
    // suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Engine engine;
    Journal journal;
    // Made directly and not by the factory, so relayLog plays no part. The journal is declared
    // first because the client writes to it when it ends.
    FakeRelay relay(engine.account("a"), journal);
    Softphone::Nuvel::CallInfo taken;
    EXPECT_DEATH(std::thread([&] { relay.takeFirstPushedCall(taken); }).join(),
                 "Softphone::Nuvel::Agent::takeFirstPushedCall runs on the engine's loop thread");
    // The death happened in the child process, so the same client goes on here. On this thread the
    // call is allowed and simply finds an empty queue.
    EXPECT_FALSE(relay.takeFirstPushedCall(taken));
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
