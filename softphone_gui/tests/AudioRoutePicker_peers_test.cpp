// The call panel's audio-route menu over the engine as the program assembles it (`Softphone::init`, the platform's
// voice unit and media bridge controller) on a headless sound server with two sinks and a microphone: the menu lists
// what the server has, and choosing a sink makes it the output the engine plays a key tone on once the preference
// is stored.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Interface_TestEngine.h"
#include "qor_test_peer.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "core/qor_message_loop.h"

#include "CallScreens/CallParticipantWidget.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QVariantMap>

#include <set>
#include <string>

namespace
{
// The devices of the menu's entries of the type, by their uid.
std::set<std::string> entries(const QMenu& menu, const char* type)
{
    std::set<std::string> uids;
    for (const QAction* action : menu.actions()) {
        const QVariantMap data = action->data().toMap();
        if (data.value("MENU_ACTION_TYPE").toString() == QLatin1String(type))
            uids.insert(data.value("DEVICE_UID").toString().toStdString());
    }
    return uids;
}

QAction* entryOf(const QMenu& menu, const char* uid)
{
    for (QAction* action : menu.actions())
        if (action->data().toMap().value("DEVICE_UID").toString() == QLatin1String(uid))
            return action;
    return nullptr;
}

struct AudioRoutePickerPeers : ::testing::Test
{
    void SetUp() override
    {
        QOR_START_PEER(sound.peer());
        ASSERT_TRUE(engine.start());
    }
    std::string currentOutput() const
    {
        Rtp::Bridge::ControllerBase* controller = engine.context->getBridgeController();
        return controller
                   ? Softphone::test::text(controller->getCurrentAudioDevice(Softphone::AudioDeviceType::Output).uid)
                   : std::string();
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=a rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=b rate=48000 channels=1",
                                    "load-module module-remap-source master=a.monitor source_name=mic",
                                    "set-default-sink a", "set-default-source mic"}};
    softphone_test::AssembledEngine engine;
};

TEST_F(AudioRoutePickerPeers, TheMenuListsTheServersDevicesAndAChosenSinkBecomesTheEnginesOutput)
{
    CallParticipantWidget panel(Softphone::test::callEvent("sip:bob@example.com"));
    panel.show();
    auto* route = panel.findChild<QWidget*>("audioRouteButton");
    ASSERT_NE(route, nullptr);
    const std::set<std::string> sinks = {"a", "b"};
    QMenu* menu = nullptr;
    // The voice unit lists the server's devices once it has heard from it.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            delete menu;
            QTest::mouseClick(route, Qt::LeftButton);
            menu = route->findChild<QMenu*>("audioRouteSelectionMenu");
            return menu && entries(*menu, "AUDIO_OUTPUT") == sinks;
        },
        10000))
        << (menu ? entries(*menu, "AUDIO_OUTPUT").size() : 0);
    EXPECT_TRUE(entries(*menu, "AUDIO_INPUT").count("mic")) << "the remapped source";

    // A key tone keeps the voice unit's output open on the default sink.
    engine.root->audio->startDtmfTone('1');
    ASSERT_TRUE(qor::message_loop::run_until([&] { return currentOutput() == "a"; }, 10000)) << currentOutput();
    QAction* b = entryOf(*menu, "b");
    ASSERT_NE(b, nullptr);
    b->trigger();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return currentOutput() == "b"; }, 10000)) << currentOutput();
    engine.root->audio->stopDtmfTone();
}
} // namespace
