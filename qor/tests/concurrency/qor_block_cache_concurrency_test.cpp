#include "core/qor_block_cache.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr size_t block_size = 200;
constexpr int block_count = 4000;

// A tree over a dozen slabs of the largest size, each block after its slab link filled with the byte.
std::vector<unsigned char*> carve_tree(qor::block_carver& carver, int fill)
{
    std::vector<unsigned char*> blocks;
    blocks.reserve(block_count);
    for (int i = 0; i < block_count; ++i) {
        auto* block = static_cast<unsigned char*>(carver.carve(block_size));
        std::memset(block + qor::block_carver::slab_link_size, fill, block_size - qor::block_carver::slab_link_size);
        blocks.push_back(block);
    }
    return blocks;
}

bool filled_with(const unsigned char* block, int fill)
{
    for (size_t i = qor::block_carver::slab_link_size; i < block_size; ++i)
        if (block[i] != static_cast<unsigned char>(fill))
            return false;
    return true;
}

// The blocks of one tree are released on two threads at once, so that either may free a slab and keep it;
// each thread's next tree takes the slabs it kept, and no block of it shares bytes with another's.
TEST(BlockCarverConcurrency, SlabsFreedOnEitherThreadServeItsNextTree)
{
    for (int round = 0; round < 4; ++round) {
        std::vector<unsigned char*> tree;
        {
            qor::block_carver carver;
            tree = carve_tree(carver, 0x11);
        }
        std::barrier start(2);
        const auto release_and_carve = [&](int half, int fill) {
            start.arrive_and_wait();
            for (size_t i = size_t(half); i < tree.size(); i += 2)
                qor::release_carved_block(tree[i], block_size);
            qor::block_carver carver;
            const std::vector<unsigned char*> next = carve_tree(carver, fill);
            for (unsigned char* block : next) {
                EXPECT_TRUE(filled_with(block, fill));
                qor::release_carved_block(block, block_size);
            }
        };
        std::thread other(release_and_carve, 1, 0x33);
        release_and_carve(0, 0x22);
        other.join();
    }
}
} // namespace
