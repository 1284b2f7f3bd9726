// The root's voice-unit monitor sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::VoiceUnitMonitor::VoiceUnitMonitor(Implementation& root) : SubInterface(root, "voiceUnitMonitor") {}
} // namespace Softphone
