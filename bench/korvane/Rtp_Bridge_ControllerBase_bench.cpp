// The media bridge's call feeder over 20 ms at 16000 Hz with three downlink tones mixed in, beside the same
// handle read and the same three tones added by plain loops under one std::mutex.
#include "qor_bench_pair.h"

#include "Bridge_TestController.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
constexpr int32_t kRate = 16000;
constexpr int32_t kBlock = kRate / 50;

// The media path's decoded audio: a prepared block copied out on every read.
class BlockSource final : public Rtp::Bridge::IAudioDataSink, public Rtp::Bridge::IAudioDataSource
{
public:
    BlockSource() : block(kBlock)
    {
        for (int32_t i = 0; i < kBlock; ++i)
            block[size_t(i)] = int16_t((i * 37) % 2000 - 1000);
    }
    void audioDataSinkWrite(int32_t, const int16_t*, int32_t) override {}
    void audioDataSinkWriteDtmf(int32_t, unsigned char, bool, int32_t) override {}
    int32_t audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t, uint64_t) override
    {
        const int32_t n = std::min(count, kBlock);
        std::memcpy(samples, block.data(), size_t(n) * sizeof(int16_t));
        return n;
    }
    void audioDataSourceReset() override {}

    std::vector<int16_t> block;
};

void CallFeederThreeTones20ms_vs_readAndLoopsUnderMutex(benchmark::State& state)
{
    qor::message_loop loop;
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    Call::test::TestEnvironment environment;
    Call::Repository repository(environment);
    Bridge::test::TestTones tones;
    Bridge::test::TestController controller(*settings, repository, tones);
    BlockSource path;
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> handle = controller.create(kRate, path, path);

    // Three call-less tones (ringback, call waiting, a key tone), past their fade-in once the first blocks ran.
    const float frequencies[] = {440, 700, 941};
    for (const float hz : frequencies)
        controller.feeds().downlink.add(qor::auto_ptr<Rtp::Bridge::Feed>(
            new Rtp::Bridge::Feed(Bridge::test::TestTones::sine(kRate, hz, 0), {}, qor::string())));
    std::vector<int16_t> ours(kBlock);
    for (int i = 0; i < 50; ++i)
        controller.callFeeder(ours.data(), kBlock, kBlock);

    std::mutex lock;
    std::vector<qor::auto_ptr<ToneGenerator::Base>> plainTones;
    for (const float hz : frequencies)
        plainTones.push_back(Bridge::test::TestTones::sine(kRate, hz, 0));
    std::vector<int16_t> theirs(kBlock);
    std::vector<int16_t> tone(kBlock);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            controller.callFeeder(ours.data(), kBlock, kBlock);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            const std::lock_guard<std::mutex> hold(lock);
            path.audioDataSourceRead(kRate, theirs.data(), kBlock, kBlock, 0);
            for (qor::auto_ptr<ToneGenerator::Base>& generator : plainTones) {
                generator->generate(tone.data(), kBlock);
                for (int32_t i = 0; i < kBlock; ++i)
                    theirs[size_t(i)] =
                        int16_t(std::clamp<int32_t>(theirs[size_t(i)] + tone[size_t(i)], -32768, 32767));
            }
            benchmark::DoNotOptimize(theirs.data());
        },
        0.8);
}
BENCHMARK(CallFeederThreeTones20ms_vs_readAndLoopsUnderMutex);
} // namespace
