// The root's notifications sub-interface, with the push sub-interface it owns.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Notifications::Notifications(Implementation& root) : SubInterface(root, "notifications")
{
    push = qor::auto_ptr<Instance::Notifications::Push>(new Push(root));
}

Implementation::Notifications::Push::Push(Implementation& root) : SubInterface(root, "push") {}
} // namespace Softphone
