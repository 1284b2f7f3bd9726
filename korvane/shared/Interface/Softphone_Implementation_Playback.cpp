// The root's playback sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Playback::Playback(Implementation& root) : SubInterface(root, "playback") {}
} // namespace Softphone
