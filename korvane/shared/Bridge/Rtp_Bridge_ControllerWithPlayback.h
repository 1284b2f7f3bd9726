// Plays a sound file to the user through the voice unit's render side.
#pragma once

#include "Bridge/Rtp_Bridge_SubControllerHost.h"
#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "files/qor_stream.h"

namespace Rtp::Bridge
{
// The playback sub-controller: one player at a time, read by the render thread through the controller's
// playback feeder and dropped only once another feeder is installed. Main thread; owned by the media bridge
// controller, whose platform part supplies `playerWillDestroy`.
class ControllerWithPlayback : public PlaybackControl
{
public:
    explicit ControllerWithPlayback(SubControllerHost& controller) noexcept : mController(controller) {}
    ControllerWithPlayback(const ControllerWithPlayback&) = delete;
    ControllerWithPlayback& operator=(const ControllerWithPlayback&) = delete;
    ~ControllerWithPlayback() override;

    void initialize() override {}
    // Plays the file from its start, replacing what plays; false, and idle, for a format the player cannot read.
    bool play(qor::shared_ptr<qor::deserializer> stream, bool loop);
    virtual void stop();
    // The platform's step before the player goes: another feeder must be in place when it returns.
    virtual void playerWillDestroy() = 0;
    SubControllerHost& controller() noexcept { return mController; }

    bool isPlaying() const noexcept override { return mPlaying; }
    // The player while playing, for its position, speed, seeking and duration; the render thread reads it too.
    ToneGenerator::WAVFileToneGenerator2* player() noexcept override { return mPlayer.get(); }

protected:
    // Ends a playback for the destructor of the platform class, whose hook is still there.
    void stopBeforeDestruction() { stop(); }

private:
    // Clears the flag, lets the platform install another feeder, then drops the player.
    void dropPlayer();

    SubControllerHost& mController;
    bool mPlaying = false;
    qor::auto_ptr<ToneGenerator::WAVFileToneGenerator2> mPlayer;
};
} // namespace Rtp::Bridge
