#include "Bridge/Rtp_Bridge_BridgeControllerWithRecording_Linux.h"

#include "Logging/Logging_Facility.h"

namespace Rtp::Bridge
{
BridgeControllerWithRecording_Linux::~BridgeControllerWithRecording_Linux()
{
    stopBeforeDestruction();
}

void BridgeControllerWithRecording_Linux::attachRecorder(Call::VoiceUnitMonitor& monitor)
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRecording_Linux::attachRecorder\n");
    if (VoiceUnitBase* unit = controller().voiceUnit())
        unit->addMonitor(&monitor);
}

bool BridgeControllerWithRecording_Linux::canStartRecording(qor::array_const_ref<char>, qor::array_const_ref<char>,
                                                            int32_t)
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRecording_Linux::canStartRecording\n");
    const VoiceUnitBase* unit = controller().voiceUnit();
    return !unit || unit->mode() != VoiceUnitBase::AudioMode::Call;
}

void BridgeControllerWithRecording_Linux::detachRecorder(Call::VoiceUnitMonitor& monitor)
{
    Logging::log("Rtp::Bridge::BridgeControllerWithRecording_Linux::detachRecorder\n");
    if (VoiceUnitBase* unit = controller().voiceUnit())
        unit->removeMonitor(&monitor);
}
} // namespace Rtp::Bridge
