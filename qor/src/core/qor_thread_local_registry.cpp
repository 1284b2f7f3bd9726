#include "core/qor_thread_local_registry.h"

namespace qor::thread
{
constinit thread_local local_registry* registry_slot = nullptr;

local_registry* local_registry::acquire()
{
    local_registry* registry = registry_slot;
    if (registry) {
        ++registry->m_count;
        return registry;
    }
    registry = new local_registry();
    registry_slot = registry;
    return registry;
}

void local_registry::release(local_registry* registry) noexcept
{
    if (!registry || --registry->m_count > 0)
        return;
    // Only the slot that holds this registry is cleared; a stray release must not orphan another one.
    if (registry_slot == registry)
        registry_slot = nullptr;
    delete registry;
}

void* local_registry::find(const local_registry* registry, array_const_ref<char> name) noexcept
{
    return registry->m_objects.find(name);
}

void local_registry::set(local_registry* registry, array_const_ref<char> name, void* object)
{
    if (object)
        registry->m_objects.set(name, object);
    else
        registry->m_objects.remove(name);
}
} // namespace qor::thread
