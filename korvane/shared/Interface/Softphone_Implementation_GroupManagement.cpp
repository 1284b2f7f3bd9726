// The root's group-management sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::GroupManagement::GroupManagement(Implementation& root) : SubInterface(root, "groupManagement") {}
} // namespace Softphone
