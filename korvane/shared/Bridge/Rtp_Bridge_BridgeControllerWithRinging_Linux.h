// This platform's ringing sub-controller: it always plays the ringtone; with no vibration device here, vibrating
// only sets its flag.
#pragma once

#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging.h"

namespace Rtp::Bridge
{
// Ends ringing and drops its ringtone and player before it goes. Main thread (and `refreshRinging` on the render
// thread); owned by the media bridge controller.
class BridgeControllerWithRinging_Linux final : public ControllerWithRinging
{
public:
    using ControllerWithRinging::ControllerWithRinging;
    ~BridgeControllerWithRinging_Linux() override;
    bool shouldPlayRingtone() override;

protected:
    void setVibrateOn() override;
    void setVibrateOff() override;
};
} // namespace Rtp::Bridge
