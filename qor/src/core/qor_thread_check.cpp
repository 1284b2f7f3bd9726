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
#if QOR_THREAD_CHECKS
namespace
{
// The ranked sections the thread holds; more than a few at once would itself be a fault of the design.
struct held_sections
{
    static constexpr int capacity = 16;
    const void* section[capacity] = {};
    int32_t rank[capacity] = {};
    int count = 0;
};

held_sections& held() noexcept
{
    static thread_local held_sections sections;
    return sections;
}
} // namespace

void lock_order_entering(const void* section, int32_t rank) noexcept
{
    held_sections& h = held();
    for (int i = 0; i < h.count; ++i) {
        if (h.rank[i] >= rank) {
            std::fprintf(stderr, "Lock order broken: a section of rank %d entered while one of rank %d is held\n",
                         int(rank), int(h.rank[i]));
            std::fflush(stderr);
            std::abort();
        }
    }
    if (h.count == held_sections::capacity) {
        std::fputs("Lock order: too many ranked sections held at once\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    h.section[h.count] = section;
    h.rank[h.count] = rank;
    ++h.count;
}

void lock_order_left(const void* section) noexcept
{
    held_sections& h = held();
    for (int i = h.count; i-- > 0;) {
        if (h.section[i] == section) {
            for (int j = i + 1; j < h.count; ++j) {
                h.section[j - 1] = h.section[j];
                h.rank[j - 1] = h.rank[j];
            }
            --h.count;
            return;
        }
    }
}
#endif
} // namespace qor::thread::hidden
