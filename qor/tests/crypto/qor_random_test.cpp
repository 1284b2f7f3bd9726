#include "crypto/qor_random.h"

#include "core/qor_exception.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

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
} // namespace
