#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging_Linux.h"

#include "Logging/Logging_Facility.h"

namespace Rtp::Bridge
{
BridgeControllerWithRinging_Linux::~BridgeControllerWithRinging_Linux()
{
    stopBeforeDestruction();
}

bool BridgeControllerWithRinging_Linux::shouldPlayRingtone()
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRinging_Linux::shouldPlayRingtone\n");
    return true;
}

void BridgeControllerWithRinging_Linux::setVibrateOn()
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRinging_Linux::setVibrateOn\n");
}

void BridgeControllerWithRinging_Linux::setVibrateOff()
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRinging_Linux::setVibrateOff\n");
}
} // namespace Rtp::Bridge
