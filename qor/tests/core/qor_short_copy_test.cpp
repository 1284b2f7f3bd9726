#include "core/qor_short_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every length through each form and past them: exactly the n bytes arrive, in order, and nothing around
// the target moves.
TEST(ShortCopy, CopiesExactlyTheBytesAtEveryLength)
{
    std::string from;
    for (int i = 0; i < 80; ++i)
        from.push_back(char('A' + i % 50));
    for (size_t n = 0; n <= 70; ++n) {
        std::string to(n + 16, '.');
        qor::hidden::copy_short_bytes(to.data() + 8, from.data() + 3, n);
        EXPECT_EQ(to, std::string(8, '.') + from.substr(3, n) + std::string(8, '.')) << n;
    }
}
} // namespace
