#include "core/qor_thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace qor::thread::hidden
{
const void* current_thread_token() noexcept
{
    static thread_local const char token = 0;
    return &token;
}

void thread_check_failed(const char* call, const char* contract, qor::location where) noexcept
{
    // Straight to standard error: the incident log may itself run on the thread in question.
    std::fprintf(stderr, "Thread check failed: %s runs on %s only (%.*s:%d)\n", call, contract,
                 int(where.file_name().size()), where.file_name().data(), int(where.line));
    std::fflush(stderr);
    std::abort();
}

void assertion_failed(const char* condition, qor::location where) noexcept
{
    std::fprintf(stderr, "Assertion failed: %s (%.*s:%d)\n", condition, int(where.file_name().size()),
                 where.file_name().data(), int(where.line));
    std::fflush(stderr);
    std::abort();
}
} // namespace qor::thread::hidden
