// The portal downloader over a scripted HTTP server on 127.0.0.1: its answers, its states and its one result.
#include "PreferenceKeys_TestSettings.h"

#include "Download/Downloader_CacheManager.h"
#include "Provisioning/Provisioning_PortalDownloader.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;
using Softphone::Downloader::CacheManager;
using Softphone::Downloader::Response;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
using Softphone::Provisioning::PortalDownloader;

qor::shared_ptr<CacheManager> testCache;

// What one downloader's callbacks heard, in order.
struct Heard
{
    std::vector<std::string> events;

    PortalDownloader::ResultCallback results(const std::string& tag = "")
    {
        return [this, tag](DownloaderResult::Type result) {
            events.push_back(tag + (result == DownloaderResult::Success ? "Success" : "ErrorDownloadingTheme"));
        };
    }
    PortalDownloader::StateCallback states(const std::string& tag = "")
    {
        return [this, tag](DownloaderState state) {
            static const char* const names[] = {"Idle", "Downloading", "Finished"};
            events.push_back(tag + names[int32_t(state)]);
        };
    }
};

struct PortalDownloaderScripted : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    Heard heard;
    std::vector<float> progress;

    void SetUp() override
    {
        testCache = qor::make_shared<CacheManager>(pathOf(home / "cache"), pathOf(home / "cache" / "cacheInfo.xml"));
        CacheManager::setProcessLookup([] { return testCache; });
    }
    void TearDown() override
    {
        CacheManager::setProcessLookup(nullptr);
        testCache = {};
    }
    std::string url(const qor_test::script_server& server, const std::string& path = "/export") const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    PortalDownloader make(const std::string& address)
    {
        return PortalDownloader(communicator, qor::array_const_ref<char>(address.c_str()),
                                pathOf(home / "Temp" / "provisioning.xml"));
    }
    bool start(PortalDownloader& downloader, bool fresh = true)
    {
        return downloader.start(
            heard.results(), [this](float f) { progress.push_back(f); }, heard.states(), fresh);
    }
    // Until the result came, then what is posted after it.
    ::testing::AssertionResult finish(PortalDownloader& downloader)
    {
        if (!qor::test::pump_until([&] { return downloader.state() == DownloaderState::Finished; }))
            return ::testing::AssertionFailure() << "no result";
        qor::message_loop::run_for(20);
        return ::testing::AssertionSuccess();
    }
    static qor_test::script_server::reply document(const std::string& head = "Last-Modified: Tue, 14 Nov 2023 "
                                                                             "22:13:20 GMT\r\n")
    {
        return {"HTTP/1.1 200 OK\r\n" + head + "Content-Length: 6\r\nConnection: close\r\n\r\n<doc/>"};
    }
};

TEST_F(PortalDownloaderScripted, ADownloadPostsDownloadingThenFinishesAtOnceWithItsResult)
{
    qor_test::script_server server({document()});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader));
    EXPECT_EQ(downloader.state(), DownloaderState::Downloading);
    EXPECT_TRUE(heard.events.empty()) << "the change to Downloading is posted";
    ASSERT_TRUE(finish(downloader));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"Downloading", "Finished", "Success"}))
        << "Finished is told before the result";
    EXPECT_EQ(downloader.response().result, Response::Result::Success);
    EXPECT_EQ(downloader.response().status, 200);
    EXPECT_EQ(downloader.lastModified(), 1'700'000'000);
    EXPECT_EQ(qor::test::read_file(home / "Temp" / "provisioning.xml"), "<doc/>");
    EXPECT_EQ(text(downloader.file().to_native()), (home / "Temp" / "provisioning.xml").string());
    EXPECT_EQ(downloader.retryAfter(), 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(downloader.removeFile());
    EXPECT_FALSE(downloader.removeFile());
}

TEST_F(PortalDownloaderScripted, AStartDuringADownloadIsRefusedAndKeepsTheFirstCallbacks)
{
    qor_test::script_server::reply held = document();
    held.await_release = true;
    qor_test::script_server server({held});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader));
    EXPECT_FALSE(downloader.start(heard.results("second "), {}, heard.states("second "), true));
    EXPECT_TRUE(downloader.isBusy());
    server.release();
    ASSERT_TRUE(finish(downloader));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"Downloading", "Finished", "Success"}));
    EXPECT_FALSE(downloader.isBusy());
}

TEST_F(PortalDownloaderScripted, AStartThatCannotBeginAnswersFalseAndReportsNothing)
{
    PortalDownloader downloader = make("");
    EXPECT_FALSE(start(downloader));
    EXPECT_EQ(downloader.state(), DownloaderState::Idle);
    EXPECT_EQ(downloader.response().result, Response::Result::None);
    EXPECT_EQ(downloader.response().status, 0);
    EXPECT_FALSE(downloader.isBusy());
    qor::message_loop::run_for(20);
    EXPECT_TRUE(heard.events.empty()) << "the caller's false is the only report";
}

TEST_F(PortalDownloaderScripted, FailuresAllReportTheOneErrorAndTheResponseTellsThemApart)
{
    struct Case
    {
        const char* name;
        qor_test::script_server::reply answer;
        Response::Result kind;
        int32_t status;
    };
    qor_test::script_server::reply reset{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<do"};
    reset.reset = true;
    const Case cases[] = {
        {"not found", qor_test::script_server::status("404 Not Found"), Response::Result::HttpError, 404},
        {"server error", qor_test::script_server::status("500 Oops"), Response::Result::HttpError, 500},
        {"cut short", reset, Response::Result::NetworkError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.events.clear();
        qor_test::script_server server({c.answer});
        PortalDownloader downloader = make(url(server));
        ASSERT_TRUE(start(downloader));
        ASSERT_TRUE(finish(downloader));
        EXPECT_EQ(heard.events.back(), "ErrorDownloadingTheme");
        EXPECT_EQ(downloader.response().result, c.kind);
        EXPECT_EQ(downloader.response().status, c.status);
        EXPECT_GT(downloader.retryAfter(), 0) << "a failure sets a delay";
    }
}

TEST_F(PortalDownloaderScripted, ANotModifiedAnswerFromTheCacheIsASuccess)
{
    qor_test::script_server server({document(), qor_test::script_server::status("304 Not Modified")});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader, false));
    ASSERT_TRUE(finish(downloader));
    heard.events.clear();
    ASSERT_TRUE(start(downloader, false));
    ASSERT_TRUE(finish(downloader));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"Downloading", "Finished", "Success"}));
    EXPECT_EQ(downloader.response().result, Response::Result::Success);
    EXPECT_EQ(downloader.response().status, 304);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("If-Modified-Since"), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST_F(PortalDownloaderScripted, AFreshCopyServedWithoutARequestEndsFinished)
{
    // The cached copy answers from a message posted before the change to Downloading: that change, older than the
    // result, is not told after it.
    qor_test::script_server server({document("Cache-Control: max-age=600\r\n")});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader));
    ASSERT_TRUE(finish(downloader));
    heard.events.clear();
    ASSERT_TRUE(start(downloader));
    ASSERT_TRUE(finish(downloader));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"Finished", "Success"}));
    EXPECT_EQ(downloader.state(), DownloaderState::Finished);
}

TEST_F(PortalDownloaderScripted, ProgressIsAFractionAndZeroWhileTheTotalIsUnknown)
{
    const std::string body(100000, 'x');
    qor_test::script_server server(
        {qor_test::script_server::reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
                                        "Connection: close\r\n\r\n" +
                                        body},
         qor_test::script_server::reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body}});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader, false));
    ASSERT_TRUE(finish(downloader));
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], i == 0 ? 0.0f : progress[i - 1]);
        EXPECT_LE(progress[i], 1.0f);
    }
    EXPECT_EQ(progress.back(), 1.0f);

    progress.clear();
    ASSERT_TRUE(start(downloader, false));
    ASSERT_TRUE(finish(downloader));
    EXPECT_EQ(heard.events.back(), "Success");
    ASSERT_FALSE(progress.empty());
    for (float f : progress)
        EXPECT_EQ(f, 0.0f) << "an unknown total";
}

TEST_F(PortalDownloaderScripted, CancelPostsFinishedOnce)
{
    qor_test::script_server::reply held = document();
    held.await_release = true;
    qor_test::script_server server({held});
    PortalDownloader downloader = make(url(server));
    ASSERT_TRUE(start(downloader));
    qor::message_loop::run_for(20);
    ASSERT_EQ(heard.events, std::vector<std::string>{"Downloading"});
    downloader.cancel();
    EXPECT_EQ(downloader.state(), DownloaderState::Finished);
    EXPECT_FALSE(downloader.isBusy());
    EXPECT_EQ(heard.events.size(), 1u) << "posted";
    downloader.cancel();
    server.release();
    qor::message_loop::run_for(50);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"Downloading", "Finished"})) << "once, and no result";
}
} // namespace
