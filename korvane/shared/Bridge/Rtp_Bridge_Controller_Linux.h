// This platform's media bridge controller: the voice unit's owner, the mode the calls and tones need, and the
// device, volume, ringer and sample-rate answers.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Bridge/Rtp_Bridge_SubControllerHost.h"
#include "VoiceUnit/VoiceUnitBase.h"

#include <cstdint>

namespace Rtp::Bridge
{
// Wires the voice unit's send sink, render source and device listeners to the base, asks the unit for the mode
// the calls, tones, playback, recording and dial pad need, and hosts the sub-controllers. Made by the platform
// context and kept by the engine context for the process's life; main thread, but for the send sink (capture
// thread) and the feeders (render thread). Holds the voice unit it took from the platform's unit factory with any
// other living controller; the unit deletes itself with its last holder and calls the latest one's callbacks.
class Controller final : public SubControllerHost, public ControllerBase, private VoiceUnitBase::Holder
{
public:
    using HostFactory = qor::callback<void(SubControllerHost&, ControllerComponents&)>;

    Controller(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones,
               HostFactory factory);
    // Stops a running recording and playback, then releases the unit, which goes unless another controller holds it.
    ~Controller() override;

    // The factory of this platform's ringing, playback and recording sub-controllers.
    static void makeSubControllers(SubControllerHost& host, ControllerComponents& parts);

    Softphone::AudioDevice getCurrentAudioDevice(Softphone::AudioDeviceType direction) override;
    Softphone::AudioDeviceSnapshot getAvailableAudioDevices() override;
    // Always 100.
    int32_t getCurrentHardwareVolumeInPercents() override;
    // Output: the render rate; input: the internal rate while the capture side's enhancements run, else the
    // capture rate.
    int32_t getSampleRate(int32_t direction) override;
    int32_t getSampleRate(SubControllerHost::Direction direction) override { return getSampleRate(int32_t(direction)); }
    // {vibrate off, sound on}: a desktop has no ringer switch.
    Softphone::RingerSetting getHardwareRingerSetting() override;
    void doAttemptModeChange() override;
    void doUpdateFeeds(Feeder feeder) override;
    void doUpdateProximitySensorLock(bool on) override;
    void doHandleSettingsChanged() override;
    void doHeartBeat() override;

    bool existsCallInActiveState();
    bool existsCallInRingingState();
    // The mode the calls, tones, sub-controllers and dial pad need now.
    VoiceUnitBase::AudioMode calculateDesiredMode();
    void applicationDidBecomeActive() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillResignActive() override;
    // The dial pad shown (true) or left; heeded only while the unit is `Idle` or `Dtmf`.
    void setKeypadActive(bool active);
    bool keypadActive() const noexcept { return mKeypadActive; }

    // The host's side for the sub-controllers.
    void scheduleHeartBeat() override { ControllerBase::scheduleHeartBeat(); }
    void updateFeeds() override { ControllerBase::updateFeeds(); }
    Softphone::RingerSetting getRingerSetting() override { return ControllerBase::getRingerSetting(); }
    VoiceUnitBase* voiceUnit() override { return mUnit; }
    const Call::Repository& callRepository() override { return repository(); }
    const PreferenceKeys::Container& settings() override;

private:
    // The send sink, device listeners, before-start callback and render feeder, on the unit while this is its latest
    // holder.
    void wire() override;
    void unwire() override;
    // The Linux unit's before-start callback: the feeds and the ringtone's rate; only while wired.
    void setBeforeStart();

    bool mKeypadActive = false;
    VoiceUnitBase* mUnit = nullptr;
};
} // namespace Rtp::Bridge
