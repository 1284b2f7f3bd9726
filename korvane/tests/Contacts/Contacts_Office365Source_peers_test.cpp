// The Office 365 source against nginx over https with the test's CA, through the engine's own agents: a clone of the
// default and the listed folders with paging, a pull of removals and changes, and a delta link that Graph has let
// expire, after which a clone leaves out the contacts deleted meanwhile.
#include "Contacts/Contacts_Office365Source.h"

#include "Communication_TestContacts.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;

struct Office365Peers : ::testing::Test
{
    Office365Peers() : graph("    location = /gone { return 410 '{}'; }\n"), host(graph.host)
    {
        serveFolderA(R"({"id":"a1","givenName":"Ann"})");
        graph.nginx.serve("pA2", R"({"value":[{"id":"a2","givenName":"Bo","mobilePhone":"+4917222"}],)"
                                 R"("@odata.deltaLink":")" +
                                     host + R"(/dA"})");
        // The default folder, which the folder list leaves out.
        graph.nginx.serve("v1.0/me/contacts", R"({"value":[{"id":"d1","parentFolderId":"D"}]})");
        graph.nginx.serve("v1.0/me/contactFolders", R"({"value":[{"id":"A"}]})");
        graph.nginx.serve("v1.0/me/contactfolders/D/contacts/delta",
                          R"({"value":[{"id":"d1","givenName":"Di"}],"@odata.deltaLink":")" + host + R"(/dD"})");
        graph.nginx.serve("dA", R"({"value":[{"id":"a1","@removed":{"reason":"deleted"}},{"id":"a3","surname":"Cy"}],)"
                                R"("@odata.deltaLink":")" +
                                    host + R"(/dA"})");
        graph.nginx.serve("dD", R"({"value":[],"@odata.deltaLink":")" + host + R"(/gone"})");
    }
    ~Office365Peers() override
    {
        source.reset();
        engine.run();
        std::error_code ignored;
        std::filesystem::remove(text(repository().to_native()), ignored);
    }
    void serveFolderA(const std::string& first)
    {
        graph.nginx.serve("v1.0/me/contactfolders/A/contacts/delta",
                          R"({"value":[)" + first + R"(],"@odata.nextLink":")" + host + R"(/pA2"})");
    }
    qor::filesystem2::path repository()
    {
        return Softphone::Folders::data(engine.context.getApplicationId()) / u"office365Contacts.bson";
    }
    // The folders answer in either order: the ids sorted.
    std::string stored()
    {
        std::vector<std::string> ids;
        std::stringstream all(Softphone::Communication::test::storedIds(repository()));
        for (std::string id; std::getline(all, id, ',');)
            ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        std::string out;
        for (const std::string& id : ids)
            out += (out.empty() ? "" : ",") + id;
        return out;
    }
    // The checksums question's result once answered; 0 when no answer came.
    int32_t refresh()
    {
        int32_t code = 0;
        EXPECT_TRUE(
            source->queryContactChecksums({}, ContactBlockId::allForBits(0),
                                          [&code](Source::Base*, Source::RequestResult result,
                                                  qor::auto_ptr<ContactBlockChecksums>) { code = result.code; }));
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return code != 0;
        }));
        return code;
    }

    Registrator::test::Engine engine;
    Softphone::Communication::test::GraphNginx graph;
    const std::string host;
    std::unique_ptr<Source::Office365> source;
};

TEST_F(Office365Peers, CloneThenPullThenAnExpiredLinkThenAFreshClone)
{
    graph.start(engine);
    if (HasFatalFailure())
        return;
    Softphone::OAuth::Office365AccountManager& manager = *graph.manager;
    PreferenceKeys::Office365Keys& keys = engine.context.getPreferenceKeys()->office365;
    source = std::make_unique<Source::Office365>(manager);
    ASSERT_EQ(source->loginState(), Source::signedIn);

    ASSERT_EQ(refresh(), Source::RequestResult::success);
    EXPECT_EQ(stored(), "a1,a2,d1");
    EXPECT_TRUE(keys.office365IsCloned.get());
    EXPECT_EQ(text(manager.getContactsDeltaLinks().get("A").value), host + "/dA");

    ASSERT_EQ(refresh(), Source::RequestResult::success);
    EXPECT_EQ(stored(), "a2,a3,d1");
    EXPECT_EQ(text(manager.getContactsDeltaLinks().get("D").value), host + "/gone");

    // Graph no longer knows D's link; meanwhile a2 is deleted. The links go, and the next refresh clones.
    serveFolderA(R"({"id":"a4","givenName":"Dee"})");
    graph.nginx.serve("pA2", R"({"value":[],"@odata.deltaLink":")" + host + R"(/dA"})");
    EXPECT_EQ(refresh(), Source::RequestResult::failure);
    EXPECT_EQ(manager.getContactsDeltaLinks().size(), 0);
    EXPECT_FALSE(keys.office365IsCloned.get());
    EXPECT_EQ(source->state(), Source::failed);

    ASSERT_EQ(refresh(), Source::RequestResult::success);
    EXPECT_EQ(stored(), "a4,d1") << "a2 and a3 are gone with the clone";
    EXPECT_TRUE(keys.office365IsCloned.get());
}
} // namespace
