// Differential tests: reference programs (Debian's Python, jq, iconv) run to their end as child processes on
// files in a temp folder. Peers that keep running during a test start through qor_test_peer.h.
#pragma once

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qor::test
{
// Debian's own interpreter: the first python3 on PATH may lack Debian's modules.
inline constexpr const char* python = "/usr/bin/python3";

// How a started program's standard streams are set up: input from /dev/null unless a descriptor is given, the
// outputs to the named files (inherited where a name is empty).
struct child_streams
{
    std::filesystem::path output;
    std::filesystem::path errors;
    // Errors go to the output's file.
    bool errors_to_output = false;
    // The program leads a process group of its own, so that it and what it starts can be signalled together.
    bool own_group = false;
    // Read as the program's standard input when not negative.
    int input = -1;
};

// Starts argv[0] (searched on PATH when it has no slash); its process id, or -1 when it could not start.
inline pid_t start_program(std::vector<std::string> arguments, const child_streams& streams)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!streams.output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (streams.errors_to_output)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!streams.errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, streams.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (streams.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a started program; its exit status, or -1 when it did not start or did not exit normally.
inline int wait_program(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end with standard input from /dev/null and the outputs sent to the named files
// (inherited where a name is empty); the exit status, or -1 when it could not run or did not exit normally.
inline int run_program(std::vector<std::string> arguments, const std::filesystem::path& output = {},
                       const std::filesystem::path& errors = {})
{
    return wait_program(start_program(std::move(arguments), {output, errors}));
}

struct child_result
{
    int exit_code = -1;
    std::string output;
    std::string errors;
};

// Runs the program with both outputs captured in the folder.
inline child_result run_child(const std::vector<std::string>& arguments, const temp_folder& folder)
{
    child_result result;
    result.exit_code = run_program(arguments, folder / "child.stdout", folder / "child.stderr");
    result.output = folder.read("child.stdout");
    result.errors = folder.read("child.stderr");
    return result;
}

// Runs a Python script given as text with the extra arguments; a failure to run is a test failure.
inline ::testing::AssertionResult run_python(std::string& output, const std::string& script,
                                             const std::vector<std::string>& arguments, const temp_folder& folder)
{
    std::vector<std::string> argv = {python, "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const child_result result = run_child(argv, folder);
    if (result.exit_code != 0)
        return ::testing::AssertionFailure() << "python exited with " << result.exit_code << ": " << result.errors;
    output = result.output;
    return ::testing::AssertionSuccess();
}

// The bytes of a literal, embedded NULs included.
template <size_t N>
std::string raw(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

inline std::string to_hex(const std::string& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

// Reads hex digits; a leading ":" (which scripts print so that empty results still make a field) is skipped.
inline std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = hex.starts_with(":") ? 1 : 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reproducible bytes for a seed.
inline std::string random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

// Runs a Python script over cases, one hex-encoded input per line; each output line holds the
// whitespace-separated fields the script prints for its case. Fails the test when Python does.
inline std::vector<std::vector<std::string>> run_python_over(const std::string& script,
                                                             const std::vector<std::string>& inputs)
{
    temp_folder folder;
    EXPECT_TRUE(folder.valid());
    std::string lines;
    for (const std::string& input : inputs)
        lines += to_hex(input) + "\n";
    folder.write("cases.txt", lines);
    folder.write("oracle.py", script);
    const int status = run_program({python, folder.path("oracle.py"), folder.path("cases.txt")}, folder / "out.txt");
    EXPECT_EQ(status, 0) << python << " failed";
    std::vector<std::vector<std::string>> results;
    std::istringstream out(folder.read("out.txt"));
    for (std::string line; std::getline(out, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;)
            row.push_back(field);
        results.push_back(row);
    }
    EXPECT_EQ(results.size(), inputs.size());
    return results;
}
} // namespace qor::test
