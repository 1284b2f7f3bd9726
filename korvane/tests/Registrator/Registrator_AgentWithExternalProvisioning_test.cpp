#include "Registrator_TestEngine.h"

#include "Mergeable/Mergeable_Merge.h"
#include "Registrator/Registrator_Agent.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using qor_test::script_server;
using Softphone::Provisioning::Result;
using namespace std::chrono_literals;

constexpr const char* lastModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr int32_t lastModified = 784111777;

script_server::reply answer(const std::string& status, const std::string& body = "", const std::string& headers = "")
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

std::string document(const std::string& account)
{
    return "<provisioning><account>" + account + "</account></provisioning>";
}

struct ExternalProvisioning : ::testing::Test
{
    // The account over the factory's defaults, so that it passes validation as a real one does; its own values
    // come from provisioning, as a real account's do.
    std::unique_ptr<Agent> makeAgent(Values values, const std::vector<std::string>& children = {})
    {
        if (std::none_of(values.begin(), values.end(), [](const auto& value) { return value.first == "title"; }))
            values.emplace_back("title", "Title");
        const Softphone::Account::Xml given = engine.storeAccount("a1", values, children);
        Softphone::Account::Xml full(engine.context.getAccountFactory().getDefaults(Softphone::Account::Type::sip));
        full.attributes = given.attributes;
        for (const qor::xml::tree& child : given.children)
            Softphone::Mergeable::mergeTree(full, child, Softphone::Mergeable::Source::provisioning(),
                                            Softphone::Mergeable::Filter::AllAllowed());
        EXPECT_TRUE(engine.settings().addOrReplaceAccount(full));
        return std::make_unique<Agent>(engine.context, qor::array_const_ref<char>("a1"), &engine.controller,
                                       storedAccount(), &engine.presence);
    }
    Account storedAccount()
    {
        return Account(Softphone::Account::Xml(*engine.settings().findAccount("a1")), engine.settings());
    }
    Values webAccount(const script_server& server, Values more = {})
    {
        more.emplace_back("extProvUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/prov");
        return more;
    }
    // The stored account's property and the source that wrote it.
    std::string stored(const char* key)
    {
        const qor::xml::tree& child = engine.settings().findAccount("a1")->children.get(key);
        return text(child.text) + "|" + text(child.attributes.get("source").value);
    }
    // Runs checks until the agent has a result to apply or its run ended, the network answering meanwhile.
    void settle(AgentWithExternalProvisioning& feature, size_t requests, const script_server& server)
    {
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return server.requests().size() >= requests && !feature.isRunning();
        }));
    }
    qor::auto_ptr<AgentWithExternalProvisioning::RequestHandle> request(AgentWithExternalProvisioning& feature)
    {
        return feature.requestExternalProvisioning(
            AgentWithExternalProvisioning::Completion([this](Result result) { results.push_back(result); }));
    }

    Engine engine;
    std::vector<Result> results;
};

// The suite of its tests that start real programs, which ctest labels peer.
using ExternalProvisioningPeers = ExternalProvisioning;

TEST_F(ExternalProvisioning, AFreshAccountProvisionsAtItsFirstCheckAndTheDocumentIsApplied)
{
    script_server server(
        {answer("200 OK", document("<title>Provisioned</title><expires>120</expires>"),
                std::string("Content-Type: application/xml\r\nLast-Modified: ") + lastModifiedText + "\r\n")});
    auto agent = makeAgent(webAccount(server, {{"title", "Mine"}}));
    AgentWithExternalProvisioning& feature = *agent;
    auto handle = request(feature);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(request(feature)) << "one request at a time";
    agent->periodicCheck();
    settle(feature, 1, server);
    ASSERT_TRUE(feature.hasPendingResult());
    EXPECT_EQ(feature.successCount(), 1);
    EXPECT_EQ(server.requests().at(0).header("If-Modified-Since"), "<none>");

    const int64_t before = qor::time::unix_seconds_now();
    agent->periodicCheck();
    EXPECT_EQ(results, std::vector<Result>({Result::Applied}));
    EXPECT_FALSE(feature.hasPendingResult());
    EXPECT_EQ(stored("title"), "Provisioned|extProv");
    EXPECT_EQ(stored("expires"), "120|extProv");
    EXPECT_EQ(stored("lastExtProvMod"), std::to_string(lastModified) + "|system");
    EXPECT_GE(std::stoll(stored("lastExtProvDate")), before);
    EXPECT_EQ(engine.controller.updateAllCalls, 1);

    // Without an interval nothing runs again.
    engine.advance(3600s);
    agent->periodicCheck();
    qor::message_loop::run_for(50);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ExternalProvisioning, NotModifiedMovesOnlyTheDate)
{
    script_server server({answer("304 Not Modified")});
    auto agent = makeAgent(webAccount(server, {{"title", "Mine"}, {"lastExtProvMod", std::to_string(lastModified)}}));
    auto handle = request(*agent);
    agent->periodicCheck();
    settle(*agent, 1, server);
    EXPECT_EQ(server.requests().at(0).header("If-Modified-Since"), lastModifiedText);
    EXPECT_EQ(results, std::vector<Result>({Result::NotModified}));
    EXPECT_EQ(stored("title"), "Mine|provisioning");
    EXPECT_EQ(stored("lastExtProvMod"), std::to_string(lastModified) + "|provisioning");
    EXPECT_EQ(stored("lastExtProvDate").substr(stored("lastExtProvDate").find('|')), "|system");
    EXPECT_EQ(engine.controller.updateAllCalls, 0);
    EXPECT_EQ(agent->successCount(), 1);
}

TEST_F(ExternalProvisioning, TheScheduleOfRunsAndBackOffs)
{
    // Each phase: the server's answer, then what the checks after each step of the clock send.
    struct Step
    {
        std::chrono::seconds advance;
        size_t requests;
    };
    struct Case
    {
        const char* name;
        script_server::reply reply;
        Values values;
        std::vector<Step> steps;
    };
    // The connection reset before any byte of an answer.
    script_server::reply noResponse;
    noResponse.reset = true;
    const std::vector<Case> cases = {
        {"5xx backs off an hour", answer("503 Busy"), {}, {{0s, 1}, {3599s, 1}, {1s, 2}}},
        {"4xx backs off an hour", answer("404 Not Found"), {}, {{0s, 1}, {3599s, 1}, {1s, 2}}},
        {"no response backs off an hour", noResponse, {}, {{0s, 1}, {3599s, 1}, {1s, 2}}},
        {"3xx backs off a minute", answer("302 Found"), {}, {{0s, 1}, {5s, 1}, {54s, 1}, {1s, 2}}},
        {"10 s counts as 30", answer("304 Not Modified"), {{"extProvInterval", "10"}}, {{0s, 1}, {30s, 1}, {1s, 2}}},
        {"no interval, no rerun", answer("304 Not Modified"), {}, {{0s, 1}, {7200s, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server server({c.reply});
        auto agent = makeAgent(webAccount(server, c.values));
        for (const Step& step : c.steps) {
            engine.advance(step.advance);
            const size_t before = server.requests().size();
            agent->periodicCheck();
            if (step.requests > before) {
                EXPECT_TRUE(qor::test::pump_until([&] {
                    engine.run();
                    return server.requests().size() >= step.requests && !agent->isRunning();
                }));
            }
            EXPECT_EQ(server.requests().size(), step.requests) << step.advance.count();
        }
    }
}

TEST_F(ExternalProvisioning, ARequestOverridesTheBackOffAndEveryRequestEnds)
{
    script_server server({answer("500 Broken")});
    auto agent = makeAgent(webAccount(server));
    agent->periodicCheck();
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1 && !agent->isRunning(); }));
    auto handle = request(*agent);
    agent->periodicCheck();
    settle(*agent, 2, server);
    EXPECT_EQ(results, std::vector<Result>({Result::Failure}));
    EXPECT_FALSE(agent->hasPendingRequest());

    // A dropped handle: the run goes on unheard.
    request(*agent).reset();
    agent->periodicCheck();
    settle(*agent, 3, server);
    EXPECT_EQ(results.size(), 1u);

    // Requests that no run can answer end at the next check.
    struct Case
    {
        const char* name;
        Values values;
        bool imported;
    };
    const Case cases[] = {
        {"no URL", {}, false},
        {"imported", webAccount(server), true},
        {"too short for a script", {{"extProvUrl", "lua:/"}}, false},
    };
    for (const Case& c : cases) {
        results.clear();
        engine.storeAccount("a1", c.values);
        if (c.imported) {
            Softphone::Account::Xml element(*engine.settings().findAccount("a1"));
            element.setImported(true);
            engine.settings().addOrReplaceAccount(element);
        }
        auto other = std::make_unique<Agent>(engine.context, qor::array_const_ref<char>("a1"), &engine.controller,
                                             storedAccount(), &engine.presence);
        auto waiting = request(*other);
        other->periodicCheck();
        qor::message_loop::run_for(20);
        engine.run();
        EXPECT_EQ(results, std::vector<Result>({Result::Failure})) << c.name;
        EXPECT_TRUE(request(*other)) << c.name << ": the next request is taken";
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ExternalProvisioning, RefusedDocumentsAndDocumentsThatWait)
{
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    script_server server({answer("200 OK", document("<expires>10</expires>")),
                          answer("200 OK", "<provisioning><nothing/></provisioning>"),
                          answer("200 OK", document("<title>Later</title>"))});
    auto agent = makeAgent(webAccount(
        server, {{"password", "secret-one"},
                 {"clientCertificate", "-----BEGIN PRIVATE KEY-----\nsecret-two\n-----END PRIVATE KEY-----\n"}}));
    auto first = request(*agent);
    agent->periodicCheck();
    settle(*agent, 1, server);
    agent->periodicCheck();
    EXPECT_EQ(results, std::vector<Result>({Result::AppliedWithErrors}));
    EXPECT_EQ(stored("lastExtProvDate"), "|");
    EXPECT_EQ(stored("expires"), "600|default");
    bool logged = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        if (entry.message.rfind("FAILED validation for account field expires", 0) != 0)
            continue;
        logged = true;
        EXPECT_EQ(entry.message.find("secret-one"), std::string::npos) << "the password stays out of the log";
        EXPECT_EQ(entry.message.find("secret-two"), std::string::npos) << "and so does the client's private key";
    }
    EXPECT_TRUE(logged);

    // An answer without an account element.
    auto second = request(*agent);
    agent->periodicCheck();
    settle(*agent, 2, server);
    EXPECT_EQ(results.back(), Result::Failure);

    // A result waits while the application holds provisioning back.
    auto third = request(*agent);
    engine.context.appliesProvisioning = false;
    agent->periodicCheck();
    settle(*agent, 3, server);
    agent->periodicCheck();
    agent->periodicCheck();
    EXPECT_TRUE(agent->hasPendingResult());
    EXPECT_EQ(results.size(), 2u);
    engine.context.appliesProvisioning = true;
    agent->periodicCheck();
    EXPECT_EQ(results.back(), Result::Applied);
    EXPECT_EQ(stored("title"), "Later|extProv");
    EXPECT_EQ(server.requests().size(), 3u) << "no run while a result waited";
}

// A provisioned busy-lamp list becomes the "extProv" sources of the account's own entries, which keep their other
// sources, and the list is written as the system's.
TEST_F(ExternalProvisioning, ABusyLampListIsSynchronisedIntoTheAccountsEntries)
{
    script_server server(
        {answer("200 OK", document("<blf><uri>sip:1@example.com</uri></blf>"), "Content-Type: application/xml\r\n")});
    auto agent = makeAgent(
        webAccount(server),
        {"<blf><entry><uri>sip:2@example.com</uri><sources><source type=\"qd\" id=\"q1\"/></sources></entry></blf>"});
    auto handle = request(*agent);
    agent->periodicCheck();
    settle(*agent, 1, server);
    agent->periodicCheck();
    EXPECT_EQ(results, std::vector<Result>({Result::Applied}));
    const qor::xml::tree& blf = engine.settings().findAccount("a1")->children.get("blf");
    EXPECT_EQ(text(blf.attributes.get("source").value), "system");
    std::vector<std::string> entries;
    for (const qor::xml::tree& entry : blf.children) {
        std::string sources;
        for (const qor::xml::tree& source : entry.children.get("sources").children)
            sources += " " + text(source.attributes.get("type").value);
        entries.push_back(text(entry.children.get("uri").text) + sources);
    }
    EXPECT_EQ(entries, std::vector<std::string>({"sip:2@example.com qd", "sip:1@example.com extProv"}));
}

TEST_F(ExternalProvisioning, ScriptsOfTheInstallation)
{
    qor::test::temp_folder bundle;
    std::filesystem::create_directories(bundle / "scripts");
    bundle.write("scripts/prov.lua", "function extProv() return { title = { value = account.username.value .. "
                                     "' provisioned', priority = '30' }, username = { value = 'x' } } end");
    bundle.write("scripts/broken.lua", "function extProv( end");
    bundle.write("secret.lua", "function extProv() return { title = { value = 'escaped', priority = '99' } } end");
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(bundle.root()));

    auto agent = makeAgent({{"extProvUrl", "lua://prov.lua/anything"}, {"title", "Mine"}});
    agent->periodicCheck();
    EXPECT_EQ(agent->successCount(), 1) << "the script ran at once, its result applied in the same check";
    EXPECT_FALSE(agent->hasPendingResult());
    EXPECT_EQ(stored("title"), "alice provisioned|extProv") << "the script's priority, tagged as external";
    EXPECT_EQ(text(engine.settings().findAccount("a1")->children.get("title").attributes.get("priority").value), "30");
    EXPECT_EQ(stored("username"), "x|extProv") << "an entry without a priority takes the external source's";

    for (const char* url : {"lua://broken.lua", "lua://../secret.lua", "lua://..%2fsecret.lua", "lua://missing.lua"}) {
        results.clear();
        auto other = makeAgent({{"extProvUrl", url}, {"title", "Mine"}});
        auto handle = request(*other);
        other->periodicCheck();
        EXPECT_EQ(results, std::vector<Result>({Result::Failure})) << url;
        EXPECT_FALSE(other->hasPendingResult()) << url;
        EXPECT_EQ(stored("title"), "Mine|provisioning") << url;
    }
    Softphone::Folders::overrideBundle({});
}

TEST_F(ExternalProvisioning, TheBroadsoftDeviceProfile)
{
    const std::string configuration =
        "<config><protocols><sip><credentials><username>4000</username><password>pw</password></credentials>"
        "<domain>bsft.example.com</domain><transports type='tcp'/></sip></protocols></config>";
    script_server files({answer("200 OK", configuration,
                                std::string("Content-Type: text/xml\r\nLast-Modified: ") + lastModifiedText + "\r\n"),
                         answer("304 Not Modified")});
    script_server xsi({answer("200 OK", "<AccessDevices><accessDevice><deviceType>Other</deviceType></accessDevice>"
                                        "<accessDevice><deviceType>Desk</deviceType><deviceTypeUrl>http://127.0.0.1:" +
                                            std::to_string(files.port()) +
                                            "/files/</deviceTypeUrl></accessDevice></AccessDevices>")});
    const std::string root = "http://127.0.0.1:" + std::to_string(xsi.port()) + "/xsi";
    auto agent = makeAgent({{"extProvUrl", root},
                            {"extProvType", "bsft"},
                            {"bsftDeviceProfile", "Desk"},
                            {"bsftConfigFileName", "desk.xml"},
                            {"extProvAuthUsername", "%account[username]%"},
                            {"extProvAuthPassword", "secret"}});
    auto handle = request(*agent);
    agent->periodicCheck();
    settle(*agent, 1, files);
    ASSERT_TRUE(agent->hasPendingResult());
    agent->periodicCheck();
    EXPECT_EQ(results, std::vector<Result>({Result::Applied}));
    EXPECT_EQ(xsi.requests().at(0).line, "GET /xsi/com.broadsoft.xsi-actions/v2.0/user/alice/profile/device HTTP/1.1");
    EXPECT_EQ(files.requests().at(0).line, "GET /files/desk.xml HTTP/1.1");
    EXPECT_EQ(stored("username"), "4000|extProv");
    EXPECT_EQ(stored("host"), "bsft.example.com|extProv");
    EXPECT_EQ(stored("transport"), "tcp|extProv");
    EXPECT_EQ(stored("broadsoft.url"), root + "|extProv");
    EXPECT_EQ(stored("broadsoft.username"), "alice|extProv");
    EXPECT_EQ(stored("lastExtProvMod"), std::to_string(lastModified) + "|system");

    // The next run asks for the file only if it changed.
    auto again = request(*agent);
    agent->periodicCheck();
    settle(*agent, 2, files);
    EXPECT_EQ(results.back(), Result::NotModified);
    EXPECT_EQ(files.requests().at(1).header("If-Modified-Since"), lastModifiedText);

    // A server that refuses: a failure, then an hour without runs.
    script_server refusing({answer("403 Forbidden")});
    results.clear();
    auto refused =
        makeAgent({{"extProvUrl", "http://127.0.0.1:" + std::to_string(refusing.port())}, {"extProvType", "bsft"}});
    auto asked = request(*refused);
    refused->periodicCheck();
    settle(*refused, 1, refusing);
    EXPECT_EQ(results, std::vector<Result>({Result::Failure}));
    engine.advance(3599s);
    refused->periodicCheck();
    qor::message_loop::run_for(20);
    EXPECT_EQ(refusing.requests().size(), 1u);
}

// Against nginx, which answers If-Modified-Since only for the exact time it sent.
TEST_F(ExternalProvisioningPeers, AgainstARealWebServer)
{
    qor::test::temp_folder logs;
    qor::test::nginx_peer nginx("    access_log " + logs.path("access.log") +
                                    " plain;\n    if_modified_since exact;\n    default_type application/xml;\n",
                                {"127.0.0.1"}, false, "  log_format plain '$request_uri $status';\n");
    const int64_t first = 1'700'000'000;
    nginx.serve("prov.xml", document("<title>From nginx</title>"), first);
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    auto agent = makeAgent({{"extProvUrl", root + "/prov.xml"}});
    auto accessLog = [&] { return qor::test::access_log_lines(logs / "access.log", 0); };
    auto run = [&](size_t requests) {
        auto handle = request(*agent);
        agent->periodicCheck();
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return accessLog().size() >= requests && !agent->isRunning();
        }));
        agent->periodicCheck();
    };

    run(1);
    EXPECT_EQ(results, std::vector<Result>({Result::Applied}));
    EXPECT_EQ(stored("title"), "From nginx|extProv");
    EXPECT_EQ(stored("lastExtProvMod"), std::to_string(first) + "|system");

    run(2);
    EXPECT_EQ(results.back(), Result::NotModified);
    const std::string date = stored("lastExtProvDate");

    nginx.serve("prov.xml", document("<title>Changed</title>"), first + 60);
    run(3);
    EXPECT_EQ(results.back(), Result::Applied);
    EXPECT_EQ(stored("title"), "Changed|extProv");
    EXPECT_EQ(stored("lastExtProvMod"), std::to_string(first + 60) + "|system");
    EXPECT_EQ(accessLog(), std::vector<std::string>({"/prov.xml 200", "/prov.xml 304", "/prov.xml 200"}));

    // A missing document: a failure, then nothing more within the hour.
    results.clear();
    auto missing = makeAgent({{"extProvUrl", root + "/missing.xml"}});
    missing->periodicCheck();
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return accessLog().size() == 4 && !missing->isRunning();
    }));
    for (const std::chrono::seconds step : {5s, 600s, 2994s}) {
        engine.advance(step);
        missing->periodicCheck();
    }
    qor::message_loop::run_for(50);
    EXPECT_EQ(accessLog().size(), 4u);
    engine.advance(1s);
    missing->periodicCheck();
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return accessLog().size() == 5 && !missing->isRunning();
    }));
    EXPECT_EQ(accessLog().back(), "/missing.xml 404");
}
} // namespace
