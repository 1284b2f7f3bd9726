// The audio console on Linux: the "audio>" loop with this platform's settings, and the test track's UDP
// cross-over over POSIX sockets.
#include "VoiceUnit/LinuxAudioUnit.h"
#include "VoiceUnit/VoiceUnitBase_TestTrack.h"

#include "core/qor_convert_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Console = VoiceUnitBase::Console;

// The longest line the console takes, in characters; the rest of a longer line is dropped.
constexpr int32_t kMaxLine = 999;

// The next line without its end, as UTF-16; false at the end of the input.
bool readLine(std::FILE* input, qor::wstring& line)
{
    // The line is read whole, up to its newline, before it is cut to length. The rest of a long
    // line is thus consumed and does not come back as the next command.
    std::string bytes;
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        bytes.push_back(char(c));
    // A last line with no newline still counts; the end is reported when nothing at all was read
    // before it.
    if (c == EOF && bytes.empty())
        return false;
    // Takes off the carriage return of a line that ended in CR LF.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    // The conversion appends, so text from an earlier call has to go first.
    line = qor::wstring();
    qor::convert::append_utf8_as_utf16(line, qor::array_const_ref<char>(bytes.data(), int32_t(bytes.size())));
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
    return true;
}

// Widens each `char` on its own instead of decoding, so `text` has to be plain ASCII.
bool equals(const qor::wstring& line, const char* text)
{
    const size_t length = std::strlen(text);
    if (size_t(line.size()) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (line[int32_t(i)] != char16_t(text[i]))
            return false;
    return true;
}

bool startsWith(const qor::wstring& line, const char* text)
{
    const size_t length = std::strlen(text);
    // Tested before the loop, which would otherwise index past the end of a shorter line.
    if (size_t(line.size()) < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (line[int32_t(i)] != char16_t(text[i]))
            return false;
    return true;
}

void printPlatformHelp(std::FILE* out)
{
    std::fputs("\t WinAudioUnit:\n", out);
    std::fprintf(out, "\t %-20s%s\n", "umaf", "Toggle using the mixer's audio format.");
    std::fprintf(out, "\t %-20s%s\n", "hpri #",
                 "Set audio priority mode to one of: 0-None, 1-above normal, 2-multi media, 3-time critical.");
    std::fprintf(out, "\t %-20s%s\n", "abdur #", "Set audio buffer duration in micro-seconds.");
    std::fprintf(out, "\t %-20s%s\n", "allowe{i|o}", "Toggle the system's audio enhancements for input or output.");
}

// Restores the console's output when the loop ends.
class OutputScope
{
public:
    // The current output is saved before the new one is set, so nested loops each restore the one
    // around them.
    explicit OutputScope(std::FILE* out) noexcept : mSaved(VoiceUnitBase::consoleOutput())
    {
        VoiceUnitBase::setConsoleOutput(out);
    }
    // A copy would restore the output a second time, possibly after another loop had set its own.
    OutputScope(const OutputScope&) = delete;
    OutputScope& operator=(const OutputScope&) = delete;
    ~OutputScope() { VoiceUnitBase::setConsoleOutput(mSaved); }

private:
    std::FILE* mSaved;
};
} // namespace

// Reads and runs one command per pass until the input ends, a line is empty or it is "return", and
// then gives 0. It handles this platform's commands itself and passes the others to `handle_cmd`.
// A pass that changed a platform setting ends with a reset of the unit.
int32_t LinuxAudioUnit::consoleLoop(std::FILE* input, std::FILE* output)
{
    const OutputScope scope(output);
    LinuxConfig& platform = linuxConfig();
    for (;;) {
        std::fputs("audio>", output);
        std::fflush(output);
        qor::wstring line;
        if (!readLine(input, line) || line.empty() || equals(line, "return"))
            return 0;
        // Assumed until a branch says otherwise; the branches that just print or pass the command
        // on clear it.
        bool changed = true;
        if (equals(line, "?")) {
            printConsoleHelp(output);
            printPlatformHelp(output);
            changed = false;
        } else if (equals(line, "umaf")) {
            std::fprintf(output, "Use Mixer Audio Format is %s\n",
                         Console::onOff(Console::toggle(platform.UseMixerAudioFormat)));
        } else if (startsWith(line, "hpri ")) {
            qor::string rest;
            // Skips the 5 characters of "hpri ", so "hpri 3" leaves "3", as the UTF-8 C string
            // that `number` takes.
            qor::convert::append_utf16_as_utf8(rest, qor::array_const_ref<char16_t>(line.data() + 5, line.size() - 5));
            platform.AudioPriorityMode = Console::number(rest.c_str());
            std::fprintf(output, "Audio priority mode is %d\n", int32_t(platform.AudioPriorityMode));
        } else if (startsWith(line, "allowe")) {
            // Just an "i" in the seventh place means input; anything else, or nothing, means
            // output.
            const bool capture = line.size() > 6 && line[6] == u'i';
            qor::relaxed<bool>& flag = capture ? platform.SystemEnhancementsCapture : platform.SystemEnhancementsRender;
            std::fprintf(output, "System audio enhancements for %s are %s\n", capture ? "input" : "output",
                         Console::onOff(Console::toggle(flag)));
        } else if (equals(line, "status")) {
            std::fputs("Global audio settings:\n", output);
            std::fprintf(output, "\t useMixerAudioFormat:\t%d\n", platform.UseMixerAudioFormat ? 1 : 0);
            std::fprintf(output, "\t audioPriorityMode:\t%d\n", int32_t(platform.AudioPriorityMode));
            // Nothing on this platform sets a buffer duration of the console's own.
            std::fprintf(output, "\t AudioBufferDuration:\t%d us\n", 0);
            std::fprintf(output, "\t systemEnhancementsI:\t%d\n", platform.SystemEnhancementsCapture ? 1 : 0);
            std::fprintf(output, "\t systemEnhancementsO:\t%d\n", platform.SystemEnhancementsRender ? 1 : 0);
            qor::string status;
            printSystemStatus(status);
            std::fputs(status.c_str(), output);
            changed = false;
        } else {
            handle_cmd(line, 0);
            changed = false;
        }
        std::fflush(output);
        // Streams read these settings when they are opened and started, so a reset brings them
        // into effect. With no unit they wait for the next one.
        if (changed)
            if (VoiceUnitBase* unit = current())
                unit->reset();
    }
}

// Gives a bound descriptor for the receiver, a connected one for the sender, or -1. Connecting
// fixes the peer, so later sends need no address.
int64_t VoiceUnitBase::Console::openCrossOverSocket(const char* address, int32_t port, bool receiver)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The address has to be numeric, which keeps the call from waiting on a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address, service.c_str(), &hints, &found) != 0 || !found)
        return -1;
    // Non-blocking, so a send or receive with nothing to do returns at once, which `reported`
    // turns into 0.
    int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) {
        // The option has to be set before `bind`, which is the call that looks at it.
        const bool ready = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                           (receiver ? ::bind(fd, found->ai_addr, found->ai_addrlen)
                                     : ::connect(fd, found->ai_addr, found->ai_addrlen)) == 0;
        if (!ready) {
            ::close(fd);
            // Also the return value for a failed setup; the address list is still freed on the way
            // out.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Accepts the -1 of a failed open and does nothing with it.
void VoiceUnitBase::Console::closeCrossOverSocket(int64_t socket) noexcept
{
    if (socket >= 0)
        ::close(int(socket));
}

namespace
{
// Gives the byte count, 0 when the call would have blocked, and -1 after printing any other error.
int64_t reported(const char* call, ssize_t result)
{
    if (result >= 0)
        return result;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    // Kept at once, because the calls that follow may change `errno`.
    const int code = errno;
    std::FILE* out = VoiceUnitBase::consoleOutput();
    std::fprintf(out, "%s error %d: %s", call, code, std::strerror(code));
    std::fflush(out);
    return -1;
}
} // namespace

int64_t VoiceUnitBase::Console::sendCrossOver(int64_t socket, const int16_t* samples, int32_t count)
{
    // `count` is in samples and the result in bytes: 160 samples give 320. The flag turns a broken
    // connection into an error result instead of SIGPIPE.
    return reported("send", ::send(int(socket), samples, size_t(count) * sizeof(int16_t), MSG_NOSIGNAL));
}

int64_t VoiceUnitBase::Console::receiveCrossOver(int64_t socket, int16_t* samples, int32_t count)
{
    // One datagram per call; what does not fit into `count` samples is lost.
    return reported("recv", ::recv(int(socket), samples, size_t(count) * sizeof(int16_t), 0));
}

void VoiceUnitBase::Console::nameTestThread(int32_t n) noexcept
{
    // Linux allows 15 characters and the zero. The text takes 10 of them, leaving 5 for the
    // number, and `snprintf` cuts a longer one.
    char name[16];
    std::snprintf(name, sizeof name, "Audio test%d", n);
    pthread_setname_np(pthread_self(), name);
}
