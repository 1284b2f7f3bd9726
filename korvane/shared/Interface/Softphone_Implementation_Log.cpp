// The root's log sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Log::Log(Implementation& root) : SubInterface(root, "log") {}
} // namespace Softphone
