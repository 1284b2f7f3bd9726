#include "Sip_TestAgent.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessageManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::OutgoingTextMessage;
using Sip::TextMessage;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::proxiedAliceSettings;
using Sip::Test::text_of;
using State = OutgoingTextMessage::State;
using tree = qor::xml::tree;

// A text to bob at the account's domain.
qor::auto_ptr<TextMessage> textToBob(const char* host = "example.com")
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    message->Contact.scheme = "sip";
    message->Contact.userName = "bob";
    message->Contact.domain = host;
    message->ContentType.type = "text/plain";
    message->ContentType.params.set(qor::array_const_ref<char>("charset"), qor::string("UTF-8"));
    message->Body = "Hello, Bob";
    return message;
}

void addHeader(TextMessage& message, const char* name, const char* text)
{
    message.Headers.children.add(qor::stable_string::intern(name), qor::stable_string::intern(text));
}

// An account's manager and one message, with its notifications counted and armed again after each.
struct Sending
{
    explicit Sending(qor::auto_ptr<TextMessage> message = textToBob(),
                     qor::auto_ptr<Sip::Settings> settings = proxiedAliceSettings())
        : agent(std::move(settings)), manager(*agent)
    {
        outgoing = manager.createOutgoingTextMessage(std::move(message), {});
        arm();
        agent.run();
    }
    void arm()
    {
        outgoing->notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                               ++notifications;
                                                               arm();
                                                           })));
    }
    std::vector<const tree*> messagesSent() const
    {
        std::vector<const tree*> out;
        for (const auto& sent : agent.sent())
            if (attribute_of(*sent.tree, "method") == "MESSAGE")
                out.push_back(sent.tree.get());
        return out;
    }
    const tree& lastHeaders() const { return agent.lastSent("MESSAGE")->children.get("Headers"); }
    // The first error's code and message, as "5 Too many redirections.".
    std::string firstError() const
    {
        qor::array<qor::error> errors;
        outgoing->error(errors);
        if (errors.empty())
            return "<none>";
        return text_of(errors[0].domain) + " " + std::to_string(errors[0].code) + " " + text_of(errors[0].message);
    }
    void answer(const char* code, const char* phrase, const std::function<void(tree&)>& change = {})
    {
        ASSERT_TRUE(agent.answer("MESSAGE", code, phrase, change));
        agent.run();
    }

    Agent agent;
    Sip::TextMessageManager manager;
    qor::auto_ptr<OutgoingTextMessage> outgoing;
    int notifications = 0;
};

std::function<void(tree&)> redirectTo(const char* host, const char* port)
{
    return [host, port](tree& response) {
        tree& uri = response["Headers"]["Contact-List"]["Contact"]["Uri"];
        uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
        uri.attributes["user"] = qor::array_const_ref<char>("bob");
        uri.attributes["host"] = qor::array_const_ref<char>(host);
        if (*port)
            uri.attributes["port"] = qor::array_const_ref<char>(port);
    };
}

std::string headerText(const tree& headers, const char* name)
{
    const int32_t at = headers.children.find_next(name, -1);
    return at < 0 ? "<none>" : text_of(headers.children[at].text);
}

TEST(SipOutgoingTextMessage, ProvisionalThenFinalAnswerDeliversOnce)
{
    Sending sending;
    const tree* request = sending.agent.lastSent("MESSAGE");
    ASSERT_NE(request, nullptr);
    const tree& headers = request->children.get("Headers");
    EXPECT_EQ(headers.children.find_next("Contact-List", -1), -1);
    EXPECT_EQ(attribute_of(*request, "uri"), "sip:bob@example.com");
    EXPECT_EQ(attribute_of(headers.children.get("To").children.get("Uri"), "user"), "bob");
    EXPECT_EQ(text_of(headers.children.get("CSeq").text), "1");
    EXPECT_EQ(attribute_of(headers.children.get("Content-Type"), "type"), "text/plain");
    EXPECT_EQ(attribute_of(headers.children.get("Content-Type").children.get("Params"), "charset"), "UTF-8");
    EXPECT_EQ(text_of(request->children.get("Body").text), "Hello, Bob");
    EXPECT_EQ(attribute_of(headers.children.get("From").children.get("Uri"), "user"), "alice");
    EXPECT_TRUE(sending.outgoing->lastResponseCodeAndPhrase().code.empty());

    sending.answer("180", "Ringing");
    EXPECT_EQ(text_of(sending.outgoing->lastResponseCodeAndPhrase().code), "180");
    EXPECT_EQ(text_of(sending.outgoing->lastResponseCodeAndPhrase().phrase), "Ringing");
    EXPECT_EQ(sending.outgoing->state(), State::Trying);
    EXPECT_EQ(sending.notifications, 0);
    sending.answer("200", "OK", [](tree& response) { response["Headers"]["X-Server-Id"].text = "7"; });
    EXPECT_EQ(text_of(sending.outgoing->lastResponseCodeAndPhrase().code), "200");
    EXPECT_EQ(sending.outgoing->state(), State::Delivered);
    EXPECT_EQ(sending.notifications, 1);
    ASSERT_NE(sending.outgoing->responseHeader("X-Server-Id"), nullptr);
    EXPECT_EQ(text_of(sending.outgoing->responseHeader("X-Server-Id")->text), "7");
    EXPECT_EQ(sending.outgoing->responseHeader("x-server-id"), nullptr);
    EXPECT_EQ(sending.firstError(), "<none>");
}

TEST(SipOutgoingTextMessage, FollowsThreeRedirectionsAndFailsOnTheFourth)
{
    for (const bool ownCallId : {false, true}) {
        SCOPED_TRACE(ownCallId ? "own Call-ID" : "new Call-IDs");
        qor::auto_ptr<TextMessage> message = textToBob();
        if (ownCallId)
            addHeader(*message, "Call-ID", "kept-call-id@example.com");
        Sending sending(std::move(message));
        // Each redirection names another place; the third has no port.
        const char* hosts[] = {"192.0.2.21", "192.0.2.22", "192.0.2.23"};
        const char* ports[] = {"5070", "5071", ""};
        for (int i = 0; i < 3; ++i) {
            sending.answer("302", "Moved Temporarily", redirectTo(hosts[i], ports[i]));
            EXPECT_EQ(sending.outgoing->state(), State::Trying);
            const tree* request = sending.agent.lastSent("MESSAGE");
            EXPECT_EQ(attribute_of(*request, "host"), hosts[i]);
            EXPECT_EQ(attribute_of(*request, "port"), *ports[i] ? ports[i] : "5060");
            EXPECT_EQ(attribute_of(*request, "uri"),
                      "sip:bob@" + std::string(hosts[i]) + (*ports[i] ? ":" : "") + ports[i]);
        }
        std::vector<const tree*> sent = sending.messagesSent();
        ASSERT_EQ(sent.size(), 4u);
        std::vector<std::string> cseqs;
        std::vector<std::string> callIds;
        for (const tree* request : sent) {
            cseqs.push_back(text_of(request->children.get("Headers").children.get("CSeq").text));
            const qor::xml::trees& headers = request->children.get("Headers").children;
            callIds.push_back(headerText(request->children.get("Headers"), "Call-ID"));
            EXPECT_EQ(headers.find_next("Call-ID", headers.find_next("Call-ID", -1)), -1);
        }
        EXPECT_EQ(cseqs, (std::vector<std::string>{"1", "2", "3", "4"}));
        for (size_t i = 1; i < callIds.size(); ++i) {
            if (ownCallId)
                EXPECT_EQ(callIds[i], "kept-call-id@example.com");
            else
                EXPECT_NE(callIds[i], callIds[i - 1]);
        }
        EXPECT_EQ(sending.notifications, 0);
        sending.answer("302", "Moved Temporarily", redirectTo("192.0.2.24", "5072"));
        EXPECT_EQ(sending.messagesSent().size(), 4u);
        EXPECT_EQ(sending.outgoing->state(), State::Error);
        EXPECT_EQ(sending.firstError(), "SIP 5 Too many redirections.");
        EXPECT_EQ(sending.notifications, 1);
    }
}

TEST(SipOutgoingTextMessage, RedirectionWithoutContactKeepsItsHeaders)
{
    Sending sending;
    sending.answer("302", "Moved Temporarily", [](tree& response) { response["Headers"]["X-Why"].text = "gone"; });
    EXPECT_EQ(sending.outgoing->state(), State::Error);
    EXPECT_EQ(sending.firstError(), "SIP 5 Missing Contact header.");
    EXPECT_EQ(headerText(sending.outgoing->responseHeaders(), "X-Why"), "gone");
    EXPECT_EQ(text_of(sending.outgoing->responseHeaders().name), "Headers");
}

TEST(SipOutgoingTextMessage, InterdomainTargetsGoToTheirHost)
{
    struct Row
    {
        const char* host;
        bool naptr;
        const char* destination;
        bool keepsTransport;
    };
    const Row rows[] = {
        {"example.com", false, "192.0.2.10", true},
        {"EXAMPLE.Com", true, "192.0.2.10", true},
        {"other.example.org", false, "other.example.org", true},
        {"other.example.org", true, "other.example.org", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + (row.naptr ? " naptr" : ""));
        qor::auto_ptr<Sip::Settings> settings = proxiedAliceSettings();
        settings->optional.enableDnsNaptrForInterdomainCalls = row.naptr;
        Sending sending(textToBob(row.host), std::move(settings));
        // Without a transport the layer asks the name service first.
        EXPECT_EQ(sending.agent.communicator.queries.size(), row.keepsTransport ? 0u : 1u);
        const tree* request = sending.agent.lastSent("MESSAGE");
        ASSERT_EQ(request != nullptr, row.keepsTransport);
        if (request) {
            EXPECT_EQ(attribute_of(*request, "host"), row.destination);
        }
    }
}

TEST(SipOutgoingTextMessage, RelayTimestampsAndExtraHeaders)
{
    struct Row
    {
        const char* timestamp;
        const char* timestampNow;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"1700000000.123", "", {"1700000000", "1700000000.123", "<none>", "<none>"}},
        {"1700000000", "1700000002.5", {"1700000000", "<none>", "1700000002", "1700000002.5"}},
        {"", "", {"<none>", "<none>", "<none>", "<none>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timestamp);
        qor::auto_ptr<TextMessage> message = textToBob();
        message->Nuvel.Timestamp = row.timestamp;
        message->Nuvel.TimestampNow = row.timestampNow;
        addHeader(*message, "Content-Type", "text/html");
        addHeader(*message, "X-Tag", "one");
        addHeader(*message, "X-Tag", "two");
        Sending sending(std::move(message));
        const tree& headers = sending.lastHeaders();
        std::vector<std::string> seen;
        for (const char* name : {"X-Nuvel-Timestamp", "X-Nuvel-Precise-Timestamp", "X-Nuvel-Timestamp-Now",
                                 "X-Nuvel-Precise-Timestamp-Now"})
            seen.push_back(headerText(headers, name));
        EXPECT_EQ(seen, row.expected);
        // The message's content type wins; both extra headers of the new name go.
        const int32_t contentType = headers.children.find_next("Content-Type", -1);
        EXPECT_EQ(attribute_of(headers.children[contentType], "type"), "text/plain");
        EXPECT_EQ(headers.children.find_next("Content-Type", contentType), -1);
        const int32_t first = headers.children.find_next("X-Tag", -1);
        ASSERT_GE(first, 0);
        const int32_t second = headers.children.find_next("X-Tag", first);
        ASSERT_GT(second, first);
        EXPECT_EQ(text_of(headers.children[first].text), "one");
        EXPECT_EQ(text_of(headers.children[second].text), "two");
    }
}

TEST(SipOutgoingTextMessage, FinalFailuresByCode)
{
    struct Row
    {
        const char* code;
        State state;
        const char* errorStart;
    };
    const Row rows[] = {
        {"486", State::Error, "SIP 0 SIP/2.0 486 Answer\n"},
        {"403", State::Unauthorized, "<none>"},
        {"480", State::Unauthorized, "<none>"},
        {"500", State::Error, "SIP 0 SIP/2.0 500 Answer\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        qor::auto_ptr<Sip::Settings> settings = proxiedAliceSettings();
        settings->optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("480"));
        Sending sending(textToBob(), std::move(settings));
        sending.answer(row.code, "Answer", [](tree& response) { response["Headers"]["X-Note"].text = "n"; });
        EXPECT_EQ(sending.outgoing->state(), row.state);
        EXPECT_EQ(sending.notifications, 1);
        const std::string error = sending.firstError();
        EXPECT_EQ(error.substr(0, std::string(row.errorStart).size()), row.errorStart);
        EXPECT_EQ(error.find('\r'), std::string::npos);
        EXPECT_EQ(headerText(sending.outgoing->responseHeaders(), "X-Note"), "n");
    }
}

TEST(SipOutgoingTextMessage, TimeoutEndsInTheAgentsError)
{
    Sending sending;
    sending.agent.advance(std::chrono::seconds(40));
    EXPECT_EQ(sending.outgoing->state(), State::Error);
    EXPECT_EQ(sending.firstError().substr(0, 6), "SIP 4 ");
    EXPECT_EQ(sending.notifications, 1);
}

TEST(SipOutgoingTextMessage, DestroyingWhileTryingPostsNothing)
{
    Sending sending;
    sending.outgoing.reset();
    ASSERT_TRUE(sending.agent.answer("MESSAGE", "200", "OK"));
    sending.agent.run();
    sending.agent.advance(std::chrono::seconds(40));
    EXPECT_EQ(sending.notifications, 0);
    EXPECT_EQ(sending.agent->unfinishedClientTransactionCount(), 0);
}

// The five attributes of the diagnostic form, in order.
std::vector<std::string> loggedState(const tree& element)
{
    std::vector<std::string> out;
    for (const char* name : {"State", "StateChanged", "NextSeq", "RedirectionCount", "RequestInProgress"})
        out.push_back(attribute_of(element, name));
    return out;
}

TEST(SipOutgoingTextMessage, LoggingXml)
{
    Sending sending;
    tree element(qor::stable_string::intern("OutgoingTextMessage"));
    sending.outgoing->toLoggingXml(element);
    EXPECT_EQ(loggedState(element), (std::vector<std::string>{"Trying", "armed", "2", "0", "Yes"}));
    const tree& message = element.children.get("Message");
    EXPECT_EQ(attribute_of(message, "SizeOfBody"), "10");
    EXPECT_EQ(attribute_of(message.children.get("Contact"), "UserName"), "bob");
    EXPECT_EQ(attribute_of(message.children.get("ContentType"), "Type"), "text/plain");
    EXPECT_EQ(text_of(element.children.get("From").text), "null");

    sending.answer("302", "Moved Temporarily", redirectTo("192.0.2.21", ""));
    sending.answer("404", "Not Found", [](tree& response) { response["Headers"]["X-Note"].text = "n"; });
    tree after(qor::stable_string::intern("OutgoingTextMessage"));
    sending.outgoing->toLoggingXml(after);
    EXPECT_EQ(loggedState(after), (std::vector<std::string>{"Error", "armed", "3", "1", "No"}));
    EXPECT_EQ(headerText(after.children.get("Headers"), "X-Note"), "n");
    EXPECT_EQ(text_of(OutgoingTextMessage::stateName(State(9))), "!!!");
}

TEST(SipOutgoingTextMessage, SenderAddressReplacesTheAccounts)
{
    Agent agent(proxiedAliceSettings());
    Sip::TextMessageManager manager(*agent);
    qor::auto_ptr<Sip::UriParts> from(new Sip::UriParts);
    from->scheme = "sip";
    from->userName = "alice-sales";
    from->domain = "example.com";
    qor::auto_ptr<OutgoingTextMessage> outgoing = manager.createOutgoingTextMessage(textToBob(), std::move(from));
    agent.run();
    const tree* request = agent.lastSent("MESSAGE");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(attribute_of(request->children.get("Headers").children.get("From").children.get("Uri"), "user"),
              "alice-sales");
    tree element(qor::stable_string::intern("OutgoingTextMessage"));
    outgoing->toLoggingXml(element);
    EXPECT_EQ(attribute_of(element.children.get("From"), "UserName"), "alice-sales");
    EXPECT_EQ(attribute_of(element, "StateChanged"), "not armed");
}
} // namespace
