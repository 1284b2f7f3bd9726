// A media bridge controller for the tests: fixed rates, a mode history, scripted calls and fake sub-controllers.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call_TestCalls.h"
#include "PreferenceKeys_TestSettings.h"
#include "Tones/Ringtone_Base.h"
#include "Tones/Tones_Factory.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace Bridge::test
{
using Mode = VoiceUnitBase::AudioMode;

// Every tone a sine of its own frequency with the nominal length the test sets.
class TestTones final : public Tones::Factory
{
public:
    // None of the overrides below reads anything from the base, so it is given null and an empty
    // value.
    TestTones() : Tones::Factory(nullptr, {}) {}
    // Static so that TestRingtone can build its generator without a factory. The duration is
    // written after construction because the constructor takes only rate, frequency and amplitude.
    // The caller owns the result.
    static qor::auto_ptr<ToneGenerator::Base> sine(int32_t rate, float frequency, int32_t durationMs,
                                                   float amplitude = 1000)
    {
        qor::auto_ptr<ToneGenerator::Base> tone(new ToneGenerator::RecurentSine(float(rate), frequency, amplitude));
        tone->mDurationMs = durationMs;
        return tone;
    }
    using Tone = qor::auto_ptr<ToneGenerator::Base>;
    using Id = qor::array_const_ref<char>;
    // The id is ignored, so the same tone comes back whatever is asked for. Each method here has
    // its own frequency, which lets a test tell from the samples which tone plays: at 16000 Hz the
    // 800 Hz beep repeats every 20 samples, the 425 Hz tone about every 37.6.
    Tone tryingTone(Id, int32_t rate) override { return sine(rate, 425, 0); }
    Tone ringingTone(Id, int32_t rate) override { return sine(rate, 440, 0); }
    Tone endCallTone(Id, int32_t rate) override { return sine(rate, 480, endCallMs); }
    Tone busyTone(Id, int32_t rate) override { return sine(rate, 620, busyMs); }
    Tone callWaitingTone(Id, int32_t rate) override { return sine(rate, 700, 0); }
    Tone transferBeepTone(Id, int32_t rate) override { return sine(rate, 800, 0); }
    Tone zrtpHandshakeTone(Id, int32_t rate) override { return sine(rate, 900, 0); }

    // Read when a tone is made, so a change reaches later tones and not one already handed out. At
    // 16000 Hz, 6000 ms are 96000 samples and 2500 ms are 40000.
    int32_t busyMs = 6000;
    int32_t endCallMs = 2500;
};

// A ringtone that makes a quiet sine.
class TestRingtone final : public Ringtone::Base
{
public:
    TestRingtone() : Ringtone::Base("test") {}
    qor::auto_ptr<ToneGenerator::Base> createGenerator(int32_t rate) override
    {
        // 500 Hz is used by no tone of TestTones, and the amplitude is three times their default,
        // so the ringtone can be recognised in rendered samples.
        return TestTones::sine(rate, 500, 0, 3000);
    }
    // Clears the flag alone; a generator already made from this ringtone is not touched.
    void stop() override { playing = false; }
    bool isPlaying() const override { return playing; }
    // The copy is a new ringtone, not a snapshot: its playing flag starts true even when this one
    // was stopped.
    qor::auto_ptr<Ringtone::Base> clone() const override { return qor::auto_ptr<Ringtone::Base>(new TestRingtone); }
    bool playing = true;
};

// Rings as the controller asks, holding the ringtone's player; journals "on" and "off".
class FakeRinging final : public Rtp::Bridge::RingingControl
{
public:
    // Takes over the ringtone, which must not be null because the generator is made from it at
    // once. A second call while ringing is not filtered out: it journals another "on" and replaces
    // both the ringtone and its player.
    void ringingOn(qor::auto_ptr<Ringtone::Base> given) override
    {
        journal.push_back("on");
        ringtone = std::move(given);
        // Made from the member, since the argument has been moved from. 16000 matches the rate
        // TestController reports.
        tone = ringtone->createGenerator(16000);
        ringing = true;
    }
    void ringingOff() override
    {
        // Switching off when nothing rings leaves no trace, so the journal holds an "off" only for
        // a ring that was on.
        if (!ringing)
            return;
        journal.push_back("off");
        ringing = false;
        // The player goes before the ringtone that made it.
        tone.reset();
        ringtone.reset();
    }
    void refreshRinging() override { ++refreshed; }
    bool shouldPlayRingtone() override { return true; }
    bool isRinging() const override { return ringing; }
    bool isVibrating() const override { return false; }
    // Borrowed: the pointer holds until the next ringingOff() or ringingOn().
    ToneGenerator::Base* player() override { return tone.get(); }

    std::vector<std::string> journal;
    qor::auto_ptr<Ringtone::Base> ringtone;
    qor::auto_ptr<ToneGenerator::Base> tone;
    bool ringing = false;
    std::atomic<int32_t> refreshed{0};
};

// The flag and the tone are independent and both set by the test, so a test that wants audible
// playback has to set the two of them.
class FakePlayback final : public Rtp::Bridge::PlaybackControl
{
public:
    bool isPlaying() const override { return playing; }
    ToneGenerator::Base* player() override { return tone.get(); }
    bool playing = false;
    qor::auto_ptr<ToneGenerator::Base> tone;
};

// The test raises the flag itself; stopRecording() clears it and counts the call even when nothing
// was being recorded.
class FakeRecording final : public Rtp::Bridge::RecordingControl
{
public:
    bool isRecording() const override { return recording; }
    void stopRecording() override
    {
        recording = false;
        ++stops;
    }
    bool recording = false;
    int32_t stops = 0;
};

// The media path's side of a handle: what it was sent and what it plays.
class TestMediaPath final : public Rtp::Bridge::IAudioDataSink, public Rtp::Bridge::IAudioDataSource
{
public:
    // Appends a copy of the samples, so the caller may reuse its buffer afterwards. Successive
    // blocks run together in one vector, and deliveries tells how many blocks made it up.
    void audioDataSinkWrite(int32_t, const int16_t* samples, int32_t count) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        sent.insert(sent.end(), samples, samples + count);
        ++deliveries;
    }
    void audioDataSinkWriteDtmf(int32_t, unsigned char event, bool end, int32_t count) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The event is promoted to int and printed as a number, not as a character: event 5 with
        // 160 samples gives "5 160", and "5 end 160" once it has ended.
        events.push_back(std::to_string(event) + (end ? " end " : " ") + std::to_string(count));
    }
    // Fills the whole buffer with one constant level and claims it as audio only when that level
    // is not 0. With count 320 and playing 1000 it returns 320; with playing 0 the buffer is
    // zeroed and the answer is 0. The reads counter adds the samples asked for, whatever is
    // returned.
    int32_t audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t, uint64_t) override
    {
        reads.fetch_add(count);
        std::fill(samples, samples + count, playing);
        return playing != 0 ? count : 0;
    }
    void audioDataSourceReset() override { ++resets; }

    // Guards sent, events and deliveries; reads and resets are atomic and need no lock.
    std::mutex lock;
    std::vector<int16_t> sent;
    std::vector<std::string> events;
    int32_t deliveries = 0;
    std::atomic<int64_t> reads{0};
    std::atomic<int32_t> resets{0};
    int16_t playing = 0;
};

// The base over fixed rates (16000 Hz both ways) and a settable hardware ringer; it records each mode it chose, by
// the platform's rules, and each feeder it was given.
class TestController final : public Rtp::Bridge::ControllerBase
{
public:
    // With subControllers false the factory leaves the ringing, playback and recording parts
    // unset, so ringer() may not be used on such a controller. The flag is captured by value, so
    // the stored factory does not depend on the constructor's argument staying alive.
    TestController(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones,
                   bool subControllers = true)
        : ControllerBase(
              settings, repository, tones,
              SubControllerFactory([subControllers](ControllerBase&, Rtp::Bridge::ControllerComponents& parts) {
                  if (!subControllers)
                      return;
                  parts.ringing.reset(new FakeRinging);
                  parts.playback.reset(new FakePlayback);
                  parts.recording.reset(new FakeRecording);
              }))
    {
    }

    Softphone::AudioDevice getCurrentAudioDevice(Softphone::AudioDeviceType) override { return {}; }
    Softphone::AudioDeviceSnapshot getAvailableAudioDevices() override { return {}; }
    int32_t getCurrentHardwareVolumeInPercents() override { return 100; }
    // The argument is ignored, so both directions run at one rate and a 20 ms block is 320
    // samples.
    int32_t getSampleRate(int32_t) override { return 16000; }
    Softphone::RingerSetting getHardwareRingerSetting() override { return hardware; }
    // The first matching rule wins, so the order is the priority. An established call beside a
    // ringing one gives Call; a call that only rings gives Idle even while an error tone plays or
    // a key was just released.
    void doAttemptModeChange() override
    {
        using namespace Call::State;
        Mode desired = Mode::Idle;
        if (repository().existsCallInStates({Trying, Ringing, Established, IncomingAnswered}))
            desired = Mode::Call;
        else if (repository().existsCallInStates({IncomingRinging}))
            desired = Mode::Idle;
        else if (isErrorTonePlaying())
            desired = Mode::Call;
        else if (lastDtmfFlags() != 0 || keyReleasedWithin(0.5))
            desired = Mode::Dtmf;
        // Records changes, not attempts: choosing Call, Call, Idle leaves two entries. The empty
        // check lets the first choice in and keeps back() from being called on an empty vector.
        if (modes.empty() || modes.back() != desired)
            modes.push_back(desired);
    }
    // The swap waits for a render() in progress, so a feeder is not replaced while it runs. An
    // empty feeder is accepted, counts as a change and makes render() return 0.
    void doUpdateFeeds(Feeder feeder) override
    {
        const std::lock_guard<std::mutex> hold(feederLock);
        current = std::move(feeder);
        ++feederChanges;
    }
    void doUpdateProximitySensorLock(bool on) override { proximity = on; }
    void doHandleSettingsChanged() override { ++settingsChanges; }
    void doHeartBeat() override { ++beats; }
    bool allowsEarlySession(qor::array_const_ref<char>) override { return earlySession; }

    // The installed feeder's samples, on the calling thread.
    int32_t render(int16_t* buffer, int32_t count)
    {
        // Held while the feeder runs, so a feeder must not lead back to doUpdateFeeds() on this
        // thread: the mutex is not recursive.
        const std::lock_guard<std::mutex> hold(feederLock);
        return current ? current(buffer, count, count) : 0;
    }

    // Valid only for a controller made with sub-controllers, where the factory above installed a
    // FakeRinging.
    FakeRinging& ringer() { return static_cast<FakeRinging&>(*ringing()); }

    Softphone::RingerSetting hardware{2, 1};
    std::vector<Mode> modes;
    std::mutex feederLock;
    Feeder current;
    int32_t feederChanges = 0;
    bool proximity = false;
    int32_t settingsChanges = 0;
    int32_t beats = 0;
    bool earlySession = false;
};

// A call whose call-model flags the test sets.
class FlaggedCall final : public Call::test::TestCall
{
public:
    using TestCall::TestCall;
    bool hasSwitchedParty() const override { return switched; }
    // The duration stays 0 whatever status the test sets.
    Call::RecordingState recordingState() const override { return {recordingStatus, 0}; }
    // The call model's marks, as the phone call sets them.
    void setSilenced() noexcept { markRingingSilenced(); }
    void setEndedLocally() noexcept { markLocallyEnded(true); }

    bool switched = false;
    int32_t recordingStatus = 0;
};

// A call of the account in the state, added as the newest: its group is the one heard.
inline FlaggedCall& addCall(Call::Repository& repository, Call::State::Type state, const std::string& account = "a")
{
    // The repository takes ownership in the next line; the plain pointer is kept for the rest of
    // the function, and the returned reference is good only while the repository holds the call.
    auto* call = new FlaggedCall(account, state);
    repository.add(qor::auto_ptr<Call::Base>(call));
    // Comes after the add, because the group is looked up in the repository by the call's event.
    repository.setActiveGroup(repository.groupIdOf(*call->event()));
    return *call;
}

// What a controller is made over: the manual clock, the loop, the settings, a repository and the test tones.
struct Surroundings
{
    Surroundings() : settings(folder.make()), repository(environment) {}

    // The order of the members matters: the clock and the loop come first and go last, the folder
    // precedes the settings made in it, and the environment precedes the repository that is built
    // on it.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings;
    Call::test::TestEnvironment environment;
    Call::Repository repository;
    TestTones tones;
};

// The test controller over its surroundings.
struct Fixture : Surroundings
{
    explicit Fixture(bool subControllers = true) : controller(*settings, repository, tones, subControllers)
    {
        // The test body starts 10 ms after the controller was made, not at the same instant.
        clock.advance(std::chrono::milliseconds(10));
    }

    FlaggedCall& add(Call::State::Type state, const std::string& account = "a")
    {
        return addCall(repository, state, account);
    }
    // The state is written before the controller is told, because the controller chooses its mode
    // by asking the repository which states its calls are in.
    void change(FlaggedCall& call, Call::State::Type state)
    {
        call.current = state;
        controller.callStateChanged(call);
    }
    void set(const char* name, const char* value) { settings->setValue(name, value); }
    void advance(int32_t ms) { clock.advance(std::chrono::milliseconds(ms)); }

    // Belongs to the derived struct, so it is made after everything it refers to and destroyed
    // before it.
    TestController controller;
};
} // namespace Bridge::test
