/*
 * Keeps a set of delegate addresses as a sorted array searched by bisection. A walk first copies
 * the array and the change count, so delegates may come and go while it runs, and it looks an
 * address up again only when the count has moved.
 */
#include "EngineBridge/DelegateRegistry.h"

#include <algorithm>
#include <functional>

// The comma expression makes the thread check run before the count and the entries are copied, as
// members initialise in declaration order.
DelegateRegistry::Snapshot::Snapshot(const DelegateRegistry& from)
    : registry(from), changes((from.checkThread("DelegateRegistry::walk"), from.mChanges)), entries(from.mEntries)
{
}

bool DelegateRegistry::Snapshot::stillRegistered(const void* delegate) const
{
    // Only a change since the copy can have removed it.
    return registry.mChanges == changes || registry.contains(delegate);
}

void DelegateRegistry::add(const void* delegate)
{
    checkThread("DelegateRegistry::add");
    const int32_t position = lowerBound(delegate);
    if (position < mEntries.size() && mEntries[position] == delegate)
        return;
    mEntries.insert(position, delegate);
    // Counted only when the array changed, so a repeated add does not cost a running walk its
    // shortcut.
    ++mChanges;
}

void DelegateRegistry::remove(const void* delegate)
{
    checkThread("DelegateRegistry::remove");
    const int32_t position = lowerBound(delegate);
    if (position == mEntries.size() || mEntries[position] != delegate)
        return;
    mEntries.erase(position);
    ++mChanges;
}

bool DelegateRegistry::contains(const void* delegate) const
{
    const int32_t position = lowerBound(delegate);
    return position < mEntries.size() && mEntries[position] == delegate;
}

int32_t DelegateRegistry::lowerBound(const void* delegate) const
{
    // std::less orders the addresses of unrelated objects too.
    return int32_t(std::lower_bound(mEntries.begin(), mEntries.end(), delegate, std::less<const void*>()) -
                   mEntries.begin());
}

void DelegateRegistry::checkThread([[maybe_unused]] const char* call) const
{
    QOR_THREAD_CHECK(mThread.here(), call, "the message loop's thread");
}
