// This platform's recording sub-controller.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerWithRecording.h"

namespace Rtp::Bridge
{
// Feeds the recorder as a monitor of the voice unit, refuses to start in `Call` mode, and ends a recording before
// it goes. Main thread; owned by the media bridge controller.
class BridgeControllerWithRecording_Linux final : public ControllerWithRecording
{
public:
    using ControllerWithRecording::ControllerWithRecording;
    ~BridgeControllerWithRecording_Linux() override;

protected:
    void attachRecorder(Call::VoiceUnitMonitor& monitor) override;
    bool canStartRecording(qor::array_const_ref<char> path, qor::array_const_ref<char> format, int32_t extra) override;
    void detachRecorder(Call::VoiceUnitMonitor& monitor) override;
};
} // namespace Rtp::Bridge
