// The media bridge controller: calls, tones, ringing, DTMF, mute and the render feeders over the one audio handle.
#pragma once

#include "Bridge/Rtp_Bridge_Feed.h"
#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Call/Call_Base.h"
#include "Call/Call_DtmfDispatch.h"
#include "Softphone/Softphone_Localizable.h"
#include "Softphone/Softphone_RingerSetting.h"
#include "VoiceUnit/Softphone_AudioDevice.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_relaxed.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_AudioIoMixer.h"
#include "rtp/Rtp_ComfortNoise.h"
#include "rtp/Rtp_MediaIo.h"

#include <cstdint>
#include <mutex>

namespace Call
{
class Repository;
}

namespace PreferenceKeys
{
class Settings;
}

namespace Registrator
{
class Agents;
}

namespace Tones
{
class Factory;
}

namespace ToneGenerator
{
class SimulatedMicrophone;
}

namespace Rtp::Bridge
{
class ControllerBase;

// The sub-controllers a controller is made with; the platform's factory fills the slots it has (this platform's
// leaves the video slot empty: it has no camera back end).
struct ControllerComponents
{
    qor::auto_ptr<RecordingControl> recording;
    qor::auto_ptr<PlaybackControl> playback;
    qor::auto_ptr<RingingControl> ringing;
    qor::auto_ptr<VideoControl> video;
};

namespace AudioIo::Impl
{
// The media path's registration with the controller: its sink and source. Made by the controller's audio-handle
// factory on the main thread and owned by the audio I/O; destroying it clears the controller's handle. A handle that
// outlives its controller (a call torn down after the bridge) is orphaned by the controller and then touches nothing.
class Handle final : public AudioIo::Handle
{
public:
    Handle(ControllerBase& controller, IAudioDataSink& dataSink, IAudioDataSource& dataSource) noexcept
        : sink(dataSink), source(dataSource), mController(&controller)
    {
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() override;

    IAudioDataSink& sink;
    IAudioDataSource& source;

private:
    friend class Rtp::Bridge::ControllerBase;
    // Null once the controller has gone.
    ControllerBase* mController;
};
} // namespace AudioIo::Impl

// One queued RTP telephone event. Lives in the controller's queue, under its lock.
struct DtmfEvent
{
    // '0'..'9' 0..9, '*' 10, '#' 11, 'A'..'D' 12..15, else 16.
    static uint8_t codeOf(char character) noexcept;

    // Refused while the event is active.
    void start(int32_t durationMs);
    // One packet: an event packet before the end time, an end packet (counted) after it, nothing once done.
    void step(IAudioDataSink& sink, int32_t rate, int32_t count);
    bool isFinished() const;

    bool started = false;
    qor::time::stopwatch stopwatch;
    int32_t endTime = 0;
    int32_t endPackets = 1;
    uint8_t code = 16;
    int32_t endSent = 0;
};

// Joins the calls, the voice unit and the media path: turns call states into tones, ringing, silence injection and
// mode changes, sends DTMF, keeps the mute mask, devices and ringer setting, and chooses the render feeder. Made by
// the platform context and owned by the engine context; everything runs on the main thread except the feeders
// (render thread) and `processMicrophoneSamples` (capture and simulated-microphone threads). The platform
// controller supplies the devices, rates, ringer and mode changes.
class ControllerBase : public AudioIo::IDevice
{
public:
    using SubControllerFactory = qor::callback<void(ControllerBase&, ControllerComponents&)>;
    // A feeder fills (buffer, count, capacity) on the render thread and answers the samples written.
    using Feeder = qor::callback<int32_t(int16_t*, int32_t, int32_t)>;
    using MuteChanged = qor::callback<void(uint32_t)>;
    using RingtoneProvider = qor::callback<qor::auto_ptr<Ringtone::Base>(const Call::CallEventPointer&)>;
    using SnapshotListener = qor::callback<void(const Softphone::AudioDeviceSnapshot&)>;
    using DeviceListener = qor::callback<void(const Softphone::AudioDevice&, Softphone::AudioDeviceType)>;

    enum Kind : int32_t
    {
        KindTrying = 1,
        KindRingback = 2,
        KindErrorTone = 3,
        KindRecordingWarning = 4,
        KindCallWaiting = 5,
        KindDtmf = 6,
        KindZrtpHandshake = 7,
    };
    // `playDtmf` flags.
    static constexpr int32_t DtmfKeyTone = Call::DtmfKeyTone;
    static constexpr int32_t DtmfInBand = Call::DtmfInBand;
    static constexpr int32_t DtmfTelephoneEvent = Call::DtmfTelephoneEvent;
    static constexpr int32_t inputRate = 0;
    static constexpr int32_t outputRate = 1;

    ControllerBase(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones,
                   SubControllerFactory factory);
    ControllerBase(const ControllerBase&) = delete;
    ControllerBase& operator=(const ControllerBase&) = delete;
    ~ControllerBase() override;

    // The audio-handle factory of the media path.
    qor::auto_ptr<AudioIo::Handle> create(int32_t rate, IAudioDataSink& sink, IAudioDataSource& source) override;
    void addHandle(AudioIo::Impl::Handle* handle);
    // Clears the stored handle, whichever it is.
    void removeHandle(AudioIo::Impl::Handle* handle);

    virtual void callStateChanged(Call::Base& call);
    virtual Softphone::AudioDevice getCurrentAudioDevice(Softphone::AudioDeviceType direction) = 0;
    virtual Softphone::AudioDeviceSnapshot getAvailableAudioDevices() = 0;
    virtual void handleSettingsChanged();
    // Queries no operation of this system depends on; they keep their constant answers.
    virtual bool reservedQueryAnswersTrue() const { return true; }
    virtual Softphone::RingerSetting getRingerSetting();
    virtual int32_t getCurrentHardwareVolumeInPercents() = 0;
    // 0 input, 1 output; Hz.
    virtual int32_t getSampleRate(int32_t direction) = 0;
    virtual bool secondReservedQueryAnswersTrue() const { return true; }
    virtual Softphone::RingerSetting getHardwareRingerSetting() = 0;
    virtual void onMuteChanged(uint32_t mask);
    virtual bool reservedQueryAnswersFalse() const { return false; }
    virtual bool secondReservedQueryAnswersFalse() const { return false; }
    virtual int32_t getHeartBeatPeriod();
    virtual bool startSimulatedMicrophone(qor::auto_ptr<ToneGenerator::Base> generator);
    virtual void callsChanged();
    virtual int32_t getKeypadToneAmplitude();
    // The application's state as the engine context follows it; the platform's controller may react.
    virtual void applicationWillResignActive() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}

    // Mode changes, feeder installation and the rest are the platform's.
    virtual void doAttemptModeChange() = 0;
    virtual void doUpdateFeeds(Feeder feeder) = 0;
    virtual void doUpdateProximitySensorLock(bool on) = 0;
    virtual void doHandleSettingsChanged() = 0;
    virtual void doHeartBeat() = 0;
    // The platform's recording clean-up: deletes recordings older than the age, at most `limit`; the number left.
    virtual int32_t cleanUpRecordings(int64_t olderThanSeconds, int32_t limit);

    void setAudioDevice(qor::array_const_ref<char> identifier, bool output);
    bool setMicrophone(uint32_t mask, bool muted);
    bool isMuted(uint32_t mask) const noexcept { return (mMuteMask.load() & mask) != 0; }
    uint32_t muteMask() const noexcept { return mMuteMask.load(); }

    void playDtmf(int32_t flags, char character, qor::array_const_ref<char> tag);
    // Stops every DTMF tone; the id of the one-shot timer after which the mode is settled again.
    uint32_t stopDtmf();
    int32_t lastDtmfFlags() const noexcept { return mLastDtmfFlags.load(); }
    // Within `seconds` after the last `stopDtmf`.
    bool keyReleasedWithin(double seconds) const noexcept;
    bool isErrorTonePlaying() const noexcept { return mErrorTonePlaying.load(); }

    void setSimulatedMicrophoneFile(qor::shared_ptr<qor::deserializer> source, bool stopAtEnd);
    void stopSimulatedMicrophone();
    bool hasSimulatedMicrophone() const noexcept { return bool(mSimulatedMicrophone); }

    // The send path: the captured block after the mute, with DTMF and the uplink tones, to the handle's sink.
    int32_t processMicrophoneSamples(int16_t* buffer, int32_t count);

    void updateFeeds();
    void updateProximitySensorLock();
    void scheduleHeartBeat();
    // `doAttemptModeChange`, then `scheduleHeartBeat`.
    void reevaluate();

    // The render feeders `updateFeeds` chooses from.
    int32_t ringFeeder(int16_t* buffer, int32_t count, int32_t capacity);
    int32_t playbackFeeder(int16_t* buffer, int32_t count, int32_t capacity);
    int32_t silentFeeder(int16_t* buffer, int32_t count, int32_t capacity);
    int32_t callFeeder(int16_t* buffer, int32_t count, int32_t capacity);

    // The listener lists, kept in owner order; the platform's device listeners call them in that order.
    void addSnapshotListener(const void* owner, SnapshotListener listener);
    void addDeviceListener(const void* owner, DeviceListener listener);
    void removeListeners(const void* owner);
    void notifySnapshotListeners(const Softphone::AudioDeviceSnapshot& snapshot);
    void notifyDeviceListeners(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type);

    void setMuteChangedCallback(MuteChanged callback) { mMuteChanged = std::move(callback); }
    void setRingtoneProvider(RingtoneProvider provider) { mRingtoneProvider = std::move(provider); }
    // Where the accounts' "allowEarlySessionForIncomingCalls" is found; none answers off.
    void setAgents(Registrator::Agents* agents) noexcept { mAgents = agents; }

    RecordingControl* recording() noexcept { return mComponents.recording.get(); }
    PlaybackControl* playback() noexcept { return mComponents.playback.get(); }
    RingingControl* ringing() noexcept { return mComponents.ringing.get(); }
    // Null on a platform without video.
    VideoControl* videoController() noexcept { return mComponents.video.get(); }
    FeedSet& feeds() noexcept { return mFeeds; }
    // 0 input, 1 output, 2 ringtone.
    const qor::string& deviceIdentifier(int32_t which) const noexcept { return mDevices[which]; }
    bool isInjectingSilence() const noexcept { return mSilenceTimer != 0; }
    bool hasHandle();
    int32_t queuedTelephoneEvents();
    int32_t queuedInBandFeeds();
    PreferenceKeys::Settings& settings() noexcept { return mSettings; }
    Call::Repository& repository() noexcept { return mRepository; }

protected:
    // The account's "allowEarlySessionForIncomingCalls", through the agents.
    virtual bool allowsEarlySession(qor::array_const_ref<char> accountId);

private:
    template <typename Listener>
    struct Listening
    {
        const void* owner;
        Listener callback;
    };

    qor::stable_string preference(qor::array_const_ref<char> name) const;
    int32_t integerPreference(qor::array_const_ref<char> name, int32_t fallback) const;
    // The fallback when the key holds nothing.
    bool isOn(qor::array_const_ref<char> name, bool fallback) const;
    void readDtmfSettings(bool onlyStored);
    void readDeviceSettings(bool onlyStored);

    void addDownlink(qor::auto_ptr<ToneGenerator::Base> tone, const Call::CallEventPointer& event,
                     qor::array_const_ref<char> tag, int32_t kind, int32_t holdTime = 0);
    void stopDownlink(const Call::Base& call, int32_t kind);
    void stopCallLess(int32_t kind);
    void superviseRinging(Call::State::Type state, int32_t rate);
    void playErrorTone(Call::Base& call, Call::State::Type state, int32_t rate);
    void errorToneFinished();
    void incomingRinging(Call::Base& call, int32_t rate);
    void transferBeepAndRecordingWarning(Call::Base& call, qor::array_const_ref<char> groupTag, int32_t rate);
    void zrtpHandshakeTone(Call::Base& call, Call::State::Type state, int32_t rate);
    void checkAndPlayRingtoneForCall(Call::Base& call);
    void ringingOff();

    void startInjectingSilence();
    void stopInjectingSilence();
    void injectSilence();
    void heartBeat();
    void onStateChange(const Call::CallEventPointer& event, Call::State::Type state);

    PreferenceKeys::Settings& mSettings;
    Call::Repository& mRepository;
    Tones::Factory& mTones;
    Registrator::Agents* mAgents = nullptr;
    FeedSet mFeeds;
    AudioIo::Impl::Handle* mHandle = nullptr;
    // Every handle made and not yet destroyed, orphaned when the controller goes; main thread only.
    qor::array<AudioIo::Impl::Handle*> mHandles;
    // Guards the handle, both DTMF queues and the reset-source flag; never held with the feed set's lock.
    std::mutex mLock;
    Rtp::ComfortNoiseGenerator mComfortNoise{10};
    // The silent feeder's own, as it runs on the render thread beside the send path.
    Rtp::ComfortNoiseGenerator mSilentNoise{10};
    MuteChanged mMuteChanged;
    RingtoneProvider mRingtoneProvider;
    qor::array<qor::auto_ptr<DtmfEvent>> mTelephoneEvents;
    qor::array<qor::auto_ptr<Feed>> mInBand;
    qor::relaxed<int32_t> mLastDtmfFlags{0};
    // The flags of the key last released.
    qor::relaxed<int32_t> mReleasedDtmfFlags{0};
    // Performance counter of the last key release; 0 none.
    qor::relaxed<int64_t> mKeyRelease{0};
    int64_t mLastEventEnd = 0;
    int64_t mLastEventUpdate = 0;
    int32_t mDtmfDuration = 250;
    int32_t mDtmfGap = 125;
    int32_t mEventEndFrames = 1;
    ControllerComponents mComponents;
    qor::relaxed<uint32_t> mMuteMask{0};
    qor::shared_ptr<ToneGenerator::SimulatedMicrophone> mSimulatedMicrophone;
    qor::shared_ptr<ToneGenerator::Base> mSimulatedSource;
    bool mResetSource = false;
    qor::relaxed<bool> mErrorTonePlaying{false};
    uint32_t mHeartBeatTimer = 0;
    int64_t mNextBeat = 0;
    int32_t mCleanUpCount = -1;
    int64_t mLastCleanUpCheck = 0;
    qor::array<Listening<SnapshotListener>> mSnapshotListeners;
    qor::array<Listening<DeviceListener>> mDeviceListeners;
    qor::string mDevices[3];
    uint32_t mSilenceTimer = 0;
    int64_t mLastInjection = 0;
    uint32_t mDtmfReleaseTimer = 0;
};
} // namespace Rtp::Bridge
