#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "qor_net_socket_group_platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

// Cancelling and firing N pending timers, N = 1 000, 10 000 and 100 000, on the process loop and on a
// socket group's dispatcher. Target: the time per timer at 100 000 is at most twice that at 1 000.
namespace
{
using qor::auto_ptr;
using qor::message;
using group_dispatcher = qor::network::low_latency::platform::socket_group_manager::shared::message_dispatcher;

constexpr int32_t once = message::dispatcher::once;

struct empty_message final : message
{
    void run() override { benchmark::ClobberMemory(); }
};

// The dispatchers, behind the calls the benchmarks make.
struct on_loop
{
    qor::message_loop loop;
    uint32_t post(int32_t delay)
    {
        return qor::message_loop::post(auto_ptr<message>(new empty_message), delay, once, nullptr, nullptr);
    }
    void cancel(uint32_t id) { qor::message_loop::cancel(id); }
    void run_due()
    {
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
};

struct on_group
{
    on_group() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), dispatcher(new group_dispatcher(::dup(wake))) {}
    ~on_group()
    {
        dispatcher.reset();
        ::close(wake);
    }
    uint32_t post(int32_t delay)
    {
        return dispatcher->post(auto_ptr<message>(new empty_message), delay, once, nullptr, nullptr);
    }
    void cancel(uint32_t id) { dispatcher->cancel(id); }
    void run_due()
    {
        while (dispatcher->dispatch() == 0) {
        }
    }

    int wake;
    auto_ptr<group_dispatcher> dispatcher;
};

// Timers due at random times within the next minute, cancelled in the order they were posted, or in random
// order, which finds the entries and their messages cold in the caches.
template <typename Dispatcher, bool shuffled>
void cancel_pending_timers(benchmark::State& state)
{
    Dispatcher d;
    const int count = int(state.range(0));
    std::mt19937 random(11);
    std::vector<uint32_t> ids(size_t(count), 0);
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t& id : ids)
            id = d.post(60000 + int32_t(random() % 60000));
        if (shuffled)
            std::shuffle(ids.begin(), ids.end(), random);
        state.ResumeTiming();
        for (const uint32_t id : ids)
            d.cancel(id);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Timers that fell due at random times in the last minute, all run.
template <typename Dispatcher>
void fire_pending_timers(benchmark::State& state)
{
    Dispatcher d;
    const int count = int(state.range(0));
    std::mt19937 random(12);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < count; ++i)
            d.post(-int32_t(random() % 60000));
        state.ResumeTiming();
        d.run_due();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(cancel_pending_timers<on_loop, false>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(cancel_pending_timers<on_loop, true>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(fire_pending_timers<on_loop>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(cancel_pending_timers<on_group, false>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(cancel_pending_timers<on_group, true>)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(fire_pending_timers<on_group>)->Arg(1000)->Arg(10000)->Arg(100000);
} // namespace
