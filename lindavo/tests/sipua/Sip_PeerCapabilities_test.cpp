#include "Sip_TestAgent.h"

#include "sipua/Sip_PeerCapabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::PeerCapabilities;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = PeerCapabilities::State;
using tree = qor::xml::tree;

// The OPTIONS requests sent so far, oldest first.
std::vector<const tree*> optionsSent(const Agent& agent)
{
    std::vector<const tree*> out;
    for (const auto& sent : agent.sent())
        if (attribute_of(*sent.tree, "method") == "OPTIONS")
            out.push_back(sent.tree.get());
    return out;
}

// A Contact in the response with the parameters ("" for one without value).
std::function<void(tree&)> withContact(std::vector<std::pair<const char*, const char*>> params)
{
    return [params](tree& response) {
        tree& contact = response["Headers"]["Contact-List"]["Contact"];
        contact["Uri"].attributes["scheme"] = qor::array_const_ref<char>("sip");
        contact["Uri"].attributes["host"] = qor::array_const_ref<char>("192.0.2.5");
        for (const auto& [name, value] : params)
            contact["Params"].attributes[name] = qor::array_const_ref<char>(value);
    };
}

std::vector<std::string> tagsOf(const qor::network::sip::feature_set& set)
{
    std::vector<std::string> out;
    for (const auto& entry : set.tags())
        out.push_back(text_of(entry.key));
    return out;
}

std::vector<std::string> texts(const qor::array<qor::string>& addresses)
{
    std::vector<std::string> out;
    for (const qor::string& address : addresses)
        out.push_back(text_of(address));
    return out;
}

// Counts the changed notifier's posts, arming it again each time.
struct ChangeCounter
{
    explicit ChangeCounter(PeerCapabilities& watched) : cache(&watched) { arm(); }
    void arm()
    {
        cache->changedNotifier().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                               ++count;
                                                               arm();
                                                           })));
    }

    PeerCapabilities* cache;
    int count = 0;
};

TEST(SipPeerCapabilities, TwoQueriesInFlightTheRestQueuedInOrder)
{
    Agent agent(Sip::Test::proxiedAliceSettings());
    PeerCapabilities cache(*agent);
    ChangeCounter changes(cache);
    const char* addresses[] = {"sip:b1@example.com", "sip:b2@example.com", "sip:b3@example.com", "sip:b4@example.com",
                               "sip:b5@example.com"};
    for (const char* address : addresses)
        cache.request(address);
    // The same address again, in another case, queries nothing more and shares the entry.
    cache.request("SIP:B1@EXAMPLE.COM");
    agent.run();
    std::vector<const tree*> sent = optionsSent(agent);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(attribute_of(*sent[0], "uri"), "sip:b1@example.com");
    EXPECT_EQ(attribute_of(*sent[1], "uri"), "sip:b2@example.com");
    for (const char* address : addresses)
        EXPECT_EQ(cache.state(address), State::Querying) << address;
    EXPECT_EQ(cache.state("sip:B1@Example.com"), State::Querying);
    EXPECT_EQ(cache.state("sip:nobody@example.com"), State::NoEntry);

    // What each query carries.
    const tree& headers = sent[0]->children.get("Headers");
    EXPECT_EQ(attribute_of(headers.children.get("To").children.get("Uri"), "user"), "b1");
    EXPECT_EQ(text_of(headers.children.get("CSeq").text), "1");
    EXPECT_EQ(headers.children.get("Call-ID").text.size(), 40);
    EXPECT_NE(text_of(headers.children.get("Call-ID").text),
              text_of(sent[1]->children.get("Headers").children.get("Call-ID").text));

    // The answer is handled first; the third query leaves from a message posted after it.
    agent.answer(*sent[0], "200", "OK", withContact({{"audio", ""}}));
    agent.runOne();
    agent.runOne();
    EXPECT_EQ(optionsSent(agent).size(), 2u);
    agent.run();
    sent = optionsSent(agent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(attribute_of(*sent[2], "uri"), "sip:b3@example.com");
    EXPECT_EQ(cache.state("sip:b1@example.com"), State::WithCapabilities);
    EXPECT_EQ(changes.count, 1);

    agent.answer(*sent[1], "404", "Not Found");
    agent.answer(*sent[2], "200", "OK");
    agent.run();
    EXPECT_EQ(optionsSent(agent).size(), 5u);
    EXPECT_EQ(texts(cache.takeChangedAddresses()),
              (std::vector<std::string>{"sip:b1@example.com", "sip:b2@example.com", "sip:b3@example.com"}));
    EXPECT_TRUE(cache.takeChangedAddresses().empty());
}

TEST(SipPeerCapabilities, AnswersDecideStateAndTags)
{
    struct Row
    {
        const char* name;
        // The answer of an earlier query, or null for none.
        const char* earlier;
        const char* code;
        std::vector<std::pair<const char*, const char*>> params;
        bool withContact;
        State state;
        std::vector<std::string> tags;
    };
    const Row rows[] = {
        {"a '+' parameter",
         nullptr,
         "200",
         {{"+sip.instance", "\"<urn:uuid:1>\""}},
         true,
         State::WithCapabilities,
         {"sip.instance"}},
        {"a base tag", nullptr, "200", {{"audio", ""}}, true, State::WithCapabilities, {"sip.audio"}},
        {"no Contact", nullptr, "200", {}, false, State::WithoutCapabilities, {}},
        {"other parameters only",
         nullptr,
         "200",
         {{"expires", "60"}, {"q", "0.5"}},
         true,
         State::WithoutCapabilities,
         {}},
        {"a first 404", nullptr, "404", {}, false, State::WithoutCapabilities, {}},
        {"a 404 after a success", "200", "404", {}, false, State::QueryFailed, {"sip.audio"}},
        {"a success after a success", "200", "200", {{"video", ""}}, true, State::WithCapabilities, {"sip.video"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(Sip::Test::proxiedAliceSettings());
        PeerCapabilities cache(*agent);
        const char* address = "sip:bob@example.com";
        if (row.earlier) {
            cache.request(address);
            agent.run();
            ASSERT_TRUE(agent.answer("OPTIONS", row.earlier, "OK", withContact({{"audio", ""}})));
            agent.run();
            ASSERT_EQ(cache.state(address), State::WithCapabilities);
        }
        cache.request(address);
        agent.run();
        EXPECT_EQ(cache.state(address), State::Querying);
        // A provisional answer changes nothing.
        ASSERT_TRUE(agent.answer("OPTIONS", "100", "Trying"));
        agent.run();
        EXPECT_EQ(cache.state(address), State::Querying);
        ASSERT_TRUE(agent.answer("OPTIONS", row.code, "Answer",
                                 row.withContact ? withContact(row.params) : std::function<void(tree&)>()));
        agent.run();
        EXPECT_EQ(cache.state(address), row.state);
        EXPECT_EQ(tagsOf(cache.capabilities(address)), row.tags);
    }
}

TEST(SipPeerCapabilities, TimeoutAfterSuccessKeepsTheTags)
{
    Agent agent(Sip::Test::proxiedAliceSettings());
    PeerCapabilities cache(*agent);
    cache.request("sip:bob@example.com");
    agent.run();
    ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK", withContact({{"+g.3gpp.icsi-ref", "\"urn%3Aurn-7\""}})));
    agent.run();
    cache.request("sip:bob@example.com");
    agent.run();
    agent.advance(std::chrono::seconds(40));
    EXPECT_EQ(cache.state("sip:bob@example.com"), State::QueryFailed);
    EXPECT_EQ(tagsOf(cache.capabilities("sip:bob@example.com")), (std::vector<std::string>{"g.3gpp.icsi-ref"}));
}

TEST(SipPeerCapabilities, UnparsableAddressIsReportedWithoutQuery)
{
    Agent agent(Sip::Test::proxiedAliceSettings());
    PeerCapabilities cache(*agent);
    ChangeCounter changes(cache);
    cache.request("sip:bob@<example.com");
    cache.request("sip:carol@example.com");
    EXPECT_EQ(cache.state("sip:bob@<example.com"), State::WithoutCapabilities);
    agent.run();
    EXPECT_EQ(optionsSent(agent).size(), 1u);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(texts(cache.takeChangedAddresses()), (std::vector<std::string>{"sip:bob@<example.com"}));
}

TEST(SipPeerCapabilities, SetFromPeerUpdatesKnownAddressesOnly)
{
    Agent agent(Sip::Test::proxiedAliceSettings());
    PeerCapabilities cache(*agent);
    ChangeCounter changes(cache);
    qor::network::sip::feature_set tags;
    tags.set("sip.audio", {});
    qor::network::sip::feature_set none;

    // An address the cache does not hold gets no entry, whoever sends.
    cache.setFromPeer("sip:stranger@example.com", tags);
    EXPECT_EQ(cache.state("sip:stranger@example.com"), State::NoEntry);

    // While a query runs the tags change but the state stays; the answer then overwrites them.
    cache.request("sip:bob@example.com");
    agent.run();
    cache.setFromPeer("sip:BOB@example.com", tags);
    EXPECT_EQ(cache.state("sip:bob@example.com"), State::Querying);
    EXPECT_EQ(tagsOf(cache.capabilities("sip:bob@example.com")), (std::vector<std::string>{"sip.audio"}));
    ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK", withContact({{"video", ""}})));
    agent.run();
    EXPECT_EQ(tagsOf(cache.capabilities("sip:bob@example.com")), (std::vector<std::string>{"sip.video"}));
    EXPECT_EQ(changes.count, 1);
    cache.takeChangedAddresses();

    // Outside a query the tags decide the state, and nobody is told.
    struct Row
    {
        const qor::network::sip::feature_set* set;
        State state;
    };
    for (const Row& row : {Row{&none, State::WithoutCapabilities}, Row{&tags, State::WithCapabilities}}) {
        cache.setFromPeer("sip:bob@example.com", *row.set);
        EXPECT_EQ(cache.state("sip:bob@example.com"), row.state);
        EXPECT_EQ(cache.capabilities("sip:bob@example.com"), *row.set);
    }
    agent.run();
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(cache.takeChangedAddresses().empty());
}

TEST(SipPeerCapabilities, DestroyingCancelsTheQueries)
{
    Agent agent(Sip::Test::proxiedAliceSettings());
    qor::auto_ptr<PeerCapabilities> cache(new PeerCapabilities(*agent));
    ChangeCounter changes(*cache);
    cache->request("sip:b1@example.com");
    cache->request("sip:b2@example.com");
    cache->request("sip:b3@example.com");
    agent.run();
    ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK"));
    cache.reset();
    agent.run();
    agent.advance(std::chrono::seconds(40));
    EXPECT_EQ(optionsSent(agent).size(), 2u);
    EXPECT_EQ(agent->unfinishedClientTransactionCount(), 0);
}
} // namespace
