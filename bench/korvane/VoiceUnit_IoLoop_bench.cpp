// The voice unit's capture chain for one 10 ms frame at 48000 Hz stereo (down-mix, gain, resampling to 16 kHz,
// noise suppression, echo control) beside the bare library calls on the same frames, and its gain beside a plain
// saturating multiply.
#include "qor_bench_pair.h"

#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "WebRTC/WebRTC_Library.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

constexpr int32_t kDeviceRate = 48000;
// 480 samples per channel, 10 ms at the device's rate. An interleaved stereo block holds twice as
// many values.
constexpr int32_t kDeviceFrame = kDeviceRate / 100;
// 10 ms at 16 kHz, the length that 480 samples at 48 kHz shrink to.
constexpr int32_t kFrame = 160;

// A second of two-channel speech-band noise over a tone, so that the suppressor has work in every frame.
std::vector<int16_t> stereoInput()
{
    std::vector<int16_t> samples(size_t(2 * kDeviceRate));
    uint32_t seed = 1;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        // A linear congruential step from a fixed seed, so every run measures the same input. The
        // unsigned arithmetic wraps by definition.
        seed = seed * 1103515245 + 12345;
        const double tone = 4000.0 * std::sin(2 * 3.141592653589793 * 440.0 * double(i) / kDeviceRate);
        // The noise term lies between -600 and 599 and the tone within 4000 either way, so the sum
        // fits 16 bits without clamping.
        const auto value = int16_t(std::lround(tone) + int32_t(seed >> 16) % 1200 - 600);
        samples[2 * i] = value;
        // The second channel differs from the first, so the down-mix has a true average to form:
        // 1000 and 500 give 750.
        samples[2 * i + 1] = int16_t(value / 2);
    }
    return samples;
}

void CaptureChain_vs_bare_libraries(benchmark::State& state)
{
    SystemConfigScope scope;
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    system.Bna[0] = 2;
    system.AecMode = 3;
    TestUnit unit;
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    capture.DeviceSampleRate = kDeviceRate;
    capture.ChannelCount = 2;
    capture.Gain = 2;
    int64_t sent = 0;
    unit.setProbe(VoiceUnitBase::SendSink, [&sent](int16_t* samples, int32_t count, int32_t) {
        // The last sample is read, so the count has to be at least 1. The running sum is handed to
        // DoNotOptimize at the end.
        sent += samples[count - 1];
        return 0;
    });
    unit.enterMode(AudioMode::Call);

    int error = 0;
    // One channel is enough here, since the bare chain mixes down before it resamples.
    SpeexResamplerState* resampler = speex_resampler_init(1, kDeviceRate, 16000, 5, &error);
    NsHandle* suppressor = WebRtcNs_Create();
    WebRtcNs_Init(suppressor, 16000);
    WebRtcNs_set_policy(suppressor, 2);
    void* canceller = WebRtcAecm_Create();
    WebRtcAecm_Init(canceller, 16000);
    // Comfort noise on and echo mode 3, the same number as the unit's AecMode.
    WebRtcAecm_set_config(canceller, AecmConfig{1, 3});
    std::vector<int16_t> mono(kDeviceFrame);
    std::vector<int16_t> resampled(kFrame);
    std::vector<int16_t> suppressed(kFrame);
    std::vector<int16_t> cancelled(kFrame);
    // The suppressor works on floats that keep the 16-bit range, so samples are converted without
    // scaling to 1.0.
    float in[kFrame];
    float out[kFrame];

    const std::vector<int16_t> input = stereoInput();
    std::vector<int16_t> block(2 * kDeviceFrame);
    size_t position = 0;
    size_t barePosition = 0;
    // Hands out the next 960 interleaved values and moves the caller's position on. The input
    // holds 96000 values, exactly 100 frames, so a frame never runs over the end before the
    // position wraps to 0. Each side keeps its own position and thus walks the same frames in the
    // same order.
    auto next = [&input](size_t& at) {
        const int16_t* frame = input.data() + at;
        at = (at + 2 * kDeviceFrame) % input.size();
        return frame;
    };
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The chain works in place, as on a device's buffer.
            std::copy_n(next(position), block.size(), block.data());
            // The count is in frames per channel, 480, although the block holds 960 values.
            unit.ioCapture(capture, block.data(), kDeviceFrame);
        },
        [&] {
            const int16_t* frame = next(barePosition);
            for (int32_t i = 0; i < kDeviceFrame; ++i) {
                const int32_t sum = frame[2 * i] + frame[2 * i + 1];
                // Halves are rounded away from zero: a sum of 3 gives 2 and -3 gives -2, where
                // plain division would give 1 and -1.
                const int32_t half = sum >= 0 ? (sum + 1) / 2 : (sum - 1) / 2;
                // The gain of 2 matches the capture configuration. It is applied in 32 bits and
                // clamped before narrowing: 20000 becomes 40000, then 32767.
                mono[size_t(i)] = int16_t(std::clamp(half * 2, -32768, 32767));
            }
            // Both counts are in-out: the resampler overwrites them with what it consumed and
            // produced, so they are set afresh for each frame.
            spx_uint32_t taken = kDeviceFrame;
            spx_uint32_t made = kFrame;
            speex_resampler_process_int(resampler, 0, mono.data(), &taken, resampled.data(), &made);
            std::copy_n(resampled.data(), kFrame, in);
            // The analysis updates the noise estimate from this frame, and so it runs before the
            // processing that uses it.
            WebRtcNs_Analyze(suppressor, in);
            const float* bands[1] = {in};
            float* outBands[1] = {out};
            WebRtcNs_Process(suppressor, bands, 1, outBands);
            // The float output is rounded and may pass the 16-bit range, hence the clamp before
            // the cast.
            for (int32_t i = 0; i < kFrame; ++i)
                suppressed[size_t(i)] = int16_t(std::clamp(std::lround(out[i]), -32768L, 32767L));
            // The canceller takes the microphone frame twice, before and after noise suppression,
            // with a delay of 100 ms.
            WebRtcAecm_Process(canceller, resampled.data(), suppressed.data(), cancelled.data(), size_t(kFrame), 100);
            benchmark::DoNotOptimize(cancelled.data());
        },
        0.8);
    benchmark::DoNotOptimize(sent);
    WebRtcAecm_Free(canceller);
    WebRtcNs_Free(suppressor);
    speex_resampler_destroy(resampler);
}
BENCHMARK(CaptureChain_vs_bare_libraries)->Unit(benchmark::kNanosecond);

void ApplyGain_vs_saturating_loop(benchmark::State& state)
{
    std::vector<int16_t> ours(kFrame);
    std::vector<int16_t> plain(kFrame);
    // The ramp runs from -20000 to nearly 20000, so that doubling saturates at both ends: -20000
    // goes to -32768 and 19995 to 32767, while small values pass unclamped.
    for (int32_t i = 0; i < kFrame; ++i)
        ours[size_t(i)] = plain[size_t(i)] = int16_t((i * 421) % 40000 - 20000);
    const std::vector<int16_t> original = ours;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The gain works in place, so the input is restored for each call. Without it,
            // repeated doubling would soon drive the samples to the limits. The anchor pays for
            // the same copy.
            std::copy(original.begin(), original.end(), ours.begin());
            VoiceUnitBase::applyGain(ours.data(), kFrame, 2);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            std::copy(original.begin(), original.end(), plain.begin());
            for (int16_t& sample : plain)
                sample = int16_t(std::clamp(int32_t(sample) * 2, -32768, 32767));
            benchmark::DoNotOptimize(plain.data());
        },
        0.9);
}
BENCHMARK(ApplyGain_vs_saturating_loop)->Unit(benchmark::kNanosecond);
} // namespace
