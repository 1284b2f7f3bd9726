// The portal's exports from nginx over TLS with a CA the test makes: the factories' addresses, validators and 304
// answers, error statuses, Retry-After, a refused connection and a large archive.
#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestPortal.h"

#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_PortalDownloader.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Downloader::Response;
using Softphone::Provisioning::PortalDownloader;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;

constexpr int64_t exportTime = 1'700'000'000;

struct PortalDownloaderPeers : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    std::string accessLog = home.path("access.log");
    qor::test::nginx_peer nginx{"    access_log " + accessLog +
                                    " requests;\n"
                                    "    location = /export/features/production/BUSY/desktop {\n"
                                    "      add_header Retry-After 600 always; return 503;\n    }\n",
                                {"127.0.0.1"},
                                true,
                                "  log_format requests '$request $status $http_if_modified_since';\n"};
    std::vector<std::string> results;

    Product::test::CacheScope cache{home};

    void SetUp() override { ASSERT_TRUE(Product::test::pointPortalAtNginx(nginx, home, communicator, hosts)); }
    ::testing::AssertionResult fetch(PortalDownloader& downloader, PortalDownloader::ProgressCallback progress = {})
    {
        const size_t before = results.size();
        if (!downloader.start(
                [this](DownloaderResult::Type r) {
                    results.push_back(r == DownloaderResult::Success ? "Success" : "ErrorDownloadingTheme");
                },
                std::move(progress), {}, false))
            return ::testing::AssertionFailure() << "not started";
        if (!qor::test::pump_until([&] { return results.size() > before; }))
            return ::testing::AssertionFailure() << "no result";
        qor::message_loop::run_for(10);
        return ::testing::AssertionSuccess();
    }
    static std::filesystem::path temporary(const qor::filesystem2::path& file) { return text(file.to_native()); }
};

TEST_F(PortalDownloaderPeers, ExportsDownloadRevalidateAndFailAsTheServerAnswers)
{
    nginx.serve("export/features/production/ACME/desktop", "<features/>", exportTime);
    QOR_START_PEER(nginx.peer());

    // 200 with Last-Modified: the document in the temporary folder.
    qor::auto_ptr<PortalDownloader> features =
        Softphone::Provisioning::makeProvisioningDownloader(communicator, "ACME", 1);
    ASSERT_TRUE(fetch(*features));
    EXPECT_EQ(results.back(), "Success");
    EXPECT_EQ(features->response().status, 200);
    EXPECT_EQ(qor::test::read_file(temporary(Softphone::Provisioning::tempProvisioningPath())), "<features/>");
    EXPECT_EQ(features->lastModified(), exportTime);

    // Asked again with the copy's time: 304, still a success.
    ASSERT_TRUE(fetch(*features));
    EXPECT_EQ(results.back(), "Success");
    EXPECT_EQ(features->response().result, Response::Result::Success);
    EXPECT_EQ(features->response().status, 304);

    qor::auto_ptr<PortalDownloader> missing =
        Softphone::Provisioning::makeProvisioningDownloader(communicator, "MISSING", 1);
    ASSERT_TRUE(fetch(*missing));
    EXPECT_EQ(results.back(), "ErrorDownloadingTheme");
    EXPECT_EQ(missing->response().result, Response::Result::HttpError);
    EXPECT_EQ(missing->response().status, 404);

    qor::auto_ptr<PortalDownloader> busy = Softphone::Provisioning::makeProvisioningDownloader(communicator, "BUSY", 1);
    ASSERT_TRUE(fetch(*busy));
    EXPECT_EQ(busy->response().status, 503);
    EXPECT_EQ(busy->retryAfter(), 600);

    // Codes go into the path encoded whole.
    qor::auto_ptr<PortalDownloader> spaced =
        Softphone::Provisioning::makeProvisioningDownloader(communicator, "A B", 1);
    ASSERT_TRUE(fetch(*spaced));
    qor::auto_ptr<PortalDownloader> slashed = Softphone::Provisioning::makeThemeDownloader(communicator, "a/b?c", 1);
    ASSERT_TRUE(fetch(*slashed));

    const std::vector<std::string> lines = qor::test::access_log_lines(accessLog, 6);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "GET /export/features/production/ACME/desktop?clientVersion=1 HTTP/1.1 200 -");
    EXPECT_EQ(lines[1], "GET /export/features/production/ACME/desktop?clientVersion=1 HTTP/1.1 304 "
                        "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" HTTP")),
              "GET /export/features/production/MISSING/desktop?clientVersion=1");
    EXPECT_EQ(lines[3].substr(0, lines[3].find(" HTTP") + 13),
              "GET /export/features/production/BUSY/desktop?clientVersion=1 HTTP/1.1 503");
    EXPECT_EQ(lines[4].substr(0, lines[4].find(" HTTP")),
              "GET /export/features/production/A%20B/desktop?clientVersion=1");
    EXPECT_EQ(lines[5].substr(0, lines[5].find(" HTTP")), "GET /export/assets-store/desktop_theme/a%2Fb%3Fc");
}

TEST_F(PortalDownloaderPeers, AClosedPortIsNoAnswerAndALargeArchiveReportsItsProgress)
{
    nginx.serve("export/assets-store/desktop_theme/ACME", qor::test::random_bytes(4 << 20, 7));
    QOR_START_PEER(nginx.peer());

    std::vector<float> progress;
    qor::auto_ptr<PortalDownloader> theme = Softphone::Provisioning::makeThemeDownloader(communicator, "ACME", 2);
    ASSERT_TRUE(fetch(*theme, [&](float f) { progress.push_back(f); }));
    EXPECT_EQ(results.back(), "Success");
    EXPECT_EQ(std::filesystem::file_size(temporary(Softphone::Provisioning::tempThemeArchivePath())), size_t(4 << 20));
    ASSERT_GT(progress.size(), 2u);
    EXPECT_GE(progress.front(), 0.0f);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 1.0f);
    EXPECT_EQ(progress.back(), 1.0f);

    hosts.table().productionExport =
        qor::string(Registrator::test::ref("127.0.0.1:" + std::to_string(qor::test::free_port())));
    qor::auto_ptr<PortalDownloader> refused =
        Softphone::Provisioning::makeProvisioningDownloader(communicator, "ACME", 1);
    ASSERT_TRUE(fetch(*refused));
    EXPECT_EQ(results.back(), "ErrorDownloadingTheme");
    EXPECT_EQ(refused->response().result, Response::Result::NetworkError);
    EXPECT_EQ(refused->response().status, 0);
}
} // namespace
