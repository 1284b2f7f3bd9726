// What the call screens' tests share: the SDK of the engine's test kit (on its manual clock) with account a1 and a
// media bridge controller whose sound devices the test scripts, the main window that owns the application interface,
// and a scripted call whose energies and transfer offer the test sets.
#pragma once

#include "Bridge_TestController.h"
#include "Interface_TestEngine.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"

#include <QWidget>

#include <chrono>

#include <string>
#include <vector>

namespace softphone_test
{
// A controller over fixed rates whose device list and current devices are the test's. Main thread; owned by the
// engine context.
class DeviceController final : public Rtp::Bridge::ControllerBase
{
public:
    DeviceController(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones)
        : ControllerBase(settings, repository, tones,
                         SubControllerFactory([](ControllerBase&, Rtp::Bridge::ControllerComponents&) {}))
    {
    }

    Softphone::AudioDevice getCurrentAudioDevice(Softphone::AudioDeviceType direction) override
    {
        return direction == Softphone::AudioDeviceType::Output ? output : input;
    }
    Softphone::AudioDeviceSnapshot getAvailableAudioDevices() override { return devices; }
    int32_t getCurrentHardwareVolumeInPercents() override { return 100; }
    int32_t getSampleRate(int32_t) override { return 16000; }
    Softphone::RingerSetting getHardwareRingerSetting() override { return {2, 1}; }
    void doAttemptModeChange() override {}
    void doUpdateFeeds(Feeder) override {}
    void doUpdateProximitySensorLock(bool) override {}
    void doHandleSettingsChanged() override {}
    void doHeartBeat() override {}

    Softphone::AudioDeviceSnapshot devices;
    Softphone::AudioDevice input;
    Softphone::AudioDevice output;
};

// A scripted call with the energy levels and the transfer offer of the test.
class PanelCall final : public Call::test::ScriptedCall
{
public:
    using ScriptedCall::ScriptedCall;

    double incomingEnergy() const override { return incoming; }
    double outgoingEnergy() const override { return outgoing; }
    bool hasTransferOffer() const override { return bool(offer); }
    Call::CallEventPointer transferOfferEvent() const override { return offer; }

    double incoming = 0;
    double outgoing = 0;
    Call::CallEventPointer offer;
};

// The controller is the engine's before the root is made, so the root's audio finds it; the theme is loaded. Made
// after the application object, for the main window and the style sheet.
struct CallScreenEngine
{
    explicit CallScreenEngine(bool withAccount = true)
    {
        controller = new DeviceController(sdk.engine.settings(), sdk.calls(), tones);
        sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
        sdk.handler->controller = controller;
        sdk.remakeRoot();
        if (withAccount)
            sdk.addAccount("a1");
        // The theme's pictures and the application's style sheet.
        Resources::instance().reload();
    }

    // A call of account a1 to the party in the group, its party named so and established `ago` seconds before
    // now.
    PanelCall& hold(const char* party, const char* group, Call::State::Type state, const char* name = "",
                    double ago = 0)
    {
        Call::CallEventPointer event = Softphone::test::callEvent(party, group);
        event->remoteUsers[0].displayName = name;
        event->remoteUsers[0].timeDelivered = qor::time::absolute_time::now() - ago;
        return *sdk.hold(new PanelCall(event, "a1", state));
    }
    // The local key tones the engine played, as "play <flags> <key> <group>".
    std::vector<std::string>& played() { return sdk.calls().environment.journal; }

    // The engine's time, which the test kit's agent clock gives: moved on, it runs what falls due.
    void advance(std::chrono::milliseconds span) { sdk.engine.advance(span); }

    Bridge::test::TestTones tones;
    Softphone::test::SdkEngine sdk;
    DeviceController* controller = nullptr;
    MainApplicationScreen mainWindow;
};

// The form's child of that name and class, failing the test when there is none.
template <class W = QWidget>
W* child(const QWidget& parent, const char* name)
{
    W* found = parent.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}
} // namespace softphone_test
