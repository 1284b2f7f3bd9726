// What the call screens' tests share: the SDK of the engine's test kit (on its manual clock) with account a1 and a
// media bridge controller whose sound devices the test scripts, the main window that owns the application interface,
// a scripted call whose energies, recording state and transfer offer the test sets, and a fixture with the redirect
// flow attached to the calls of an account that transfers, and the GUI's boolean keys the test switches on.
#pragma once

#include "Bridge_TestController.h"
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Interface_TestEngine.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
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

// A sound device of the controller's list, with the capability bits of `Softphone::AudioDevice`.
inline Softphone::AudioDevice soundDevice(const char* uid, const char* name, int32_t capability)
{
    Softphone::AudioDevice device;
    device.uid = uid;
    device.displayName = name;
    device.capability = capability;
    return device;
}

// The test repository's walks (which the redirect flow's options count) follow the engine's own groups.
inline void syncWalks(Call::test::TestRepository& calls)
{
    calls.groups.assign(size_t(calls.Call::Repository::groupCount()), {});
    for (int32_t group = 0; group < int32_t(calls.groups.size()); ++group)
        for (int32_t at = 0; at < calls.Call::Repository::callCount(group); ++at)
            calls.groups[size_t(group)].push_back(calls.Call::Repository::callAt(group, at));
}

// A scripted call with the energy levels, the recording state and the transfer offer of the test.
class ScreenCall final : public Call::test::ScriptedCall
{
public:
    using ScriptedCall::ScriptedCall;

    double incomingEnergy() const override { return incoming; }
    double outgoingEnergy() const override { return outgoing; }
    Call::RecordingState recordingState() const override { return {recording, 0}; }
    bool hasTransferOffer() const override { return bool(offer); }
    Call::CallEventPointer transferOfferEvent() const override { return offer; }

    double incoming = 0;
    double outgoing = 0;
    int32_t recording = 0;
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
        // What the window's own start asked for (its check of the accounts) is not the tests' business.
        mainWindow.requests.clear();
        // The theme's pictures and the application's style sheet.
        Resources::instance().reload();
    }

    // A call of account a1 to the party in the group, its party named so and established `ago` seconds before
    // now.
    ScreenCall& hold(const char* party, const char* group, Call::State::Type state, const char* name = "",
                     double ago = 0)
    {
        Call::CallEventPointer event = Softphone::test::callEvent(party, group);
        event->remoteUsers[0].displayName = name;
        event->remoteUsers[0].timeDelivered = qor::time::absolute_time::now() - ago;
        return *sdk.hold(new ScreenCall(event, "a1", state));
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

// The scripted engine with its redirect flow attached to the calls, the main window and a refresh timer; the calls
// are made by `call` and reported with `report`. Main thread.
class CallScreenTest : public ::testing::Test
{
protected:
    CallScreenTest()
    {
        // Account a1's attended transfers are asked of the source call; an account the call rules do not know
        // refuses every attended transfer.
        sdk.calls().environment.accounts["a1"]["attTransferReferDirection"] = "source";
        redirection().attach(&sdk.calls());
        // What the window's own start asked for (its check of the accounts) is not the tests' business.
        mainWindow.requests.clear();
    }
    ~CallScreenTest() override { redirection().attach(nullptr); }

    // A call of account a1 to a party of its own in the group, its display name `name`.
    ScreenCall& call(const char* name, const char* group, Call::State::Type state = Call::State::Established)
    {
        const std::string party = "sip:" + std::to_string(++mParties) + "@example.com";
        Call::CallEventPointer event = Softphone::test::callEvent(party.c_str(), group);
        event->remoteUsers[0].displayName = name;
        // An id of its own, as the history gives: menus find their calls again by it.
        event->setEventId(uint32_t(mParties));
        ScreenCall* made = sdk.hold(new ScreenCall(event, "a1", state));
        mCalls.push_back(made);
        syncWalks();
        return *made;
    }
    void syncWalks() { softphone_test::syncWalks(sdk.calls()); }
    // Every call made so far ends unannounced, and the redirect flow starts afresh.
    void endAll()
    {
        for (ScreenCall* made : mCalls)
            made->current = Call::State::Terminated;
        redirection().attach(nullptr);
        redirection().attach(&sdk.calls());
    }
    // The call's new state, told to the delegates as the engine tells it.
    void report(ScreenCall& call, Call::State::Type state)
    {
        call.current = state;
        SoftphoneDelegate::instance().onCallStateChanged(call.event(), state);
    }
    static Call::Redirection::Manager& redirection() { return Softphone::Context::redirectionManager(); }
    Softphone::Instance::Calls::Conferences& conferences() { return *sdk.root->calls->conferences; }
    // The GUI's boolean key of that name, off by default as the product's key sets make it, switched on.
    void switchOn(const char* name)
    {
        keys.push_back(std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), name, false));
        PreferenceKeys::setKeyOn(*keys.back(), true);
    }

    OffscreenApplication offscreen;
    // Made later over the settings, which point at them until they go.
    std::vector<std::unique_ptr<PreferenceKeys::Key<bool>>> keys;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen mainWindow;
    QTimer timer;

private:
    int mParties = 0;
    std::vector<ScreenCall*> mCalls;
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
