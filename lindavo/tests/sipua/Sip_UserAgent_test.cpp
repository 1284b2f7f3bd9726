#include "Sip_TestCall.h"
#include "Sip_TestUserAgent.h"

#include "sipua/Sip_UserAgent.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using qor::xml::tree;
using Sip::IncomingCall;
using Sip::PeerCapabilities;
using Sip::UriParts;
using Sip::Test::headersOf;
using Sip::Test::Peer;
using Sip::Test::TestUserAgent;
using Sip::Test::text_of;

qor::auto_ptr<Sip::Settings> accountWithPort()
{
    return Sip::Test::callSettingsWith(&Sip::Settings::Optional::domainPort, qor::string("5070"));
}

qor::auto_ptr<Sip::Settings> accountWithPresence(Sip::Settings::PresenceMode mode)
{
    return Sip::Test::callSettingsWith(&Sip::Settings::Optional::presenceMode, mode);
}

// The user agent as its owner drives it: one notification armed at a time, counted when posted.
struct Owner
{
    explicit Owner(qor::auto_ptr<Sip::Settings> settings = accountWithPort()) : agent(std::move(settings)) {}

    void arm()
    {
        agent.ua.setIncomingCallNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++announced; })));
    }
    bool deliver(const std::string& text)
    {
        const bool parsed = agent.deliverRequestText(text);
        agent.run();
        return parsed;
    }
    // A new caller's INVITE, each with its own Call-ID and branch.
    void invite(const std::string& callId)
    {
        peer.callId = callId;
        ASSERT_TRUE(deliver(peer.request("INVITE", "", Sip::Test::offerSdp)));
    }
    std::string lastCode(const std::string& method)
    {
        for (size_t i = agent.sent().size(); i-- > 0;) {
            const tree& sent = *agent.sent()[i].tree;
            if (text_of(sent.name) == "Response" &&
                Sip::Test::attribute_of(headersOf(sent).children.get("CSeq"), "method") == method)
                return Sip::Test::attribute_of(sent, "code");
        }
        return "";
    }

    TestUserAgent agent;
    Peer peer;
    int announced = 0;
};

TEST(SipUserAgent, NormalizeAddressFillsSchemeDomainAndPort)
{
    struct Row
    {
        const char* text;
        const char* scheme;
        const char* user;
        const char* host;
        const char* port;
    };
    const Row rows[] = {
        {"1234", "sip", "1234", "example.com", "5070"},
        {"TEL:+4930123", "tel", "+4930123", "example.com", "5070"},
        {"<sip:bob@other.org>", "sip", "bob", "other.org", ""},
        {"<sips:bob@other.org:5099>", "sips", "bob", "other.org", "5099"},
        {"sip:1234", "sip", "1234", "example.com", "5070"},
        {"sip:bob@EXAMPLE.com", "sip", "bob", "EXAMPLE.com", "5070"},
        {"sip:bob@example.com:5080", "sip", "bob", "example.com", "5080"},
        {"<sip:bob@", "", "<sip:bob@", "example.com", "5070"},
    };
    Owner owner;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        UriParts parts;
        EXPECT_TRUE(owner.agent.ua.normalizeAddress(parts, row.text));
        EXPECT_TRUE(qor::array_const_ref<char>::equals_nocase(parts.scheme, row.scheme)) << text_of(parts.scheme);
        EXPECT_EQ(text_of(parts.userName), row.user);
        EXPECT_EQ(text_of(parts.domain), row.host);
        EXPECT_EQ(text_of(parts.domainPort), row.port);
    }
}

TEST(SipUserAgent, IncomingCallsAreTakenOldestFirstAndAFullQueueGrows)
{
    Owner owner;
    owner.invite("a@192.0.2.5");
    owner.invite("b@192.0.2.5");
    EXPECT_EQ(owner.agent.ua.queuedIncomingCallCount(), 2);
    qor::auto_ptr<IncomingCall> first = owner.agent.ua.nextIncomingCall();
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(first->callId()), "a@192.0.2.5");
    // One slot free for "c"; "d" finds the queue full.
    owner.invite("c@192.0.2.5");
    owner.invite("d@192.0.2.5");
    std::vector<std::string> order;
    while (qor::auto_ptr<IncomingCall> call = owner.agent.ua.nextIncomingCall())
        order.push_back(text_of(call->callId()));
    EXPECT_EQ(order, (std::vector<std::string>{"b@192.0.2.5", "c@192.0.2.5", "d@192.0.2.5"}));
    EXPECT_FALSE(owner.agent.ua.nextIncomingCall());
}

TEST(SipUserAgent, UndecidedIncomingCallsAreCappedAndRingOnlySoLong)
{
    const int cap = Sip::UserAgent::maxUndecidedIncomingCalls;
    Owner owner;
    const auto answeredWith = [&](const char* code) { return owner.agent.sentWith(code).size(); };
    // A peer that never gives up on its INVITEs fills no more than the cap; the rest hear busy at once.
    for (int i = 0; i < 1000; ++i)
        owner.invite("flood" + std::to_string(i) + "@192.0.2.5");
    EXPECT_EQ(owner.agent.ua.queuedIncomingCallCount(), cap);
    EXPECT_EQ(owner.agent.ua.incomingCalls()->size(), cap);
    EXPECT_EQ(answeredWith("486"), size_t(1000 - cap));

    // Taken by the owner and still undecided, they count the same.
    std::vector<qor::auto_ptr<IncomingCall>> taken;
    while (qor::auto_ptr<IncomingCall> call = owner.agent.ua.nextIncomingCall())
        taken.push_back(std::move(call));
    owner.invite("late@192.0.2.5");
    EXPECT_EQ(answeredWith("486"), size_t(1000 - cap + 1));
    // A decision frees a place.
    taken[0]->rejectBusy(Sip::Warning(), {});
    owner.agent.run();
    owner.invite("next@192.0.2.5");
    EXPECT_EQ(owner.agent.ua.queuedIncomingCallCount(), 1);
    EXPECT_EQ(answeredWith("486"), size_t(1000 - cap + 2));

    // Nobody decides within the ringing time: each INVITE gets its final answer, and places free up.
    owner.agent.advance(std::chrono::milliseconds(IncomingCall::ringingTimeoutMilliseconds - 1));
    owner.agent.run();
    EXPECT_EQ(answeredWith("480"), 0u);
    owner.agent.advance(std::chrono::milliseconds(1));
    owner.agent.run();
    EXPECT_EQ(answeredWith("480"), size_t(cap));
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_EQ(taken[i]->state(), IncomingCall::State::Rejected);
    taken.clear();
    while (owner.agent.ua.nextIncomingCall()) {
    }
    owner.invite("after@192.0.2.5");
    EXPECT_EQ(owner.agent.ua.queuedIncomingCallCount(), 1);
}

TEST(SipUserAgent, EveryQueuedCallIsAnnouncedOncePerArming)
{
    Owner owner;
    owner.arm();
    owner.invite("a@192.0.2.5");
    owner.invite("b@192.0.2.5");
    EXPECT_EQ(owner.announced, 1);
    ASSERT_TRUE(owner.agent.ua.nextIncomingCall());
    // The second call came while nothing was armed: arming announces it at once.
    owner.arm();
    owner.agent.run();
    EXPECT_EQ(owner.announced, 2);
    ASSERT_TRUE(owner.agent.ua.nextIncomingCall());
    // An empty queue waits for the next INVITE.
    owner.arm();
    owner.agent.run();
    EXPECT_EQ(owner.announced, 2);
    owner.invite("c@192.0.2.5");
    EXPECT_EQ(owner.announced, 3);
}

TEST(SipUserAgent, CancelIsClaimedByItsCallOrAnswered481)
{
    struct Row
    {
        const char* name;
        // What the owner does with the call before the CANCEL arrives.
        enum
        {
            Undecided,
            Accepted,
            Destroyed,
            Queued
        } before;
        const char* cancelCode;
        const char* inviteCode;
    };
    const Row rows[] = {
        {"undecided", Row::Undecided, "200", "487"},
        {"answered", Row::Accepted, "200", "200"},
        {"gone", Row::Destroyed, "481", ""},
        {"still queued", Row::Queued, "200", "487"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Owner owner;
        owner.invite("a@192.0.2.5");
        qor::auto_ptr<IncomingCall> call;
        qor::auto_ptr<Sip::Call> accepted;
        if (row.before != Row::Queued)
            call = owner.agent.ua.nextIncomingCall();
        if (row.before == Row::Accepted)
            accepted = call->accept(Sip::Test::sdpOf(Sip::Test::answerSdp), "Test", {});
        if (row.before == Row::Destroyed)
            call.reset();
        owner.agent.run();
        ASSERT_TRUE(owner.deliver(owner.peer.request("CANCEL")));
        EXPECT_EQ(owner.lastCode("CANCEL"), row.cancelCode);
        if (*row.inviteCode) {
            EXPECT_EQ(owner.lastCode("INVITE"), row.inviteCode);
        }
    }
}

TEST(SipUserAgent, OptionsGets200WithAcceptAndTagsUpdateOnlyCachedCallers)
{
    struct Row
    {
        const char* contact;
        bool cached;
        // The tags the entry holds afterwards.
        const char* tags;
    };
    const Row rows[] = {
        {"<sip:bob@192.0.2.5:5060>;audio;+sip.instance=\"<urn:uuid:1>\"", true, "sip.audio sip.instance"},
        {"<sip:bob@192.0.2.5:5060>;+g.oma.sip-im", true, "g.oma.sip-im"},
        {"<sip:bob@192.0.2.5:5060>;audio", false, ""},
        {"<sip:bob@192.0.2.5:5060>;transport=udp", true, ""},
        {nullptr, true, ""},
    };
    const char address[] = "sip:bob@example.com";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contact ? row.contact : "no Contact");
        Owner owner;
        PeerCapabilities& capabilities = owner.agent.ua.peerCapabilities();
        if (row.cached) {
            capabilities.request(address);
            owner.agent.run();
        }
        std::string text = owner.peer.request("OPTIONS");
        const size_t at = text.find("Contact: <sip:bob@192.0.2.5:5060>\r\n");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 35, row.contact ? "Contact: " + std::string(row.contact) + "\r\n" : "");
        ASSERT_TRUE(owner.deliver(text));
        const tree* ok = owner.agent.lastSent("200");
        ASSERT_TRUE(ok);
        EXPECT_EQ(text_of(headersOf(*ok).children.get("Accept").text), "application/sdp");
        if (!row.cached) {
            EXPECT_EQ(capabilities.state(address), PeerCapabilities::State::NoEntry);
            continue;
        }
        EXPECT_EQ(capabilities.state(address), PeerCapabilities::State::Querying);
        std::string tags;
        for (const auto& tag : capabilities.capabilities(address).tags())
            tags += (tags.empty() ? "" : " ") + text_of(tag.key);
        EXPECT_EQ(tags, row.tags);
    }
}

TEST(SipUserAgent, ForwardersReachTheAgentAndItsTransport)
{
    Owner owner;
    owner.agent.ua.enableKeepAlive(true, 25000);
    owner.agent.ua.enableKeepAlive(false, 25000);
    EXPECT_EQ(owner.agent.transport->keep_alives,
              (std::vector<std::pair<bool, uint32_t>>{{true, 25000u}, {false, 0u}}));

    qor::shared_ptr<Sip::NonStandardHeaders> table = qor::make_shared<Sip::NonStandardHeaders>();
    table->setRequestHeader("INVITE", "X-Tenant", "blue");
    table->setResponseHeader("*", "xxx", "X-Served", "by us");
    owner.agent.ua.setNonStandardHeaders(table);
    ASSERT_TRUE(owner.deliver(owner.peer.request("OPTIONS")));
    const tree* ok = owner.agent.lastSent("200");
    ASSERT_TRUE(ok);
    EXPECT_EQ(text_of(headersOf(*ok).children.get("X-Served").text), "by us");

    qor::auto_ptr<Sip::Call::Parameters> parameters(new Sip::Call::Parameters);
    owner.agent.ua.normalizeAddress(parameters->target, "bob");
    qor::auto_ptr<Sip::Call> call = owner.agent.ua.createCall(std::move(parameters), "Test", Sip::Call::Referral());
    owner.agent.run();
    const tree* invite = owner.agent.lastSent("INVITE");
    ASSERT_TRUE(invite);
    EXPECT_EQ(text_of(headersOf(*invite).children.get("X-Tenant").text), "blue");
    EXPECT_EQ(Sip::Test::attribute_of(headersOf(*invite).children.get("To").children.get("Uri"), "user"), "bob");

    std::vector<std::string> trace;
    const Sip::TraceRing& ring = owner.agent->traceRing();
    for (int32_t i = 0; i < ring.size(); ++i)
        trace.push_back(ring.entry(i));
    const auto has = [&](const char* name) { return std::find(trace.begin(), trace.end(), name) != trace.end(); };
    EXPECT_TRUE(has("Sip::Shared::enableKeepAlive"));
    EXPECT_TRUE(has("Sip::Shared::setNonStandardHeaders"));
}

TEST(SipUserAgent, HandlersAreRegisteredLastAndQueuedCallsAreWithdrawnAtDestruction)
{
    Sip::Test::Agent environment(Sip::Test::Agent::EnvironmentOnly{});
    qor::auto_ptr<Sip::UserAgent> ua(new Sip::UserAgent(environment.communicator, &environment.global,
                                                        environment.transport, accountWithPort(), "Test"));
    environment.agent = Sip::Shared::Reference(&ua->agent());
    const Sip::TraceRing& ring = ua->agent().traceRing();
    ASSERT_GE(ring.size(), 3);
    EXPECT_STREQ(ring.entry(ring.size() - 3), "Sip::Shared::registerDialogRequestHandler");
    EXPECT_STREQ(ring.entry(ring.size() - 2), "Sip::Shared::registerServerRequestHandler");
    EXPECT_STREQ(ring.entry(ring.size() - 1), "Sip::Shared::registerServerRequestHandler");

    Peer peer;
    ASSERT_TRUE(environment.deliverRequestText(peer.request("INVITE", "", Sip::Test::offerSdp)));
    environment.run();
    EXPECT_EQ(ua->queuedIncomingCallCount(), 1);
    ua.reset();
    environment.run();
    // The INVITE goes unanswered: the layer's 100 is all the caller saw.
    for (const auto& sent : environment.sent()) {
        if (text_of(sent.tree->name) == "Response") {
            EXPECT_EQ(Sip::Test::attribute_of(*sent.tree, "code"), "100");
        }
    }
    // Without its handlers the agent refuses what the user agent answered.
    ASSERT_TRUE(environment.deliverRequestText(peer.request("OPTIONS")));
    environment.run();
    EXPECT_EQ(environment.lastSent("200"), nullptr);
}
// A presence SUBSCRIBE from bob to the account.
std::string presenceSubscribe()
{
    return "SUBSCRIBE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKwatch1\r\n"
           "Max-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=bobtag\r\nTo: <sip:alice@example.com>\r\n"
           "Call-ID: watch-1\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:bob@192.0.2.9:5060>\r\nEvent: presence\r\n"
           "Expires: 3600\r\nContent-Length: 0\r\n\r\n";
}

TEST(SipUserAgent, ThePresenceModeChoosesThePackage)
{
    using Mode = Sip::Settings::PresenceMode;
    struct Row
    {
        int32_t mode;
        const char* package;
        // Our answer to a presence SUBSCRIBE: only the peer-to-peer package serves watchers.
        const char* subscribeCode;
    };
    const Row rows[] = {
        {0, "none", "489"},
        {1, "publish", "489"},
        {2, "p2p", "202"},
        {3, "none", "489"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Owner owner(accountWithPresence(Mode(row.mode)));
        Sip::PresencePackage* package = owner.agent.ua.presencePackage();
        const char* kind = !package                                              ? "none"
                           : dynamic_cast<Sip::PublishPresencePackage*>(package) ? "publish"
                           : dynamic_cast<Sip::P2PPresencePackage*>(package)     ? "p2p"
                                                                                 : "other";
        EXPECT_STREQ(kind, row.package);
        ASSERT_TRUE(owner.deliver(presenceSubscribe()));
        EXPECT_EQ(owner.lastCode("SUBSCRIBE"), row.subscribeCode);
    }
}

TEST(SipUserAgent, SetPresenceHandsTheStoreToTheRegistrationAndAttachesThePackage)
{
    using Mode = Sip::Settings::PresenceMode;
    for (const Mode mode : {Mode::None, Mode::Publish, Mode::P2P}) {
        SCOPED_TRACE(int32_t(mode));
        Owner owner(accountWithPresence(mode));
        Sip::UserAgent& ua = owner.agent.ua;
        const qor::string account = ua.settings().accountId;
        Presence store(qor::auto_ptr<qor::string>(new qor::string("me")), owner.agent.dispatcher);
        store.setMyServiceStatus(account, 0, "sip:alice@192.0.2.1");
        owner.agent.run();

        // The registration is not registered yet: it closes the service it is handed.
        ua.setPresence(&store);
        owner.agent.run();
        EXPECT_EQ(store.myServiceStatus(account), 1);
        Sip::PresencePackage* package = ua.presencePackage();
        if (package) {
            EXPECT_EQ(package->presence(), &store);
            EXPECT_EQ(package->closed(), 1);
        }

        // Registered, the service opens and the package follows it.
        ua.registration().registerWithServer();
        owner.agent.run();
        const tree* reg = owner.agent.lastSent("REGISTER");
        ASSERT_TRUE(reg);
        const tree contacts = headersOf(*reg).children.get("Contact-List");
        ASSERT_TRUE(owner.agent.answer("REGISTER", "200", "OK",
                                       [&](tree& response) { response["Headers"]["Contact-List"] = contacts; }));
        owner.agent.run();
        EXPECT_EQ(store.myServiceStatus(account), 0);
        if (package) {
            EXPECT_EQ(package->closed(), 0);
        }
        EXPECT_EQ(owner.agent.lastSent("PUBLISH") != nullptr, mode == Mode::Publish);

        // Detached, neither follows the store any more.
        ua.setPresence(nullptr);
        owner.agent.run();
        if (package) {
            EXPECT_EQ(package->presence(), nullptr);
            EXPECT_EQ(package->closed(), 1);
        }
        ua.registration().unregisterFromServer();
        owner.agent.run();
        ASSERT_TRUE(owner.agent.answer("REGISTER", "200", "OK"));
        owner.agent.run();
        EXPECT_EQ(store.myServiceStatus(account), 0);
    }
}

TEST(SipUserAgent, SubscribeStartsASubscriptionOnTheAgent)
{
    Owner owner;
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    owner.agent.ua.normalizeAddress(request->Uri, "bob");
    request->To = request->Uri;
    request->Package = "dialog";
    request->Accept.push_back("application/dialog-info+xml");
    qor::auto_ptr<Sip::Subscription> subscription = owner.agent.ua.subscribe(
        std::move(request), Sip::Subscription::TextBodyCallback([](qor::string, qor::string) {}));
    owner.agent.run();
    ASSERT_TRUE(subscription);
    const tree* sent = owner.agent.lastSent("SUBSCRIBE");
    ASSERT_TRUE(sent);
    EXPECT_EQ(Sip::Test::attribute_of(headersOf(*sent).children.get("Event"), "package"), "dialog");
    EXPECT_EQ(Sip::Test::attribute_of(headersOf(*sent).children.get("To").children.get("Uri"), "user"), "bob");
    EXPECT_EQ(subscription->state(), Sip::Subscription::State::Subscribing);
}
} // namespace

TEST(SipUserAgentAssembly, DestructionWithdrawsOnlyUndecidedCallsAndACreatedCallKeepsTheAgent)
{
    Sip::Test::Agent environment(Sip::Test::Agent::EnvironmentOnly{});
    qor::auto_ptr<Sip::UserAgent> ua(new Sip::UserAgent(environment.communicator, &environment.global,
                                                        environment.transport, accountWithPort(), "Test"));
    Peer peer;
    for (const char* callId : {"a@192.0.2.5", "b@192.0.2.5", "c@192.0.2.5"}) {
        peer.callId = callId;
        ASSERT_TRUE(environment.deliverRequestText(peer.request("INVITE", "", Sip::Test::offerSdp)));
        environment.run();
        if (std::string(callId) == "b@192.0.2.5") {
            ASSERT_TRUE(environment.deliverRequestText(peer.request("CANCEL")));
            environment.run();
        }
    }
    ASSERT_EQ(ua->queuedIncomingCallCount(), 3);
    std::vector<IncomingCall::State> states;
    for (const IncomingCall::Moniker& moniker : *ua->incomingCalls())
        states.push_back(moniker.call->state());
    EXPECT_EQ(states, (std::vector<IncomingCall::State>{IncomingCall::State::Undecided, IncomingCall::State::Cancelled,
                                                        IncomingCall::State::Undecided}));
    const IncomingCall::Registry registry = ua->incomingCalls();

    qor::auto_ptr<Sip::Call::Parameters> parameters(new Sip::Call::Parameters);
    ua->normalizeAddress(parameters->target, "bob");
    qor::auto_ptr<Sip::Call> call = ua->createCall(std::move(parameters), "Test", Sip::Call::Referral());
    const size_t sentBefore = environment.sent().size();
    ua.reset();
    environment.run();
    // The undecided calls went unanswered; only the cancelled one had its 487.
    EXPECT_TRUE(registry->empty());
    for (size_t i = sentBefore; i < environment.sent().size(); ++i)
        EXPECT_NE(text_of(environment.sent()[i].tree->name), "Response");
    EXPECT_EQ(environment.sentWith("487").size(), 1u);

    // The call still hears the network through the agent it shares.
    ASSERT_TRUE(environment.answer("INVITE", "180", "Ringing", [](tree& response) {
        response["Headers"]["To"]["Params"].attributes["tag"] = qor::array_const_ref<char>("bobtag");
    }));
    environment.run();
    EXPECT_EQ(call->state(), Sip::Call::State::Ringing);
}
