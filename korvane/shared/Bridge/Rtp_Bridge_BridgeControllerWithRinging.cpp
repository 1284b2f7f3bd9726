/*
 * Starts and stops ringing: ringingOn keeps the ringtone and applies the ringer setting, which may
 * vibrate, raise the ringing flag and build a player for the ring feeder. refreshRinging repeats
 * only the vibration and flag steps. Before a player is replaced or dropped, doUpdateFeeds({})
 * takes it from the render side. The two flags decide whether ringingOff has anything to undo.
 */
#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging.h"

#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"

#include <utility>

namespace Rtp::Bridge
{
namespace
{
void info(const char* message)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(message));
}
} // namespace

ControllerWithRinging::~ControllerWithRinging()
{
    qor::message_loop::cancel_all_for(this);
}

void ControllerWithRinging::ringingOn(qor::auto_ptr<Ringtone::Base> ringtone)
{
    mRingtone = std::move(ringtone);
    info("Set Ringing on from ControllerWithRinging");
    applyRingerSetting(true);
}

void ControllerWithRinging::refreshRinging()
{
    // On the render thread, inside the ring feeder: a new player or feeder would wait for the probe it holds.
    applyRingerSetting(false);
}

void ControllerWithRinging::applyRingerSetting(bool mainThread)
{
    const Softphone::RingerSetting setting = mController.getRingerSetting();
    if (setting.first == 1) {
        setVibrateOn();
        mVibrating = true;
    }
    if (setting.second != 1)
        return;
    // Raised before the thread check, so a refresh from the render thread can set the flag too.
    mRinging = true;
    if (!mainThread)
        return;
    if (shouldPlayRingtone() && mRingtone) {
        qor::auto_ptr<ToneGenerator::Base> player =
            mRingtone->createGenerator(mController.getSampleRate(SubControllerHost::Output));
        // The ring feeder may be reading the player it replaces.
        if (mPlayer)
            mController.doUpdateFeeds({});
        mPlayer = std::move(player);
    }
    if (mPlayer) {
        mController.reevaluate();
        mController.updateFeeds();
    }
}

void ControllerWithRinging::ringingOff()
{
    if (!mRinging && !mVibrating)
        return;
    // Noted now, because mPlayer is already gone when the feeds are updated at the end.
    const bool hadPlayer = bool(mPlayer);
    if (hadPlayer) {
        mController.doUpdateFeeds({});
        mPlayer.reset();
    }
    setVibrateOff();
    info("Set Ringing off from ControllerWithRinging");
    if (mRingtone) {
        mRingtone->stop();
        mRingtone.reset();
    }
    mRinging = false;
    mVibrating = false;
    if (hadPlayer) {
        SubControllerHost* controller = &mController;
        // Posted under this, so the destructor's cancel_all_for drops it if the object goes first.
        qor::message_loop::post_callback([controller] { controller->reevaluate(); }, this, nullptr);
        mController.updateFeeds();
    }
}

void ControllerWithRinging::stopBeforeDestruction()
{
    // Returns at once when neither flag is set, as after ringingOn with the setting {2, 2}; the
    // resets below then still drop the ringtone.
    ringingOff();
    mPlayer.reset();
    mRingtone.reset();
}
} // namespace Rtp::Bridge
