// The in-call keypad over the engine as the program assembles it (`Softphone::init`, its platform's codecs and call
// environment) against real peers: alice's account registers at kamailio, her call reaches bob's auto-answering
// baresip, with the audio on a headless sound server, and the keys pressed on the keypad and typed in its field reach
// baresip as DTMF events in order, and the group's record of sent digits.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestPeers.h"
#include "Interface_TestPeers.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "CallScreens/DtmfKeypad.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

// Members are built in the order declared and destroyed in reverse. The folder therefore outlives
// the kamailio that was configured with it, and the engine is torn down while both peers still
// exist. `root` and `context` are borrowed from the engine and are null until `SetUp` has started
// it.
struct DtmfKeypadPeers : ::testing::Test
{
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});

        ASSERT_TRUE(engine.start());
        root = engine.root;
        context = engine.context;

        // Registration needs kamailio already listening, so it comes after the peers' start. A
        // failure prints kamailio's own output.
        ASSERT_TRUE(softphone_test::registerAlice(*root, *context, folder, kamailio.port())) << kamailio.output();
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    // The account is built from `kamailio.port()`, so this member has to stay below `kamailio`.
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::AssembledEngine engine;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
};

TEST_F(DtmfKeypadPeers, KeysPressedAndTypedReachTheFarEndInOrderAndTheRecord)
{
    const Call::CallEventPointer event =
        Softphone::test::postCall(*root, "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()));
    ASSERT_TRUE(event);
    Call::Base* call = context->getCallRepository()->find(*event);
    ASSERT_NE(call, nullptr);
    // The call only progresses while the message loop runs, so the test polls through the loop,
    // for 10000 at most, instead of sleeping.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->state() == State::Established; }, 10000))
        << kamailio.output() << baresip.program.output();
    const qor::string group = root->calls->conferences->groupOf(event);
    ASSERT_FALSE(group.empty());

    DtmfKeypad keypad;
    keypad.loadCallGroupDigits(group);
    keypad.show();
    // The loop runs for 300 while the key is down and for another 300 after its release, so each
    // tone has a length and a gap before the next. A failed `ASSERT_NE` leaves only this lambda,
    // not the test.
    auto press = [&](const char* name) {
        auto* key = keypad.findChild<QPushButton*>(name);
        ASSERT_NE(key, nullptr) << name;
        QTest::mousePress(key, Qt::LeftButton);
        qor::message_loop::run_for(300);
        QTest::mouseRelease(key, Qt::LeftButton);
        qor::message_loop::run_for(300);
    };
    press("button_1");
    press("button_hash");
    QWidget* field = keypad.findChild<QWidget*>("dtmfDigitsNumberEdit");
    ASSERT_NE(field, nullptr);
    // The third digit takes the other route in: a key event on the field, with no button involved.
    QTest::keyPress(field, Qt::Key_5, Qt::NoModifier);
    qor::message_loop::run_for(300);
    QTest::keyRelease(field, Qt::Key_5, Qt::NoModifier);

    // The quotation marks are part of the search. A bare 1 would also match an address such as
    // 127.0.0.1. One event is awaited per key, in the order pressed.
    for (const char* key : {"\"1\"", "\"#\"", "\"5\""}) {
        SCOPED_TRACE(key);
        const std::string reported = Call::test::awaitEvent(baresip, "CALL_DTMF_START");
        EXPECT_NE(reported.find(key), std::string::npos) << reported << baresip.program.output();
    }
    EXPECT_EQ(Softphone::test::text(root->calls->dtmfDigits(event)), "1#5");
    EXPECT_EQ(keypad.findChild<QLineEdit*>("dtmfDigitsNumberEdit")->text(), QStringLiteral("1#5"));

    // The call is ended and seen to end while the peers are still running, before the fixture is
    // destroyed.
    EXPECT_TRUE(context->getCallHandler()->hangupCall(event, ""));
    EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(call->state()); }, 10000));
}
} // namespace
