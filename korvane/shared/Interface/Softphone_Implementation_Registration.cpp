// The root's registration sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Registration::Registration(Implementation& root) : SubInterface(root, "registration") {}
} // namespace Softphone
