// The provisioning updater on a manual clock: the due rule, the back-off and the results per channel, with the
// global channel over a scripted HTTP server and the portal channels over TLS to nothing that answers; then the three
// channels against nginx over TLS.
#include "PellomarContext_TestProbe.h"
#include "PreferenceKeys_TestSettings.h"
#include "Product_TestContext.h"
#include "Provisioning_TestHosts.h"

// The engine's provisioning helpers beside the updater: one results type serves both.
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_Helpers.h"
#include "Provisioning/Provisioning_Management.h"
#include "Provisioning/Provisioning_Updater.h"
#include "WebService/WebService_Request.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using PreferenceKeys::test::text;
using Product::test::Ground;
using Softphone::Provisioning::Result;
using Softphone::Provisioning::Results;
using Softphone::Provisioning::Updater;

// The product's context whose global request logs everything it sends.
class LoggingContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    Softphone::WebService::Request getGlobalExtProvRequest() override
    {
        Softphone::WebService::Request request = TestContext::getGlobalExtProvRequest();
        request.logging = Softphone::WebService::LogLevel::Full;
        return request;
    }
};

// Every text of the entries the recorder kept, one entry a line.
std::string everythingLogged(const qor_test::incident_recorder& log)
{
    std::string all;
    for (const qor_test::logged_entry& entry : log.entries()) {
        all += entry.origin + " " + entry.message + " " + entry.details;
        for (const auto& [name, value] : entry.attributes)
            all += " " + name + "=" + value;
        all += "\n";
    }
    return all;
}

void activateCloudAccount(Product::test::TestContext& context)
{
    qor::xml::tree account;
    ASSERT_TRUE(account.parse("<account id=\"a1\"><cloud_username>carol</cloud_username>"
                              "<cloud_password>s3cret-word</cloud_password></account>"));
    ASSERT_TRUE(context.getSettings()->addOrReplaceAccount(account));
    ASSERT_TRUE(context.getSettings()->setActiveAccount("a1"));
}

std::string json(const Results& results)
{
    return text(qor::json::writer(Softphone::Provisioning::resultsToJson(results.byChannel()), {}).text());
}

struct ProvisioningUpdater : ::testing::Test
{
    qor::test::manual_clock clock;
    Ground ground;
    LoggingContext context{ground};
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    std::vector<Result> global;
    std::vector<Result> provisioning;

    void SetUp() override
    {
        ASSERT_TRUE(context.init());
        // The exports go to a port where nothing listens.
        const std::string closed = "127.0.0.1:" + std::to_string(qor::test::free_port());
        for (qor::string* host : {&hosts.table().productionExport, &hosts.table().productionTheme,
                                  &hosts.table().betaExport, &hosts.table().betaTheme})
            *host = qor::string(Registrator::test::ref(closed));
    }
    void setGlobalUrl(const std::string& url)
    {
        context.getSettings()->setValue("globalExtProvUrl", Registrator::test::ref(url));
    }
    std::string serverUrl(const qor_test::script_server& server, const std::string& path = "/global")
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    void listen(Updater& updater)
    {
        updater.mOnGlobalProvisioningResult = [this](Result r) { global.push_back(r); };
        updater.mOnProvisioningResult = [this](Result r) { provisioning.push_back(r); };
    }
    // Runs the loop (the clock standing) until the condition holds.
    ::testing::AssertionResult pump(const std::function<bool()>& done)
    {
        return Product::test::pumpOnClock(clock, done);
    }
};

TEST_F(ProvisioningUpdater, AChannelIsDueOncePerPeriodAndAPeriodBelowOneOnlyWhenForced)
{
    qor_test::script_server server({qor_test::script_server::status("200 OK")});
    setGlobalUrl(serverUrl(server));
    Updater updater(context, 1, "ACME", "", 0, 3600, 0);
    listen(updater);

    const Results first = updater.update(false);
    EXPECT_EQ(first.provisioning, Result::NotYet) << "period 0";
    EXPECT_EQ(first.global, Result::Pending) << "the first check is due at once";
    EXPECT_EQ(first.theme, Result::NotYet);
    EXPECT_EQ(json(first), R"({"global-external-provisioning":"Pending","provisioning":"NotYet","theme":"NotYet"})")
        << "named by enumerator";
    ASSERT_TRUE(pump([&] { return !global.empty(); }));
    EXPECT_EQ(global, std::vector<Result>{Result::Success});
    const int32_t checked = updater.mLastGlobalCheck;
    EXPECT_EQ(checked, qor::time::unix_timestamp::now().value());

    clock.advance(3599s);
    const Results within = updater.update(false);
    EXPECT_EQ(within.global, Result::NotYet);
    EXPECT_EQ(json(within), R"({"global-external-provisioning":"NotYet","provisioning":"NotYet","theme":"NotYet"})");
    clock.advance(1s);
    EXPECT_EQ(updater.updateGlobalProvisioning(false), Result::Pending) << "an hour after the check";
    ASSERT_TRUE(pump([&] { return global.size() == 2; }));

    // Forced, a period of 0 downloads all the same.
    EXPECT_EQ(updater.updateProvisioning(true), Result::Pending);
    EXPECT_EQ(updater.updateTheme(true), Result::Pending);
    ASSERT_TRUE(pump([&] { return !provisioning.empty(); }));
    EXPECT_EQ(provisioning, std::vector<Result>{Result::Failure}) << "nothing answered";
}

TEST_F(ProvisioningUpdater, ARunningDownloadIsBusyEvenWhenForced)
{
    qor_test::script_server::reply held = qor_test::script_server::status("200 OK");
    held.await_release = true;
    qor_test::script_server server({held});
    setGlobalUrl(serverUrl(server));
    // The provisioning export reaches a server that never completes the handshake.
    hosts.table().productionExport = qor::string(Registrator::test::ref("127.0.0.1:" + std::to_string(server.port())));
    Updater updater(context, 1, "ACME", "", 3600, 3600, 3600);
    listen(updater);
    ASSERT_EQ(updater.updateGlobalProvisioning(false), Result::Pending);
    ASSERT_EQ(updater.updateProvisioning(false), Result::Pending);
    EXPECT_TRUE(updater.isBusy());
    const Results again = updater.update(true);
    EXPECT_EQ(again.global, Result::Busy);
    EXPECT_EQ(again.provisioning, Result::Busy);
    EXPECT_EQ(json(again), R"({"global-external-provisioning":"Busy","provisioning":"Busy","theme":"Pending"})");
    server.release();
    ASSERT_TRUE(pump([&] { return !global.empty(); }));
    updater.cancel();
    EXPECT_FALSE(updater.isBusy());
    clock.run_ready();
    EXPECT_TRUE(provisioning.empty()) << "cancelled downloads report nothing";
}

TEST_F(ProvisioningUpdater, AFailureRestsTheChannelForItsRetryDelayUnlessForced)
{
    qor_test::script_server server(
        {qor_test::script_server::status("503 Busy\r\nRetry-After: 600"), qor_test::script_server::status("200 OK")});
    setGlobalUrl(serverUrl(server));
    Updater updater(context, 1, "ACME", "", 0, 60, 0);
    listen(updater);
    ASSERT_EQ(updater.updateGlobalProvisioning(false), Result::Pending);
    ASSERT_TRUE(pump([&] { return !global.empty(); }));
    EXPECT_EQ(global, std::vector<Result>{Result::Failure});

    clock.advance(599s);
    EXPECT_EQ(updater.updateGlobalProvisioning(false), Result::NotYet) << "resting past its period";
    clock.advance(2s);
    EXPECT_EQ(updater.updateGlobalProvisioning(false), Result::Pending);
    ASSERT_TRUE(pump([&] { return global.size() == 2; }));
    EXPECT_EQ(global.back(), Result::Success);

    // Forced during a rest.
    qor_test::script_server refusing({qor_test::script_server::status("503 Busy\r\nRetry-After: 600")});
    setGlobalUrl(serverUrl(refusing));
    EXPECT_EQ(updater.updateGlobalProvisioning(true), Result::Pending);
    ASSERT_TRUE(pump([&] { return global.size() == 3; }));
    EXPECT_EQ(updater.updateGlobalProvisioning(false), Result::NotYet);
    EXPECT_EQ(updater.updateGlobalProvisioning(true), Result::Pending);
    ASSERT_TRUE(pump([&] { return global.size() == 4; }));
}

TEST_F(ProvisioningUpdater, AnErrorStatusCountsAsACheckAndNoAnswerDoesNot)
{
    qor_test::script_server server({qor_test::script_server::status("500 Oops")});
    setGlobalUrl(serverUrl(server));
    Updater updater(context, 1, "ACME", "", 0, 3600, 0);
    listen(updater);
    ASSERT_EQ(updater.updateGlobalProvisioning(false), Result::Pending);
    ASSERT_TRUE(pump([&] { return !global.empty(); }));
    EXPECT_EQ(global, std::vector<Result>{Result::Failure});
    EXPECT_EQ(updater.mLastGlobalCheck, qor::time::unix_timestamp::now().value());

    clock.advance(7200s);
    setGlobalUrl("http://127.0.0.1:" + std::to_string(qor::test::free_port()) + "/global");
    const int32_t before = updater.mLastGlobalCheck;
    ASSERT_EQ(updater.updateGlobalProvisioning(false), Result::Pending);
    ASSERT_TRUE(pump([&] { return global.size() == 2; }));
    EXPECT_EQ(global.back(), Result::Failure);
    EXPECT_EQ(updater.mLastGlobalCheck, before) << "no answer, no check";
    EXPECT_GT(updater.mGlobalRetryAt, qor::time::absolute_time::now());
}

TEST_F(ProvisioningUpdater, WithoutAGlobalRequestTheChannelIsNotAvailable)
{
    Updater updater(context, 1, "ACME", "", 0, 3600, 0);
    EXPECT_EQ(updater.updateGlobalProvisioning(false), Result::NotAvailable);
    EXPECT_EQ(updater.updateGlobalProvisioning(true), Result::NotAvailable);
    EXPECT_EQ(json(updater.update(true)),
              R"({"global-external-provisioning":"NotAvailable","provisioning":"Pending","theme":"Pending"})");
}

TEST_F(ProvisioningUpdater, TheGlobalRequestNamesTheActiveAccountButSendsItsPasswordOverTlsOnly)
{
    activateCloudAccount(context);
    qor_test::script_server server({qor_test::script_server::status("200 OK")});
    setGlobalUrl(serverUrl(server, "/global?u=%username%&password=%password%&cu=%cloud_username%&cp=%cloud_password%"));
    qor_test::incident_recorder log;
    Updater updater(context, 1, "ACME", "", 0, 3600, 0);
    listen(updater);
    ASSERT_EQ(updater.updateGlobalProvisioning(true), Result::Pending);
    ASSERT_TRUE(pump([&] { return !global.empty(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line, "GET /global?u=carol&password=*****&cu=carol&cp=***** HTTP/1.1");
    const std::string logged = everythingLogged(log);
    EXPECT_EQ(logged.find("s3cret-word"), std::string::npos) << logged;
    EXPECT_NE(logged.find("carol"), std::string::npos) << "the request was logged";
}

// nginx over TLS serves the three channels; its log shows what each request asked.
struct ProvisioningUpdaterPeers : ::testing::Test
{
    Ground ground;
    LoggingContext context{ground};
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    std::string accessLog = ground.home.path("access.log");
    qor::test::nginx_peer nginx{"    access_log " + accessLog +
                                    " requests;\n"
                                    "    location = /global { default_type text/xml; return 200 \"<global/>\"; }\n",
                                {"127.0.0.1"},
                                true,
                                "  log_format requests '$request $status';\n"};
};

TEST_F(ProvisioningUpdaterPeers, TheThreeChannelsDownloadTheThemeForTheProvisioningCodeAndTheAccountsCredentials)
{
    ASSERT_TRUE(context.init());
    ASSERT_TRUE(nginx.made());
    ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, ground.home, {"localhost"}));
    context.getAgentContext().set_certificate_store(qor::test::store_trusting(ground.home.read("ca.pem")));
    const std::string host = "localhost:" + std::to_string(nginx.port());
    for (qor::string* entry : {&hosts.table().productionExport, &hosts.table().productionTheme})
        *entry = qor::string(Registrator::test::ref(host));
    nginx.serve("export/features/production/ACME/desktop", "<features/>");
    nginx.serve("export/assets-store/desktop_theme/ACME", "theme archive");
    QOR_START_PEER(nginx.peer());
    activateCloudAccount(context);
    context.getSettings()->setValue(
        "globalExtProvUrl", Registrator::test::ref("https://" + host + "/global?user=%username%&password=%password%"));

    qor_test::incident_recorder log;
    Updater updater(context, 1, "ACME", "", 3600, 3600, 3600);
    std::vector<Result> provisioning, global, theme;
    qor::filesystem2::path archive;
    updater.mOnProvisioningResult = [&](Result r) { provisioning.push_back(r); };
    updater.mOnGlobalProvisioningResult = [&](Result r) { global.push_back(r); };
    updater.mOnThemeResult = [&](const qor::filesystem2::path& file, Result r) {
        archive = file;
        theme.push_back(r);
    };
    const Results started = updater.update(false);
    EXPECT_EQ(json(started),
              R"({"global-external-provisioning":"Pending","provisioning":"Pending","theme":"Pending"})");
    ASSERT_TRUE(qor::test::pump_until([&] { return !provisioning.empty() && !global.empty() && !theme.empty(); }))
        << nginx.peer().output();
    EXPECT_EQ(provisioning, std::vector<Result>{Result::Success});
    EXPECT_EQ(global, std::vector<Result>{Result::Success});
    EXPECT_EQ(theme, std::vector<Result>{Result::Success});
    EXPECT_EQ(text(archive.to_native()), text(Softphone::Provisioning::tempThemeArchivePath().to_native()));
    EXPECT_EQ(qor::test::read_file(text(archive.to_native())), "theme archive");
    EXPECT_EQ(qor::test::read_file(text(Softphone::Provisioning::tempGlobalProvisioningPath().to_native())),
              "<global/>");
    EXPECT_EQ(json(updater.update(false)),
              R"({"global-external-provisioning":"NotYet","provisioning":"NotYet","theme":"NotYet"})");

    std::vector<std::string> lines = qor::test::access_log_lines(accessLog, 3);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "GET /export/assets-store/desktop_theme/ACME HTTP/1.1 200",
                         "GET /export/features/production/ACME/desktop?clientVersion=1 HTTP/1.1 200",
                         "GET /global?user=carol&password=s3cret-word HTTP/1.1 200",
                     }));
    qor::message_loop::run_for(20);
    const std::string logged = everythingLogged(log);
    const size_t at = logged.find("s3cret-word");
    EXPECT_EQ(at, std::string::npos) << logged.substr(at == std::string::npos ? 0 : logged.rfind('\n', at) + 1, 600);
}
} // namespace
