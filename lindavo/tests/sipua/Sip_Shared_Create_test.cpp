/*
 * Drives the agent's dialog-creating requests with scripted answers. The tests hand createDialog()
 * a request, look at what was sent, feed answers back with agent.answer(), let agent.run() do the
 * queued work, and compare what the user's callbacks collected in CreateOutcomes with the agent's
 * own records. The returned id has to be held for as long as the attempt is wanted, because
 * dropping it cancels the request. Answers prepared by answeredBy() share the remote tag b1, which
 * ties them to one dialog. Time-outs are reached with agent.advance() instead of waiting.
 */
#include "Sip_TestAgent.h"
#include "qor_test_incidents.h"

#include "sipua/Sip_Dialog.h"

#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Dialog;
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::addressOf;
using Sip::Test::Agent;
using Sip::Test::answeredBy;
using Sip::Test::attribute_of;
using Sip::Test::CreateOutcomes;
using Sip::Test::dialogRequest;
using Sip::Test::errorText;
using Sip::Test::inDialogRequest;
using Sip::Test::routedSettings;
using Sip::Test::text_of;
using tree = qor::xml::tree;

// Suits headers whose value is kept as plain text, such as Call-ID or the number of a CSeq; the
// CSeq's method is an attribute and has to be read separately.
std::string header(const tree& message, const char* name)
{
    return text_of(message.children.get("Headers").children.get(name).text);
}

// In a request that the agent sent, this is its own side's tag, the one an in-dialog request from
// the peer must carry in To.
std::string fromTag(const tree& message)
{
    return attribute_of(message.children.get("Headers").children.get("From").children.get("Params"), "tag");
}

// Formatting through the agent gives one text form, so that URIs from different trees can be
// compared as strings.
std::string uriText(Agent& agent, const tree& nameAddr)
{
    return text_of(agent->formatUri(nameAddr.children.get("Uri")));
}

// Null when the agent's table has no dialog under this id. The table owns the state, so the
// pointer is good only while the entry stays there.
const Shared::DialogData* stateOf(Agent& agent, const Dialog& dialog)
{
    const Shared::DialogTable::entry* found = agent->dialogs().find_entry(dialog.id());
    return found ? found->value.get() : nullptr;
}

// The rows cover both values made, both given, and a given tag beside a made Call-ID, so one being
// present must not keep the other from being made.
TEST(SipCreateDialog, AGivenFromTagAndCallIdAreKeptMissingOnesMade)
{
    struct Row
    {
        const char* tag;
        const char* callId;
    };
    for (const Row& row : {Row{"", ""}, Row{"mytag", "my-call@example.com"}, Row{"mytag", ""}}) {
        SCOPED_TRACE(std::string("tag '") + row.tag + "', Call-ID '" + row.callId + "'");
        Agent agent(routedSettings());
        CreateOutcomes outcomes(agent);
        qor::auto_ptr<tree> invite = dialogRequest(*agent);
        if (*row.tag)
            (*invite)["Headers"]["From"]["Params"].attributes["tag"] = qor::array_const_ref<char>(row.tag);
        if (*row.callId)
            (*invite)["Headers"]["Call-ID"].text = qor::array_const_ref<char>(row.callId);
        qor::auto_ptr<Sip::CreateDialogRequestId> id =
            agent->createDialog(std::move(invite), {}, outcomes.onResponse(), outcomes.onError());
        // The request is there to inspect without a run(), since createDialog() sends it before it
        // returns.
        const tree* sent = agent.lastSent("INVITE");
        ASSERT_TRUE(sent);
        // A given value is compared as it is; a made one cannot be predicted, so its length is
        // compared instead. For the row with only "mytag", this line compares "mytag" with
        // "mytag", and the next one compares the Call-ID's length with "40".
        EXPECT_EQ(*row.tag ? fromTag(*sent) : std::to_string(fromTag(*sent).size()), *row.tag ? row.tag : "32");
        EXPECT_EQ(*row.callId ? header(*sent, "Call-ID") : std::to_string(header(*sent, "Call-ID").size()),
                  *row.callId ? row.callId : "40");
        EXPECT_EQ(header(*sent, "CSeq"), "1");
        EXPECT_EQ(attribute_of(sent->children.get("Headers").children.get("CSeq"), "method"), "INVITE");
        ASSERT_EQ(agent->createDialogRequests().size(), 1);
        // The agent's record must hold the same tag and Call-ID as the request that left, whether
        // they were given or made, because answers and early in-dialog requests refer to the sent
        // values.
        const Shared::CreateDialogRequest& record = *agent->createDialogRequests().at(0).value;
        EXPECT_EQ(text_of(record.localTag), fromTag(*sent));
        EXPECT_EQ(text_of(record.callId), header(*sent, "Call-ID"));
        EXPECT_TRUE(id->attached());
    }
}

// With lr the Request-URI stays bob's and the single Route names the proxy. Without it the two
// change places: the proxy's URI becomes the Request-URI and bob's moves into the Route, so that
// the real destination is not lost.
TEST(SipCreateDialog, AnOutboundProxyWithoutLooseRoutingTakesTheRequestUri)
{
    for (const bool loose : {false, true}) {
        SCOPED_TRACE(loose ? "lr" : "strict");
        qor::auto_ptr<Settings> settings = Sip::Test::aliceSettings();
        RouteSet::append(settings->routeSet, addressOf("192.0.2.20:5060"), "udp",
                         RouteSet::outboundProxy | (loose ? RouteSet::looseRouter : 0));
        Agent agent(std::move(settings));
        CreateOutcomes outcomes(agent);
        qor::auto_ptr<Sip::CreateDialogRequestId> id =
            agent->createDialog(dialogRequest(*agent), {}, outcomes.onResponse(), outcomes.onError());
        const tree* sent = agent.lastSent("INVITE");
        ASSERT_TRUE(sent);
        const tree& routes = sent->children.get("Headers").children.get("Route-List");
        ASSERT_EQ(routes.children.size(), 1);
        const std::string proxy = text_of(agent->formatUri(agent->currentRouteSet()[0].children.get("Uri")));
        if (loose) {
            EXPECT_EQ(attribute_of(*sent, "uri"), "sip:bob@example.com");
            EXPECT_EQ(uriText(agent, routes.children[0]), proxy);
        } else {
            EXPECT_EQ(attribute_of(*sent, "uri"), proxy);
            EXPECT_EQ(uriText(agent, routes.children[0]), "sip:bob@example.com");
        }
    }
}

// The target is taken from the 2xx's Contact, else from the one in the 180, else from the first
// route; with none of these the attempt fails. In the table an empty target stands for the first
// route's URI, and a null one for the expected failure.
TEST(SipCreateDialog, TheRemoteTargetComesFromTheAnswers)
{
    struct Row
    {
        const char* name;
        const char* provisionalContact;
        const char* finalContact;
        bool route;
        const char* target;
        const char* logged;
    };
    const Row rows[] = {
        {"180's Contact", "192.0.2.31", nullptr, false, "sip:bob@192.0.2.31:5060", nullptr},
        {"2xx's Contact", "192.0.2.31", "192.0.2.32", false, "sip:bob@192.0.2.32:5060", nullptr},
        {"first route", nullptr, nullptr, true, "",
         "The final response to a dialog establishing request is missing the mandatory Contact field."},
        {"none", nullptr, nullptr, false, nullptr,
         "Cannot determine remote target from the response. (Missing or malformed Contact header.)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(routedSettings());
        // Read before the route set may be cleared below, since the third row expects this URI as
        // its target.
        const std::string route = text_of(agent->formatUri(agent->currentRouteSet()[0].children.get("Uri")));
        qor_test::incident_recorder log;
        CreateOutcomes outcomes(agent);
        qor::auto_ptr<Sip::CreateDialogRequestId> id =
            agent->createDialog(dialogRequest(*agent), {}, outcomes.onResponse(), outcomes.onError());
        // Cleared only after the INVITE has left, so just the handling of the answers finds no
        // route to fall back on. The rows with a Contact show that they do not need one.
        if (!row.route)
            agent->setCurrentRouteSet(qor::xml::trees());
        ASSERT_TRUE(agent.answer("INVITE", "100", "Trying"));
        ASSERT_TRUE(
            agent.answer("INVITE", "180", "Ringing", [&](tree& r) { answeredBy(r, "b1", row.provisionalContact); }));
        ASSERT_TRUE(agent.answer("INVITE", "200", "OK", [&](tree& r) {
            answeredBy(r, "b1", row.finalContact);
            // The UAS lists the proxies from itself to us: we use them the other way round.
            if (row.finalContact) {
                tree& list = r["Headers"]["Record-Route-List"];
                for (const char* host : {"192.0.2.61", "192.0.2.62"})
                    list.children.add(qor::stable_string::intern("Record-Route"))["Uri"].attributes["host"] =
                        qor::array_const_ref<char>(host);
            }
        }));
        agent.run();
        // The user sees the provisional answers but not the 200: the failure arrives through the
        // error callback in its place, and no dialog is left behind.
        if (!row.target) {
            EXPECT_EQ(outcomes.codes(), (std::vector<std::string>{"100", "180"}));
            ASSERT_EQ(outcomes.errors.size(), 1u);
            EXPECT_EQ(errorText(*outcomes.errors[0]), "SIP 4 ");
            EXPECT_TRUE(agent->dialogs().empty());
        } else {
            EXPECT_EQ(outcomes.codes(), (std::vector<std::string>{"100", "180", "200+dialog+request"}));
            ASSERT_TRUE(outcomes.responses.back().dialog);
            const Shared::DialogData& state = *stateOf(agent, *outcomes.responses.back().dialog);
            EXPECT_EQ(uriText(agent, state.remoteTarget), *row.target ? row.target : route);
            EXPECT_EQ(text_of(state.remoteTag), "b1");
            if (row.finalContact) {
                ASSERT_EQ(state.routeSet.children.size(), 2);
                EXPECT_EQ(attribute_of(state.routeSet.children[0].children.get("Uri"), "host"), "192.0.2.62");
                EXPECT_EQ(text_of(state.routeSet.children[0].name), "Route");
            }
        }
        // An entry counts when its Reason is the expected text and its message begins with the
        // handler's name; rfind() from position 0 tests for that prefix. The check for a null
        // row.logged comes first, so that no comparison is made with a null string.
        int found = 0;
        for (const qor_test::logged_entry& entry : log.entries())
            found += row.logged && entry.attribute("Reason") == row.logged &&
                     entry.message.rfind("Sip::Shared::createDialogResponseHandler\n", 0) == 0;
        EXPECT_EQ(found, row.logged ? 1 : 0);
    }
}

// The numbers run on across the challenge: the INVITE leaves with CSeq 1, its repetition with
// credentials takes 2, and the INFO inside the dialog takes 3. A dialog that started again from
// the first INVITE's number would reuse 2.
TEST(SipCreateDialog, AChallengeTakesTheNextSequenceNumberAndTheDialogTheOneAfter)
{
    qor::auto_ptr<Settings> settings = routedSettings();
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Agent agent(std::move(settings));
    CreateOutcomes outcomes(agent);
    qor::auto_ptr<Sip::CreateDialogRequestId> id =
        agent->createDialog(dialogRequest(*agent), {}, outcomes.onResponse(), outcomes.onError());
    // The challenge is parsed from text so that its tree has the form the parser gives it; only
    // its WWW-Authenticate-List is then copied into the 401.
    const qor::auto_ptr<tree> challenges =
        Sip::Test::parseMessage("SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-9\r\n"
                                "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n1\"\r\n"
                                "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(challenges);
    ASSERT_TRUE(agent.answer("INVITE", "401", "Unauthorized", [&](tree& r) {
        r["Headers"].children.add((*challenges)["Headers"]["WWW-Authenticate-List"]);
    }));
    agent.run();
    // The agent answers the challenge by itself, so the user must not hear of the 401.
    EXPECT_TRUE(outcomes.responses.empty());
    ASSERT_EQ(agent.sentCount("INVITE"), 2u);
    const tree& again = *agent.lastSent("INVITE");
    EXPECT_EQ(header(again, "CSeq"), "2");
    EXPECT_FALSE(again.children.get("Headers").children.get("Authorization-List").children.empty());
    ASSERT_TRUE(agent.answer("INVITE", "200", "OK", [](tree& r) { answeredBy(r, "b1", "192.0.2.31"); }));
    agent.run();
    ASSERT_EQ(outcomes.codes(), std::vector<std::string>{"200+dialog+request"});
    qor::auto_ptr<Shared::ClientRequestId> info = outcomes.responses[0].dialog->writeClientRequest(
        inDialogRequest("INFO"), Shared::ResponseCallback(), Shared::ErrorCallback());
    EXPECT_EQ(header(*agent.lastSent("INFO"), "CSeq"), "3");
}

// In-dialog requests can overtake the final response that creates their dialog. They are held
// until it arrives: a 200 passes them to the new dialog's queue, while after a 486 there is no
// dialog, and the agent itself answers the UPDATE with 481 and the INFO with 200.
TEST(SipCreateDialog, RequestsThatRaceAheadWaitForTheFinalResponse)
{
    struct Row
    {
        const char* finalCode;
        // The answers to the postponed UPDATE and INFO without a dialog.
        std::vector<std::string> answers;
    };
    for (const Row& row : {Row{"200", {}}, Row{"486", {"481", "200"}}}) {
        SCOPED_TRACE(row.finalCode);
        Agent agent(routedSettings());
        qor_test::incident_recorder log;
        CreateOutcomes outcomes(agent);
        qor::auto_ptr<Sip::CreateDialogRequestId> id =
            agent->createDialog(dialogRequest(*agent), {}, outcomes.onResponse(), outcomes.onError());
        const tree& invite = *agent.lastSent("INVITE");
        const std::string callId = header(invite, "Call-ID");
        const std::string ourTag = fromTag(invite);
        // Marks where the messages sent from here on begin; the check after the loop and the later
        // scan both count from it.
        const size_t before = agent.sent().size();
        // Both requests carry the INVITE's Call-ID, our tag in To and b1 in From. The final answer
        // uses b1 too, so in the 200 case they belong to the dialog it creates.
        for (const char* method : {"UPDATE", "INFO"}) {
            ASSERT_TRUE(agent.deliverRequestText(
                std::string(method) +
                " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-" + method +
                "\r\nFrom: <sip:bob@example.com>;tag=b1\r\nTo: <sip:alice@example.com>;tag=" + ourTag +
                "\r\nCall-ID: " + callId + "\r\nCSeq: 10 " + method + "\r\nContent-Length: 0\r\n\r\n"));
            agent.run();
        }
        EXPECT_EQ(agent.sent().size(), before);
        // One entry is expected for each postponed request, but a single one below for
        // reactivating them, as they are released together.
        EXPECT_EQ(log.count("Sip::Shared::requestHandler\nRace condition detected!\nReceived in-dialog request "
                            "before final response to the dialog establishing request.\nPostponing handling of the "
                            "current request until a final response arrives."),
                  2);
        ASSERT_TRUE(agent.answer("INVITE", row.finalCode, "Final", [](tree& r) { answeredBy(r, "b1", "192.0.2.31"); }));
        agent.run();
        EXPECT_EQ(log.count("Sip::Shared::finalEraseAt\nReactivating postponed early server transaction request(s)."),
                  1);
        std::vector<std::string> answers;
        for (size_t at = before; at < agent.sent().size(); ++at) {
            const tree& sent = *agent.sent()[at].tree;
            // Requests that the agent sends in the meantime are passed over; only its answers to
            // the peer matter here.
            if (sent.name == qor::array_const_ref<char>("Response"))
                answers.push_back(attribute_of(sent, "code"));
        }
        EXPECT_EQ(answers, row.answers);
        if (row.answers.empty()) {
            ASSERT_EQ(outcomes.responses.size(), 1u);
            Dialog& dialog = *outcomes.responses[0].dialog;
            // The queue keeps the order of arrival, so the UPDATE must be read before the INFO.
            ASSERT_EQ(dialog.queuedServerRequests(), 2);
            EXPECT_EQ(attribute_of(*dialog.readServerRequest().request, "method"), "UPDATE");
            EXPECT_EQ(attribute_of(*dialog.readServerRequest().request, "method"), "INFO");
        }
    }
}

// 486, 600 and 603 mean busy without any setting, while 480 does so only once configured.
// Configuring 480 must not let its neighbour 487 in, and 4860 shows that the whole code is
// compared, not just its beginning.
TEST(SipCreateDialog, BusyCodes)
{
    struct Row
    {
        const char* code;
        bool configured;
        bool busy;
    };
    const Row rows[] = {{"486", false, true}, {"600", false, true}, {"603", false, true},  {"480", false, false},
                        {"480", true, true},  {"487", true, false}, {"4860", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code) + (row.configured ? " with 480 configured" : ""));
        qor::auto_ptr<Settings> settings = routedSettings();
        if (row.configured)
            settings->optional.additionalResponseCodes.calledPartyBusy.push_back(qor::stable_string::intern("480"));
        Agent agent(std::move(settings));
        EXPECT_EQ(agent->isCalledPartyBusy(row.code), row.busy);
    }
}

TEST(SipCreateDialog, ErrorsAndHeldRequests)
{
    // A request nobody answers ends with the layer's time-out; a cancelled one hears nothing.
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "waiting");
        Agent agent(routedSettings());
        CreateOutcomes outcomes(agent);
        qor::auto_ptr<Sip::CreateDialogRequestId> id =
            agent->createDialog(dialogRequest(*agent), {}, outcomes.onResponse(), outcomes.onError());
        if (cancelled)
            id.reset();
        // 40 seconds lie beyond the 32 that SIP's default timers give an unanswered INVITE (64
        // times 500 ms), so the transaction has ended by the time run() delivers the outcome.
        agent.advance(std::chrono::milliseconds(40000));
        agent.run();
        EXPECT_EQ(outcomes.errors.size(), cancelled ? 0u : 1u);
        if (!cancelled) {
            // Only the kind and number of the error are compared; the text that follows is left
            // open.
            EXPECT_EQ(errorText(*outcomes.errors[0]).substr(0, 5), "SIP 4");
        }
        EXPECT_TRUE(agent->createDialogRequests().empty());
        // SIP lets a CANCEL leave only after a provisional response. None came here, so even the
        // dropped request ends without one.
        EXPECT_EQ(agent.sentCount("CANCEL"), 0u);
    }

    // While the registration is awaited the request waits, a dropped one never leaves, and the registration
    // lets the other go; one that waits too long fails.
    qor::auto_ptr<Settings> settings = routedSettings();
    settings->optional.waitForRegistrationBeforeOtherRequests = true;
    Agent agent(std::move(settings));
    CreateOutcomes kept(agent);
    CreateOutcomes dropped(agent);
    qor::auto_ptr<Sip::CreateDialogRequestId> keptId =
        agent->createDialog(dialogRequest(*agent), {}, kept.onResponse(), kept.onError());
    qor::auto_ptr<Sip::CreateDialogRequestId> droppedId =
        agent->createDialog(dialogRequest(*agent, "SUBSCRIBE"), {}, dropped.onResponse(), dropped.onError());
    // Both requests are counted as held and neither has been sent, which shows that the wait
    // applies to SUBSCRIBE as well as to INVITE.
    EXPECT_EQ(agent->delayedCreateDialogRequestCount(), 2);
    EXPECT_EQ(agent.sentCount("INVITE") + agent.sentCount("SUBSCRIBE"), 0u);
    droppedId.reset();
    EXPECT_EQ(agent->delayedCreateDialogRequestCount(), 1);
    // The held INVITE leaves within this call, without a run(). The dropped SUBSCRIBE was taken
    // off the list before, so a single request becomes active.
    agent->setRegistered(true);
    EXPECT_EQ(agent.sentCount("INVITE"), 1u);
    EXPECT_EQ(agent.sentCount("SUBSCRIBE"), 0u);
    EXPECT_EQ(agent->createDialogRequests().size(), 1);

    // Losing the registration makes new requests wait again; the INVITE already sent is not held
    // back.
    agent->setRegistered(false);
    CreateOutcomes late(agent);
    qor::auto_ptr<Sip::CreateDialogRequestId> lateId =
        agent->createDialog(dialogRequest(*agent), {}, late.onResponse(), late.onError());
    // Advancing by exactly the limit is enough for the held request to fail. Its id is then
    // detached, although the test still holds it.
    agent.advance(std::chrono::milliseconds(Shared::registrationWaitMilliseconds));
    agent.run();
    ASSERT_EQ(late.errors.size(), 1u);
    EXPECT_EQ(errorText(*late.errors[0]), "SIP 4 Waiting for registration.");
    EXPECT_FALSE(lateId->attached());
    EXPECT_TRUE(dropped.responses.empty() && dropped.errors.empty());
}
} // namespace
