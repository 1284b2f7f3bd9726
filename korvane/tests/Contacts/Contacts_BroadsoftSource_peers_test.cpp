// The BroadSoft directory source over the engine's agent against HTTP servers on 127.0.0.1: a python stand-in for
// the enterprise directory (pages, credentials, conditional requests, redirects, stalls) and nginx with Basic
// authentication and a redirect to another host name.
#include "Contacts/Contacts_BroadsoftSource.h"

#include "Contacts_TestScriptedAgent.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator_TestPeerEngine.h"
#include "core/qor_message_loop.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;

// Basic over plain HTTP is allowed on the loopback; the rest is the source as the engine makes it.
class PeerBroadsoft : public Source::Broadsoft
{
public:
    using Broadsoft::Broadsoft;

protected:
    void prepareRequest(qor::network::http::client_options& options) override
    {
        Broadsoft::prepareRequest(options);
        options.authentication_methods |= 1;
    }
};

bool await(const std::function<bool()>& done, int32_t seconds = 20)
{
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), seconds * 1000);
}

struct BroadsoftPeers : ::testing::Test
{
    BroadsoftPeers() { engine.context.createSettingsProviders(); }

    // The active account's XSI server and credentials.
    void account(const std::string& root)
    {
        PreferenceKeys::Settings& settings = *engine.context.getSettings();
        Registrator::test::storeAccountIn(
            settings, "a1",
            {{"broadsoft.url", root}, {"broadsoft.username", "alice"}, {"broadsoft.password", "xsi-secret"}}, {});
        settings.setActiveAccount("a1");
    }
    // The engine's settings, the request's time-out shortened.
    Source::Broadsoft::Settings settings()
    {
        Source::Broadsoft::Settings out = engine.context.getSettingsProviders()->broadsoftSettings();
        out.request.timeout = 1;
        return out;
    }
    std::pair<int32_t, int32_t> count(Source::Broadsoft& source)
    {
        std::pair<int32_t, int32_t> got{0, -1};
        EXPECT_TRUE(source.queryTotalContactCount({}, [&got](Source::Base*, Source::RequestResult result, int32_t n) {
            got = {result.code, n};
        }));
        EXPECT_TRUE(await([&] { return got.first != 0; }));
        return got;
    }
    static size_t cached(const Source::Broadsoft& source)
    {
        qor::json::value document;
        if (!qor::bson::load_file(source.cacheFilePath(), document))
            return 0;
        return size_t(document.get_dict().get("contacts").get_array().size());
    }

    Registrator::test::PeerEngine engine;
};

struct XsiStandInPeers : BroadsoftPeers
{
    qor::test::temp_folder scripts;
    qor::test::peer service{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/xsi_directory.py",
                     "{port}", scripts.root().string()},
         .package = "python3"}};

    std::string root() const { return "http://127.0.0.1:" + std::to_string(service.port()); }
    void script(qor::json::dict directory)
    {
        scripts.write("directory.json", text(qor::json::writer(directory, "").text()));
    }
    static qor::json::dict directory(int64_t entries, int64_t pageSize)
    {
        qor::json::dict out;
        out["entries"].as_int64() = entries;
        out["pageSize"].as_int64() = pageSize;
        out["user"] = "alice";
        out["password"] = "xsi-secret";
        return out;
    }
    // The recorded requests that the stand-in answered with the status.
    std::vector<qor::json::dict> requests(int64_t status = -1) const
    {
        std::vector<qor::json::dict> out;
        for (qor::json::dict& entry : Softphone::Contacts::test::jsonLines(scripts.read("requests.jsonl")))
            if (status < 0 || entry.get("status").get_int64() == status)
                out.push_back(std::move(entry));
        return out;
    }
    static std::string field(const qor::json::dict& request, const char* name)
    {
        return text(request.get(name).get_string());
    }
};

TEST_F(XsiStandInPeers, PagesWithTheAccountsCredentialsAndThenConditionally)
{
    QOR_START_PEER(service);
    account(root());
    qor::json::dict served = directory(120, 50);
    served["lastModified"].as_int64() = 1'700'000'000;
    script(served);
    PeerBroadsoft source(engine.context, [this] { return settings(); });
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    EXPECT_EQ(cached(source), 120u);

    const std::vector<qor::json::dict> pages = requests(200);
    ASSERT_EQ(pages.size(), 3u);
    const char* starts[] = {"?start=1", "?start=51", "?start=101"};
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(field(pages[i], "path"),
                  std::string("/com.broadsoft.xsi-actions/v2.0/user/alice/directories/Enterprise") + starts[i]);
        EXPECT_EQ(field(pages[i], "authorization"), "Basic YWxpY2U6eHNpLXNlY3JldA==");
        EXPECT_EQ(field(pages[i], "ifModifiedSince"), "") << "forced";
    }

    // The next download is conditional: the 304 answers from the cache.
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 120}));
    const std::vector<qor::json::dict> conditional = requests(304);
    ASSERT_EQ(conditional.size(), 1u);
    EXPECT_EQ(field(conditional[0], "ifModifiedSince"), "Tue, 14 Nov 2023 22:13:20 GMT");

    // Wrong credentials: unauthorized.
    served["password"] = "other";
    script(served);
    EXPECT_EQ(count(source).first, Source::RequestResult::unauthorized);
    EXPECT_EQ(cached(source), 120u);
}

TEST_F(XsiStandInPeers, RedirectsAndStalls)
{
    QOR_START_PEER(service);
    account(root());
    PeerBroadsoft source(engine.context, [this] { return settings(); });
    script(directory(3, 50));
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    ASSERT_EQ(cached(source), 3u);
    const size_t before = requests().size();

    // To the same server under another name: refused, and that name is never asked.
    qor::json::dict away = directory(3, 50);
    away["redirects"].as_dict()["times"].as_int64() = 1;
    away["redirects"].as_dict()["location"] =
        qor::string(("http://localhost:" + std::to_string(service.port()) + "/steal").c_str());
    script(away);
    EXPECT_EQ(count(source).first, Source::RequestResult::failure);
    for (const qor::json::dict& request : requests())
        EXPECT_EQ(field(request, "host").find("localhost"), std::string::npos) << field(request, "path");

    // To its own origin twice: the page again, and the directory arrives.
    qor::json::dict home = directory(4, 50);
    home["redirects"].as_dict()["times"].as_int64() = 2;
    home["redirects"].as_dict()["location"] = qor::string((root() + "/moved").c_str());
    script(home);
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 4}));
    EXPECT_EQ(requests(307).size(), 3u);

    // A server that stalls on page 3: the time-out fails the download and the cache stays.
    qor::json::dict stalling = directory(10, 2);
    qor::json::value stalledStart;
    stalledStart.as_int64() = 5;
    stalling["stall"].as_array().push_back(std::move(stalledStart));
    script(stalling);
    EXPECT_EQ(count(source).first, Source::RequestResult::failure);
    EXPECT_EQ(cached(source), 4u);
    EXPECT_GT(requests().size(), before);
}

TEST_F(BroadsoftPeers, NginxKeepsTheCredentialsWithTheConfiguredHost)
{
    qor::test::temp_folder work;
    const std::string users = work.path("htpasswd");
    if (qor::test::run_child({"htpasswd", "-b", "-c", "-m", users, "alice", "xsi-secret"}, work).exit_code != 0)
        work.write("htpasswd", "alice:{PLAIN}xsi-secret\n");
    const std::string path = "/com.broadsoft.xsi-actions/v2.0/user/alice/directories/Enterprise";
    qor::test::nginx_peer nginx("    access_log " + work.path("access.log") +
                                    " hosts;\n    default_type application/xml;\n"
                                    "    location /good/ {\n      auth_basic \"xsi\";\n      auth_basic_user_file " +
                                    users +
                                    ";\n    }\n    location /away/ {\n      return 307 http://localhost:$server_port"
                                    "/good$uri;\n    }\n",
                                {"127.0.0.1"}, false,
                                "  log_format hosts '$host $remote_user $status $request_uri';\n");
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    nginx.serve("good" + path,
                "<?xml version=\"1.0\"?><Enterprise><startIndex>1</startIndex><numberOfRecords>2</numberOfRecords>"
                "<totalAvailableRecords>2</totalAvailableRecords><enterpriseDirectory>"
                "<directoryDetails><userId>a</userId><firstName>Ann</firstName></directoryDetails>"
                "<directoryDetails><userId>b</userId><firstName>Bob</firstName></directoryDetails>"
                "</enterpriseDirectory></Enterprise>");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    account(root + "/good");
    PeerBroadsoft source(engine.context, [this] { return settings(); });
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    EXPECT_EQ(cached(source), 2u);

    account(root + "/away");
    EXPECT_EQ(count(source).first, Source::RequestResult::failure);
    qor::message_loop::run_for(200);
    const std::vector<std::string> lines = qor::test::access_log_lines(work.path("access.log"), 3);
    bool authorized = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("localhost"), std::string::npos) << line;
        authorized = authorized || line.find("127.0.0.1 alice 200 /good" + path + "?start=1") == 0;
    }
    EXPECT_TRUE(authorized);
    EXPECT_NE(lines.back().find(" 307 /away"), std::string::npos) << lines.back();
}
} // namespace
