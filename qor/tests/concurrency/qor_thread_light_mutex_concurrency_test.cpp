/*
 * Checks that light_mutex admits one holder at a time under load, that try_lock fails while
 * another thread holds it, and that a blocked thread gets it after the unlock.
 */
#include "core/qor_thread_light_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Plain counters changed only under the lock: a second holder shows as a wrong count, and under TSan as a race.
TEST(LightMutexConcurrency, KeepsOneHolderAmongManyThreads)
{
    constexpr int threads = 6, rounds = 20000;
    qor::thread::light_mutex lock;
    int inside = 0, overlaps = 0;
    long total = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                const std::lock_guard<qor::thread::light_mutex> hold(lock);
                // A sole holder raises inside to 1 and adds 0; a second one at the same time would
                // see 2 and add 1.
                overlaps += ++inside != 1;
                ++total;
                --inside;
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(total, long(threads) * rounds);
    EXPECT_EQ(overlaps, 0);
}

TEST(LightMutexConcurrency, ATryWhileHeldFailsAndAWaiterGoesOnAfterTheUnlock)
{
    qor::thread::light_mutex lock;
    lock.lock();
    // tried starts as true, so the check below passes only if try_lock really ran and failed.
    std::atomic<bool> started{false}, tried{true};
    bool got = false;
    std::thread waiter([&] {
        tried = lock.try_lock();
        started = true;
        const std::lock_guard<qor::thread::light_mutex> hold(lock);
        got = true;
    });
    // started is set after the try, so the lock stays held until that try is over.
    while (!started)
        std::this_thread::yield();
    EXPECT_FALSE(tried);
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(got);
    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
}
} // namespace
