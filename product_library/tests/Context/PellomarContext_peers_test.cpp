// The product context's reprovisioning against nginx over TLS, on a manual clock: the first periodic step downloads
// and applies the provisioning, global provisioning and theme exports, a changed export is applied at the next due
// step, and a busy portal's Retry-After keeps its channel quiet.
#include "PellomarContext_TestProbe.h"
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"
#include "Provisioning_TestHosts.h"
#include "Provisioning_TestPortal.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_Files.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using PreferenceKeys::test::text;
using Product::test::Ground;
using Softphone::Provisioning::Result;

std::string featuresDocument(const std::string& name)
{
    return "<doc><modifications><prefKeys><callKitDisplayName>" + name +
           "</callKitDisplayName></prefKeys></modifications></doc>";
}

struct PellomarContextPeers : ::testing::Test
{
    qor::test::manual_clock clock;
    Ground ground;
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    std::string accessLog = ground.home.path("access.log");
    qor::test::nginx_peer nginx{"    access_log " + accessLog +
                                    " requests;\n"
                                    "    location = /global { default_type text/xml; return 200 \"<global/>\"; }\n"
                                    "    location = /export/features/production/BUSY/desktop {\n"
                                    "        add_header Retry-After 600 always; return 503;\n    }\n",
                                {"127.0.0.1"},
                                true,
                                "  log_format requests '$request $status';\n"};
    std::unique_ptr<Product::test::ProbeContext> context;
    int told = 0;

    // A context provisioned with the code, every channel hourly, the global service at nginx.
    ::testing::AssertionResult start(const std::string& code)
    {
        context = std::make_unique<Product::test::ProbeContext>(ground);
        qor::xml::tree document;
        if (!document.parse(Registrator::test::ref(
                "<doc><modifications><prefKeys><provCode>" + code +
                "</provCode><vqWebPortalType>production</vqWebPortalType>"
                "<cloudReprovisioningPeriod>3600</cloudReprovisioningPeriod>"
                "<cloudGlobalReprovisioningPeriod>3600</cloudGlobalReprovisioningPeriod>"
                "<cloudReThemingPeriod>3600</cloudReThemingPeriod></prefKeys></modifications></doc>")) ||
            !context->init(document))
            return ::testing::AssertionFailure() << "the context did not start";
        context->getSettings()->setValue(
            "globalExtProvUrl",
            Registrator::test::ref("https://localhost:" + std::to_string(nginx.port()) + "/global"));
        context->addProvisioningResultObserver(
            this, Product::test::ProbeContext::ResultsCallback([this](Softphone::Provisioning::Results) { ++told; }));
        return Product::test::pointPortalAtNginx(nginx, ground.home, context->getAgentContext(), hosts);
    }
    std::string displayName() const { return text(context->getSettings()->findKey("callKitDisplayName")->getString()); }
    // The requests nginx logged for the path so far.
    int requestsFor(const std::string& path) const
    {
        const std::string all = qor::test::read_file(accessLog);
        int count = 0;
        for (size_t at = all.find(path); at != std::string::npos; at = all.find(path, at + 1))
            ++count;
        return count;
    }
};

TEST_F(PellomarContextPeers, TheFirstStepAppliesTheExportsAndAChangedOneArrivesAtTheNextDueStep)
{
    const std::string features = "export/features/production/ACME/desktop";
    nginx.serve(features, featuresDocument("First"), qor::time::unix_timestamp::now().value() - 100);
    nginx.serve("export/assets-store/desktop_theme/ACME", "theme archive");
    ASSERT_TRUE(start("Acme?john"));
    QOR_START_PEER(nginx.peer());

    clock.advance(5s);
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] { return told == 1; })) << nginx.peer().output();
    const Softphone::Provisioning::Results results = context->provisioningResults();
    EXPECT_EQ(results.provisioning, Result::Applied);
    EXPECT_EQ(results.global, Result::Applied);
    EXPECT_EQ(results.theme, Result::Applied);
    EXPECT_EQ(displayName(), "First") << "the document's key reached the settings";
    ASSERT_FALSE(context->globals.empty());
    EXPECT_EQ(context->globals.back(), "<global/>");
    const std::string archive = text(Softphone::Provisioning::tempThemeArchivePath().to_native());
    EXPECT_EQ(context->themeFiles, std::vector<std::string>{"ACME " + archive});
    EXPECT_FALSE(std::filesystem::exists(archive)) << "the archive goes once handed on";

    // The portal changes the document; the channel asks again an hour after it applied the first.
    nginx.serve(features, featuresDocument("Second"), qor::time::unix_timestamp::now().value());
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] { return requestsFor("/" + features) == 1; }));
    clock.advance(3590s);
    EXPECT_EQ(requestsFor("/" + features), 1) << "not due within the hour";
    clock.advance(10s);
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] { return told == 2; })) << nginx.peer().output();
    EXPECT_EQ(displayName(), "Second");
    EXPECT_EQ(context->provisioningResults().provisioning, Result::Applied);
    EXPECT_TRUE(Product::test::pumpOnClock(clock, [&] { return requestsFor("/" + features) == 2; }));
}

TEST_F(PellomarContextPeers, ABusyPortalKeepsTheChannelQuietForItsRetryAfter)
{
    ASSERT_TRUE(start("Busy"));
    QOR_START_PEER(nginx.peer());
    const std::string features = "/export/features/production/BUSY/desktop";

    clock.advance(5s);
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] {
        return context->provisioningResults().provisioning == Result::Failure;
    })) << nginx.peer().output();
    EXPECT_TRUE(Product::test::pumpOnClock(
        clock, [&] { return requestsFor(features + "?clientVersion=1 HTTP/1.1 503") == 1; }));
    clock.advance(590s);
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] { return !context->getProvisioningUpdater()->isBusy(); }));
    EXPECT_EQ(requestsFor(features), 1) << "quiet while the portal asked for rest";
    clock.advance(15s);
    ASSERT_TRUE(Product::test::pumpOnClock(clock, [&] { return requestsFor(features) == 2; }))
        << "asked again once the rest is over";
}
} // namespace
