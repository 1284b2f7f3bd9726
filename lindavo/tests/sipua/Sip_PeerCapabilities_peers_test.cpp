// Capability queries against a SIPp server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_PeerCapabilities.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::PeerCapabilities;

TEST(SipPeerCapabilitiesPeers, SippAnswerWithFeatureTags)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer sipp(qor::test::sipp_scenario(
        folder, "server",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"options server\">\n"
        "<recv request=\"OPTIONS\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
        "Contact: "
        "<sip:bob@127.0.0.1:[local_port]>;audio;+sip.instance=\"<urn:uuid:00000000-0000-0000-0000-0000000000b0>\"\n"
        "Accept: application/sdp\nContent-Length: 0\n\n]]></send>\n</scenario>\n"));
    QOR_REQUIRE_PEER_PROGRAM(sipp);
    QOR_START_PEER(sipp);

    Sip::Test::PeerAgent side(Sip::Test::peerSettings(sipp.port(), "wonderland"));
    PeerCapabilities cache(*side.agent);
    bool changed = false;
    cache.changedNotifier().set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&changed] { changed = true; })));
    cache.request("sip:bob@example.com");
    ASSERT_TRUE(qor::message_loop::run_until([&] { return changed; }, 10000)) << sipp.output();
    EXPECT_EQ(cache.state("sip:bob@example.com"), PeerCapabilities::State::WithCapabilities);
    const qor::network::sip::feature_set& tags = cache.capabilities("sip:bob@example.com");
    EXPECT_NE(tags.find("sip.audio"), nullptr);
    EXPECT_NE(tags.find("sip.instance"), nullptr);
    EXPECT_EQ(cache.takeChangedAddresses().size(), 1);
}
} // namespace
