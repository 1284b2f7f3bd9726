#include "core/qor_same_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every length up to past five words, with one byte changed at each place: the texts sit between bytes that
// differ, so a comparison that reads past either end, or skips the last overlapping word, is caught.
TEST(SameShortBytes, EqualOnlyWhenEveryByteIs)
{
    for (int32_t n = 0; n <= 41; ++n) {
        const std::string a = "xxxxxxxx" + std::string(size_t(n), 'a') + "xxxxxxxx";
        const std::string same = "yyyyyyyy" + std::string(size_t(n), 'a') + "yyyyyyyy";
        EXPECT_TRUE(qor::hidden::same_short_bytes(a.data() + 8, same.data() + 8, n)) << n;
        for (int32_t at = 0; at < n; ++at) {
            std::string other = same;
            other[size_t(8 + at)] = 'b';
            EXPECT_FALSE(qor::hidden::same_short_bytes(a.data() + 8, other.data() + 8, n)) << n << " at " << at;
        }
    }
}

TEST(SamePrefix, WholeWordsOfTheLeadingEqualRun)
{
    const std::string a = "abcdefghijklmnopqrstuvwx";
    for (int32_t at = 0; at < 24; ++at) {
        std::string b = a;
        b[size_t(at)] = '_';
        EXPECT_EQ(qor::hidden::same_prefix(a.data(), b.data(), 24), at / 8 * 8) << at;
    }
    EXPECT_EQ(qor::hidden::same_prefix(a.data(), a.data(), 23), 16);
}
} // namespace
