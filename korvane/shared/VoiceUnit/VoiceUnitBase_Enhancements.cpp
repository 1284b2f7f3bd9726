#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_time_platform.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
// Grows the block to hold `count` samples and copies them to its start.
void copyInto(WebRTC::AECM::Block& block, const int16_t* samples, int32_t count)
{
    if (block.mLength < count)
        block.allocate(count);
    std::copy_n(samples, count, block.mSamples.get());
}

// Through the resampler when there is one: the samples become its output.
void resample(VoiceUnitBase::Resampler* resampler, const int16_t*& samples, int32_t& count)
{
    if (!resampler)
        return;
    const qor::array_ref<int16_t> resampled = resampler->process(samples, count);
    samples = resampled.data();
    count = resampled.size();
}

float meanSquare(const float* samples, int32_t count) noexcept
{
    double sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? float(sum / count) : 0.0f;
}
} // namespace

VoiceUnitBase::NoiseSuppressor::~NoiseSuppressor()
{
    if (instance)
        WebRtcNs_Free(instance);
}

qor::array_ref<int16_t> VoiceUnitBase::Resampler::process(const int16_t* samples, int32_t count)
{
    output.resize(converter.output_length(count));
    outputCount = converter.convert(output, qor::array_const_ref<int16_t>(samples, count));
    return qor::array_ref<int16_t>(output.data(), outputCount);
}

void VoiceUnitBase::processNoiseSuppressor(NoiseSuppressor& suppressor, const int16_t* samples, int32_t count)
{
    suppressor.pending.append(qor::array_const_ref<int16_t>(samples, count));
    const int32_t length = suppressor.frameLength;
    const int32_t taken = length > 0 ? suppressor.pending.size() / length * length : 0;
    suppressor.count = taken;
    if (taken == 0)
        return;
    suppressor.input.assign(qor::array_const_ref<int16_t>(suppressor.pending.data(), taken));
    suppressor.pending.erase(0, taken);
    suppressor.output.resize(taken);
    float in[160];
    float out[160];
    int32_t differing = 0;
    for (int32_t offset = 0; offset < taken; offset += length) {
        const int16_t* frame = suppressor.input.data() + offset;
        std::copy_n(frame, length, in);
        WebRtcNs_Analyze(suppressor.instance, in);
        const float* bands[1] = {in};
        float* outBands[1] = {out};
        WebRtcNs_Process(suppressor.instance, bands, 1, outBands);
        int16_t* result = suppressor.output.data() + offset;
        for (int32_t i = 0; i < length; ++i) {
            result[i] = int16_t(std::clamp(std::lround(out[i]), -32768L, 32767L));
            differing += result[i] != frame[i];
        }
    }
    if (!systemConfig().AudioDebug)
        return;
    BnaRecord& stats = suppressor.stats;
    stats.probability = std::max(WebRtcNs_prior_speech_probability(suppressor.instance), 0.0f);
    stats.energy = meanSquare(in, length);
    stats.factor = stats.energy > 0 ? meanSquare(out, length) / stats.energy : 1.0f;
    stats.sampleRate = int32_t(suppressor.sampleRate);
    stats.differing = differing;
    stats.total = taken;
}

void VoiceUnitBase::applyEnhancementsCapture(DeviceConfig& config, const int16_t* samples, int32_t count,
                                             WebRTC::AECM::Block& output, int32_t& outputCount)
{
    const int64_t started = qor::time::performance_counter();
    recordDiagnostic(config, samples, count, "C1");
    const int16_t* frame = samples;
    int32_t n = count;
    resample(config.ResamplerTo16k.get(), frame, n);
    const int64_t resampled = config.measure(HistogramResamplerTo16k, started);
    NoiseSuppressor* suppressor = config.Bna.get();
    const bool suppressFirst = suppressor && systemConfig().UseBNAFirst;
    const int16_t* clean = nullptr;
    int32_t cleanCount = 0;
    if (suppressFirst) {
        processNoiseSuppressor(*suppressor, frame, n);
        addBnaRecord(config, suppressor->stats, "C");
        frame = suppressor->input.data();
        clean = suppressor->output.data();
        n = cleanCount = suppressor->count;
        copyInto(output, clean, n);
    }
    const int64_t first = config.measure(HistogramBnaPre, resampled);
    if (mAec) {
        const qor::thread::mutex::lock hold(mAec->lock);
        n = mAec->aecm.process(frame, n, clean, cleanCount, output, int16_t(systemConfig().MsSoundCardI2OLatency),
                               mDiagnosticsActive ? &mAecSink : nullptr);
        frame = output.mSamples.get();
    }
    const int64_t cancelled = config.measure(HistogramAec, first);
    if (suppressor && !suppressFirst) {
        processNoiseSuppressor(*suppressor, frame, n);
        addBnaRecord(config, suppressor->stats, "C");
        n = suppressor->count;
        copyInto(output, suppressor->output.data(), n);
    }
    const int64_t second = config.measure(HistogramBnaPost, cancelled);
    outputCount = n;
    recordDiagnostic(config, output.mSamples.get(), n, "C2");
    config.measure(HistogramAccumulate, second);
}

void VoiceUnitBase::applyEnhancementsRender(DeviceConfig& config, const int16_t* samples, int32_t count,
                                            WebRTC::AECM::Block& output, int32_t& outputCount)
{
    recordDiagnostic(config, samples, count, "R1");
    const int16_t* chunk = samples;
    int32_t n = count;
    resample(config.ResamplerTo16k.get(), chunk, n);
    NoiseSuppressor* suppressor = config.Bna.get();
    if (suppressor) {
        processNoiseSuppressor(*suppressor, chunk, n);
        addBnaRecord(config, suppressor->stats, "R");
        chunk = suppressor->output.data();
        n = suppressor->count;
    }
    if (mAec && n > 0) {
        const qor::thread::mutex::lock hold(mAec->lock);
        mAec->aecm.bufferSpeaker(chunk, n);
    }
    resample(config.ResamplerFrom16k.get(), chunk, n);
    if (suppressor) {
        copyInto(output, chunk, n);
        outputCount = n;
    }
    recordDiagnostic(config, chunk, n, "R2");
}
