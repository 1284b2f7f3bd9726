// The Cisco registration against a real registrar on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"
#include "Sip_TestRegistration.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::IRegistration;
using Sip::Test::PeerAgent;
using State = IRegistration::State;

TEST(SipRegistrationCiscoPeers, KamailioChallengesTheRegisterAndRegistersIt)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
    ASSERT_FALSE(modules.empty());
    folder.write("kamailio.cfg", qor::test::kamailio_auth_config(modules, kamailio.port(), "wonderland", "MD5"));
    QOR_START_PEER(kamailio);

    for (const char* password : {"wonderland", "looking-glass"}) {
        SCOPED_TRACE(password);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), password);
        settings->optional.capabilities.set(IRegistration::ciscoDeviceModelTag, {});
        PeerAgent side(std::move(settings));
        IRegistration::Holder holder(*side.agent);
        ASSERT_TRUE(holder.registration);
        IRegistration& registration = *holder.registration;
        registration.registerWithServer();
        const bool right = std::string(password) == "wonderland";
        const State expected = right ? State::Registered : State::Unauthorized;
        ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == expected; }, 10000))
            << kamailio.output();
        EXPECT_EQ(registration.state(), expected);
        EXPECT_EQ(Sip::Test::text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), right ? "200" : "401");
        if (right) {
            // The registrar's Contact carries our rinstance and the asked 300 s.
            EXPECT_GT(registration.actualExpires(), 290000);
            EXPECT_LE(registration.actualExpires(), 300000);
            EXPECT_TRUE(side.agent->isRegistered() ||
                        qor::message_loop::run_until([&] { return side.agent->isRegistered(); }, 1000));
            registration.unregisterFromServer();
            ASSERT_TRUE(
                qor::message_loop::run_until([&] { return registration.realState() == State::NotRegistered; }, 10000))
                << kamailio.output();
        }
    }
}
} // namespace
