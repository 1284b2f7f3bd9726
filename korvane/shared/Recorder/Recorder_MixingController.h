// The recording controller: a monitor of the voice unit's blocks that resamples each direction to its output's
// rate and pushes it into the mixer, which the output's writer thread drains into the file.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "Recorder/Recorder_Mixer.h"
#include "Recorder/Recorder_Output.h"
#include "Tones/Recorder_Controller.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "dsp/qor_dsp_sample_rate_converter.h"
#include "files/qor_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Recorder
{
// One recording into one file: the microphone (the first stream, the first channel of a two-channel file) and
// the audio about to be played (the second). The monitor operations run on the voice unit's audio threads, each
// direction on one thread at a time; start, pause, resume and stop on the main thread. Owned by the call or by
// the recording bridge controller, which stops it before destroying it.
class MixingController final : public Controller
{
public:
    // The recording's own states; `Controller::State` is what the call model sees of them.
    enum class Phase : int32_t
    {
        Initial = 0,
        Recording = 1,
        Paused = 2,
        Stopping = 3,
        StoppedSuccess = 4,
        StoppedFailure = 5,
    };
    // "Initial" … "StoppedFailure"; "!!INVALID!!" for any other value.
    static qor::array_const_ref<char> phaseName(int32_t phase) noexcept;

    // The output for the format ("recordingFormat" when empty; "recordingOpusBitrate" for Opus), two channels
    // in channel mode, over the sink it then owns.
    static qor::auto_ptr<MixingController> create(bool channelMode, qor::auto_ptr<qor::serializer> sink,
                                                  qor::array_const_ref<char> format,
                                                  const PreferenceKeys::Container& preferences);
    MixingController(bool channelMode, qor::auto_ptr<FileOutput> output);
    MixingController(const MixingController&) = delete;
    MixingController& operator=(const MixingController&) = delete;
    ~MixingController() override;

    // The microphone's and the speaker's blocks; always 0, the audio is never changed.
    int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) override;
    int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) override;

    // From Initial only; the writer thread starts (whether it does is not looked at).
    bool start() override;
    bool pause() override;
    bool resume() override;
    // Flushes the mixer; from Recording or Paused also waits for the feeds in progress, stops the writer thread
    // after its last drain and releases the output. After that the controller records nothing more.
    void stop() override;

    // Recording and Paused as such, every other phase stopped.
    State state() const override;
    Phase phase() const noexcept { return Phase(mPhase.load()); }
    // Samples per channel mixed so far.
    int64_t writtenFrames() const override { return mMixer.producedSamples(); }
    // Null after stop.
    const Output* output() const override { return mOutput.get(); }
    const FileOutput* fileOutput() const noexcept { return mOutput.get(); }
    const Mixer& mixer() const noexcept { return mMixer; }

private:
    struct Direction
    {
        int32_t stream = 0;
        qor::auto_ptr<qor::dsp::sample_rate_converter> converter;
    };

    int32_t feed(Direction& direction, int32_t sampleRate, const int16_t* samples, int32_t count);
    void setState(Phase next);

    Mixer mMixer;
    MixerDeserializer mReader;
    Direction mMicrophone;
    Direction mSpeaker;
    qor::auto_ptr<FileOutput> mOutput;
    // The output's rate, read by the feeds so that they never touch the output.
    int32_t mOutputRate = 0;
    std::atomic<int32_t> mPhase{int32_t(Phase::Initial)};
    // Feeds between their state check and their last push; stop waits for none to be left.
    std::atomic<int32_t> mFeeding{0};
    std::mutex mFeedLock;
    std::condition_variable mFeedsDone;
};
} // namespace Recorder
