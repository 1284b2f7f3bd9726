// This platform's playback sub-controller.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerWithPlayback.h"

namespace Rtp::Bridge
{
// Installs another feeder before a player goes, and ends a playback before it goes itself. Main thread; owned by
// the media bridge controller.
class BridgeControllerWithPlayback_Linux final : public ControllerWithPlayback
{
public:
    using ControllerWithPlayback::ControllerWithPlayback;
    ~BridgeControllerWithPlayback_Linux() override;
    void playerWillDestroy() override;
};
} // namespace Rtp::Bridge
