// The per-thread registry of named shared objects, kept in a thread-local slot and reference-counted.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_string.h"

namespace qor::thread
{
class local_registry;

// The calling thread's registry; null on a new thread. Only its own thread reads or writes it.
extern constinit thread_local local_registry* registry_slot;

// Names are ordered bytewise and distinct, letter case included. The registry does not own the
// objects: their users count and free them.
class local_registry
{
public:
    local_registry(const local_registry&) = delete;
    local_registry& operator=(const local_registry&) = delete;

    // The calling thread's registry with one more reference, created on first use.
    static local_registry* acquire();
    // Drops a reference; the last one frees the registry and clears the thread's slot.
    static void release(local_registry* registry) noexcept;
    // The object registered under the name, or null.
    static void* find(const local_registry* registry, array_const_ref<char> name) noexcept;
    // Registers the object under the name, replacing an existing one; null removes the name.
    static void set(local_registry* registry, array_const_ref<char> name, void* object);

    static local_registry* current() noexcept { return registry_slot; }
    static void set_current(local_registry* registry) noexcept { registry_slot = registry; }

    int32_t count() const noexcept { return m_count; }
    int32_t size() const noexcept { return m_objects.size(); }

private:
    local_registry() noexcept = default;
    ~local_registry() = default;

    int32_t m_count = 1;
    array_map<string, void*> m_objects;
};
} // namespace qor::thread
