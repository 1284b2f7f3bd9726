// The dial keypad over the engine as the program assembles it (`Softphone::init`) against real peers, with the
// base library's loop joined to Qt's as the program runs them: alice's account registers at kamailio, an address
// typed into the keypad and its call button clicked reach carol's baresip, which answers the call.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestPeers.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "core/qor_message_loop.h"

#include "Contacts/DialKeypad.h"
#include "EventLoopJoin.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/NumberEdit.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

namespace
{
using Call::test::chars;

// Brings up a whole telephone setup for one call from the keypad: a sound server, kamailio as the
// registrar and proxy, carol's baresip and the assembled engine with alice's account. SetUp starts
// them in that order and goes on only when kamailio lists both alice and carol, since a call needs
// both. It then makes the window and joins the two event loops, after which the test can wait with
// Qt alone. The test types carol's address, clicks the call button and reads baresip's output for
// the answer.
struct DialKeypadPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_START_PEER(sound.peer());
        const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
        ASSERT_FALSE(modules.empty());
        std::string config = qor::test::kamailio_record_route_config(modules, kamailio.port());
        // The control settings are inserted right behind this line, so the text has to match the
        // generated configuration to the character, line end included. kamcmd, used in the
        // messages below, talks to kamailio through the ctl module.
        const std::string anchor = "modparam(\"usrloc\", \"db_mode\", 0)\n";
        config.insert(config.find(anchor) + anchor.size(), qor::test::kamailio_control_config(folder));
        folder.write("kamailio.cfg", config);
        QOR_START_PEER(kamailio);
        QOR_START_PEER(baresip.program);
        ASSERT_TRUE(baresip.connect_control());

        ASSERT_TRUE(engine.start());
        root = engine.root;
        context = engine.context;
        qor::xml::tree typed;
        // The account belongs to example.com, but its proxy is kamailio on the local machine, at
        // the port this run was given.
        ASSERT_TRUE(typed.parse(chars("<account id=\"a1\"><username>alice</username><host>example.com</host><proxy>"
                                      "127.0.0.1:" +
                                      std::to_string(kamailio.port()) +
                                      "</proxy><transport>udp</transport><icm>keepAwake</icm><codecOrder>0</codecOrder>"
                                      "</account>")));
        qor::xml::tree account;
        Softphone::Mergeable::assignTagged(account, typed, Softphone::Mergeable::Source::gui());
        const qor::optional<qor::string> saved = root->registration->saveSoleAccount(account);
        // The id is read through the optional from here on, so a failed save has to end the
        // set-up.
        ASSERT_TRUE(saved.has_value());
        context->getSettings()->setActiveAccount(*saved);
        root->registration->updateAll();
        // Qt's loop is not joined yet, so the base library's own loop is run while waiting, for at
        // most 10 seconds.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return qor::test::kamailio_location_shows(folder, "alice", true); }, 10000))
            << qor::test::kamcmd(folder, "ul.dump") << kamailio.output();
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return qor::test::kamailio_location_shows(folder, "carol", true); }, 10000))
            << qor::test::kamcmd(folder, "ul.dump") << baresip.program.output();
        // The window makes the application interface the keypad dials through.
        window = std::make_unique<MainApplicationScreen>();
        // From here on a wait in Qt, such as QTest::qWaitFor, also runs the work of the base
        // library's loop.
        join = std::make_unique<EventLoopJoin>();
    }
    void TearDown() override
    {
        // The order is the reverse of SetUp, and both go while the engine and the loop, which are
        // members, still exist. GoogleTest calls TearDown even after a fatal failure in SetUp;
        // resetting an empty pointer then does nothing.
        join.reset();
        window.reset();
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    // No sound hardware is needed: the speaker is a null sink, and the microphone takes what is
    // played to it from the sink's monitor.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    // Has to be declared after folder and before baresip, because its initialiser uses the folder
    // and baresip's reads its port.
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{{.account = "<sip:carol@example.com>;outbound=\"sip:127.0.0.1:" +
                                                std::to_string(kamailio.port()) + "\";regint=600"}};
    softphone_test::AssembledEngine engine;
    // Both pointers are borrowed from the engine and are set only once it has started.
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
    std::unique_ptr<MainApplicationScreen> window;
    std::unique_ptr<EventLoopJoin> join;
};

TEST_F(DialKeypadPeers, ATypedAddressAndACallClickReachTheCallee)
{
    DialKeypad keypad;
    keypad.show();
    auto* field = keypad.findChild<NumberEdit*>(QStringLiteral("number_edit"));
    ASSERT_NE(field, nullptr);
    // Kamailio takes the account's domain as its own on any port.
    QTest::keyClicks(field, QStringLiteral("sip:carol@example.com"));
    QTest::mouseClick(keypad.findChild<QPushButton*>(QStringLiteral("button_call")), Qt::LeftButton);
    // Carol's baresip tells of the call it answers on its console.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return baresip.program.output().find("answering call on line 1 from sip:alice@example.com") !=
                   std::string::npos;
        },
        10000))
        << kamailio.output() << baresip.program.output();
    // Placing the call empties the keypad.
    EXPECT_EQ(keypad.rawNumber(), QString());

    for (const Call::CallEventPointer& call : root->calls->activeCalls())
        EXPECT_TRUE(context->getCallHandler()->hangupCall(call, ""));
    // The hang-up completes only as the loops run, so the test waits for the list to empty before
    // the keypad and the engine are destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return root->calls->activeCalls().empty(); }, 10000));
}

} // namespace
