#include "Call/Call_Base.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_time_platform.h"
#include "text/qor_xml_writer.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
// The direction that last passed the device-less wait; 2 before either did.
qor::relaxed<int32_t> gLastDirection{2};

const char* directionWord(VoiceUnitBase::Direction direction) noexcept
{
    return direction == VoiceUnitBase::Direction::Capture ? "capture" : "render";
}

// The statistics of a frame that no suppressor processed.
VoiceUnitBase::BnaRecord placeholderRecord(const VoiceUnitBase::DeviceConfig& config, int32_t length) noexcept
{
    VoiceUnitBase::BnaRecord record;
    record.sampleRate = int32_t(config.DeviceSampleRate);
    record.total = length;
    return record;
}

int64_t microsecondsSince(int64_t counter) noexcept
{
    return qor::time::counter_to_microseconds(qor::time::performance_counter() - counter);
}

int16_t saturate(int64_t value) noexcept
{
    return int16_t(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// The scaled 16-bit value of one sample.
int16_t scaled(float value, int32_t multiplier, int32_t divisor) noexcept
{
    return saturate(int64_t(value) * multiplier / divisor);
}

// Walks the line between both first and both last frames one frame at a time along the longer count, so that
// source frames are repeated or dropped evenly. Going down in rate every source frame is paired in turn, and a
// destination frame keeps the last one the walk gave it.
template <typename Pair>
void walkFrames(bool backward, int32_t inFrames, int32_t outFrames, Pair pair)
{
    const bool down = inFrames > outFrames;
    const int32_t steps = down ? inFrames : outFrames;
    const int64_t rise = (down ? outFrames : inFrames) - 1;
    const int64_t run = std::max(steps - 1, 1);
    for (int32_t i = 0; i < steps; ++i) {
        const int32_t at = backward ? steps - 1 - i : i;
        const auto other = int32_t((at * rise + run / 2) / run);
        if (down)
            pair(at, other);
        else
            pair(other, at);
    }
}

// The gain as a multiplier and a divisor; gains near zero are held at 1/65536 so that the divisor exists.
void gainTerms(float gain, int32_t& multiplier, int32_t& divisor) noexcept
{
    multiplier = std::max(1, int32_t(std::min(gain, 32767.0f)));
    divisor = gain < 1 ? int32_t(1 / std::max(gain, 1.0f / 65536)) : 1;
}

template <typename Out, typename Convert>
void convertFramesWith(bool backward, int32_t inFrames, int32_t outFrames, const int16_t* source, Out* destination,
                       int32_t sourceChannels, int32_t destinationChannels, float gain, Convert convert)
{
    if (outFrames <= 0)
        return;
    if (inFrames <= 0)
        source = nullptr;
    int32_t multiplier = 1;
    int32_t divisor = 1;
    gainTerms(gain, multiplier, divisor);
    walkFrames(backward, inFrames, outFrames, [&](int32_t from, int32_t to) {
        Out* out = destination + int64_t(to) * destinationChannels;
        if (!source) {
            std::fill_n(out, destinationChannels, Out(0));
            return;
        }
        const int16_t* in = source + int64_t(from) * sourceChannels;
        if (sourceChannels == destinationChannels) {
            // Frames of equal size either coincide or are apart, so each sample is read before its place is
            // written; a wider sample written in place covers the next samples of its own frame, so that frame
            // is read whole first.
            constexpr int32_t heldChannels = 64;
            int16_t held[heldChannels];
            if (sizeof(Out) > sizeof(int16_t) && sourceChannels <= heldChannels) {
                std::copy_n(in, sourceChannels, held);
                in = held;
            }
            for (int32_t channel = 0; channel < sourceChannels; ++channel)
                out[channel] = convert(scaled(in[channel], multiplier, divisor));
            return;
        }
        float sum = 0;
        for (int32_t channel = 0; channel < sourceChannels; ++channel)
            sum += in[channel];
        const Out value = convert(scaled(sum / float(sourceChannels), multiplier, divisor));
        std::fill_n(out, destinationChannels, value);
    });
}
} // namespace

void VoiceUnitBase::prepareLoop(DeviceConfig& config)
{
    config.Stats.reset();
    const auto frameSize = int32_t(config.DeviceSampleRate * 10 / 1000);
    config.IoFrameSize = frameSize;
    const int32_t width = config.BitsPerSample > 0 ? config.BitsPerSample : 1;
    const int32_t padded = 2 * ((frameSize + width - 1) / width * width);
    config.PaddedBufferSize = padded;
    config.PaddedBuffer.clear();
    config.PaddedBuffer.resize(2 * padded);
    config.PaddedBufferAddress = config.PaddedBuffer.data();
    config.PaddedFill = 0;
    config.resetHistograms();
}

bool VoiceUnitBase::waitForIo(Direction direction)
{
    const DeviceConfig& other = config(direction == Direction::Capture ? Direction::Render : Direction::Capture);
    while (gLastDirection == int32_t(direction) && other.IsRunning)
        std::this_thread::yield();
    gLastDirection = int32_t(direction);
    return config(direction).IsRunning;
}

void VoiceUnitBase::ioLoop(Direction direction)
{
    DeviceConfig& setup = config(direction);
    setup.ThreadCounter.add(1);
    prepareLoop(setup);
    auto logLoop = [&](const char* pattern) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
            qor::xml::tree element;
            setup.toXml(element);
            log.message("VoiceUnitBase::ioLoop");
            qor::format_append(log.entry->message, qor::array_const_ref<char>(pattern), directionWord(direction));
            log.attribute_formatted("System Config", "%{pretty}", systemConfig().toXml())
                .attribute_formatted(direction == Direction::Capture
                                         ? qor::array_const_ref<char>("Capture Device Config")
                                         : qor::array_const_ref<char>("Render Device Config"),
                                     "%{pretty}", element);
        }
    };
    logLoop("\nEntering %{} IO loop.");
    const int64_t start = qor::time::performance_counter();
    // Frames owed since the start: a turn shorter than one frame's time carries its share to the next.
    int64_t framesPassed = 0;
    int64_t beforeWait = start;
    int64_t period = 0;
    while (waitForIo(direction)) {
        const int64_t now = qor::time::performance_counter();
        setup.Stats.IoCount.add(1);
        setup.Stats.TimeTotal = qor::time::counter_to_microseconds(now - start);
        uint32_t block = 100;
        if (systemConfig().RealTiming) {
            const int64_t due =
                int64_t(setup.DeviceSampleRate) * qor::time::counter_to_microseconds(now - start) / 1'000'000;
            block = uint32_t(due - framesPassed);
            framesPassed = due;
        }
        processIo(direction, nullptr, block);
        const int64_t after = qor::time::performance_counter();
        setup.Stats.TimeHandler.add(qor::time::counter_to_microseconds(after - now));
        setup.Stats.TimeTotal = qor::time::counter_to_microseconds(after - start);
        setup.Histograms[HistogramIoLoop].add(qor::time::counter_to_milliseconds(after - beforeWait));
        setup.Histograms[HistogramIoLoopCondition].add(qor::time::counter_to_milliseconds(now - beforeWait));
        setup.Histograms[HistogramIo].add(qor::time::counter_to_milliseconds(after - now));
        const int64_t current = qor::time::counter_to_microseconds(after - start) / 5'000'000;
        if (current != period) {
            period = current;
            dumpHistograms(setup);
            setup.resetHistograms();
        }
        beforeWait = qor::time::performance_counter();
    }
    logLoop("\nLeaving %{} IO loop.");
    setup.ThreadCounter.add(-1);
    setup.IsRunning = false;
}

void VoiceUnitBase::processIo(Direction direction, int16_t* samples, uint32_t count)
{
    DeviceConfig& setup = config(direction);
    if (!samples) {
        // Silence in place of a device block: at most 100 frames of two channels, or a buffer of the loop's own.
        // The block holds what the render override may write into it, two-channel frames whatever the device's
        // count, and 32-bit samples two places each.
        constexpr int32_t scratchSamples = 2 * 100;
        int16_t scratch[scratchSamples];
        const int64_t needed = int64_t(count) * std::max(setup.ChannelCount, 2) *
                               (direction == Direction::Render && setup.BitsPerSample == 32 ? 2 : 1);
        if (needed <= scratchSamples) {
            std::fill_n(scratch, needed, int16_t(0));
            processIo(direction, scratch, count);
        } else {
            std::vector<int16_t> silence(size_t(needed), 0);
            processIo(direction, silence.data(), count);
        }
        return;
    }
    if (count == 0) {
        setup.Stats.FakeNews.add(1);
        return;
    }
    const auto frames = int32_t(count);
    setup.Stats.MinSampleSize = std::min(setup.Stats.MinSampleSize.load(), frames);
    setup.Stats.MaxSampleSize = std::max(setup.Stats.MaxSampleSize.load(), frames);
    if (direction == Direction::Capture)
        ioCapture(setup, samples, frames);
    else
        ioRender(setup, samples, count);
}

void VoiceUnitBase::ioCapture(DeviceConfig& config, int16_t* samples, int32_t count)
{
    const int64_t started = qor::time::performance_counter();
    // Down-mixed to mono, each sample rounded half away from zero.
    int16_t* mono = samples;
    if (config.ChannelCount > 1) {
        config.WorkBuffer.resize(count);
        const int32_t channels = config.ChannelCount;
        for (int32_t frame = 0; frame < count; ++frame) {
            int32_t sum = 0;
            for (int32_t channel = 0; channel < channels; ++channel)
                sum += samples[int64_t(frame) * channels + channel];
            const int32_t half = channels / 2;
            config.WorkBuffer[frame] = int16_t(sum >= 0 ? (sum + half) / channels : (sum - half) / channels);
        }
        mono = config.WorkBuffer.data();
    }
    const int64_t mixed = config.measure(HistogramSamplesBuffer, started);
    recordDiagnostic(config, mono, count, "C0");
    bool installed = false;
    mProbes[InputProbe].call(mono, count, installed);
    const int64_t probed = config.measure(HistogramProbeInput, mixed);
    const int32_t frameSize = config.IoFrameSize > 0 ? config.IoFrameSize.load() : count;
    for (int32_t offset = 0; offset < count; offset += frameSize)
        processCaptureFrame(config, mono + offset, std::min(frameSize, count - offset));
    const int64_t processed = config.measure(HistogramProcessCaptureFrame, probed);
    config.Stats.Size.add(count);
    updateEngineEffort();
    config.measure(HistogramStats, processed);
}

void VoiceUnitBase::processCaptureFrame(DeviceConfig& config, int16_t* frame, int32_t count)
{
    const int64_t started = qor::time::performance_counter();
    int32_t fill = config.PaddedFill;
    const int32_t copied = std::clamp(config.PaddedBuffer.size() - fill, 0, count);
    std::copy_n(frame, copied, config.PaddedBuffer.data() + fill);
    fill += copied;
    config.PaddedFill = fill;
    const int64_t appended = config.measure(HistogramPaddedBufferIn, started);
    // One frame is always held back.
    const int32_t frameSize = config.IoFrameSize;
    if (fill <= frameSize)
        return;
    int16_t* work = config.PaddedBuffer.data();
    int32_t length = frameSize;
    if (notifyMonitors(Direction::Capture, work, length))
        std::fill_n(work, length, int16_t(0));
    const int64_t monitored = config.measure(HistogramMonitors, appended);
    applyGain(work, length, config.Gain);
    if (enhancementsActive(config)) {
        applyEnhancementsCapture(config, work, length, config.Enhanced, length);
        work = config.Enhanced.mSamples.get();
    }
    if (systemConfig().AudioDebug && mMode == AudioMode::Call && !config.Bna)
        addBnaRecord(config, placeholderRecord(config, length), "C");
    const int64_t enhanced = config.measure(HistogramApplyEnhancementsCapture, monitored);
    const int64_t sending = qor::time::performance_counter();
    recordDiagnostic(config, work, length, "C3");
    bool installed = false;
    mProbes[SendSink].call(work, length, installed);
    config.Stats.TimeOutside.add(microsecondsSince(sending));
    const int64_t sent = config.measure(HistogramProbeSend, enhanced);
    int16_t* padded = config.PaddedBuffer.data();
    std::memmove(padded, padded + frameSize, size_t(fill - frameSize) * sizeof(int16_t));
    config.PaddedFill = fill - frameSize;
    config.measure(HistogramPaddedBufferOut, sent);
}

int32_t VoiceUnitBase::ioRender(DeviceConfig& config, int16_t* samples, uint32_t count)
{
    const auto frames = int32_t(count);
    bool installed = false;
    mProbes[RenderOverride].call(samples, frames, installed);
    if (installed) {
        // The override wrote two-channel frames; a mono device block shrinks, so it is walked forward.
        const int16_t* source = config.IsMute ? nullptr : samples;
        if (config.BitsPerSample == 32)
            convertFramesToFloat(true, frames, frames, source, reinterpret_cast<float*>(samples), 2,
                                 config.ChannelCount, 1.0f);
        else if (config.ChannelCount != 2 || config.IsMute)
            convertFrames(config.ChannelCount >= 2, frames, frames, source, samples, 2, config.ChannelCount, 1.0f);
        config.Stats.Size.add(frames);
        updateEngineEffort();
        return frames;
    }
    config.WorkBuffer.resize(frames);
    const int64_t feeding = qor::time::performance_counter();
    const int32_t delivered =
        std::clamp(mProbes[RenderFeed].call(config.WorkBuffer.data(), frames, installed), 0, frames);
    if (!installed) {
        config.Stats.Size.add(frames);
        updateEngineEffort();
        return 0;
    }
    config.Stats.TimeOutside.add(microsecondsSince(feeding));
    recordDiagnostic(config, config.WorkBuffer.data(), delivered, "R0");
    const bool diagnostics = systemConfig().AudioDebug && mMode == AudioMode::Call && !config.Bna;
    const bool gain = mMode != AudioMode::Ringtone && mMode != AudioMode::Dtmf;
    const bool enhance = enhancementsActive(config);
    const int32_t frameSize = config.IoFrameSize > 0 ? config.IoFrameSize.load() : std::max(delivered, 1);
    for (int32_t offset = 0; offset < delivered; offset += frameSize) {
        int16_t* chunk = config.WorkBuffer.data() + offset;
        const int32_t length = std::min(frameSize, delivered - offset);
        if (gain)
            applyGain(chunk, length, config.Gain);
        int32_t copyLength = 0;
        if (enhance)
            applyEnhancementsRender(config, chunk, length, config.Enhanced, copyLength);
        // With a copy the device plays it: the echo canceller was given that copy as the far end.
        int16_t* seen = copyLength > 0 ? config.Enhanced.mSamples.get() : chunk;
        const int32_t seenLength = copyLength > 0 ? copyLength : length;
        if (diagnostics)
            addBnaRecord(config, placeholderRecord(config, length), "R");
        if (notifyMonitors(Direction::Render, seen, seenLength))
            std::fill_n(seen, seenLength, int16_t(0));
        if (copyLength > 0) {
            const int32_t kept = std::min(length, copyLength);
            std::copy_n(seen, kept, chunk);
            std::fill_n(chunk + kept, length - kept, int16_t(0));
        }
    }
    recordDiagnostic(config, config.WorkBuffer.data(), delivered, "R3");
    if (config.ChannelCount > 1) {
        for (int32_t frame = 0; frame < delivered; ++frame)
            std::fill_n(samples + int64_t(frame) * config.ChannelCount, config.ChannelCount, config.WorkBuffer[frame]);
    } else {
        std::copy_n(config.WorkBuffer.data(), delivered, samples);
    }
    recordDiagnostic(config, samples, delivered, "R4");
    config.Stats.Size.add(frames);
    updateEngineEffort();
    return delivered;
}

void VoiceUnitBase::applyGain(int16_t* samples, int32_t count, int32_t step) noexcept
{
    // Steps 2 to 8 multiply, saturating at 16 bits: at and past each step's limit the sample is the extreme. Each
    // step has a loop of its own with the multiplier known, which the compiler turns into shifts and vector code.
    auto multiply = [&]<int32_t factor>(std::integral_constant<int32_t, factor>) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = int16_t(std::clamp(int32_t(samples[i]) * factor, -32768, 32767));
    };
    switch (step) {
    case 2:
        return multiply(std::integral_constant<int32_t, 2>());
    case 3:
        return multiply(std::integral_constant<int32_t, 3>());
    case 4:
        return multiply(std::integral_constant<int32_t, 4>());
    case 5:
        return multiply(std::integral_constant<int32_t, 5>());
    case 6:
        return multiply(std::integral_constant<int32_t, 6>());
    case 7:
        return multiply(std::integral_constant<int32_t, 7>());
    case 8:
        return multiply(std::integral_constant<int32_t, 8>());
    default:
        break;
    }
    // Attenuation as sums of halvings: each division truncates toward zero.
    auto each = [&](auto scale) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = int16_t(scale(int32_t(samples[i])));
    };
    switch (step) {
    case 0:
        each([](int32_t s) { return s / 8 + s / 4 + s / 2; });
        break;
    case -1:
        each([](int32_t s) { return s / 4 + s / 2; });
        break;
    case -2:
        each([](int32_t s) { return s / 8 + s / 2; });
        break;
    case -3:
        each([](int32_t s) { return s / 2; });
        break;
    case -4:
        each([](int32_t s) { return s / 16 + s / 8 + s / 4; });
        break;
    case -5:
        each([](int32_t s) { return s / 8 + s / 4; });
        break;
    case -6:
        each([](int32_t s) { return s / 16 + s / 4; });
        break;
    case -7:
        each([](int32_t s) { return s / 4; });
        break;
    case -8:
        each([](int32_t s) { return s / 32 + s / 16 + s / 8; });
        break;
    default:
        break;
    }
}

void VoiceUnitBase::convertFrames(bool backward, int32_t inFrames, int32_t outFrames, const int16_t* source,
                                  int16_t* destination, int32_t sourceChannels, int32_t destinationChannels,
                                  float gain) noexcept
{
    convertFramesWith(backward, inFrames, outFrames, source, destination, sourceChannels, destinationChannels, gain,
                      [](int16_t value) { return value; });
}

void VoiceUnitBase::convertFramesToFloat(bool backward, int32_t inFrames, int32_t outFrames, const int16_t* source,
                                         float* destination, int32_t sourceChannels, int32_t destinationChannels,
                                         float gain) noexcept
{
    convertFramesWith(backward, inFrames, outFrames, source, destination, sourceChannels, destinationChannels, gain,
                      [gain](int16_t value) { return float(value) * gain / 32767.0f; });
}
