/*
 * Runs dial actions, number rewriting and conference joins through the handler of a test engine,
 * and checks what reaches the agent, the application's journal and the call repository. The action
 * tests build one prepared event, hand it to the handler and read the same event back, because the
 * handler records the message result and address changes on it. Preferences, the active account
 * and the network state are set on the engine first, since the outcome depends on them. The
 * conference test needs no agent: it puts calls straight into the repository and follows their
 * group ids as they join and split.
 */
#include "Call_TestHandler.h"

#include "Call/Call_GroupIds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Call::test;
using EventRef = Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>;

Softphone::DialAction::Id action(const char* name)
{
    return Softphone::DialAction::Id{qor::stable_string::intern(name)};
}

// A prepared event of the kind from account "a" to the numbers.
EventRef prepared(Softphone::EventHistory::EventType type, const std::vector<std::string>& numbers)
{
    EventRef event(Softphone::EventHistory::Event::create(type));
    event->accountId = qor::string("a");
    for (const std::string& number : numbers) {
        Softphone::EventHistory::RemoteUser user;
        user.genericUri = qor::string(chars(number));
        user.transportUri = user.genericUri;
        user.attributes.setText("smartUri", chars("sip:" + number + "@free.example.com"));
        event->addRemoteUser(std::move(user));
    }
    return event;
}

TEST(CallDialActions, ACallActionPlacesOneCallPerRemoteUserInOneConference)
{
    // One user is a plain call, three are a conference. A fresh engine for each round keeps the
    // first round's call out of the second round's counts.
    for (int users : {1, 3}) {
        HandlerEngine ground;
        // Room for three live calls at once.
        ground.engine.setPreferences({{"maxNumberOfConcurrentCalls", "3"}});
        CallingAgent& agent = ground.addAgent("a");
        const std::vector<std::string> numbers = {"+4930111", "+4930222", "+4930333"};
        const EventRef event = prepared(Softphone::EventHistory::EventType::call,
                                        std::vector<std::string>(numbers.begin(), numbers.begin() + users));
        EXPECT_TRUE(ground.handler->performDialAction(event, action("voiceCall"), {}));
        // Fatal on a mismatch, because the loop below indexes madeFor up to the number of users.
        ASSERT_EQ(agent.madeFor.size(), size_t(users));
        std::set<std::string> groups;
        for (size_t index = 0; index < size_t(users); ++index) {
            const Call::CallEventPointer& made = agent.madeFor[index];
            // Each placed event carries one user, in the order of the prepared numbers: with three
            // users, madeFor[1] holds "+4930222" alone.
            ASSERT_EQ(made->remoteUsers.size(), 1);
            EXPECT_EQ(text(made->remoteUsers[0].genericUri), numbers[index]);
            EXPECT_EQ(made->direction, Softphone::EventHistory::Direction::outgoing);
            EXPECT_EQ(text(made->attributes.text("gui")), "sms");
            EXPECT_NE(made.get(), static_cast<Softphone::EventHistory::Event*>(event.get()));
            const qor::string& group = made->properties.get("callGroupId").get_string();
            groups.insert(text(group));
            if (users > 1) {
                EXPECT_TRUE(Call::isGroupIdNamed(group, "confcall")) << text(group);
            }
        }
        // Size 1 holds in both rounds for different reasons: a single call leaves one empty string
        // in the set, while three calls must all have put in the same "confcall" id.
        EXPECT_EQ(groups.size(), 1u);
        if (users == 1) {
            EXPECT_TRUE(groups.begin()->empty());
        } else {
            EXPECT_EQ(ground.calls().groupCallCount(chars(*groups.begin())), 3);
        }
        // The prepared event itself is never placed.
        EXPECT_EQ(event->remoteUsers.size(), users);
    }
}

TEST(CallDialActions, CopyingTheNumberPlacesAndSendsNothing)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    ground.engine.settings().setActiveAccount("a");
    const EventRef event = prepared(Softphone::EventHistory::EventType::message, {"+4930111", "+4930222"});
    // The application refuses the copy, and performDialAction hands that refusal on as its own
    // false result.
    ground.app.copies = false;
    EXPECT_FALSE(ground.handler->performDialAction(event, action("copyNumber"), {}));
    // The request is journaled although it was refused, and with two users just the first number
    // is copied.
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"copyNumber +4930111"});
    EXPECT_EQ(agent.callsMade, 0);
    EXPECT_EQ(event->getMessageResult(), Softphone::EventHistory::MessageResult::none);
}

// A message goes from the active account; "forceOffnetText" sends it off the free network, to every user.
TEST(CallDialActions, AnOffnetMessageDropsEveryFreeAddressBeforeSending)
{
    HandlerEngine ground;
    ground.addAgent("a");
    ground.engine.settings().setActiveAccount("a");
    const EventRef event = prepared(Softphone::EventHistory::EventType::message, {"+4930111", "+4930222"});
    // The agent has no messaging transport: the send fails and says so.
    EXPECT_FALSE(ground.handler->performDialAction(event, action("forceOffnetText"), {}));
    // A null entry means the attribute was removed, not merely emptied. Both users are checked, so
    // dropping the address of the first alone would fail here.
    for (const Softphone::EventHistory::RemoteUser& user : event->remoteUsers)
        EXPECT_EQ(user.attributes.find_entry(qor::array_const_ref<char>("smartUri")), nullptr);
    EXPECT_EQ(event->getMessageResult(), Softphone::EventHistory::MessageResult::noTransport);
}

TEST(CallDialActions, AMessageNeedsAnAccountAndANetworkThatAllowsIt)
{
    {
        HandlerEngine ground;
        const EventRef event = prepared(Softphone::EventHistory::EventType::message, {"+4930111"});
        EXPECT_FALSE(ground.handler->performDialAction(event, action("text"), {}));
        // Without an account the result stays at none, whereas the missing network below is
        // recorded as failed; the false return value is the same for both.
        EXPECT_EQ(event->getMessageResult(), Softphone::EventHistory::MessageResult::none);
    }
    HandlerEngine ground;
    ground.addAgent("a");
    ground.engine.settings().setActiveAccount("a");
    // Zero reachability stands for no network. The account is present and active here, so the
    // refusal can't come from the account check above.
    ground.engine.context.reachability = 0;
    const EventRef event = prepared(Softphone::EventHistory::EventType::message, {"+4930111"});
    EXPECT_FALSE(ground.handler->performDialAction(event, action("text"), {}));
    EXPECT_EQ(event->getMessageResult(), Softphone::EventHistory::MessageResult::failed);
    // Without a network nothing is touched.
    EXPECT_NE(event->remoteUsers[0].attributes.find_entry(qor::array_const_ref<char>("smartUri")), nullptr);
}

TEST(CallDialActions, TheMessageActionIsTheMapsEntryForMessages)
{
    HandlerEngine ground;
    ground.addAgent("a");
    const MessageEventPointer event(prepared(Softphone::EventHistory::EventType::message, {"+4930111"}));
    DialActionMap actions;
    // Two entries compete: "msg" and the empty key. If the handler took the empty key for a
    // message, it would perform "voiceCall" and the journal would lack the copy.
    actions[qor::string("msg")] = qor::string("copyNumber");
    actions[qor::string()] = qor::string("voiceCall");
    EXPECT_TRUE(ground.handler->sendMessageAction(event, actions, {}));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"copyNumber +4930111"});
}

// Every remote user is rewritten by the rules of the action; a changed address is kept on the user.
TEST(CallDialActions, TheRulesOfTheActionRewriteEveryRemoteUser)
{
    HandlerEngine ground;
    ground.addAgent("a");
    qor::xml::tree rules;
    // A number that starts with "0" has that prefix replaced by "+49": "030111" becomes
    // "+4930111". "+4930222" doesn't meet the condition and passes unchanged.
    ASSERT_TRUE(rules.parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"0\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"+49\"/></actions></rule></rewriting>"));
    NumberRewriting::Rewriter rewriter;
    rewriter.load(rules);
    const EventRef event = prepared(Softphone::EventHistory::EventType::call, {"030111", "+4930222"});
    // Filled by the call below along with extra: it starts out default-constructed and comes back
    // as "off", since these rules name no action.
    Softphone::DialAction::Id chosen;
    DefaultCallHandler::CustomOptionsList extra;
    ground.handler->applyDialActionRewritingToAll(rewriter, *event, chosen, extra);
    EXPECT_EQ(text(chosen.text), "off");
    EXPECT_EQ(extra.size(), 2);
    EXPECT_EQ(text(event->remoteUsers[0].attributes.text("dialActionRewrittenTransportUri")), "+4930111");
    // An unchanged address leaves no entry at all, so the lookup must give null; comparing the
    // text with an empty string couldn't tell a missing entry from an empty one.
    EXPECT_EQ(
        event->remoteUsers[1].attributes.find_entry(qor::array_const_ref<char>("dialActionRewrittenTransportUri")),
        nullptr);
}

// Three calls of one account, handed over to the engine's repository, which owns them from then
// on. The members are plain pointers, valid only while the repository holds the calls, so the
// engine must outlive this object.
struct Conference
{
    explicit Conference(HandlerEngine& ground) : calls(ground.calls())
    {
        for (const char* key : {"one", "two", "three"}) {
            auto* call = new TestCall(makeEvent(key), "a");
            calls.add(qor::auto_ptr<Call::Base>(call));
            members.push_back(call);
        }
    }
    // Asks the repository afresh each time, because joining and splitting change a call's group
    // and an id read earlier may no longer be the current one.
    qor::string groupOf(size_t index) const { return calls.groupIdOf(*members[index]->event()); }

    Call::Repository& calls;
    std::vector<TestCall*> members;
};

TEST(CallDialActions, JoiningAnotherCallsOwnGroupMakesAConference)
{
    HandlerEngine ground;
    Conference conference(ground);
    const qor::string own = conference.groupOf(0);
    std::vector<bool> results;
    // Appends instead of setting a flag, so the checks on results also catch a completion that is
    // called twice or not at all.
    const CallHandler::Completion completion([&](bool joined) { results.push_back(joined); });
    EXPECT_TRUE(ground.handler->joinCallToGroup(conference.members[1]->event(), own, completion));
    // Read again after the join: call 0 was not the one passed in, yet its group may have changed
    // too. Both calls must now share one "confcall" id, which is also the active group.
    const qor::string joined = conference.groupOf(0);
    EXPECT_TRUE(Call::isGroupIdNamed(joined, "confcall")) << text(joined);
    EXPECT_EQ(conference.groupOf(1), joined);
    EXPECT_EQ(ground.calls().activeGroup(), joined);
    EXPECT_EQ(ground.calls().groupCallCount(joined), 2);

    // Into a group of two live calls the call just moves.
    EXPECT_TRUE(ground.handler->joinCallToGroup(conference.members[2]->event(), joined, completion));
    EXPECT_EQ(conference.groupOf(2), joined);
    EXPECT_EQ(ground.calls().groupCallCount(joined), 3);
    // No message loop runs in this test, so both completions must have been called by this point.
    EXPECT_EQ(results, (std::vector<bool>{true, true}));

    // Splitting always reports success, also for a call alone already.
    for (size_t index : {2u, 2u}) {
        // Index 2 comes up twice: the first pass takes the call out of the conference, the second
        // finds it already outside.
        ground.handler->splitCall(conference.members[index]->event(), completion);
        EXPECT_NE(conference.groupOf(index), joined);
    }
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, true}));
    // Down from 3 to 2, and no further: the second split must not take one of the remaining calls
    // along.
    EXPECT_EQ(ground.calls().groupCallCount(joined), 2);
}
} // namespace
