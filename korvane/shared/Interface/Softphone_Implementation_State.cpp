// The root's state sub-interface.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::State::State(Implementation& root) : SubInterface(root, "state") {}
} // namespace Softphone
