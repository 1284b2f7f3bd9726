// The Graph communicator against nginx over https with the test's CA: a clone that pages, a pull from the stored
// delta links with removed items, a rejected link that clears them, a refused token, and a next link to another
// host that is never requested, a next link naming its own page or a loop of two, and a 400. nginx refuses any request
// without the token and the JSON "Accept" line.
#include "Communication/Communication_Office365Communicator.h"

#include "Communication_TestContacts.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::Communication::test::Contacts;
using Softphone::Communication::test::Receiver;

struct GraphPeers : ::testing::Test
{
    GraphPeers()
        : graph("    location = /gone { return 410 '{}'; }\n"
                "    location = /bad { return 400 '{}'; }\n"
                "    location = /tenant { return 401 '{\"error\":{\"code\":\"OrganizationFromTenantGuidNotFound\"}}'; "
                "}\n"),
          host(graph.host)
    {
        qor::test::nginx_peer& nginx = graph.nginx;
        const std::string other = "https://localhost:" + std::to_string(nginx.port());
        nginx.serve("v1.0/me/contactFolders", R"({"value":[{"id":"A"},{"id":"B"}]})");
        nginx.serve("v1.0/me/contactfolders/A/contacts/delta",
                    R"({"value":[{"id":"a1"}],"@odata.nextLink":")" + host + R"(/pA2"})");
        nginx.serve("pA2", R"({"value":[{"id":"a2"}],"@odata.deltaLink":")" + host + R"(/dA"})");
        nginx.serve("v1.0/me/contactfolders/B/contacts/delta",
                    R"({"value":[{"id":"b1"}],"@odata.deltaLink":")" + host + R"(/dB"})");
        nginx.serve("dA", R"({"value":[{"id":"a1","@removed":{"reason":"deleted"}}],"@odata.deltaLink":")" + host +
                              R"(/dA"})");
        nginx.serve("dB", R"({"value":[{"id":"b2"}],"@odata.nextLink":")" + other + R"(/dB2"})");
        nginx.serve("dB2", R"({"value":[],"@odata.deltaLink":")" + host + R"(/dB"})");
        nginx.serve("self", R"({"value":[{"id":"s1"}],"@odata.nextLink":")" + host + R"(/self"})");
        nginx.serve("loop1", R"({"value":[{"id":"l1"}],"@odata.nextLink":")" + host + R"(/loop2"})");
        nginx.serve("loop2", R"({"value":[{"id":"l2"}],"@odata.nextLink":")" + host + R"(/loop1"})");
    }
    void startPeers()
    {
        graph.start(engine);
        if (HasFatalFailure())
            return;
        manager = graph.manager.get();
        communicator = std::make_unique<Contacts>(*manager, receiver);
    }
    PreferenceKeys::Keys& keys() { return *engine.context.getPreferenceKeys(); }
    // The receiver's next event.
    std::string next()
    {
        const size_t before = receiver.events.size();
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return receiver.events.size() > before;
        }));
        return receiver.events.size() > before ? receiver.events.back() : "";
    }
    std::string link(const char* node) { return text(manager->getContactsDeltaLinks().get(node).value); }

    Registrator::test::Engine engine;
    Softphone::Communication::test::GraphNginx graph;
    const std::string host;
    Receiver receiver;
    Softphone::OAuth::Office365AccountManager* manager = nullptr;
    std::unique_ptr<Contacts> communicator;
};

TEST_F(GraphPeers, CloneThenPullThenARejectedOrForeignLink)
{
    startPeers();
    if (HasFatalFailure())
        return;
    communicator->clone();
    std::string result = next();
    // The folders answer in either order.
    EXPECT_TRUE(result == "clone a1,a2,b1" || result == "clone b1,a1,a2") << result;
    EXPECT_EQ(link("A"), host + "/dA");
    EXPECT_EQ(link("B"), host + "/dB");

    // B's next page names another host: the pass fails before anything is sent there.
    communicator->resetState();
    communicator->pull();
    EXPECT_EQ(next(), "failed");
    EXPECT_EQ(manager->getContactsDeltaLinks().size(), 2) << "a transport-like failure keeps the links";

    manager->storeContactsDeltaLink("B", Registrator::test::ref(host + "/gone"));
    communicator->resetState();
    communicator->pull();
    EXPECT_EQ(next(), "failed");
    EXPECT_EQ(manager->getContactsDeltaLinks().size(), 0);

    manager->storeContactsDeltaLink("A", Registrator::test::ref(host + "/dA"));
    manager->storeContactsDeltaLink("B", Registrator::test::ref(host + "/tenant"));
    communicator->resetState();
    communicator->pull();
    const size_t events = receiver.events.size();
    EXPECT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return keys().office365.office365AccessToken.get().empty();
    }));
    EXPECT_EQ(receiver.events.size(), events) << "the tenant error tells the receiver nothing";
    EXPECT_EQ(text(keys().office365.office365AccessToken.get()), "");
}

// Paging that would never end fails the pass as a transport failure does, keeping the links; Graph's 400 clears them.
TEST_F(GraphPeers, ASelfOrLoopingNextLinkFailsThePassAndA400ClearsTheLinks)
{
    startPeers();
    if (HasFatalFailure())
        return;
    for (const char* page : {"/self", "/loop1"}) {
        manager->storeContactsDeltaLink("A", Registrator::test::ref(host + "/dA"));
        manager->storeContactsDeltaLink("B", Registrator::test::ref(host + page));
        communicator->resetState();
        communicator->pull();
        EXPECT_EQ(next(), "failed") << page;
        EXPECT_EQ(manager->getContactsDeltaLinks().size(), 2) << page;
    }

    manager->storeContactsDeltaLink("B", Registrator::test::ref(host + "/bad"));
    communicator->resetState();
    communicator->pull();
    EXPECT_EQ(next(), "failed");
    EXPECT_EQ(manager->getContactsDeltaLinks().size(), 0);
}

TEST_F(GraphPeers, ARefusedTokenIsReportedAsUnauthorized)
{
    startPeers();
    if (HasFatalFailure())
        return;
    keys().office365.office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"old"})"));
    manager->reloadSettings();
    communicator->pull();
    EXPECT_EQ(next(), "failed 401");
}
} // namespace
