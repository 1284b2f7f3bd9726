// The audio console's test kit: the console loop run over pipes, a device-less unit that keeps its mute nesting
// and volumes, and the scope that ends the console's track and unit and puts the process-wide settings back.
#pragma once

#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/LinuxAudioUnit.h"
#include "VoiceUnit/VoiceUnitBase_TestTrack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

namespace VoiceUnit::test
{
// What `run` printed into a pipe while it wrote to the stream, read by a thread of its own.
inline std::string capturedOutput(const std::function<void(std::FILE*)>& run)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    std::string output;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t got = 0; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            output.append(chunk, size_t(got));
    });
    std::FILE* out = ::fdopen(ends[1], "w");
    run(out);
    std::fclose(out);
    reader.join();
    ::close(ends[0]);
    return output;
}

// `call` with its input read from a pipe that holds the text; what it printed.
inline std::string overPipes(const std::string& input, const std::function<void(std::FILE*, std::FILE*)>& call)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    // The text fits the pipe's buffer: written whole before the call reads.
    EXPECT_EQ(::write(ends[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(ends[1]);
    std::FILE* in = ::fdopen(ends[0], "r");
    const std::string output = capturedOutput([&](std::FILE* out) { call(in, out); });
    std::fclose(in);
    return output;
}

// The audio console's loop over the lines; what it printed.
inline std::string runConsole(const std::string& input)
{
    return overPipes(input, [](std::FILE* in, std::FILE* out) { LinuxAudioUnit::consoleLoop(in, out); });
}

// The ASCII text as a console line.
inline std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The console's lines with the console's output going into the pipe; what they printed.
inline std::string runCommands(const std::vector<std::u16string>& lines)
{
    return capturedOutput([&](std::FILE* out) {
        std::FILE* saved = VoiceUnitBase::consoleOutput();
        VoiceUnitBase::setConsoleOutput(out);
        for (const std::u16string& line : lines)
            VoiceUnitBase::handle_cmd(qor::array_const_ref<char16_t>(line.data(), int32_t(line.size())), 0);
        VoiceUnitBase::setConsoleOutput(saved);
    });
}

// A device-less unit that nests muting the other applications and keeps the volumes it is given.
class ConsoleUnit : public TestUnit
{
public:
    int32_t muteOtherApplications(bool on) override { return muted += on ? 1 : -1; }
    void setVolume(Direction direction, int32_t percent) override { volumes[int32_t(direction)] = percent; }
    int32_t getVolume(Direction direction) override { return volumes[int32_t(direction)]; }

    int32_t muted = 0;
    int32_t volumes[2] = {0, 0};
};

// While it lives the console may change the settings and make tracks and units: the device-less one is made in
// their place. Its end ends the track and the unit and restores the settings it found.
class ConsoleScope
{
public:
    ConsoleScope() : mSavedPlatform(LinuxAudioUnit::linuxConfig())
    {
        VoiceUnitBase::systemConfig().AbstractMode = true;
    }
    ConsoleScope(const ConsoleScope&) = delete;
    ConsoleScope& operator=(const ConsoleScope&) = delete;
    ~ConsoleScope()
    {
        VoiceUnitBase::setConsoleOutput(std::tmpfile());
        VoiceUnitBase::Console::setHost(nullptr);
        std::FILE* sink = VoiceUnitBase::consoleOutput();
        VoiceUnitBase::setConsoleOutput(nullptr);
        std::fclose(sink);
        if (VoiceUnitBase* unit = VoiceUnitBase::current()) {
            unit->stop(Direction::Both);
            delete unit;
        }
        LinuxAudioUnit::linuxConfig() = mSavedPlatform;
    }

private:
    SystemConfigScope mSavedSystem;
    LinuxAudioUnit::LinuxConfig mSavedPlatform;
};
} // namespace VoiceUnit::test
