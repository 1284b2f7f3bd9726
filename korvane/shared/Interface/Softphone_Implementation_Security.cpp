// The root's security sub-interface, with the ZRTP sub-interface it owns.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Security::Security(Implementation& root) : SubInterface(root, "security")
{
    zrtp = qor::auto_ptr<Instance::Security::ZRTP>(new ZRTP(root));
}

Implementation::Security::ZRTP::ZRTP(Implementation& root) : SubInterface(root, "zrtp") {}
} // namespace Softphone
