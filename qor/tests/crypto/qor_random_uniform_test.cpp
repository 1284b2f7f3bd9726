/*
 * Tests the additive generator behind the uniform and normal draws, largely with twins: two
 * objects with one seed stay in step, so expected values are worked out from the twin's raw next()
 * and compared with what the method under test returns. In two tests a closing next() on both
 * sides also shows how many raw values were used up. reference_sequence rebuilds seeding and
 * recurrence without the class. The statistical checks use fixed seeds, so their outcome is
 * repeatable. The last two tests follow the reference count of the per-thread generator through
 * the thread's local registry.
 */
#include "crypto/qor_random_uniform.h"

#include "core/qor_exception.h"
#include "core/qor_thread_local_registry.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using qor::random::uniform::generator;
using qor::random::uniform::generator_ref;
using qor::random::uniform::thread_generator;
using qor::random::uniform::thread_generator_holder;
using qor::thread::local_registry;

// Each registry test runs on a thread of its own, so it starts with an empty slot.
template <typename F>
void on_new_thread(F body)
{
    std::thread worker([&] {
        // ASSERT_EQ returns from this lambda only: if the slot is already in use the body is
        // skipped, but the join below still takes place.
        ASSERT_EQ(local_registry::current(), nullptr);
        body();
        EXPECT_EQ(local_registry::current(), nullptr);
    });
    worker.join();
}

std::vector<uint32_t> draw(generator& g, int count)
{
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(g.next());
    return values;
}

TEST(RandomUniform, OutputsFollowTheLaggedFibonacciRecurrence)
{
    generator seeded(12345);
    generator system_seeded;
    for (generator* g : {&seeded, &system_seeded}) {
        const std::vector<uint32_t> x = draw(*g, 1000);
        // The first 55 outputs have no full history, so the check starts at n = 55, where x[55] =
        // x[31] + x[0]. The cast keeps the sum modulo 2^32.
        for (size_t n = 55; n < x.size(); ++n)
            ASSERT_EQ(x[n], uint32_t(x[n - 24] + x[n - 55])) << n;
    }
}

TEST(RandomUniform, SeedsDecideTheSequence)
{
    generator a(7);
    generator b(7);
    generator c(8);
    const std::vector<uint32_t> first = draw(a, 200);
    EXPECT_EQ(first, draw(b, 200));
    EXPECT_NE(first, draw(c, 200));
    // Seed 0 would give an all-zero state.
    EXPECT_THROW(generator zero(0), qor::general_exception);
    generator one(1);
    generator two(2);
    EXPECT_NE(draw(one, 8), draw(two, 8));

    // Two generators seeded from Fortuna start differently.
    generator d;
    generator e;
    EXPECT_NE(draw(d, 8), draw(e, 8));
}

// The seeding as published: 16-bit words of a multiply-with-carry sequence, then 1024 mixing steps.
std::vector<uint32_t> reference_sequence(uint32_t seed, int count)
{
    uint32_t x[55];
    uint32_t s = seed;
    bool odd = false;
    // The array is refilled until it holds an odd word, because sums of even words would keep the
    // low bit 0 for good. Seed 1 gives 18000, 55552, 58191, so its third word is already odd. The
    // seed must not be 0: s would stay 0 and the loop would not end.
    while (!odd) {
        for (uint32_t& w : x) {
            s = (s % 65536) * 18000 + s / 65536;
            w = s % 65536;
            odd = odd || (w & 1);
        }
    }
    int j = 54;
    int k = 23;
    auto step = [&] {
        // Both indices walk downwards. Since k = j - 31 equals j + 24 modulo 55, x[k] was written
        // 24 steps ago and x[j] 55 steps ago, which gives the two lags of the recurrence.
        const uint32_t r = x[j] += x[k];
        j = j == 0 ? 54 : j - 1;
        k = k == 0 ? 54 : k - 1;
        return r;
    };
    for (int i = 0; i < 1024; ++i)
        step();
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(step());
    return values;
}

TEST(RandomUniform, SeedExpansionAndLagIndices)
{
    // 0x10000 has a zero low half, so its first step yields 0 * 18000 + 1 = 1. 0xFFFFFFFF has the
    // largest halves, and 65535 * 18000 + 65535 still fits in 32 bits.
    for (uint32_t seed : {1u, 2u, 0x10000u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        generator g(seed);
        // 1024 steps from j = 54, k = 23 leave j = 54 - (1024 mod 55) and k 31 places further down.
        EXPECT_EQ(g.lag_long(), 20);
        // 1024 mod 55 is 34, so j ends at 54 - 34 = 20, and k at 23 - 34 = -11, which wraps to 44.
        EXPECT_EQ(g.lag_short(), 44);
        EXPECT_EQ(draw(g, 300), reference_sequence(seed, 300)) << seed;
    }
}

TEST(RandomUniform, UniformScalesByDivision)
{
    // uniform(max) is next() / (0xFFFFFFFF / (max + 1)), drawn again above max.
    generator g(17);
    generator twin(17);
    for (uint32_t max : {0u, 1u, 9u, 1000u, 0x80000000u}) {
        // For max = 9 the divisor is 429496729, and the raw values from 4294967290 up give 10 and
        // are drawn again. For 0x80000000 the divisor is 1, so nearly half of the raw values are
        // rejected. The full range can't be in this list, as max + 1 would wrap to 0.
        const uint32_t divisor = 0xFFFFFFFFu / (max + 1);
        for (int i = 0; i < 200; ++i) {
            uint32_t expected = twin.next() / divisor;
            while (expected > max)
                expected = twin.next() / divisor;
            ASSERT_EQ(g.uniform(max), expected) << max;
        }
    }
}

TEST(RandomNormal, PairsServeTwoDrawsAndFollowTheNormalDistribution)
{
    qor::random::normal::generator n(2718);
    generator twin(2718);
    // The first pair comes from the first two raw values inside the unit circle.
    float e = 0;
    float f = 0;
    float s = 0;
    do {
        // The order matters: e takes the first raw value and f the second, each mapped from
        // 0..2^32 to -1..1. A pair with s = 0 is rejected because the logarithm and the division
        // below need a positive s.
        e = float(twin.next()) * 0x1p-32f * 2.0f - 1.0f;
        f = float(twin.next()) * 0x1p-32f * 2.0f - 1.0f;
        s = f * f + e * e;
    } while (s >= 1.0f || s == 0.0f);
    const float m = std::sqrt(-2.0f * std::log(s) / s);
    EXPECT_FLOAT_EQ(n.draw(0, 1), m * e);
    // The second half of the pair is scaled with this call's own mean and deviation, not those of
    // the draw that produced it.
    EXPECT_FLOAT_EQ(n.draw(10, 2), 10 + 2 * m * f);
    EXPECT_EQ(n.next(), twin.next()) << "the second draw used no new values";

    double sum = 0;
    double squares = 0;
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        const double v = n.draw(5.0f, 3.0f);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / count;
    // The standard error of the mean is 3 / sqrt(40000) = 0.015, so the tolerance is a little over
    // three of them.
    EXPECT_NEAR(mean, 5.0, 0.05);
    EXPECT_NEAR(std::sqrt(squares / count - mean * mean), 3.0, 0.05);
}

TEST(RandomUniform, UniformStaysWithinItsBounds)
{
    generator g(99);
    for (uint32_t max : {0u, 1u, 2u, 61u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
        for (int i = 0; i < 2000; ++i)
            ASSERT_LE(g.uniform(max), max) << max;

    // The full range is the raw sequence itself.
    generator raw(5);
    generator twin(5);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(twin.uniform(0xFFFFFFFFu), raw.next());
}

TEST(RandomUniform, UniformHasNoRemainderBias)
{
    // With a range of 3 * 2^30 a plain remainder would put half of the draws below 2^30.
    generator g(2024);
    const int draws = 30000;
    int low = 0;
    // Here the divisor is 1 and raw values above 0xBFFFFFFF are redrawn, which leaves three equal
    // quarters of the raw range, one of them below 2^30: hence 1/3.
    for (int i = 0; i < draws; ++i)
        low += g.uniform(0xBFFFFFFFu) < 0x40000000u;
    EXPECT_NEAR(double(low) / draws, 1.0 / 3, 0.02);

    // Every value of a small range comes up about equally often (chi-square, 61 degrees of freedom).
    std::vector<int> counts(62);
    const int per_value = 1000;
    for (int i = 0; i < 62 * per_value; ++i)
        ++counts[g.uniform(61)];
    double chi_square = 0;
    for (int count : counts)
        chi_square += double(count - per_value) * (count - per_value) / per_value;
    // With 61 degrees of freedom the statistic has mean 61 and a standard deviation of about 11,
    // so 110 lies more than four deviations up.
    EXPECT_LT(chi_square, 110.0);
}

TEST(RandomUniform, FillFromAlphabet)
{
    generator g(31);
    const array_const_ref<char> alphabet = "abcXYZ019";
    char buffer[2000];
    const array_ref<char> filled = generator::fill_from_alphabet(buffer, g, alphabet);
    EXPECT_EQ(filled.data(), buffer);
    EXPECT_EQ(filled.size(), 2000);
    // The buffer has no terminating zero, so the string is built with an explicit size. A
    // terminator taken from the alphabet literal would show up as a foreign character in the next
    // check.
    const std::string text(buffer, sizeof buffer);
    EXPECT_EQ(text.find_first_not_of("abcXYZ019"), std::string::npos);
    for (char c : alphabet)
        EXPECT_NE(text.find(c), std::string::npos) << c;

    char single[5];
    generator::fill_from_alphabet(single, g, "q");
    EXPECT_EQ(std::string(single, 5), "qqqqq");

    // An empty alphabet offers nothing to choose from, and the buffer must keep its contents.
    char untouched[3] = {'1', '2', '3'};
    generator::fill_from_alphabet(untouched, g, "");
    EXPECT_EQ(std::string(untouched, 3), "123");
    generator::fill_from_alphabet(array_ref<char>(), g, alphabet);
}

TEST(RandomUniform, FillBytes)
{
    // Four bytes of each draw, low byte first; a short tail takes one draw more.
    generator g(7);
    generator twin(7);
    unsigned char bytes[7];
    const array_ref<unsigned char> filled = generator::fill(bytes, g);
    EXPECT_EQ(filled.data(), bytes);
    EXPECT_EQ(filled.size(), 7);
    const uint32_t first = twin.next();
    const uint32_t second = twin.next();
    const unsigned char expected[7] = {uint8_t(first),       uint8_t(first >> 8), uint8_t(first >> 16),
                                       uint8_t(first >> 24), uint8_t(second),     uint8_t(second >> 8),
                                       uint8_t(second >> 16)};
    EXPECT_EQ(std::memcmp(bytes, expected, 7), 0);
    // Equal next values prove that the fill used exactly two draws: the fourth byte of the second
    // one was dropped, not saved for a later fill.
    EXPECT_EQ(g.next(), twin.next());

    // Every byte value comes up in a long fill.
    std::vector<unsigned char> many(8192);
    generator::fill(array_ref<unsigned char>(many.data(), int32_t(many.size())), g);
    std::set<unsigned char> seen(many.begin(), many.end());
    EXPECT_EQ(seen.size(), 256u);
    generator::fill(array_ref<unsigned char>(), g);
}

TEST(RandomUniform, ThreadGeneratorIsSharedPerThread)
{
    EXPECT_EQ(generator::name(), array_const_ref<char>("qor::random::uniform::generator"));
    generator* on_first_thread = nullptr;
    on_new_thread([&] {
        thread_generator a;
        local_registry* registry = local_registry::current();
        ASSERT_NE(registry, nullptr);
        // The registry hands back an untyped pointer, so the cast relies on the users of this name
        // agreeing on the holder type.
        auto* holder = static_cast<thread_generator_holder*>(local_registry::find(registry, generator::name()));
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(&holder->value, &a.get());
        {
            thread_generator b;
            EXPECT_EQ(&a.get(), &b.get());
            EXPECT_EQ(holder->count, 2);
        }
        EXPECT_EQ(holder->count, 1);
        on_first_thread = &a.get();
        generator_ref c;
        EXPECT_EQ(&c.get(), &a.get());
        const uint32_t drawn = c.next();
        EXPECT_NE(a.get().next(), drawn) << "one sequence, advanced by both references";

        // The inner thread is joined while a is still alive. Both generators therefore exist at
        // once, and their addresses can't match through reuse of freed memory.
        std::thread other([&] {
            thread_generator elsewhere;
            EXPECT_NE(local_registry::current(), registry);
            EXPECT_NE(&elsewhere.get(), on_first_thread);
        });
        other.join();
    });
}

TEST(RandomUniform, ThreadGeneratorUsesAHolderRegisteredByAnotherUser)
{
    on_new_thread([] {
        local_registry* registry = local_registry::acquire();
        // The count of 1 stands for the test's own reference. The scope below raises it and must
        // bring it back to 1 without deleting the holder.
        auto* registered = new thread_generator_holder{1, generator(77)};
        local_registry::set(registry, generator::name(), registered);
        generator expected(77);
        {
            thread_generator shared;
            EXPECT_EQ(&shared.get(), &registered->value);
            EXPECT_EQ(shared.get().next(), expected.next());
        }
        EXPECT_EQ(local_registry::find(registry, generator::name()), registered);
        EXPECT_EQ(registered->count, 1);
        // The entry is cleared before the holder is deleted, so the registry never holds a
        // dangling pointer when it is released.
        local_registry::set(registry, generator::name(), nullptr);
        delete registered;
        local_registry::release(registry);
    });
}
} // namespace
