/*
 * Changes preferences under a Linux audio unit that runs on a fake sound server, and checks
 * whether a change takes effect on the open streams at once or schedules a reset that reopens
 * them. The tests set a key, call onSettingsChanged, look at the pending reset and the stream
 * volumes, and then let the unit settle to see what was opened. Another part reads the settings
 * record directly, with and without an engine, since the playback volume and the enhancement
 * bypass depend on the current mode.
 */
#include "VoiceUnit_TestDevices.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Devices;
using VoiceUnit::test::Direction;
using VoiceUnit::test::FakeServer;
using VoiceUnit::test::SystemConfigScope;

// Goes through the current engine without a check, so call it only while a test has an engine
// alive.
PreferenceKeys::Keys& keys()
{
    return *Softphone::Engine::current()->getPreferenceKeys();
}

TEST(VoiceUnitSettings, PreferenceChangesApplyAtOnceOrAskForAReset)
{
    struct Case
    {
        const char* key;
        const char* value;
        AudioMode mode;
        // Whether the change has to reopen the streams. It is checked in the log entry, in the
        // pending state and in the number of streams opened.
        bool reset;
        // The open streams' volumes afterwards, -1 for not checked.
        int32_t captureVolume;
        int32_t renderVolume;
    };
    // Volumes reach the open streams directly, while devices, buffer length, thread priority and
    // echo cancelling need new streams. A volume that is not a number reads as 0, not as the
    // default 100. The ringtone volume leaves playback at 100 in Dtmf mode.
    const Case cases[] = {
        {"volumePlayback", "40", AudioMode::Call, false, 100, 40},
        {"volumeMicrophone", "abc", AudioMode::Call, false, 0, 100},
        {"volumeMicrophone", "55", AudioMode::Call, false, 55, 100},
        {"volumeBoostPlayback", "3", AudioMode::Call, false, -1, -1},
        {"audioThreadPriority", "1", AudioMode::Call, true, -1, -1},
        {"inputSystemEnhancements", "0", AudioMode::Call, true, -1, -1},
        {"outputSystemEnhancements", "off", AudioMode::Call, true, -1, -1},
        {"audioBufferDurationCapture", "40", AudioMode::Call, true, -1, -1},
        {"preferredInputDeviceUid", "mic2", AudioMode::Call, true, -1, -1},
        {"preferredOutputDeviceUid", "b", AudioMode::Call, true, -1, -1},
        {"aecMode", "2", AudioMode::Call, true, -1, -1},
        {"bypassEnhancements", "on", AudioMode::Call, false, -1, -1},
        {"bypassEnhancements", "on", AudioMode::Dtmf, false, -1, -1},
        {"volumeRingtone", "30", AudioMode::Dtmf, false, -1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        Devices devices;
        devices.start();
        devices.enter(c.mode);
        ASSERT_EQ(devices.unit->mode(), c.mode);
        // Starting and entering a mode can involve resets too; none may be left here, or the
        // pending check below would not speak for the preference.
        ASSERT_FALSE(devices.unit->resetManager().pending());
        // Created after the setup, so that it holds the entries of the one settings change below.
        qor_test::incident_recorder incidents;
        devices.engine.settings()
            .findKey(qor::array_const_ref<char>(c.key))
            ->setString(qor::array_const_ref<char>(c.value));
        // The server's running count of opened streams. It must grow once the unit has settled if
        // a reset was asked for, and stay the same otherwise.
        const int32_t opened = devices.server->opened;
        devices.unit->onSettingsChanged();
        int32_t logged = 0;
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message == "LinuxAudioUnit::onSettingsChanged") {
                ++logged;
                EXPECT_EQ(entry.attribute("Reset required"), c.reset ? "Yes" : "No");
                EXPECT_NE(entry.attribute("New Windows Config").find("UseMixerAudioFormat=\"No\""), std::string::npos)
                    << entry.attribute("New Windows Config");
                EXPECT_NE(entry.attribute("New Base Config").find("<SystemConfig"), std::string::npos);
            }
        // Without this count a missing entry would pass unnoticed, because the checks in the loop
        // would simply not run.
        EXPECT_EQ(logged, 1);
        EXPECT_EQ(devices.unit->resetManager().pending(), c.reset);
        if (c.captureVolume >= 0) {
            EXPECT_EQ(devices.server->capture->percent, c.captureVolume);
        }
        if (c.renderVolume >= 0) {
            EXPECT_EQ(devices.server->render->percent, c.renderVolume);
        }
        devices.settle();
        EXPECT_EQ(devices.server->opened > opened, c.reset);
        // Once applied the same preferences need nothing more.
        devices.engine.settings().resetChanged();
        incidents.clear();
        devices.unit->onSettingsChanged();
        EXPECT_FALSE(devices.unit->resetManager().pending());
    }
}

TEST(VoiceUnitSettings, APreferredDeviceChangeTellsTheListenerBeforeTheReset)
{
    struct Case
    {
        const char* value;
        std::vector<std::string> heard;
        std::string opened;
    };
    // A device that exists is announced and opened. A name that no device has is not announced and
    // playback stays on b, yet the reset is still asked for. Clearing the preference goes back to
    // b, and that is announced as well.
    const Case cases[] = {
        {"c", {"output c"}, "c"},
        {"absent", {}, "b"},
        {"", {"output b"}, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Devices devices;
        devices.server->add(Direction::Render, "c");
        // Clearing is a change only if something was set before, so this case starts with c
        // preferred.
        if (c.value[0] == '\0')
            devices.engine.setPreferences({{"preferredOutputDeviceUid", "c"}});
        devices.start();
        devices.enter(AudioMode::Call);
        // Drops what starting and entering the call wrote, so the journal holds just the effects
        // of the preference change.
        devices.journal.clear();
        std::vector<bool> pendingWhenHeard;
        devices.unit->setDefaultDeviceChangedListener(
            [&](const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) {
                // The listener notes whether a reset was already scheduled when it was called.
                // These notes must all be false, while the check after onSettingsChanged must find
                // one pending, which fixes the order of the two.
                pendingWhenHeard.push_back(devices.unit->resetManager().pending());
                devices.journal.push_back((type == Softphone::AudioDeviceType::Input ? "input " : "output ") +
                                          qor_test::std_text(device.uid));
            });
        keys().preferredOutputDeviceUid.setString(qor::array_const_ref<char>(c.value));
        devices.unit->onSettingsChanged();
        EXPECT_EQ(devices.journal, c.heard);
        for (const bool pending : pendingWhenHeard)
            EXPECT_FALSE(pending);
        EXPECT_TRUE(devices.unit->resetManager().pending());
        devices.settle();
        EXPECT_EQ(devices.open(Direction::Render), c.opened);
    }
}

TEST(VoiceUnitSettings, TheRecordFromPreferencesAndWithoutAnEngine)
{
    {
        // The inner scope ends this unit and its configuration before the second part builds its
        // own devices and engine.
        SystemConfigScope config;
        FakeServer* server = new FakeServer();
        // The server is handed over inside the auto_ptr, and nothing here deletes it.
        LinuxAudioUnit unit{qor::auto_ptr<LinuxAudioUnit::SoundServer>(server)};
        const LinuxAudioUnit::LinuxSettings defaults = unit.readAudioSettings();
        EXPECT_EQ(defaults.Bna[0].load(), -1);
        EXPECT_EQ(defaults.AecMode.load(), -1);
        EXPECT_TRUE(defaults.BypassEnhancements) << "forced outside a call";
        EXPECT_EQ(defaults.MsSoundCardI2OLatency.load(), 100);
        EXPECT_FALSE(defaults.AudioClient2Features);
        EXPECT_FALSE(defaults.useAudioCategories);
        EXPECT_EQ(defaults.captureGain, 1);
        EXPECT_EQ(defaults.Linux.AudioPriorityMode.load(), 2);
        EXPECT_TRUE(defaults.Linux.SystemEnhancementsCapture);
        EXPECT_FALSE(defaults.Linux.UseMixerAudioFormat);
        EXPECT_FALSE(defaults.muteEveryoneElse);
        // With no engine to ask, the volumes and the buffer length are 0. With an engine, an unset
        // microphone volume and capture buffer length read as 100, as the second part shows.
        EXPECT_EQ(defaults.captureVolume, 0);
        EXPECT_EQ(defaults.renderVolume, 0);
        EXPECT_EQ(defaults.captureBufferDuration, 0);
        EXPECT_TRUE(defaults.captureDeviceUid.empty());
    }
    Devices devices;
    devices.engine.setPreferences({{"volumePlayback", "70"},
                                   {"volumeRingtone", "20"},
                                   {"audioClient2Features", "off"},
                                   {"bnaInput", "2"},
                                   {"muteEveryoneElse", "1"},
                                   {"preferredInputDeviceUid", "mic"}});
    devices.start();
    devices.enter(AudioMode::Call);
    // The record follows the mode at the time of reading: in a call the playback volume is
    // volumePlayback, here 70, and the bypass is not forced.
    LinuxAudioUnit::LinuxSettings settings = devices.unit->readAudioSettings();
    EXPECT_EQ(settings.renderVolume, 70);
    EXPECT_EQ(settings.captureVolume, 100);
    EXPECT_EQ(settings.captureBufferDuration, 100);
    EXPECT_FALSE(settings.AudioClient2Features);
    EXPECT_FALSE(settings.BypassEnhancements);
    EXPECT_EQ(settings.Bna[0].load(), 2);
    EXPECT_TRUE(settings.muteEveryoneElse);
    EXPECT_EQ(qor_test::std_text(settings.captureDeviceUid), "mic");
    EXPECT_EQ(devices.unit->linuxConfig(Direction::Capture).AudioBufferDuration, 100);
    // The preferred buffer length of 100 goes to the capture side alone; playback keeps 0.
    EXPECT_EQ(devices.unit->linuxConfig(Direction::Render).AudioBufferDuration, 0);
    EXPECT_EQ(devices.server->muteCalls, 1) << "entering the call muted the others";
    // Leaving the call for the ringtone switches the volume to volumeRingtone, here 20, forces the
    // bypass again and gives the other programs their sound back.
    devices.enter(AudioMode::Ringtone);
    settings = devices.unit->readAudioSettings();
    EXPECT_EQ(settings.renderVolume, 20);
    EXPECT_TRUE(settings.BypassEnhancements);
    EXPECT_EQ(devices.server->unmuted.size(), 1u);
}
} // namespace
