/*
 * Cleans a recorded audio file of noise with the WebRTC suppressor and writes the result as a WAV
 * file. suppressNoiseInFile loads the samples, lets suppress rewrite them in place and saves the
 * same buffer, so when suppression cannot be set up the input samples are still written. Each
 * channel has its own suppressor handle, which carries state from one block to the next and
 * therefore needs the blocks in time order.
 */
#include "AudioFiles/AudioFiles_NoiseSuppression.h"

#include "AudioFiles/AudioFiles_Wav.h"
#include "WebRTC/WebRTC_Library.h"
#include "core/qor_time_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{

// Holds 10 ms at 16000 Hz, the highest rate createSuppressors accepts.
constexpr uint32_t kMaxBlock = 160;

int16_t toSample(float value)
{
    // Clamping before the cast matters, since converting a float outside the 16-bit range is
    // undefined: 32767.6 rounds to 32768 and is held at 32767.
    const float rounded = std::round(value);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

void freeAll(NsHandle** handles, int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
        WebRtcNs_Free(handles[k]);
}

// Creates and sets up one suppressor per channel; false (all released) when one cannot be.
bool createSuppressors(NsHandle** handles, int32_t channels, uint32_t rate, int32_t policy)
{
    for (int32_t k = 0; k < channels; ++k) {
        handles[k] = WebRtcNs_Create();
        if (!handles[k]) {
            // Frees only the k handles made before this one; the failures below pass k + 1 because
            // handle k exists by then.
            freeAll(handles, k);
            return false;
        }
        // The library accepts 32000 and 48000 Hz too, but its single band only serves these two.
        if ((rate != 8000 && rate != 16000) || WebRtcNs_Init(handles[k], rate) != 0) {
            std::fputs("WebRtcNs_Init fail\n", stderr);
            freeAll(handles, k + 1);
            return false;
        }
        // Comes after WebRtcNs_Init, which puts the handle back to its defaults.
        if (WebRtcNs_set_policy(handles[k], policy) != 0) {
            std::fputs("WebRtcNs_set_policy fail\n", stderr);
            freeAll(handles, k + 1);
            return false;
        }
    }
    return true;
}

void suppress(int16_t* samples, uint64_t frames, int32_t channels, uint32_t rate, int32_t policy)
{
    // At 8000 Hz a block has 80 frames, at 16000 Hz 160. The caller guarantees a rate of at least
    // 100, without which n would be 0 and the division below would fail.
    const uint32_t n = std::min(rate / 100, kMaxBlock);
    // Whole blocks only: of 1000 frames at 16000 Hz, 960 are processed and the last 40 stay as
    // they were.
    const uint64_t blocks = frames / n;
    auto* work = static_cast<float*>(std::malloc(n * sizeof(float)));
    auto* handles = static_cast<NsHandle**>(std::malloc(size_t(channels) * sizeof(NsHandle*)));
    if (!work || !handles) {
        std::fputs("malloc error.\n", stderr);
        std::free(handles);
        std::free(work);
        return;
    }
    if (createSuppressors(handles, channels, rate, policy)) {
        const auto stride = uint64_t(channels);
        for (uint64_t block = 0; block < blocks; ++block) {
            int16_t* start = samples + block * n * stride;
            for (int32_t k = 0; k < channels; ++k) {
                // Picks one channel out of the interleaved samples: in stereo at 16000 Hz, block
                // 1, channel 1 starts at index 160 * 2 + 1 = 321.
                for (uint32_t i = 0; i < n; ++i)
                    work[i] = float(start[i * stride + uint64_t(k)]);
                const float* in[1] = {work};
                float* out[1] = {work};
                // The noise estimate is updated from the untouched block first, because Process
                // then overwrites work, which is both its input and its output.
                WebRtcNs_Analyze(handles[k], work);
                WebRtcNs_Process(handles[k], in, 1, out);
                for (uint32_t i = 0; i < n; ++i)
                    start[i * stride + uint64_t(k)] = toSample(work[i]);
            }
        }
        freeAll(handles, channels);
    }
    std::free(handles);
    std::free(work);
}

} // namespace

double elapsedSeconds()
{
    static const int64_t base = qor::time::performance_counter();
    return double(qor::time::performance_counter() - base) / double(qor::time::performance_frequency());
}

void suppressNoiseInFile(const char* inputPath, const char* outputPath, int32_t policy)
{
    uint32_t rate = 0;
    uint64_t frames = 0;
    int32_t channels = 0;
    int16_t* samples = readAudioFileS16(inputPath, &rate, &frames, &channels);
    if (!samples)
        return;
    const double start = elapsedSeconds();
    if (frames > 0 && rate / 100 > 0)
        suppress(samples, frames, channels, rate, policy);
    std::printf("time interval: %d ms\n ", int((elapsedSeconds() - start) * 1000));
    std::fflush(stdout);
    // The writer counts single samples over all channels, hence frames times channels.
    writeWavS16(outputPath, samples, int32_t(rate), frames * uint64_t(channels), channels);
    std::free(samples);
}
