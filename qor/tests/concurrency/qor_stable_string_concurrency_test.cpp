#include "core/qor_block_cache.h"
#include "core/qor_hash_lookup3.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::stable_wstring;

constexpr int thread_count = 8;

array_const_ref<char> view_of(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Texts that crowd into two buckets, so that hits, moves and evictions all race.
std::vector<std::string> crowded_texts(int32_t count)
{
    std::vector<std::string> found;
    for (int i = 0; int32_t(found.size()) < count; ++i) {
        std::string text = "crowded header name " + std::to_string(i);
        const uint32_t bucket =
            qor::hash::lookup3(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                                              int32_t(text.size())),
                               0) &
            0x1FF;
        if (bucket == 0x011 || bucket == 0x1EE)
            found.push_back(text);
    }
    return found;
}

TEST(StableStringConcurrency, ThreadsInternCopyAndReleaseTheSameAndTheirOwnTexts)
{
    const std::vector<std::string> texts = crowded_texts(24);
    std::vector<stable_string> shared;
    for (const std::string& t : texts)
        shared.push_back(stable_string::intern(view_of(t)));

    std::atomic<int> mismatches{0};
    auto work = [&](int id) {
        std::mt19937 random(uint32_t(1000 + id));
        const size_t slot_count = 16;
        std::vector<stable_string> slots(slot_count);
        std::vector<std::string> expected(slot_count);
        for (int step = 0; step < 4000; ++step) {
            const size_t slot = random() % slot_count;
            const size_t pick = random() % texts.size();
            switch (random() % 5) {
            case 0:
                slots[slot] = stable_string::intern(view_of(texts[pick]));
                expected[slot] = texts[pick];
                break;
            case 1:
                // Concurrent copies of one object change the same count.
                slots[slot] = shared[pick];
                expected[slot] = texts[pick];
                break;
            case 2: {
                expected[slot] = "thread " + std::to_string(id) + " own text " + std::to_string(pick);
                slots[slot] = stable_string::intern(view_of(expected[slot]));
                break;
            }
            case 3: {
                qor::string heap(view_of(texts[pick]));
                heap.reserve(96);
                slots[slot] = stable_string::intern_moved(std::move(heap));
                expected[slot] = texts[pick];
                break;
            }
            default: {
                stable_string moved(std::move(slots[slot]));
                stable_string copy = moved;
                slots[slot] = std::move(copy);
                break;
            }
            }
            if (slots[slot] != view_of(expected[slot]))
                mismatches.fetch_add(1);
        }
        for (size_t i = 0; i < slot_count; ++i)
            if (slots[i] != view_of(expected[i]))
                mismatches.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < thread_count; ++id)
        threads.emplace_back(work, id);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(shared[i] == view_of(texts[i]));
}

// Permanent texts made on many threads at once, short ones sharing chunks and long ones apart, each keep their
// own bytes.
TEST(StableStringConcurrency, ThreadsMakingPermanentTextsKeepTheirOwnBytes)
{
    constexpr int per_thread = 300;
    // Every fortieth one is too long to share a chunk.
    const auto text_of = [](int t, int i) {
        return std::to_string(t) + ":" + std::string(size_t(i % 40 == 0 ? 300 : i % 30), 'p');
    };
    std::vector<std::vector<stable_string>> made(thread_count);
    std::barrier start(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < per_thread; ++i)
                made[size_t(t)].push_back(stable_string::permanent(view_of(text_of(t, i))));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < thread_count; ++t)
        for (int i = 0; i < per_thread; ++i)
            ASSERT_TRUE(made[size_t(t)][size_t(i)] == view_of(text_of(t, i))) << t << " " << i;
}

TEST(StableStringConcurrency, ThreadsRacingOnANewTextAllGetEqualTexts)
{
    // Each round every thread interns the same text at once; some may make blocks of their own.
    constexpr size_t rounds = 200;
    std::vector<std::vector<stable_string>> results(thread_count, std::vector<stable_string>(rounds));
    std::vector<std::vector<stable_wstring>> wide(thread_count, std::vector<stable_wstring>(rounds));
    std::barrier start(thread_count);
    auto work = [&](size_t id) {
        for (size_t round = 0; round < rounds; ++round) {
            const std::string text = "race round " + std::to_string(round);
            const std::u16string wide_text(text.begin(), text.end());
            start.arrive_and_wait();
            results[id][round] = stable_string::intern(view_of(text));
            wide[id][round] =
                stable_wstring::intern(array_const_ref<char16_t>(wide_text.data(), int32_t(wide_text.size())));
        }
    };
    std::vector<std::thread> threads;
    for (size_t id = 0; id < thread_count; ++id)
        threads.emplace_back(work, id);
    for (std::thread& t : threads)
        t.join();
    for (size_t round = 0; round < rounds; ++round) {
        const std::string text = "race round " + std::to_string(round);
        const std::u16string wide_text(text.begin(), text.end());
        for (size_t id = 0; id < thread_count; ++id) {
            EXPECT_TRUE(results[id][round] == view_of(text));
            EXPECT_TRUE(wide[id][round] == array_const_ref<char16_t>(wide_text.data(), int32_t(wide_text.size())));
        }
    }
}
// Copies of one text on every thread end at once, read just before: whichever release turns out last, alone
// with the block by then, frees it without changing its count, and must still see the others' reads done.
TEST(StableStringConcurrency, CopiesEndingAtOnceLeaveTheBlockToTheLastHolder)
{
    constexpr size_t rounds = 300;
    std::vector<stable_string> copies(thread_count);
    std::barrier start(thread_count + 1);
    std::barrier ended(thread_count + 1);
    std::atomic<int> mismatches{0};
    auto work = [&](size_t id) {
        for (size_t round = 0; round < rounds; ++round) {
            start.arrive_and_wait();
            const std::string expected = "unshared text of round " + std::to_string(round);
            if (!(copies[id] == view_of(expected)))
                mismatches.fetch_add(1);
            copies[id] = stable_string();
            ended.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    for (size_t id = 0; id < thread_count; ++id)
        threads.emplace_back(work, id);
    qor::block_carver carver;
    for (size_t round = 0; round < rounds; ++round) {
        const std::string text = "unshared text of round " + std::to_string(round);
        {
            // Every other round the block is carved, and goes back to its slab with the last holder.
            std::optional<qor::carving_scope> carving;
            if (round % 2 == 1)
                carving.emplace(carver);
            const stable_string made = stable_string::unshared(view_of(text));
            for (stable_string& copy : copies)
                copy = made;
        }
        start.arrive_and_wait();
        ended.arrive_and_wait();
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
} // namespace
