// Fuzzes the voice unit's chains: the first bytes choose the system's enhancements, the mode, each direction's
// device rate (100-192000 Hz), channel count (1-8), gain step and block length, the sample width of the render
// block, which probes and monitor are set and what the feed answers; the rest are the captured samples. A capture
// and a render call with the device's blocks, then one each with the loop's own silence, run on a device-less unit:
// the send sink gets frames within their capacity, and nothing writes past what a block holds.
#include "VoiceUnit_TestUnit.h"
#include "qor_fuzz_support.h"

#include "VoiceUnit/VoiceUnitBase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::CountingMonitor;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

uint32_t takeRate(qor_fuzz::input_cursor& in) noexcept
{
    const uint32_t raw = uint32_t(in.take_byte()) << 16 | uint32_t(in.take_byte()) << 8 | in.take_byte();
    return 100 + raw % (192000 - 100 + 1);
}

// At most two seconds at the rate, and never above 8192 frames.
uint32_t takeFrames(qor_fuzz::input_cursor& in, uint32_t rate) noexcept
{
    const uint32_t raw = uint32_t(in.take_byte()) << 8 | in.take_byte();
    return raw % (std::min<uint32_t>(2 * rate, 8192) + 1);
}

void chooseDirection(qor_fuzz::input_cursor& in, VoiceUnitBase::DeviceConfig& config)
{
    config.DeviceSampleRate = takeRate(in);
    config.ChannelCount = 1 + in.take_byte() % 8;
    config.Gain = int32_t(in.take_byte() % 18) - 8;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    SystemConfigScope scope;
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    const uint8_t switches = in.take_byte();
    system.BypassEnhancements = (switches & 1) != 0;
    system.UseBNAFirst = (switches & 2) != 0;
    system.UseSystemSampleRate = (switches & 4) != 0;
    system.InternalSampleRate = (switches & 8) != 0 ? 8000u : 16000u;
    // Policies past the suppressor's 0-3 are refused by the library, and the direction runs without.
    system.Bna[0] = int32_t(in.take_byte() % 10) - 1;
    system.Bna[1] = int32_t(in.take_byte() % 10) - 1;
    system.AecMode = int32_t(in.take_byte() % 6) - 1;
    const auto mode = AudioMode(in.take_byte() % 6);
    const uint8_t probes = in.take_byte();
    const int32_t feedAnswer = int32_t(int8_t(in.take_byte())) * 64;

    TestUnit unit;
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    VoiceUnitBase::DeviceConfig& render = unit.config(Direction::Render);
    chooseDirection(in, capture);
    chooseDirection(in, render);
    render.BitsPerSample = (probes & 32) != 0 ? 32 : 16;
    render.IsMute = (probes & 64) != 0;
    const uint32_t captureFrames = takeFrames(in, capture.DeviceSampleRate);
    const uint32_t renderFrames = takeFrames(in, render.DeviceSampleRate);

    if ((probes & 1) != 0)
        unit.setProbe(VoiceUnitBase::InputProbe, [](int16_t* samples, int32_t count, int32_t) {
            for (int32_t i = 0; i < count; ++i)
                samples[i] = int16_t(~samples[i]);
            return 0;
        });
    std::vector<int16_t> sent;
    if ((probes & 2) != 0)
        unit.setProbe(VoiceUnitBase::SendSink, [&sent](int16_t* samples, int32_t count, int32_t capacity) {
            QOR_FUZZ_CHECK(count >= 0 && count <= capacity);
            sent.insert(sent.end(), samples, samples + count);
            return 0;
        });
    if ((probes & 4) != 0)
        unit.setProbe(VoiceUnitBase::RenderFeed, [feedAnswer](int16_t* samples, int32_t count, int32_t) {
            for (int32_t i = 0; i < count; ++i)
                samples[i] = int16_t(i * 997);
            return feedAnswer;
        });
    if ((probes & 8) != 0)
        unit.setProbe(VoiceUnitBase::RenderOverride, [](int16_t* samples, int32_t count, int32_t) {
            for (int32_t i = 0; i < 2 * count; ++i)
                samples[i] = int16_t(i);
            return 0;
        });
    CountingMonitor monitor;
    monitor.verdict = (probes & 128) != 0 ? 1 : 0;
    if ((probes & 16) != 0)
        unit.addMonitor(&monitor);
    unit.enterMode(mode);

    // The device's blocks: captured samples from the input, zero past its end; the render block as large as the
    // override's two-channel frames or 32-bit samples may need.
    std::vector<int16_t> captured(size_t(captureFrames) * size_t(capture.ChannelCount));
    const qor::array_const_ref<unsigned char> rest = in.rest_bytes();
    const size_t filled = std::min(captured.size() * sizeof(int16_t), size_t(rest.size()));
    if (filled > 0)
        std::memcpy(captured.data(), rest.data(), filled);
    unit.processIo(Direction::Capture, captured.data(), captureFrames);
    const size_t renderWidth = size_t(std::max(render.ChannelCount, 2)) * (render.BitsPerSample == 32 ? 2 : 1);
    std::vector<int16_t> played(size_t(renderFrames) * renderWidth, 7);
    unit.processIo(Direction::Render, played.data(), renderFrames);
    // The loop's own silence for a block the device did not give.
    unit.processIo(Direction::Render, nullptr, renderFrames);
    unit.processIo(Direction::Capture, nullptr, captureFrames);

    unit.removeMonitor(&monitor);
    return 0;
}
