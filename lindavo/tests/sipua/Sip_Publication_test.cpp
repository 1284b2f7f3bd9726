#include "Sip_TestAgent.h"

#include "sipua/Sip_Publication.h"

#include "qor_test_incidents.h"

#include "net/qor_net_socket_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Publication;
using Sip::PublicationRequest;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = Publication::State;
using tree = qor::xml::tree;
using namespace std::chrono_literals;

std::string header(const tree& message, const char* name)
{
    return text_of(message.children.get("Headers").children.get(name).text);
}

bool hasHeader(const tree& message, const char* name)
{
    return message.children.get("Headers").children.find_next(name, -1) >= 0;
}

std::string body(const tree& message)
{
    return text_of(message.children.get("Body").text);
}

void setHeader(tree& message, const char* name, const char* text)
{
    message["Headers"][name].text = qor::array_const_ref<char>(text);
}

// The CSeq number of a request as sent.
std::string cseq(const tree& request)
{
    return text_of(request.children.get("Headers").children.get("CSeq").text);
}

// A publication of alice's presence over an agent on the manual clock.
struct Publishing
{
    explicit Publishing(const char* seqNo = "",
                        qor::auto_ptr<Sip::Settings> settings = Sip::Test::proxiedAliceSettings())
        : agent(std::move(settings))
    {
        qor::auto_ptr<PublicationRequest> request(new PublicationRequest);
        request->address = Sip::UriParts(agent->settings());
        request->package = "presence";
        request->seqNo = seqNo;
        publication.reset(new Publication(*agent, std::move(request)));
    }

    const tree& last() const { return *agent.lastSent("PUBLISH"); }
    size_t count() const { return agent.sentCount("PUBLISH"); }
    // The server's answer to the last PUBLISH, with an entity tag and expiry unless they are null.
    void answer(const char* code, const char* tag = nullptr, const char* expires = nullptr,
                const char* minExpires = nullptr)
    {
        agent.answer("PUBLISH", code, code[0] == '2' ? "OK" : "Refused", [&](tree& response) {
            if (tag)
                setHeader(response, "SIP-ETag", tag);
            if (expires)
                setHeader(response, "Expires", expires);
            if (minExpires)
                setHeader(response, "Min-Expires", minExpires);
        });
        agent.run();
    }
    void publish(const char* document)
    {
        publication->publish("application/pidf+xml", document);
        agent.run();
    }
    void transportError(const qor::error_code& code)
    {
        qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
        qor::error_stack::entry entry;
        entry.error = code;
        info->errors.push_back(entry);
        agent.deliverError(std::move(info));
        agent.run();
    }

    Agent agent;
    qor::auto_ptr<Publication> publication;
};

// Alice behind an outbound proxy reached over the transport.
qor::auto_ptr<Sip::Settings> proxiedOver(const char* transport)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, qor::network::address::parse("192.0.2.10:5060"), transport,
                          Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    return settings;
}

const qor::error_code disconnected(qor::network::sip::error::transport_disconnected,
                                   qor::network::sip::error::get_domain());
const qor::error_code cannotConnect(qor::network::socket_error::cannot_connect, qor::network::socket_error::domain());

TEST(SipPublication, StateNames)
{
    EXPECT_EQ(text_of(Publication::stateName(State::NotPublished)), "NotPublished");
    EXPECT_EQ(text_of(Publication::stateName(State::Unpublishing)), "Unpublishing");
    EXPECT_EQ(text_of(Publication::stateName(State::Error)), "Error");
    EXPECT_EQ(text_of(Publication::stateName(State(6))), "!!!");
}

TEST(SipPublication, InitialPublishCarriesTheDocumentAndCountsTheSequence)
{
    struct Row
    {
        const char* seqNo;
        const char* first;
        const char* after;
    };
    for (const Row& row : {Row{"7", "7", "8"}, Row{"", "1", "2"}, Row{"0", "1", "2"}, Row{"x9", "1", "2"},
                           Row{"4294967296", "1", "2"}}) {
        SCOPED_TRACE(row.seqNo);
        Publishing p(row.seqNo);
        EXPECT_EQ(p.count(), 0u);
        p.publish("<presence/>");
        ASSERT_EQ(p.count(), 1u);
        const tree& sent = p.last();
        EXPECT_EQ(cseq(sent), row.first);
        EXPECT_EQ(text_of(p.publication->request().seqNo), row.after);
        EXPECT_EQ(attribute_of(sent, "uri"), "sip:alice@example.com");
        EXPECT_EQ(attribute_of(sent.children.get("Headers").children.get("Event"), "package"), "presence");
        EXPECT_EQ(header(sent, "Expires"), "300");
        EXPECT_EQ(header(sent, "Call-ID"), text_of(p.publication->request().callId));
        EXPECT_FALSE(hasHeader(sent, "SIP-If-Match"));
        EXPECT_FALSE(hasHeader(sent, "Contact-List"));
        EXPECT_EQ(attribute_of(sent.children.get("Headers").children.get("Content-Type"), "type"),
                  "application/pidf+xml");
        EXPECT_EQ(body(sent), "<presence/>");
        EXPECT_EQ(p.publication->state(), State::Publishing);
    }
}

TEST(SipPublication, PublishWhileInFlightSendsTheNewestDocumentAfterTheAnswer)
{
    Publishing p;
    p.publish("one");
    p.publish("two");
    p.publish("three");
    EXPECT_EQ(p.count(), 1u);
    p.answer("200");
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(body(p.last()), "three");
    // The first answer had no entity tag: the next one is initial again.
    EXPECT_FALSE(hasHeader(p.last(), "SIP-If-Match"));
    EXPECT_EQ(cseq(p.last()), "2");
    EXPECT_EQ(p.publication->state(), State::Publishing);
    p.answer("200", "tag-3");
    EXPECT_EQ(p.publication->state(), State::Published);
    EXPECT_EQ(p.count(), 2u);
}

TEST(SipPublication, RefreshAndModificationFollowTheEntityTag)
{
    struct Row
    {
        const char* expires;
        uint32_t granted;
        // When the refresh leaves: 5 to 20 s before the granted expiry, yet never before half of it nor within a
        // second; a grant below the 30 s we ask for at least is taken as given.
        std::chrono::milliseconds earliest;
        std::chrono::milliseconds latest;
    };
    for (const Row& row : {Row{"3600", 3600, 3580s, 3595s}, Row{nullptr, 300, 280s, 295s}, Row{"40", 40, 20s, 35s},
                           Row{"10", 10, 5s, 5s}, Row{"1", 1, 1s, 1s}}) {
        SCOPED_TRACE(row.granted);
        Publishing p;
        p.publish("doc");
        p.answer("200", "tag-1", row.expires);
        ASSERT_EQ(p.publication->state(), State::Published);
        EXPECT_EQ(p.publication->grantedExpires(), row.granted);
        std::chrono::milliseconds waited(0);
        while (p.count() == 1 && waited < std::chrono::seconds(row.granted)) {
            p.agent.advance(100ms);
            p.agent.run();
            waited += 100ms;
        }
        EXPECT_GE(waited, row.earliest);
        EXPECT_LE(waited, row.latest);
        ASSERT_EQ(p.count(), 2u);
        const tree& refresh = p.last();
        EXPECT_EQ(header(refresh, "SIP-If-Match"), "tag-1");
        EXPECT_FALSE(hasHeader(refresh, "Content-Type"));
        EXPECT_EQ(refresh.children.find_next("Body", -1), -1);
        p.answer("200", "tag-2", row.expires);
        p.publish("changed");
        ASSERT_EQ(p.count(), 3u);
        EXPECT_EQ(header(p.last(), "SIP-If-Match"), "tag-2");
        EXPECT_EQ(body(p.last()), "changed");
        EXPECT_TRUE(hasHeader(p.last(), "Content-Type"));
    }
}

TEST(SipPublication, RefusalsAndTheirOutcomes)
{
    struct Row
    {
        const char* name;
        // Answered 200 with a tag first, so that the refused one is a refresh.
        bool refresh;
        const char* code;
        const char* minExpires;
        State state;
        size_t sent;
        bool ifMatch;
        const char* expires;
    };
    for (const Row& row : {
             Row{"412 to a refresh: initial at once", true, "412", nullptr, State::Publishing, 3, false, "300"},
             // Sending the refused initial PUBLISH again would loop without end.
             Row{"412 to an initial one", false, "412", nullptr, State::Error, 1, false, "300"},
             Row{"423 with a new Min-Expires", false, "423", "900", State::Publishing, 2, false, "900"},
             Row{"423 with the same Min-Expires", false, "423", "300", State::Error, 1, false, "300"},
             Row{"423 without Min-Expires", false, "423", nullptr, State::Error, 1, false, "300"},
             Row{"423 with a shorter Min-Expires", false, "423", "120", State::Error, 1, false, "300"},
             Row{"423 with no number", false, "423", "abc", State::Error, 1, false, "300"},
             Row{"403", false, "403", nullptr, State::Unauthorized, 1, false, "300"},
             Row{"500", true, "500", nullptr, State::Error, 2, true, "300"},
         }) {
        SCOPED_TRACE(row.name);
        Publishing p;
        p.publish("doc");
        if (row.refresh) {
            p.answer("200", "tag-1", "3600");
            p.publication->publish();
            p.agent.run();
        }
        p.answer(row.code, nullptr, nullptr, row.minExpires);
        EXPECT_EQ(p.publication->state(), row.state);
        ASSERT_EQ(p.count(), row.sent);
        EXPECT_EQ(hasHeader(p.last(), "SIP-If-Match"), row.ifMatch);
        EXPECT_EQ(header(p.last(), "Expires"), row.expires);
        if (row.state == State::Publishing) {
            EXPECT_EQ(body(p.last()), "doc");
        }
    }
}

TEST(SipPublication, AnAlternatingMinExpiresEndsAfterItsOnlyLongerNumber)
{
    Publishing p;
    p.publish("doc");
    for (int i = 0; i < 10 && p.publication->state() == State::Publishing; ++i)
        p.answer("423", nullptr, nullptr, i % 2 ? "300" : "600");
    EXPECT_EQ(p.count(), 2u);
    EXPECT_EQ(header(p.last(), "Expires"), "600");
    EXPECT_EQ(p.publication->state(), State::Error);
}

TEST(SipPublication, UnpublishRemovesWithTheLatestTag)
{
    {
        SCOPED_TRACE("while published");
        Publishing p;
        p.publish("doc");
        p.answer("200", "tag-1");
        p.publication->unpublish();
        p.agent.run();
        ASSERT_EQ(p.count(), 2u);
        EXPECT_EQ(header(p.last(), "Expires"), "0");
        EXPECT_EQ(header(p.last(), "SIP-If-Match"), "tag-1");
        EXPECT_EQ(p.last().children.find_next("Body", -1), -1);
        EXPECT_EQ(p.publication->state(), State::Unpublishing);
        p.answer("200");
        EXPECT_EQ(p.publication->state(), State::NotPublished);
        // Nothing is refreshed afterwards.
        p.agent.advance(3600s);
        p.agent.run();
        EXPECT_EQ(p.count(), 2u);
    }
    {
        SCOPED_TRACE("while the initial one is out");
        Publishing p;
        p.publish("doc");
        p.publication->unpublish();
        p.agent.run();
        EXPECT_EQ(p.count(), 1u);
        p.answer("200", "tag-new");
        ASSERT_EQ(p.count(), 2u);
        EXPECT_EQ(header(p.last(), "Expires"), "0");
        EXPECT_EQ(header(p.last(), "SIP-If-Match"), "tag-new");
        p.answer("200");
        EXPECT_EQ(p.publication->state(), State::NotPublished);
    }
}

TEST(SipPublication, TransportFailuresAreRetriedThreeTimes)
{
    Publishing p;
    p.publish("doc");
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        p.transportError(disconnected);
        ASSERT_EQ(p.count(), 1 + attempt);
        EXPECT_EQ(p.publication->state(), State::Publishing);
        EXPECT_FALSE(hasHeader(p.last(), "SIP-If-Match"));
    }
    p.transportError(disconnected);
    EXPECT_EQ(p.count(), 4u);
    EXPECT_EQ(p.publication->state(), State::Error);
}

TEST(SipPublication, AnyResponseStartsTheRetryCountAgain)
{
    Publishing p;
    p.publish("doc");
    p.transportError(disconnected);
    p.transportError(disconnected);
    p.answer("200", "tag-1");
    p.transportError(disconnected);
    p.transportError(disconnected);
    p.transportError(disconnected);
    EXPECT_EQ(p.publication->state(), State::Publishing);
    EXPECT_EQ(p.count(), 6u);
}

TEST(SipPublication, CannotConnectWaitsTwoSecondsUnlessTheFirstRouteIsUdp)
{
    struct Row
    {
        const char* name;
        bool udp;
        State state;
        size_t sent;
    };
    for (const Row& row : {Row{"tcp", false, State::Publishing, 2}, Row{"udp", true, State::Error, 1}}) {
        SCOPED_TRACE(row.name);
        Publishing p("", proxiedOver(row.name));
        p.publish("doc");
        qor_test::incident_recorder recorder;
        p.transportError(cannotConnect);
        EXPECT_EQ(p.publication->state(), row.state);
        EXPECT_EQ(p.count(), 1u);
        p.agent.advance(1999ms);
        p.agent.run();
        EXPECT_EQ(p.count(), 1u);
        p.agent.advance(1ms);
        p.agent.run();
        EXPECT_EQ(p.count(), row.sent);
        EXPECT_EQ(recorder.count("Sip::Publication::onTransportError\nWaiting for next publication attempt..."),
                  row.udp ? 0 : 1);
    }
}

TEST(SipPublication, OtherTransportErrorsAndIdleStatesEndInError)
{
    {
        Publishing p;
        p.publish("doc");
        p.transportError(
            qor::error_code(qor::network::socket_error::host_unreachable, qor::network::socket_error::domain()));
        EXPECT_EQ(p.publication->state(), State::Error);
    }
    {
        Publishing p;
        p.transportError(disconnected);
        EXPECT_EQ(p.publication->state(), State::Error);
        EXPECT_EQ(p.count(), 0u);
        p.publication->reset();
        EXPECT_EQ(p.publication->state(), State::NotPublished);
        p.publish("again");
        EXPECT_EQ(p.count(), 1u);
        EXPECT_EQ(p.publication->state(), State::Publishing);
    }
}
} // namespace
