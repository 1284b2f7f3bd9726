// The Linux voice unit's render path (feed, stream requests, conversion and writes on its I/O thread) beside a
// blocking libpulse writer feeding the same null sink: the process's CPU time per half second of 48 kHz stereo.
#include "qor_bench_pair.h"

#include "Audio_TestSoundServer.h"

#include "VoiceUnit/LinuxAudioUnit.h"

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kRate = 48000;
// 24000 frames, half a second of sound.
constexpr int64_t kRoundFrames = kRate / 2;

// Counts the CPU time of all threads in the process, so work on an audio thread is included, while
// time spent asleep adds nothing.
double processCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void RenderPath_vs_pa_simple_cpu(benchmark::State& state)
{
    Audio::test::SoundServer server({"load-module module-null-sink sink_name=b rate=48000 channels=2"});
    if (!server.peer().installed() || !server.peer().start()) {
        state.SkipWithError("the sound server did not start");
        return;
    }
    // A second of a tone, mono for the unit's feed and stereo for the writer.
    std::vector<int16_t> mono(kRate);
    std::vector<int16_t> stereo(2 * kRate);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = int16_t(8000 * std::sin(2 * 3.141592653589793 * 440 * double(i) / kRate));
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    }
    LinuxAudioUnit unit;
    Softphone::AudioDevice sink;
    sink.uid = qor::string("b");
    sink.capability = Softphone::AudioDevice::CanPlay;
    if (!unit.setAudioDevice(VoiceUnitBase::Direction::Render, sink)) {
        state.SkipWithError("the unit could not open the sink");
        return;
    }
    // Written in the feed and polled by the measuring loop, hence atomic. The separate load and
    // store in the feed suffice as long as nothing else writes the count during playback.
    std::atomic<int64_t> frames{0};
    unit.setProbe(VoiceUnitBase::RenderFeed, [&](int16_t* samples, int32_t count, int32_t) {
        const int64_t at = frames.load();
        // The tone lasts one second and repeats: with at = 47900 the sample for i = 100 comes from
        // index 0.
        for (int32_t i = 0; i < count; ++i)
            samples[i] = mono[size_t((at + i) % kRate)];
        frames.store(at + count);
        return count;
    });
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    // Only the target length is set: 48000 * 4 / 50 = 3840 bytes, 20 ms of 16-bit stereo. The
    // value -1 leaves the other fields to the server.
    pa_buffer_attr attributes{uint32_t(-1), kRate * 4 / 50, uint32_t(-1), uint32_t(-1), uint32_t(-1)};
    int error = 0;
    pa_simple* writer =
        pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, "b", "writer", &spec, nullptr, &attributes, &error);
    if (!writer) {
        state.SkipWithError("the writer could not connect");
        return;
    }
    auto ours = [&] {
        unit.start(VoiceUnitBase::Direction::Render, false);
        // The first 4800 frames, 100 ms, pass before the clock is read, which keeps the cost of
        // starting the stream out of the figure.
        while (frames.load() < 4800)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t from = frames.load();
        const double start = processCpuNanoseconds();
        while (frames.load() < from + kRoundFrames)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double spent = processCpuNanoseconds() - start;
        unit.stop(VoiceUnitBase::Direction::Render);
        // Cleared after the stop, so that the next round again waits for its own first 100 ms.
        frames.store(0);
        return spent;
    };
    auto anchor = [&] {
        // 24000 frames in steps of 960 make 25 blocking writes. The writer stays connected between
        // rounds, so no connection cost is counted.
        const double start = processCpuNanoseconds();
        // 20 ms per write, as the unit's requests come.
        for (int64_t written = 0; written < kRoundFrames; written += kRate / 50)
            pa_simple_write(writer, stereo.data() + 2 * (written % kRate), kRate / 50 * 4, &error);
        return processCpuNanoseconds() - start;
    };
    const auto [ours_median, anchor_median] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    pa_simple_free(writer);
    // Higher is better for the unit: 1.2 ms against the writer's 1.0 ms gives 0.83 and passes the
    // limit of about 0.77, while 1.5 ms gives 0.67 and does not.
    const double ratio = anchor_median / ours_median;
    // At most 1.3 times the writer's CPU time.
    qor_bench::hidden::report(state, "ours_ns", ours_median, "anchor_ns", anchor_median, ratio, "target", 1 / 1.3,
                              ratio >= 1 / 1.3);
}
// The unit's rounds wait for sound played in real time, so the iteration count is fixed instead of
// being raised by the library to fill its minimum time.
BENCHMARK(RenderPath_vs_pa_simple_cpu)->Iterations(8)->Unit(benchmark::kMillisecond);
} // namespace
