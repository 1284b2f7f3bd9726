#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::addressOf;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::Outcomes;
using Sip::Test::text_of;
using Sip::Test::writeRequest;
using tree = qor::xml::tree;

qor::auto_ptr<Settings> proxiedSettings()
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5060"), "udp",
                     RouteSet::outboundProxy | RouteSet::looseRouter);
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    return settings;
}

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

bool hasChild(const tree& element, const char* name)
{
    return element.children.find_next(name, -1) >= 0;
}

std::vector<std::string> routeHosts(const tree& request)
{
    std::vector<std::string> out;
    for (const tree& route : headersOf(request).children.get("Route-List").children)
        out.push_back(attribute_of(route.children.get("Uri"), "host"));
    return out;
}

void addChallenge(tree& response, const char* nonce, const char* algorithm, bool stale, const char* domain = nullptr)
{
    tree& challenge =
        response["Headers"]["WWW-Authenticate-List"].children.add(qor::stable_string::intern("WWW-Authenticate"));
    challenge.attributes["method"] = qor::array_const_ref<char>("Digest");
    qor::xml::attribute_map& params = challenge["Params"].attributes;
    params["realm"] = qor::array_const_ref<char>("\"example.com\"");
    params["nonce"] = qor::array_const_ref<char>(nonce);
    params["algorithm"] = qor::array_const_ref<char>(algorithm);
    if (stale)
        params["stale"] = qor::array_const_ref<char>("TRUE");
    if (domain)
        params["domain"] = qor::array_const_ref<char>(domain);
}

TEST(SipRequests, DestinationAndRouteFromTheRouteSet)
{
    Agent agent;
    const uint32_t one = 1;
    const Shared::SequenceSource first([one] { return one; });
    struct Row
    {
        const char* name;
        std::vector<uint16_t> flags;
        const char* destination;
        const char* requestUri;
        std::vector<std::string> routes;
    };
    const uint16_t proxy = RouteSet::outboundProxy;
    const uint16_t loose = RouteSet::looseRouter;
    const Row rows[] = {
        {"no route", {}, "", "sip:bob@example.com", {}},
        {"a loose router that is no outbound proxy", {loose}, "192.0.2.10", "sip:bob@example.com", {}},
        {"two loose outbound proxies",
         {proxy | loose, proxy | loose},
         "192.0.2.10",
         "sip:bob@example.com",
         {"192.0.2.10", "192.0.2.11"}},
        {"a strict first proxy",
         {proxy, proxy | loose},
         "192.0.2.10",
         "sip:192.0.2.10:5060;transport=udp",
         {"192.0.2.11", "example.com"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::xml::trees routes;
        for (size_t i = 0; i < row.flags.size(); ++i)
            RouteSet::append(routes, addressOf(i == 0 ? "192.0.2.10:5060" : "192.0.2.11:5060"), "udp", row.flags[i]);
        for (tree& route : routes)
            route["Uri"].attributes["scheme"] = qor::array_const_ref<char>("sip");
        qor::auto_ptr<tree> request = agent->newRequest(routes, "OPTIONS");
        for (const char* name : {"host-name", "host", "port", "transport"})
            EXPECT_LT(request->attributes.find_index(name), request->attributes.size()) << name;
        EXPECT_EQ(attribute_of(*request, "host"), row.destination);
        request->attributes["uri"] = qor::array_const_ref<char>("sip:bob@example.com");
        agent->fillClientRequestHeaders(routes, *request, first);
        EXPECT_EQ(attribute_of(*request, "uri"), row.requestUri);
        EXPECT_EQ(routeHosts(*request), row.routes);
        EXPECT_EQ(hasChild(headersOf(*request), "Route-List"), !row.routes.empty());
        EXPECT_EQ(text_of(headersOf(*request).children.get("CSeq").text), "1");
        EXPECT_EQ(attribute_of(headersOf(*request).children.get("CSeq"), "method"), "OPTIONS");
        if (row.routes.size() == 2 && row.routes[1] == "example.com") {
            EXPECT_EQ(
                attribute_of(headersOf(*request).children.get("Route-List").children[1].children.get("Uri"), "user"),
                "bob");
        }
        // A second fill draws a new tag.
        const std::string tag = attribute_of(headersOf(*request).children.get("From").children.get("Params"), "tag");
        EXPECT_EQ(tag.size(), 32u);
        agent->fillClientRequestHeaders({}, *request, first);
        EXPECT_NE(attribute_of(headersOf(*request).children.get("From").children.get("Params"), "tag"), tag);
    }
}

TEST(SipRequests, FromAndContactByMethod)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.inviteUserName = "alice-calls";
    settings->optional.useRegisterResponseContact = true;
    settings->optional.useContactHostPortInVia = true;
    Agent agent(std::move(settings));
    tree contact(qor::stable_string::intern("Contact"));
    tree& uri = contact["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>("alice-registered");
    uri.attributes["host"] = qor::array_const_ref<char>("198.51.100.1");
    uri.attributes["port"] = qor::array_const_ref<char>("5070");
    agent->setCurrentContact(contact);
    struct Row
    {
        const char* method;
        const char* fromUser;
        // Null: no Contact at all.
        const char* contactUser;
        const char* viaHost;
    };
    const Row rows[] = {
        {"INVITE", "alice-calls", "alice-registered", "198.51.100.1"},
        {"REGISTER", "alice", "alice", ""},
        {"MESSAGE", "alice", nullptr, "198.51.100.1"},
        {"OPTIONS", "alice", "alice-registered", "198.51.100.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        qor::auto_ptr<tree> request = agent->newRequest(row.method);
        const tree& headers = headersOf(*request);
        EXPECT_EQ(text_of(headers.children.get("Max-Forwards").text), "70");
        EXPECT_EQ(attribute_of(headers.children.get("From").children.get("Uri"), "user"), row.fromUser);
        EXPECT_EQ(attribute_of(headers.children.get("Via-List").children[0], "host"), row.viaHost);
        EXPECT_TRUE(hasChild(headers, "Allow-List"));
        EXPECT_TRUE(hasChild(headers, "Supported-List"));
        const tree* made = headers.children.find_path("Contact-List", "Contact");
        ASSERT_EQ(made != nullptr, row.contactUser != nullptr);
        if (made) {
            EXPECT_EQ(attribute_of(made->children.get("Uri"), "user"), row.contactUser);
        }
    }
    // Without a current contact the preferred host goes into both Contact and Via.
    qor::auto_ptr<Settings> preferring = aliceSettings();
    preferring->optional.preferredContactHost = "203.0.113.9";
    preferring->optional.useContactHostPortInVia = true;
    Agent other(std::move(preferring));
    qor::auto_ptr<tree> options = other->newRequest("OPTIONS");
    EXPECT_EQ(attribute_of(headersOf(*options).children.get("Via-List").children[0], "host"), "203.0.113.9");
    EXPECT_EQ(attribute_of(headersOf(*options).children.get("Contact-List").children[0].children.get("Uri"), "host"),
              "203.0.113.9");
}

TEST(SipRequests, ProvisionalResponsesComeWithoutTheRequestAndTheFinalOneWithIt)
{
    Agent agent(proxiedSettings());
    Outcomes outcomes;
    qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "OPTIONS", outcomes);
    EXPECT_TRUE(outcomes.responses.empty());
    ASSERT_TRUE(agent.answer("OPTIONS", "180", "Ringing"));
    ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK"));
    agent.run();
    ASSERT_EQ(outcomes.responses.size(), 2u);
    EXPECT_FALSE(outcomes.responses[0].withRequest);
    EXPECT_EQ(outcomes.responses[0].code, "180");
    EXPECT_TRUE(outcomes.responses[1].withRequest);
    EXPECT_EQ(outcomes.responses[1].code, "200");
    EXPECT_FALSE(id->attached());
    // Dropping a finished request's id changes nothing.
    id.reset();
    agent.run();
    EXPECT_EQ(outcomes.responses.size(), 2u);
}

TEST(SipRequests, ChallengesAreAnsweredUntilTheThirtiethReachesTheCaller)
{
    // A server that challenges each attempt anew (another protection domain each time) is answered 29 times; one
    // that finds every nonce stale, once for its stale nonce.
    const struct
    {
        const char* name;
        bool stale;
        size_t sent;
    } rows[] = {{"a new domain each time", false, 30}, {"stale each time", true, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(proxiedSettings());
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "REGISTER", outcomes);
        for (int i = 0; i < 40 && outcomes.responses.empty(); ++i) {
            const std::string nonce = "\"n" + std::to_string(i) + "\"";
            const std::string domain = "\"sip:d" + std::to_string(i) + ".example.com\"";
            ASSERT_TRUE(agent.answer("REGISTER", "401", "Unauthorized", [&](tree& r) {
                addChallenge(r, nonce.c_str(), "MD5", row.stale, row.stale ? nullptr : domain.c_str());
            }));
            agent.run();
        }
        EXPECT_EQ(agent.sentCount("REGISTER"), row.sent);
        ASSERT_EQ(outcomes.responses.size(), 1u);
        EXPECT_EQ(outcomes.responses[0].code, "401");
        const tree& last = *agent.lastSent("REGISTER");
        EXPECT_EQ(text_of(headersOf(last).children.get("CSeq").text), std::to_string(row.sent));
        EXPECT_TRUE(hasChild(headersOf(last), "Authorization-List"));
        EXPECT_FALSE(hasChild(headersOf(*agent.sent()[0].tree), "Authorization-List"));
        // The finished request leaves no authentication member behind.
        EXPECT_TRUE(agent->wwwAuthMembers().empty());
    }
}

TEST(SipRequests, ARefusedChallengeReachesTheCallerAfterTheHeaderAndBodyCallbacks)
{
    Agent agent(proxiedSettings());
    Outcomes outcomes;
    qor::auto_ptr<qor::handle> header =
        agent->registerHeaderCallback("Server", [&](qor::auto_ptr<tree>) { outcomes.events.push_back("header"); });
    qor::auto_ptr<qor::handle> body = agent->registerBodyCallback(
        "text/plain", [&](qor::auto_ptr<tree>, qor::string) { outcomes.events.push_back("body"); });
    qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "MESSAGE", outcomes);
    ASSERT_TRUE(agent.answer("MESSAGE", "401", "Unauthorized", [](tree& r) {
        addChallenge(r, "\"n1\"", "SHA-1", false);
        r["Headers"]["Server"].text = qor::array_const_ref<char>("proxy");
        r["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>("text/plain");
        r["Body"].text = qor::array_const_ref<char>("go away");
    }));
    agent.run();
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"header", "body", "response 401"}));
    EXPECT_EQ(agent.sentCount("MESSAGE"), 1u);
}

TEST(SipRequests, RequiredServerPattern)
{
    struct Row
    {
        const char* code;
        const char* server;
        const char* delivered;
    };
    const Row rows[] = {
        {"200", "VENDOR-Proxy/2.1", "200"}, {"200", "vendor", "200"},    {"200", nullptr, "200"},
        {"200", "Other/1.0", "403"},        {"401", "Other/1.0", "403"}, {"180", "Other/1.0", "180"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + (row.server ? row.server : "(none)"));
        qor::auto_ptr<Settings> settings = proxiedSettings();
        settings->optional.requiredRemoteServer = "vendor%";
        Agent agent(std::move(settings));
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "OPTIONS", outcomes);
        ASSERT_TRUE(agent.answer("OPTIONS", row.code, "Whatever", [&](tree& r) {
            if (row.server)
                r["Headers"]["Server"].text = qor::array_const_ref<char>(row.server);
            r["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>("text/plain");
            r["Body"].text = qor::array_const_ref<char>("body");
            addChallenge(r, "\"n1\"", "MD5", false);
        }));
        agent.run();
        ASSERT_EQ(outcomes.responses.size(), 1u);
        const tree& response = *outcomes.responses[0].response;
        EXPECT_EQ(outcomes.responses[0].code, row.delivered);
        EXPECT_EQ(agent.sentCount("OPTIONS"), 1u);
        const bool refused = std::string(row.delivered) == "403";
        EXPECT_EQ(attribute_of(response, "phrase"), refused ? "Forbidden SIP Server" : "Whatever");
        EXPECT_EQ(hasChild(response, "Body"), !refused);
        EXPECT_EQ(hasChild(headersOf(response), "Content-Type"), !refused);
        if (refused) {
            EXPECT_EQ(text_of(headersOf(response).children.get("Content-Length").text), "0");
        }
    }
}

TEST(SipRequests, ADroppedIdHearsNothingMore)
{
    Agent agent(proxiedSettings());
    Outcomes outcomes;
    // The final response's delivery is queued already when the id goes.
    qor::auto_ptr<Shared::ClientRequestId> queued = writeRequest(*agent, "OPTIONS", outcomes);
    ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK"));
    ASSERT_TRUE(agent.runOne());
    EXPECT_FALSE(queued->attached());
    queued.reset();
    agent.run();
    EXPECT_TRUE(outcomes.events.empty());

    // In flight: the transaction ends, and a late answer finds nobody.
    const int32_t before = agent->unfinishedClientTransactionCount();
    qor::auto_ptr<Shared::ClientRequestId> pending = writeRequest(*agent, "MESSAGE", outcomes);
    EXPECT_EQ(agent->unfinishedClientTransactionCount(), before + 1);
    pending.reset();
    EXPECT_EQ(agent->unfinishedClientTransactionCount(), before);
    agent.answer("MESSAGE", "200", "OK");
    agent.advance(std::chrono::milliseconds(40000));
    EXPECT_TRUE(outcomes.events.empty());
}

TEST(SipRequests, TimeoutsReachTheErrorCallback)
{
    Agent agent(proxiedSettings());
    Outcomes outcomes;
    qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "OPTIONS", outcomes);
    agent.advance(std::chrono::milliseconds(32000));
    ASSERT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(Sip::Test::errorText(*outcomes.errors[0]), "SIP 4 ");
    EXPECT_FALSE(id->attached());
}

TEST(SipRequests, ListenersMayChangeARegisterBeforeItLeaves)
{
    Agent agent;
    Shared::Listener older(*agent);
    Shared::Listener newer(*agent);
    std::vector<std::string> order;
    older.onRegisterPreSend = [&](tree& m) {
        order.push_back("older");
        m["Headers"]["X-Seen"].text = qor::array_const_ref<char>("older");
    };
    newer.onRegisterPreSend = [&](tree&) { order.push_back("newer"); };
    for (const char* method : {"REGISTER", "OPTIONS"}) {
        qor::auto_ptr<tree> request = agent->newRequest(method);
        agent->messagePreSend(*request);
        EXPECT_EQ(hasChild(headersOf(*request), "X-Seen"), std::string(method) == "REGISTER") << method;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"newer", "older"}));
}
} // namespace
