/*
 * Plays one stream at a time, owning its generator and having the bridge controller settle the
 * mode when playback starts or stops.
 */
#include "Bridge/Rtp_Bridge_ControllerWithPlayback.h"

#include <utility>

namespace Rtp::Bridge
{
ControllerWithPlayback::~ControllerWithPlayback() = default;

void ControllerWithPlayback::dropPlayer()
{
    mPlaying = false;
    // Runs while `mPlayer` still exists, so it must stay ahead of the reset.
    playerWillDestroy();
    mPlayer.reset();
}

bool ControllerWithPlayback::play(qor::shared_ptr<qor::deserializer> stream, bool loop)
{
    if (mPlaying)
        dropPlayer();
    mPlaying = true;
    mPlayer.reset(new ToneGenerator::WAVFileToneGenerator2(mController.getSampleRate(SubControllerHost::Output),
                                                           std::move(stream), loop));
    if (mPlayer->hasSource()) {
        // The caller sets the speed once the playback is accepted.
        mPlayer->setSpeed(0);
        mController.reevaluate();
        mController.updateFeeds();
        return true;
    }
    // A stream without a usable source leaves no player, and the feeders are not updated.
    dropPlayer();
    return false;
}

void ControllerWithPlayback::stop()
{
    if (mPlaying) {
        mPlaying = false;
        playerWillDestroy();
        mController.reevaluate();
    }
    mPlayer.reset();
}
} // namespace Rtp::Bridge
