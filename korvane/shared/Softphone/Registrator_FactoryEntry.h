// Pluggable objects chosen per account: registrations of a priority or a name, an account test and a factory.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Registrator
{
struct Account;
}

namespace Softphone
{
// One implementation of a family, tried by priority. A constant of the program, made during static initialisation;
// its registry keeps a pointer, so it outlives the registry or is removed first.
template <typename Made, typename... Args>
struct FactoryRegistration
{
    using Supports = bool (*)(const Registrator::Account& account);
    using Create = qor::auto_ptr<Made> (*)(Args... arguments);

    // Higher priorities are tried first.
    int32_t priority = 0;
    // Whether the implementation serves the account's provider at all; null serves every account.
    Supports supports = nullptr;
    // Null, or an empty object, when the arguments do not qualify.
    Create create = nullptr;
};

// One implementation of a family, tried in the registry's order and known by its name.
template <typename Made, typename... Args>
struct NamedFactoryRegistration
{
    using Supports = bool (*)(const Registrator::Account& account);
    using Create = qor::auto_ptr<Made> (*)(Args... arguments);

    const char* name = "";
    Supports supports = nullptr;
    Create create = nullptr;
};

// The registrations of one family. A prioritised registry sorts them once, highest priority first, before they are
// first used; a named one keeps their order. The winner of a selection moves to the front of its run of equal
// priorities (of the whole list, when named), so that it is tried first next time. Read on the engine's loop thread;
// one registry per family for the process.
template <typename Entry, typename Made, typename... Args>
class BasicFactoryRegistry
{
public:
    using Registration = Entry;

    BasicFactoryRegistry() = default;
    // The registrations must outlive the registry, or be removed first.
    BasicFactoryRegistry(std::initializer_list<const Registration*> registrations)
    {
        for (const Registration* registration : registrations)
            add(*registration);
    }

    // The registration must outlive the registry, or be removed first.
    void add(const Registration& registration)
    {
        mEntries.push_back(&registration);
        mSorted = false;
    }
    void remove(const Registration& registration)
    {
        for (int32_t i = 0; i < mEntries.size(); ++i)
            if (mEntries[i] == &registration) {
                mEntries.erase(i);
                return;
            }
    }
    qor::array_const_ref<const Registration*> entries()
    {
        sort();
        return mEntries;
    }

    // Whether any registration serves the account's provider.
    bool supports(const Registrator::Account& account)
    {
        sort();
        for (const Registration* entry : mEntries)
            if (!entry->supports || entry->supports(account))
                return true;
        return false;
    }

    // The first object a registration makes; empty when none qualifies.
    qor::auto_ptr<Made> create(Args... arguments)
    {
        sort();
        int32_t runStart = 0;
        for (int32_t i = 0; i < mEntries.size(); ++i) {
            if (i > 0 && !sameRun(*mEntries[i - 1], *mEntries[i]))
                runStart = i;
            if (!mEntries[i]->create)
                continue;
            qor::auto_ptr<Made> made = mEntries[i]->create(arguments...);
            if (!made)
                continue;
            std::swap(mEntries[runStart], mEntries[i]);
            return made;
        }
        return {};
    }

private:
    static constexpr bool prioritised = requires(const Registration& r) { r.priority; };

    static bool sameRun(const Registration& a, const Registration& b)
    {
        if constexpr (prioritised)
            return a.priority == b.priority;
        else
            return true;
    }

    // Lets the lowest priority of an entry and its two children rise, down from `at` within the first `count`. The
    // entry stays on a tie, and the second child wins only when strictly lower than both others.
    void siftDown(int32_t at, int32_t count)
    {
        for (;;) {
            int32_t lowest = at;
            const int32_t first = 2 * at + 1;
            if (first < count && mEntries[first]->priority < mEntries[lowest]->priority)
                lowest = first;
            if (first + 1 < count && mEntries[first + 1]->priority < mEntries[lowest]->priority)
                lowest = first + 1;
            if (lowest == at)
                return;
            std::swap(mEntries[at], mEntries[lowest]);
            at = lowest;
        }
    }

    // An in-place heap sort, highest priority first. It is not stable: the order it leaves among equals is the
    // order in which they are tried.
    void sort()
    {
        if constexpr (prioritised) {
            if (mSorted)
                return;
            const int32_t count = mEntries.size();
            for (int32_t parent = count / 2 - 1; parent >= 0; --parent)
                siftDown(parent, count);
            for (int32_t last = count - 1; last > 0; --last) {
                std::swap(mEntries[0], mEntries[last]);
                siftDown(0, last);
            }
            mSorted = true;
        }
    }

    qor::array<const Registration*> mEntries;
    bool mSorted = true;
};

// A family chosen by priority.
template <typename Made, typename... Args>
using FactoryRegistry = BasicFactoryRegistry<FactoryRegistration<Made, Args...>, Made, Args...>;
// A family chosen in the order of its registrations.
template <typename Made, typename... Args>
using NamedFactoryRegistry = BasicFactoryRegistry<NamedFactoryRegistration<Made, Args...>, Made, Args...>;
} // namespace Softphone
