// The root's calls sub-interface, with the conferences sub-interface it owns.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Calls::Calls(Implementation& root) : SubInterface(root, "calls")
{
    conferences = qor::auto_ptr<Instance::Calls::Conferences>(new Conferences(root));
}

Implementation::Calls::Conferences::Conferences(Implementation& root) : SubInterface(root, "conferences") {}
} // namespace Softphone
