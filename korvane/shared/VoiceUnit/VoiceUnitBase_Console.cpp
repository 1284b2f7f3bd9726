#include "VoiceUnit/VoiceUnitBase_TestTrack.h"

#include "core/qor_convert_platform.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
using Direction = VoiceUnitBase::Direction;
using Console = VoiceUnitBase::Console;

std::atomic<std::FILE*> gOutput{nullptr};

// The direction of the letter at the position: 'i' capture, 'o' render, none for anything else.
bool directionOf(const std::string& line, size_t at, Direction& direction)
{
    const char letter = at < line.size() ? line[at] : '\0';
    if (letter == 'i')
        direction = Direction::Capture;
    else if (letter == 'o')
        direction = Direction::Render;
    else
        return false;
    return true;
}

const char* directionName(Direction direction) noexcept
{
    return direction == Direction::Capture ? "Input" : "Output";
}

bool startsWith(const std::string& line, const char* prefix)
{
    return line.rfind(prefix, 0) == 0;
}

// The start and stop commands' direction: the letter's, `Both` for any other character or none.
Direction startStopDirection(const std::string& line, size_t at)
{
    Direction direction = Direction::Both;
    directionOf(line, at, direction);
    return direction;
}

void printHelpLine(std::FILE* out, const char* synopsis, const char* description)
{
    std::fprintf(out, "\t %-20s%s\n", synopsis, description);
}
} // namespace

void VoiceUnitBase::Console::print(const char* format, ...)
{
    std::FILE* out = consoleOutput();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
    std::fflush(out);
}

int32_t VoiceUnitBase::Console::number(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    return int32_t(
        std::clamp<long long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

const char* VoiceUnitBase::Console::onOff(bool value) noexcept
{
    return value ? "ON" : "OFF";
}

bool VoiceUnitBase::Console::toggle(qor::relaxed<bool>& flag) noexcept
{
    flag = !flag;
    return flag;
}

std::FILE* VoiceUnitBase::consoleOutput() noexcept
{
    std::FILE* out = gOutput.load();
    return out ? out : stdout;
}

void VoiceUnitBase::setConsoleOutput(std::FILE* out) noexcept
{
    gOutput = out;
}

void VoiceUnitBase::printConsoleHelp(std::FILE* out)
{
    static const char* const lines[][2] = {
        {"return", "Leave the audio console."},
        {"absm", "Toggle the device-less voice unit for the next one made."},
        {"aec #", "Set AEC level to #: -1-disabled, 0-low, 1-moderate, 2-normal, 3-high, 4-highest."},
        {"allcomp", "Toggle the comparison of all probes of the audio unit."},
        {"allrec", "Toggle the recording of all probes of the audio unit."},
        {"benh", "Toggle bypassing the audio enhancements."},
        {"bna{i|o} #", "Set input or output BNA level to #: -1-disabled, 0-low, 1-moderate, 2-high, 3-highest."},
        {"done", "End the track and the voice unit."},
        {"gain{i|o} #", "Set input or output gain in dB."},
        {"hirate", "Switch the internal sample rate between 8000 and 16000 Hz."},
        {"hpfc{i|o} #", "Set input or output high-pass filter cut-off in Hz."},
        {"init", "Make a track on the voice unit."},
        {"iofs #", "Set the IO frame size multiplier."},
        {"load <fn>", "Load the settings from a file."},
        {"loopback", "Toggle looping the sent audio back to the received audio."},
        {"lpfc{i|o} #", "Set input or output low-pass filter cut-off in Hz."},
        {"mix #", "Set the share in percent of the microphone when the input file is mixed in."},
        {"mute", "Mute the other applications."},
        {"mute{i|o}", "Toggle muting the input or output."},
        {"period{i|o} #", "Set input or output polling period in msecs. Set to -1 for event mode."},
        {"play <fn>", "Play the file (test.wav without one) into the input, looped."},
        {"progress", "Toggle track printing of progress indicators: < input, ( send, ) return, > output."},
        {"realt", "Toggle real timing of the device-less voice unit."},
        {"record", "Toggle keeping the recorded output."},
        {"scl #", "Set the sound card input-to-output latency in ms."},
        {"shunt", "Toggle shunting the input straight to the output."},
        {"save <fn>", "Save the settings to a file."},
        {"start{i|o}", "Start the input, the output or both."},
        {"stop{i|o}", "Stop the input, the output or both."},
        {"status", "Print the audio settings and the voice unit's status."},
        {"tstatus", "Print the track's status."},
        {"udpx local remote", "Set udp cross-over localIp:localPort to remoteIp:remotePort. Reset with udpx 0:-1 0:-1"},
        {"unmute", "Unmute the other applications."},
        {"ussr", "Toggle using the device's sample rate for processing."},
        {"ubnaf", "Toggle noise suppression before the echo canceller."},
        {"vol{i|o} #", "Set input or output volume in percent."},
        {"xplay", "Stop playing the input file."},
    };
    std::fputs("Available commands:\n", out);
    for (const auto& line : lines)
        printHelpLine(out, line[0], line[1]);
    std::fputs("\t Composite tests:\n", out);
    printHelpLine(out, "test0", "Shunt the input to the output.");
    printHelpLine(out, "test1", "Loop the sent audio back.");
    printHelpLine(out, "test2", "Loop back while test.wav plays into the input.");
    printHelpLine(out, "test3", "As test2 with the highest noise suppression and echo cancellation.");
    printHelpLine(out, "test4", "As test2, recording the output for 30 seconds.");
    printHelpLine(out, "test5", "As test4, printing the progress.");
    printHelpLine(out, "test6", "Play test.wav once without the microphone and compare the output with it.");
    std::fputs("\t Independent commands:\n", out);
    printHelpLine(out, "resample", "Run the frame converter's self-test.");
    printHelpLine(out, "ns# <fi> <fo>", "Suppress noise in file fi at level # into file fo.");
    printHelpLine(out, "rs# <fi> <fo> #", "Resample file fi into file fo of # channels at the rate.");
    std::fflush(out);
}

bool VoiceUnitBase::handle_cmd(qor::array_const_ref<char16_t> wide, int32_t)
{
    qor::string narrow;
    qor::convert::append_utf16_as_utf8(narrow, wide);
    const std::string line(narrow.data(), size_t(narrow.size()));
    SystemConfig& system = systemConfig();
    VoiceUnitBase* unit = current();
    Console::Track* host = Console::host();
    enum class FollowUp
    {
        None,
        Reset,
        Configure,
    };
    FollowUp followUp = FollowUp::None;
    auto starts = [&](const char* prefix) { return startsWith(line, prefix); };
    const char* rest = line.c_str();

    if (line == "resample") {
        Console::resampleSelfTest();
    } else if (line == "absm") {
        Console::print("Abstract mode is %s\n", Console::onOff(Console::toggle(system.AbstractMode)));
    } else if (line == "benh") {
        Console::print("Byppass audio enhancements is %s\n",
                       Console::onOff(Console::toggle(system.BypassEnhancements)));
    } else if (line == "realt") {
        Console::print("Real timing mode is %s\n", Console::onOff(Console::toggle(system.RealTiming)));
    } else if (line == "ussr") {
        Console::print("Use system sample rate is %s\n", Console::onOff(Console::toggle(system.UseSystemSampleRate)));
        followUp = FollowUp::Reset;
    } else if (line == "ubnaf") {
        Console::print("Use BNA first is %s\n", Console::onOff(Console::toggle(system.UseBNAFirst)));
        followUp = FollowUp::Reset;
    } else if (line == "hirate") {
        system.InternalSampleRate = system.InternalSampleRate == 16000 ? 8000u : 16000u;
        Console::print("Internal sample rate is %d\n", int32_t(system.InternalSampleRate));
        followUp = FollowUp::Configure;
    } else if (starts("bna")) {
        if (!unit)
            return true;
        Direction direction = Direction::Both;
        if (directionOf(line, 3, direction)) {
            system.Bna[int32_t(direction)] = Console::number(rest + 4);
            Console::print("%s BNA is %d\n", directionName(direction), int32_t(system.Bna[int32_t(direction)]));
        }
        followUp = FollowUp::Configure;
    } else if (starts("aec")) {
        system.AecMode = Console::number(rest + 3);
        Console::print("AEC is %d\n", int32_t(system.AecMode));
        followUp = FollowUp::Configure;
    } else if (line == "allrec") {
        Console::print("Record all probes of the audio unit is %s\n",
                       Console::onOff(Console::toggle(system.AudioDebug)));
        followUp = FollowUp::Reset;
    } else if (line == "allcomp") {
        Console::print("Comparison of all probes of the audio unit is %s\n",
                       Console::onOff(Console::toggle(system.Compare)));
        followUp = FollowUp::Reset;
    } else if (starts("iofs")) {
        system.MulIoFrameSize = Console::number(rest + 4);
        Console::print("IoFrameSize multiplier is %d\n", int32_t(system.MulIoFrameSize));
        followUp = FollowUp::Reset;
    } else if (starts("period")) {
        Direction direction = Direction::Both;
        if (directionOf(line, 6, direction)) {
            system.AudioBufferTimeout[int32_t(direction)] = Console::number(rest + 7);
            Console::print("%s period is %d\n", directionName(direction),
                           int32_t(system.AudioBufferTimeout[int32_t(direction)]));
        }
        followUp = FollowUp::Reset;
    } else if (starts("scl ")) {
        system.MsSoundCardI2OLatency = Console::number(rest + 4);
        Console::print("Sound card input-to-output latency value is %d ms\n", int32_t(system.MsSoundCardI2OLatency));
    } else if (starts("gain")) {
        if (!unit)
            return true;
        Direction direction = Direction::Both;
        if (directionOf(line, 4, direction)) {
            const double decibels = std::strtod(rest + 5, nullptr);
            const float gain = unit->setGain(direction, float(std::pow(10.0, decibels / 20)));
            Console::print("%s gain is %f\n", directionName(direction), double(gain));
        }
    } else if (starts("vol")) {
        if (!unit)
            return true;
        Direction direction = Direction::Both;
        if (directionOf(line, 3, direction)) {
            unit->setVolume(direction, Console::number(rest + 4));
            Console::print("%s volume is %d\n", directionName(direction), unit->getVolume(direction));
        }
    } else if (line == "mute") {
        if (!unit)
            return true;
        Console::print("mute/unmute balance: %d\n", unit->muteOtherApplications(true));
    } else if (starts("mute")) {
        if (!unit)
            return true;
        Direction direction = Direction::Both;
        if (directionOf(line, 4, direction)) {
            const bool muted = Console::toggle(unit->config(direction).IsMute);
            Console::print("%s is %s\n", directionName(direction), muted ? "muted" : "unputed");
        }
    } else if (line == "unmute") {
        if (!unit)
            return true;
        Console::print("mute/unmute balance: %d\n", unit->muteOtherApplications(false));
    } else if (line == "init") {
        Console::setHost(nullptr);
        Console::setHost(new Console::Track());
    } else if (starts("start")) {
        if (host && current())
            current()->start(startStopDirection(line, 5), false);
    } else if (starts("stop")) {
        if (host && current())
            current()->stop(startStopDirection(line, 4));
        followUp = FollowUp::Reset;
    } else if (starts("play")) {
        if (host)
            host->input.load(line.size() > 5 && line[4] == ' ' ? line.substr(5, 260).c_str() : "test.wav", false);
    } else if (line == "xplay") {
        if (host)
            host->input.empty();
    } else if (line == "record") {
        if (host)
            Console::print("Record is %s\n", Console::onOff(Console::toggle(host->record)));
    } else if (starts("save") || starts("load")) {
        // The name is taken and nothing is done with it: no settings file is defined.
        if (!host)
            Console::print("Host not initialized\n");
    } else if (starts("mix")) {
        if (host) {
            host->input.mix = Console::number(rest + 3);
            Console::print("Input mixing is %d\n", int32_t(host->input.mix));
        }
    } else if (line == "shunt") {
        if (host)
            Console::print("Shunt is %s\n", Console::onOff(Console::toggle(host->loopback.shunt)));
    } else if (line == "loopback") {
        if (host)
            Console::print("Loopback is %s\n", Console::onOff(Console::toggle(host->loopback.loopback)));
    } else if (line == "progress") {
        if (host)
            Console::print("Printing of progress squiggles is %s\n", Console::onOff(Console::toggle(host->progress)));
    } else if (line == "status") {
        qor::string status;
        printSystemStatus(status);
        Console::print("Global audio settings:\n%s", status.c_str());
    } else if (line == "tstatus") {
        if (host) {
            qor::string status;
            const bool result = host->status(status);
            Console::print("Track channel status:\n%s%d", status.c_str(), result ? 1 : 0);
        } else {
            Console::print("Host not initialized\n");
        }
    } else if (line == "done") {
        if (host) {
            host->exit = true;
            Console::setHost(nullptr);
        }
    } else if (starts("test")) {
        Console::compositeTest(Console::number(rest + 4));
    } else if (starts("ns")) {
        const int32_t level = line.size() > 2 ? line[2] - '0' : 0;
        Console::noiseSuppressionTest(level, line.size() > 3 ? line.substr(4) : std::string());
    } else if (starts("rs")) {
        const int32_t channels = line.size() > 2 ? line[2] - '0' : 0;
        Console::resampleFileTest(channels, line.size() > 3 ? line.substr(4) : std::string());
    } else if (starts("udpx")) {
        const std::string text = line.size() > 5 ? line.substr(5, 1000) : std::string("127.0.0.1:5000 127.0.0.1:5000");
        if (host)
            host->crossOver(text);
        else
            Console::print("Host not initialized\n");
    } else {
        return false;
    }
    if (VoiceUnitBase* now = current()) {
        if (followUp == FollowUp::Reset)
            now->reset();
        else if (followUp == FollowUp::Configure)
            now->configure();
    }
    return true;
}
