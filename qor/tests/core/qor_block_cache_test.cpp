#include "core/qor_block_cache.h"

#include "core/qor_array.h"
#include "qor_test_allocations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
struct carved
{
    unsigned char* block;
    size_t size;
};

// Each block after its slab link holds bytes of its own index.
bool intact(const carved& c, size_t index)
{
    for (size_t i = qor::block_carver::slab_link_size; i < c.size; ++i)
        if (c.block[i] != static_cast<unsigned char>(index))
            return false;
    return true;
}

// Blocks over several slabs, released before and after the carver is gone: the address sanitizer's
// leak check sees a slab that outlives its last block, and its poisoning a block used after release.
TEST(BlockCarver, BlocksOutliveTheCarverAndFreeTheirSlabs)
{
    std::vector<carved> blocks;
    {
        qor::block_carver carver;
        for (size_t i = 0; i < 3000; ++i) {
            const size_t size = qor::block_carver::slab_link_size + 1 + i % 200;
            auto* block = static_cast<unsigned char*>(carver.carve(size));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
            std::memset(block + qor::block_carver::slab_link_size, int(i & 0xFF),
                        size - qor::block_carver::slab_link_size);
            blocks.push_back({block, size});
        }
        // The largest block still fits a fresh slab.
        void* largest = carver.carve(qor::block_carver::largest_carved_block);
        qor::release_carved_block(largest, qor::block_carver::largest_carved_block);
        // Every other block goes while the carver still carves from the last slab.
        for (size_t i = 0; i < blocks.size(); i += 2)
            qor::release_carved_block(blocks[i].block, blocks[i].size);
    }
    for (size_t i = 1; i < blocks.size(); i += 2) {
        EXPECT_TRUE(intact(blocks[i], i)) << i;
        qor::release_carved_block(blocks[i].block, blocks[i].size);
    }
}

// Unlinked blocks of every alignment, between linked ones, over several slabs of the largest size: each is
// aligned, keeps its bytes while its neighbours come and go, and goes back to its slab by its offset.
TEST(BlockCarver, UnlinkedBlocksKeepTheirAlignmentBytesAndSlab)
{
    struct unlinked
    {
        unsigned char* block;
        size_t size;
        uint32_t offset;
        bool linked;
    };
    std::vector<unlinked> blocks;
    {
        qor::block_carver carver;
        for (size_t i = 0; i < 6000; ++i) {
            const size_t alignment = size_t(1) << (i % 4);
            const size_t size = 1 + (i * 37) % (i % 97 == 0 ? qor::block_carver::largest_carved_block : 120);
            unlinked b{nullptr, size, 0, i % 11 == 0};
            if (b.linked) {
                b.size += qor::block_carver::slab_link_size;
                b.block = static_cast<unsigned char*>(carver.carve(b.size));
            } else {
                b.block = static_cast<unsigned char*>(carver.carve_unlinked(size, alignment, b.offset));
                EXPECT_EQ(reinterpret_cast<uintptr_t>(b.block) % alignment, 0u) << i;
                EXPECT_LT(b.offset, qor::block_carver::largest_slab_size) << i;
            }
            std::memset(b.block + (b.linked ? qor::block_carver::slab_link_size : 0), int(i & 0xFF),
                        b.size - (b.linked ? qor::block_carver::slab_link_size : 0));
            blocks.push_back(b);
        }
        for (size_t i = 0; i < blocks.size(); i += 3) {
            if (blocks[i].linked)
                qor::release_carved_block(blocks[i].block, blocks[i].size);
            else
                qor::release_unlinked_block(blocks[i].block, blocks[i].offset, blocks[i].size);
        }
    }
    // A wrong offset would release into no slab: the address sanitizer sees the slab leak or the bad access.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 3 == 0)
            continue;
        const unlinked& b = blocks[i];
        const size_t from = b.linked ? qor::block_carver::slab_link_size : 0;
        for (size_t j = from; j < b.size; ++j)
            ASSERT_EQ(b.block[j], static_cast<unsigned char>(i)) << i;
        if (b.linked)
            qor::release_carved_block(b.block, b.size);
        else
            qor::release_unlinked_block(b.block, b.offset, b.size);
    }
}

// A carver that never carved, and one whose blocks all went before it, hold nothing.
TEST(BlockCarver, EmptyAndEmptiedCarversLeaveNothing)
{
    {
        const qor::block_carver unused;
    }
    qor::block_carver carver;
    void* block = carver.carve(40);
    qor::release_carved_block(block, 40);
}

uint64_t slab_of(const void* block)
{
    uint64_t link = 0;
    std::memcpy(&link, block, sizeof link);
    return link;
}

// Carving in the slab in use gives nothing before the first slab and once the slab is full, never a block of
// another slab; its blocks, 8- or 16-aligned, are released as carved ones, some on threads that end with their
// releases pending (the address sanitizer's leak check sees a slab that is never freed).
TEST(BlockCarver, CarvingInTheSlabInUseStopsAtItsEnd)
{
    std::vector<carved> blocks;
    {
        qor::block_carver carver;
        EXPECT_EQ(carver.carve_in_slab(24), nullptr);
        for (int32_t slab = 0; slab < 4; ++slab) {
            auto* first = static_cast<unsigned char*>(carver.carve(24));
            blocks.push_back({first, 24});
            for (size_t i = 0;; ++i) {
                const size_t alignment = i % 3 == 0 ? 16 : 8;
                const size_t size = qor::block_carver::slab_link_size + 1 + i % 60;
                auto* block = static_cast<unsigned char*>(carver.carve_in_slab(size, alignment));
                if (!block)
                    break;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
                EXPECT_EQ(slab_of(block), slab_of(first));
                std::memset(block + qor::block_carver::slab_link_size, int(blocks.size() & 0xFF),
                            size - qor::block_carver::slab_link_size);
                blocks.push_back({block, size});
            }
        }
    }
    for (size_t i = 1; i < blocks.size(); ++i)
        if (slab_of(blocks[i].block) == slab_of(blocks[i - 1].block)) {
            EXPECT_TRUE(intact(blocks[i], i)) << i;
        }
    // Every third block goes on a thread of its own, the rest here, slabs interleaved.
    std::vector<carved> elsewhere;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 3 == 0)
            elsewhere.push_back(blocks[i]);
        else
            qor::release_carved_block(blocks[i].block, blocks[i].size);
    }
    std::thread([&elsewhere] {
        for (const carved& c : elsewhere)
            qor::release_carved_block(c.block, c.size);
    }).join();
}

// Blocks carved after starting over share no slab with those before, and the slab left behind goes with its
// last block.
TEST(BlockCarver, StartingOverSharesNoSlabWithTheBlocksBefore)
{
    qor::block_carver carver;
    std::vector<void*> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(carver.carve(40));
    carver.start_over();
    void* after = carver.carve(40);
    for (void* block : before) {
        EXPECT_EQ(slab_of(block), slab_of(before[0]));
        EXPECT_NE(slab_of(block), slab_of(after));
    }
    for (void* block : before)
        qor::release_carved_block(block, 40);
    // Starting over again before a block goes leaves that slab to the block.
    carver.start_over();
    void* again = carver.carve(40);
    EXPECT_NE(slab_of(again), slab_of(after));
    qor::release_carved_block(again, 40);
    qor::release_carved_block(after, 40);
}

// A tree over many slabs, made and dropped.
void carve_and_drop_tree()
{
    qor::block_carver carver;
    std::vector<void*> blocks;
    blocks.reserve(4000);
    for (int i = 0; i < 4000; ++i) {
        blocks.push_back(carver.carve(200));
        std::memset(static_cast<unsigned char*>(blocks.back()) + qor::block_carver::slab_link_size, 0x5A,
                    200 - qor::block_carver::slab_link_size);
    }
    for (void* block : blocks)
        qor::release_carved_block(block, 200);
}

// The next tree takes the slabs that the last one left from the thread's kept ones, so that a tree made again
// and again takes no heap blocks for them; a thread that ends frees the slabs it kept, which the address
// sanitizer's leak check would see otherwise.
TEST(BlockCarver, TheNextTreeTakesTheSlabsAgain)
{
    REQUIRE_ALLOCATION_HOOKS();
    qor::test::allocations::counter counter;
    carve_and_drop_tree();
    const int64_t first = counter.count();
    carve_and_drop_tree();
    const int64_t again = counter.count() - first;
    // 800 KB: the five smaller slabs, then twelve of the largest size; the thread keeps each smaller one and
    // eight of the largest.
    EXPECT_GE(first, 17);
    EXPECT_LE(again, first - 13);
    // A small tree, in the first two slabs, takes both from the kept ones: its list of blocks is all it allocates.
    // The last slab of a tree goes back one slab change late, so the first two trees fill the kept ones.
    const auto small_tree = [] {
        qor::block_carver carver;
        std::vector<void*> blocks;
        blocks.reserve(20);
        for (int i = 0; i < 20; ++i)
            blocks.push_back(carver.carve(200));
        for (void* block : blocks)
            qor::release_carved_block(block, 200);
    };
    small_tree();
    small_tree();
    const int64_t before = counter.count();
    small_tree();
    EXPECT_EQ(counter.count(), before + 1);
    std::thread other([] {
        carve_and_drop_tree();
        carve_and_drop_tree();
    });
    other.join();
}

// The innermost scope serves and its end restores the outer one; an array without storage carves its first
// block there, keeps its elements when it grows onto the heap, and outlives the carver and the scopes.
TEST(CarvingScope, InnermostScopeServesAndArraysOutliveTheCarver)
{
    EXPECT_EQ(qor::carving_scope::current(), nullptr);
    qor::array<int64_t> carved;
    qor::array<int64_t> grown;
    qor::array<int64_t> heap;
    heap.reserve(2);
    {
        qor::block_carver outer_carver;
        const qor::carving_scope outer(outer_carver);
        EXPECT_EQ(qor::carving_scope::current(), &outer_carver);
        {
            qor::block_carver inner_carver;
            const qor::carving_scope inner(inner_carver);
            EXPECT_EQ(qor::carving_scope::current(), &inner_carver);
            carved.reserve_scoped(3);
            grown.reserve_scoped(2);
            // An array that has storage keeps it.
            heap.reserve_scoped(8);
        }
        EXPECT_EQ(qor::carving_scope::current(), &outer_carver);
        for (int64_t i = 0; i < 3; ++i)
            carved.push_back(i);
        for (int64_t i = 0; i < 40; ++i)
            grown.push_back(i * 7);
        for (int64_t i = 0; i < 8; ++i)
            heap.push_back(-i);
    }
    EXPECT_EQ(qor::carving_scope::current(), nullptr);
    EXPECT_EQ(carved.capacity(), 3);
    EXPECT_EQ(heap.capacity(), 8);
    ASSERT_EQ(carved.size(), 3);
    ASSERT_EQ(grown.size(), 40);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(carved[i], i);
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(grown[i], i * 7);
    // Without a scope the storage comes from the heap.
    qor::array<int64_t> plain;
    plain.reserve_scoped(5);
    EXPECT_EQ(plain.capacity(), 5);
}
} // namespace
