/*
 * Drives INVITE transactions and their dialogs through a test agent to check who sends ACK, CANCEL
 * and BYE, and when. A call helper sends the INVITE, collects what the user is told and builds the
 * 200 a given fork would return. Tests deliver such responses, run the loop and compare the
 * messages sent since a remembered position. Ownership drives much of it: dropping the request id
 * cancels the call, and dropping a dialog that has a close request sends its BYE. What the agent
 * acknowledges by itself and what it leaves to the user are kept apart throughout.
 */
#include "Sip_TestAgent.h"

#include "sipua/Sip_Dialog.h"

#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Dialog;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::Agent;
using Sip::Test::answeredBy;
using Sip::Test::attribute_of;
using Sip::Test::CreateOutcomes;
using Sip::Test::dialogRequest;
using Sip::Test::inDialogRequest;
using Sip::Test::parseMessage;
using Sip::Test::routedSettings;
using Sip::Test::text_of;
using tree = qor::xml::tree;
namespace message = qor::network::sip::layer::message;

// Gives the header's text alone; parameters and attributes such as the CSeq method have to be read
// separately.
std::string header(const tree& message, const char* name)
{
    return text_of(message.children.get("Headers").children.get(name).text);
}

std::string branchOf(const tree& message)
{
    return attribute_of(
        message.children.get("Headers").children.get("Via-List").children.get("Via").children.get("Params"), "branch");
}

std::string uriText(Agent& agent, const tree& nameAddr)
{
    return text_of(agent->formatUri(nameAddr.children.get("Uri")));
}

// Keeps the order of the Route headers, which matters for strict routing, where the remote target
// has to come last.
std::vector<std::string> routeTexts(Agent& agent, const tree& request)
{
    std::vector<std::string> out;
    for (const tree& route : request.children.get("Headers").children.get("Route-List").children)
        out.push_back(uriText(agent, route));
    return out;
}

// Looks into the agent's table and lends a pointer to the state, or null when the dialog has no
// entry. The pointer is valid only while that entry stays in the table.
const Shared::DialogData* stateOf(Agent& agent, const Dialog& dialog)
{
    const Shared::DialogTable::entry* found = agent->dialogs().find_entry(dialog.id());
    return found ? found->value.get() : nullptr;
}

// The methods and codes sent from the index on.
std::vector<std::string> sentSince(const Agent& agent, size_t from)
{
    std::vector<std::string> out;
    // Requests are listed by method and responses by status code, so one list shows both in the
    // order they were sent.
    for (size_t at = from; at < agent.sent().size(); ++at) {
        const tree& sent = *agent.sent()[at].tree;
        out.push_back(attribute_of(sent, sent.name == qor::array_const_ref<char>("Request") ? "method" : "code"));
    }
    return out;
}

// An INVITE to bob out of the agent, answered 200 by the fork with the tag; the call holds the dialog.
struct Call
{
    // Sends the INVITE on construction, so tests take their starting position in the sent list
    // after this. The optional close request is what later lets the agent end a dialog on its own.
    explicit Call(Agent& a, qor::auto_ptr<tree> closeRequest = {}) : agent(a), outcomes(a)
    {
        id = agent->createDialog(dialogRequest(*agent), std::move(closeRequest), outcomes.onResponse(),
                                 outcomes.onError());
        // Takes the first pending request, which is this call's as long as the agent has no other.
        // The key is kept for tests that hand a response straight to the handler.
        transactionId = agent->createDialogRequests().at(0).key;
    }
    // The peer's 200 to the INVITE as it stands on the wire.
    qor::auto_ptr<tree> ok(const char* tag, const char* host) const
    {
        // Built from the INVITE last sent, so it carries that request's Via and matches its
        // transaction. The tag and host then decide which fork it comes from.
        qor::auto_ptr<tree> response = message::create_response("200", "OK", *agent.lastSent("INVITE"));
        answeredBy(*response, tag, host);
        return response;
    }

    Agent& agent;
    CreateOutcomes outcomes;
    // Resetting this cancels the call. It is declared after the outcomes and so is destroyed
    // before them, while the object that receives the callbacks still exists.
    qor::auto_ptr<Sip::CreateDialogRequestId> id;
    int32_t transactionId = 0;
};

TEST(SipAck, TheAckOfA2xxFollowsTheDialog)
{
    struct Row
    {
        const char* name;
        const char* recordRoute;
        bool legacy;
        const char* uri;
        std::vector<std::string> routes;
        const char* host;
    };
    const Row rows[] = {
        {"no route", "", false, "sip:bob@192.0.2.5:5060", {}, "192.0.2.5"},
        {"loose",
         "Record-Route: <sip:192.0.2.7;lr>\r\n",
         false,
         "sip:bob@192.0.2.5:5060",
         {"sip:192.0.2.7;lr"},
         "192.0.2.7"},
        {"strict",
         "Record-Route: <sip:192.0.2.8>, <sip:192.0.2.9;lr>\r\n",
         false,
         "sip:192.0.2.8",
         {"sip:192.0.2.9;lr", "sip:bob@192.0.2.5:5060"},
         "192.0.2.8"},
        {"strict, legacy",
         "Record-Route: <sip:192.0.2.8>\r\n",
         true,
         "sip:192.0.2.8",
         {"sip:bob@192.0.2.5:5060"},
         "192.0.2.77"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Settings> settings = routedSettings();
        settings->optional.enableIncorrectLegacy2xxAckBehavior = row.legacy;
        Agent agent(std::move(settings));
        // The dialog comes from an incoming INVITE, so its route set and remote target are fixed
        // by the Record-Route and Contact written here, independent of any request the agent
        // sends.
        qor::auto_ptr<Dialog> dialog = agent->createDialogFromRequest(
            parseMessage(std::string("INVITE sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5;branch=z9hG4bK-"
                                     "1\r\nFrom: <sip:bob@example.org>;tag=f1\r\nTo: <sip:alice@example.com>\r\n"
                                     "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@192.0.2.5:5060>\r\n") +
                         row.recordRoute + "Content-Length: 0\r\n\r\n"));
        ASSERT_TRUE(dialog);
        // Our re-INVITE went to a next hop of its own.
        tree invite(qor::stable_string::intern("Request"));
        invite.attributes["method"] = qor::array_const_ref<char>("INVITE");
        invite.attributes["host"] = qor::array_const_ref<char>("192.0.2.77");
        invite.attributes["port"] = qor::array_const_ref<char>("5080");
        tree& cseq = invite["Headers"]["CSeq"];
        // The ACK has to repeat this number while its CSeq method changes to ACK. 7 differs from
        // the 1 of the first INVITE, so a number taken from the wrong request would show.
        cseq.text = qor::array_const_ref<char>("7");
        cseq.attributes["method"] = qor::array_const_ref<char>("INVITE");
        invite["Headers"]["Via-List"]["Via"]["Params"].attributes["branch"] = qor::array_const_ref<char>("z9hG4bK-ok");
        qor::auto_ptr<tree> ok = message::create_response("200", "OK", invite);
        (*ok).attributes["transport"] = qor::array_const_ref<char>("tcp");

        qor::auto_ptr<tree> ack = dialog->createACK(invite, *ok);
        ASSERT_TRUE(ack);
        EXPECT_EQ(attribute_of(*ack, "method"), "ACK");
        EXPECT_EQ(header(*ack, "CSeq"), "7");
        EXPECT_EQ(attribute_of(ack->children.get("Headers").children.get("CSeq"), "method"), "ACK");
        EXPECT_EQ(header(*ack, "Max-Forwards"), "70");
        EXPECT_EQ(header(*ack, "Call-ID"), "c1");
        EXPECT_EQ(branchOf(*ack), "z9hG4bK-ok");
        EXPECT_EQ(attribute_of(*ack, "uri"), row.uri);
        EXPECT_EQ(routeTexts(agent, *ack), row.routes);
        EXPECT_EQ(attribute_of(*ack, "host"), row.host);
        // The legacy form also takes over the transport set on the 200.
        if (row.legacy) {
            EXPECT_EQ(attribute_of(*ack, "transport"), "tcp");
        }
    }
}

TEST(SipAck, ARetransmitted2xxGetsTheStoredAckAgain)
{
    Agent agent(routedSettings());
    // No close request is given here; the dialog gets its BYE later, just before it is dropped.
    Call call(agent);
    agent.deliverResponse(call.ok("b1", "192.0.2.51"));
    agent.run();
    ASSERT_EQ(call.outcomes.responses.size(), 1u);
    CreateOutcomes::Response& answered = call.outcomes.responses[0];
    ASSERT_TRUE(answered.dialog);
    qor::auto_ptr<tree> ack = answered.dialog->createACK(*agent.lastSent("INVITE"), *answered.response);
    // Writing both sends the ACK and stores it with the dialog for later repeats. The 2xx is
    // handed over as a clone because its branch is still needed for the comparisons below.
    answered.dialog->writeACK(answered.response->clone(), std::move(ack));
    ASSERT_EQ(agent.sentCount("ACK"), 1u);
    const Shared::DialogData& state = *stateOf(agent, *answered.dialog);
    ASSERT_TRUE(state.lastAck);
    // The stored ACK keeps the 2xx's branch; what leaves has one of its own.
    EXPECT_EQ(branchOf(*state.lastAck), branchOf(*answered.response));
    // The ACK of a 2xx is a transaction of its own in SIP, hence the new branch on the wire. The
    // stored copy keeps the 2xx's branch, by which a repeat of that 2xx is recognised.
    EXPECT_NE(branchOf(*agent.lastSent("ACK")), branchOf(*state.lastAck));
    EXPECT_EQ(attribute_of(*agent.lastSent("ACK"), "uri"), "sip:bob@192.0.2.51:5060");

    // The peer did not hear it and sends the 2xx again.
    agent.deliverResponse(call.ok("b1", "192.0.2.51"));
    agent.run();
    EXPECT_EQ(agent.sentCount("ACK"), 2u);
    // The repeat is answered inside the agent; the user is not told a second time.
    EXPECT_EQ(call.outcomes.responses.size(), 1u);

    // A 2xx of the dialog with another top Via branch is not that 2xx.
    qor::auto_ptr<tree> other = call.ok("b1", "192.0.2.51");
    (*other)["Headers"]["Via-List"]["Via"]["Params"].attributes["branch"] = qor::array_const_ref<char>("z9hG4bK-x");
    // The shifted id keeps the response from being taken for an answer to the INVITE, so only the
    // dialog can match it. As the branch differs from the stored one, no ACK is sent.
    agent->responseHandler(call.transactionId + 1000, std::move(other));
    EXPECT_EQ(agent.sentCount("ACK"), 2u);

    // A zombie still answers while its BYE is out.
    answered.dialog->setCloseRequest(inDialogRequest("BYE"));
    // Dropping the user's dialog sends the BYE, but the entry stays in the table until the BYE is
    // answered. That is what allows the third ACK below.
    answered.dialog.reset();
    ASSERT_EQ(agent.sentCount("BYE"), 1u);
    ASSERT_EQ(agent->dialogs().size(), 1);
    agent.deliverResponse(call.ok("b1", "192.0.2.51"));
    agent.run();
    EXPECT_EQ(agent.sentCount("ACK"), 3u);
    ASSERT_TRUE(agent.answer("BYE", "200", "OK"));
    agent.run();
    EXPECT_TRUE(agent->dialogs().empty());
}

TEST(SipCancel, ACancelWaitsForAProvisionalAndCarriesTheIdsReasonAndWarning)
{
    struct Row
    {
        const char* name;
        bool provisionalFirst;
        Sip::Reason reason;
        Sip::Warning warning;
        const char* final;
    };
    // The first row cancels too early and then receives a 200 that crossed the CANCEL; the others
    // end with the usual 487. The last row checks that an empty reason and warning leave out their
    // headers.
    const Row rows[] = {
        {"before any provisional", false, {"SIP", "200", "Call completed elsewhere"}, Sip::Warning("Moved"), "200"},
        {"after a provisional", true, {"SIP", "200", "Call completed elsewhere"}, Sip::Warning::fromCode(399), "487"},
        {"no Reason, no Warning", false, {}, Sip::Warning(), "487"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(routedSettings());
        Call call(agent, inDialogRequest("BYE"));
        if (row.provisionalFirst) {
            ASSERT_TRUE(agent.answer("INVITE", "100", "Trying"));
            agent.run();
        }
        // Reason and warning are set before the reset, since destroying the id is what starts the
        // cancelling and takes them along.
        call.id->cancelReason = row.reason;
        call.id->cancelWarning = row.warning;
        call.id.reset();
        // SIP allows a CANCEL only after a provisional response, so without one the request is
        // held back. The 180 below releases it.
        EXPECT_EQ(agent.sentCount("CANCEL"), row.provisionalFirst ? 1u : 0u);
        if (!row.provisionalFirst) {
            ASSERT_TRUE(agent.answer("INVITE", "180", "Ringing", [](tree& r) { answeredBy(r, "b1", "192.0.2.51"); }));
            agent.run();
        }
        ASSERT_EQ(agent.sentCount("CANCEL"), 1u);
        const tree& cancel = *agent.lastSent("CANCEL");
        const tree& headers = cancel.children.get("Headers");
        // The protocol decides whether there is a reason at all; with an empty one no list is
        // written.
        const bool reason = !row.reason.protocol.empty();
        EXPECT_EQ(headers.children.find_next("Reason-List", -1) >= 0, reason);
        if (reason) {
            const tree& value = headers.children.get("Reason-List").children.get("Reason");
            EXPECT_EQ(attribute_of(value, "protocol"), "SIP");
            EXPECT_EQ(attribute_of(value.children.get("Params"), "cause"), "200");
        }
        EXPECT_EQ(headers.children.find_next("Warning-List", -1) >= 0, row.warning.code() != 0);
        // A CANCEL is tied to its INVITE by the same Via branch, unlike the ACK of a 2xx.
        EXPECT_EQ(branchOf(cancel), branchOf(*agent.lastSent("INVITE")));
        // The CANCEL is tracked on its own and disappears with its 200, while the INVITE still
        // waits for a final response.
        EXPECT_EQ(agent->cancelTransactions().size(), 1);
        ASSERT_TRUE(agent.answer("CANCEL", "200", "OK"));
        agent.run();
        EXPECT_EQ(agent->cancelTransactions().size(), 0);

        // A 2xx that crossed the CANCEL is acknowledged and its dialog closed; the user hears nothing.
        const size_t before = agent.sent().size();
        const bool success = std::string(row.final) == "200";
        agent.deliverResponse(success ? call.ok("b1", "192.0.2.51")
                                      : message::create_response(row.final, "Final", *agent.lastSent("INVITE")));
        agent.run();
        if (success) {
            // The order counts: the 2xx is acknowledged before the dialog it created is closed.
            // The BYE is the close request given to the call at the start.
            EXPECT_EQ(sentSince(agent, before), (std::vector<std::string>{"ACK", "BYE"}));
            EXPECT_EQ(attribute_of(*agent.lastSent("BYE"), "uri"), "sip:bob@192.0.2.51:5060");
            ASSERT_TRUE(agent.answer("BYE", "200", "OK"));
            agent.run();
        } else {
            EXPECT_EQ(agent.sentCount("BYE"), 0u);
        }
        EXPECT_TRUE(agent->dialogs().empty());
        EXPECT_TRUE(agent->createDialogRequests().empty());
        // Only what came before the cancelling.
        EXPECT_EQ(call.outcomes.codes(),
                  row.provisionalFirst ? std::vector<std::string>{"100"} : std::vector<std::string>{});
        EXPECT_TRUE(call.outcomes.errors.empty());
    }
}

TEST(SipCancel, AReasonOfSip200SaysTheCallWasCompletedElsewhere)
{
    struct Row
    {
        Sip::Reason reason;
        bool elsewhere;
    };
    // The protocol is compared without regard to case and the descriptive text does not matter.
    // Another cause, another protocol such as Q.850, or an empty reason does not count.
    const Row rows[] = {{{"sip", "200", ""}, true},
                        {{"SIP", "200", "Call completed elsewhere"}, true},
                        {{"SIP", "487", ""}, false},
                        {{"Q.850", "200", ""}, false},
                        {{}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(text_of(row.reason.protocol) + " " + text_of(row.reason.cause));
        EXPECT_EQ(Sip::Reason::isCallCompletedElsewhere(row.reason), row.elsewhere);
    }
}

TEST(SipAck, ASecondForkIsAcknowledgedAndEndedForThirtyTwoSeconds)
{
    Agent agent(routedSettings());
    Call call(agent, inDialogRequest("BYE"));
    agent.deliverResponse(call.ok("a1", "192.0.2.51"));
    agent.run();
    // The first fork to answer goes to the user together with its dialog. The user has sent no ACK
    // yet, and the test leaves it so on purpose.
    ASSERT_EQ(call.outcomes.codes(), std::vector<std::string>{"200+dialog+request"});

    // The first fork again is the user's to acknowledge, not the agent's.
    size_t before = agent.sent().size();
    agent.deliverResponse(call.ok("a1", "192.0.2.51"));
    agent.run();
    EXPECT_EQ(sentSince(agent, before), std::vector<std::string>{});

    // Another tag makes this a second dialog from the same INVITE. The user already has one, so
    // the agent acknowledges and ends this one itself.
    agent.deliverResponse(call.ok("b1", "192.0.2.52"));
    agent.run();
    // Counted from the same position as above, since the repeated first fork sent nothing in
    // between.
    EXPECT_EQ(sentSince(agent, before), (std::vector<std::string>{"ACK", "BYE"}));
    EXPECT_EQ(attribute_of(*agent.lastSent("ACK"), "uri"), "sip:bob@192.0.2.52:5060");
    EXPECT_EQ(attribute_of(*agent.lastSent("BYE"), "uri"), "sip:bob@192.0.2.52:5060");
    EXPECT_EQ(call.outcomes.responses.size(), 1u);
    // Its retransmission gets the same ACK, and the BYE's answer ends its dialog.
    agent.deliverResponse(call.ok("b1", "192.0.2.52"));
    agent.run();
    // Both ACKs belong to the second fork, as the first was never acknowledged.
    EXPECT_EQ(agent.sentCount("ACK"), 2u);
    ASSERT_TRUE(agent.answer("BYE", "200", "OK"));
    agent.run();
    // What remains is the first fork's dialog, which the user still holds.
    EXPECT_EQ(agent->dialogs().size(), 1);

    // After 32 s a further fork is no longer ours.
    agent.advance(std::chrono::milliseconds(Shared::forkedAnswerMilliseconds));
    agent.run();
    before = agent.sent().size();
    // Handed straight to the handler under the INVITE's id, so the agent itself has to decide that
    // the time for forks has passed. It sends neither ACK nor BYE and tells the user nothing.
    agent->responseHandler(call.transactionId, call.ok("c1", "192.0.2.53"));
    agent.run();
    EXPECT_EQ(sentSince(agent, before), std::vector<std::string>{});
    EXPECT_EQ(call.outcomes.responses.size(), 1u);
}

TEST(SipAck, ARefused2xxIsAcknowledgedAndClosedBeforeTheCallerHears403)
{
    qor::auto_ptr<Settings> settings = routedSettings();
    // A percent sign at the end accepts any rest, so a server text starting with "GoodServer"
    // would pass. "OtherServer 1.0" does not, and the 200 is refused.
    settings->optional.requiredRemoteServer = "GoodServer%";
    Agent agent(std::move(settings));
    Call call(agent, inDialogRequest("BYE"));
    const size_t before = agent.sent().size();
    qor::auto_ptr<tree> ok = call.ok("b1", "192.0.2.51");
    (*ok)["Headers"]["Server"].text = qor::array_const_ref<char>("OtherServer 1.0");
    agent.deliverResponse(std::move(ok));
    agent.run();
    EXPECT_EQ(sentSince(agent, before), (std::vector<std::string>{"ACK", "BYE"}));
    // The caller sees a 403 without a dialog in place of the peer's 200, so the agent has to clean
    // up the dialog on its own.
    ASSERT_EQ(call.outcomes.codes(), std::vector<std::string>{"403+request"});
    EXPECT_EQ(attribute_of(*call.outcomes.responses[0].response, "phrase"), "Forbidden SIP Server");
    // The position noted when the response was reported is two further on, which proves that ACK
    // and BYE were already out when the caller heard of the refusal.
    EXPECT_EQ(call.outcomes.responses[0].sentBefore, before + 2);
    ASSERT_TRUE(agent.answer("BYE", "200", "OK"));
    agent.run();
    EXPECT_TRUE(agent->dialogs().empty());
}
} // namespace
