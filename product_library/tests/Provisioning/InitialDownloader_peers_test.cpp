// The whole first-run sign-in against real servers: nginx over TLS with a CA the test makes serves the portal's
// exports, and a python3 stand-in serves the external and global external-provisioning web services.
#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestPortal.h"

#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_InitialDownloader.h"
#include "Provisioning/Provisioning_ResetMarker.h"
#include "core/qor_message_loop.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::InitialDownloader;

// Seconds since the epoch. The exports are served with this time, and the stored files are later
// compared with it.
constexpr int64_t exportTime = 1'700'000'000;

// Members are built from top to bottom and destroyed in reverse, and several take an earlier one
// as argument, so their order must be kept.
struct InitialDownloaderPeers : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    // The portal is served over TLS, so this communicator gets a TLS socket layer.
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    qor::test::nginx_peer nginx{"", {"127.0.0.1"}, true};
    // Must stand before the service, whose command line takes this path; the service writes the
    // requests it gets there, and the test reads them back.
    std::string record = home.path("requests.jsonl");
    qor::test::peer service{{.command = {qor::test::python, EXTPROV_SERVICE, "{port}", record}, .package = "python3"}};
    std::vector<DownloaderResult::Type> results;

    Product::test::CacheScope cache{home};

    // A fatal failure in SetUp keeps the test body from running, so no sign-in starts against a
    // portal that was not set up.
    void SetUp() override { ASSERT_TRUE(Product::test::pointPortalAtNginx(nginx, home, communicator, hosts)); }
    std::string serviceUrl(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(service.port()) + path;
    }
    // The features export of "ACME" with the external-provisioning keys given.
    void serveDocument(const std::string& keys)
    {
        // The keys are spliced in as raw XML, so an ampersand inside a URL has to be written as
        // &amp; by the caller.
        nginx.serve("export/features/production/ACME/desktop",
                    "<provisioning><modifications><prefKeys><desktopEnabled>1</desktopEnabled>" + keys +
                        "</prefKeys></modifications></provisioning>",
                    exportTime);
        nginx.serve("export/assets-store/desktop_theme/ACME", "PK\x03\x04 theme archive", exportTime);
    }
    ::testing::AssertionResult signIn(InitialDownloader& downloader)
    {
        // Set before start(), so that no result can be missed. Results are collected in a list and
        // not just flagged, which lets a test see a second one.
        downloader.onResult = [this](DownloaderResult::Type result) { results.push_back(result); };
        if (!downloader.start(qor::string("Acme?john"), qor::string("ACME"), qor::string("bob"), qor::string("pw"), 1,
                              {}, false))
            return ::testing::AssertionFailure() << "refused";
        if (!qor::test::pump_until([&] { return !results.empty(); }))
            return ::testing::AssertionFailure() << "no result";
        // The loop runs a little longer after the first result, so that anything reported late is
        // also in the list.
        qor::message_loop::run_for(50);
        return ::testing::AssertionSuccess();
    }
    std::filesystem::path inData(const char* name) const
    {
        // The stored files lie side by side, so the folder is taken from the path of the
        // provisioning document.
        return std::filesystem::path(text(Softphone::Provisioning::dataProvisioningPath().to_native())).parent_path() /
               name;
    }
};

TEST_F(InitialDownloaderPeers, TheWholeSignInEndsInSuccessWithItsFiles)
{
    // This document asks for both services: the external one gets a query and post data, the
    // global one a bare URL. The service is plain HTTP although the portal is not.
    serveDocument("<initialProvisioningUrl>" +
                  serviceUrl("/ext?usercode=%usercode%&amp;cloud_username=%cloud_username%") +
                  "</initialProvisioningUrl><initialProvisioningPostData>user=%username%</initialProvisioningPostData>"
                  "<initialGlobalProvisioningUrl>" +
                  serviceUrl("/global") + "</initialGlobalProvisioningUrl>");
    QOR_START_PEER(nginx.peer());
    QOR_START_PEER(service);
    InitialDownloader downloader(communicator);
    ASSERT_TRUE(signIn(downloader));
    ASSERT_EQ(results, std::vector<DownloaderResult::Type>{DownloaderResult::Success}) << text(downloader.errorText());
    // The account mixes two sources: username keeps the service's value over the bob of the
    // sign-in, while cloud_password is the pw given to start().
    EXPECT_EQ(text(downloader.extProvisioning().children.get("sipUser").text), "john-sip");
    EXPECT_EQ(text(downloader.extProvisioning().children.get("username").text), "bob-from-service");
    EXPECT_EQ(text(downloader.extProvisioning().children.get("cloud_password").text), "pw");
    EXPECT_EQ(text(downloader.globalExtProvisioning().name), "globalProvisioning");
    for (const char* name : {"provisioning.xml", "globalProvisioning.xml"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(inData(name)));
        struct stat info
        {};
        ASSERT_EQ(::stat(inData(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, exportTime) << "stamped with Last-Modified";
    }
    EXPECT_EQ(
        qor::test::read_file(std::filesystem::path(text(Softphone::Provisioning::tempThemeArchivePath().to_native()))),
        "PK\x03\x04 theme archive");
    EXPECT_FALSE(Softphone::Provisioning::isResetPending());
    const std::string asked = home.read("requests.jsonl");
    // The usercode is the part of Acme?john after the question mark, and both %cloud_username% and
    // %username% stand for bob. The body shows that the post data had its variables filled in too.
    EXPECT_NE(asked.find("\"path\": \"/ext\", \"query\": \"usercode=john&cloud_username=bob\", \"body\": \"user=bob\""),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("\"path\": \"/global\""), std::string::npos) << asked;
}

TEST_F(InitialDownloaderPeers, AStallingServiceTimesOutIntoAnExternalProvisioningError)
{
    // The timeout of 1 comes from the document itself, so the test also shows that this key is
    // obeyed.
    serveDocument("<initialProvisioningUrl>" + serviceUrl("/stall") +
                  "</initialProvisioningUrl><initialProvisioningTimeout>1</initialProvisioningTimeout>");
    QOR_START_PEER(nginx.peer());
    QOR_START_PEER(service);
    InitialDownloader downloader(communicator);
    ASSERT_TRUE(signIn(downloader));
    EXPECT_EQ(results, std::vector<DownloaderResult::Type>{DownloaderResult::ErrorDownloadingExtProvisioning});
    EXPECT_TRUE(Softphone::Provisioning::isResetPending()) << "a failed sign-in leaves the marker";
    // The document is stored before the external service is asked, so it is there even though the
    // sign-in failed.
    EXPECT_TRUE(std::filesystem::exists(inData("provisioning.xml")));
}
} // namespace
