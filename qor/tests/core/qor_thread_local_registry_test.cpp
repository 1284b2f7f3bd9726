/*
 * Checks the per-thread registry that maps names to object pointers and is kept alive by a
 * reference count. Test bodies run on a fresh thread that must find its slot empty and leave it
 * empty, so a body has to balance its acquires with releases. The helpers take and give_back act
 * as a client: they store a counted holder under one name, and each successful take also holds one
 * registry reference until its give_back.
 */
#include "core/qor_thread_local_registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using qor::thread::local_registry;

// Each test runs on a thread of its own, so it starts with an empty slot whatever ran before.
template <typename F>
void on_new_thread(F body)
{
    // A failed ASSERT returns only from the lambda it is in: a used slot skips body, while an
    // ASSERT failing inside body still lets the final slot check run.
    std::thread worker([&] {
        ASSERT_EQ(local_registry::current(), nullptr);
        body();
        EXPECT_EQ(local_registry::current(), nullptr);
    });
    worker.join();
}

struct shared_thing
{
    // A plain int is enough because on_new_thread joins its worker before the next test can touch
    // the count.
    static inline int live = 0;
    shared_thing() { ++live; }
    ~shared_thing() { --live; }
};

// The holder that clients register, and their take and release steps.
struct holder
{
    // Counts takes of this object, separately from the registry's own count, which other clients
    // may raise too.
    int32_t count;
    shared_thing object;
};

constexpr const char* thing_name = "qor::ticker";

shared_thing* take()
{
    // Acquired on every take, even when the holder exists, because every give_back releases once.
    local_registry* registry = local_registry::acquire();
    auto* found = static_cast<holder*>(local_registry::find(registry, thing_name));
    if (found) {
        ++found->count;
        return &found->object;
    }
    auto* created = new holder{1, {}};
    local_registry::set(registry, thing_name, created);
    return &created->object;
}

void give_back()
{
    // Uses current, which adds no reference, so the release below pays back the one from take.
    // Needs an earlier unmatched take on this thread, since found is not checked for null.
    local_registry* registry = local_registry::current();
    auto* found = static_cast<holder*>(local_registry::find(registry, thing_name));
    if (--found->count <= 0) {
        // The entry goes before the holder is deleted, so the registry never keeps a dangling
        // pointer, and release comes last because it may free the registry.
        local_registry::set(registry, thing_name, nullptr);
        delete found;
    }
    local_registry::release(registry);
}

TEST(ThreadLocalRegistry, ReferencesAreCountedAndTheLastReleaseFreesIt)
{
    on_new_thread([] {
        local_registry* first = local_registry::acquire();
        EXPECT_EQ(local_registry::current(), first);
        EXPECT_EQ(first->count(), 1);
        EXPECT_EQ(local_registry::acquire(), first);
        EXPECT_EQ(first->count(), 2);
        local_registry::release(first);
        EXPECT_EQ(local_registry::current(), first);
        EXPECT_EQ(first->count(), 1);
        local_registry::release(first);
        EXPECT_EQ(local_registry::current(), nullptr);

        // A later acquire starts a new, empty registry.
        local_registry* second = local_registry::acquire();
        EXPECT_EQ(second->count(), 1);
        EXPECT_EQ(second->size(), 0);
        local_registry::release(second);
    });
}

TEST(ThreadLocalRegistry, TwoTakesShareOneObjectUntilTheLastRelease)
{
    on_new_thread([] {
        shared_thing* a = take();
        shared_thing* b = take();
        EXPECT_EQ(a, b);
        EXPECT_EQ(shared_thing::live, 1);
        EXPECT_EQ(local_registry::current()->count(), 2);
        // Both counts go from 2 to 1, so object and registry survive; the next call brings them to
        // 0.
        give_back();
        EXPECT_EQ(shared_thing::live, 1);
        ASSERT_NE(local_registry::current(), nullptr);
        give_back();
        EXPECT_EQ(shared_thing::live, 0);
        EXPECT_EQ(local_registry::current(), nullptr);
    });
}

TEST(ThreadLocalRegistry, SetReplacesAndRemovesWithoutTouchingObjects)
{
    on_new_thread([] {
        local_registry* registry = local_registry::acquire();
        int first = 1;
        int second = 2;
        int third = 3;

        local_registry::set(registry, "gone", nullptr);
        EXPECT_EQ(registry->size(), 0);

        // Names differing in case are different names; order a < ab < b is kept by the search.
        const struct
        {
            const char* name;
            int* object;
        } entries[] = {{"b", &first}, {"ab", &second}, {"a", &third}, {"B", &second}};
        for (const auto& e : entries)
            local_registry::set(registry, e.name, e.object);
        EXPECT_EQ(registry->size(), 4);
        for (const auto& e : entries)
            EXPECT_EQ(local_registry::find(registry, e.name), e.object) << e.name;
        EXPECT_EQ(local_registry::find(registry, "A"), nullptr);
        EXPECT_EQ(local_registry::find(registry, "abc"), nullptr);
        EXPECT_EQ(local_registry::find(registry, ""), nullptr);

        local_registry::set(registry, "ab", &third);
        EXPECT_EQ(local_registry::find(registry, "ab"), &third);
        EXPECT_EQ(second, 2);
        EXPECT_EQ(registry->size(), 4);

        local_registry::set(registry, "absent", nullptr);
        EXPECT_EQ(registry->size(), 4);
        local_registry::set(registry, "b", nullptr);
        EXPECT_EQ(local_registry::find(registry, "b"), nullptr);
        EXPECT_EQ(local_registry::find(registry, "B"), &second);
        EXPECT_EQ(registry->size(), 3);

        // Freeing the registry frees its list, never the objects.
        local_registry::release(registry);
        // The objects are locals on the stack, still readable here as 1 + 2 + 3.
        EXPECT_EQ(first + second + third, 6);
    });
}

TEST(ThreadLocalRegistry, AReleaseOfAnotherRegistryLeavesTheSlotAlone)
{
    local_registry* stray = nullptr;
    // This thread ends without releasing, so its registry outlives it with one reference; the join
    // makes stray ready to read.
    std::thread other([&] { stray = local_registry::acquire(); });
    other.join();
    on_new_thread([&] {
        local_registry* mine = local_registry::acquire();
        local_registry::release(stray);
        EXPECT_EQ(local_registry::current(), mine);
        local_registry::release(mine);
    });
}
} // namespace
