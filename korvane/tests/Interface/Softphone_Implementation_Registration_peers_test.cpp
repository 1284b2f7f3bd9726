// The registration sub-interface against kamailio on 127.0.0.1: an account saved through it registers and its
// states reach the observer, a deleted one leaves the registrar's bindings, a refused password leaves it
// unauthorized, a registrar whose Server header the account does not accept reaches the observer as a registration
// error, and a "dialog" subscription made through it goes active and hears the dialog-event server's NOTIFY.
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
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Softphone::Implementation;
using Softphone::test::Journal;
using Softphone::test::text;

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
    static qor::xml::tree account(uint16_t port, const std::string& password = "", const std::string& extra = "")
    {
        qor::xml::tree typed;
        EXPECT_TRUE(typed.parse(Registrator::test::ref(
            "<account id=\"a1\"><username>alice</username><host>127.0.0.1</host><proxy>127.0.0.1:" +
            std::to_string(port) + "</proxy><transport>udp</transport><icm>keepAwake</icm><password>" + password +
            "</password>" + extra + "</account>")));
        qor::xml::tree out;
        Softphone::Mergeable::assignTagged(out, typed, Softphone::Mergeable::Source::gui());
        return out;
    }
    // Saves the account through the sub-interface and asks every agent to bring itself up to date.
    void saveAndUpdate(const qor::xml::tree& account)
    {
        ASSERT_TRUE(registration().saveAccount(account).has_value());
        registration().updateAll();
    }
    bool heard(const std::string& line) const
    {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
    // The journal's lines that begin with `head`.
    std::vector<std::string> heardStarting(const std::string& head) const
    {
        std::vector<std::string> lines;
        std::copy_if(journal.begin(), journal.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.rfind(head, 0) == 0; });
        return lines;
    }
};

// The registrar that kamcmd reaches, its configuration written into the folder, started (the test skipped without it).
#define START_REGISTRAR(folder, kamailio)                                                                              \
    do {                                                                                                               \
        ASSERT_TRUE((folder).valid());                                                                                 \
        QOR_REQUIRE_PEER_PROGRAM(kamailio);                                                                            \
        const std::string config = Registrator::test::controlledRegistrarConfig(folder, (kamailio).port());            \
        ASSERT_FALSE(config.empty());                                                                                  \
        (folder).write("kamailio.cfg", config);                                                                        \
        QOR_START_PEER(kamailio);                                                                                      \
    } while (false)

TEST(SoftphoneImplementationRegistrationPeers, ASavedAccountRegistersAndADeletedOneLeavesTheRegistrar)
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    START_REGISTRAR(folder, kamailio);

    RegistrationPeers sdk;
    sdk.saveAndUpdate(RegistrationPeers::account(kamailio.port()));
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
    sdk.saveAndUpdate(RegistrationPeers::account(kamailio.port(), "wrong"));
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return sdk.heard("observer onRegistrationStateChanged a1 7"); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();
    EXPECT_EQ(sdk.registration().registrationState("a1"), 7);
    // A refused digest is the state alone: the error notification carries what the state cannot tell.
    qor::message_loop::run_for(200);
    EXPECT_TRUE(sdk.heardStarting("observer onRegistrationErrorMessage").empty())
        << testing::PrintToString(sdk.journal);
}

TEST(SoftphoneImplementationRegistrationPeers, ARegistrarWhoseServerTheAccountRefusesIsARegistrationError)
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    START_REGISTRAR(folder, kamailio);

    // kamailio names itself in the Server header of its answers; the account accepts only another server.
    RegistrationPeers sdk;
    sdk.saveAndUpdate(RegistrationPeers::account(kamailio.port(), "", "<restrictServer>other%</restrictServer>"));
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return !sdk.heardStarting("observer onRegistrationErrorMessage").empty(); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();
    EXPECT_EQ(sdk.heardStarting("observer onRegistrationErrorMessage"),
              std::vector<std::string>{
                  "observer onRegistrationErrorMessage a1 SIP:3\nRegistration error\nForbidden SIP server"});
    // The refusal is an error, and the agent tries again later.
    EXPECT_TRUE(sdk.heard("observer onRegistrationStateChanged a1 8")) << testing::PrintToString(sdk.journal);
    EXPECT_FALSE(sdk.heard("observer onRegistrationStateChanged a1 5")) << testing::PrintToString(sdk.journal);
}

TEST(SoftphoneImplementationRegistrationPeers, ADialogSubscriptionGoesActiveAndHearsTheServersNotify)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_presence_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // No call is placed: the server's user agent port is never reached.
    if (!qor::test::write_kamailio_dialog_config(folder, kamailio.port(), 9)) {
        if (qor::test::under_ci())
            FAIL() << qor::test::kamailio_presence_missing;
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    }
    QOR_START_PEER(kamailio);

    RegistrationPeers sdk;
    sdk.saveAndUpdate(RegistrationPeers::account(kamailio.port()));
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return sdk.heard("observer onRegistrationStateChanged a1 5"); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();

    // carol has no dialog: the server answers with its dummy one.
    Softphone::Subscription::Request request;
    request.event = "dialog";
    request.uri = "sip:carol@127.0.0.1";
    request.accept.push_back(qor::string("application/dialog-info+xml"));
    const qor::optional<qor::string> id = sdk.registration().addSubscription("a1", request);
    ASSERT_TRUE(id.has_value());
    const qor::array<qor::string> listed = sdk.registration().subscriptions("a1");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(text(listed[0]), text(*id));
    // The server sends its NOTIFY right behind its answer: the two reach the observer in either order.
    const std::string prefix = "observer onSubscriptionNotify a1 " + text(*id) + " application/dialog-info+xml ";
    const std::string active = "observer onSubscriptionStateChanged a1 " + text(*id) + " " +
                               std::to_string(int(Softphone::Subscription::State::Subscribed));
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return !sdk.heardStarting(prefix).empty() && sdk.heard(active); }, 10000))
        << testing::PrintToString(sdk.journal) << kamailio.output();
    qor::message_loop::run_for(500);
    const std::vector<std::string> notifies = sdk.heardStarting("observer onSubscriptionNotify");
    ASSERT_EQ(notifies.size(), 1u) << testing::PrintToString(sdk.journal);
    EXPECT_NE(notifies[0].find("sip:carol@127.0.0.1"), std::string::npos) << notifies[0];

    sdk.registration().removeSubscription("a1", *id);
    EXPECT_TRUE(sdk.registration().subscriptions("a1").empty());
}
} // namespace
