// The voice unit's test kit: a unit whose reset journals its calls and answers what the test scripted, a monitor
// that counts the blocks it sees, a tone's measured frequency, and the scope that gives a test the default
// process-wide system configuration and platform unit's settings and puts back what it found.
#pragma once

#include "Call/Call_Base.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_time_platform.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace VoiceUnit::test
{
using Direction = VoiceUnitBase::Direction;
using AudioMode = VoiceUnitBase::AudioMode;

// A device of the name and capability bits, as an enumeration would describe it.
inline Softphone::AudioDevice namedDevice(const char* uid, int32_t capability)
{
    Softphone::AudioDevice device;
    device.uid = qor::string(uid);
    device.displayName = qor::string(uid);
    device.capability = capability;
    return device;
}

// While it lives the test runs on the default system configuration and platform unit's settings, whatever an earlier
// test of the process left there, and may change them; its end restores the ones it found.
class SystemConfigScope
{
public:
    SystemConfigScope() : mSaved(VoiceUnitBase::systemConfig()), mSavedPlatform(LinuxAudioUnit::linuxConfig())
    {
        VoiceUnitBase::systemConfig() = VoiceUnitBase::SystemConfig{};
        LinuxAudioUnit::linuxConfig() = LinuxAudioUnit::LinuxConfig{};
    }
    SystemConfigScope(const SystemConfigScope&) = delete;
    SystemConfigScope& operator=(const SystemConfigScope&) = delete;
    ~SystemConfigScope()
    {
        VoiceUnitBase::systemConfig() = mSaved;
        LinuxAudioUnit::linuxConfig() = mSavedPlatform;
    }

private:
    VoiceUnitBase::SystemConfig mSaved;
    LinuxAudioUnit::LinuxConfig mSavedPlatform;
};

// The device-less configuration for a test's life: the voice unit a bridge controller takes reaches no sound server.
struct DeviceLess
{
    DeviceLess() { VoiceUnitBase::systemConfig().AbstractMode = true; }
    SystemConfigScope config;
};

// A device-less unit whose reset takes the pending mode, notes when it ran (the runtime clock's counter) and with
// which mode, and answers the next scripted result (true once the script is used up). Made and destroyed on the
// test's loop thread; it stops both directions before it goes.
class TestUnit : public VoiceUnitBase
{
public:
    struct ResetCall
    {
        int64_t counter = 0;
        AudioMode mode = AudioMode::Idle;
    };

    TestUnit()
        : VoiceUnitBase(qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Capture)),
                        qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Render)))
    {
    }
    ~TestUnit() override { stop(Direction::Both); }

    bool reset() override
    {
        takePendingMode();
        calls.push_back({qor::time::performance_counter(), mode()});
        if (results.empty())
            return true;
        const bool result = results.front();
        results.pop_front();
        return result;
    }

    // The milliseconds from `origin` to each reset.
    std::vector<int64_t> resetTimes(int64_t origin) const
    {
        std::vector<int64_t> times;
        for (const ResetCall& call : calls)
            times.push_back(qor::time::counter_to_milliseconds(call.counter - origin));
        return times;
    }

    // Makes the mode current, configures its directions and renews them as a loop start would.
    void enterMode(AudioMode wanted)
    {
        mPendingMode = wanted;
        takePendingMode();
        configure();
        prepareLoop(config(Direction::Capture));
        prepareLoop(config(Direction::Render));
    }

    // Calls the probe as its I/O thread would: 0 when none is installed.
    int32_t probe(int32_t index, int16_t* samples, int32_t count)
    {
        bool installed = false;
        return mProbes[index].call(samples, count, installed);
    }
    // Tells the listeners of the unchanged listing and of the device as the new default input.
    void announce(const Softphone::AudioDevice& device)
    {
        if (mDevicesChanged)
            mDevicesChanged(mDevices);
        if (mDefaultDeviceChanged)
            mDefaultDeviceChanged(device, Softphone::AudioDeviceType::Input);
    }

    using VoiceUnitBase::dumpHistograms;
    using VoiceUnitBase::prepareLoop;
    using VoiceUnitBase::takePendingMode;

    std::vector<ResetCall> calls;
    std::deque<bool> results;
};

// Keeps every frame handed to the send sink, on the capture thread.
struct SentFrames
{
    VoiceUnitBase::ProbeCallback callback()
    {
        return [this](int16_t* samples, int32_t count, int32_t) {
            frames.emplace_back(samples, samples + count);
            return 0;
        };
    }
    // All frames in one run.
    std::vector<int16_t> joined() const
    {
        std::vector<int16_t> all;
        for (const std::vector<int16_t>& frame : frames)
            all.insert(all.end(), frame.begin(), frame.end());
        return all;
    }

    std::vector<std::vector<int16_t>> frames;
};

// The rate of a tone from its rising zero crossings.
inline double frequencyOf(const std::vector<int16_t>& samples, int32_t rate)
{
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings++ == 0)
                first = i;
            last = i;
        }
    return crossings < 2 ? 0 : double(crossings - 1) * rate / double(last - first);
}

// Counts the blocks of each stream from any thread and answers the verdict the test sets.
class CountingMonitor : public Call::VoiceUnitMonitor
{
public:
    int32_t monitorStream1(int32_t, const int16_t*, int32_t) override
    {
        microphone.fetch_add(1, std::memory_order_relaxed);
        return verdict.load(std::memory_order_relaxed);
    }
    int32_t monitorStream2(int32_t, const int16_t*, int32_t) override
    {
        speaker.fetch_add(1, std::memory_order_relaxed);
        return verdict.load(std::memory_order_relaxed);
    }

    std::atomic<int32_t> microphone{0};
    std::atomic<int32_t> speaker{0};
    std::atomic<int32_t> verdict{0};
};
} // namespace VoiceUnit::test
