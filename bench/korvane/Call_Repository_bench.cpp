// The call repository: a look-up by call event beside a hash map keyed by the event, and the voice unit's frame of the
// active group under the repository's lock beside the same frame copy under a bare mutex.
#include "qor_bench_pair.h"

#include "Call_TestCalls.h"

#include "Call/Call_Repository.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using namespace Call::test;

void FindByEvent_vs_unordered_map(benchmark::State& state)
{
    qor::message_loop loop;
    TestEnvironment environment;
    Call::Repository repository(environment);
    std::vector<Call::CallEventPointer> events;
    std::unordered_map<const Softphone::EventHistory::CallEvent*, Call::Base*> byEvent;
    for (int i = 0; i < 64; ++i) {
        Call::CallEventPointer event = makeEvent(text(qor::formatted("stream %{}", i)));
        events.push_back(event);
        TestCall* call = new TestCall(event);
        repository.add(qor::auto_ptr<Call::Base>(call));
        byEvent.emplace(event.get(), call);
    }
    // The look-ups walk the events in a scattered order, as calls report in no order of their own.
    std::vector<const Softphone::EventHistory::CallEvent*> order;
    for (int i = 0; i < 64; ++i)
        order.push_back(events[size_t((i * 37) % 64)].get());
    size_t next = 0;
    size_t anchorNext = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(repository.find(*order[next]));
            next = (next + 1) & 63;
        },
        [&] {
            benchmark::DoNotOptimize(byEvent.find(order[anchorNext])->second);
            anchorNext = (anchorNext + 1) & 63;
        },
        0.7);
    while (qor::message_loop::dispatch_one(0)) {
    }
}
BENCHMARK(FindByEvent_vs_unordered_map)->Unit(benchmark::kNanosecond);

void MonitorStream1_vs_bare_mutex(benchmark::State& state)
{
    qor::message_loop loop;
    TestEnvironment environment;
    Call::Repository repository(environment);
    Call::CallEventPointer event = makeEvent("active");
    repository.add(qor::auto_ptr<Call::Base>(new TestCall(event)));
    repository.setActiveGroup(repository.groupIdOf(*event));
    // One 20 ms frame at 16 kHz, copied out as the voice unit's tap does.
    std::vector<int16_t> frame(320, 7);
    std::vector<int16_t> copied(frame.size());
    repository.setAudioTaps(
        [&copied](const qor::string&, int32_t, const int16_t* samples, int32_t count) {
            std::memcpy(copied.data(), samples, size_t(count) * sizeof(int16_t));
        },
        {});
    std::mutex bare;
    std::vector<int16_t> anchorCopied(frame.size());
    // The frames come on an audio thread with the main thread idle beside it: a thread waits meanwhile, since in a
    // process of one thread the C library's mutex leaves out its atomic steps, which no engine ever runs without.
    std::promise<void> done;
    std::thread idle([finished = done.get_future()] { finished.wait(); });
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(repository.monitorStream1(16000, frame.data(), int32_t(frame.size())));
            benchmark::DoNotOptimize(copied.data());
        },
        [&] {
            const std::lock_guard<std::mutex> hold(bare);
            std::memcpy(anchorCopied.data(), frame.data(), frame.size() * sizeof(int16_t));
            benchmark::DoNotOptimize(anchorCopied.data());
        },
        0.9);
    done.set_value();
    idle.join();
    while (qor::message_loop::dispatch_one(0)) {
    }
}
BENCHMARK(MonitorStream1_vs_bare_mutex)->Unit(benchmark::kNanosecond);
} // namespace
