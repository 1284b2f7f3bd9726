#include "crypto/qor_memory_protector.h"
#include "crypto/qor_random_fortuna.h"
#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Threads that draw at once never receive the same bytes.
TEST(RandomConcurrency, ParallelDrawsAreDistinct)
{
    constexpr int thread_count = 8;
    constexpr int draws = 200;
    std::vector<std::vector<std::string>> drawn(thread_count);
    std::barrier start(thread_count);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < draws; ++i) {
                unsigned char b[16];
                qor::random::fortuna::fill(b);
                drawn[t].emplace_back(reinterpret_cast<char*>(b), sizeof b);
                if (i % 10 == 0) {
                    // Timing events and new uniform generators take the same lock.
                    qor::random::fortuna::add_event(1, i % 32, b);
                    qor::random::uniform::generator g;
                    (void)g.next();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& list : drawn)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(thread_count * draws));
}

// Protectors on many threads register and unregister under the global lock while one buffer is
// shared by all of them under its own lock.
TEST(RandomConcurrency, ProtectorsOnManyThreadsKeepTheirSecrets)
{
    constexpr int thread_count = 6;
    qor::protected_bytes shared;
    shared.bytes.resize(40);
    for (int i = 0; i < 40; ++i)
        shared.bytes[i] = static_cast<unsigned char>(i * 3);
    shared.protector.protect(shared.range());
    std::vector<int> faults(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                qor::protected_bytes own;
                own.bytes.resize(2);
                own.bytes[0] = static_cast<unsigned char>(t);
                own.bytes[1] = static_cast<unsigned char>(round);
                own.protector.protect(own.range());
                {
                    qor::memory_protector::unprotect_scope open(shared);
                    for (int i = 0; i < 40; ++i)
                        faults[size_t(t)] += shared.bytes[i] != static_cast<unsigned char>(i * 3);
                }
                qor::memory_protector::unprotect_scope open(own);
                faults[size_t(t)] += own.bytes[0] != t || own.bytes[1] != round;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < thread_count; ++t)
        EXPECT_EQ(faults[t], 0) << t;
}
} // namespace
