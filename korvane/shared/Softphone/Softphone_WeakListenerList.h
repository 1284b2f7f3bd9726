// Listeners held weakly: each is told of a change while its owner keeps it, and none is kept alive by the list.
#pragma once

#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Softphone
{
// The callbacks of a notifier's listeners, held through weak references: a listener ends its subscription by
// dropping the strong reference it holds. The list is used on its owner's thread only and is not locked; the
// listeners may drop their references on any thread. Owned by the notifier.
template <typename Argument>
class WeakListenerList
{
    static_assert(std::is_lvalue_reference_v<Argument> || sizeof(Argument) <= sizeof(void*),
                  "the argument is passed through to every listener as it stands");

public:
    using Listener = qor::callback<void(Argument)>;
    // The listener's subscription lasts as long as this reference or a copy of it.
    using Subscription = qor::shared_ptr<Listener>;

    // Holds the callback for the returned reference only.
    Subscription add(Listener listener)
    {
        Subscription subscription = qor::make_shared<Listener>(std::move(listener));
        add(subscription);
        return subscription;
    }
    // A callback its caller keeps.
    void add(const Subscription& listener) { mEntries.push_back(qor::weak_ptr<Listener>(listener)); }

    // Calls every listener still held, in the order they were added, and drops the entries of those gone; the
    // number of listeners still held (an empty callback is held but not called). A listener added by a callback is
    // kept and first called by the next round.
    int32_t notifyAll(Argument argument)
    {
        const int32_t count = mEntries.size();
        int32_t live = 0;
        for (int32_t i = 0; i < count; ++i) {
            // The strong reference keeps the callback while it runs, even if its owner drops it meanwhile.
            const Subscription listener = mEntries[i].lock();
            if (!listener)
                continue;
            if (*listener)
                (*listener)(argument);
            if (live != i)
                mEntries[live] = std::move(mEntries[i]);
            ++live;
        }
        mEntries.erase(live, count - live);
        return live;
    }

    // Entries, live or not, until the next round drops those gone.
    int32_t size() const noexcept { return mEntries.size(); }
    bool empty() const noexcept { return mEntries.empty(); }

private:
    qor::array<qor::weak_ptr<Listener>> mEntries;
};
} // namespace Softphone
