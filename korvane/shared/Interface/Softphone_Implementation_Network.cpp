// The root's network sub-interface, with the certificates sub-interface it owns.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Network::Network(Implementation& root) : SubInterface(root, "network")
{
    certificates = qor::auto_ptr<Instance::Network::Certificates>(new Certificates(root));
}

Implementation::Network::Certificates::Certificates(Implementation& root) : SubInterface(root, "certificates") {}
} // namespace Softphone
