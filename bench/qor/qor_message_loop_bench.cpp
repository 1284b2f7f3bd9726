#include "core/qor_block_cache_release.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#if __has_include(<asio.hpp>)
#include <asio.hpp>
#define QOR_BENCH_ASIO 1
#endif

// Targets on the development machine: at least 1,000,000 immediate messages/s, a cross-thread
// wake-up p99 below 200 us, and an idle periodic timer late by less than 2 ms at p99.
namespace
{
constexpr int batch = 1000;
constexpr int wake_samples = 2000;
constexpr int timer_samples = 500;
constexpr int64_t timer_period_ms = 2;
// Pause between cross-thread posts, so that each one finds the loop asleep.
constexpr auto wake_pause = std::chrono::microseconds(200);

int64_t nanoseconds_now()
{
    return qor::time::performance_counter();
}

// Reports the 50th and 99th percentiles and the worst sample, in microseconds.
void report_percentiles(benchmark::State& state, std::vector<int64_t> samples_ns)
{
    if (samples_ns.empty())
        return;
    std::sort(samples_ns.begin(), samples_ns.end());
    const auto at = [&](double fraction) {
        return double(samples_ns[size_t(fraction * double(samples_ns.size() - 1))]) / 1000.0;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
}

// A batch of immediate messages posted, then dispatched.
void loop_immediate_batch(int64_t& ran)
{
    for (int i = 0; i < batch; ++i)
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ran] { ++ran; })), 0,
                                qor::message::dispatcher::immediate, nullptr, nullptr);
    while (qor::message_loop::dispatch_one(0)) {
    }
}

void loop_immediate_posts(benchmark::State& state)
{
    const qor::message_loop loop;
    int64_t ran = 0;
    for (auto _ : state)
        loop_immediate_batch(ran);
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(loop_immediate_posts);

void loop_cross_thread_wake(benchmark::State& state)
{
    const qor::message_loop loop;
    std::vector<int64_t> samples;
    samples.reserve(wake_samples);
    for (auto _ : state) {
        samples.clear();
        std::atomic<int> received{0};
        std::thread poster([&, context = qor::message_loop::dispatcher()] {
            for (int i = 0; i < wake_samples; ++i) {
                std::this_thread::sleep_for(wake_pause);
                const int64_t sent = nanoseconds_now();
                context->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&samples, &received, sent] {
                                                        samples.push_back(nanoseconds_now() - sent);
                                                        received.fetch_add(1, std::memory_order_relaxed);
                                                    })));
                while (received.load(std::memory_order_relaxed) <= i)
                    std::this_thread::yield();
            }
        });
        while (received.load(std::memory_order_relaxed) < wake_samples)
            qor::message_loop::dispatch_one(100);
        poster.join();
    }
    report_percentiles(state, samples);
}
BENCHMARK(loop_cross_thread_wake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void loop_periodic_lateness(benchmark::State& state)
{
    const qor::message_loop loop;
    std::vector<int64_t> samples;
    samples.reserve(timer_samples);
    for (auto _ : state) {
        samples.clear();
        int64_t due = -1;
        const uint32_t id =
            qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] {
                                                              const int64_t now = nanoseconds_now();
                                                              if (due >= 0)
                                                                  samples.push_back(now - due);
                                                              // Re-armed before the run: the next due time is already
                                                              // set.
                                                              due = qor::hidden::inspect_message_loop().next_due;
                                                          })),
                                    int32_t(timer_period_ms), qor::message::dispatcher::repeating, nullptr, nullptr);
        while (int(samples.size()) < timer_samples)
            qor::message_loop::dispatch_one(-1);
        qor::message_loop::cancel(id);
    }
    report_percentiles(state, samples);
}
BENCHMARK(loop_periodic_lateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Nanoseconds per owner to destroy `owners` senders, each with what a transaction has waiting: a ready message and
// two timers, a retransmission and a time-out. They go in the order they were made, as a table of transactions
// empties.
double teardown_per_owner(int owners)
{
    const qor::message_loop loop;
    std::vector<std::unique_ptr<qor::message::sender>> senders;
    senders.reserve(size_t(owners));
    int64_t ran = 0;
    const qor::callback<void()> work([&ran] { ++ran; });
    for (int i = 0; i < owners; ++i) {
        senders.push_back(std::make_unique<qor::message::sender>());
        qor::message::sender& s = *senders.back();
        s.post(qor::make_fun_message(QOR_LOCATION, work));
        s.post_delayed(qor::make_fun_message(QOR_LOCATION, work), 500);
        s.post_delayed(qor::make_fun_message(QOR_LOCATION, work), 32000);
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::unique_ptr<qor::message::sender>& s : senders)
        s.reset();
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(ran);
    return ns / owners;
}

// Tearing down 100 000 owners against 1 000, per owner; target at most 2x.
void loop_owner_teardown_growth(benchmark::State& state)
{
    qor_bench::compare_growth(
        state, [] { return teardown_per_owner(1000); }, 1000, [] { return teardown_per_owner(100000); }, 100000, 2.0);
}
BENCHMARK(loop_owner_teardown_growth)->Unit(benchmark::kMicrosecond)->Iterations(9);

#ifdef QOR_BENCH_ASIO
// The same three figures for an asio::io_context, for comparison.
void asio_immediate_batch(asio::io_context& io, int64_t& ran)
{
    for (int i = 0; i < batch; ++i)
        asio::post(io, [&ran] { ++ran; });
    io.restart();
    io.run();
}

void asio_immediate_posts(benchmark::State& state)
{
    asio::io_context io;
    int64_t ran = 0;
    for (auto _ : state)
        asio_immediate_batch(io, ran);
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(asio_immediate_posts);

// The pair: a batch of ours and one of asio's in turns; the counters are per batch of 1000. The blocks that the
// thread keeps for reuse are what the rows before left there, up to the cache's bound, which leaves the messages
// no room: they are given back first, so that the row measures what it keeps itself, as it does alone.
void immediate_posts_vs_asio(benchmark::State& state)
{
    qor::release_kept_blocks();
    const qor::message_loop loop;
    asio::io_context io;
    int64_t ran = 0;
    qor_bench::compare_with_anchor(
        state, [&] { loop_immediate_batch(ran); }, [&] { asio_immediate_batch(io, ran); }, 0.8);
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(immediate_posts_vs_asio);

void asio_cross_thread_wake(benchmark::State& state)
{
    asio::io_context io;
    std::vector<int64_t> samples;
    samples.reserve(wake_samples);
    for (auto _ : state) {
        samples.clear();
        io.restart();
        auto guard = asio::make_work_guard(io);
        std::atomic<int> received{0};
        std::thread poster([&] {
            for (int i = 0; i < wake_samples; ++i) {
                std::this_thread::sleep_for(wake_pause);
                const int64_t sent = nanoseconds_now();
                asio::post(io, [&samples, &received, sent] {
                    samples.push_back(nanoseconds_now() - sent);
                    received.fetch_add(1, std::memory_order_relaxed);
                });
                while (received.load(std::memory_order_relaxed) <= i)
                    std::this_thread::yield();
            }
        });
        while (received.load(std::memory_order_relaxed) < wake_samples)
            io.run_one_for(std::chrono::milliseconds(100));
        poster.join();
    }
    report_percentiles(state, samples);
}
BENCHMARK(asio_cross_thread_wake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void asio_periodic_lateness(benchmark::State& state)
{
    asio::io_context io;
    std::vector<int64_t> samples;
    samples.reserve(timer_samples);
    for (auto _ : state) {
        samples.clear();
        io.restart();
        asio::steady_timer timer(io);
        std::function<void(const asio::error_code&)> fired;
        // Re-armed when handling begins, as the loop does.
        fired = [&](const asio::error_code& failure) {
            if (failure)
                return;
            const auto now = asio::steady_timer::clock_type::now();
            samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer.expiry()).count());
            if (int(samples.size()) >= timer_samples)
                return;
            timer.expires_after(std::chrono::milliseconds(timer_period_ms));
            timer.async_wait(fired);
        };
        timer.expires_after(std::chrono::milliseconds(timer_period_ms));
        timer.async_wait(fired);
        io.run();
    }
    report_percentiles(state, samples);
}
BENCHMARK(asio_periodic_lateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
} // namespace
