// Pluggable objects chosen per account: registered entries of an order, an account test and a factory.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Registrator
{
struct Account;

// One kind of object chosen per account: its order, its account test and its factory. A constant of the program,
// registered before any thread runs; its list keeps a pointer, so it outlives the list or is removed first.
template <typename Made, typename... Args>
struct FactoryEntry
{
    using Predicate = bool (*)(const Account& account);
    using Factory = qor::auto_ptr<Made> (*)(Args... arguments);

    // Higher orders are tried first.
    int32_t order = 0;
    // Whether an object made for another account still serves this one; null accepts every account.
    Predicate accepts = nullptr;
    // Null when it has nothing for the arguments.
    Factory make = nullptr;
};

// The entries of one kind, sorted by order once before they are first used. Read on the engine's loop thread; one list
// per kind for the process.
template <typename Made, typename... Args>
class FactoryList
{
public:
    using Entry = FactoryEntry<Made, Args...>;

    FactoryList() = default;
    // The entries must outlive the list, or be removed first.
    FactoryList(std::initializer_list<const Entry*> entries)
    {
        for (const Entry* entry : entries)
            add(*entry);
    }

    // The entry must outlive the list, or be removed first.
    void add(const Entry& entry)
    {
        mEntries.push_back(&entry);
        mSorted = false;
    }
    void remove(const Entry& entry)
    {
        for (int32_t i = 0; i < mEntries.size(); ++i)
            if (mEntries[i] == &entry) {
                mEntries.erase(i);
                return;
            }
    }
    qor::array_const_ref<const Entry*> entries()
    {
        sort();
        return mEntries;
    }

    // The first entry, in order, that accepts the account; null when none does.
    const Entry* firstAccepting(const Account& account)
    {
        sort();
        for (const Entry* entry : mEntries)
            if (!entry->accepts || entry->accepts(account))
                return entry;
        return nullptr;
    }

    // The first object an entry makes. The winner goes to the front of its run of equal orders, so that it is
    // tried first next time.
    qor::auto_ptr<Made> create(Args... arguments)
    {
        sort();
        for (int32_t i = 0; i < mEntries.size(); ++i) {
            if (!mEntries[i]->make)
                continue;
            qor::auto_ptr<Made> made = mEntries[i]->make(arguments...);
            if (!made)
                continue;
            int32_t first = i;
            while (first > 0 && mEntries[first - 1]->order == mEntries[i]->order)
                --first;
            std::swap(mEntries[first], mEntries[i]);
            return made;
        }
        return {};
    }

private:
    void sort()
    {
        if (mSorted)
            return;
        std::stable_sort(mEntries.begin(), mEntries.end(),
                         [](const Entry* a, const Entry* b) { return a->order > b->order; });
        mSorted = true;
    }

    qor::array<const Entry*> mEntries;
    bool mSorted = true;
};
} // namespace Registrator
