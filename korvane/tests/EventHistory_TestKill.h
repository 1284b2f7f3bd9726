// Work run in a child process that is killed at a chosen moment, for tests of what a kill leaves on disk.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace Softphone::EventHistory::test
{
// Runs the work in a child that is killed a while after it writes its first line (when it is ready); the lines
// after that one come back.
inline std::string killedAfter(int64_t microseconds, const std::function<void(int)>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        work(channel[1]);
        _exit(0);
    }
    close(channel[1]);
    std::string reported;
    char buffer[256];
    ssize_t n = 0;
    while (reported.find('\n') == std::string::npos && (n = read(channel[0], buffer, sizeof buffer)) > 0)
        reported.append(buffer, size_t(n));
    timespec pause{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        reported.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t ready = reported.find('\n');
    return ready == std::string::npos ? std::string() : reported.substr(ready + 1);
}

// A kill loses nothing the kernel holds, so files in memory come through it as files on disk do, and no
// round waits for the disk.
inline std::filesystem::path memoryFolder()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// One line to the parent; a child that cannot write ends.
inline void say(int out, const std::string& line)
{
    const std::string text = line + "\n";
    if (write(out, text.data(), text.size()) < 0)
        _exit(1);
}
} // namespace Softphone::EventHistory::test
