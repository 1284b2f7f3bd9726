/*
 * Calls the listeners without arguments, collecting the owners first and looking each one up
 * again, so that a listener may change the map while it runs.
 */
#include "Contacts/Contacts_Listeners.h"

#include "core/qor_array.h"

namespace Softphone::Contacts
{
void notifyEach(const qor::owner_callback_map<void()>& listeners)
{
    qor::array<const void*> owners;
    for (const auto& entry : listeners)
        owners.push_back(entry.key);
    for (const void* owner : owners)
        if (const qor::callback<void()>* listener = listeners.find(owner)) {
            qor::callback<void()> copy(*listener);
            copy();
        }
}
} // namespace Softphone::Contacts
