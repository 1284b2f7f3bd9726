#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_net_socket_group_platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

// Cancelling and firing N pending timers, N = 1 000, 10 000 and 100 000, on the process loop and on a
// socket group's dispatcher, and the growth of the cost per timer from 1 000 to 100 000.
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

// The thread's own processor time: on a shared machine the time that other processes take in the middle of
// a long round would count against the large sizes only.
int64_t thread_nanoseconds()
{
    timespec t = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double nanoseconds_per(int64_t start, int count)
{
    return double(thread_nanoseconds() - start) / double(count);
}

// In use, timers are cancelled or fire long after they were posted, with other work in between: a cold
// round reads through more memory than the caches hold after its untimed set-up, so that 1 000 timers
// are found in memory as 100 000 are, rather than in the caches that posting them just filled.
void evict_caches()
{
    static std::vector<char> beyond_the_caches(size_t(48) << 20, 1);
    int64_t sum = 0;
    for (size_t i = 0; i < beyond_the_caches.size(); i += 64)
        sum += beyond_the_caches[i];
    benchmark::DoNotOptimize(sum);
}

// A round of each measure does its set-up untimed and returns the nanoseconds per timer.
// Cancelling: timers due at random times within the next minute, cancelled in the order they were posted (false), or in
// random order, which finds the entries and their messages cold in the caches.
template <typename Dispatcher, bool shuffled, bool cold = false>
struct cancelling
{
    double operator()(Dispatcher& d, int count)
    {
        ids.resize(size_t(count));
        for (uint32_t& id : ids)
            id = d.post(60000 + int32_t(random() % 60000));
        if (shuffled)
            std::shuffle(ids.begin(), ids.end(), random);
        if (cold)
            evict_caches();
        const int64_t start = thread_nanoseconds();
        for (const uint32_t id : ids)
            d.cancel(id);
        return nanoseconds_per(start, count);
    }
    std::mt19937 random{11};
    std::vector<uint32_t> ids;
};

// Firing: timers that fell due at random times in the last minute, all run.
template <typename Dispatcher, bool cold = false>
struct firing
{
    double operator()(Dispatcher& d, int count)
    {
        for (int i = 0; i < count; ++i)
            d.post(-int32_t(random() % 60000));
        if (cold)
            evict_caches();
        const int64_t start = thread_nanoseconds();
        d.run_due();
        return nanoseconds_per(start, count);
    }
    std::mt19937 random{12};
};

template <typename Dispatcher, typename Round>
void pending_timers(benchmark::State& state)
{
    const qor_bench::heap_counting_paused pause;
    Dispatcher d;
    Round round;
    const int count = int(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(round(d, count) * double(count) * 1e-9);
    state.SetItemsProcessed(state.iterations() * count);
}

// The target: the cost per timer at 100 000 pending ones is at most twice that at 1 000.
template <typename Dispatcher, typename Round>
void pending_timers_growth(benchmark::State& state)
{
    const qor_bench::heap_counting_paused pause;
    Dispatcher d;
    Round round;
    qor_bench::compare_growth(
        state, [&] { return round(d, 1000); }, 1000, [&] { return round(d, 100000); }, 100000, 2.0);
}

void three_sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime();
}

BENCHMARK(pending_timers<on_loop, cancelling<on_loop, false>>)->Apply(three_sizes);
BENCHMARK(pending_timers<on_loop, cancelling<on_loop, true>>)->Apply(three_sizes);
BENCHMARK(pending_timers<on_loop, firing<on_loop>>)->Apply(three_sizes);
BENCHMARK(pending_timers<on_group, cancelling<on_group, false>>)->Apply(three_sizes);
BENCHMARK(pending_timers<on_group, cancelling<on_group, true>>)->Apply(three_sizes);
BENCHMARK(pending_timers<on_group, firing<on_group>>)->Apply(three_sizes);
BENCHMARK(pending_timers_growth<on_loop, cancelling<on_loop, false>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_loop, cancelling<on_loop, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_loop, firing<on_loop>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, cancelling<on_group, false>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, cancelling<on_group, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, firing<on_group>>)->MinTime(3.0);
// The same with the timers cold at both sizes.
BENCHMARK(pending_timers_growth<on_loop, cancelling<on_loop, false, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_loop, cancelling<on_loop, true, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_loop, firing<on_loop, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, cancelling<on_group, false, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, cancelling<on_group, true, true>>)->MinTime(3.0);
BENCHMARK(pending_timers_growth<on_group, firing<on_group, true>>)->MinTime(3.0);
} // namespace
