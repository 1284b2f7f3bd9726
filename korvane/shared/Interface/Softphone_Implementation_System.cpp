// The root's system sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::System::System(Implementation& root) : SubInterface(root, "system") {}
} // namespace Softphone
