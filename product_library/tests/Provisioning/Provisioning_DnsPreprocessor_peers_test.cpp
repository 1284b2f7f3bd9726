// The DNS proxy list against nginx over TLS with a CA the test makes: the provider-directory host reaches it through
// the preprocessor, and the list downloads from its document location. unbound, knowing no names, stands for DNS.
#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestHosts.h"
#include "Registrator_TestAccount.h"

#include "Provisioning/Provisioning_DnsPreprocessor.h"
#include "Provisioning/Provisioning_DnsProxyUpdater.h"
#include "Softphone/Softphone_HttpClient.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_http_client.h"
#include "qor_test_folder.h"
#include "qor_test_name_servers.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Provisioning::DnsPreprocessor;
using Softphone::Provisioning::DnsProxyUpdater;

constexpr char documentId[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_xy";
constexpr char failingId[] = "FAILINGfailingFAILINGfailingFAILINGfailing00";

struct DnsPreprocessorPeers : ::testing::Test
{
    qor::message_loop loop;
    qor::test::temp_folder home;
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    qor::test::nginx_peer nginx{"    location = /ok { default_type text/plain; return 200 \"reached\"; }\n"
                                "    location = /document/export {\n"
                                "      default_type text/plain;\n"
                                "      if ($arg_format != \"txt\") { return 404; }\n"
                                "      if ($arg_id = \"" +
                                    std::string(documentId) +
                                    "\") { return 200 \"127.0.0.1, 127.0.0.2\"; }\n"
                                    "      if ($arg_id = \"" +
                                    failingId +
                                    "\") { return 500 \"down for maintenance\"; }\n"
                                    "      return 404;\n    }\n",
                                {"127.0.0.1"},
                                true};
    uint16_t dnsPort = qor::test::free_port();
    qor::test::temp_folder names;
    qor::test::peer unbound{
        qor::test::unbound_peer(names, dnsPort, "  module-config: \"iterator\"\n  local-zone: \".\" refuse\n")};

    void SetUp() override
    {
        ASSERT_TRUE(nginx.made());
        ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, home, {"portal.test.invalid", "localhost"}));
    }
    // A communicator that trusts the test's CA and asks unbound, with the preprocessor or without one.
    qor::auto_ptr<qor::network::communicator2> communicator(qor::shared_ptr<qor::network::dns::preprocessor> first)
    {
        qor::auto_ptr<qor::network::communicator2> made(new qor::network::communicator2(
            {.preprocessor = std::move(first), .tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
            {}));
        made->set_certificate_store(qor::test::store_trusting(home.read("ca.pem")));
        const qor::network::address server = qor::network::address::parse("127.0.0.1", dnsPort);
        made->set_dns_servers(qor::array_const_ref<qor::network::address>(&server, 1));
        return made;
    }
    // The status of a GET, or "failed" without an answer.
    std::string get(qor::network::communicator2& through, const std::string& url)
    {
        qor::auto_ptr<qor::network::http::client> client = Softphone::createHttpClient(through, "test");
        bool done = false;
        EXPECT_TRUE(Softphone::sendHttpRequest(*client, "GET", qor::array_const_ref<char>(url.c_str()), {},
                                               [&](qor::network::http::client&) { done = true; }));
        EXPECT_TRUE(qor::test::pump_until([&] { return done; }));
        return client->state() == qor::network::http::client::done ? text(client->status_code()) : "failed";
    }
    struct Heard
    {
        int calls = 0;
        bool answered = false;
        std::string body;
    };
    static DnsProxyUpdater::Callback into(Heard& heard)
    {
        return [&heard](bool answered, qor::string body) {
            ++heard.calls;
            heard.answered = answered;
            heard.body = text(body);
        };
    }
};

TEST_F(DnsPreprocessorPeers, TheDirectoryHostReachesTheProxyOnlyThroughThePreprocessor)
{
    QOR_START_PEER(nginx.peer());
    QOR_START_PEER(unbound);
    const std::string url = "https://portal.test.invalid:" + std::to_string(nginx.port()) + "/ok";
    qor::auto_ptr<qor::network::communicator2> with = communicator(qor::make_shared<DnsPreprocessor>("127.0.0.1"));
    EXPECT_EQ(get(*with, url), "200") << nginx.peer().output();
    qor::auto_ptr<qor::network::communicator2> without = communicator({});
    EXPECT_EQ(get(*without, url), "failed") << "DNS knows no such host";
}

TEST_F(DnsPreprocessorPeers, TheListDownloadsWhateverTheStatusAndNothingWithoutAnAnswer)
{
    QOR_START_PEER(nginx.peer());
    qor::auto_ptr<qor::network::communicator2> through = communicator({});
    hosts.table().proxyDocumentService =
        qor::string(Registrator::test::ref("https://localhost:" + std::to_string(nginx.port())));
    EXPECT_EQ(text(DnsProxyUpdater::listUrl()),
              "https://localhost:" + std::to_string(nginx.port()) + "/document/export?format=txt&id=" + documentId);

    DnsProxyUpdater updater(*through);
    Heard first, second;
    ASSERT_TRUE(updater.start(into(first)));
    EXPECT_TRUE(updater.isRunning());
    EXPECT_FALSE(updater.start(into(second))) << "one request at a time";
    ASSERT_TRUE(qor::test::pump_until([&] { return first.calls > 0; }));
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.body, "127.0.0.1, 127.0.0.2");
    qor::message_loop::run_for(20);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0) << "the refused start's callback is dropped";
    EXPECT_FALSE(updater.isRunning());

    // An error page is an answer; the caller reads what it says.
    hosts.table().proxyDocumentId = qor::string(failingId);
    Heard failing;
    ASSERT_TRUE(updater.start(into(failing)));
    ASSERT_TRUE(qor::test::pump_until([&] { return failing.calls > 0; }));
    EXPECT_TRUE(failing.answered);
    EXPECT_EQ(failing.body, "down for maintenance");

    // Nothing listens: no answer.
    hosts.table().proxyDocumentService =
        qor::string(Registrator::test::ref("https://127.0.0.1:" + std::to_string(qor::test::free_port())));
    Heard closed;
    ASSERT_TRUE(updater.start(into(closed)));
    ASSERT_TRUE(qor::test::pump_until([&] { return closed.calls > 0; }));
    EXPECT_FALSE(closed.answered);
    EXPECT_EQ(closed.body, "");
    // The finished client goes from a posted message, before the communicator it ran on.
    qor::message_loop::run_for(20);
}

TEST_F(DnsPreprocessorPeers, AnUpdaterDeletedByItsCallbackEndsCleanly)
{
    QOR_START_PEER(nginx.peer());
    qor::auto_ptr<qor::network::communicator2> through = communicator({});
    hosts.table().proxyDocumentService =
        qor::string(Registrator::test::ref("https://localhost:" + std::to_string(nginx.port())));
    qor::auto_ptr<DnsProxyUpdater> updater(new DnsProxyUpdater(*through));
    std::string body;
    ASSERT_TRUE(updater->start([&](bool, qor::string text) {
        body = PreferenceKeys::test::text(text);
        updater.reset();
    }));
    ASSERT_TRUE(qor::test::pump_until([&] { return !updater; }));
    qor::message_loop::run_for(20);
    EXPECT_EQ(body, "127.0.0.1, 127.0.0.2");
}
} // namespace
