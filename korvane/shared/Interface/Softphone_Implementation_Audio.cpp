// The root's audio sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Audio::Audio(Implementation& root) : SubInterface(root, "audio") {}
} // namespace Softphone
