#include "core/qor_system_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/time.h>
#include <vector>

namespace
{
using qor::array_ref;

// True when no aligned block of `block` bytes in the range is all zero: for random bytes a zero
// block of 64 bytes does not happen, for an unfilled tail it always does.
bool every_block_written(const unsigned char* p, size_t n, size_t block)
{
    for (size_t i = 0; i + block <= n; i += block)
        if (std::all_of(p + i, p + i + block, [](unsigned char b) { return b == 0; }))
            return false;
    return true;
}

TEST(SystemRandom, FillsExactlyTheRange)
{
    qor::random::system_source source;
    for (int32_t length : {0, 1, 7, 64, 255, 256, 257, 4096, 100000}) {
        // Guard bytes on both sides stay as they were.
        std::vector<unsigned char> buffer(size_t(length) + 128, 0xA5);
        std::vector<unsigned char> first(static_cast<size_t>(length));
        source.fill(array_ref<unsigned char>(buffer.data() + 64, length));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 64, [](unsigned char b) { return b == 0xA5; }));
        EXPECT_TRUE(std::all_of(buffer.end() - 64, buffer.end(), [](unsigned char b) { return b == 0xA5; }));
        if (length >= 64) {
            std::memcpy(first.data(), buffer.data() + 64, first.size());
            source.fill(array_ref<unsigned char>(buffer.data() + 64, length));
            EXPECT_NE(std::memcmp(first.data(), buffer.data() + 64, first.size()), 0) << length;
            EXPECT_LT(std::count(first.begin(), first.end(), 0xA5), length / 16 + 8) << length;
        }
    }
    source.fill(array_ref<unsigned char>());
}

TEST(SystemRandom, FillsRequestsLargerThanOneSystemCall)
{
    // Some kernels return at most 32 MiB - 1 per call.
    const size_t length = 40u << 20;
    std::vector<unsigned char> buffer(length, 0);
    qor::random::system_source().fill(array_ref<unsigned char>(buffer.data(), int32_t(length)));
    EXPECT_TRUE(every_block_written(buffer.data(), length, 64));
}

std::atomic<int> g_signals{0};

void count_signal(int)
{
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

TEST(SystemRandom, SignalsDuringTheCallDoNotCutTheFillShort)
{
    // Without SA_RESTART an interrupted call returns a partial count or fails with EINTR.
    struct sigaction action = {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const itimerval every_50us = {{0, 50}, {0, 50}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_50us, nullptr), 0);

    qor::random::system_source source;
    const size_t length = 8u << 20;
    std::vector<unsigned char> buffer(length);
    for (int round = 0; round < 10; ++round) {
        std::fill(buffer.begin(), buffer.end(), 0);
        source.fill(array_ref<unsigned char>(buffer.data(), int32_t(length)));
        ASSERT_TRUE(every_block_written(buffer.data(), length, 64)) << "round " << round;
    }

    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GT(g_signals.load(), 0);
}
} // namespace
