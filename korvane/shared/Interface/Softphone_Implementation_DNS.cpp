// The root's DNS sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::DNS::DNS(Implementation& root) : SubInterface(root, "dns") {}
} // namespace Softphone
