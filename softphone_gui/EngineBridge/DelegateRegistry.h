// The process-wide registries of the screens' delegates, one per delegate interface, and their walk.
#pragma once

#include "core/qor_array.h"
#include "core/qor_thread_check.h"

#include <cstdint>

template <typename Interface>
class DelegateBase;

// One kind's delegates: their addresses sorted ascending, each once, raw and not owned, with a count of the changes
// that lets a walk tell whether a delegate it copied is still registered. Main thread, the message loop's, checked in
// the checked builds; one per kind (`of`), living from its first use to the process's end.
class DelegateRegistry
{
public:
    // Adds the delegate at its place in the order; one already present changes nothing.
    void add(const void* delegate);
    // Removes the delegate, the later entries moving down; one absent changes nothing. The capacity stays.
    void remove(const void* delegate);
    bool contains(const void* delegate) const;
    // The entries as they stand, in ascending order; valid until the next change.
    const void* const* data() const noexcept { return mEntries.data(); }
    int32_t size() const noexcept { return mEntries.size(); }

    // Calls `call` with each delegate registered when the walk begins, in ascending order, skipping those gone by
    // their turn: a delegate may register or unregister delegates of any kind from inside the call, and one that
    // registers meanwhile hears from the next walk on.
    template <typename Call>
    void walk(Call&& call) const
    {
        const Snapshot snapshot(*this);
        for (const void* delegate : snapshot.entries)
            if (snapshot.stillRegistered(delegate))
                call(delegate);
    }

    // The registry of the interface's delegates.
    template <typename Interface>
    static DelegateRegistry& of()
    {
        static DelegateRegistry registry;
        return registry;
    }

    // Whether the delegate's part for the interface is registered.
    template <typename Interface>
    static bool isRegistered(const Interface& delegate)
    {
        return of<Interface>().contains(static_cast<const DelegateBase<Interface>*>(&delegate));
    }

    // Calls `call` with each registered delegate of the interface, as `walk` does.
    template <typename Interface, typename Call>
    static void forEach(Call&& call)
    {
        of<Interface>().walk([&call](const void* delegate) {
            call(static_cast<Interface&>(*static_cast<DelegateBase<Interface>*>(const_cast<void*>(delegate))));
        });
    }

private:
    // The entries copied when a walk begins, and the change count then.
    struct Snapshot
    {
        explicit Snapshot(const DelegateRegistry& registry);
        bool stillRegistered(const void* delegate) const;

        const DelegateRegistry& registry;
        const uint64_t changes;
        const qor::array<const void*> entries;
    };

    // The position of the first entry not below the address.
    int32_t lowerBound(const void* delegate) const;
    void checkThread(const char* call) const;

    qor::array<const void*> mEntries;
    uint64_t mChanges = 0;
    qor::thread::affinity mThread;
};
