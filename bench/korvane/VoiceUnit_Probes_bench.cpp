// One 10 ms capture frame through the voice unit's input probe, monitor walk and send sink, each under its section,
// beside the same callbacks through bare std::function objects under std::mutex.
#include "qor_bench_pair.h"

#include "Call/Call_Base.h"
#include "VoiceUnit/VoiceUnitBase.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace
{
constexpr int32_t kFrame = 160;

// Sums what it sees, so that the walk is not optimised away.
class SummingMonitor : public Call::VoiceUnitMonitor
{
public:
    // Reads the last sample, so the count must be at least 1. The bare walk below takes a result
    // of 1 as silence, so 0 leaves the frame as it is.
    int32_t monitorStream1(int32_t, const int16_t* samples, int32_t count) override
    {
        mSum += samples[count - 1];
        return 0;
    }
    int32_t monitorStream2(int32_t, const int16_t*, int32_t) override { return 0; }
    int64_t mSum = 0;
};

void VoiceUnitProbes_vs_function_under_mutex(benchmark::State& state)
{
    using Direction = VoiceUnitBase::Direction;
    // The unit takes over both configurations. The reference fetched below is used only while the
    // unit lives.
    VoiceUnitBase unit(qor::auto_ptr<VoiceUnitBase::DeviceConfig>(new VoiceUnitBase::DeviceConfig(Direction::Capture)),
                       qor::auto_ptr<VoiceUnitBase::DeviceConfig>(new VoiceUnitBase::DeviceConfig(Direction::Render)));
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    capture.ChannelCount = 1;
    capture.IoFrameSize = kFrame;
    int64_t sent = 0;
    unit.setProbe(VoiceUnitBase::SendSink, [&sent](int16_t* samples, int32_t count, int32_t) {
        sent += samples[0];
        return count;
    });
    // Declared after the unit, the monitors are destroyed before it. They are therefore removed by
    // hand at the end, so that the unit is not left with pointers to dead objects.
    SummingMonitor monitors[2];
    unit.addMonitor(&monitors[0]);
    unit.addMonitor(&monitors[1]);

    // One mutex per step, so the anchor pays for three lock and unlock pairs per frame.
    std::mutex inputLock, monitorLock, sinkLock;
    // Left empty on purpose of the comparison, as no input probe is set on the unit either. The
    // test under the lock is needed, since calling an empty std::function throws.
    std::function<int32_t(int16_t*, int32_t, int32_t)> input;
    std::function<int32_t(int16_t*, int32_t, int32_t)> sink = [&sent](int16_t* samples, int32_t count, int32_t) {
        sent += samples[0];
        return count;
    };
    std::vector<Call::VoiceUnitMonitor*> bareMonitors{&monitors[0], &monitors[1]};

    // Both sides pass this same buffer, and the callbacks here only read it.
    std::vector<int16_t> frame(kFrame, 3);
    qor_bench::compare_with_anchor(
        state, [&] { unit.ioCapture(capture, frame.data(), kFrame); },
        [&] {
            {
                const std::lock_guard<std::mutex> hold(inputLock);
                if (input)
                    input(frame.data(), kFrame, kFrame);
            }
            bool silence = false;
            {
                const std::lock_guard<std::mutex> hold(monitorLock);
                // The call stands to the left of the || so that every monitor sees the frame. With
                // silence first, a monitor answering 1 would cut off those after it.
                for (Call::VoiceUnitMonitor* monitor : bareMonitors)
                    silence = monitor->monitorStream1(16000, frame.data(), kFrame) == 1 || silence;
            }
            benchmark::DoNotOptimize(silence);
            {
                const std::lock_guard<std::mutex> hold(sinkLock);
                if (sink)
                    sink(frame.data(), kFrame, kFrame);
            }
        },
        0.9);
    benchmark::DoNotOptimize(sent);
    unit.removeMonitor(&monitors[0]);
    unit.removeMonitor(&monitors[1]);
}
BENCHMARK(VoiceUnitProbes_vs_function_under_mutex);
} // namespace
