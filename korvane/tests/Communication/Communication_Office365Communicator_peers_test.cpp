// The Graph communicator against nginx over https with the test's CA: a clone that pages, a pull from the stored
// delta links with removed items, a rejected link that clears them, a refused token, and a next link to another
// host that is never requested. nginx refuses any request without the token and the JSON "Accept" line.
#include "Communication/Communication_Office365Communicator.h"

#include "Communication_TestContacts.h"
#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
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
        : nginx("    default_type application/json;\n"
                "    if ($http_authorization != \"Bearer tok\") { return 401 "
                "'{\"error\":{\"code\":\"InvalidAuthenticationToken\"}}'; }\n"
                "    if ($http_accept != \"application/json\") { return 406; }\n"
                "    location = /gone { return 410 '{}'; }\n"
                "    location = /tenant { return 401 '{\"error\":{\"code\":\"OrganizationFromTenantGuidNotFound\"}}'; "
                "}\n",
                {"127.0.0.1"}, true)
    {
        host = "https://127.0.0.1:" + std::to_string(nginx.port());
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
    }
    void startPeers()
    {
        ASSERT_TRUE(nginx.made());
        ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, work, {"localhost", "IP:127.0.0.1"}));
        engine.sip.communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
        QOR_START_PEER(nginx.peer());
        engine.context.createSettingsProviders();
        keys().office365.office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
        keys().office365.office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
        manager = std::make_unique<Softphone::OAuth::Office365AccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr,
            Softphone::OAuth::Office365Endpoints{"https://127.0.0.1:1", qor::string(Registrator::test::ref(host))});
        manager->reloadSettings();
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
    qor::test::temp_folder work;
    qor::test::nginx_peer nginx;
    std::string host;
    Receiver receiver;
    std::unique_ptr<Softphone::OAuth::Office365AccountManager> manager;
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
