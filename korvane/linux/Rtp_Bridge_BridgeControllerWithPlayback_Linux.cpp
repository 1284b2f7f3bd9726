#include "Bridge/Rtp_Bridge_BridgeControllerWithPlayback_Linux.h"

#include "Logging/Logging_Facility.h"

namespace Rtp::Bridge
{
BridgeControllerWithPlayback_Linux::~BridgeControllerWithPlayback_Linux()
{
    stopBeforeDestruction();
}

void BridgeControllerWithPlayback_Linux::playerWillDestroy()
{
    Logging::log("Rtp::Bridge::BridgeControllerWithPlayback_Linux::playerWillDestroy\n");
    controller().updateFeeds();
}
} // namespace Rtp::Bridge
