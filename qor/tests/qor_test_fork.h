// Runs a piece of a test in a forked child, for what must not touch the test process: limits, signals, users.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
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

// A test's body with its expectations in a child, for what it leaves in the process (a value kept for the process's
// life); the test fails when an expectation failed in the child.
template <typename Body>
void expect_in_child(Body body)
{
    EXPECT_EQ(in_child([&body] {
                  body();
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

// A status for "the case cannot be made here", such as a root that cannot drop its rights.
inline constexpr int skip_status = 77;

// The body in a child whose files cannot grow past `bytes`: a write beyond fails as on a full disk, without the
// signal. The body's result; skip_status when the limit cannot be set.
inline int in_child_with_file_size_limit(rlim_t bytes, const std::function<int()>& body)
{
    return in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, bytes};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : skip_status;
    });
}

// The user ("nobody") that a test running as root becomes in a child, so that file permissions hold for it.
inline constexpr uid_t unprivileged_user = 65534;

// In a child: becomes the unprivileged user when running as root, without supplementary groups and with the
// real, effective and saved ids all changed, so that root cannot come back; false when that failed. Any
// other user stays as it is.
inline bool drop_to_unprivileged_user()
{
    if (::geteuid() != 0)
        return true;
    const uid_t user = unprivileged_user;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}
} // namespace qor::test
