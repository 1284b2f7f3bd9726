// The registration sub-interface against kamailio on 127.0.0.1: an account saved through it registers and its
// states reach the observer, a deleted one leaves the registrar's bindings, and a refused password leaves it
// unauthorized.
#include "Interface_TestObserver.h"
#include "Registrator_TestPeerEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using Softphone::Implementation;
using Softphone::test::Journal;

// The root over the peer engine with a recording observer, and alice's account at the registrar as a document.
struct RegistrationPeers
{
    Registrator::test::PeerEngine engine;
    Journal journal;
    qor::auto_ptr<Implementation> root{new Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {})};

    RegistrationPeers() { root->setObserver(new Softphone::test::RecordingObserver(journal)); }
    ~RegistrationPeers()
    {
        root = {};
        qor::message_loop::run_for(100);
    }

    Softphone::Instance::Registration& registration() { return *root->registration; }
    // Alice's account at the registrar, its values the user's as the application's screens tag them.
    static qor::xml::tree account(uint16_t port, const std::string& password = "")
    {
        qor::xml::tree typed;
        EXPECT_TRUE(typed.parse(Registrator::test::ref(
            "<account id=\"a1\"><username>alice</username><host>127.0.0.1</host><proxy>127.0.0.1:" +
            std::to_string(port) + "</proxy><transport>udp</transport><icm>keepAwake</icm><password>" + password +
            "</password></account>")));
        qor::xml::tree out;
        Softphone::Mergeable::assignTagged(out, typed, Softphone::Mergeable::Source::gui());
        return out;
    }
    bool heard(const std::string& line) const
    {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
};

TEST(SoftphoneImplementationRegistrationPeers, ASavedAccountRegistersAndADeletedOneLeavesTheRegistrar)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string config = Registrator::test::controlledRegistrarConfig(folder, kamailio.port());
    ASSERT_FALSE(config.empty());
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);

    RegistrationPeers sdk;
    ASSERT_TRUE(sdk.registration().saveAccount(RegistrationPeers::account(kamailio.port())).has_value());
    sdk.registration().updateAll();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return sdk.heard("observer onRegistrationStateChanged a1 5"); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();
    EXPECT_EQ(sdk.registration().registrationState("a1"), 5);
    const auto registering =
        std::find(sdk.journal.begin(), sdk.journal.end(), "observer onRegistrationStateChanged a1 4");
    const auto registered =
        std::find(sdk.journal.begin(), sdk.journal.end(), "observer onRegistrationStateChanged a1 5");
    EXPECT_NE(registering, sdk.journal.end());
    EXPECT_LT(registering, registered);
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true)) << qor::test::kamcmd(folder, "ul.dump");

    sdk.registration().deleteAccount("a1");
    EXPECT_EQ(sdk.registration().accountCount(), 0);
    EXPECT_TRUE(
        qor::message_loop::run_until([&] { return qor::test::kamailio_location_shows(folder, "alice", false); }, 10000))
        << qor::test::kamcmd(folder, "ul.dump");
}

TEST(SoftphoneImplementationRegistrationPeers, ARefusedPasswordLeavesTheAccountUnauthorized)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
    ASSERT_FALSE(modules.empty());
    folder.write("kamailio.cfg", qor::test::kamailio_auth_config(modules, kamailio.port(), "right", "MD5"));
    QOR_START_PEER(kamailio);

    RegistrationPeers sdk;
    ASSERT_TRUE(sdk.registration().saveAccount(RegistrationPeers::account(kamailio.port(), "wrong")).has_value());
    sdk.registration().updateAll();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return sdk.heard("observer onRegistrationStateChanged a1 7"); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();
    EXPECT_EQ(sdk.registration().registrationState("a1"), 7);
}
} // namespace
