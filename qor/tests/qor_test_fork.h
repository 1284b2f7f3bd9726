// Runs a piece of a test in a forked child, for what must not touch the test process: limits, signals, users.
#pragma once

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace qor::test
{
// The body's result is the child's exit status; -1 when the child could not start or did not exit normally.
inline int in_child(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace qor::test
