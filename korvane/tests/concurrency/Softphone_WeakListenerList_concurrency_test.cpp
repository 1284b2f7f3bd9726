#include "Softphone/Softphone_WeakListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
enum Life : int
{
    alive,
    destroyed,
};

// A listener's callback that notes its own end, and counts the calls that found it ended.
struct Probe
{
    std::atomic<int>* life;
    std::atomic<int>* lateCalls;
    std::atomic<int>* calls;
    // Only the callback's own copy marks the end; the one it was moved from is no listener.
    bool engaged = true;

    Probe(std::atomic<int>* lifeOf, std::atomic<int>* late, std::atomic<int>* counted) noexcept
        : life(lifeOf), lateCalls(late), calls(counted)
    {
    }
    Probe(const Probe& other) noexcept = default;
    Probe(Probe&& other) noexcept
        : life(other.life), lateCalls(other.lateCalls), calls(other.calls), engaged(std::exchange(other.engaged, false))
    {
    }
    ~Probe()
    {
        if (engaged)
            life->store(destroyed, std::memory_order_release);
    }
    void operator()(void*) const
    {
        if (life->load(std::memory_order_acquire) == destroyed)
            lateCalls->fetch_add(1, std::memory_order_relaxed);
        calls->fetch_add(1, std::memory_order_relaxed);
    }
};

// Listeners drop their references on eight threads while a ninth tells them all of a change, again and again,
// until none is left: each callback that runs finds its object alive.
TEST(WeakListenerListConcurrency, ListenersDropWhileTheyAreTold)
{
    using List = Softphone::WeakListenerList<void*>;
    constexpr int listeners = 10'000;
    constexpr int droppers = 8;
    List list;
    const auto lives = std::make_unique<std::atomic<int>[]>(listeners);
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    std::vector<List::Subscription> subscriptions;
    subscriptions.reserve(listeners);
    for (int i = 0; i < listeners; ++i)
        subscriptions.push_back(list.add(List::Listener(Probe(&lives[size_t(i)], &lateCalls, &calls))));
    ASSERT_EQ(list.notifyAll(nullptr), listeners);

    std::latch start(droppers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < droppers; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Dropped one by one with a pause between, so that many rounds of notices meet the drops.
            for (int i = t; i < listeners; i += droppers) {
                subscriptions[size_t(i)].reset();
                std::this_thread::yield();
            }
        });
    int rounds = 0;
    std::thread notifier([&] {
        start.arrive_and_wait();
        while (list.notifyAll(nullptr) > 0)
            ++rounds;
    });
    for (std::thread& thread : threads)
        thread.join();
    notifier.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.notifyAll(nullptr), 0);
    for (int i = 0; i < listeners; ++i)
        ASSERT_EQ(lives[size_t(i)].load(), destroyed) << i;
    EXPECT_GE(calls.load(), listeners);
    RecordProperty("rounds", rounds);
}
} // namespace
