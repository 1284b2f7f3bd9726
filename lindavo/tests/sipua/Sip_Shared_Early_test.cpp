/*
 * Drives an agent through the early phase of a call it starts, with scripted answers in place of a
 * peer, and checks what its user hears, which dialogs it holds and what it sends. Pending starts
 * an INVITE along with the BYE that is to close the call, and answerInvite feeds it one response
 * at a time and runs the agent. The results are read from the recorded outcomes, the agent's own
 * dialog and request tables, and the list of sent messages. Both the outcomes and that list grow
 * during a test, so checks either compare with an earlier count or look at the last entry.
 * Releasing a dialog handle or the request id is itself a step of the scenario, and its place
 * among the answers decides who acknowledges and closes the call.
 */
#include "Sip_TestAgent.h"
#include "qor_test_incidents.h"

#include "sipua/Sip_Dialog.h"

#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Dialog;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::CreateOutcomes;
using Sip::Test::startDialogRequest;
using Sip::Test::text_of;
using tree = qor::xml::tree;

// The log message for a dropped reliable provisional response. countLogged compares it whole, with
// its line break, and one of the two reasons below tells the cases apart.
const char ignored[] = "Sip::Shared::createDialogResponseHandlerForEarlySessionUpdates\nIgnoring reliable "
                       "provisional response.";
const char outOfOrder[] = "The response is either a retransmission or out of order.";
// Expected for RSeq 0 and for text that is not purely a number, such as 1a.
const char invalidRSeq[] = "Invalid RSeq header value.";

qor::auto_ptr<Settings> earlySettings()
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), "udp",
                          Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    // On for every test that takes these settings as they are. The test of the switch sets it
    // again for each of its rows.
    settings->optional.enableEarlySessionUpdates = true;
    return settings;
}

// How the peer answers: its tag, a Contact, two Record-Routes, and for a reliable answer Require and RSeq.
struct Answer
{
    // The tests fill this struct by position, so the order of the fields matters. For example
    // {"200", nullptr, false, true, "carol-tag"} is a 200 without RSeq and without Require, with a
    // Contact and the To tag carol-tag. A new field belongs at the end, or the existing lists
    // change their meaning.
    const char* code;
    // Null leaves the RSeq header out.
    const char* rseq = nullptr;
    // True by default, so final answers have to pass false to go without the Require header.
    bool require100rel = true;
    bool contact = true;
    // The tag tells the forks of one INVITE apart: a 2xx with the early dialog's tag confirms that
    // dialog, another tag makes a new one.
    const char* toTag = "bob-tag";
    // False: the From has no URI, and the response can make no dialog.
    bool fromUri = true;
    // Becomes the remote target of the dialog, and so the request URI of the PRACK, ACK and BYE
    // sent in it.
    const char* contactHost = "192.0.2.5";
    // One Record-Route at this host in place of the usual two.
    const char* recordRoute = nullptr;
};

// Answers the pending request with the method and then runs the agent, so the callbacks and the
// messages they lead to can be checked on return. The ASSERT inside leaves this function alone:
// when it fails, the agent is not run, and the calling test still continues.
void answerInvite(Agent& agent, const Answer& answer, const char* method = "INVITE")
{
    ASSERT_TRUE(agent.answer(method, answer.code, "Phrase", [&answer](tree& response) {
        tree& headers = response["Headers"];
        if (answer.toTag)
            headers["To"]["Params"].attributes["tag"] = qor::array_const_ref<char>(answer.toTag);
        if (answer.contact) {
            tree& uri = headers["Contact-List"]["Contact"]["Uri"];
            uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
            uri.attributes["user"] = qor::array_const_ref<char>("bob");
            uri.attributes["host"] = qor::array_const_ref<char>(answer.contactHost);
            uri.attributes["port"] = qor::array_const_ref<char>("5070");
        }
        tree& routes = headers["Record-Route-List"];
        const std::vector<const char*> hosts = answer.recordRoute ? std::vector<const char*>{answer.recordRoute}
                                                                  : std::vector<const char*>{"192.0.2.8", "192.0.2.7"};
        for (const char* host : hosts) {
            // Adds a new node for each host, as both entries carry the same name.
            tree& uri = routes.children.add(qor::stable_string::intern("Record-Route"))["Uri"];
            uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
            uri.attributes["host"] = qor::array_const_ref<char>(host);
            // The lr parameter marks a loose router: the request URI stays the peer's Contact, and
            // the proxies are named in Route headers.
            uri["Params"].attributes["lr"] = qor::array_const_ref<char>("");
        }
        if (!answer.fromUri)
            headers["From"].children.erase_by_name("Uri");
        if (answer.require100rel)
            headers["Require-List"]["100rel"];
        if (answer.rseq)
            headers["RSeq"].text = qor::array_const_ref<char>(answer.rseq);
    }));
    agent.run();
}

// The request that the agent sends to close the dialog when its user has let it go. It has only a
// method, a version and a Via node; the request URI, To tag and CSeq that the tests find on the
// wire, such as 3 BYE, are the agent's work.
qor::auto_ptr<tree> newBye()
{
    qor::auto_ptr<tree> request(new tree(qor::stable_string::intern("Request")));
    request->attributes["method"] = qor::array_const_ref<char>("BYE");
    request->attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
    (*request)["Headers"]["Via-List"]["Via"];
    return request;
}

// The zombie goes once the close request and the PRACK are answered, not before.
void expectZombieEndsWithItsRequests(Agent& agent)
{
    // Needs a BYE and a single PRACK still unanswered in the agent's one dialog. The BYE is
    // answered first, so the dialog found right after it can be held by the PRACK alone.
    agent.answer("BYE", "200", "OK");
    agent.run();
    EXPECT_EQ(agent->dialogs().size(), 1);
    agent.answer("PRACK", "200", "OK");
    agent.run();
    EXPECT_TRUE(agent->dialogs().empty());
}

// An agent with early session updates on and an INVITE pending whose close request is a BYE.
struct Pending
{
    // The run sends the INVITE, so a test can answer it as soon as the object exists.
    Pending() : id(startDialogRequest(*agent, outcomes, newBye())) { agent.run(); }

    // The order of these members matters: the id is initialized from the agent and the outcomes,
    // so it has to be declared after them. It is also destroyed first, while both still exist.
    Agent agent{earlySettings()};
    CreateOutcomes outcomes;
    // Resetting this id is how a test plays the user who cancels the call.
    qor::auto_ptr<Sip::CreateDialogRequestId> id;
};

// The position of the first message with the method among all sent.
size_t firstSent(const Agent& agent, const std::string& method)
{
    for (size_t i = 0; i < agent.sent().size(); ++i) {
        if (attribute_of(*agent.sent()[i].tree, "method") == method)
            return i;
    }
    // Without a match the result is the number of messages. A missing ACK then fails a check that
    // it comes before the BYE, but a missing BYE would pass it, so the tests also check that there
    // is one.
    return agent.sent().size();
}

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

// The number is the text of the header and the method an attribute of it, which gives for example
// "2 PRACK".
std::string cseqOf(const tree& message)
{
    const tree& cseq = headersOf(message).children.get("CSeq");
    return text_of(cseq.text) + " " + attribute_of(cseq, "method");
}

// Gives the RSeq being acknowledged, then the CSeq number and method of the request it answered:
// "5 1 INVITE" acknowledges RSeq 5 of the INVITE with CSeq 1.
std::string rackOf(const tree& prack)
{
    const tree& rack = headersOf(prack).children.get("RAck");
    return attribute_of(rack, "rseq") + " " + attribute_of(rack, "cseq") + " " + attribute_of(rack, "method");
}

// Counts the entries whose message and Reason attribute both match exactly. The recorder keeps the
// entries of earlier steps, so a caller that checks one step has to compare with the count before
// it.
int countLogged(const qor_test::incident_recorder& recorder, const std::string& message, const std::string& reason)
{
    int n = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        n += entry.message == message && entry.attribute("Reason") == reason;
    return n;
}

// The first RSeq may be any valid one, here 5, and from then on just the next number is taken. The
// second 5 is a repeat and 7 leaves a gap, so both are dropped, and 6 is still accepted after
// them. The dropped 7 is not kept for later: the step with 6 brings one event and one PRACK. That
// step also has another To tag, and still makes no second dialog.
TEST(SipEarlyDialogs, ReliableProvisionalsMakeOneDialogAndArePrackedInRSeqOrder)
{
    qor_test::incident_recorder recorder;
    Pending pending;
    Agent& agent = pending.agent;
    CreateOutcomes& outcomes = pending.outcomes;

    struct Step
    {
        Answer answer;
        // What reached the callback, "" for nothing; the PRACK's RAck, "" for none.
        const char* delivered;
        const char* rack;
        const char* logged;
    };
    const Step steps[] = {
        {{"180", "5"}, "180 dialog", "5 1 INVITE", nullptr},
        {{"180", "5"}, "", "", outOfOrder},
        {{"183", "7"}, "", "", outOfOrder},
        {{"183", "0"}, "", "", invalidRSeq},
        {{"183", "1a"}, "", "", invalidRSeq},
        {{"183", "6", true, true, "other-tag"}, "183", "6 1 INVITE", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.answer.code) + " RSeq " + step.answer.rseq);
        // The counts before the step, since events, PRACKs and log entries add up over the loop.
        const size_t before = outcomes.events.size();
        const size_t pracks = agent.sentWith("PRACK").size();
        const int reasons = step.logged ? countLogged(recorder, ignored, step.logged) : 0;
        answerInvite(agent, step.answer);
        EXPECT_EQ(outcomes.events.size() - before, *step.delivered ? 1u : 0u);
        // Without a new event, back() would show an earlier step's event, or be undefined on an
        // empty list.
        if (*step.delivered && outcomes.events.size() > before) {
            EXPECT_EQ(outcomes.events.back(), step.delivered);
        }
        const std::vector<const tree*> sent = agent.sentWith("PRACK");
        // Has to be fatal: the next check reads the last PRACK, which must be there and belong to
        // this step.
        ASSERT_EQ(sent.size() - pracks, *step.rack ? 1u : 0u);
        if (*step.rack) {
            EXPECT_EQ(rackOf(*sent.back()), step.rack);
        }
        if (step.logged) {
            EXPECT_EQ(countLogged(recorder, ignored, step.logged), reasons + 1);
        }
    }
    ASSERT_EQ(agent->dialogs().size(), 1);
    const Shared::DialogData& early = *agent->dialogs().at(0).value;
    // The tag of the 180 that made the dialog stays, although the last 183 came with other-tag.
    EXPECT_EQ(text_of(early.remoteTag), "bob-tag");
    // Set as long as the INVITE has no final result. The tests below find it cleared after a 2xx
    // and after a transaction error.
    EXPECT_TRUE(early.createRequest);
    ASSERT_FALSE(outcomes.responses.empty());
    ASSERT_TRUE(outcomes.responses[0].dialog);
    // The dialog refers back to the handle that the callback received. Once the user drops that
    // handle, owner is null.
    EXPECT_EQ(early.owner, outcomes.responses[0].dialog.get());

    // Both PRACKs go in the early dialog: to the 180's Contact along the reversed Record-Route, CSeq counting on.
    const std::vector<const tree*> pracks = agent.sentWith("PRACK");
    ASSERT_EQ(pracks.size(), 2u);
    for (size_t i = 0; i < pracks.size(); ++i) {
        const tree& prack = *pracks[i];
        // The INVITE had CSeq 1, so the PRACKs get 2 and 3.
        EXPECT_EQ(cseqOf(prack), std::to_string(2 + i) + " PRACK");
        EXPECT_EQ(attribute_of(prack, "uri"), "sip:bob@192.0.2.5:5070");
        EXPECT_EQ(attribute_of(headersOf(prack).children.get("To").children.get("Params"), "tag"), "bob-tag");
        const tree& routes = headersOf(prack).children.get("Route-List");
        ASSERT_EQ(routes.children.size(), 2);
        EXPECT_EQ(attribute_of(routes.children[0].children.get("Uri"), "host"), "192.0.2.7");
        // The message is addressed to the first route, while its request URI above still names the
        // peer's Contact.
        EXPECT_EQ(attribute_of(prack, "host"), "192.0.2.7");
    }
}

// It takes a code above 100, Require with 100rel and an RSeq together; each row lacks one of them.
// Such a response still reaches the user, but without a dialog and without a PRACK.
TEST(SipEarlyDialogs, OnlyReliableProvisionalsMakeAnEarlyDialog)
{
    struct Row
    {
        const char* name;
        Answer answer;
    };
    const Row rows[] = {
        {"183 without 100rel", {"183", "1", false}},
        {"100 with 100rel", {"100", "1"}},
        {"180 without RSeq", {"180", nullptr}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pending pending;
        Agent& agent = pending.agent;
        CreateOutcomes& outcomes = pending.outcomes;
        answerInvite(agent, row.answer);
        EXPECT_EQ(outcomes.events, (std::vector<std::string>{row.answer.code}));
        EXPECT_TRUE(agent->dialogs().empty());
        EXPECT_TRUE(agent.sentWith("PRACK").empty());
        // The first reliable one may then carry any RSeq.
        answerInvite(agent, {"180", "9"});
        EXPECT_EQ(outcomes.events.back(), "180 dialog");
        const std::vector<const tree*> pracks = agent.sentWith("PRACK");
        ASSERT_EQ(pracks.size(), 1u);
        // RSeq 9 is accepted after the 183 with RSeq 1 as well, so a response that was not treated
        // as reliable does not start the sequence.
        EXPECT_EQ(rackOf(*pracks[0]), "9 1 INVITE");
    }
}

// In both rows the 180 has all that a reliable response needs, yet it is delivered plain. The
// dialog then comes with the 2xx, in the same event as the request.
TEST(SipEarlyDialogs, WithoutTheSwitchOrForAnotherMethodAReliableProvisionalIsPassedOn)
{
    struct Row
    {
        const char* name;
        bool early;
        const char* method;
    };
    const Row rows[] = {
        {"early session updates off", false, "INVITE"},
        {"a SUBSCRIBE", true, "SUBSCRIBE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Settings> settings = earlySettings();
        settings->optional.enableEarlySessionUpdates = row.early;
        Agent agent{std::move(settings)};
        CreateOutcomes outcomes;
        qor::auto_ptr<Sip::CreateDialogRequestId> id = startDialogRequest(*agent, outcomes, newBye(), row.method);
        agent.run();
        answerInvite(agent, {"180", "1"}, row.method);
        EXPECT_EQ(outcomes.events, (std::vector<std::string>{"180"}));
        EXPECT_TRUE(agent->dialogs().empty());
        EXPECT_TRUE(agent.sentWith("PRACK").empty());
        answerInvite(agent, {"200", nullptr, false}, row.method);
        EXPECT_EQ(outcomes.events.back(), "200 dialog request");
        EXPECT_EQ(agent->dialogs().size(), 1);
    }
}

// An error of the INVITE's transaction reaches the user and ends the request, but not the early
// dialog at once: its handle is still held and its PRACK unanswered, and it goes when both are
// settled.
TEST(SipEarlyDialogs, ATransactionErrorReleasesTheEarlyDialog)
{
    Pending pending;
    Agent& agent = pending.agent;
    answerInvite(agent, {"180", "1"});
    ASSERT_EQ(pending.outcomes.events, (std::vector<std::string>{"180 dialog"}));
    qor::shared_ptr<qor::error_stack> errors(new qor::error_stack);
    errors->entries.push_back(qor::error_stack::entry{
        qor::error_code(qor::network::sip::error::transport_disconnected, qor::network::sip::error::get_domain()),
        QOR_LOCATION, qor::string()});
    // Reports the failure directly to the agent for request 0, the one that Pending started.
    agent->createDialogResponseError(0, errors);
    agent.run();
    EXPECT_EQ(pending.outcomes.events.back(), "error");
    EXPECT_TRUE(agent->createDialogRequests().empty());
    ASSERT_EQ(agent->dialogs().size(), 1);
    // The request is gone by now, so the dialog must not refer to it any longer.
    EXPECT_FALSE(agent->dialogs().at(0).value->createRequest);

    // The close request never reached the early handle: letting it go leaves only the PRACK to wait for.
    pending.outcomes.responses[0].dialog.reset();
    agent.run();
    EXPECT_TRUE(agent.sentWith("BYE").empty());
    agent.answer("PRACK", "200", "OK");
    agent.run();
    EXPECT_TRUE(agent->dialogs().empty());
}

// The 2xx has the early dialog's tag, so it confirms that dialog and the user goes on with the
// handle from the 180. The close request moves there too, which is why dropping that handle now
// sends the BYE.
TEST(SipEarlyDialogs, The2xxComesWithoutHandleAndMovesTheCloseRequestIntoTheEarlyOne)
{
    Pending pending;
    Agent& agent = pending.agent;
    CreateOutcomes& outcomes = pending.outcomes;
    answerInvite(agent, {"180", "1"});
    answerInvite(agent, {"200", nullptr, false});
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"180 dialog", "200 request"}));
    EXPECT_TRUE(agent->createDialogRequests().empty());
    ASSERT_EQ(agent->dialogs().size(), 1);
    EXPECT_FALSE(agent->dialogs().at(0).value->createRequest);
    // The user acknowledges the 2xx; the agent does not.
    EXPECT_TRUE(agent.sentWith("ACK").empty());
    EXPECT_TRUE(agent.sentWith("BYE").empty());

    outcomes.responses[0].dialog.reset();
    agent.run();
    const std::vector<const tree*> byes = agent.sentWith("BYE");
    ASSERT_EQ(byes.size(), 1u);
    // The INVITE took CSeq 1 and the PRACK 2, so the BYE counts on to 3.
    EXPECT_EQ(cseqOf(*byes[0]), "3 BYE");
    EXPECT_EQ(attribute_of(headersOf(*byes[0]).children.get("To").children.get("Params"), "tag"), "bob-tag");
    ASSERT_EQ(agent->dialogs().size(), 1);
    expectZombieEndsWithItsRequests(agent);
}

// With the handle gone before the final response, nobody is left to acknowledge the 2xx. The
// dialog stays without an owner until that response arrives, and then the agent sends the ACK and
// the BYE itself.
TEST(SipEarlyDialogs, ADroppedEarlyHandleLeavesTheAckAndCloseRequestToTheAgent)
{
    Pending pending;
    Agent& agent = pending.agent;
    CreateOutcomes& outcomes = pending.outcomes;
    answerInvite(agent, {"183", "4"});
    ASSERT_EQ(outcomes.responses.size(), 1u);
    outcomes.responses[0].dialog.reset();
    agent.run();
    // The zombie waits for the request's final response, and sends nothing yet.
    ASSERT_EQ(agent->dialogs().size(), 1);
    EXPECT_FALSE(agent->dialogs().at(0).value->owner);
    EXPECT_TRUE(agent.sentWith("BYE").empty());

    answerInvite(agent, {"200", nullptr, false});
    const std::vector<const tree*> acks = agent.sentWith("ACK");
    const std::vector<const tree*> byes = agent.sentWith("BYE");
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(byes.size(), 1u);
    // The 2xx has to be acknowledged before the call it set up is closed.
    EXPECT_LT(firstSent(agent, "ACK"), firstSent(agent, "BYE"));
    const tree& ack = *acks[0];
    // The ACK repeats the INVITE's number, 1, and takes none of its own. The BYE below therefore
    // has 3, right after the PRACK's 2.
    EXPECT_EQ(cseqOf(ack), "1 ACK");
    EXPECT_EQ(text_of(headersOf(ack).children.get("Max-Forwards").text), "70");
    EXPECT_EQ(attribute_of(ack, "uri"), "sip:bob@192.0.2.5:5070");
    EXPECT_EQ(cseqOf(*byes[0]), "3 BYE");
    // The stored ACK keeps the 2xx's branch; the copy on the wire got one of its own.
    const Shared::DialogData& zombie = *agent->dialogs().at(0).value;
    ASSERT_TRUE(zombie.last2xx);
    ASSERT_TRUE(zombie.lastAck);
    const auto branchOf = [](const tree& message) {
        return attribute_of(headersOf(message).children.get("Via-List").children.get("Via").children.get("Params"),
                            "branch");
    };
    // A response repeats the Via of its request, so the INVITE's branch is also that of the 2xx.
    EXPECT_EQ(branchOf(*zombie.lastAck), branchOf(*agent.sentWith("INVITE").front()));
    // The ACK to a 2xx is not part of the INVITE's transaction, so it must not go out with that
    // branch.
    EXPECT_NE(branchOf(ack), branchOf(*zombie.lastAck));
    EXPECT_FALSE(zombie.createRequest);
    // The user still hears of the 2xx, without a dialog.
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"183 dialog", "200 request"}));

    expectZombieEndsWithItsRequests(agent);
}

// A refused INVITE leaves no call to close, so the BYE given at the start is never sent, whether
// the user holds the handle, dropped it or cancelled. In the cancelled row the 487 is not reported
// either, as the user gave up the id.
TEST(SipEarlyDialogs, ARefusalEndsTheEarlyDialogAndNothingIsClosedInIt)
{
    struct Row
    {
        const char* name;
        bool keepHandle;
        bool cancel;
        const char* code;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"the user keeps the early handle", true, false, "486", {"180 dialog", "486 request"}},
        {"the user dropped the early handle", false, false, "603", {"180 dialog", "603 request"}},
        {"the user cancelled", true, true, "487", {"180 dialog"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pending pending;
        Agent& agent = pending.agent;
        answerInvite(agent, {"180", "1"});
        ASSERT_EQ(pending.outcomes.responses.size(), 1u);
        if (!row.keepHandle)
            pending.outcomes.responses[0].dialog.reset();
        if (row.cancel)
            pending.id.reset();
        agent.run();
        answerInvite(agent, {row.code, nullptr, false});
        EXPECT_EQ(pending.outcomes.events, row.events);
        EXPECT_TRUE(agent->createDialogRequests().empty());
        // Does nothing in the row where the handle is already gone.
        pending.outcomes.responses[0].dialog.reset();
        // The PRACK for the 180 is still open and would keep the dialog alive.
        agent.answer("PRACK", "200", "OK");
        agent.run();
        EXPECT_TRUE(agent.sentWith("BYE").empty());
        EXPECT_TRUE(agent->dialogs().empty());
    }
}

// The 2xx has a new Contact and a single Record-Route, and both replace what the dialog learned
// from the 180. The second row writes the tag as BOB-TAG: it must still match bob-tag, or the 2xx
// would make a second dialog.
TEST(SipEarlyDialogs, The2xxMovesTheRemoteTargetOfItsEarlyDialog)
{
    struct Row
    {
        const char* name;
        bool keepHandle;
        const char* toTag;
        // Where the ACK and the BYE go.
        const char* target;
    };
    const Row rows[] = {
        {"the user keeps the early handle", true, "bob-tag", "sip:bob@192.0.2.6:5070"},
        {"the agent closes the dialog itself", false, "BOB-TAG", "sip:bob@192.0.2.6:5070"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pending pending;
        Agent& agent = pending.agent;
        answerInvite(agent, {"180", "1"});
        ASSERT_EQ(pending.outcomes.responses.size(), 1u);
        if (!row.keepHandle)
            pending.outcomes.responses[0].dialog.reset();
        agent.run();
        answerInvite(agent, {"200", nullptr, false, true, row.toTag, true, "192.0.2.6", "192.0.2.9"});
        ASSERT_EQ(agent->dialogs().size(), 1);
        const Shared::DialogData& confirmed = *agent->dialogs().at(0).value;
        EXPECT_EQ(text_of(agent->formatUri(confirmed.remoteTarget.children.get("Uri"))), row.target);
        // The route set is the 2xx's.
        ASSERT_EQ(confirmed.routeSet.children.size(), 1);
        EXPECT_EQ(attribute_of(confirmed.routeSet.children[0].children.get("Uri"), "host"), "192.0.2.9");
        if (row.keepHandle) {
            CreateOutcomes::Response& early = pending.outcomes.responses[0];
            const CreateOutcomes::Response& answered = pending.outcomes.responses[1];
            // The user's part in the first row: the ACK is made from the request and the 2xx
            // delivered with the second event, and written through the handle from the 180. This
            // has to come before the reset, which gives up the handle and makes the agent send the
            // BYE.
            early.dialog->writeACK(answered.response->clone(),
                                   early.dialog->createACK(*answered.request, *answered.response));
            early.dialog.reset();
            agent.run();
        }
        const std::vector<const tree*> acks = agent.sentWith("ACK");
        const std::vector<const tree*> byes = agent.sentWith("BYE");
        ASSERT_EQ(acks.size(), 1u);
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(attribute_of(*acks[0], "uri"), row.target);
        EXPECT_EQ(attribute_of(*byes[0], "uri"), row.target);
    }
}

// The 183 is from bob-tag and the first 2xx from carol-tag, so the user gets a second handle and
// the call goes on there. The close request goes with the call: dropping the early handle sends
// nothing. A later 2xx from bob-tag is acknowledged and closed by the agent alone.
TEST(SipEarlyDialogs, A2xxOfAnotherForkMakesItsOwnDialogAndEndsTheEarlyOne)
{
    Pending pending;
    Agent& agent = pending.agent;
    CreateOutcomes& outcomes = pending.outcomes;
    answerInvite(agent, {"183", "1"});
    ASSERT_EQ(outcomes.responses.size(), 1u);
    // The first 2xx is another fork's, with its own target and route.
    answerInvite(agent, {"200", nullptr, false, true, "carol-tag", true, "192.0.2.6", "192.0.2.9"});
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"183 dialog", "200 dialog request"}));
    ASSERT_EQ(outcomes.responses.size(), 2u);
    CreateOutcomes::Response& answered = outcomes.responses[1];
    ASSERT_TRUE(answered.dialog);
    qor::auto_ptr<tree> ack = answered.dialog->createACK(*answered.request, *answered.response);
    ASSERT_TRUE(ack);
    // The ACK follows the Contact and route of this 2xx, not those of the early dialog at
    // 192.0.2.5.
    EXPECT_EQ(attribute_of(*ack, "uri"), "sip:bob@192.0.2.6:5070");
    EXPECT_EQ(attribute_of(headersOf(*ack).children.get("To").children.get("Params"), "tag"), "carol-tag");
    EXPECT_EQ(
        attribute_of(headersOf(*ack).children.get("Route-List").children.get("Route").children.get("Uri"), "host"),
        "192.0.2.9");
    answered.dialog->writeACK(answered.response->clone(), std::move(ack));
    agent.run();
    ASSERT_EQ(agent.sentWith("ACK").size(), 1u);

    // The early dialog ends with nothing sent in it once its handle goes and its PRACK is answered.
    outcomes.responses[0].dialog.reset();
    agent.answer("PRACK", "200", "OK");
    agent.run();
    EXPECT_TRUE(agent.sentWith("BYE").empty());
    ASSERT_EQ(agent->dialogs().size(), 1);
    EXPECT_EQ(text_of(agent->dialogs().at(0).value->remoteTag), "carol-tag");

    // The early fork's own 2xx, later: the agent acknowledges it and ends its dialog; the user hears nothing.
    answerInvite(agent, {"200", nullptr, false, true, "bob-tag", true, "192.0.2.5", "192.0.2.8"});
    const std::vector<const tree*> acks = agent.sentWith("ACK");
    const std::vector<const tree*> byes = agent.sentWith("BYE");
    ASSERT_EQ(acks.size(), 2u);
    ASSERT_EQ(byes.size(), 1u);
    // The first ACK was the user's for carol-tag. The second ACK and the BYE are the agent's own,
    // and both have to go to the fork that answered late.
    for (const tree* sent : {acks[1], byes[0]}) {
        EXPECT_EQ(attribute_of(*sent, "uri"), "sip:bob@192.0.2.5:5070");
        EXPECT_EQ(attribute_of(headersOf(*sent).children.get("To").children.get("Params"), "tag"), "bob-tag");
    }
    EXPECT_EQ(outcomes.events.size(), 2u);
    // The call's own dialog goes on.
    EXPECT_EQ(text_of(agent->dialogRemoteTag(*answered.dialog)), "carol-tag");
}

// The user gives up the request before or after the first reliable 180. Later provisional
// responses are then neither delivered nor acknowledged with a PRACK. A 2xx that comes in spite of
// the CANCEL still set up a call, so the agent sends the ACK and the BYE.
TEST(SipEarlyDialogs, ACancelledRequestDropsProvisionalsAndClosesWhatIts2xxMakes)
{
    struct Row
    {
        const char* name;
        // The user drops the id after this many reliable provisional responses.
        int before;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"before any provisional response", 0, {}},
        {"once the early dialog exists", 1, {"180 dialog"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pending pending;
        Agent& agent = pending.agent;
        for (int i = 0; i < row.before; ++i)
            answerInvite(agent, {"180", "1"});
        pending.id.reset();
        agent.run();
        // The CANCEL waits for a provisional response: the peer may not have the INVITE yet.
        EXPECT_EQ(agent.sentWith("CANCEL").size(), row.before ? 1u : 0u);
        // The RSeq is the next one due in either row, 1 or 2, so the response is dropped because
        // of the cancellation and not for being out of order.
        answerInvite(agent, {"183", row.before ? "2" : "1"});
        // One CANCEL in both rows: without an earlier 180 this 183 releases it, otherwise it was
        // already sent and is not repeated.
        EXPECT_EQ(agent.sentWith("CANCEL").size(), 1u);
        EXPECT_EQ(agent.sentWith("PRACK").size(), size_t(row.before));
        answerInvite(agent, {"200", nullptr, false});
        EXPECT_EQ(agent.sentWith("ACK").size(), 1u);
        ASSERT_EQ(agent.sentWith("BYE").size(), 1u);
        EXPECT_LT(firstSent(agent, "ACK"), firstSent(agent, "BYE"));
        EXPECT_EQ(pending.outcomes.events, row.events);
        EXPECT_TRUE(agent->createDialogRequests().empty());
    }
}

// Without a URI in the From, the agent cannot tell its own address in the dialog, so the user gets
// an error and no dialog. A missing Contact is milder: the dialog is made with a substitute target
// and a warning is logged.
TEST(SipEarlyDialogs, AResponseThatCannotMakeTheDialogFailsTheRequest)
{
    qor_test::incident_recorder recorder;
    {
        // The block ends this agent before the second case starts one of its own; the recorder
        // outside it sees both.
        Pending pending;
        answerInvite(pending.agent, {"180", "1", true, true, "bob-tag", false});
        EXPECT_EQ(pending.outcomes.events, (std::vector<std::string>{"error"}));
        ASSERT_EQ(pending.outcomes.errors.size(), 1u);
        EXPECT_EQ(Sip::Test::errorText(*pending.outcomes.errors[0]), "SIP 4 ");
        EXPECT_TRUE(pending.agent->dialogs().empty());
        EXPECT_TRUE(pending.agent.sentWith("PRACK").empty());
        // The attempt is over for the user: the INVITE is cancelled, and a 2xx that still comes is closed.
        EXPECT_EQ(pending.agent.sentWith("CANCEL").size(), 1u);
        answerInvite(pending.agent, {"200", nullptr, false});
        EXPECT_EQ(pending.agent.sentWith("ACK").size(), 1u);
        EXPECT_EQ(pending.agent.sentWith("BYE").size(), 1u);
        EXPECT_EQ(pending.outcomes.events, (std::vector<std::string>{"error"}));
        EXPECT_TRUE(pending.agent->createDialogRequests().empty());
    }
    EXPECT_EQ(countLogged(recorder,
                          "Sip::Shared::createDialogResponseHandlerForEarlySessionUpdates\nReceived an invalid final "
                          "response to a dialog establishing request.",
                          "Cannot determine local URI from the response. (Missing or malformed From header.)"),
              1);

    // Without any Contact the first route serves, and says so.
    Pending pending;
    answerInvite(pending.agent, {"180", "1", true, false});
    EXPECT_EQ(pending.outcomes.events, (std::vector<std::string>{"180 dialog"}));
    ASSERT_EQ(pending.agent->dialogs().size(), 1);
    // The outbound proxy from earlySettings, not one of the Record-Route hosts of the response.
    EXPECT_EQ(attribute_of(pending.agent->dialogs().at(0).value->remoteTarget.children.get("Uri"), "host"),
              "192.0.2.10");
    EXPECT_EQ(countLogged(recorder,
                          "Sip::Shared::createDialogResponseHandlerForEarlySessionUpdates\nWarning, non-standard "
                          "hack used.",
                          "The response to a dialog establishing request is missing the mandatory Contact field."),
              1);
}

TEST(SipEarlyDialogs, AnEarlyDialogTakenOverByANewerOneLeavesTheRequestSound)
{
    Pending pending;
    Agent& agent = pending.agent;
    answerInvite(agent, {"180", "1"});
    ASSERT_EQ(pending.outcomes.responses.size(), 1u);
    // Its tag and Call-ID are read for the INVITE text before the newer dialog takes its place.
    const Shared::DialogData& early = *agent->dialogs().at(0).value;
    // The peer's INVITE names the same Call-ID and tags, so its dialog takes the early one's place.
    const std::string invite = "INVITE sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-"
                               "x1\r\nFrom: <sip:bob@example.org>;tag=bob-tag\r\nTo: <sip:alice@example.com>;nuvel-"
                               "tag=" +
                               text_of(early.localTag) + "\r\nCall-ID: " + text_of(early.callId) +
                               "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@192.0.2.5>\r\nContent-Length: 0\r\n\r\n";
    qor::auto_ptr<Dialog> newer = agent->createDialogFromRequest(Sip::Test::parseMessage(invite));
    ASSERT_TRUE(newer);
    ASSERT_EQ(agent->dialogs().size(), 1);
    // The pending request has to let go of the replaced dialog, otherwise the 2xx below would be
    // handled as belonging to it.
    EXPECT_FALSE(agent->createDialogRequests().at(0).value->earlyDialog);

    // The 2xx then makes a dialog of its own; the older handle closes nothing.
    answerInvite(agent, {"200", nullptr, false});
    EXPECT_EQ(pending.outcomes.events, (std::vector<std::string>{"180 dialog", "200 dialog request"}));
    pending.outcomes.responses[0].dialog.reset();
    agent.run();
    // The close request went with the dialog that the 2xx made, so the older handle has none to
    // send.
    EXPECT_TRUE(agent.sentWith("BYE").empty());
    EXPECT_TRUE(agent->createDialogRequests().empty());
}

// No answer arrives at all. After 33 seconds on the agent's clock the request fails by itself: the
// user hears one error, and no entry is left in the table.
TEST(SipEarlyDialogs, AnUnansweredRequestEndsWithItsError)
{
    Pending pending;
    pending.agent.advance(std::chrono::milliseconds(33000));
    pending.agent.run();
    EXPECT_EQ(pending.outcomes.events, (std::vector<std::string>{"error"}));
    ASSERT_EQ(pending.outcomes.errors.size(), 1u);
    EXPECT_EQ(Sip::Test::errorText(*pending.outcomes.errors[0]).substr(0, 5), "SIP 4");
    EXPECT_TRUE(pending.agent->createDialogRequests().empty());
}
} // namespace
