/*
 * Checks how the handler turns a dialled event and a map of actions into an outcome: a call by an
 * agent, a request to the application, a completed forward, or nothing. The tests build a fresh
 * HandlerEngine, give it agents and pass both to callWithDialActions. Outcomes are read from the
 * agents' counters, the application's journal and the attributes written into the event. Agents
 * with rewriting rules of their own are built by hand and must be entered both in the owning list
 * and in the list of found agents. A true result can come without any call.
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

// A key listed twice keeps its last value, because each entry is assigned through the index
// operator.
DialActionMap actionsOf(const std::vector<std::pair<std::string, std::string>>& entries)
{
    DialActionMap actions;
    for (const auto& [key, value] : entries)
        actions[qor::string(chars(key))] = qor::string(chars(value));
    return actions;
}

// Account rules that take every number, asking to confirm the account ("1") or not ("0").
std::string dialOutRules(const char* confirm, const char* action = nullptr)
{
    // Both arguments go into the XML unescaped, so they must not contain quotes or angle brackets.
    // Without a second argument, dialOut is the rule's one action.
    std::string actions = std::string("<action type=\"dialOut\" param=\"") + confirm + "\"/>";
    if (action)
        actions += std::string("<action type=\"overrideDialAction\" param=\"") + action + "\"/>";
    return "<rewriting><rule><conditions></conditions><actions>" + actions + "</actions></rule></rewriting>";
}

TEST(CallWithDialActions, OffForEveryAccountTypeDoesNothing)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    const Call::CallEventPointer event = eventTo("a", "+4930111");
    EXPECT_TRUE(ground.handler->callWithDialActions(event, actionsOf({{"", "off"}, {"gsm", "off"}})));
    EXPECT_TRUE(event->attributes.empty());
    EXPECT_EQ(agent.callsMade, 0);
    EXPECT_TRUE(ground.app.journal.empty());
    // The test's own pointer is the one reference left, so the handler kept none after returning.
    EXPECT_EQ(event->referenceCount(), 1);

    // "off" for the SIP accounts alone goes on, and the call operation does nothing for it.
    EXPECT_TRUE(ground.handler->callWithDialActions(event, actionsOf({{"", "off"}})));
    // The attributes were still empty after the first call, so this value shows that the second
    // one got past the early end.
    EXPECT_EQ(text(event->attributes.text("locationPolicy")), "none");
    EXPECT_EQ(agent.callsMade, 0);
}

TEST(CallWithDialActions, AWaitingForwardCompletesToTheDialledNumberAndPlacesNothing)
{
    // The raw pointer is kept to read the call's journal afterwards; the test itself never deletes
    // it.
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    const Call::CallEventPointer ringing = makeEvent("caller");
    auto* call = new IncomingTestCall(ringing, "a");
    ground.hold(call);
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.setForwardSource(ringing);
    // In any other state the dialled event would be handled as an ordinary call, and the checks
    // below would say nothing about forwarding.
    ASSERT_EQ(redirection.getState(), Call::Redirection::RedirectState::SourceAssigned);

    qor_test::incident_recorder incidents;
    const Call::CallEventPointer dialled = eventTo("a", "+4930555");
    EXPECT_TRUE(ground.handler->callWithDialActions(dialled, actionsOf({{"", "voiceCall"}})));
    EXPECT_EQ(agent.callsMade, 0);
    EXPECT_EQ(call->journal, std::vector<std::string>{"forward"});
    // The forward's target is the dialled event itself, which is how the number reaches the
    // waiting call.
    EXPECT_EQ(redirection.getTarget(), dialled);
    // The flag is assigned, not accumulated, so with several matching entries the last one
    // decides.
    bool logged = false;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "CallRedirectionManager is in source assigned state")
            logged =
                entry.attribute("isForwardPending") == "true" && entry.attribute("isBlindTransferPending") == "false";
    EXPECT_TRUE(logged);
}

// Which account places the call: the first whose rules take a number, the event's own for anything else.
TEST(CallWithDialActions, TheAccountRulesChooseTheAccountInDocumentOrder)
{
    struct Case
    {
        const char* name;
        const char* callee;
        const char* active;
        const char* bConfirm;
        const char* cConfirm;
        // Calls made by a, b and c in this order, which differs from the order of the agent list.
        std::vector<int> made;
        std::vector<std::string> journal;
    };
    // The event belongs to account a in every row. In the third, b matches first but wants
    // confirmation while a is active, so the application is asked and c, which needs none, is not
    // tried. In the fourth the rules are the same but b is active, so b calls without a question.
    const std::vector<Case> cases = {
        {"a URI skips the rules", "sip:bob@example.com", "a", "0", "0", {1, 0, 0}, {"callPlaced"}},
        {"two match: the first wins", "+4930111", "a", "0", "0", {0, 1, 0}, {"callPlaced"}},
        {"confirmation for another account", "+4930111", "a", "1", "0", {0, 0, 0}, {"offerOtherAccount b voiceCall"}},
        {"confirmation on the active account", "+4930111", "b", "1", "0", {0, 1, 0}, {"callPlaced"}},
    };
    // A new engine for each row lets the counters and the journal start empty.
    for (const Case& c : cases) {
        HandlerEngine ground;
        CallingAgent& a = ground.addAgent("a");
        // A new account goes first in the document: b ends up before c.
        ground.agentList.push_back(
            std::make_unique<CallingAgent>(ground.engine, ground.engine.account("c", {}, {dialOutRules(c.cConfirm)})));
        ground.agentList.push_back(
            std::make_unique<CallingAgent>(ground.engine, ground.engine.account("b", {}, {dialOutRules(c.bConfirm)})));
        // The list holds a at 0, then c and b in the order they were pushed, the reverse of their
        // order in the document.
        CallingAgent& cAgent = *ground.agentList[1];
        CallingAgent& bAgent = *ground.agentList[2];
        ground.agents.found.push_back(&cAgent);
        ground.agents.found.push_back(&bAgent);
        ground.engine.settings().setActiveAccount(c.active);
        EXPECT_TRUE(ground.handler->callWithDialActions(eventTo("a", c.callee), actionsOf({{"", "voiceCall"}})))
            << c.name;
        // The extra parentheses keep the commas in the braces from being taken as separate macro
        // arguments.
        EXPECT_EQ((std::vector<int>{a.callsMade, bAgent.callsMade, cAgent.callsMade}), c.made) << c.name;
        EXPECT_EQ(ground.app.journal, c.journal) << c.name;
    }
}

TEST(CallWithDialActions, TheRulesActionAndLocationPolicyGoWithTheCall)
{
    HandlerEngine ground;
    ground.addAgent("a");
    ground.agentList.push_back(std::make_unique<CallingAgent>(
        ground.engine,
        ground.engine.account("b", {},
                              {"<rewriting><rule><conditions></conditions><actions><action type=\"dialOut\" "
                               "param=\"0\"/><action type=\"overrideDialAction\" param=\"copyNumber\"/>"
                               "<action type=\"overrideLocationPolicy\" param=\"optional\"/></actions></rule>"
                               "</rewriting>"})));
    ground.agents.found.push_back(ground.agentList[1].get());
    // The event names account a and the map says voiceCall, yet b's rule matches the number. Its
    // override replaces the map's action, so the application is asked to copy and nobody is
    // called.
    const Call::CallEventPointer event = eventTo("a", "+4930111");
    EXPECT_TRUE(ground.handler->callWithDialActions(event, actionsOf({{"", "voiceCall"}})));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"copyNumber +4930111"});
    EXPECT_EQ(text(event->attributes.text("locationPolicy")), "optional");
}

TEST(CallWithDialActions, TextWithoutAMessagingAccountOffersTheOptions)
{
    // The same text action runs twice, and the agent's messaging flag is the one difference
    // between the runs.
    for (bool messaging : {false, true}) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        agent.messaging = messaging;
        const Call::CallEventPointer event = eventTo("a", "+4930111");
        EXPECT_TRUE(ground.handler->callWithDialActions(event, actionsOf({{"", "text"}}))) << messaging;
        if (messaging) {
            EXPECT_EQ(ground.app.journal, std::vector<std::string>{"openMessageComposer sip:bob@example.com"})
                << messaging;
            // The composer gets another address than the one dialled, while the setting remembers
            // the number as it was dialled.
            EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), "+4930111");
        } else {
            EXPECT_EQ(ground.app.journal, std::vector<std::string>{"showCallOptions autoCall,voiceCall,copyNumber"});
            // The handler rewrites the event's action from text to options, so the event tells
            // what was really offered.
            EXPECT_EQ(text(event->attributes.text("dialAction")), "options");
        }
        EXPECT_EQ(agent.callsMade, 0);
    }
}

TEST(CallWithDialActions, CopyingTheNumberAsksTheApplication)
{
    HandlerEngine ground;
    ground.addAgent("a");
    // The application refuses the copy, and its refusal becomes the handler's result. The number
    // reaches it with the spaces removed.
    ground.app.copies = false;
    EXPECT_FALSE(ground.handler->callWithDialActions(eventTo("a", "+49 30 111"), actionsOf({{"", "copyNumber"}})));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"copyNumber +4930111"});
}

TEST(CallWithDialActions, AnUnknownAccountFails)
{
    HandlerEngine ground;
    ground.addAgent("a");
    // The recorder has to exist before the handler runs, as the failure is logged during the call.
    qor_test::incident_recorder incidents;
    const Call::CallEventPointer event = eventTo("nobody", "sip:bob@example.com");
    EXPECT_FALSE(ground.handler->callWithDialActions(event, actionsOf({{"", "voiceCall"}})));
    EXPECT_EQ(incidents.count("Could not find accountXml for accountId: nobody"), 1);
    // The failing path gives back its references to the event as well.
    EXPECT_EQ(event->referenceCount(), 1);
}

// A call event without account is placed from the active one, with the map's action for its type.
TEST(CallWithDialActions, WithoutAccountTheActiveOneCallsWithTheMapsAction)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    ground.engine.settings().setActiveAccount("a");
    const Call::CallEventPointer event = eventTo("", "sip:bob@example.com");
    EXPECT_TRUE(ground.handler->callWithDialActions(event, actionsOf({{"", "voiceCall"}, {"gsm", "off"}})));
    EXPECT_EQ(agent.callsMade, 1);
    // The active account's id is written into the caller's event, so later readers see which
    // account placed the call.
    EXPECT_EQ(text(event->accountId), "a");
    // A null event is answered with false and is not dereferenced.
    EXPECT_FALSE(ground.handler->callWithDialActions(Call::CallEventPointer(), actionsOf({{"", "voiceCall"}})));
}
} // namespace
