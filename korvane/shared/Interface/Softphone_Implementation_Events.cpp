// The root's events sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Events::Events(Implementation& root) : SubInterface(root, "events") {}
} // namespace Softphone
