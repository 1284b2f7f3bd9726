/*
 * Exercises SIP dialogs from their creation out of a peer's INVITE to their removal from the
 * agent's dialog table. The helpers turn message text into trees and read values back, and Outcome
 * records what a client request's callbacks hear. Each test builds an Agent, makes a dialog, then
 * plays the peer by delivering requests, responses or errors and checks sent messages, callbacks
 * and table state. What a write sends can be read from agent.sent() at once, but deliveries and
 * callbacks are checked after agent.run(), so the order deliver, run, expect matters. Time passes
 * through agent.advance(), in milliseconds.
 */
#include "Sip_TestAgent.h"
#include "qor_test_incidents.h"

#include "sipua/Sip_Dialog.h"

#include "core/qor_block_cache.h"
#include "core/qor_stable_string.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_tree_carving.h"

#include <gtest/gtest.h>

#include <initializer_list>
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
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::parseMessage;
using Sip::Test::text_of;
using tree = qor::xml::tree;
namespace message = qor::network::sip::layer::message;

// A request from bob to alice; `toParams` and `extra` are header text to add.
std::string requestText(const std::string& method, const std::string& callId, const std::string& fromTag,
                        const std::string& toParams, const std::string& cseq, const std::string& extra = "",
                        const std::string& branch = "1")
{
    // An empty fromTag leaves the whole tag parameter out instead of writing an empty one.
    // toParams must bring its own leading semicolon, and extra must end in a line break because
    // Content-Length follows it directly. Requests of one method sent in the same test need
    // different branches, or SIP's transaction matching takes the later one for a repeat of the
    // first.
    return method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-" + branch +
           "\r\nMax-Forwards: 70\r\nFrom: \"Bob\" <sip:bob@example.org>" + (fromTag.empty() ? "" : ";tag=" + fromTag) +
           "\r\nTo: <sip:alice@example.com>" + toParams + "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + " " +
           method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// CSeq is fixed at 5, so a dialog made from this text starts with remote sequence number 5, and
// the peer requests that follow in the tests count from 6. An extra of the caller's own replaces
// the default Contact, so it must name one again unless the test wants a request that cannot make
// a dialog.
std::string inviteText(const std::string& callId, const std::string& fromTag, const std::string& toParams,
                       const std::string& extra = "Contact: <sip:bob@192.0.2.5:5060>\r\n")
{
    return requestText("INVITE", callId, fromTag, toParams, "5", extra);
}

// A text that does not parse is reported together with the text, but the test goes on and the
// caller gets null.
qor::auto_ptr<tree> parsed(const std::string& text)
{
    qor::auto_ptr<tree> message = parseMessage(text);
    EXPECT_TRUE(message) << text;
    return message;
}

// Gives null when the agent refuses the request. The caller has to hold the result, since dropping
// the handle closes the dialog.
qor::auto_ptr<Dialog> dialogFrom(Agent& agent, const std::string& text)
{
    return agent->createDialogFromRequest(parsed(text));
}

// Call-ID "c1", our tag "t1", the peer's "f1".
qor::auto_ptr<Dialog> taggedDialog(Agent& agent)
{
    // The nuvel-tag parameter sets the local tag, which would otherwise be a fresh one of 32
    // characters. With it fixed, a test can write the peer's later requests with ";tag=t1" and
    // have them reach this dialog, whose id is c1t1f1.
    return dialogFrom(agent, inviteText("c1", "f1", ";nuvel-tag=t1"));
}

// Borrowed from the agent's table and looked up by id: null when the table has no such entry, and
// good only while the entry stays. Two handles with the same id give the same state, so the owner
// field tells whose it is.
const Shared::DialogData* stateOf(Agent& agent, const Dialog& dialog)
{
    const Shared::DialogTable::entry* found = agent->dialogs().find_entry(dialog.id());
    return found ? found->value.get() : nullptr;
}

std::string uriText(Agent& agent, const tree& nameAddr)
{
    return text_of(agent->formatUri(nameAddr.children.get("Uri")));
}

// Suits headers whose value is plain text, such as Call-ID or the number of CSeq. The method of
// CSeq is kept apart, as an attribute of the same node.
std::string header(const tree& message, const char* name)
{
    return text_of(message.children.get("Headers").children.get(name).text);
}

std::string paramOf(const tree& message, const char* headerName, const char* param)
{
    return attribute_of(message.children.get("Headers").children.get(headerName).children.get("Params"), param);
}

// What the callbacks of one client request received.
struct Outcome
{
    // One entry for each response, in order of arrival. "+request" is added when the callback also
    // gets its request back, which comes with the final response: an INVITE that rings and is then
    // accepted gives "180", "200+request".
    std::vector<std::string> responses;
    // The code of the first entry in the error stack, or -1 for an empty stack. A value of 0 is
    // therefore a real code, that of the general SIP error.
    std::vector<int32_t> errors;

    // The callbacks hold a pointer to this object, so it must stay in place while they can still
    // run. The tests declare the Outcome before the request id; the id is then destroyed first and
    // withdraws what is still pending.
    Shared::ResponseCallback onResponse()
    {
        return Shared::ResponseCallback([this](qor::auto_ptr<tree> request, qor::auto_ptr<tree> response) {
            responses.push_back(attribute_of(*response, "code") + (request ? "+request" : ""));
        });
    }
    Shared::ErrorCallback onError()
    {
        return Shared::ErrorCallback([this](qor::shared_ptr<const qor::error_stack> stack) {
            errors.push_back(stack->entries.empty() ? -1 : stack->entries[0].error.code);
        });
    }
};

// Deliberately bare: the request URI, From, To, Call-ID and CSeq are absent, because the dialog
// fills them in from its state when the request is written.
qor::auto_ptr<tree> newRequest(const char* method)
{
    qor::auto_ptr<tree> request(new tree(qor::stable_string::intern("Request")));
    request->attributes["method"] = qor::array_const_ref<char>(method);
    request->attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
    tree& headers = (*request)["Headers"];
    headers["Max-Forwards"].text = qor::array_const_ref<char>("70");
    // The subscripts create the nodes they name, so this line without an assignment leaves one
    // empty Via in the list.
    headers["Via-List"]["Via"];
    return request;
}

// The account's settings with one switch of the optional part on.
qor::auto_ptr<Settings> switchedOn(bool Settings::Optional::*option)
{
    // The pointer to member lets a test name the switch it needs, while all else stays as in
    // aliceSettings().
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.*option = true;
    return settings;
}

// A response of the peer to a request we sent.
qor::auto_ptr<tree> answer(const tree& sent, const char* code, const char* phrase)
{
    // The response is built from the request it is given, so the tests also use this for our own
    // answers to requests the peer sent.
    return message::create_response(code, phrase, sent);
}

// The id is the Call-ID, our tag and the peer's tag joined in lower case. Which header holds our
// tag depends on the direction: To in a request we receive, From in a response to one of ours.
TEST(SipDialogs, IdsIgnoreLetterCaseAndNeedATag)
{
    struct Row
    {
        const char* text;
        bool response;
        const char* id;
    };
    const std::string bye = requestText("BYE", "AbC", "FrOm", ";tag=LoCaL", "6");
    const std::string untagged = requestText("BYE", "AbC", "FrOm", "", "6");
    // Without the peer's tag the id is just shorter, here "abclocal". Without our own tag there is
    // no id at all, as the untagged request shows.
    const std::string anonymous = requestText("BYE", "AbC", "", ";tag=LoCaL", "6");
    const std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-2\r\nFrom: "
                           "<sip:alice@example.com>;tag=LoCaL\r\nTo: <sip:bob@example.org>;tag=ReMoTe\r\nCall-ID: "
                           "AbC\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    // A 100 without a To tag still gets the id "abclocal", because our tag is in From. In the
    // fromless response below only the peer's tag is present, and the id comes out empty.
    const std::string early = "SIP/2.0 100 Trying\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-2\r\nFrom: "
                              "<sip:alice@example.com>;tag=LoCaL\r\nTo: <sip:bob@example.org>\r\nCall-ID: "
                              "AbC\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::string fromless = "SIP/2.0 100 Trying\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-2\r\nFrom: "
                                 "<sip:alice@example.com>\r\nTo: <sip:bob@example.org>;tag=x\r\nCall-ID: "
                                 "AbC\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    // Worked through for the first row: Call-ID AbC, To tag LoCaL and From tag FrOm give
    // "abclocalfrom". For the 200 the roles turn round: From tag LoCaL, then To tag ReMoTe, give
    // "abclocalremote".
    const Row rows[] = {
        {bye.c_str(), false, "abclocalfrom"}, {untagged.c_str(), false, ""},     {anonymous.c_str(), false, "abclocal"},
        {ok.c_str(), true, "abclocalremote"}, {early.c_str(), true, "abclocal"}, {fromless.c_str(), true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        qor::auto_ptr<tree> message = parsed(row.text);
        const qor::string id = row.response ? Shared::responseDialogId(*message) : Shared::requestDialogId(*message);
        EXPECT_EQ(text_of(id), row.id);
    }

    // Call-ID and tags in other letter cases reach the dialog; a request without To tag never does.
    Agent agent;
    qor::auto_ptr<Dialog> dialog = dialogFrom(agent, inviteText("CaLL-1", "FrOm", ";nuvel-tag=LoCaL"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(text_of(dialog->id()), "call-1localfrom");
    agent.deliverRequest(parsed(requestText("INFO", "call-1", "FROM", ";tag=local", "6")));
    qor::auto_ptr<tree> untaggedInfo = parsed(requestText("INFO", "CaLL-1", "FrOm", "", "7"));
    // A refused dispatch must leave the message with the caller, which still has to deal with it.
    // The next line checks that the pointer was not emptied.
    EXPECT_FALSE(agent->dispatchToDialog(9, untaggedInfo));
    EXPECT_TRUE(untaggedInfo);
    agent.run();
    // Just the INFO with the To tag arrived; the untagged one left no trace in the queue.
    EXPECT_EQ(dialog->queuedServerRequests(), 1);
}

// Both dialogs come from the same INVITE text with a fixed local tag, so they share the id c1t1f1
// and the table has room for one entry. The newer handle becomes its owner, and the older one must
// neither disturb it nor reach the peer any more.
TEST(SipDialogs, ANewDialogWithALiveIdTakesItOver)
{
    Agent agent;
    const std::string invite = inviteText("c1", "f1", ";nuvel-tag=t1");
    qor::auto_ptr<Dialog> older = dialogFrom(agent, invite);
    ASSERT_TRUE(older);
    Outcome pending;
    qor::auto_ptr<Shared::ClientRequestId> pendingId =
        older->writeClientRequest(newRequest("INFO"), pending.onResponse(), pending.onError());
    // A close request is set so that the test can show it is not sent when the older handle goes.
    older->setCloseRequest(newRequest("BYE"));

    qor::auto_ptr<Dialog> newer = dialogFrom(agent, invite);
    ASSERT_TRUE(newer);
    EXPECT_EQ(older->id(), newer->id());
    ASSERT_EQ(agent->dialogs().size(), 1);
    EXPECT_EQ(stateOf(agent, *newer)->owner, newer.get());

    // The older handle's requests, in flight or new, end with the general SIP error; nothing more is sent.
    Outcome later;
    // Written after the takeover, through a handle that no longer owns the state. The call still
    // hands out an id and reports the failure through the error callback.
    qor::auto_ptr<Shared::ClientRequestId> laterId =
        older->writeClientRequest(newRequest("INFO"), later.onResponse(), later.onError());
    const size_t sentBefore = agent.sent().size();
    agent.run();
    // Comparing whole vectors also shows that each request fails exactly once.
    EXPECT_EQ(pending.errors, std::vector<int32_t>{0});
    EXPECT_EQ(later.errors, std::vector<int32_t>{0});
    EXPECT_TRUE(agent->dialogCallId(*older).empty());
    // A BYE sent here would carry the same Call-ID and tags as the newer dialog and would end that
    // one at the peer.
    older.reset();
    agent.run();
    EXPECT_EQ(agent.sent().size(), sentBefore);
    EXPECT_TRUE(agent.sentWith("BYE").empty());

    // The newer one is untouched and works.
    ASSERT_EQ(agent->dialogs().size(), 1);
    EXPECT_EQ(text_of(agent->dialogCallId(*newer)), "c1");
    Outcome info;
    qor::auto_ptr<Shared::ClientRequestId> infoId =
        newer->writeClientRequest(newRequest("INFO"), info.onResponse(), info.onError());
    // Two in all: the first is the older handle's, sent before the takeover, and the last is the
    // newer one's, which is the one answered.
    ASSERT_EQ(agent.sentWith("INFO").size(), 2u);
    agent.deliverResponse(answer(*agent.sentWith("INFO").back(), "200", "OK"));
    agent.run();
    EXPECT_EQ(info.responses, std::vector<std::string>{"200+request"});
}

TEST(SipDialogs, FromAnIncomingRequest)
{
    struct Row
    {
        // More than a label: the code below compares it with "allow list" and "sips agent, sip
        // contact" to choose what it does and expects, so a row cannot be renamed alone.
        const char* name;
        bool sips;
        std::string invite;
        std::vector<std::string> routes;
        const char* target;
        // In sorted order by character value, not in the order of the header, which puts the
        // lower-case "refer" after the upper-case names.
        std::vector<std::string> allowed;
    };
    const std::string contact = "Contact: <sip:bob@192.0.2.5:5060>\r\n";
    // In the first row the two Record-Route headers make one list of three routes, kept in the
    // order received since we are the called side. In the third row the agent uses sips and the
    // peer gave a sip Contact, so the target changes to sips with transport=tcp. A Contact that
    // already is sips stays as it is.
    const Row rows[] = {
        {"record routes in order",
         false,
         inviteText("c1", "f1", "",
                    "Record-Route: <sip:p1.example.org;lr>, <sip:192.0.2.7;lr>\r\nRecord-Route: "
                    "<sip:p3.example.org>\r\n" +
                        contact),
         {"sip:p1.example.org;lr", "sip:192.0.2.7;lr", "sip:p3.example.org"},
         "sip:bob@192.0.2.5:5060",
         {"ACK", "BYE", "CANCEL", "INVITE"}},
        // The reader upper-cases what it parses: the list as another reader may give it.
        {"allow list",
         false,
         inviteText("c1", "f1", ""),
         {},
         "sip:bob@192.0.2.5:5060",
         {"ACK", "BYE", "CANCEL", "INVITE", "NOTIFY", "OPTIONS", "refer"}},
        {"sips agent, sip contact",
         true,
         inviteText("c1", "f1", ""),
         {},
         "sips:bob@192.0.2.5:5060;transport=tcp",
         {"ACK", "BYE", "CANCEL", "INVITE"}},
        // A proxy that record-routed takes the requests over our transport and reaches the target over its own:
        // the target stays as the far end gave it, or the proxy could not deliver what we send in the dialog.
        {"sips agent, sip contact behind a record-routing proxy",
         true,
         inviteText("c1", "f1", "", "Record-Route: <sip:192.0.2.10:5061;transport=tls;lr>\r\n" + contact),
         {"sip:192.0.2.10:5061;transport=tls;lr"},
         "sip:bob@192.0.2.5:5060",
         {"ACK", "BYE", "CANCEL", "INVITE"}},
        {"sips agent, sips contact",
         true,
         inviteText("c1", "f1", "", "Contact: <sips:bob@192.0.2.5:5061>\r\n"),
         {},
         "sips:bob@192.0.2.5:5061",
         {"ACK", "BYE", "CANCEL", "INVITE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Settings> settings = aliceSettings();
        if (row.sips)
            RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5061"), "tls", 257);
        Agent agent(std::move(settings));
        // Must exist before the dialog is made, as the log entries checked at the end are written
        // during its creation.
        qor_test::incident_recorder recorder;
        qor::auto_ptr<tree> request = parsed(row.invite);
        if (std::string(row.name) == "allow list") {
            tree& list = (*request)["Headers"]["Allow-List"];
            for (const char* method : {"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "refer", "NOTIFY"})
                list.children.add(qor::stable_string::intern(method));
        }
        qor::auto_ptr<Dialog> dialog = agent->createDialogFromRequest(std::move(request));
        ASSERT_TRUE(dialog);
        // The reference is good for the rest of the pass because the handle stays alive and keeps
        // the entry in the table.
        const Shared::DialogData& state = *stateOf(agent, *dialog);
        EXPECT_EQ(state.owner, dialog.get());
        // The routes are kept under the names they have in an outgoing request, although they
        // arrived as Record-Route.
        EXPECT_EQ(text_of(state.routeSet.name), "Route-List");
        std::vector<std::string> routes;
        for (const tree& route : state.routeSet.children) {
            EXPECT_EQ(text_of(route.name), "Route");
            routes.push_back(uriText(agent, route));
        }
        EXPECT_EQ(routes, row.routes);
        EXPECT_EQ(uriText(agent, state.remoteTarget), row.target);
        std::vector<std::string> allowed;
        for (const qor::string& method : state.allowedMethods)
            allowed.push_back(text_of(method));
        EXPECT_EQ(allowed, row.allowed);
        // This is the number the first request of ours will carry, so it starts at 1 and not at 0.
        EXPECT_EQ(state.localSequenceNumber, 1u);
        ASSERT_TRUE(state.remoteSequenceNumber);
        EXPECT_EQ(*state.remoteSequenceNumber, 5u);
        // A fresh local tag; the peer's From is the remote URI, our To the local one.
        EXPECT_EQ(state.localTag.size(), 32);
        EXPECT_EQ(text_of(state.remoteTag), "f1");
        EXPECT_EQ(text_of(state.callId), "c1");
        // The two sides change places: the peer's From is stored under the name To and our To
        // under From, ready for requests that we send.
        EXPECT_EQ(text_of(state.remoteUri.name), "To");
        EXPECT_EQ(attribute_of(state.remoteUri, "display-name"), "Bob");
        EXPECT_EQ(attribute_of(state.remoteUri.children.get("Params"), "tag"), "f1");
        EXPECT_EQ(text_of(state.localUri.name), "From");
        EXPECT_EQ(attribute_of(state.localUri.children.get("Params"), "tag"), text_of(state.localTag));
        // The tag itself keeps its letter case for the wire; only the copy inside the id is
        // lowered.
        EXPECT_EQ(text_of(dialog->id()), "c1" + text_of(qor::string(Sip::asciiLowered(state.localTag))) + "f1");

        // Counts the warnings about a changed target scheme. Just one row may log it, and once;
        // the row behind a proxy and the one with a sips Contact must stay silent, since their
        // target is left alone.
        int hacks = 0;
        for (const qor_test::logged_entry& entry : recorder.entries()) {
            if (entry.message == "Sip::Shared::createDialogFromRequest\nDialog created.") {
                EXPECT_EQ(entry.attribute("Status"), "Alive");
            }
            if (entry.message != "Sip::Shared::hackDialogRemoteTargetScheme\nWarning, non-standard hack used.")
                continue;
            ++hacks;
            EXPECT_EQ(entry.attribute("Reason"), "A dialog establishing request or response includes Contact "
                                                 "header with unexpected URI scheme.");
            EXPECT_EQ(entry.attribute("Using Contact"), row.target);
        }
        EXPECT_EQ(hacks, std::string(row.name) == "sips agent, sip contact" ? 1 : 0);
    }
}

// Covers the special inputs: a local tag given from outside, sequence numbers that cannot be read,
// requests that make no dialog, and a local URI replaced later.
TEST(SipDialogs, FromAnIncomingRequestTagsAndRefusals)
{
    Agent agent;
    // "nuvel-tag" becomes the local tag and leaves the local URI.
    qor::auto_ptr<Dialog> tagged = dialogFrom(agent, inviteText("c1", "f1", ";nuvel-tag=Mine;x=1"));
    ASSERT_TRUE(tagged);
    // Used down to the end of the test. The dialogs made in between have other Call-IDs, so they
    // do not touch this entry.
    const Shared::DialogData& state = *stateOf(agent, *tagged);
    EXPECT_EQ(text_of(state.localTag), "Mine");
    const tree& params = state.localUri.children.get("Params");
    EXPECT_EQ(attribute_of(params, "tag"), "Mine");
    EXPECT_EQ(attribute_of(params, "x"), "1");
    // find_index returns the number of attributes when the name is missing, so equality means that
    // nuvel-tag is gone.
    EXPECT_EQ(params.attributes.find_index("nuvel-tag"), params.attributes.size());
    EXPECT_EQ(text_of(agent->dialogLocalTag(*tagged)), "Mine");
    EXPECT_EQ(text_of(agent->dialogRemoteTag(*tagged)), "f1");

    // A CSeq that is no 32-bit number leaves the remote sequence number at 0.
    for (const char* cseq : {"4294967296", "1a", ""}) {
        SCOPED_TRACE(cseq);
        qor::auto_ptr<tree> request = parsed(inviteText("c2", "f2", ""));
        (*request)["Headers"]["CSeq"].text = qor::array_const_ref<char>(cseq);
        // 4294967296 is 2 to the power 32, one more than 32 bits can hold; "1a" has a letter after
        // the digit and "" has no digit. The texts are put into the parsed tree, so they reach the
        // dialog just as written. The dialog is still made in all three cases.
        qor::auto_ptr<Dialog> dialog = agent->createDialogFromRequest(std::move(request));
        ASSERT_TRUE(dialog);
        // The number is set to 0, not left unset, so reading through the optional is valid here.
        EXPECT_EQ(*stateOf(agent, *dialog)->remoteSequenceNumber, 0u);
    }

    // No Contact, or a From without URI: no dialog and nothing in the table.
    const int32_t before = agent->dialogs().size();
    EXPECT_FALSE(dialogFrom(agent, inviteText("c3", "f3", "", "")));
    qor::auto_ptr<tree> fromless = parsed(inviteText("c4", "f4", ""));
    (*fromless)["Headers"].children.erase_by_name("From");
    EXPECT_FALSE(agent->createDialogFromRequest(std::move(fromless)));
    EXPECT_EQ(agent->dialogs().size(), before);

    // A new local URI keeps the local tag.
    tree uri = state.localUri;
    uri["Uri"].attributes["user"] = qor::array_const_ref<char>("alice2");
    // The caller's tag must lose against the dialog's own: a changed local tag would no longer
    // match the id or what the peer knows.
    uri["Params"].attributes["tag"] = qor::array_const_ref<char>("other");
    tagged->setLocalUri(uri);
    EXPECT_EQ(attribute_of(state.localUri.children.get("Uri"), "user"), "alice2");
    EXPECT_EQ(attribute_of(state.localUri.children.get("Params"), "tag"), "Mine");
    // Position 0 means that the text begins with this id, in which the tag Mine appears as "mine".
    EXPECT_EQ(text_of(agent->dialogIdList()).find("c1minef1"), 0u);
}

// The next hop and the routes of a request sent in the dialog.
TEST(SipDialogs, RequestsInTheDialogFollowTheRouteSet)
{
    struct Row
    {
        // Null stands for an INVITE without Record-Route.
        const char* recordRoute;
        const char* uri;
        std::vector<std::string> routes;
        const char* host;
    };
    // With no routes the request goes straight to the target. When the first route has lr, the
    // target stays in the request URI, both routes are listed and the first one is the next hop.
    // When the first route has no lr, its address becomes the request URI, it leaves the list, and
    // the target is added at the end so that it is not lost.
    const Row rows[] = {
        {nullptr, "sip:bob@192.0.2.5:5060", {}, "192.0.2.5"},
        {"<sip:192.0.2.7;lr>, <sip:192.0.2.8;lr>",
         "sip:bob@192.0.2.5:5060",
         {"sip:192.0.2.7;lr", "sip:192.0.2.8;lr"},
         "192.0.2.7"},
        {"<sip:192.0.2.7>, <sip:192.0.2.8;lr>",
         "sip:192.0.2.7",
         {"sip:192.0.2.8;lr", "sip:bob@192.0.2.5:5060"},
         "192.0.2.7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        Agent agent;
        std::string extra = "Contact: <sip:bob@192.0.2.5:5060>\r\n";
        if (row.recordRoute)
            extra += std::string("Record-Route: ") + row.recordRoute + "\r\n";
        qor::auto_ptr<Dialog> dialog = dialogFrom(agent, inviteText("c1", "f1", ";nuvel-tag=t1", extra));
        ASSERT_TRUE(dialog);
        Outcome outcome;
        // The id has to be kept although it is not used again, because dropping it would withdraw
        // the request.
        qor::auto_ptr<Shared::ClientRequestId> first =
            dialog->writeClientRequest(newRequest("INFO"), outcome.onResponse(), outcome.onError());
        qor::auto_ptr<Shared::ClientRequestId> second =
            dialog->writeClientRequest(newRequest("BYE"), outcome.onResponse(), outcome.onError());
        ASSERT_EQ(agent.sent().size(), 2u);
        const tree& sent = *agent.sent()[0].tree;
        // The request URI and the host differ on purpose: the first names who the message is for,
        // the second where it is sent next.
        EXPECT_EQ(attribute_of(sent, "uri"), row.uri);
        EXPECT_EQ(attribute_of(sent, "host"), row.host);
        std::vector<std::string> routes;
        for (const tree& route : sent.children.get("Headers").children.get("Route-List").children)
            routes.push_back(uriText(agent, route));
        EXPECT_EQ(routes, row.routes);
        EXPECT_EQ(header(sent, "Call-ID"), "c1");
        EXPECT_EQ(paramOf(sent, "From", "tag"), "t1");
        EXPECT_EQ(paramOf(sent, "To", "tag"), "f1");
        EXPECT_EQ(uriText(agent, sent.children.get("Headers").children.get("To")), "sip:bob@example.org");
        // The numbers are counted per dialog and not per method: the INFO takes 1 and the BYE
        // after it takes 2.
        EXPECT_EQ(header(sent, "CSeq"), "1");
        EXPECT_EQ(header(*agent.sent()[1].tree, "CSeq"), "2");
        EXPECT_EQ(attribute_of(sent.children.get("Headers").children.get("CSeq"), "method"), "INFO");
    }
}

// A notification is good for one firing. The user arms it, reads one request when told, answers
// and arms it again, and this keeps working until the queue is empty.
TEST(SipDialogs, QueuedRequestsReachTheUserOneByOne)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    // The CSeq text also serves as the branch, which makes each INFO a transaction of its own.
    for (const char* cseq : {"6", "7", "8"})
        agent.deliverRequest(parsed(requestText("INFO", "c1", "f1", ";tag=t1", cseq, "", cseq)));
    agent.run();
    ASSERT_EQ(dialog->queuedServerRequests(), 3);

    int fired = 0;
    const auto arm = [&] {
        dialog->notifyServerRequest(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++fired; })));
    };
    qor_test::incident_recorder recorder;
    // Armed with three requests already waiting: it fires on the next run, and once, not three
    // times.
    arm();
    agent.run();
    EXPECT_EQ(fired, 1);
    std::vector<std::string> read;
    // The counter follows the queue. It is 1 on entry, becomes 2 after CSeq 6 is read and 3 after
    // CSeq 7. After CSeq 8 the queue is empty, so the last arming stays pending and the counter
    // stays at 3.
    while (dialog->queuedServerRequests() > 0) {
        Dialog::ServerRequest next = dialog->readServerRequest();
        read.push_back(header(*next.request, "CSeq"));
        dialog->writeServerResponse(next.id, answer(*next.request, "200", "OK"));
        arm();
        agent.run();
    }
    EXPECT_EQ(read, (std::vector<std::string>{"6", "7", "8"}));
    // Reading an empty queue is allowed and gives an entry without a request.
    EXPECT_FALSE(dialog->readServerRequest().request);
    // Armed again with nothing queued: no notification until the next request.
    EXPECT_EQ(fired, 3);
    // No new arming is needed here, since the one from the last pass of the loop is still waiting
    // and this request sets it off.
    agent.deliverRequest(parsed(requestText("INFO", "c1", "f1", ";tag=t1", "9", "", "9")));
    agent.run();
    EXPECT_EQ(fired, 4);
    Dialog::ServerRequest last = dialog->readServerRequest();
    dialog->writeServerResponse(last.id, answer(*last.request, "200", "OK"));

    // Every answer carries our tag.
    const std::vector<const tree*> answers = agent.sentWith("200");
    // Three answers from the loop and one for CSeq 9.
    ASSERT_EQ(answers.size(), 4u);
    for (const tree* sent : answers)
        EXPECT_EQ(paramOf(*sent, "To", "tag"), "t1");

    // The notification fired last at CSeq 9, so the first of these calls finds nothing armed and
    // logs "Yes". The second finds the first still waiting and logs "No". The entries are compared
    // from the back because the earlier armings are in the log too.
    arm();
    arm();
    std::vector<std::string> invariant;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        if (entry.message == "Sip::Dialog::notifyServerRequest")
            invariant.push_back(entry.attribute("Invariant Holds"));
    }
    ASSERT_GE(invariant.size(), 2u);
    EXPECT_EQ(invariant.back(), "No");
    EXPECT_EQ(invariant[invariant.size() - 2], "Yes");
}

// The dialog starts at 5, the CSeq of its INVITE. An equal or higher number is accepted, even with
// a large gap; a lower one, or one that is no 32-bit number, is refused.
TEST(SipDialogs, TheRemoteSequenceNumberOrdersThePeersRequests)
{
    struct Row
    {
        const char* cseq;
        const char* code;
        const char* phrase;
    };
    // 4294967296 is one too large for 32 bits and gets 400; 5 equals the stored number and passes;
    // 4 is below it and gets 500; 4294967295 is the largest value that still fits and passes.
    const Row rows[] = {
        {"4294967296", "400", "Invalid CSeq Number"},
        {"5", nullptr, nullptr},
        {"4", "500", "Server Internal Error"},
        {"4294967295", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cseq);
        Agent agent;
        qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
        ASSERT_TRUE(dialog);
        // Parsed with a plain CSeq of 6 and changed afterwards, so the reader never sees the
        // number under test.
        qor::auto_ptr<tree> request = parsed(requestText("INFO", "c1", "f1", ";tag=t1", "6"));
        (*request)["Headers"]["CSeq"].text = qor::array_const_ref<char>(row.cseq);
        agent.deliverRequest(std::move(request));
        agent.run();
        if (!row.code) {
            EXPECT_EQ(dialog->queuedServerRequests(), 1);
            // An accepted request draws no answer by itself; that is left to the user who reads it
            // from the queue.
            EXPECT_TRUE(agent.sent().empty());
            continue;
        }
        EXPECT_EQ(dialog->queuedServerRequests(), 0);
        ASSERT_EQ(agent.sent().size(), 1u);
        const tree& sent = *agent.sent()[0].tree;
        EXPECT_EQ(attribute_of(sent, "code"), row.code);
        EXPECT_EQ(attribute_of(sent, "phrase"), row.phrase);
        EXPECT_EQ(paramOf(sent, "To", "tag"), "t1");
        // A refused request must not move the stored number, or one bad message could shut out the
        // valid ones after it.
        EXPECT_EQ(*stateOf(agent, *dialog)->remoteSequenceNumber, 5u);
    }
}

// Follows client requests to their three ends: a final response, a time-out and an id dropped by
// the user.
TEST(SipDialogs, InDialogResponsesAndErrors)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    Outcome invite;
    qor::auto_ptr<Shared::ClientRequestId> inviteId =
        dialog->writeClientRequest(newRequest("INVITE"), invite.onResponse(), invite.onError());
    ASSERT_EQ(agent.sent().size(), 1u);
    const tree& sent = *agent.sent()[0].tree;
    qor::auto_ptr<tree> ringing = answer(sent, "180", "Ringing");
    // A provisional response leaves the request active, so the callback hears "180" without
    // getting the request back.
    agent.deliverResponse(std::move(ringing));
    agent.run();
    // The response finds its request by its dialog and transaction.
    qor::auto_ptr<tree> ok = answer(sent, "200", "OK");
    // Must be used before the 200 below is handled, because that removes the entry this reference
    // points to.
    const Shared::DialogClientRequests::entry& active = stateOf(agent, *dialog)->activeRequests.at(0);
    EXPECT_EQ(agent->dialogRequestFor(active.key, *ok), active.value->request.get());
    // The same response under another transaction key finds nothing: a matching dialog alone is
    // not enough.
    EXPECT_EQ(agent->dialogRequestFor(active.key + 1, *ok), nullptr);
    agent.deliverResponse(std::move(ok));
    agent.run();
    EXPECT_EQ(invite.responses, (std::vector<std::string>{"180", "200+request"}));
    // The final response clears both the request and its id from the state, though the caller
    // still holds inviteId.
    EXPECT_TRUE(stateOf(agent, *dialog)->activeRequests.empty());
    EXPECT_TRUE(stateOf(agent, *dialog)->requestIds.empty());

    // A request nobody answers ends with the layer's time-out.
    Outcome info;
    qor::auto_ptr<Shared::ClientRequestId> infoId =
        dialog->writeClientRequest(newRequest("INFO"), info.onResponse(), info.onError());
    // Beyond the 32 seconds that SIP by default gives an unanswered transaction, which is 64 times
    // its T1 of 500 ms.
    agent.advance(std::chrono::milliseconds(40000));
    agent.run();
    EXPECT_EQ(info.errors, std::vector<int32_t>{qor::network::sip::error::transaction_timed_out});
    EXPECT_TRUE(info.responses.empty());

    // A dropped token withdraws its request: no callback even when the answer comes.
    Outcome dropped;
    qor::auto_ptr<Shared::ClientRequestId> droppedId =
        dialog->writeClientRequest(newRequest("INFO"), dropped.onResponse(), dropped.onError());
    const tree& droppedSent = *agent.sent().back().tree;
    // Takes effect at once: the next line finds the request gone without a run in between.
    droppedId.reset();
    EXPECT_TRUE(stateOf(agent, *dialog)->activeRequests.empty());
    agent.deliverResponse(answer(droppedSent, "200", "OK"));
    agent.run();
    EXPECT_TRUE(dropped.responses.empty());
}

// The INVITE has no Allow header, so the dialog assumes ACK, BYE, CANCEL and INVITE. INFO is not
// among them and is refused on our side with a 405 that never came from the peer.
TEST(SipDialogs, HonoredAllowRefusesWithoutSendingAndUsesACSeq)
{
    Agent agent(switchedOn(&Settings::Optional::honorAllowHeader));
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    Outcome info;
    qor::auto_ptr<Shared::ClientRequestId> infoId =
        dialog->writeClientRequest(newRequest("INFO"), info.onResponse(), info.onError());
    // The refusal must not arrive inside writeClientRequest, where the caller does not yet hold
    // the id; it comes with the next run.
    EXPECT_TRUE(info.responses.empty());
    agent.run();
    EXPECT_EQ(info.responses, std::vector<std::string>{"405+request"});
    EXPECT_TRUE(agent.sent().empty());
    Outcome bye;
    qor::auto_ptr<Shared::ClientRequestId> byeId =
        dialog->writeClientRequest(newRequest("BYE"), bye.onResponse(), bye.onError());
    ASSERT_EQ(agent.sent().size(), 1u);
    // The refused INFO used up number 1 although it was never sent, so the peer sees a gap. SIP
    // allows that within a dialog.
    EXPECT_EQ(header(*agent.sent()[0].tree, "CSeq"), "2");
}

// While the agent waits for its registration, requests are held in the dialog's state. They can
// leave it by timing out, by being sent once registered, or by failing with a transport error.
TEST(SipDialogs, RequestsInTheDialogWaitForTheRegistrationWithTheRest)
{
    Agent agent(switchedOn(&Settings::Optional::waitForRegistrationBeforeOtherRequests));
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    Outcome first;
    qor::auto_ptr<Shared::ClientRequestId> firstId =
        dialog->writeClientRequest(newRequest("INFO"), first.onResponse(), first.onError());
    // Puts 10 seconds between the two requests, so that the first can run out while the second is
    // still held.
    agent.advance(std::chrono::milliseconds(10000));
    Outcome second;
    qor::auto_ptr<Shared::ClientRequestId> secondId =
        dialog->writeClientRequest(newRequest("INFO"), second.onResponse(), second.onError());
    EXPECT_TRUE(agent.sent().empty());
    EXPECT_EQ(stateOf(agent, *dialog)->delayedRequests.size(), 2u);
    // The first request is now 31999 ms old and still waiting; one more millisecond makes it 32000
    // and ends it. The second is then only 22000 ms old, which shows that each is timed from its
    // own writing.
    agent.advance(std::chrono::milliseconds(21999));
    agent.run();
    EXPECT_TRUE(first.errors.empty());
    agent.advance(std::chrono::milliseconds(1));
    agent.run();
    EXPECT_EQ(first.errors, std::vector<int32_t>{qor::network::sip::error::transaction_timed_out});
    // Once the error is reported the id is detached, so dropping it later has nothing to withdraw.
    EXPECT_FALSE(firstId->attached());
    EXPECT_TRUE(second.errors.empty());

    // The registration releases the other one with the sequence number it was written with.
    agent->setRegistered(true);
    // setRegistered sends what was held right away, so no run is needed before looking.
    std::vector<const tree*> infos = agent.sentWith("INFO");
    ASSERT_EQ(infos.size(), 1u);
    // The number was taken at writing. The first request had 1 and took it along when it timed
    // out.
    EXPECT_EQ(header(*infos[0], "CSeq"), "2");
    agent.deliverResponse(answer(*infos[0], "200", "OK"));
    agent.run();
    EXPECT_EQ(second.responses, std::vector<std::string>{"200+request"});
    EXPECT_TRUE(second.errors.empty());

    // A handle dropped while its BYE waits leaves a zombie until the BYE is answered.
    agent->setRegistered(false);
    dialog->setCloseRequest(newRequest("BYE"));
    const qor::string id = dialog->id();
    // Dropping the handle writes the BYE, but without a registration it can only be held. The
    // entry must outlive the handle, as nothing else would remember to send it.
    dialog.reset();
    EXPECT_TRUE(agent->dialogs().find_entry(id));
    EXPECT_TRUE(agent.sentWith("BYE").empty());
    agent->setRegistered(true);
    std::vector<const tree*> byes = agent.sentWith("BYE");
    ASSERT_EQ(byes.size(), 1u);
    agent.deliverResponse(answer(*byes[0], "200", "OK"));
    agent.run();
    // The answer to the BYE ended the last transaction, and the entry goes with it.
    EXPECT_FALSE(agent->dialogs().find_entry(id));

    // A transport error fails what is held: a live dialog's request hears of it, a zombie's BYE just goes.
    agent->setRegistered(false);
    qor::auto_ptr<Dialog> other = dialogFrom(agent, inviteText("c2", "f2", ";nuvel-tag=t2"));
    qor::auto_ptr<Dialog> closing = dialogFrom(agent, inviteText("c3", "f3", ";nuvel-tag=t3"));
    Outcome failed;
    qor::auto_ptr<Shared::ClientRequestId> failedId =
        other->writeClientRequest(newRequest("INFO"), failed.onResponse(), failed.onError());
    closing->setCloseRequest(newRequest("BYE"));
    const qor::string closingId = closing->id();
    closing.reset();
    // Both kinds of held request are waiting at this point: the INFO of a live dialog and the BYE
    // of one already closed.
    agent.deliverError(qor::auto_ptr<Shared::Transport::error_info>(new Shared::Transport::error_info));
    agent.run();
    // Just the number of errors is checked, not the code.
    EXPECT_EQ(failed.errors.size(), 1u);
    EXPECT_FALSE(failedId->attached());
    EXPECT_TRUE(stateOf(agent, *other)->delayedRequests.empty());
    EXPECT_FALSE(agent->dialogs().find_entry(closingId));
    // Still the one BYE of the first dialog; the failed one never went out.
    EXPECT_EQ(agent.sentWith("BYE").size(), 1u);
}

// writeMessage is for messages without a transaction of ours, such as a 2xx repeated for the peer.
// It hands out no id and takes no callbacks.
TEST(SipDialogs, MessagesOutsideTransactionsCarryTheDialogsTagAndRoutes)
{
    Agent agent(switchedOn(&Settings::Optional::honorAllowHeader));
    const std::string invite = inviteText("c1", "f1", ";nuvel-tag=t1",
                                          "Contact: <sip:bob@192.0.2.5:5060>\r\n"
                                          "Record-Route: <sip:proxy.example.org;lr>\r\n");
    qor::auto_ptr<Dialog> dialog = dialogFrom(agent, invite);
    ASSERT_TRUE(dialog);
    // A 2xx sent again: our tag and the route set as Record-Route.
    dialog->writeMessage(answer(*parsed(invite), "200", "OK"));
    // The message goes out within the call, before any run.
    ASSERT_EQ(agent.sent().size(), 1u);
    const tree& again = *agent.sent()[0].tree;
    EXPECT_EQ(paramOf(again, "To", "tag"), "t1");
    const tree& recordRoutes = again.children.get("Headers").children.get("Record-Route-List");
    ASSERT_EQ(recordRoutes.children.size(), 1);
    // The stored entries are named Route, so they have to be renamed on their way into the
    // response.
    EXPECT_EQ(text_of(recordRoutes.children[0].name), "Record-Route");
    // A request the dialog does not allow is dropped without an answer.
    dialog->writeMessage(newRequest("MESSAGE"));
    // MESSAGE is not in the assumed list of allowed methods. With no callback to hear of a 405,
    // the count of sent messages staying at 1 is the only sign of the refusal.
    agent.run();
    EXPECT_EQ(agent.sent().size(), 1u);
}

// Dropping the handle sends the close request, but the state remains without an owner while
// transactions are open. In that time it answers the peer in place of the user.
TEST(SipDialogs, ClosingLeavesAZombieUntilItsTransactionsEnd)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    const qor::string id = dialog->id();
    // This INVITE is left open on purpose, so that two transactions, it and the BYE, hold the
    // state after closing.
    Outcome reinvite;
    qor::auto_ptr<Shared::ClientRequestId> reinviteId =
        dialog->writeClientRequest(newRequest("INVITE"), reinvite.onResponse(), reinvite.onError());
    dialog->setCloseRequest(newRequest("BYE"));
    dialog.reset();
    ASSERT_EQ(agent.sentWith("BYE").size(), 1u);
    const Shared::DialogTable::entry* zombie = agent->dialogs().find_entry(id);
    ASSERT_TRUE(zombie);
    // A missing owner is what marks the entry as a zombie.
    EXPECT_EQ(zombie->value->owner, nullptr);

    // The zombie answers the peer itself.
    agent.deliverRequest(parsed(requestText("BYE", "c1", "f1", ";tag=t1", "6", "", "b")));
    agent.deliverRequest(parsed(requestText("INFO", "c1", "f1", ";tag=t1", "7", "", "i")));
    // An ACK is never answered in SIP. The single 481 found below belongs to the INFO and shows
    // that the ACK drew none.
    agent.deliverRequest(parsed(requestText("ACK", "c1", "f1", ";tag=t1", "7", "", "a")));
    agent.run();
    // The peer's BYE gets 200 because the call is over for both sides; the INFO gets 481 as there
    // is no user left to handle it.
    ASSERT_EQ(agent.sentWith("200").size(), 1u);
    EXPECT_EQ(paramOf(*agent.sentWith("200")[0], "To", "tag"), "t1");
    ASSERT_EQ(agent.sentWith("481").size(), 1u);
    EXPECT_EQ(attribute_of(*agent.sentWith("481")[0], "phrase"), "Call Does Not Exist");

    // Answers reach nobody; the last one removes the zombie.
    const tree& sentInvite = *agent.sentWith("INVITE")[0];
    agent.deliverResponse(answer(sentInvite, "180", "Ringing"));
    // A final response ends the INVITE, but the BYE is still open, so the entry must survive the
    // next check.
    agent.deliverResponse(answer(sentInvite, "486", "Busy Here"));
    agent.run();
    EXPECT_TRUE(agent->dialogs().find_entry(id));
    agent.deliverResponse(answer(*agent.sentWith("BYE")[0], "200", "OK"));
    agent.run();
    EXPECT_FALSE(agent->dialogs().find_entry(id));
    // reinviteId is still held here, so it is the closing of the dialog, not the loss of the id,
    // that silenced the callbacks.
    EXPECT_TRUE(reinvite.responses.empty());
    EXPECT_TRUE(reinvite.errors.empty());

    // Nothing pending: the state goes with its handle.
    qor::auto_ptr<Dialog> idle = dialogFrom(agent, inviteText("c2", "f2", ";nuvel-tag=t2"));
    const size_t sent = agent.sent().size();
    // This dialog has no close request and no open transaction, so the entry disappears at once
    // and no message is sent.
    idle.reset();
    EXPECT_TRUE(agent->dialogs().empty());
    EXPECT_EQ(agent.sent().size(), sent);
}

// A dialog can be lost on its way to the user. The message that carries it owns it, so cancelling
// the message must close the dialog just as dropping the handle does.
TEST(SipDialogs, ADialogWhoseDeliveryIsCancelledIsClosed)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    dialog->setCloseRequest(newRequest("BYE"));
    bool delivered = false;
    {
        qor::message::sender sender(agent->dispatcher());
        // After the move the test holds no handle any more; the posted message is the only owner.
        sender.post(qor::make_handing_message(
            QOR_LOCATION, qor::callback<void(qor::auto_ptr<Dialog>)>([&](qor::auto_ptr<Dialog>) { delivered = true; }),
            std::move(dialog)));
        sender.cancel_all();
    }
    agent.run();
    EXPECT_FALSE(delivered);
    // Without this BYE the peer would believe in a call that nobody on our side can end.
    ASSERT_EQ(agent.sentWith("BYE").size(), 1u);
    EXPECT_EQ(paramOf(*agent.sentWith("BYE")[0], "From", "tag"), "t1");
    // The BYE has no answer yet, so the entry stays behind as a zombie.
    EXPECT_EQ(agent->dialogs().size(), 1);
}

// The peer may move to a new address during the dialog. Its Contact is taken from its own requests
// and from its 2xx answers to ours, if the method is one that may refresh the target.
TEST(SipDialogs, TargetRefreshMovesTheRemoteTarget)
{
    struct Row
    {
        const char* method;
        bool fromPeer;
        bool updateSetting;
        bool sips;
        const char* target;
    };
    const char* const old = "sip:bob@192.0.2.5:5060";
    // INVITE moves the target whatever the setting, UPDATE only with the setting on, and INFO not
    // even then. The rows run in both directions because the peer's requests and its answers to
    // ours arrive by different ways. The last row shows that a new target gets the same change to
    // sips as the first one.
    const Row rows[] = {
        {"INVITE", true, false, false, "sip:bob@192.0.2.99:5070"},
        {"UPDATE", true, true, false, "sip:bob@192.0.2.99:5070"},
        {"UPDATE", true, false, false, old},
        {"INFO", true, true, false, old},
        {"INVITE", false, false, false, "sip:bob@192.0.2.99:5070"},
        {"UPDATE", false, true, false, "sip:bob@192.0.2.99:5070"},
        {"UPDATE", false, false, false, old},
        {"INVITE", true, false, true, "sips:bob@192.0.2.99:5070;transport=tcp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + (row.fromPeer ? " from the peer" : " of ours") +
                     (row.updateSetting ? ", UPDATE may refresh" : "") + (row.sips ? ", sips" : ""));
        qor::auto_ptr<Settings> settings = aliceSettings();
        settings->optional.enableChangingRemoteContactViaUpdateRequest = row.updateSetting;
        if (row.sips)
            RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5061"), "tls", 257);
        Agent agent(std::move(settings));
        qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
        ASSERT_TRUE(dialog);
        Outcome outcome;
        qor::auto_ptr<Shared::ClientRequestId> id;
        if (row.fromPeer) {
            agent.deliverRequest(parsed(
                requestText(row.method, "c1", "f1", ";tag=t1", "6", "Contact: <sip:bob@192.0.2.99:5070>\r\n", "r")));
            agent.run();
            // Whether or not the target moved, the request itself still reaches the user.
            EXPECT_EQ(dialog->queuedServerRequests(), 1);
        } else {
            id = dialog->writeClientRequest(newRequest(row.method), outcome.onResponse(), outcome.onError());
            ASSERT_FALSE(agent.sent().empty());
            qor::auto_ptr<tree> ok = answer(*agent.sent().back().tree, "200", "OK");
            // The Contact is built by hand as the node the reader would make; the subscripts
            // create the path down to the URI.
            tree& uri = (*ok)["Headers"]["Contact-List"]["Contact"]["Uri"];
            uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
            uri.attributes["user"] = qor::array_const_ref<char>("bob");
            uri.attributes["host"] = qor::array_const_ref<char>("192.0.2.99");
            uri.attributes["port"] = qor::array_const_ref<char>("5070");
            agent.deliverResponse(std::move(ok));
            agent.run();
            EXPECT_EQ(outcome.responses, std::vector<std::string>{"200+request"});
        }
        EXPECT_EQ(uriText(agent, stateOf(agent, *dialog)->remoteTarget), row.target);
        if (row.sips)
            continue;
        // The close request follows the target.
        dialog->setCloseRequest(newRequest("BYE"));
        dialog.reset();
        ASSERT_EQ(agent.sentWith("BYE").size(), 1u);
        // The BYE was written without a URI, so this shows that the dialog takes the target at the
        // time of closing and not the one it was created with.
        EXPECT_EQ(attribute_of(*agent.sentWith("BYE")[0], "uri"), row.target);
    }
}

// A 401 or 407 is handled inside the agent: it sends the request again with credentials, and the
// user hears only the final result. The number of attempts is limited, so a server that is never
// satisfied cannot keep this going for ever.
TEST(SipDialogs, ChallengedRequestsGoAgainWithTheNextSequenceNumber)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Agent agent(std::move(settings));
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    // The answer with a challenge list as the reader makes it: a stale nonce, or a new protection domain each time.
    bool stale = false;
    bool roaming = false;
    // Answers the message sent last with a challenge. The nonce, and with roaming the domain too,
    // contains the number of messages sent so far, so each repeat makes the next challenge a new
    // one. The challenge list is read from a separate response text and then put on the real
    // answer, which has to match the request that was sent.
    const auto challenge = [&](const char* code) {
        const std::string kind = std::string(code) == "401" ? "WWW" : "Proxy";
        qor::auto_ptr<tree> challenges =
            parsed("SIP/2.0 " + std::string(code) + " Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-9\r\n" +
                   kind + "-Authenticate: Digest realm=\"example.com\", nonce=\"n" +
                   std::to_string(agent.sent().size()) + "\"" + (stale ? ", stale=TRUE" : "") +
                   (roaming ? ", domain=\"sip:d" + std::to_string(agent.sent().size()) + ".example.com\"" : "") +
                   "\r\nContent-Length: 0\r\n\r\n");
        qor::auto_ptr<tree> response = answer(*agent.sent().back().tree, code, "Unauthorized");
        (*response)["Headers"].children.add((*challenges)["Headers"][Sip::Test::view_of(kind + "-Authenticate-List")]);
        agent.deliverResponse(std::move(response));
        agent.run();
    };

    for (const char* code : {"401", "407"}) {
        SCOPED_TRACE(code);
        Outcome info;
        qor::auto_ptr<Shared::ClientRequestId> id =
            dialog->writeClientRequest(newRequest("INFO"), info.onResponse(), info.onError());
        // Kept as a copy, since the last sent message is another one after the challenge.
        const std::string first = header(*agent.sent().back().tree, "CSeq");
        challenge(code);
        EXPECT_TRUE(info.responses.empty());
        const tree& again = *agent.sent().back().tree;
        // The repeat is a new request within the dialog. With the old number the peer would have
        // to take it for out of order or a duplicate.
        EXPECT_EQ(std::stoul(header(again, "CSeq")), std::stoul(first) + 1);
        // Credentials go into the header that belongs to the challenge: Authorization for 401,
        // Proxy-Authorization for 407.
        EXPECT_FALSE(again.children.get("Headers")
                         .children.get(std::string(code) == "401" ? "Authorization-List" : "Proxy-Authorization-List")
                         .children.empty());
        agent.deliverResponse(answer(again, "200", "OK"));
        agent.run();
        EXPECT_EQ(info.responses, std::vector<std::string>{"200+request"});
    }

    // A server that challenges every attempt anew: the request goes out 30 times and the 30th 401 reaches the
    // user. One that finds every nonce stale gets one answer to its stale nonce.
    const struct
    {
        bool stale;
        // Counts the repeats without the first sending: 29 and the first make the 30 attempts. For
        // the stale server it is one repeat to answer the first challenge and one more for the
        // stale nonce, after which the third 401 goes to the user.
        size_t again;
    } servers[] = {{false, 29}, {true, 2}};
    // Starts at 2 because the dialog with Call-ID c1 is still alive; each server gets a dialog of
    // its own.
    int call = 2;
    for (const auto& server : servers) {
        SCOPED_TRACE(server.stale ? "stale" : "a new domain");
        stale = server.stale;
        roaming = !server.stale;
        const std::string id = std::to_string(call++);
        qor::auto_ptr<Dialog> other = dialogFrom(agent, inviteText("c" + id, "f" + id, ";nuvel-tag=t" + id));
        Outcome endless;
        qor::auto_ptr<Shared::ClientRequestId> request =
            other->writeClientRequest(newRequest("INFO"), endless.onResponse(), endless.onError());
        // Read after the first sending, so the difference below covers repeats alone.
        const size_t before = agent.sentWith("INFO").size();
        // The bound of 40 lies above the 30 attempts allowed, so it ends the test if the agent's
        // own limit fails, without hiding where that limit is.
        for (int attempt = 0; attempt < 40 && endless.responses.empty(); ++attempt)
            challenge("401");
        EXPECT_EQ(agent.sentWith("INFO").size() - before, server.again);
        EXPECT_EQ(endless.responses, std::vector<std::string>{"401+request"});
    }
}

// Our 200 to a re-INVITE waits for an ACK that never comes. When that wait runs out, the dialog
// must stay alive and stay with its handle.
TEST(SipDialogs, AnAnswerNeverAcknowledgedEndsQuietly)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    agent.deliverRequest(parsed(requestText("INVITE", "c1", "f1", ";tag=t1", "6", "", "r")));
    agent.run();
    Dialog::ServerRequest reinvite = dialog->readServerRequest();
    ASSERT_TRUE(reinvite.request);
    dialog->writeServerResponse(reinvite.id, answer(*reinvite.request, "200", "OK"));
    agent.advance(std::chrono::milliseconds(40000));
    agent.run();
    EXPECT_EQ(stateOf(agent, *dialog)->owner, dialog.get());
}

// No close request is set here, so the open INVITE alone has to keep the state after the handle is
// gone. Both ways in which it can end must remove the entry.
TEST(SipDialogs, AReinviteOutstandingKeepsTheZombieUntilItsFinalResponse)
{
    for (const bool error : {false, true}) {
        SCOPED_TRACE(error ? "time-out" : "final response");
        Agent agent;
        qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
        ASSERT_TRUE(dialog);
        Outcome reinvite;
        qor::auto_ptr<Shared::ClientRequestId> id =
            dialog->writeClientRequest(newRequest("INVITE"), reinvite.onResponse(), reinvite.onError());
        dialog.reset();
        // Still there without a handle, held by the INVITE.
        ASSERT_EQ(agent->dialogs().size(), 1);
        if (error)
            agent.advance(std::chrono::milliseconds(40000));
        else
            agent.deliverResponse(answer(*agent.sent()[0].tree, "500", "Server Internal Error"));
        agent.run();
        EXPECT_TRUE(agent->dialogs().empty());
        // The end of the INVITE is used to clean up but is not passed on, as the user gave up the
        // dialog.
        EXPECT_TRUE(reinvite.responses.empty());
        EXPECT_TRUE(reinvite.errors.empty());
        // The token was detached: dropping it now cancels nothing.
        id.reset();
    }
}
// What a dialog keeps for all its requests is made outside the carving of the request that first needed it:
// carved there, it would hold that request's slabs as long as the dialog lives.
TEST(SipDialogs, KeptTextsHoldNoSlabOfTheRequestThatMadeThem)
{
    Agent agent;
    qor::auto_ptr<Dialog> dialog = taggedDialog(agent);
    ASSERT_TRUE(dialog);
    Outcome outcome;
    // Declared outside the block so that the request is still pending when the state is examined;
    // inside, it would be withdrawn together with the carver.
    qor::auto_ptr<Shared::ClientRequestId> id;
    {
        // The carver has to come before the scope that uses it: destruction runs in reverse, so
        // carving stops before its memory goes.
        qor::block_carver round;
        const qor::xml::tree_carving carving(&round);
        id = dialog->writeClientRequest(newRequest("INFO"), outcome.onResponse(), outcome.onError());
        // Carving goes on for what the round builds after the request.
        EXPECT_EQ(qor::carving_scope::current(), &round);
    }
    ASSERT_EQ(agent.sentWith("INFO").size(), 1u);
    const Shared::DialogData* state = stateOf(agent, *dialog);
    ASSERT_NE(state, nullptr);
    // Read after the carver is gone, so the texts must have storage of their own by now.
    EXPECT_EQ(text_of(state->callIdText), "c1");
    EXPECT_EQ(text_of(state->formattedTarget), "sip:bob@192.0.2.5:5060");
    // The mark for a carved text is a bit in the count of its header. It has to be clear for both
    // texts, because each is used again by later requests of the dialog.
    for (const qor::stable_string* kept :
         std::initializer_list<const qor::stable_string*>{&state->callIdText, &state->formattedTarget})
        EXPECT_EQ(qor::hidden::interned_header_of(kept->data())->count & qor::hidden::carved_count_flag, 0);
}

} // namespace
