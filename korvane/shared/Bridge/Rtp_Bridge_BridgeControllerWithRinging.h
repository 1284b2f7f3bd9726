// Rings for an incoming call: the ringtone's player on the render side, and vibration where there is one.
#pragma once

#include "Bridge/Rtp_Bridge_SubControllerHost.h"
#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Tones/Ringtone_Base.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_auto_ptr.h"

#include <atomic>

namespace Rtp::Bridge
{
// The ringing sub-controller: keeps the ringtone and its player, which the render thread reads through the
// controller's ring feeder and which goes only after an empty render source is installed. Main thread, except
// `refreshRinging`, which the ring feeder calls on the render thread while the sound is off. Owned by the media
// bridge controller, whose platform part supplies the three hooks.
class ControllerWithRinging : public RingingControl
{
public:
    explicit ControllerWithRinging(SubControllerHost& controller) noexcept : mController(controller) {}
    ControllerWithRinging(const ControllerWithRinging&) = delete;
    ControllerWithRinging& operator=(const ControllerWithRinging&) = delete;
    ~ControllerWithRinging() override;

    void initialize() override {}
    void ringingOn(qor::auto_ptr<Ringtone::Base> ringtone) override;
    // Only when ringing or vibrating.
    void ringingOff() override;
    // Applies the ringer setting again with the ringtone kept: vibration and the flags, never a player or a
    // feeder (the ring feeder calls it on the render thread).
    void refreshRinging() override;
    bool shouldPlayRingtone() override = 0;
    SubControllerHost& controller() noexcept { return mController; }

    bool isRinging() const noexcept override { return mRinging.load(std::memory_order_relaxed); }
    bool isVibrating() const noexcept override { return mVibrating.load(std::memory_order_relaxed); }
    // The render thread reads it through the ring feeder.
    ToneGenerator::Base* player() noexcept override { return mPlayer.get(); }
    Ringtone::Base* ringtone() noexcept { return mRingtone.get(); }

protected:
    virtual void setVibrateOn() = 0;
    virtual void setVibrateOff() = 0;
    // Ends ringing and drops the ringtone for the destructor of the platform class, whose hooks are still there.
    void stopBeforeDestruction();

private:
    // Steps of ringing on; only the main thread makes a player and re-evaluates.
    void applyRingerSetting(bool mainThread);

    SubControllerHost& mController;
    qor::auto_ptr<ToneGenerator::Base> mPlayer;
    qor::auto_ptr<Ringtone::Base> mRingtone;
    std::atomic<bool> mVibrating{false};
    std::atomic<bool> mRinging{false};
};
} // namespace Rtp::Bridge
