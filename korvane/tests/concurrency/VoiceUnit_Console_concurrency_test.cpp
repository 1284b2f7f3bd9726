// The console's thread changes the track while both I/O threads of the device-less unit run its channels and the
// test timer waits on it: the sanitizers watch the channels' locks and the flags.
#include "VoiceUnit_TestConsole.h"

#include "AudioFiles/AudioFiles_Wav.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace VoiceUnit::test
{
namespace
{
using namespace std::chrono_literals;
using Console = VoiceUnitBase::Console;

TEST(VoiceUnitConsoleConcurrency, ConsoleTimerAndBothIoThreadsOnOneTrack)
{
    ConsoleScope scope;
    qor::test::temp_folder folder;
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(double(i) / 10));
    const std::string file = folder.path("tone.wav");
    ASSERT_EQ(writeWavS16(file.c_str(), tone.data(), 16000, tone.size(), 1), 0);
    VoiceUnitBase::systemConfig().RealTiming = true;
    new ConsoleUnit();
    runCommands({u"init", wide("play " + file), u"loopback", u"record", u"start"});
    Console::Track* track = Console::host();
    ASSERT_NE(track, nullptr);
    track->startTimer(4);
    const std::vector<std::u16string> changes = {
        u"shunt",  u"mix 30", u"tstatus",        u"shunt",    u"xplay",    wide("play " + file),
        u"record", u"record", u"udpx 0:-1 0:-1", u"loopback", u"loopback", u"stopi",
        u"start",  u"mix 70"};
    const auto end = std::chrono::steady_clock::now() + 10s;
    size_t rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        runCommands({changes[rounds++ % changes.size()]});
        const char* text = "";
        Console::compare(track->input.frames(), track->input.channels(), track->output.frames(),
                         track->output.channels(), text);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(VoiceUnitBase::current()->config(Direction::Render).Stats.IoCount, 0);
    runCommands({u"done"});
    EXPECT_EQ(Console::host(), nullptr);
}
} // namespace
} // namespace VoiceUnit::test
