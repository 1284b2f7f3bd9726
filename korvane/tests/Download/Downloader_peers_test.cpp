// The cached downloader against real servers on 127.0.0.1: nginx over https, its certificate signed by a CA that the
// test makes, with validators, 304 answers, an "expires" directive, a 503 with Retry-After and a large sparse file;
// and a python stand-in that cuts bodies, stalls and sends headers no reader should trust.
#include "Download/Downloader_Base.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;
using Softphone::Downloader::Base;
using Softphone::Downloader::CacheManager;
using Softphone::Downloader::Response;

constexpr int64_t fileTime = 1'700'000'000;

// Resident bytes of this process now.
int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    statm >> size >> resident;
    return resident * int64_t(::sysconf(_SC_PAGESIZE));
}

struct DownloaderPeers : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    qor::shared_ptr<CacheManager> cache =
        qor::make_shared<CacheManager>(pathOf(home / "cache"), pathOf(home / "cache" / "cacheInfo.xml"));
    Base downloader{communicator, cache};
    std::vector<Response> responses;

    std::filesystem::path temporaryFolder() const
    {
        return text(Softphone::Folders::temp(Softphone::Platform::applicationId()).to_native());
    }
    ::testing::AssertionResult fetch(const std::string& url, const std::filesystem::path& to)
    {
        const size_t before = responses.size();
        if (!downloader.startSimple(qor::array_const_ref<char>(url.c_str()), pathOf(to),
                                    [this](Base&, const Response& r) { responses.push_back(r); }))
            return ::testing::AssertionFailure() << "not started";
        if (!qor::test::pump_until([&] { return responses.size() > before; }))
            return ::testing::AssertionFailure() << "no completion";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DownloaderPeers, NginxOverHttpsRevalidatesServesFreshCopiesAndAsksForPatience)
{
    const std::string accessLog = home.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + accessLog +
                                    " statuses;\n"
                                    "    location /expiring/ { expires 60s; }\n"
                                    "    location = /busy { add_header Retry-After 120 always; return 503; }\n",
                                {"127.0.0.1"}, true, "  log_format statuses '$uri $status';\n");
    ASSERT_TRUE(nginx.made());
    ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, home, {"localhost", "IP:127.0.0.1"}));
    communicator.set_certificate_store(qor::test::store_trusting(home.read("ca.pem")));
    nginx.serve("a.png", "picture", fileTime);
    nginx.serve("expiring/b.png", "fresh picture", fileTime);
    QOR_START_PEER(nginx.peer());
    const std::string root = "https://localhost:" + std::to_string(nginx.port());
    const std::filesystem::path to = home / "out" / "a.png";
    downloader.setCaching(true, false);

    // Stored with nginx's validators; then revalidated: a 304 leaves the copy at hand, or copies it back.
    ASSERT_TRUE(fetch(root + "/a.png", to));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(qor::test::read_file(to), "picture");
    EXPECT_EQ(downloader.mLastModified, fileTime);
    const Softphone::Downloader::CacheEntry* entry = cache->find(qor::array_const_ref<char>((root + "/a.png").c_str()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lm, fileTime);
    EXPECT_EQ(text(entry->etag).front(), '"');
    EXPECT_EQ(entry->ia, 0);
    ASSERT_TRUE(fetch(root + "/a.png", to));
    EXPECT_EQ(responses.back().status, 304);
    std::filesystem::remove(to);
    ASSERT_TRUE(fetch(root + "/a.png", to));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(qor::test::read_file(to), "picture");
    EXPECT_EQ(std::filesystem::last_write_time(to), std::filesystem::last_write_time(nginx.served("a.png")));

    // "expires 60s" sends max-age and Expires: kept fresh, served from the cache without asking.
    const int32_t before = int32_t(std::time(nullptr));
    ASSERT_TRUE(fetch(root + "/expiring/b.png", home / "out" / "b.png"));
    entry = cache->find(qor::array_const_ref<char>((root + "/expiring/b.png").c_str()));
    ASSERT_TRUE(entry);
    EXPECT_GE(entry->ia, before + 60);
    EXPECT_GE(entry->expires, before + 59);
    EXPECT_LE(entry->expires, int32_t(std::time(nullptr)) + 61);
    downloader.setCaching(true, true);
    std::filesystem::remove(home / "out" / "b.png");
    ASSERT_TRUE(fetch(root + "/expiring/b.png", home / "out" / "b.png"));
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(qor::test::read_file(home / "out" / "b.png"), "fresh picture");

    // A 503 with Retry-After: that delay, the failures counted afresh.
    ASSERT_TRUE(fetch(root + "/busy", home / "out" / "busy"));
    EXPECT_EQ(responses.back().result, Response::Result::HttpError);
    EXPECT_EQ(responses.back().status, 503);
    EXPECT_EQ(downloader.mRetryDelay, 120);
    EXPECT_EQ(downloader.mFailures, 0);

    // nginx saw the 200, the two revalidations, the first fetch of b.png and the 503; the fresh copy asked nothing.
    const std::vector<std::string> lines = qor::test::access_log_lines(accessLog, 5);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"/a.png 200", "/a.png 304", "/a.png 304", "/expiring/b.png 200", "/busy 503"}));
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
}

// 512 MB through the temporary file: the body is never held in memory.
TEST_F(DownloaderPeers, ALargeBodyGoesToTheFileNotToMemory)
{
    // Over plain http: the sanitizers' quarantine keeps the TLS layer's freed record buffers resident, which says
    // nothing of the downloader.
    qor::test::nginx_peer nginx;
    nginx.serve("large.bin", "");
    constexpr uintmax_t size = uintmax_t(512) << 20;
    std::filesystem::resize_file(nginx.served("large.bin"), size);
    QOR_START_PEER(nginx.peer());
    // Beyond the default bound: its owner allows it.
    downloader.mMaxBodySize = int64_t(1) << 30;
    const int64_t baseline = residentBytes();
    int64_t peak = baseline;
    const std::filesystem::path to = home / "out" / "large.bin";
    bool done = false;
    ASSERT_TRUE(downloader.startSimple(
        qor::array_const_ref<char>(("http://127.0.0.1:" + std::to_string(nginx.port()) + "/large.bin").c_str()),
        pathOf(to),
        [&](Base&, const Response& r) {
            responses.push_back(r);
            done = true;
        },
        [&peak](Base&, int64_t, int64_t) { peak = std::max(peak, residentBytes()); }));
    while (!done)
        qor::message_loop::run_for(100);
    ASSERT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(std::filesystem::file_size(to), size);
    EXPECT_LT(peak - baseline, int64_t(64) << 20);
}

TEST_F(DownloaderPeers, CutBodiesStallsAndHostileHeadersLeaveNothingBehind)
{
    qor::test::peer standIn(
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/download/download_standin.py",
                     "{port}"},
         .package = "python3"});
    QOR_START_PEER(standIn);
    const std::string root = "http://127.0.0.1:" + std::to_string(standIn.port());
    const std::filesystem::path to = home / "out" / "file";
    downloader.setCaching(true, false);

    ASSERT_TRUE(fetch(root + "/cut", to));
    EXPECT_EQ(responses.back().result, Response::Result::NetworkError);
    EXPECT_FALSE(std::filesystem::exists(to));
    EXPECT_EQ(downloader.mRetryDelay / 15, 1);

    Softphone::WebService::Request stalling;
    stalling.url = qor::array_const_ref<char>((root + "/stall").c_str());
    stalling.method = Softphone::WebService::Method::Get;
    stalling.timeout = 1;
    stalling.valid = true;
    const size_t before = responses.size();
    ASSERT_TRUE(downloader.start(stalling, pathOf(to), [this](Base&, const Response& r) { responses.push_back(r); }));
    ASSERT_TRUE(qor::test::pump_until([&] { return responses.size() > before; }));
    EXPECT_EQ(responses.back().result, Response::Result::NetworkError);
    EXPECT_FALSE(std::filesystem::exists(to));

    ASSERT_TRUE(fetch(root + "/hostile", to));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(qor::test::read_file(to), "hostile body");
    EXPECT_EQ(downloader.mLastModified, 0);
    const Softphone::Downloader::CacheEntry* entry =
        cache->find(qor::array_const_ref<char>((root + "/hostile").c_str()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lm, 0);
    EXPECT_EQ(entry->expires, 0);
    EXPECT_EQ(text(entry->etag), "\"\"\"\"");
    // The last max-age of the cut did not read as a number: the one before it set the deadline.
    EXPECT_LE(entry->ia, int32_t(std::time(nullptr)) + 1);
    EXPECT_EQ(downloader.mRetryDelay, 0);

    // A Retry-After given as a date, or beyond 32 bits, leaves the back-off.
    ASSERT_TRUE(fetch(root + "/busy", to));
    EXPECT_EQ(responses.back().status, 503);
    EXPECT_GE(downloader.mRetryDelay, 300);
    EXPECT_LE(downloader.mRetryDelay, 330);
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
}
} // namespace
