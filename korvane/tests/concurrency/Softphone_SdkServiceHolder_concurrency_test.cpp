#include "Context/Softphone_SdkServiceHolder.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Threads that ask for the registry at the same moment, before it exists, all get the one holder it made, and
// each sees it whole.
TEST(SdkServiceHolderConcurrency, ThreadsAskingAtOnceGetOneHolder)
{
    constexpr int threads = 16;
    for (int round = 0; round < 20; ++round) {
        Softphone::SdkServiceHolder::destroy();
        std::latch start(threads);
        std::vector<const Softphone::SdkServiceHolder*> seen(threads, nullptr);
        std::vector<int> whole(threads, 0);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                const Softphone::SdkServiceHolder& holder = Softphone::SdkServiceHolder::instance();
                seen[size_t(t)] = &holder;
                whole[size_t(t)] = holder.globalLayer() && holder.contextLayer() ? 1 : 0;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        const std::set<const Softphone::SdkServiceHolder*> distinct(seen.begin(), seen.end());
        ASSERT_EQ(distinct.size(), 1u) << "round " << round;
        EXPECT_EQ(*distinct.begin(), &Softphone::SdkServiceHolder::instance());
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(whole[size_t(t)], 1) << "thread " << t;
    }
    Softphone::SdkServiceHolder::destroy();
}
} // namespace
