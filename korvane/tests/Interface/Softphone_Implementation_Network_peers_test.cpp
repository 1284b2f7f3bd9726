// The network and DNS sub-interfaces against real servers on 127.0.0.1: nginx with a self-signed certificate, refused
// until the user's exception for the host and the fingerprint the observer was told, and dnsmasq answering an SRV
// lookup that the observer hears sorted.
#include "Interface_TestDns.h"
#include "Interface_TestEngine.h"
#include "Security_TestFetch.h"

#include "Interface/Softphone_Implementation.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_name_servers.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Security::test::fetched;
using Softphone::test::SdkEngine;

TEST(SoftphoneImplementationNetworkPeers, ARefusedServerIsReachedOnceItsCertificateIsAnException)
{
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("index.html", "served");
    QOR_START_PEER(nginx.peer());
    // What the user is shown: the SHA-1 of the certificate's DER followed by ":".
    const qor::test::child_result digest =
        qor::test::run_child({"sh", "-c", "{ openssl x509 -in \"$1\" -outform DER && printf :; } | sha1sum", "sh",
                              nginx.folder().path("cert.pem")},
                             nginx.folder());
    ASSERT_EQ(digest.exit_code, 0) << digest.errors;
    const std::string fingerprint = digest.output.substr(0, 40);

    SdkEngine sdk;
    sdk.journal.clear();
    const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/index.html";
    qor::network::communicator2& agentContext = sdk.engine.context.getAgentContext();
    EXPECT_FALSE(fetched(agentContext, url));
    ASSERT_FALSE(sdk.journal.empty());
    EXPECT_EQ(sdk.journal[0], "observer onNetworkCertificateVerificationFailed localhost " + fingerprint);

    Softphone::Instance::Network::Certificates& certificates = *sdk.root->network->certificates;
    certificates.addException(qor::string("localhost"), qor::array_const_ref<char>(fingerprint.c_str()));
    sdk.journal.clear();
    std::string answer;
    EXPECT_TRUE(fetched(agentContext, url, &answer)) << answer << nginx.peer().output();
    EXPECT_TRUE(sdk.journal.empty());
}

TEST(SoftphoneImplementationNetworkPeers, AnSrvLookupThroughTheNameServerIsReportedOnceAndSorted)
{
    const uint16_t port = qor::test::free_port();
    qor::test::peer names(qor::test::dnsmasq_peer(port, {"--local=/example.test/",
                                                         "--srv-host=_sip._udp.example.test,b.example.test,5060,10,5",
                                                         "--srv-host=_sip._udp.example.test,a.example.test,5061,10,5",
                                                         "--srv-host=_sip._udp.example.test,c.example.test,5060,5,0"}));
    QOR_START_PEER(names);
    qor::network::communicator2 communicator({}, qor::make_shared<qor::test::test_dispatcher>());
    communicator.set_dns_servers(qor::array<qor::network::address>{qor::test::loopback(port)});
    Softphone::test::RootOverCommunicator kit{communicator};
    EXPECT_EQ(kit.root->dns->srvQuery("_sip._udp.example.test"), 1u);
    ASSERT_TRUE(qor::test::pump_until([&] { return !kit.observer->answers.empty(); })) << names.output();
    qor::test::run_ready();
    EXPECT_EQ(
        kit.observer->answers,
        (std::vector<std::string>{"1: 5 0 c.example.test 5060,10 5 a.example.test 5061,10 5 b.example.test 5060"}));
}
} // namespace
