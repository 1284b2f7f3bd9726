// What the media bridge controller asks of its playback, recording and ringing sub-controllers.
#pragma once

#include "core/qor_auto_ptr.h"

#include <cstdint>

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
} // namespace Rtp::Bridge
