// The root's do-not-disturb sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::DND::DND(Implementation& root) : SubInterface(root, "dnd") {}
} // namespace Softphone
