/*
 * Follows incoming SIP requests from the transaction layer to whoever takes them, and checks the
 * answer sent when nobody does. A test writes the request as text through RequestText, delivers it
 * to an Agent and runs the loop; the request then passes the agent's filters and reaches a dialog,
 * a handler registered for its method or event, or a refusal. Handlers and answers() record both
 * sides, what was delivered and what was sent back. Handlers live as long as the handle returned
 * by their registration, so the tests keep these in local variables. The later tests look at the
 * headers a response is built with.
 */
#include "Sip_TestAgent.h"

#include "sipua/Sip_Dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Shared;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::parseMessage;
using Sip::Test::text_of;
using tree = qor::xml::tree;

// A request from bob to the account; each branch opens a transaction of its own, with its own Call-ID.
struct RequestText
{
    std::string method = "MESSAGE";
    std::string to = "<sip:alice@example.com>";
    // Complete header lines, each with its own CRLF, since text() puts Content-Length straight
    // after them.
    std::string headers;
    std::string body;
    // Sending the same number twice with the same method makes a retransmission; a new request
    // needs a new number.
    int branch = 1;

    std::string text() const
    {
        // Branch 2 gives the Via branch z9hG4bKdispatch2 and the Call-ID Call-2.
        const std::string b = "z9hG4bKdispatch" + std::to_string(branch);
        return method + " sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=" + b +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=peer\r\nTo: " + to + "\r\nCall-ID: Call-" +
               std::to_string(branch) + "\r\nCSeq: 5 " + method + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// What the agent answered: "code phrase" of every response it sent, in order.
std::vector<std::string> answers(const Agent& agent)
{
    std::vector<std::string> out;
    for (const auto& sent : agent.sent()) {
        // Requests sent by the agent are skipped, so a test that must prove total silence looks at
        // agent.sent() instead.
        if (text_of(sent.tree->name) == "Response")
            out.push_back(attribute_of(*sent.tree, "code") + " " + attribute_of(*sent.tree, "phrase"));
    }
    return out;
}

// Records the requests each method's handler received.
struct Handlers
{
    // Shared by the handlers made from one object, so it also shows the order in which they were
    // called; the label tells them apart.
    std::vector<std::string> seen;

    // The returned handler points back to this object, which therefore has to outlive it. It takes
    // the request and sends no answer, so an empty answers() goes together with a delivery.
    Shared::ServerRequestHandler handler(const std::string& label)
    {
        return Shared::ServerRequestHandler([this, label](int32_t, qor::auto_ptr<tree> request) {
            seen.push_back(label + ":" + attribute_of(*request, "method"));
        });
    }
};

// A required pattern is compared with the header without regard to case, and a request that fails
// either pattern is refused with 403.
TEST(SipDispatch, RequiredUserAgentAndServerPatterns)
{
    struct Row
    {
        const char* userAgentPattern;
        const char* serverPattern;
        const char* headers;
        bool passes;
    };
    // A trailing % stands for any ending and %% for a literal percent sign: "Vendor%" takes
    // "VENDORX", while "Vendor%%" takes "vendor%" but neither "vendor%x" nor "vendor". An empty
    // pattern checks nothing, and a request without a User-Agent passes. When both patterns are
    // set, both must match.
    const Row rows[] = {
        {"Vendor%", "", "User-Agent: vendor phone 1.0\r\n", true},
        {"Vendor%", "", "User-Agent: VENDORX\r\n", true},
        {"Vendor%", "", "User-Agent: other vendor\r\n", false},
        {"Vendor%", "", "", true},
        {"Vendor%%", "", "User-Agent: vendor%\r\n", true},
        {"Vendor%%", "", "User-Agent: vendor%x\r\n", false},
        {"Vendor%%", "", "User-Agent: vendor\r\n", false},
        {"Exact", "", "User-Agent: EXACT\r\n", true},
        {"Exact", "", "User-Agent: Exact 2\r\n", false},
        {"", "Srv%", "Server: srv 2\r\nUser-Agent: anything\r\n", true},
        {"", "Srv%", "Server: proxy\r\n", false},
        {"Vendor%", "Srv%", "User-Agent: vendor\r\nServer: proxy\r\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.userAgentPattern) + " / " + row.serverPattern + " / " + row.headers);
        qor::auto_ptr<Sip::Settings> settings = aliceSettings();
        settings->optional.requiredRemoteUserAgent = row.userAgentPattern;
        settings->optional.requiredRemoteServer = row.serverPattern;
        Agent agent(std::move(settings));
        int observed = 0;
        // Counts what an observer of the traffic gets to see, to prove that the check comes before
        // it.
        agent->setHeaderObserver(qor::make_shared<Shared::HeaderObserver>([&observed](const tree&) { ++observed; }));
        Handlers handlers;
        qor::auto_ptr<qor::handle> message = agent->registerServerRequestHandler("MESSAGE", handlers.handler("m"));
        RequestText request;
        request.headers = row.headers;
        ASSERT_TRUE(agent.deliverRequestText(request.text()));
        agent.run();
        if (row.passes) {
            EXPECT_EQ(handlers.seen, std::vector<std::string>{"m:MESSAGE"});
            EXPECT_TRUE(answers(agent).empty());
            EXPECT_EQ(observed, 1);
        } else {
            // Refused before anybody watching the traffic sees it.
            EXPECT_TRUE(handlers.seen.empty());
            EXPECT_EQ(answers(agent), std::vector<std::string>{"403 Forbidden"});
            EXPECT_EQ(observed, 0);
            // find_next gives -1 when there is no such child, so the refusal carries no body.
            EXPECT_EQ(agent.sent().back().tree->children.find_next("Body", -1), -1);
        }
    }
}

// Compares the To address with the account's user and domain. With enableToHeaderMismatch off, a
// mismatch is answered with 410 and never reaches the handler.
TEST(SipDispatch, ToHeaderMismatch)
{
    struct Row
    {
        const char* userName;
        const char* domain;
        const char* to;
        bool mismatch;
    };
    // Case and port do not count, and a number matches with or without its +1 in both directions.
    // A To without a user passes. An IP address against a host name passes too, as the two cannot
    // be compared, but two different addresses are a mismatch, and IPv6 is compared without regard
    // to case.
    const Row rows[] = {
        {"alice", "example.com", "<sip:alice@example.com>", false},
        {"alice", "example.com", "<sip:ALICE@Example.COM:5070>", false},
        {"5551234", "example.com", "<sip:+15551234@example.com>", false},
        {"+15551234", "example.com", "<sip:5551234@example.com>", false},
        {"alice", "example.com", "<sip:bob@example.com>", true},
        {"alice", "example.com", "<sip:alice@other.example.com>", true},
        {"alice", "example.com", "<sip:example.com>", false},
        {"alice", "example.com", "<sip:alice@192.0.2.1>", false},
        {"alice", "192.0.2.1", "<sip:alice@example.com>", false},
        {"alice", "192.0.2.1", "<sip:alice@192.0.2.1>", false},
        {"alice", "192.0.2.1", "<sip:alice@192.0.2.2>", true},
        {"alice", "[2001:db8::1]", "<sip:alice@[2001:DB8::1]>", false},
        {"alice", "[2001:db8::1]", "<sip:alice@[2001:db8::2]>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.userName) + "@" + row.domain + " against " + row.to);
        qor::auto_ptr<Sip::Settings> settings = aliceSettings();
        settings->userName = row.userName;
        settings->domain = row.domain;
        settings->optional.enableToHeaderMismatch = false;
        Agent agent(std::move(settings));
        Handlers handlers;
        qor::auto_ptr<qor::handle> message = agent->registerServerRequestHandler("MESSAGE", handlers.handler("m"));
        RequestText request;
        request.to = row.to;
        qor::auto_ptr<tree> parsed = parseMessage(request.text());
        ASSERT_TRUE(parsed);
        // Asked before the delivery, which gives the parsed request away.
        EXPECT_EQ(agent->isToHeaderMismatch(*parsed), row.mismatch);
        agent.deliverRequest(std::move(parsed));
        agent.run();
        EXPECT_EQ(answers(agent), row.mismatch ? std::vector<std::string>{"410 Gone"} : std::vector<std::string>{});
        EXPECT_EQ(handlers.seen.size(), row.mismatch ? 0u : 1u);
    }
    // Allowed, a mismatch reaches the handler.
    Agent agent;
    Handlers handlers;
    qor::auto_ptr<qor::handle> message = agent->registerServerRequestHandler("MESSAGE", handlers.handler("m"));
    RequestText request;
    // Neither the user nor the domain fits the account, and the default settings still let it
    // through.
    request.to = "<sip:bob@other.example.com>";
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    agent.run();
    EXPECT_EQ(handlers.seen, std::vector<std::string>{"m:MESSAGE"});
}

// Runs one request per row through an agent that has handlers for CANCEL, OPTIONS and MESSAGE and
// a callback for message/sipfrag bodies. The To tag decides first: with a tag, a method that
// belongs in a dialog is not offered to its handler, even when there is one, as the MESSAGE rows
// show.
TEST(SipDispatch, RequestsByMethodAndToTag)
{
    struct Row
    {
        const char* method;
        const char* toTag;
        const char* headers;
        const char* body;
        std::vector<std::string> answered;
        std::vector<std::string> delivered;
        // How often the body callback ran.
        size_t bodies;
    };
    // With a tag and no dialog, INFO is still answered with 200, the other methods with 481.
    // Without a tag, a SUBSCRIBE whose event has no handler gets 489, and a NOTIFY for talk is
    // judged by its content type: missing or unknown gives 415, sipfrag gives 200. An empty
    // sipfrag body is accepted without calling the callback.
    const Row rows[] = {
        // Never matched to a dialog: dispatched by method.
        {"CANCEL", "remote", "", "", {}, {"handler:CANCEL"}, 0},
        {"OPTIONS", "remote", "", "", {}, {"handler:OPTIONS"}, 0},
        // A To tag and no dialog.
        {"INFO", "remote", "", "", {"200 OK"}, {}, 0},
        {"BYE", "remote", "", "", {"481 Call Does Not Exist"}, {}, 0},
        {"MESSAGE", "remote", "", "", {"481 Call Does Not Exist"}, {}, 0},
        {"NOTIFY", "remote", "Event: talk\r\n", "", {"481 Call Does Not Exist"}, {}, 0},
        // Outside dialogs.
        {"MESSAGE", "", "", "", {}, {"handler:MESSAGE"}, 0},
        {"SUBSCRIBE", "", "Event: presence\r\n", "", {"489 Bad Event"}, {}, 0},
        {"SUBSCRIBE", "", "", "", {"489 Bad Event"}, {}, 0},
        {"NOTIFY",
         "",
         "Event: talk\r\nContent-Type: application/other\r\n",
         "x",
         {"415 Unsupported Media Type"},
         {},
         0},
        {"NOTIFY", "", "Event: talk\r\n", "", {"415 Unsupported Media Type"}, {}, 0},
        {"NOTIFY", "", "Event: talk\r\nContent-Type: Message/SIPFRAG\r\n", "SIP/2.0 200 OK", {"200 OK"}, {}, 1},
        {"NOTIFY", "", "Event: talk\r\nContent-Type: message/sipfrag\r\n", "", {"200 OK"}, {}, 0},
        {"PUBLISH", "", "", "", {"501 Not Implemented"}, {}, 0},
        {"INFO", "", "", "", {"501 Not Implemented"}, {}, 0},
        {"ACK", "", "", "", {}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " tag '" + row.toTag + "' " + row.headers);
        Agent agent;
        Handlers handlers;
        qor::auto_ptr<qor::handle> handles[] = {
            agent->registerServerRequestHandler("CANCEL", handlers.handler("handler")),
            agent->registerServerRequestHandler("OPTIONS", handlers.handler("handler")),
            agent->registerServerRequestHandler("MESSAGE", handlers.handler("handler")),
        };
        std::vector<std::string> bodies;
        // Registered in lower case, yet the row with Message/SIPFRAG has to reach it, as content
        // types ignore case.
        qor::auto_ptr<qor::handle> body = agent->registerBodyCallback(
            "message/sipfrag", Shared::BodyCallback([&bodies](qor::auto_ptr<tree>, qor::string text) {
                bodies.push_back(text_of(text));
            }));
        RequestText request;
        request.method = row.method;
        // The tag parameter is added only for a row that has one; an empty tag is not the same as
        // none.
        if (*row.toTag)
            request.to += std::string(";tag=") + row.toTag;
        request.headers = row.headers;
        request.body = row.body;
        ASSERT_TRUE(agent.deliverRequestText(request.text()));
        agent.run();
        EXPECT_EQ(answers(agent), row.answered);
        // Each answer names one UAS: the request's To tag, or one of ours where the request had none.
        for (const auto& sent : agent.sent()) {
            if (text_of(sent.tree->name) != "Response")
                continue;
            const tree& to = sent.tree->children.get("Headers").children.get("To");
            const std::string tag = attribute_of(to.children.get("Params"), "tag");
            // The agent must echo the peer's tag unchanged but has to supply one itself when the
            // request came without.
            if (*row.toTag)
                EXPECT_EQ(tag, row.toTag);
            else
                EXPECT_FALSE(tag.empty());
        }
        EXPECT_EQ(handlers.seen, row.delivered);
        EXPECT_EQ(bodies.size(), row.bodies);
        // An ACK must never be answered, so here the whole sent list is checked and not only the
        // responses.
        if (std::string(row.method) == "ACK") {
            EXPECT_TRUE(agent.sent().empty());
        }
    }
}

// An INVITE or a SUBSCRIBE outside a dialog makes a new Dialog, which is handed to the handler
// together with the request. The second half sends a follow-up request to prove that the dialog
// can be found again.
TEST(SipDispatch, DialogCreatingRequestsTakeANewDialog)
{
    // The dialog needs the peer's Contact; the rows that leave it out expect 400 and no call of
    // the handler.
    const std::string contact = "Contact: <sip:bob@192.0.2.9:5060>\r\n";
    struct Row
    {
        const char* method;
        std::string headers;
        std::vector<std::string> answered;
        std::vector<std::string> delivered;
    };
    const Row rows[] = {
        // The layer answers an INVITE with 100 itself.
        {"INVITE", contact, {"100 Trying"}, {"dialog:INVITE"}},
        {"INVITE", "", {"100 Trying", "400 Bad request"}, {}},
        {"SUBSCRIBE", "Event: presence\r\n" + contact, {}, {"presence:SUBSCRIBE"}},
        {"SUBSCRIBE", "Event: presence\r\n", {"400 Bad request"}, {}},
        {"SUBSCRIBE", "Event: dialog\r\n" + contact, {"489 Bad Event"}, {}},
        // A method with a server request handler only.
        {"MESSAGE", contact, {}, {"server:MESSAGE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.headers);
        Agent agent;
        std::vector<std::string> seen;
        // The handler passes ownership on to this list. The dialog has to stay alive until the
        // follow-up request below has been delivered.
        std::vector<qor::auto_ptr<Sip::Dialog>> dialogs;
        std::vector<std::string> toParams;
        const auto dialogHandler = [&](const std::string& label) {
            // Captures the test's locals by reference, so the handles have to go before them;
            // being declared later, they do.
            return Shared::DialogRequestHandler(
                [&, label](qor::auto_ptr<Sip::Dialog> dialog, int32_t, qor::auto_ptr<tree> request) {
                    seen.push_back(label + ":" + attribute_of(*request, "method"));
                    toParams.push_back(attribute_of(
                        request->children.get("Headers").children.get("To").children.get("Params"), "nuvel-tag"));
                    dialogs.push_back(std::move(dialog));
                });
        };
        qor::auto_ptr<qor::handle> handles[] = {
            agent->registerDialogRequestHandler("INVITE", dialogHandler("dialog")),
            agent->registerSubscribeRequestHandler("presence", dialogHandler("presence")),
            agent->registerServerRequestHandler(
                "MESSAGE", Shared::ServerRequestHandler([&seen](int32_t, qor::auto_ptr<tree> request) {
                    seen.push_back("server:" + attribute_of(*request, "method"));
                })),
        };
        RequestText request;
        request.method = row.method;
        // The nuvel-tag parameter carries the tag that the new dialog is to take as its local one.
        // It is set in each row, also for MESSAGE, which makes no dialog.
        request.to += ";nuvel-tag=ours";
        request.headers = row.headers;
        ASSERT_TRUE(agent.deliverRequestText(request.text()));
        agent.run();
        EXPECT_EQ(answers(agent), row.answered);
        EXPECT_EQ(seen, row.delivered);
        // Refused requests and the MESSAGE row leave no dialog to go on with.
        if (dialogs.empty())
            continue;
        // The dialog took our tag; an INVITE's handler gets the request without it.
        ASSERT_TRUE(dialogs[0]);
        EXPECT_EQ(text_of(agent->dialogLocalTag(*dialogs[0])), "ours");
        // Only the INVITE is passed on without the parameter; the SUBSCRIBE handler still finds it
        // in To.
        EXPECT_EQ(toParams[0], std::string(row.method) == "INVITE" ? "" : "ours");

        // The peer's next request in the dialog reaches the handle.
        RequestText next;
        // To belong to the dialog, the request needs its Call-ID and both tags: "ours" in To, and
        // "peer" in From, which text() writes anyway.
        next.method = "INFO";
        next.to = "<sip:alice@example.com>;tag=ours";
        // A new branch opens a new transaction, but it also changes the Call-ID to Call-2, which
        // is put back below.
        next.branch = 2;
        std::string text = next.text();
        // The 15 characters of "Call-ID: Call-2" are replaced, so the same digit in the Via branch
        // stays as it is.
        text.replace(text.find("Call-ID: Call-2"), 15, "Call-ID: Call-1");
        // Within a dialog the sequence number has to rise, here from 5 to 6.
        text.replace(text.find("CSeq: 5"), 7, "CSeq: 6");
        ASSERT_TRUE(agent.deliverRequestText(text));
        agent.run();
        // The request waits in the dialog's own queue, where it is counted.
        EXPECT_EQ(dialogs[0]->queuedServerRequests(), 1);
    }
}

// The id given to the handler is what ties its answer to the transaction of the request.
TEST(SipDispatch, HandlerAnswersThroughItsServerTransaction)
{
    Agent agent;
    qor::auto_ptr<qor::handle> message = agent->registerServerRequestHandler(
        "MESSAGE", Shared::ServerRequestHandler([&agent](int32_t id, qor::auto_ptr<tree> request) {
            agent->writeServerResponse(id, agent->createServerResponse("202", "Accepted", *request));
        }));
    ASSERT_TRUE(agent.deliverRequestText(RequestText().text()));
    agent.run();
    EXPECT_EQ(answers(agent), std::vector<std::string>{"202 Accepted"});
    // The layer answers the retransmission from its transaction; the handler hears of it no more.
    ASSERT_TRUE(agent.deliverRequestText(RequestText().text()));
    agent.run();
    EXPECT_EQ(answers(agent), (std::vector<std::string>{"202 Accepted", "202 Accepted"}));
}

// The 501 to an INVITE is a final answer that the peer should acknowledge. No ACK is delivered
// here, so the layer repeats the answer and then has to give up without a further message.
TEST(SipDispatch, AnUnacknowledgedAnswerEndsQuietly)
{
    Agent agent;
    RequestText request;
    request.method = "INVITE";
    qor::auto_ptr<tree> parsed = parseMessage(request.text());
    ASSERT_TRUE(parsed);
    // Over UDP a final answer to an INVITE is repeated until its ACK comes; the parsed text alone
    // does not set this attribute for the test.
    parsed->attributes["transport"] = "udp";
    agent.deliverRequest(std::move(parsed));
    agent.run();
    // The layer's 100, then the agent's answer, sent again until the layer gives up waiting for the ACK.
    ASSERT_EQ(answers(agent), (std::vector<std::string>{"100 Trying", "501 Not Implemented"}));
    // Forty seconds is longer than the 32 s that SIP's default timers leave for the ACK.
    agent.advance(std::chrono::seconds(40));
    EXPECT_GT(answers(agent).size(), 2u);
    const size_t sent = agent.sent().size();
    agent.advance(std::chrono::seconds(40));
    // A second stretch of the same length adds nothing, so no repetition is still going on.
    EXPECT_EQ(agent.sent().size(), sent);
}

// Delivery takes two steps of the loop: the layer's report, which picks the handler, and then the
// call of that handler. The test replaces or drops the handler between the two, and checks which
// one gets the request.
TEST(SipDispatch, ReplacedAndDroppedServerRequestHandlers)
{
    Agent agent;
    Handlers handlers;
    qor::auto_ptr<qor::handle> first = agent->registerServerRequestHandler("MESSAGE", handlers.handler("first"));
    RequestText request;
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    // The layer's report runs, the delivery to the first handler waits.
    ASSERT_TRUE(agent.runOne());
    qor::auto_ptr<qor::handle> second = agent->registerServerRequestHandler("MESSAGE", handlers.handler("second"));
    // The waiting delivery belonged to the first handler and goes with it. The second handler does
    // not inherit it, and no answer is sent.
    agent.run();
    EXPECT_TRUE(handlers.seen.empty());
    EXPECT_TRUE(answers(agent).empty());

    // A new branch, as the old one would count as a retransmission of the request that was lost.
    request.branch = 2;
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    agent.run();
    EXPECT_EQ(handlers.seen, std::vector<std::string>{"second:MESSAGE"});

    // Dropping the first handle removes the handler the method has now.
    first.reset();
    request.branch = 3;
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    agent.run();
    EXPECT_EQ(handlers.seen, std::vector<std::string>{"second:MESSAGE"});
    EXPECT_EQ(answers(agent), std::vector<std::string>{"501 Not Implemented"});
    // Let go before "last" is registered for MESSAGE, because dropping an old handle later would
    // remove the newer handler, as shown above.
    second.reset();

    // A handler of one method takes nothing of another, nor of the same name in another case.
    qor::auto_ptr<qor::handle> lower = agent->registerServerRequestHandler("message", handlers.handler("lower"));
    request.branch = 4;
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    agent.run();
    EXPECT_EQ(handlers.seen, std::vector<std::string>{"second:MESSAGE"});
    EXPECT_EQ(answers(agent), (std::vector<std::string>{"501 Not Implemented", "501 Not Implemented"}));

    // Dropped before its delivery ran, a handler takes the request with it, unanswered.
    qor::auto_ptr<qor::handle> last = agent->registerServerRequestHandler("MESSAGE", handlers.handler("last"));
    request.branch = 5;
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    // One step only, so that the delivery is queued but has not run when the handle is dropped.
    ASSERT_TRUE(agent.runOne());
    last.reset();
    agent.run();
    EXPECT_EQ(handlers.seen, std::vector<std::string>{"second:MESSAGE"});
    // Still the two 501 answers from before; the fifth request added none.
    EXPECT_EQ(answers(agent).size(), 2u);
}

// Configured headers are added while the response is being created, so the test reads them from
// the returned tree without sending it.
TEST(SipDispatch, NonStandardResponseHeadersByMethodAndPattern)
{
    Agent agent;
    qor::shared_ptr<Sip::NonStandardHeaders> table = qor::make_shared<Sip::NonStandardHeaders>();
    // The first argument selects the method, with * for any, and the second the code, with x for
    // any digit: 4xx covers 480 and 486, xxx covers every code.
    table->setResponseHeader("*", "4xx", "X-Extra", "first");
    table->setResponseHeader("INVITE", "486", "X-Extra", "second");
    table->setResponseHeader("*", "xxx", "Call-ID", "replaced");
    agent->setNonStandardHeaders(table);
    struct Row
    {
        const char* method;
        const char* code;
        const char* extra;
    };
    // INVITE 486 fits both X-Extra entries and must carry "second"; INVITE 480 and MESSAGE 486 fit
    // only the 4xx entry. For a 200 neither applies, and null stands for no header at all.
    const Row rows[] = {
        {"INVITE", "486", "second"},
        {"INVITE", "480", "first"},
        {"MESSAGE", "486", "first"},
        {"MESSAGE", "200", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.code);
        RequestText request;
        request.method = row.method;
        qor::auto_ptr<tree> parsed = parseMessage(request.text());
        ASSERT_TRUE(parsed);
        qor::auto_ptr<tree> response = agent->createServerResponse(row.code, "Phrase", *parsed);
        const tree& headers = response->children.get("Headers");
        // An index below 0 means the header is absent, which has to agree with a null in the row.
        EXPECT_EQ(headers.children.find_next("X-Extra", -1) >= 0, row.extra != nullptr);
        if (row.extra) {
            EXPECT_EQ(text_of(headers.children.get("X-Extra").text), row.extra);
        }
        // A header the response has already takes the configured text in its place.
        EXPECT_EQ(text_of(headers.children.get("Call-ID").text), "replaced");
        // The inner search finds the first Call-ID and the outer one goes on from there, so -1
        // proves that the header was replaced and not added a second time.
        EXPECT_EQ(headers.children.find_next("Call-ID", headers.children.find_next("Call-ID", -1)), -1);
    }
}

// Builds a 500 from a plain request and checks where its Contact comes from and which headers it
// copies or adds.
TEST(SipDispatch, ServerResponseContents)
{
    struct Row
    {
        const char* preferredHost;
        const char* preferredPort;
        bool instance;
        bool currentContact;
        const char* user;
        const char* host;
        const char* port;
    };
    const Row rows[] = {
        {"", "", false, false, "alice", "", ""},
        {"198.51.100.7", "5070", true, false, "alice", "198.51.100.7", "5070"},
        {"198.51.100.7", "", false, true, "registered", "203.0.113.1", "6000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.preferredHost) + (row.currentContact ? " current" : ""));
        qor::auto_ptr<Sip::Settings> settings = aliceSettings();
        settings->optional.preferredContactHost = row.preferredHost;
        settings->optional.preferredContactPort = row.preferredPort;
        // On in every row, but it changes nothing until a current contact has been set, so the
        // first two rows keep the user alice.
        settings->optional.useRegisterResponseContact = true;
        if (row.instance) {
            // The capability is given as sip.instance and appears in the Contact as +sip.instance.
            ASSERT_TRUE(settings->optional.capabilities.parse_value("sip.instance", "<urn:uuid:1>"));
        }
        Agent agent(std::move(settings));
        if (row.currentContact) {
            // A REGISTER answer with one Contact serves as the source, since the current contact
            // is taken from a parsed header.
            qor::auto_ptr<tree> registered =
                parseMessage("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
                             "To: <sip:a@b>;tag=2\r\nCall-ID: r\r\nCSeq: 1 REGISTER\r\n"
                             "Contact: <sip:registered@203.0.113.1:6000>;expires=300\r\nContent-Length: 0\r\n\r\n");
            ASSERT_TRUE(registered);
            agent->setCurrentContact(*registered->children.find_path("Headers", "Contact-List", "Contact"));
        }
        qor::auto_ptr<tree> request = parseMessage(RequestText().text());
        ASSERT_TRUE(request);
        qor::auto_ptr<tree> response = agent->createServerResponse500WithRetryAfter(120, *request);
        EXPECT_EQ(attribute_of(*response, "code"), "500");
        EXPECT_EQ(attribute_of(*response, "phrase"), "Server Internal Error");
        const tree& headers = response->children.get("Headers");
        EXPECT_EQ(attribute_of(headers.children.get("Retry-After"), "seconds"), "120");
        const tree* contact = response->children.find_path("Headers", "Contact-List", "Contact");
        ASSERT_TRUE(contact);
        const tree& uri = contact->children.get("Uri");
        EXPECT_EQ(attribute_of(uri, "user"), row.user);
        EXPECT_EQ(attribute_of(uri, "host"), row.host);
        EXPECT_EQ(attribute_of(uri, "port"), row.port);
        // An index below the number of attributes means the parameter was found.
        EXPECT_EQ(contact->children.get("Params").attributes.find_index("+sip.instance") <
                      contact->children.get("Params").attributes.size(),
                  row.instance);
        EXPECT_EQ(headers.children.get("Allow-List").children.size(), 8);
        EXPECT_GE(headers.children.get("Supported-List").children.size(), 2);
        for (const char* copied : {"Via-List", "From", "To", "Call-ID", "CSeq"})
            EXPECT_GE(headers.children.find_next(copied, -1), 0) << copied;
        // The request has no Record-Route, so the response must not contain an empty list for it.
        EXPECT_EQ(headers.children.find_next("Record-Route-List", -1), -1);
    }
}

// An automatic refusal has to carry the discovered address just as a handler's answer would.
TEST(SipDispatch, AnswersCarryTheGlobalContact)
{
    qor::auto_ptr<Sip::Settings> settings = aliceSettings();
    settings->optional.useGlobalContact = true;
    Agent agent(std::move(settings));
    // The discovery is started and finished by hand, so the test needs no OPTIONS answer to reach
    // Discovered.
    agent->startGlobalContactDiscovery(Shared::DiscoveryPurpose::GlobalContact);
    agent->finishGlobalContactDiscovery(Sip::Test::addressOf("203.0.113.5:4000"));
    ASSERT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Discovered);
    RequestText request;
    request.method = "PUBLISH";
    ASSERT_TRUE(agent.deliverRequestText(request.text()));
    agent.run();
    ASSERT_EQ(answers(agent), std::vector<std::string>{"501 Not Implemented"});
    const tree* contact = agent.sent().back().tree->children.find_path("Headers", "Contact-List", "Contact");
    ASSERT_TRUE(contact);
    EXPECT_EQ(attribute_of(contact->children.get("Uri"), "host"), "203.0.113.5");
    EXPECT_EQ(attribute_of(contact->children.get("Uri"), "port"), "4000");
}

// A header callback sees a request whatever becomes of it afterwards: the BYE is refused for want
// of a dialog, the PUBLISH for want of a handler, and the ACK gets no answer at all.
TEST(SipDispatch, WatchersSeeEveryDispatchedRequest)
{
    Agent agent;
    std::vector<std::string> seen;
    // The callback receives a copy of the header, so dispatching goes on with the request itself.
    qor::auto_ptr<qor::handle> header = agent->registerHeaderCallback(
        "Subject", Shared::HeaderCallback([&seen](qor::auto_ptr<tree> copy) { seen.push_back(text_of(copy->text)); }));
    int branch = 0;
    for (const char* method : {"BYE", "PUBLISH", "ACK"}) {
        RequestText request;
        request.method = method;
        // Separate branches keep the three requests in separate transactions.
        request.branch = ++branch;
        // The Subject repeats the method, so the recorded texts tell which request was seen, and
        // in what order.
        request.headers = std::string("Subject: ") + method + "\r\n";
        if (std::string(method) == "BYE")
            request.to += ";tag=remote";
        ASSERT_TRUE(agent.deliverRequestText(request.text()));
    }
    // All three are delivered before the loop runs, so their order has to survive the queue.
    agent.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"BYE", "PUBLISH", "ACK"}));
    EXPECT_EQ(answers(agent), (std::vector<std::string>{"481 Call Does Not Exist", "501 Not Implemented"}));
}
} // namespace
