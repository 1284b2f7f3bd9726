// The root's permissions sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Permissions::Permissions(Implementation& root) : SubInterface(root, "permissions") {}
} // namespace Softphone
