// An engine for the tests against real peers whose phones play through the media mixer to a test controller, the
// loop paced by the microphone's blocks of silence.
#pragma once

#include "Bridge_TestController.h"
#include "Bridge_TestMixer.h"
#include "Call_TestCalls.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestPeerEngine.h"

#include <cstdint>

namespace Bridge::test
{
// The engine, its repository, the media bridge controller over the mixer's device and the pacer. Main thread; a
// member of the test, made after its message loop; the test hands the controller to the device before the first
// call.
struct MixerEngine
{
    static constexpr int32_t block = 16000 / 50;

    LateDevice device;
    Registrator::test::PeerEngine engine{mixerPlatform(device)};
    Call::test::TestRepository& calls = *engine.context.callRepository;
    PreferenceKeys::test::SettingsFolder settingsFolder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = settingsFolder.make();
    TestTones tones;
    TestController controller{*settings, calls, tones};
    // The microphone's blocks of silence, as the capture thread sends them.
    BlockPacer pacer{[this] {
        int16_t samples[block] = {};
        controller.processMicrophoneSamples(samples, block);
    }};
};
} // namespace Bridge::test
