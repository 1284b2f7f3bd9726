// The default busy tone read from its description beside the same tree built by hand, and 20 ms of a tone read
// through the media-path adapter beside the generator called directly under a std::mutex.
#include "qor_bench_pair.h"

#include "Tones/ToneGenerator_Factory.h"
#include "Tones/ToneGenerator_IndependentAudioSourceAdapter.h"
#include "Tones/Tones_Factory.h"

#include "Tones_TestFactory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace
{
using Tones::test::NoFiles;

// periodic(sine(500ms,2000,400Hz),silence(500ms)) as the grammar builds it.
qor::auto_ptr<ToneGenerator::Base> busyByHand(int32_t rate)
{
    qor::auto_ptr<ToneGenerator::Periodic> cycle(new ToneGenerator::Periodic(float(rate), rate / 64));
    qor::auto_ptr<ToneGenerator::Base> sine(new ToneGenerator::RecurentSine(float(rate), 400, 2000));
    sine->mDurationMs = 500;
    qor::auto_ptr<ToneGenerator::Base> silence(new ToneGenerator::Silence);
    silence->mDurationMs = 500;
    cycle->addSegment(std::move(sine), 500);
    cycle->addSegment(std::move(silence), 500);
    cycle->mDurationMs = 1000;
    return qor::auto_ptr<ToneGenerator::Base>(cycle.release());
}

void BusyToneFromText_vs_byHand(benchmark::State& state)
{
    qor_bench::compare_with_anchor(
        state,
        [&] {
            NoFiles factory;
            qor::auto_ptr<ToneGenerator::Base> tree = factory.parse(Tones::Factory::busy.builtIn, 8000);
            benchmark::DoNotOptimize(tree.get());
        },
        [&] {
            qor::auto_ptr<ToneGenerator::Base> tree = busyByHand(8000);
            benchmark::DoNotOptimize(tree.get());
        },
        0.5);
}
BENCHMARK(BusyToneFromText_vs_byHand);

void AdapterRead20ms_vs_generatorUnderMutex(benchmark::State& state)
{
    constexpr int32_t block = 160;
    ToneGenerator::IndependentAudioSourceAdapter adapter(busyByHand(8000));
    qor::auto_ptr<ToneGenerator::Base> direct = busyByHand(8000);
    std::mutex lock;
    std::vector<int16_t> ours(block);
    std::vector<int16_t> theirs(block);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            adapter.audioDataSourceRead(8000, ours.data(), block, block, 0);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            const std::lock_guard<std::mutex> hold(lock);
            direct->generate(theirs.data(), block);
            benchmark::DoNotOptimize(theirs.data());
        },
        0.9);
}
BENCHMARK(AdapterRead20ms_vs_generatorUnderMutex);
} // namespace
