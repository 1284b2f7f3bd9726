// Records the microphone into a file outside calls.
#pragma once

#include "Bridge/Rtp_Bridge_SubControllerHost.h"
#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Call/Call_Base.h"
#include "Recorder/Recorder_MixingController.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Rtp::Bridge
{
// The recording sub-controller: one mono recording into a file the caller names, fed as a monitor of the voice
// unit, refused while a call lives. Main thread (the recorder's monitor operations run on the audio threads);
// owned by the media bridge controller, whose platform part supplies the three hooks.
class ControllerWithRecording : public RecordingControl
{
public:
    explicit ControllerWithRecording(SubControllerHost& controller) noexcept : mController(controller) {}
    ControllerWithRecording(const ControllerWithRecording&) = delete;
    ControllerWithRecording& operator=(const ControllerWithRecording&) = delete;
    ~ControllerWithRecording() override;

    void initialize() override {}
    // The file is created anew (an existing one emptied) with its missing folders; an empty format is the
    // "recordingFormat" setting's. False while recording, during a call or when the file cannot be made.
    virtual bool startRecording(qor::array_const_ref<char> path, qor::array_const_ref<char> format, int32_t extra);
    void stopRecording() override;
    bool isRecording() const noexcept override { return bool(mRecorder); }
    // Milliseconds of the recording's produced samples; 0 without a recorder or an output rate.
    int64_t recordedMilliseconds() const;
    SubControllerHost& controller() noexcept { return mController; }

protected:
    // The monitor hands the voice unit's blocks to the recorder while it is attached.
    virtual void attachRecorder(Call::VoiceUnitMonitor& monitor) = 0;
    virtual bool canStartRecording(qor::array_const_ref<char> path, qor::array_const_ref<char> format,
                                   int32_t extra) = 0;
    virtual void detachRecorder(Call::VoiceUnitMonitor& monitor) = 0;
    // Ends a recording for the destructor of the platform class, whose hooks are still there.
    void stopBeforeDestruction() { stopRecording(); }

private:
    // The recorder as a monitor of the voice unit; audio threads, under the unit's monitor lock.
    class RecorderMonitor final : public Call::VoiceUnitMonitor
    {
    public:
        explicit RecorderMonitor(ControllerWithRecording& owner) noexcept : mOwner(owner) {}
        int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) override
        {
            return mOwner.mRecorder->monitorStream1(sampleRate, samples, count);
        }
        int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) override
        {
            return mOwner.mRecorder->monitorStream2(sampleRate, samples, count);
        }

    private:
        ControllerWithRecording& mOwner;
    };

    SubControllerHost& mController;
    RecorderMonitor mMonitor{*this};
    qor::auto_generic_handle mFile;
    qor::auto_ptr<Recorder::MixingController> mRecorder;
};
} // namespace Rtp::Bridge
