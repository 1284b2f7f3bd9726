/*
 * Drives the handler's decision on an incoming call with a test engine and a call that journals
 * what is done to it. A test sets preferences, account settings and event attributes, then passes
 * the event to onIncomingCall; the answer comes back through a completion whose bool says whether
 * the call is to be presented. The tests also pin down an order: the call's state comes before
 * do-not-disturb, do-not-disturb before the rewriter's action, and that action before the
 * forwarding check. Preferences, agent and held call have to be in place before the decision is
 * asked for.
 */
#include "Call_TestHandler.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Call::test;

// A ringing call of account "a" in the repository, and the decisions its policy delivered.
struct Incoming
{
    // The account values configure the agent, while the attributes go onto the event, where a
    // rewriter would have left its action. Both are set before the call is held, so decide finds a
    // finished scene.
    explicit Incoming(HandlerEngine& ground, const Registrator::test::Values& account = {},
                      const std::vector<std::pair<std::string, std::string>>& attributes = {})
    {
        ground.addAgent("a", account);
        event = makeEvent("caller");
        for (const auto& [name, value] : attributes)
            event->attributes.setText(chars(name), chars(value));
        // Incoming does not delete this call after passing it to the engine's hold; the tests go
        // on reading it through the raw pointer, so the HandlerEngine has to outlive their checks.
        call = new IncomingTestCall(event, "a");
        ground.hold(call);
    }

    // Runs the policy; the decisions delivered, in order.
    std::vector<bool> decide(HandlerEngine& ground)
    {
        // The completion captures this and writes into the members, so the Incoming must stay
        // where it is until the decision has been delivered.
        ground.handler->onIncomingCall(event, CallHandler::Completion([this](bool notify) {
                                           decisions.push_back(notify);
                                           order.push_back("completion");
                                       }));
        // Returns what has been delivered by now. Comparing it with a one-element vector therefore
        // checks three things: the value, that it came once, and that it came before
        // onIncomingCall returned.
        return decisions;
    }

    Call::CallEventPointer event;
    IncomingTestCall* call = nullptr;
    // Kept as a member so that a test can still read the decision when decide ends in an exception
    // and returns nothing.
    std::vector<bool> decisions;
    std::vector<std::string> order;
};

TEST(CallIncomingPolicy, OnlyAPolicyOtherThanNoneSubscribesTheHandlerForLocation)
{
    for (const char* policy : {"none", "optional", "optionalWithWait", "required"}) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"locationPolicy", policy}});
        Incoming incoming(ground);
        // Even "required" presents the call: the location policy does not hold back the ringing.
        EXPECT_EQ(incoming.decide(ground), std::vector<bool>{true}) << policy;
        // The subscription here is keyed by the handler itself, not by the event. For "none" the
        // right side is false, so the check also proves that no subscription was made.
        EXPECT_EQ(ground.location->subscribed(ground.handler.get()), std::string(policy) != "none") << policy;
        // The event keeps the policy in force when the call arrived.
        EXPECT_EQ(text(incoming.event->attributes.text("locationPolicy")), policy);
    }
}

TEST(CallIncomingPolicy, ACallIgnoredOrRejectedAlreadyIsNotPresentedNorCheckedFurther)
{
    for (Call::State::Type state : {Call::State::IncomingIgnored, Call::State::IncomingRejected}) {
        HandlerEngine ground;
        // With immediate do-not-disturb on, a policy that went on past the state check would
        // journal a rejection. That gives the empty journal below its meaning.
        ground.engine.setPreferences({{"immediateDnd", "on"}});
        Incoming incoming(ground);
        incoming.call->current = state;
        qor_test::incident_recorder incidents;
        EXPECT_EQ(incoming.decide(ground), std::vector<bool>{false});
        EXPECT_TRUE(incoming.call->journal.empty());
        // A call that goes through the policy gets the location policy written onto its event. The
        // missing attribute shows that the handler turned back before that step.
        EXPECT_TRUE(incoming.event->attributes.text("locationPolicy").empty());
    }
}

// The outcomes of the do-not-disturb evaluation, each rejecting with its own reason or going on with its log line.
TEST(CallIncomingPolicy, DoNotDisturbRejectsBeforeTheRewriterIsLookedAt)
{
    struct Case
    {
        // The value the handler's evaluation is made to return. In the table 0 and 1 go on with a
        // log line, 2 to 4 reject, and 7 stands for a value outside the known ones, which goes on
        // without a line.
        int32_t outcome;
        const char* rejection;
        const char* line;
    };
    // Two traces: outcome 2 delivers false, journals "rejectEverywhere 0 Immediate DND applies"
    // and arms no timer. Outcome 7 delivers true, leaves the journal empty, arms the timer and
    // logs neither line.
    for (const Case& c : {Case{0, nullptr, "DND checks skipped\n"}, Case{1, nullptr, "DND checks passed\n"},
                          Case{2, "Immediate DND applies", nullptr}, Case{3, "DND rules apply", nullptr},
                          Case{4, "global DND Rule applies", nullptr}, Case{7, nullptr, nullptr}}) {
        HandlerEngine ground;
        ground.handler->dnd = c.outcome;
        // The rewriter would answer the call at once: a rejection must come first.
        Incoming incoming(ground, {}, {{"incomingCallAction", "answerImmediately"}});
        qor_test::incident_recorder incidents;
        EXPECT_EQ(incoming.decide(ground), std::vector<bool>{c.rejection == nullptr}) << c.outcome;
        if (c.rejection) {
            EXPECT_EQ(incoming.call->journal,
                      std::vector<std::string>{"rejectEverywhere 0 " + std::string(c.rejection)});
            // The auto-answer timer is the trace the rewriter's action leaves. Its absence shows
            // that the rejection came first; its presence below shows that the policy went on.
            EXPECT_FALSE(incoming.call->hasAutoAnswerTimer());
        } else {
            EXPECT_TRUE(incoming.call->journal.empty());
            EXPECT_TRUE(incoming.call->hasAutoAnswerTimer());
        }
        // Both lines are counted for each outcome, so a line logged for the wrong outcome fails as
        // well as a missing one.
        EXPECT_EQ(incidents.count("DND checks skipped\n"), c.outcome == 0 ? 1 : 0) << c.outcome;
        EXPECT_EQ(incidents.count("DND checks passed\n"), c.outcome == 1 ? 1 : 0) << c.outcome;
    }
}

// The engine's own verdict decides, over the preferences and the settings of the call's account.
TEST(CallIncomingPolicy, TheDoNotDisturbVerdictReadsTheSwitchesAndTheAccountsSchedule)
{
    // The same schedule, running from 0:00 to 23:59, is given to the account in all four cases.
    // What varies is whether it is consulted.
    const std::string always =
        "<doNotDisturb gmtOffsetInMinutes=\"0\"><dndEntry><enabled>1</enabled><from>0:00</from><to>23:59</to>"
        "<weekdays>127</weekdays></dndEntry></doNotDisturb>";
    struct Case
    {
        const char* preference;
        const char* account;
        const char* business;
        const char* rejection;
    };
    // Either immediate switch, the application's or the account's, is enough to reject. With both
    // off the schedule rejects if isBusiness is on, and is passed over if it is off, as the last
    // two cases show.
    for (const Case& c :
         {Case{"on", "0", "off", "Immediate DND applies"}, Case{"off", "1", "off", "Immediate DND applies"},
          Case{"off", "0", "off", nullptr}, Case{"off", "0", "on", "DND rules apply"}}) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"immediateDnd", c.preference}, {"isBusiness", c.business}});
        // The agent is built by hand because the account also needs the schedule, passed as a
        // third argument. agentList keeps the agent alive, and agents.found gets the plain pointer
        // under which the handler can find it, so the list entry must stay. Unlike the test above,
        // handler->dnd is left untouched.
        ground.agentList.push_back(std::make_unique<CallingAgent>(
            ground.engine, ground.engine.account("a", {{"immediateDnd", c.account}}, {always})));
        ground.agents.found.push_back(ground.agentList.back().get());
        const Call::CallEventPointer event = makeEvent("caller");
        event->accountId = qor::string("a");
        auto* call = new IncomingTestCall(event, "a");
        ground.hold(call);
        std::vector<bool> decisions;
        ground.handler->onIncomingCall(event, CallHandler::Completion([&](bool on) { decisions.push_back(on); }));
        EXPECT_EQ(decisions, std::vector<bool>{c.rejection == nullptr}) << c.preference << c.account << c.business;
        EXPECT_EQ(call->journal, c.rejection
                                     ? std::vector<std::string>{"rejectEverywhere 0 " + std::string(c.rejection)}
                                     : std::vector<std::string>{})
            << c.preference << c.account << c.business;
    }
}

TEST(CallIncomingPolicy, OnlyAnAccountWithANetworkConstraintIsRejectedForTheNetwork)
{
    for (const char* constraint : {"", "cellular"}) {
        HandlerEngine ground;
        Incoming incoming(ground, {{"networkConstraint", constraint}});
        // No network is set up here, so the "cellular" case relies on the test environment's own
        // network state being refused by that constraint.
        const bool constrained = std::string(constraint) == "cellular";
        EXPECT_EQ(incoming.decide(ground), std::vector<bool>{!constrained}) << constraint;
        EXPECT_EQ(incoming.call->journal,
                  constrained
                      ? std::vector<std::string>{"rejectEverywhere 0 Communication on current network not allowed"}
                      : std::vector<std::string>{})
            << constraint;
    }
}

// The rewriter's actions against the forwarding settings of the account and of the application.
TEST(CallIncomingPolicy, TheRewritersActionsAndForwardingDecide)
{
    // One row is one incoming call. The journal holds what the policy did to the call itself,
    // notify what it told the completion, and the two can differ: a forwarding account gives
    // notify false with an empty journal, since the policy holds the call back without rejecting
    // it.
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        Registrator::test::Values account;
        const char* globalForwarding;
        bool notify;
        std::vector<std::string> journal;
        bool autoAnswer;
    };
    // Both values are needed for the account to forward. The row "the account forwards nowhere"
    // has the switch without the number, and its call is presented.
    const Registrator::test::Values forwarding = {{"forwardingEnabled", "1"}, {"forwardingNumber", "+4930999"}};
    // Answering and forwarding do not exclude each other: in the second row the timer is armed and
    // the call is still not presented. A rejection, in contrast, ends the matter before forwarding
    // counts. An action that is unknown or incomplete falls through to the forwarding check and
    // leaves nothing in the journal.
    const std::vector<Case> cases = {
        {"reject despite forwarding",
         {{"incomingCallAction", "rejectCall"}},
         forwarding,
         "off",
         false,
         {"rejectEverywhere 0 Rejected via Incoming Call Rewriter"},
         false},
        {"answer at once and forward",
         {{"incomingCallAction", "answerImmediately"}},
         forwarding,
         "off",
         false,
         {},
         true},
        {"answer at once", {{"incomingCallAction", "answerImmediately"}}, {}, "off", true, {}, true},
        {"forward without a target is no action",
         {{"incomingCallAction", "forwardCall"}, {"incomingCallActionParam", ""}},
         {},
         "off",
         true,
         {},
         false},
        {"a parameter without an action is no action",
         {{"incomingCallActionParam", "+4930"}},
         {},
         "off",
         true,
         {},
         false},
        {"unknown action", {{"incomingCallAction", "ringTwice"}}, {}, "off", true, {}, false},
        {"the account forwards", {}, forwarding, "off", false, {}, false},
        {"the account forwards nowhere", {}, {{"forwardingEnabled", "1"}}, "off", true, {}, false},
        {"only the application forwards", {}, {{"forwardingEnabled", "0"}}, "on", false, {}, false},
        {"nobody forwards", {}, {{"forwardingEnabled", "0"}}, "off", true, {}, false},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        // The application's number is set in every row, so its switch alone decides whether the
        // application forwards. An account with forwarding "0" does not hold it back.
        ground.engine.setPreferences({{"forwardingEnabled", c.globalForwarding}, {"forwardingNumber", "+4930111"}});
        Incoming incoming(ground, c.account, c.attributes);
        EXPECT_EQ(incoming.decide(ground), std::vector<bool>{c.notify}) << c.name;
        EXPECT_EQ(incoming.call->journal, c.journal) << c.name;
        EXPECT_EQ(incoming.call->hasAutoAnswerTimer(), c.autoAnswer) << c.name;
        if (c.autoAnswer) {
            // The deadline must already be due. It was set before the current second is read here,
            // so the comparison holds even if the clock moves on in between.
            EXPECT_LE(incoming.call->autoAnswerDeadline(), int64_t(qor::time::unix_seconds_now())) << c.name;
        }
    }
}

// Without an agent for its account the call skips the network check and knows only the global forwarding.
TEST(CallIncomingPolicy, ACallWithoutAgentFollowsTheGlobalForwardingOnly)
{
    for (const char* global : {"off", "on"}) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"forwardingEnabled", global}, {"forwardingNumber", "+4930111"}});
        // The account is stored but gets no agent. Its own forwarding and its network constraint
        // would each keep the call from being presented, so the decision true for "off" shows that
        // neither was read.
        ground.engine.storeAccount(
            "lost", {{"forwardingEnabled", "1"}, {"forwardingNumber", "+4930999"}, {"networkConstraint", "cellular"}});
        const Call::CallEventPointer event = makeEvent("caller");
        auto* call = new IncomingTestCall(event, "lost");
        ground.hold(call);
        std::vector<bool> decisions;
        ground.handler->onIncomingCall(event, CallHandler::Completion([&](bool on) { decisions.push_back(on); }));
        EXPECT_EQ(decisions, std::vector<bool>{std::string(global) == "off"}) << global;
        EXPECT_TRUE(call->journal.empty()) << global;
    }
}

TEST(CallIncomingPolicy, AForwardRequestStartsAForwardToTheParameterFromTheActiveAccount)
{
    HandlerEngine ground;
    Incoming incoming(ground, {}, {{"incomingCallAction", "forwardCall"}, {"incomingCallActionParam", "+4930777"}});
    // The forward is placed from the active account, which is set after the agent exists and
    // before the decision. The test below differs in this setting and gets no forward.
    ground.engine.settings().setActiveAccount("a");
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    Call::Redirection::RedirectType type;
    Call::CallEventPointer target;
    // The observer is registered under the address of incoming and writes into two locals, so it
    // has to be removed under the same key before they go out of scope.
    redirection.addTargetObserver(&incoming, [&](Call::Redirection::RedirectType t, const Call::CallEventPointer& e) {
        type = t;
        target = e;
    });
    EXPECT_EQ(incoming.decide(ground), std::vector<bool>{false});
    redirection.removeObservers(&incoming);
    EXPECT_EQ(type, Call::Redirection::RedirectType::Forward);
    ASSERT_TRUE(target);
    EXPECT_EQ(text(target->remoteUsers[0].genericUri), "+4930777");
    EXPECT_EQ(text(target->accountId), "a");
    EXPECT_EQ(target->direction, Softphone::EventHistory::Direction::outgoing);
    // The call is marked as forwarded, not rejected, although the completion got false just as it
    // does for a rejection.
    EXPECT_EQ(incoming.call->journal, std::vector<std::string>{"forward"});
}

TEST(CallIncomingPolicy, AForwardThatCannotStartLeavesTheCallToTheForwardingCheck)
{
    // No active account: the call is presented as if there were no action.
    HandlerEngine ground;
    Incoming incoming(ground, {}, {{"incomingCallAction", "forwardCall"}, {"incomingCallActionParam", "+4930777"}});
    ground.engine.settings().setActiveAccount("");
    EXPECT_EQ(incoming.decide(ground), std::vector<bool>{true});
    EXPECT_TRUE(incoming.call->journal.empty());
    // The manager comes from a static accessor and not from ground, so a half-started forward
    // could show up in other tests. Inactive proves that the failed start left none.
    EXPECT_EQ(Softphone::Context::redirectionManager().getState(), Call::Redirection::RedirectState::Inactive);
}

// The alert of the event reaches the application before the decision, whatever the decision.
TEST(CallIncomingPolicy, ACustomAlertPrecedesTheDecisionOnEveryOutcome)
{
    // 1 passes the do-not-disturb checks, 2 rejects the call and -1 makes the evaluation throw.
    for (int32_t outcome : {1, 2, -1}) {
        HandlerEngine ground;
        ground.handler->dnd = outcome;
        Incoming incoming(ground);
        incoming.event->properties["customAlert"] = qor::json::value(qor::array_const_ref<char>("Caller is VIP"));
        // The completion writes into the same journal as the application, so one comparison shows
        // the alert and the decision in their true order.
        std::vector<std::string>& journal = ground.app.journal;
        std::vector<bool> decisions;
        const auto decide = [&] {
            ground.handler->onIncomingCall(incoming.event, CallHandler::Completion([&](bool on) {
                                               decisions.push_back(on);
                                               journal.push_back("completion");
                                           }));
        };
        // The exception leaves onIncomingCall, yet the journal below must hold "completion" here
        // too: the decision is delivered on the way out.
        if (outcome < 0)
            EXPECT_THROW(decide(), std::runtime_error);
        else
            decide();
        EXPECT_EQ(journal, (std::vector<std::string>{"showMessage Caller is VIP", "completion"})) << outcome;
        EXPECT_EQ(decisions, std::vector<bool>{outcome == 1}) << outcome;
    }
}

TEST(CallIncomingPolicy, AFailingStepStillDeliversOneDecisionFalse)
{
    HandlerEngine ground;
    ground.handler->dnd = -1;
    Incoming incoming(ground);
    EXPECT_THROW(incoming.decide(ground), std::runtime_error);
    // decide threw before it could return, so the member is read instead. The value false keeps a
    // call whose checks failed from being presented.
    EXPECT_EQ(incoming.decisions, std::vector<bool>{false});
    EXPECT_TRUE(ground.app.journal.empty());
}
} // namespace
