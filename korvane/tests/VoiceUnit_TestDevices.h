// The Linux voice unit over a scripted listing on the engine's manual clock, for the device and settings tests.
#pragma once

#include "Registrator_TestEngine.h"
#include "VoiceUnit_TestFakeServer.h"
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/LinuxAudioUnit.h"
#include "qor_test_incidents.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace VoiceUnit::test
{
// A unit over a scripted listing (sink "b", source "mic", both default) on the engine's manual clock; the
// listeners journal what they hear.
struct Devices
{
    Devices() : server(new FakeServer())
    {
        engine.setPreferences({{"audioThreadPriority", "0"}});
        server->add(Direction::Render, "b");
        server->add(Direction::Capture, "mic");
        server->listing.defaultSink = "b";
        server->listing.defaultSource = "mic";
    }
    ~Devices()
    {
        unit.reset();
        LinuxAudioUnit::linuxConfig() = savedLinux;
    }

    // Makes the unit and runs its first listing.
    void start()
    {
        unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(server)));
        unit->setDevicesChangedListener([this](const qor::array<Softphone::AudioDevice>&) { ++lists; });
        unit->setDefaultDeviceChangedListener(
            [this](const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) {
                journal.push_back((type == Softphone::AudioDeviceType::Input ? "input " : "output ") +
                                  qor_test::std_text(device.uid));
            });
        engine.run();
    }
    // One notification from the server, as its thread would send it.
    void notify() { server->notify(LinuxAudioUnit::DeviceEvent::Added, qor::string("sink #7")); }
    // Long enough for a listing and the resets it asks for.
    void settle() { engine.advance(std::chrono::seconds(2)); }
    void enter(AudioMode mode)
    {
        unit->changeMode(mode);
        settle();
    }
    std::vector<std::string> known() const
    {
        std::vector<std::string> uids;
        for (const Softphone::AudioDevice& device : unit->knownDevices().devices)
            uids.push_back(qor_test::std_text(device.uid));
        return uids;
    }
    std::string open(Direction direction) const { return qor_test::std_text(unit->config(direction).Device.uid); }

    SystemConfigScope config;
    LinuxAudioUnit::LinuxConfig savedLinux = LinuxAudioUnit::linuxConfig();
    Registrator::test::Engine engine;
    FakeServer* server;
    std::unique_ptr<LinuxAudioUnit> unit;
    int32_t lists = 0;
    std::vector<std::string> journal;
};

} // namespace VoiceUnit::test
