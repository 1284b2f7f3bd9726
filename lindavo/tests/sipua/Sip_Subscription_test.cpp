#include "sipua/Sip_Subscription.h"

#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using Sip::Subscription;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = Subscription::State;
using tree = qor::xml::tree;

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

std::string header(const tree& message, const char* name)
{
    return text_of(headersOf(message).children.get(name).text);
}

std::string expiresOf(const tree& message)
{
    return header(message, "Expires");
}

std::string toTag(const tree& message)
{
    return attribute_of(headersOf(message).children.get("To").children.get("Params"), "tag");
}

void setHeader(tree& message, const char* name, const char* text)
{
    message["Headers"][name].text = qor::stable_string::intern(text);
}

qor::auto_ptr<Sip::SubscriptionRequest> presenceOfBob()
{
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri.userName = "bob";
    request->Uri.domain = "example.org";
    request->To.userName = "bob";
    request->To.userDisplayName = "Bob";
    request->To.domain = "example.org";
    request->Package = "presence";
    request->Accept.push_back("application/pidf+xml");
    request->Accept.push_back("multipart/related");
    request->Supported.push_back("eventlist");
    return request;
}

// Brings the subscription up when asked, and records the delays it was asked for.
struct FakeCoordinator final : Sip::RegistrationRefresherFactory
{
    struct Token final : qor::handle
    {
        explicit Token(std::vector<std::string>& events) : log(events) {}
        ~Token() override { log.push_back("withdrawn"); }
        std::vector<std::string>& log;
    };
    struct Handle final : Sip::IRegistration::Refresher
    {
        explicit Handle(std::vector<std::string>& events) : log(events) {}
        qor::auto_ptr<qor::handle> schedule(uint32_t delay) override
        {
            log.push_back("schedule " + std::to_string(delay));
            return qor::auto_ptr<qor::handle>(new Token(log));
        }
        std::vector<std::string>& log;
    };

    qor::auto_ptr<Sip::IRegistration::Refresher> create(Sip::IRegistration::Holder&) override { return {}; }
    qor::auto_ptr<Sip::IRegistration::Refresher> createForSubscription(Subscription& subscription) override
    {
        subscriptions.push_back(&subscription);
        return qor::auto_ptr<Sip::IRegistration::Refresher>(new Handle(log));
    }
    std::vector<Subscription*> subscriptions;
    std::vector<std::string> log;
};

// One subscription of alice to bob's presence on the test agent, its deliveries and notifications recorded.
struct Fixture
{
    explicit Fixture(FakeCoordinator* coordinator = nullptr,
                     qor::auto_ptr<Sip::Settings> settings = Sip::Test::routedSettings())
        : agent(std::move(settings))
    {
        agent.global.registrationRefresherFactory = coordinator;
        subscription.reset(new Subscription(*agent, presenceOfBob(),
                                            Subscription::TextBodyCallback([this](qor::string type, qor::string body) {
                                                bodies.push_back(text_of(type) + " " + text_of(body));
                                            })));
        arm();
        agent.run();
    }

    void arm()
    {
        subscription->setStateMessage(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                      notifications.push_back(text_of(Subscription::stateName(subscription->state())));
                                      arm();
                                  })));
    }

    // Each SUBSCRIBE once, without its retransmissions.
    std::vector<const tree*> subscribes() const
    {
        std::vector<const tree*> out;
        std::set<std::string> seen;
        for (const tree* sent : agent.sentWith("SUBSCRIBE")) {
            if (seen.insert(header(*sent, "Call-ID") + " " + header(*sent, "CSeq")).second)
                out.push_back(sent);
        }
        return out;
    }
    const tree& lastSubscribe() const { return *agent.lastSent("SUBSCRIBE"); }

    // The last SUBSCRIBE answered; a 2xx gets the peer's tag and Contact and, unless null, the Expires.
    void answer(const char* code, const char* phrase, const char* expires = nullptr,
                const std::function<void(tree&)>& change = {})
    {
        ASSERT_TRUE(agent.answer("SUBSCRIBE", code, phrase, [&](tree& response) {
            if (code[0] == '2' && toTag(response).empty())
                Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
            if (expires)
                setHeader(response, "Expires", expires);
            if (change)
                change(response);
        }));
        agent.run();
    }

    void subscribed(const char* expires = "600")
    {
        answer("200", "OK", expires);
        ASSERT_EQ(subscription->state(), State::Subscribed);
        callId = header(lastSubscribe(), "Call-ID");
        ourTag = attribute_of(headersOf(lastSubscribe()).children.get("From").children.get("Params"), "tag");
    }

    // A request of bob in the dialog, with the state and body given.
    void peerRequest(const char* method, const std::string& extra = "", const std::string& body = "")
    {
        ++cseq;
        const std::string text = std::string(method) +
                                 " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-n" +
                                 std::to_string(cseq) +
                                 "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=peer-tag\r\nTo: "
                                 "<sip:alice@example.com>;tag=" +
                                 ourTag + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
                                 method + "\r\nContact: <sip:bob@192.0.2.5:5060>\r\n" + extra +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_TRUE(agent.deliverRequestText(text));
        agent.run();
    }

    void notify(const char* state, const std::string& body = "", const char* type = "application/pidf+xml")
    {
        std::string extra = "Event: presence\r\nSubscription-State: " + std::string(state) + "\r\n";
        if (!body.empty())
            extra += "Content-Type: " + std::string(type) + "\r\n";
        peerRequest("NOTIFY", extra, body);
    }

    std::vector<std::string> errorTexts() const
    {
        std::vector<std::string> out;
        for (const qor::error_stack::entry& entry : subscription->errors().entries)
            out.push_back(text_of(entry.error.domain->name()) + " " + std::to_string(entry.error.code) + " " +
                          text_of(entry.text));
        return out;
    }

    Agent agent;
    qor::auto_ptr<Subscription> subscription;
    std::vector<std::string> bodies;
    std::vector<std::string> notifications;
    std::string callId;
    std::string ourTag;
    int cseq = 0;
};

TEST(SipSubscription, TheSubscribeCarriesTheRequestAndTheUnsubscriptionEndsIt)
{
    Fixture f;
    EXPECT_EQ(f.subscription->state(), State::Subscribing);
    ASSERT_EQ(f.subscribes().size(), 1u);
    const tree& sent = f.lastSubscribe();
    EXPECT_EQ(attribute_of(sent, "uri"), "sip:bob@example.org");
    const tree& to = headersOf(sent).children.get("To");
    EXPECT_EQ(attribute_of(to.children.get("Uri"), "user"), "bob");
    EXPECT_EQ(attribute_of(to, "display-name").find("Bob") != std::string::npos, true);
    EXPECT_EQ(attribute_of(headersOf(sent).children.get("Event"), "package"), "presence");
    EXPECT_EQ(header(sent, "Accept"), "application/pidf+xml, multipart/related");
    const tree& supported = headersOf(sent).children.get("Supported-List");
    EXPECT_GE(supported.children.find_next("eventlist", -1), 0);
    EXPECT_EQ(expiresOf(sent), "300");
    EXPECT_EQ(headersOf(sent).children.find_next("Content-Type", -1), -1);

    f.subscribed();
    EXPECT_EQ(f.notifications, std::vector<std::string>{"Subscribed"});
    EXPECT_EQ(f.subscription->lastCode(), "200");
    EXPECT_EQ(f.subscription->lastPhrase(), "OK");
    // Destroying it sends the SUBSCRIBE with Expires 0 in the dialog.
    f.subscription.reset();
    ASSERT_EQ(f.subscribes().size(), 2u);
    EXPECT_EQ(expiresOf(f.lastSubscribe()), "0");
    EXPECT_EQ(header(f.lastSubscribe(), "Call-ID"), f.callId);
    EXPECT_EQ(headersOf(f.lastSubscribe()).children.find_next("Content-Type", -1), -1);
}

TEST(SipSubscription, ResetSendsNothingAndClearUnsubscribes)
{
    Fixture reset;
    reset.subscribed();
    reset.subscription->reset();
    EXPECT_EQ(reset.subscription->state(), State::NotSubscribed);
    reset.subscription.reset();
    EXPECT_EQ(reset.subscribes().size(), 1u);

    Fixture clear;
    clear.subscribed();
    clear.subscription->clear();
    EXPECT_EQ(clear.subscribes().size(), 2u);
    EXPECT_EQ(expiresOf(clear.lastSubscribe()), "0");
    // A fresh NotSubscribed, without a notification; subscribing again starts a new dialog.
    clear.agent.run();
    EXPECT_EQ(clear.notifications, std::vector<std::string>{"Subscribed"});
    clear.subscription->subscribe();
    EXPECT_EQ(clear.subscription->state(), State::Subscribing);
    EXPECT_NE(header(clear.lastSubscribe(), "Call-ID"), clear.callId);
    EXPECT_EQ(expiresOf(clear.lastSubscribe()), "300");
}

TEST(SipSubscription, TheCoordinatorIsAskedForTheGrantedExpiry)
{
    struct Row
    {
        const char* expires;
        const char* delay;
    };
    for (const Row& row : {Row{nullptr, "schedule 300000"}, Row{"0", "schedule 30000"},
                           Row{"100000", "schedule 86400000"}, Row{"+300", "schedule 300000"}}) {
        SCOPED_TRACE(row.expires ? row.expires : "(none)");
        FakeCoordinator coordinator;
        Fixture f(&coordinator);
        // Nothing is sent: the coordinator brings the subscription up.
        EXPECT_EQ(f.subscription->state(), State::NotSubscribed);
        EXPECT_TRUE(f.subscribes().empty());
        EXPECT_EQ(coordinator.log, std::vector<std::string>{"schedule 0"});
        f.subscription->subscribe();
        EXPECT_EQ(coordinator.log.back(), "withdrawn");
        ASSERT_EQ(f.subscribes().size(), 1u);
        f.subscribed(row.expires);
        EXPECT_EQ(coordinator.log.back(), row.delay);
        // No timer of its own.
        f.agent.advance(std::chrono::hours(25));
        f.agent.run();
        EXPECT_EQ(f.subscribes().size(), 1u);
        // When due, the coordinator's call refreshes in the dialog, asking again for our own value.
        f.subscription->subscribe();
        EXPECT_EQ(f.subscription->state(), State::Refreshing);
        EXPECT_EQ(header(f.lastSubscribe(), "Call-ID"), f.callId);
        EXPECT_EQ(expiresOf(f.lastSubscribe()), "300");
        // With a coordinator any network change is a failure.
        f.agent->networkParametersChanged();
        f.agent.run();
        EXPECT_EQ(f.subscription->state(), State::Error);
    }
}

TEST(SipSubscription, TheTimedRefreshComesBeforeTheScaledExpiry)
{
    struct Row
    {
        const char* expires;
        int32_t factor;
        int32_t effective;
    };
    for (const Row& row : {Row{"3600", 90, 3240000}, Row{"30", 90, 27000}, Row{"600", 100, 600000}}) {
        SCOPED_TRACE(row.expires);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::routedSettings();
        settings->optional.registrationRefreshFactorInPercents = row.factor;
        Fixture f(nullptr, std::move(settings));
        f.subscribed(row.expires);
        f.agent.advance(std::chrono::milliseconds(row.effective - 20001));
        f.agent.run();
        EXPECT_EQ(f.subscribes().size(), 1u);
        f.agent.advance(std::chrono::milliseconds(15001));
        f.agent.run();
        ASSERT_EQ(f.subscribes().size(), 2u);
        EXPECT_EQ(f.subscription->state(), State::Refreshing);
        EXPECT_EQ(header(f.lastSubscribe(), "Call-ID"), f.callId);
        f.answer("200", "OK", row.expires);
        EXPECT_EQ(f.subscription->state(), State::Subscribed);
    }
}

TEST(SipSubscription, MinExpiresIsFollowedOnlyUpwards)
{
    struct Row
    {
        std::vector<const char*> minExpires;
        std::vector<std::string> expiresSent;
        std::string error;
    };
    const std::string invalid =
        "SIP 1 Invalid Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ";
    const std::vector<Row> rows = {
        {{"3600"}, {"300", "3600"}, ""},
        {{"100000"}, {"300", "86400"}, ""},
        {{""}, {"300"}, "SIP 1 Missing Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: "},
        {{"abc"}, {"300"}, invalid + "abc"},
        {{"300"}, {"300"}, invalid + "300"},
        // A lower value would walk our interval down; an alternating pair would never end.
        {{"120"}, {"300"}, invalid + "120"},
        {{"600", "300"}, {"300", "600"}, invalid + "300"},
        {{"600", "100000", "90000"}, {"300", "600", "86400"}, invalid + "90000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expiresSent.back() + " " + row.error);
        Fixture f;
        for (const char* value : row.minExpires) {
            f.answer("423", "Interval Too Brief", nullptr, [value](tree& response) {
                if (*value)
                    setHeader(response, "Min-Expires", value);
            });
        }
        std::vector<std::string> sent;
        for (const tree* subscribe : f.subscribes())
            sent.push_back(expiresOf(*subscribe));
        EXPECT_EQ(sent, row.expiresSent);
        if (row.error.empty()) {
            EXPECT_EQ(f.subscription->state(), State::Subscribing);
            EXPECT_TRUE(f.notifications.empty());
            f.subscribed();
            continue;
        }
        EXPECT_EQ(f.subscription->state(), State::Error);
        EXPECT_EQ(f.errorTexts(), std::vector<std::string>{row.error});
        EXPECT_EQ(f.subscription->lastCode(), "423");
    }
}

TEST(SipSubscription, FailuresEndInErrorWithTheirFirstReason)
{
    Fixture f;
    f.answer("481", "Call/Transaction Does Not Exist");
    EXPECT_EQ(f.subscription->state(), State::Error);
    ASSERT_EQ(f.errorTexts().size(), 1u);
    const std::string text = f.errorTexts()[0];
    EXPECT_EQ(text.rfind("SIP 0 SIP/2.0 481 Call/Transaction Does Not Exist\n", 0), 0u) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(f.notifications, std::vector<std::string>{"Error"});
    // A second failure adds nothing; nothing more is sent.
    f.agent->networkParametersChanged();
    f.agent.run();
    EXPECT_EQ(f.errorTexts().size(), 1u);
    f.subscription->subscribe();
    EXPECT_EQ(f.subscribes().size(), 1u);
    // An owner recovers with clear and subscribe.
    f.subscription->clear();
    EXPECT_TRUE(f.subscription->errors().entries.empty());
    f.subscription->subscribe();
    EXPECT_EQ(f.subscription->state(), State::Subscribing);
    EXPECT_EQ(f.subscribes().size(), 2u);
}

TEST(SipSubscription, A481ToARefreshStartsANewDialogWithoutUnsubscribing)
{
    Fixture f;
    f.subscribed();
    f.subscription->subscribe();
    ASSERT_EQ(f.subscription->state(), State::Refreshing);
    f.answer("481", "Call/Transaction Does Not Exist");
    EXPECT_EQ(f.subscription->state(), State::Subscribing);
    const std::vector<const tree*> sent = f.subscribes();
    ASSERT_EQ(sent.size(), 3u);
    // No Expires 0 in the old dialog: the new dialog-creating SUBSCRIBE follows at once.
    EXPECT_EQ(expiresOf(*sent[2]), "300");
    EXPECT_NE(header(*sent[2], "Call-ID"), f.callId);
    EXPECT_EQ(toTag(*sent[2]), "");
    f.subscribed();
    EXPECT_EQ(f.notifications, (std::vector<std::string>{"Subscribed", "Refreshing", "Subscribing", "Subscribed"}));
}

TEST(SipSubscription, NotifiesAreAnsweredAndTheirBodiesDelivered)
{
    Fixture f;
    f.subscribed();
    f.notify("active;expires=600", "<presence/>");
    EXPECT_EQ(f.agent.sentCount("200"), 1u);
    EXPECT_EQ(f.bodies, std::vector<std::string>{"application/pidf+xml <presence/>"});
    // An empty body is answered and delivers nothing; a NOTIFY never moves the refresh.
    f.notify("pending");
    EXPECT_EQ(f.agent.sentCount("200"), 2u);
    EXPECT_EQ(f.bodies.size(), 1u);
    EXPECT_EQ(f.subscription->state(), State::Subscribed);
    // Another method in the dialog gets 501 and changes nothing.
    f.peerRequest("INFO");
    EXPECT_EQ(f.agent.sentCount("501"), 1u);
    EXPECT_EQ(f.subscription->state(), State::Subscribed);
    // Terminated in capitals with a reason: 200 first, then Terminated, and no unsubscription.
    f.notify("TERMINATED;reason=noresource");
    EXPECT_EQ(f.agent.sentCount("200"), 3u);
    EXPECT_EQ(f.subscription->state(), State::Terminated);
    EXPECT_EQ(f.notifications.back(), "Terminated");
    f.subscription.reset();
    EXPECT_EQ(f.subscribes().size(), 1u);
}

TEST(SipSubscription, TheTreeCallbackGetsTheContentTypeHeader)
{
    Agent agent(Sip::Test::routedSettings());
    std::vector<std::string> got;
    Subscription subscription(
        *agent, presenceOfBob(), Subscription::TreeBodyCallback([&](qor::auto_ptr<tree> type, qor::string body) {
            got.push_back(text_of(type->name) + " " + attribute_of(*type, "type") + " " + text_of(body));
        }));
    agent.run();
    ASSERT_TRUE(agent.answer("SUBSCRIBE", "200", "OK",
                             [](tree& response) { Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5"); }));
    agent.run();
    const tree& sent = *agent.lastSent("SUBSCRIBE");
    const std::string callId = header(sent, "Call-ID");
    const std::string tag = attribute_of(headersOf(sent).children.get("From").children.get("Params"), "tag");
    const std::string body = "<x/>";
    ASSERT_TRUE(agent.deliverRequestText(
        "NOTIFY sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-t1\r\nFrom: "
        "<sip:bob@example.org>;tag=peer-tag\r\nTo: <sip:alice@example.com>;tag=" +
        tag + "\r\nCall-ID: " + callId +
        "\r\nCSeq: 1 NOTIFY\r\nEvent: presence\r\nSubscription-State: active\r\nContent-Type: "
        "application/pidf+xml;charset=utf-8\r\nContent-Length: 4\r\n\r\n" +
        body));
    agent.run();
    EXPECT_EQ(got, std::vector<std::string>{"Content-Type application/pidf+xml <x/>"});
}

TEST(SipSubscription, ANotifyBeforeTheAnswerIsDeliveredAfterIt)
{
    Fixture f;
    f.callId = header(f.lastSubscribe(), "Call-ID");
    f.ourTag = attribute_of(headersOf(f.lastSubscribe()).children.get("From").children.get("Params"), "tag");
    f.notify("active", "<early/>");
    EXPECT_TRUE(f.bodies.empty());
    EXPECT_EQ(f.agent.sentCount("200"), 0u);
    f.answer("200", "OK", "600");
    EXPECT_EQ(f.subscription->state(), State::Subscribed);
    EXPECT_EQ(f.agent.sentCount("200"), 1u);
    EXPECT_EQ(f.bodies, std::vector<std::string>{"application/pidf+xml <early/>"});
}

TEST(SipSubscription, ABodyTravelsWithOneSubscribe)
{
    Fixture f;
    f.subscribed();
    Sip::ContentType type;
    type.type = "application/simple-filter+xml";
    // Set while Subscribed: out at once.
    f.subscription->setBody(type, "<filter-1/>");
    ASSERT_EQ(f.subscribes().size(), 2u);
    EXPECT_EQ(text_of(headersOf(f.lastSubscribe()).children.get("Body").text), "");
    EXPECT_EQ(text_of(f.lastSubscribe().children.get("Body").text), "<filter-1/>");
    EXPECT_EQ(attribute_of(headersOf(f.lastSubscribe()).children.get("Content-Type"), "type"),
              "application/simple-filter+xml");
    // Set while Refreshing: waits for the 2xx, then a second refresh carries it.
    f.subscription->setBody(type, "<filter-2/>");
    EXPECT_EQ(f.subscribes().size(), 2u);
    f.answer("200", "OK", "600");
    ASSERT_EQ(f.subscribes().size(), 3u);
    EXPECT_EQ(f.subscription->state(), State::Refreshing);
    EXPECT_EQ(text_of(f.lastSubscribe().children.get("Body").text), "<filter-2/>");
    f.answer("200", "OK", "600");
    EXPECT_EQ(f.subscription->state(), State::Subscribed);
    // Later refreshes carry no body.
    f.subscription->subscribe();
    ASSERT_EQ(f.subscribes().size(), 4u);
    EXPECT_EQ(text_of(f.lastSubscribe().children.get("Body").text), "");
    EXPECT_EQ(headersOf(f.lastSubscribe()).children.find_next("Content-Type", -1), -1);
}

TEST(SipSubscription, NetworkChanges)
{
    // Subscribed: a refresh at once.
    Fixture stable;
    stable.subscribed();
    stable.agent->networkParametersChanged();
    stable.agent.run();
    EXPECT_EQ(stable.subscription->state(), State::Refreshing);
    EXPECT_EQ(stable.subscribes().size(), 2u);
    // Refreshing, and Subscribing: unstable, an error.
    stable.agent->networkParametersChanged();
    stable.agent.run();
    EXPECT_EQ(stable.subscription->state(), State::Error);
    EXPECT_EQ(stable.errorTexts(),
              std::vector<std::string>{"SIP 0 Network parameters changed while in unstable state."});

    Fixture starting;
    starting.agent->networkParametersChanged();
    starting.agent.run();
    EXPECT_EQ(starting.subscription->state(), State::Error);
}

TEST(SipSubscription, StateNamesAndOneNotificationPerArming)
{
    EXPECT_EQ(text_of(Subscription::stateName(State::NotSubscribed)), "NotSubscribed");
    EXPECT_EQ(text_of(Subscription::stateName(State::Refreshing)), "Refreshing");
    EXPECT_EQ(text_of(Subscription::stateName(State::Error)), "Error");
    EXPECT_EQ(text_of(Subscription::stateName(State(6))), "!!!");

    Agent agent(Sip::Test::routedSettings());
    Subscription subscription(*agent, presenceOfBob(), Subscription::TextBodyCallback([](qor::string, qor::string) {}));
    int delivered = 0;
    subscription.setStateMessage(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&delivered] { ++delivered; })));
    agent.run();
    auto answer = [&agent] {
        ASSERT_TRUE(agent.answer("SUBSCRIBE", "200", "OK",
                                 [](tree& response) { Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5"); }));
        agent.run();
    };
    answer();
    EXPECT_EQ(delivered, 1);
    // Not armed again: Refreshing is not told.
    subscription.subscribe();
    agent.run();
    EXPECT_EQ(subscription.state(), State::Refreshing);
    EXPECT_EQ(delivered, 1);
    subscription.setStateMessage(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&delivered] { delivered += 10; })));
    answer();
    EXPECT_EQ(subscription.state(), State::Subscribed);
    EXPECT_EQ(delivered, 11);
}
} // namespace
