// The root's recording sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Recording::Recording(Implementation& root) : SubInterface(root, "recording") {}
} // namespace Softphone
