// The standard registration against a real registrar on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::IRegistration;
using Sip::Test::PeerAgent;
using Sip::Test::text_of;
using State = IRegistration::State;

// The digest registrar with a floor of 60 s that it enforces with 423.
std::string registrarConfig(const std::string& modules, uint16_t port)
{
    std::string config = qor::test::kamailio_auth_config(modules, port, "wonderland", "MD5");
    const std::string anchor = "modparam(\"usrloc\", \"db_mode\", 0)\n";
    config.insert(config.find(anchor) + anchor.size(),
                  "modparam(\"registrar\", \"min_expires\", 60)\nmodparam(\"registrar\", \"min_expires_mode\", 1)\n");
    return config;
}

TEST(SipRegistrationDefaultPeers, KamailioRegistersRaisesTheExpiresAndUnregisters)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
    ASSERT_FALSE(modules.empty());
    folder.write("kamailio.cfg", registrarConfig(modules, kamailio.port()));
    QOR_START_PEER(kamailio);

    struct Row
    {
        const char* password;
        const char* expires;
        State state;
        const char* code;
    };
    for (const Row& row :
         {Row{"wonderland", "30", State::Registered, "200"}, Row{"wonderland", "300", State::Registered, "200"},
          Row{"looking-glass", "300", State::Unauthorized, "401"}}) {
        SCOPED_TRACE(std::string(row.password) + " " + row.expires);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), row.password);
        settings->optional.preferredRegistrationExpires = row.expires;
        PeerAgent side(std::move(settings));
        IRegistration::Holder holder(*side.agent);
        IRegistration& registration = *holder.registration;
        registration.registerWithServer();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == row.state; }, 10000))
            << text_of(IRegistration::stateName(registration.realState())) << "\n"
            << kamailio.output();
        EXPECT_EQ(text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), row.code);
        if (row.state != State::Registered)
            continue;
        // 30 s is too brief: the registrar's 423 named 60, which the account then asked for and got.
        const int32_t granted = std::string(row.expires) == "30" ? 60000 : 300000;
        EXPECT_GT(registration.actualExpires(), granted - 10000);
        EXPECT_LE(registration.actualExpires(), granted);
        EXPECT_EQ(registration.registrationState().registeredContacts.children.size(), 1);
        registration.unregisterFromServer(Sip::Warning("Going away"));
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return registration.realState() == State::NotRegistered; }, 10000))
            << kamailio.output();
        EXPECT_TRUE(registration.registrationState().registeredContacts.children.empty());
    }
}
} // namespace
