// The change listeners of the contact sources, called the one way they all call them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_callback.h"

namespace Softphone::Contacts
{
// Every listener in owner order that is still registered when its turn comes; one may remove itself or another one
// meanwhile. Each is called through a copy, so that replacing it during its call keeps the running one alive.
template <typename... Args, typename... Values>
void notifyEach(const qor::owner_callback_map<void(Args...)>& listeners, const Values&... values)
{
    qor::array<const void*> owners;
    owners.reserve(listeners.size());
    for (const auto& entry : listeners)
        owners.push_back(entry.key);
    for (const void* owner : owners)
        if (const qor::callback<void(Args...)>* listener = listeners.find(owner)) {
            const qor::callback<void(Args...)> copy(*listener);
            copy(values...);
        }
}
} // namespace Softphone::Contacts
