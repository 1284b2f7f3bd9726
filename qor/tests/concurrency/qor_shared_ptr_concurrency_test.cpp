#include "core/qor_shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr int iterations = 50000;

// A start line that releases all parties within a few instructions of each other, so the
// operations that follow it really overlap; a sleeping barrier would wake them one by one.
class spin_barrier
{
public:
    explicit spin_barrier(int parties) : m_parties(parties) {}

    void arrive_and_wait()
    {
        const int generation = m_generation.load(std::memory_order_acquire);
        if (m_arrived.fetch_add(1, std::memory_order_acq_rel) == m_parties - 1) {
            m_arrived.store(0, std::memory_order_relaxed);
            m_generation.fetch_add(1, std::memory_order_release);
            return;
        }
        while (m_generation.load(std::memory_order_acquire) == generation)
            std::this_thread::yield();
    }

private:
    const int m_parties;
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_generation{0};
};

// Counts its destructions; `alive` is cleared first so that a use after disposal shows.
struct payload
{
    explicit payload(std::atomic<int>& destroy_count) : destroyed(destroy_count) {}
    ~payload()
    {
        alive.store(false, std::memory_order_relaxed);
        destroyed.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<bool> alive{true};
    std::atomic<int>& destroyed;
};

// Each round the main thread hands one reference to each of two threads, which drop them at once.
template <typename Make>
void race_last_two_releases(Make make)
{
    std::atomic<int> destroyed{0};
    qor::shared_ptr<payload> slots[2];
    spin_barrier start(3), done(3);
    auto worker = [&](int index) {
        for (int i = 0; i < iterations; ++i) {
            start.arrive_and_wait();
            slots[index].reset();
            done.arrive_and_wait();
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    for (int i = 0; i < iterations; ++i) {
        slots[0] = make(destroyed);
        slots[1] = slots[0];
        ASSERT_EQ(slots[0].use_count(), 2);
        start.arrive_and_wait();
        done.arrive_and_wait();
        ASSERT_EQ(destroyed.load(), i + 1);
    }
    a.join();
    b.join();
    EXPECT_EQ(destroyed.load(), iterations);
}

TEST(SharedPtrConcurrency, TwoThreadsDroppingTheLastReferencesDisposeOnce)
{
    race_last_two_releases([](std::atomic<int>& d) { return qor::make_shared<payload>(d); });
    race_last_two_releases([](std::atomic<int>& d) { return qor::shared_ptr<payload>(new payload(d)); });
}

TEST(SharedPtrConcurrency, WeakLockRacingTheLastReleaseNeverRevivesTheObject)
{
    std::atomic<int> destroyed{0};
    qor::shared_ptr<payload> strong;
    qor::weak_ptr<payload> weak;
    std::atomic<int> locked{0};
    spin_barrier start(3), done(3);
    std::thread releaser([&] {
        for (int i = 0; i < iterations; ++i) {
            start.arrive_and_wait();
            strong.reset();
            done.arrive_and_wait();
        }
    });
    std::thread locker([&] {
        for (int i = 0; i < iterations; ++i) {
            start.arrive_and_wait();
            // A reference gained here keeps the object alive until it is dropped.
            if (const qor::shared_ptr<payload> p = weak.lock()) {
                EXPECT_TRUE(p->alive.load(std::memory_order_relaxed));
                EXPECT_GE(p.use_count(), 1);
                locked.fetch_add(1, std::memory_order_relaxed);
            }
            weak.reset();
            done.arrive_and_wait();
        }
    });
    for (int i = 0; i < iterations; ++i) {
        strong = qor::make_shared<payload>(destroyed);
        weak = strong;
        start.arrive_and_wait();
        done.arrive_and_wait();
        ASSERT_EQ(destroyed.load(), i + 1);
    }
    releaser.join();
    locker.join();
    EXPECT_EQ(destroyed.load(), iterations);
    // Which side wins each round is up to the scheduler; report the mix for the record.
    RecordProperty("locked_rounds", locked.load());
}
} // namespace
