// The root's contacts sub-interface, with the number-rewriting and smart-contacts sub-interfaces it owns.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Contacts::Contacts(Implementation& root) : SubInterface(root, "contacts")
{
    numberRewriting = qor::auto_ptr<Instance::Contacts::NumberRewriting>(new NumberRewriting(root));
    smart = qor::auto_ptr<Instance::Contacts::Smart>(new Smart(root));
}

Implementation::Contacts::NumberRewriting::NumberRewriting(Implementation& root) : SubInterface(root, "numberRewriting")
{
}

Implementation::Contacts::Smart::Smart(Implementation& root) : SubInterface(root, "smart") {}
} // namespace Softphone
