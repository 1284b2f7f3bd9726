#include "crypto/qor_random.h"

#include "core/qor_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
TEST(RandomAlphabet, EveryCharacterIsEquallyLikely)
{
    // 192 characters: a plain modulo of a byte would draw the first 64 twice as often as the rest.
    std::string alphabet;
    for (int i = 0; i < 192; ++i)
        alphabet.push_back(char(i < 96 ? 32 + i : 160 + i - 96));
    qor::string drawn;
    const int32_t count = 192 * 400;
    qor::random::fill_from_alphabet(drawn, count, qor::array_const_ref<char>(alphabet.data(), 192));
    ASSERT_EQ(drawn.size(), count);
    std::array<int, 256> seen{};
    for (char c : drawn)
        ++seen[static_cast<unsigned char>(c)];
    int first = 0;
    int rest = 0;
    for (int i = 0; i < 192; ++i)
        (i < 64 ? first : rest) += seen[static_cast<unsigned char>(alphabet[size_t(i)])];
    // Uniform draws put a third of them among the first 64; the biased one would put half there.
    EXPECT_NEAR(double(first) / count, 1.0 / 3, 0.02);
    EXPECT_EQ(first + rest, count);
}

TEST(RandomAlphabet, AppendsAndRefusesImpossibleAlphabets)
{
    qor::string out("id-");
    qor::random::fill_from_alphabet(out, 5, "x");
    EXPECT_EQ(std::string(out.data(), size_t(out.size())), "id-xxxxx");
    EXPECT_THROW(qor::random::fill_from_alphabet(out, 1, ""), qor::general_exception);
}

using block = std::array<unsigned char, 16>;

block takeBlock(qor::random::strong_bytes& source)
{
    block out{};
    source.take(qor::array_ref<unsigned char>(out.data(), int32_t(out.size())));
    return out;
}

TEST(StrongBytes, EveryDrawIsFreshAcrossRefillsAndLargeDraws)
{
    qor::random::strong_bytes source;
    std::set<std::vector<unsigned char>> seen;
    // Bytes that are not the generator's (read past the buffer, or handed out again) show as repeats or as
    // runs of zeros, which 24 random bytes have with a chance of about 1e-10.
    const auto fresh = [&](const unsigned char* p, size_t n) {
        return std::count(p, p + n, 0) < 6 && seen.insert(std::vector<unsigned char>(p, p + n)).second;
    };
    // 24-byte draws do not divide the buffer, so every refill comes from a draw that would cross its end; then
    // a draw larger than a buffer, an empty one, and small ones after.
    std::array<unsigned char, 24> small{};
    for (int i = 0; i < 200; ++i) {
        source.take(qor::array_ref<unsigned char>(small.data(), int32_t(small.size())));
        EXPECT_TRUE(fresh(small.data(), small.size())) << i;
    }
    std::array<unsigned char, 4800> large{};
    source.take(qor::array_ref<unsigned char>(large.data(), int32_t(large.size())));
    for (size_t at = 0; at < large.size(); at += 24)
        EXPECT_TRUE(fresh(large.data() + at, 24)) << at;
    source.take(qor::array_ref<unsigned char>());
    for (int i = 0; i < 3; ++i) {
        source.take(qor::array_ref<unsigned char>(small.data(), int32_t(small.size())));
        EXPECT_TRUE(fresh(small.data(), small.size())) << i;
    }
}

TEST(StrongBytes, AForkedChildNeverHandsOutTheParentsNextBytes)
{
    // The buffer was filled before the fork: without its check the child would hand out the same bytes.
    qor::random::strong_bytes source;
    takeBlock(source);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const block theirs = takeBlock(source);
        _exit(write(pipe_ends[1], theirs.data(), theirs.size()) == ssize_t(theirs.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    block theirs{};
    ASSERT_EQ(read(pipe_ends[0], theirs.data(), theirs.size()), ssize_t(theirs.size()));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(takeBlock(source), theirs);
}
} // namespace
