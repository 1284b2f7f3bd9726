#include "core/qor_incident.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <cstdint>

// Targets on the development machine: an unwanted log statement costs at most 50 ns, and at least
// 200,000 queued entries/s reach a consumer that keeps nothing.
namespace
{
using qor::incident::filter_input;
using qor::incident::level;

// Below the backlog at which entries are skipped, so that every statement is queued.
constexpr int batch = 500;

class null_consumer final : public qor::incident::consumer
{
public:
    explicit null_consumer(level minimum)
        : consumer(qor::incident::make_filter([minimum](const filter_input& input) {
              return input.level >= minimum ? qor::incident::wanted_queued : qor::incident::not_wanted;
          }))
    {
    }
    void consume(const qor::shared_ptr<const qor::incident::entry>& e) override
    {
        benchmark::DoNotOptimize(e.get());
        ++consumed;
    }
    int64_t consumed = 0;
};

bool log_statement(int32_t value)
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION);
    if (log.entry)
        log.message("qor::bench::log_statement\nA debug entry.").attribute("Value", value);
    return bool(log.entry);
}

// A debug statement while the only consumer wants warnings and above: the gate and one filter call.
void incident_unwanted_statement(benchmark::State& state)
{
    const qor::message_loop loop;
    null_consumer consumer(level::warning);
    int32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(log_statement(++i));
    if (consumer.consumed != 0)
        state.SkipWithError("an unwanted entry was delivered");
}
BENCHMARK(incident_unwanted_statement);

// The same statement with no consumer at all.
void incident_statement_without_consumers(benchmark::State& state)
{
    int32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(log_statement(++i));
}
BENCHMARK(incident_statement_without_consumers);

// Made, queued and delivered on the loop: the whole path of a wanted entry.
void incident_queued_to_null_consumer(benchmark::State& state)
{
    const qor::message_loop loop;
    null_consumer consumer(level::debug);
    int32_t i = 0;
    for (auto _ : state) {
        for (int n = 0; n < batch; ++n)
            log_statement(++i);
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    if (consumer.consumed != state.iterations() * batch)
        state.SkipWithError("entries were skipped or lost");
}
BENCHMARK(incident_queued_to_null_consumer);
} // namespace
