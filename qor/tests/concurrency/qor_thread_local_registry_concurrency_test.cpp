/*
 * Checks that threads holding registries at the same time get distinct ones, each finding its own
 * object under a shared key. Two barriers keep the rounds in step: all acquire, all compare, then
 * all let go.
 */
#include "core/qor_thread_local_registry.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace
{
using qor::thread::local_registry;

// Every thread holds its registry while all the others hold theirs, so no two can share storage.
TEST(ThreadLocalRegistryConcurrency, EachThreadHasItsOwnRegistryAndObjects)
{
    constexpr int thread_count = 8;
    constexpr int rounds = 50;
    std::barrier all_hold(thread_count);
    std::barrier all_checked(thread_count);
    std::vector<local_registry*> seen(thread_count);
    std::vector<int> objects(thread_count);
    std::vector<int> faults(thread_count);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                if (local_registry::current() != nullptr)
                    ++faults[t];
                local_registry* registry = local_registry::acquire();
                local_registry::set(registry, "qor::random::uniform::generator", &objects[t]);
                seen[t] = registry;
                // Past this barrier every slot of seen is filled for this round and may be read by
                // the other threads.
                all_hold.arrive_and_wait();
                for (size_t other = 0; other < thread_count; ++other)
                    if (other != t && seen[other] == registry)
                        ++faults[t];
                if (local_registry::find(registry, "qor::random::uniform::generator") != &objects[t])
                    ++faults[t];
                if (local_registry::acquire() != registry)
                    ++faults[t];
                // Pairs with the second acquire, so the registry is still held here.
                local_registry::release(registry);
                // The last release waits for all comparisons; otherwise a thread could start its
                // next round and overwrite its slot while others read it.
                all_checked.arrive_and_wait();
                // Balances the first acquire, after which current() must be null again at the top
                // of the next round.
                local_registry::release(registry);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < thread_count; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
}
} // namespace
