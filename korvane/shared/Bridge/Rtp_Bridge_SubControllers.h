// What the media bridge controller asks of its playback, recording, ringing and video sub-controllers.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_owned_callback.h"
#include "core/qor_string.h"

#include <cstdint>
#include <utility>

namespace Ringtone
{
class Base;
}

namespace ToneGenerator
{
class Base;
}

namespace Rtp::Bridge
{
// Records the microphone into a file outside calls. Made by the controller's sub-controller factory and owned by
// the controller; main thread.
class RecordingControl
{
public:
    virtual ~RecordingControl() = default;
    virtual void initialize() {}
    virtual bool isRecording() const = 0;
    virtual void stopRecording() = 0;
};

// Plays a sound file to the user. Made by the factory and owned by the controller; main thread, except the player,
// which the render thread reads through the playback feeder while the sub-controller plays.
class PlaybackControl
{
public:
    virtual ~PlaybackControl() = default;
    virtual void initialize() {}
    virtual bool isPlaying() const = 0;
    // Null while idle.
    virtual ToneGenerator::Base* player() = 0;
};

// Rings for an incoming call. Made by the factory and owned by the controller; main thread, except the player and
// `refreshRinging`, which the render thread reaches through the ring feeder.
class RingingControl
{
public:
    virtual ~RingingControl() = default;
    virtual void initialize() {}
    virtual void ringingOn(qor::auto_ptr<Ringtone::Base> ringtone) = 0;
    virtual void ringingOff() = 0;
    virtual void refreshRinging() = 0;
    virtual bool shouldPlayRingtone() = 0;
    virtual bool isRinging() const = 0;
    virtual bool isVibrating() const = 0;
    // Null while nothing plays.
    virtual ToneGenerator::Base* player() = 0;
};

// A video capture device as the capture back end describes it; index -1 and a zero size for none.
struct VideoCaptureDevice
{
    qor::string id;
    qor::string name;
    int32_t index = -1;
    int32_t width = 0;
    int32_t height = 0;
};

// The camera side of a video controller: the devices, the current one, and the switch of a running capture.
// Owned by its video controller; main thread.
class VideoCapture
{
public:
    virtual ~VideoCapture() = default;
    virtual qor::array<VideoCaptureDevice> devices() = 0;
    virtual VideoCaptureDevice currentDevice() = 0;
    virtual bool isRunning() const = 0;
    // Moves the running capture to the device; false when it cannot.
    virtual bool switchTo(qor::array_const_ref<char> id) = 0;
};

// The video of a platform that has it: the capture back end, the device its next start takes, and the report of
// its state changes. Made by the factory and owned by the controller; main thread.
class VideoControl
{
public:
    using StateChanged = qor::callback<void(bool, bool)>;

    virtual ~VideoControl() = default;
    // Replaces the callback and its owner; an empty one clears it only when it comes from the callback's owner, so
    // that an earlier owner's leaving keeps a later owner's callback.
    void setStateChanged(const void* owner, StateChanged callback) noexcept
    {
        mStateChanged.set(owner, std::move(callback));
    }
    virtual VideoCapture& capture() = 0;
    // The device the next start of the capture takes.
    virtual void setWantedDevice(qor::array_const_ref<char> id) = 0;

protected:
    // The platform's report of a change, to the installed callback when there is one.
    void reportStateChanged(bool first, bool second) const
    {
        if (const StateChanged& callback = mStateChanged.get())
            callback(first, second);
    }

private:
    qor::owned_callback<void(bool, bool)> mStateChanged;
};
} // namespace Rtp::Bridge
