// The tunnel against the python3 relay on 127.0.0.1, over TCP and over TLS with the tests' certificates: the relay
// challenges, checks our digest, pushes an INVITE that our phone user agent answers through the tunnel, and
// acknowledges the 200.
#include "Siphone_TestNuvelRelay.h"
#include "Siphone_TestPhone.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include "siphone/NuvelClientTransport.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

namespace
{
using namespace siphone_test;
using State = NuvelClientTransport::State;

TEST(NuvelClientTransportPeers, APushedCallIsAuthenticatedAnsweredAndEstablishedThroughThePythonRelay)
{
    // Each pass builds its own folder, relay, dispatcher and tunnel, so the TLS run starts with
    // nothing left from the TCP run. The trace names the pass in a failure.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        qor::test::temp_folder folder;
        const NuvelRelayOptions options{.tls = tls};
        ASSERT_TRUE(writeNuvelRelay(folder, options)) << folder.read("openssl.err");
        qor::test::peer relay(nuvelRelayPeer(folder, options));
        QOR_REQUIRE_PEER_PROGRAM(relay);
        ASSERT_TRUE(relay.start());

        qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
        qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                                 dispatcher};
        communicator.set_certificate_store(qor::test::store_trusting(folder.read("ca.pem")));
        qor::network::address address = qor::network::address::parse("127.0.0.1");
        // The parsed text holds a host without a port, so the port is asked of the relay once it
        // has started.
        address.port = relay.port();
        // The third argument goes with the kind of connection: 3 in the TLS pass, 2 in the TCP
        // pass.
        qor::shared_ptr<NuvelClientTransport> tunnel = qor::make_shared<NuvelClientTransport>(
            communicator, qor::network::sip::layer::abstract_transport::parameters(), tls ? 3 : 2, address,
            "selector-7", "alice", "relay-secret", "Push");
        Siphone::Shared shared(&communicator, dispatcher, Phone::platform());
        qor::auto_ptr<SipPhone> phone(new SipPhone(shared, tunnel, phoneSettings(Sip::Test::aliceSettings()), "Push"));

        ASSERT_TRUE(qor::message_loop::run_until([&] { return tunnel->state() == State::Initialized; }, 10000))
            << NuvelClientTransport::stateName(tunnel->state()).data();
        tunnel->wantIncomingCall();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return phone->peekIncomingCall() != nullptr; }, 10000))
            << relay.output();
        EXPECT_EQ(tunnel->state(), State::Ready);
        // Request 1 was challenged and request 2 carried the digest, which matches "challenge 1"
        // and "digest good 2" in the relay's output below.
        EXPECT_EQ(tunnel->requestId(), 2);
        qor::auto_ptr<SipCall> call = phone->takeIncomingCall();
        call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        EXPECT_TRUE(qor::message_loop::run_until([&] { return call->callState() == PhoneState::Established; }, 10000))
            << relay.output();
        // The relay is another process, so its last line can arrive after the call is established
        // here. The result of this wait is ignored because the check for "acknowledged" below
        // fails with the relay's whole output.
        qor::message_loop::run_until([&] { return relay.output().find("acknowledged") != std::string::npos; }, 5000);
        const std::string said = relay.output();
        EXPECT_NE(said.find("challenge 1 selector-7"), std::string::npos) << said;
        EXPECT_NE(said.find("digest good 2"), std::string::npos) << said;
        EXPECT_EQ(said.find("digest bad"), std::string::npos) << said;
        EXPECT_NE(said.find("response 200"), std::string::npos) << said;
        EXPECT_NE(said.find("acknowledged"), std::string::npos) << said;

        // The call goes before its phone, and the phone before the tunnel it was built on.
        // Notifications stop ahead of shutDown(), which itself changes the state.
        call.reset();
        phone.reset();
        tunnel->stopStateNotifications();
        tunnel->shutDown();
        tunnel = {};
        // Lets work still queued on the dispatcher run while the communicator and the shared
        // objects exist; they leave scope right after.
        qor::message_loop::run_for(50);
    }
}
} // namespace
