#include "core/qor_large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
// Sizes below, at and around one large page, and a tail that is not a whole small page: each block starts on
// a cache line, holds every byte asked for and keeps it apart from the others until freed.
TEST(LargePages, BlocksOfEverySizeHoldTheirBytes)
{
    constexpr size_t mib = size_t(1) << 20;
    const size_t sizes[] = {48, 64 * 1024, 2 * mib - 1, 2 * mib, 2 * mib + 48, 5 * mib + 123, 8 * mib};
    void* blocks[std::size(sizes)] = {};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        blocks[i] = qor::hidden::allocate_large_block(sizes[i]);
        ASSERT_NE(blocks[i], nullptr) << sizes[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 64, 0u) << sizes[i];
        std::memset(blocks[i], int(i + 1), sizes[i]);
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
        EXPECT_EQ(bytes[0], i + 1) << sizes[i];
        EXPECT_EQ(bytes[sizes[i] - 1], i + 1) << sizes[i];
        qor::hidden::free_large_block(blocks[i], sizes[i]);
    }
    qor::hidden::free_large_block(nullptr, 8 * mib);
}
} // namespace
