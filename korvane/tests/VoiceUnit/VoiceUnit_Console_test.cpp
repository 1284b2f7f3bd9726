#include "VoiceUnit_TestConsole.h"

#include "Softphone/Softphone_ConsoleLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using VoiceUnit::test::ConsoleScope;
using VoiceUnit::test::ConsoleUnit;
using VoiceUnit::test::Direction;
using VoiceUnit::test::runConsole;
using Console = VoiceUnitBase::Console;

// What the loop printed besides its prompts.
std::string withoutPrompts(std::string output)
{
    for (size_t at = output.find("audio>"); at != std::string::npos; at = output.find("audio>"))
        output.erase(at, 6);
    return output;
}

TEST(VoiceUnitConsole, CommandsPrintAndChangeWhatTheySay)
{
    struct Case
    {
        const char* input;
        const char* printed;
        std::function<void(ConsoleUnit&)> check;
    };
    const VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    const Case cases[] = {
        {"mute\n", "mute/unmute balance: 1\n", [](ConsoleUnit& unit) { EXPECT_EQ(unit.muted, 1); }},
        {"mute\nunmute\n", "mute/unmute balance: 1\nmute/unmute balance: 0\n",
         [](ConsoleUnit& unit) { EXPECT_EQ(unit.muted, 0); }},
        {"mutei\n", "Input is muted\n",
         [](ConsoleUnit& unit) {
             EXPECT_TRUE(unit.config(Direction::Capture).IsMute);
             EXPECT_FALSE(unit.config(Direction::Render).IsMute);
         }},
        {"muteo\nmuteo\n", "Output is muted\nOutput is unputed\n",
         [](ConsoleUnit& unit) { EXPECT_FALSE(unit.config(Direction::Render).IsMute); }},
        {"hirate\nhirate\n", "Internal sample rate is 8000\nInternal sample rate is 16000\n",
         [&](ConsoleUnit&) { EXPECT_EQ(system.InternalSampleRate, 16000u); }},
        {"hirate\n", "Internal sample rate is 8000\n",
         [&](ConsoleUnit&) { EXPECT_EQ(system.InternalSampleRate, 8000u); }},
        // The letter is neither direction: nothing changes, yet the unit is reset.
        {"periodx 40\n", "",
         [&](ConsoleUnit& unit) {
             EXPECT_EQ(system.AudioBufferTimeout[0], -1);
             EXPECT_EQ(system.AudioBufferTimeout[1], -1);
             EXPECT_EQ(unit.calls.size(), 1u);
         }},
        {"periodi 40\n", "Input period is 40\n",
         [&](ConsoleUnit& unit) {
             EXPECT_EQ(system.AudioBufferTimeout[0], 40);
             EXPECT_EQ(unit.calls.size(), 1u);
         }},
        {"aec2\naec 3\n", "AEC is 2\nAEC is 3\n", [&](ConsoleUnit&) { EXPECT_EQ(system.AecMode, 3); }},
        // A number that cannot be read counts as 0.
        {"aecx\n", "AEC is 0\n", [&](ConsoleUnit&) { EXPECT_EQ(system.AecMode, 0); }},
        {"bnai 2\nbnao1\n", "Input BNA is 2\nOutput BNA is 1\n",
         [&](ConsoleUnit&) {
             EXPECT_EQ(system.Bna[0], 2);
             EXPECT_EQ(system.Bna[1], 1);
         }},
        {"absm\n", "Abstract mode is OFF\n", [&](ConsoleUnit&) { EXPECT_FALSE(system.AbstractMode); }},
        {"benh\nrealt\n", "Byppass audio enhancements is ON\nReal timing mode is ON\n",
         [&](ConsoleUnit&) { EXPECT_TRUE(system.BypassEnhancements && system.RealTiming); }},
        {"ussr\n", "Use system sample rate is OFF\n", [&](ConsoleUnit& unit) { EXPECT_EQ(unit.calls.size(), 1u); }},
        {"iofs3\nscl 80\n", "IoFrameSize multiplier is 3\nSound card input-to-output latency value is 80 ms\n",
         [&](ConsoleUnit&) { EXPECT_EQ(system.MulIoFrameSize, 3); }},
        {"voli40\n", "Input volume is 40\n", [](ConsoleUnit& unit) { EXPECT_EQ(unit.volumes[0], 40); }},
        // The gain becomes a step of the unit: 6 dB is twice, 12 dB four times.
        {"gaino 6\ngaini12\n", "Output gain is 1.000000\nInput gain is 3.000000\n",
         [](ConsoleUnit& unit) { EXPECT_EQ(unit.config(Direction::Capture).Gain, 3); }},
        {"umaf\n", "Use Mixer Audio Format is ON\n",
         [](ConsoleUnit& unit) {
             EXPECT_TRUE(LinuxAudioUnit::linuxConfig().UseMixerAudioFormat);
             EXPECT_EQ(unit.calls.size(), 1u);
         }},
        {"hpri 3\n", "Audio priority mode is 3\n",
         [](ConsoleUnit&) { EXPECT_EQ(LinuxAudioUnit::linuxConfig().AudioPriorityMode, 3); }},
        {"allowei\nalloweo\n",
         "System audio enhancements for input are OFF\nSystem audio enhancements for output are OFF\n",
         [](ConsoleUnit& unit) {
             EXPECT_FALSE(LinuxAudioUnit::linuxConfig().SystemEnhancementsCapture);
             EXPECT_EQ(unit.calls.size(), 2u);
         }},
        // Unknown commands, those the help lists without a handler among them, print nothing.
        {"xyz\nhpfci 3\nabdur 10\n", "", [](ConsoleUnit& unit) { EXPECT_TRUE(unit.calls.empty()); }},
        // Without a track: the track's commands do nothing, save and load say so.
        {"shunt\nplay\nsave x.cfg\ntstatus\n", "Host not initialized\nHost not initialized\n", nullptr},
        // The loop ends on "return": what follows is not read.
        {"return\nmute\n", "", [](ConsoleUnit& unit) { EXPECT_EQ(unit.muted, 0); }},
        {"\nmute\n", "", [](ConsoleUnit& unit) { EXPECT_EQ(unit.muted, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleScope scope;
        auto* unit = new ConsoleUnit();
        EXPECT_EQ(withoutPrompts(runConsole(c.input)), c.printed);
        if (c.check)
            c.check(*unit);
    }
}

TEST(VoiceUnitConsole, UnitCommandsWithoutAUnitPrintNothing)
{
    ConsoleScope scope;
    EXPECT_EQ(withoutPrompts(runConsole("bnai 2\nmute\nmutei\ngaini 6\nvolo 50\n")), "");
    EXPECT_EQ(VoiceUnitBase::systemConfig().Bna[0], -1);
    EXPECT_EQ(VoiceUnitBase::current(), nullptr);
}

TEST(VoiceUnitConsole, HelpPrintsBothTextsAndPromptsAgain)
{
    ConsoleScope scope;
    const std::string output = runConsole("?\n");
    EXPECT_EQ(output.rfind("audio>Available commands:\n", 0), 0u) << output;
    const size_t platform = output.find("\t WinAudioUnit:\n");
    ASSERT_NE(platform, std::string::npos);
    EXPECT_LT(output.find("\t Composite tests:\n"), platform);
    EXPECT_NE(output.find("\t udpx local remote   Set udp cross-over localIp:localPort to remoteIp:remotePort. "
                          "Reset with udpx 0:-1 0:-1\n"),
              std::string::npos);
    EXPECT_NE(output.find("\t hpri #              Set audio priority mode to one of: 0-None"), std::string::npos);
    // The prompt again after the help, then the end of the input.
    EXPECT_EQ(output.substr(output.size() - 6), "audio>");
}

TEST(VoiceUnitConsole, StatusShowsThePlatformSettingsThenTheSystemStatus)
{
    ConsoleScope scope;
    const std::string output = withoutPrompts(runConsole("status\n"));
    EXPECT_EQ(output.rfind("Global audio settings:\n\t useMixerAudioFormat:\t0\n\t audioPriorityMode:\t2\n"
                           "\t AudioBufferDuration:\t0 us\n\t systemEnhancementsI:\t1\n\t systemEnhancementsO:\t1\n"
                           "\t bypassEnhancements:\t0\n",
                           0),
              0u)
        << output;
    EXPECT_NE(output.find("\t Audio unit not initialized."), std::string::npos);
}

TEST(VoiceUnitConsole, StartAndStopActOnTheTracksUnit)
{
    ConsoleScope scope;
    auto* unit = new ConsoleUnit();
    runConsole("init\nstart\nstopi\n");
    ASSERT_NE(Console::host(), nullptr);
    EXPECT_FALSE(unit->config(Direction::Capture).IsRunning);
    EXPECT_TRUE(unit->config(Direction::Render).IsRunning);
    EXPECT_EQ(unit->calls.size(), 1u);
    runConsole("stopx\n");
    EXPECT_FALSE(unit->config(Direction::Render).IsRunning);
    EXPECT_EQ(unit->calls.size(), 2u);
    runConsole("starti\n");
    EXPECT_TRUE(unit->config(Direction::Capture).IsRunning);
    EXPECT_FALSE(unit->config(Direction::Render).IsRunning);
    // "done" ends the track and its unit; the channels leave a new device-less unit behind.
    const std::string ended = withoutPrompts(runConsole("done\n"));
    EXPECT_EQ(ended, "Deleting VoiceUnitBase... VoiceUnitBase deleted.\n");
    EXPECT_EQ(Console::host(), nullptr);
    ASSERT_NE(VoiceUnitBase::current(), nullptr);
    EXPECT_NE(VoiceUnitBase::current(), unit);
}

TEST(VoiceUnitConsole, StartWithoutATrackDoesNothingAndStopStillResets)
{
    ConsoleScope scope;
    auto* unit = new ConsoleUnit();
    runConsole("start\nstop\n");
    EXPECT_FALSE(unit->config(Direction::Capture).IsRunning);
    EXPECT_EQ(unit->calls.size(), 1u);
}

TEST(VoiceUnitConsole, MenuEntersTheAudioConsoleAndLeavesOnQ)
{
    ConsoleScope scope;
    auto* unit = new ConsoleUnit();
    const std::string output =
        VoiceUnit::test::overPipes("other\naudio\nmute\nreturn\naudio\n\nq\naudio\nmute\n",
                                   [](std::FILE* in, std::FILE* out) { Softphone::consoleLoop(in, out); });
    EXPECT_EQ(output, "audio>mute/unmute balance: 1\naudio>audio>");
    EXPECT_EQ(unit->muted, 1);
}

TEST(VoiceUnitConsole, LongLinesAreCutAndTheRestDropped)
{
    ConsoleScope scope;
    const std::string output = withoutPrompts(runConsole("aec" + std::string(996, '0') + "7\naec1\n"));
    // The 1000th character, the 7, is past the line's end.
    EXPECT_EQ(output, "AEC is 0\nAEC is 1\n");
}
} // namespace
