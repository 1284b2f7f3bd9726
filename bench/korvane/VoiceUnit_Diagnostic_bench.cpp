// 10 ms blocks handed to a diagnostic recorder whose saving thread waits, beside a memcpy of each block into a
// preallocated buffer under a std::mutex.
#include "qor_bench_pair.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// Blocks of 160 samples per round: five rounds stay within the recorder's period of 60 s at 16 kHz.
constexpr int32_t blocksPerRound = 1000;

void DiagnosticAddData_vs_locked_memcpy(benchmark::State& state)
{
    qor::test::temp_folder folder;
    qor::filesystem2::path path;
    path.parse_utf8(folder.root().string().c_str());
    const std::vector<short> block(160, 1000);
    qor::auto_ptr<VoiceUnitBase::AudioRecorder<short>> recorder;
    int32_t rounds = 0;
    std::vector<short> buffer(size_t(blocksPerRound) * 160);
    std::mutex lock;
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            // A fresh recorder before a period fills: what is timed is the append, not a save.
            if (rounds++ % 5 == 0) {
                recorder.reset(new VoiceUnitBase::AudioRecorder<short>(16000, 1, qor::string("C0"), path));
                recorder->startJob();
            }
            const auto start = std::chrono::steady_clock::now();
            for (int32_t i = 0; i < blocksPerRound; ++i)
                recorder->addData(block.data(), 160);
            return double(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        },
        [&] {
            for (int32_t i = 0; i < blocksPerRound; ++i) {
                const std::lock_guard<std::mutex> hold(lock);
                std::memcpy(buffer.data() + size_t(i) * 160, block.data(), 160 * sizeof(short));
                benchmark::DoNotOptimize(buffer.data());
            }
        },
        0.8);
    recorder.reset();
}
BENCHMARK(DiagnosticAddData_vs_locked_memcpy);
} // namespace
