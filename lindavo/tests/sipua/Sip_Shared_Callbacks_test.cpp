/*
 * Checks how the agent hands headers and bodies of parsed messages to registered callbacks, and
 * which methods it records for a dialog. Messages are parsed from text, sometimes altered in the
 * tree, then given to a schedule call that only queues deliveries; agent.run() carries them out.
 * Deliveries collects them as labelled strings, so one vector comparison checks content,
 * recipients and order together. A registration lasts as long as its handle, which is why the
 * handles are kept in locals and reset to unregister. The header observer is the exception to the
 * queueing: it runs inside the schedule call.
 */
#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Sip::Shared;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::parseMessage;
using Sip::Test::text_of;
using tree = qor::xml::tree;

// Content-Length is computed from the body, so the two agree. The extra headers are pasted in
// unchanged, so each must bring its own CRLF.
std::string response(const std::string& extraHeaders, const std::string& body = "")
{
    return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\nFrom: "
           "<sip:alice@example.com>;tag=1\r\n"
           "To: <sip:bob@example.com>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each registration records what it received under its own label.
struct Deliveries
{
    // All labels share this one vector, so it also shows the order between registrations; the
    // tests clear it between rounds.
    std::vector<std::string> seen;

    // The callback keeps a pointer to this object and its own copy of the label. The object must
    // therefore outlive the registrations, which holds in these tests because the handles are
    // declared after it and so are destroyed first. An entry reads label:name=user, such as
    // 1:P-Asserted-Identity=carol.
    Shared::HeaderCallback header(const std::string& label)
    {
        return Shared::HeaderCallback([this, label](qor::auto_ptr<tree> copy) {
            seen.push_back(label + ":" + text_of(copy->name) + "=" + attribute_of(copy->children.get("Uri"), "user"));
        });
    }
    Shared::BodyCallback body(const std::string& label)
    {
        return Shared::BodyCallback([this, label](qor::auto_ptr<tree> contentType, qor::string text) {
            seen.push_back(label + ":" + attribute_of(*contentType, "type") + "=" + text_of(text));
        });
    }
};

// The first three registrations fill slots 0, 1 and 2 of one list, and delivery goes from the last
// slot to the first, one header element after the other: 3, 2, 1 for carol, then 3, 2, 1 for dave.
TEST(SipCallbacks, HeaderRegistrationsShareAListIgnoringCaseAndReuseFreedSlots)
{
    Agent agent;
    Deliveries deliveries;
    qor::auto_ptr<qor::handle> first = agent->registerHeaderCallback("P-Asserted-Identity", deliveries.header("1"));
    qor::auto_ptr<qor::handle> second = agent->registerHeaderCallback("P-Asserted-Identity", deliveries.header("2"));
    qor::auto_ptr<qor::handle> third = agent->registerHeaderCallback("p-asserted-identity", deliveries.header("3"));
    qor::auto_ptr<tree> message = parseMessage(response("P-Asserted-Identity: <sip:carol@example.com>\r\n"));
    ASSERT_TRUE(message);
    // The name twice: one copy of each element, in document order.
    tree& headers = (*message)["Headers"];
    // The added element is a copy, so changing its user to dave leaves the first one at carol.
    tree& repeated = headers.children.add(headers.children.get("P-Asserted-Identity"));
    repeated["Uri"].attributes["user"] = qor::array_const_ref<char>("dave");
    agent->scheduleHeaderCallbacks(*message);
    // Scheduling alone must not call anybody; the deliveries wait for run().
    EXPECT_TRUE(deliveries.seen.empty());
    agent.run();
    const std::vector<std::string> expected = {"3:P-Asserted-Identity=carol", "2:P-Asserted-Identity=carol",
                                               "1:P-Asserted-Identity=carol", "3:P-Asserted-Identity=dave",
                                               "2:P-Asserted-Identity=dave",  "1:P-Asserted-Identity=dave"};
    EXPECT_EQ(deliveries.seen, expected);

    // A freed slot 0 takes the next registration, which is then delivered last.
    first.reset();
    qor::auto_ptr<qor::handle> fourth = agent->registerHeaderCallback("P-Asserted-Identity", deliveries.header("4"));
    deliveries.seen.clear();
    qor::auto_ptr<tree> one = parseMessage(response("P-Asserted-Identity: <sip:erin@example.com>\r\n"));
    agent->scheduleHeaderCallbacks(*one);
    agent.run();
    EXPECT_EQ(deliveries.seen, (std::vector<std::string>{"3:P-Asserted-Identity=erin", "2:P-Asserted-Identity=erin",
                                                         "4:P-Asserted-Identity=erin"}));

    // A dropped registration loses what was scheduled for it.
    deliveries.seen.clear();
    agent->scheduleHeaderCallbacks(*one);
    second.reset();
    agent.run();
    EXPECT_EQ(deliveries.seen, (std::vector<std::string>{"3:P-Asserted-Identity=erin", "4:P-Asserted-Identity=erin"}));
}

// A response registration is narrower than a plain one under the same name: a request reaches only
// "any", while a response reaches both. The two names differ in case, so the match ignores case
// across both kinds.
TEST(SipCallbacks, ResponseRegistrationsHearNoRequests)
{
    Agent agent;
    Deliveries deliveries;
    qor::auto_ptr<qor::handle> any = agent->registerHeaderCallback("P-Asserted-Identity", deliveries.header("any"));
    qor::auto_ptr<qor::handle> answers =
        agent->registerResponseHeaderCallback("p-asserted-identity", deliveries.header("answers"));
    const std::string header = "P-Asserted-Identity: <sip:carol@example.com>\r\n";
    qor::auto_ptr<tree> request = parseMessage(
        "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK2\r\n"
        "From: <sip:carol@example.com>;tag=3\r\nTo: <sip:bob@example.com>\r\nCall-ID: c2\r\nCSeq: 1 INVITE\r\n" +
        header + "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(request);
    agent->scheduleHeaderCallbacks(*request);
    agent.run();
    EXPECT_EQ(deliveries.seen, std::vector<std::string>{"any:P-Asserted-Identity=carol"});

    deliveries.seen.clear();
    // The parsed message is a temporary that is gone before run(), so the deliveries have to work
    // from copies taken while scheduling.
    agent->scheduleHeaderCallbacks(*parseMessage(response(header)));
    agent.run();
    EXPECT_EQ(deliveries.seen,
              (std::vector<std::string>{"any:P-Asserted-Identity=carol", "answers:P-Asserted-Identity=carol"}));

    // Only the responses' registration left: a request still reaches nobody.
    any.reset();
    deliveries.seen.clear();
    agent->scheduleHeaderCallbacks(*request);
    agent.run();
    EXPECT_TRUE(deliveries.seen.empty());
}

// No run() follows, so a count of 1 shows that the observer was called within the schedule call,
// and once for the whole message rather than once for each of its headers.
TEST(SipCallbacks, ObserverRunsAtOnceBeforeTheCallbacks)
{
    Agent agent;
    int observed = 0;
    agent->setHeaderObserver(qor::make_shared<Shared::HeaderObserver>([&observed](const tree&) { ++observed; }));
    qor::auto_ptr<tree> message = parseMessage(response(""));
    agent->scheduleHeaderCallbacks(*message);
    EXPECT_EQ(observed, 1);
}

// The return value tells whether a registration matches the first Content-Type, not whether
// anything will be delivered: the empty text/plain body gives true and still no delivery. Types
// match in any case, and the callback sees text/plain even where the header said TEXT/PLAIN.
TEST(SipCallbacks, BodiesByTheFirstContentType)
{
    Agent agent;
    Deliveries deliveries;
    qor::auto_ptr<qor::handle> plain = agent->registerBodyCallback("text/plain", deliveries.body("plain"));
    struct Row
    {
        const char* headers;
        const char* body;
        bool answer;
        std::vector<std::string> seen;
    };
    const Row rows[] = {
        {"Content-Type: TEXT/PLAIN\r\n", "hello", true, {"plain:text/plain=hello"}},
        {"Content-Type: text/plain\r\n", "", true, {}},
        {"Content-Type: application/sdp\r\n", "v=0", false, {}},
        {"", "", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headers);
        deliveries.seen.clear();
        qor::auto_ptr<tree> message = parseMessage(response(row.headers, row.body));
        ASSERT_TRUE(message);
        // The body v=0 marks the application/sdp row. The text/plain added here would match the
        // registration if later headers counted, so false and no delivery show that the first one
        // decides.
        if (std::string(row.body) == "v=0") {
            // A second Content-Type after the first does not count.
            tree& later = (*message)["Headers"].children.add(qor::stable_string::intern("Content-Type"));
            later.attributes["type"] = qor::array_const_ref<char>("text/plain");
        }
        EXPECT_EQ(agent->scheduleBodyCallbacks(*message), row.answer);
        agent.run();
        EXPECT_EQ(deliveries.seen, row.seen);
    }
    // Without any body registration the answer is false, even for a text/plain message that has a
    // body.
    Agent empty;
    qor::auto_ptr<tree> message = parseMessage(response("Content-Type: text/plain\r\n", "x"));
    EXPECT_FALSE(empty->scheduleBodyCallbacks(*message));
}

// The saved set holds the listed methods plus ACK, BYE, CANCEL and INVITE, ordered without regard
// to case. A listed spelling wins over the built-in one: "bye Info" keeps bye, and only ACK,
// CANCEL and INVITE are added.
TEST(SipCallbacks, AllowedMethodsOfADialog)
{
    Agent agent;
    struct Row
    {
        const char* allow;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"INVITE ACK CANCEL OPTIONS BYE refer NOTIFY",
         {"ACK", "BYE", "CANCEL", "INVITE", "NOTIFY", "OPTIONS", "refer"}},
        {nullptr, {"ACK", "BYE", "CANCEL", "INVITE"}},
        {"bye Info", {"ACK", "bye", "CANCEL", "Info", "INVITE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.allow ? row.allow : "no Allow");
        qor::auto_ptr<tree> message = parseMessage(response(""));
        ASSERT_TRUE(message);
        if (row.allow) {
            // Subscripting creates the missing node, so it is done only for rows with a list; the
            // null row leaves the message without one and gets just the four basic methods.
            tree& list = (*message)["Headers"]["Allow-List"];
            std::string names = row.allow;
            for (size_t at = 0; at < names.size();) {
                // After the last name find() gives npos, which min() cuts to the length. For "bye
                // Info" the ends are 3 and 8, and the next start, 9, lies past the length of 8 and
                // stops the loop.
                const size_t end = std::min(names.find(' ', at), names.size());
                list.children.add(
                    qor::stable_string::intern(qor::array_const_ref<char>(names.data() + at, int32_t(end - at))));
                at = end + 1;
            }
        }
        Shared::DialogData dialog;
        agent->saveAllowList(dialog, *message);
        std::vector<std::string> names;
        for (const qor::string& name : dialog.allowedMethods)
            names.push_back(text_of(name));
        EXPECT_EQ(names, row.expected);
    }
}
} // namespace
