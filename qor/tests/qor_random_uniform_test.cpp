#include "qor_random_uniform.h"

#include "qor_test_support.h"
#include "qor_thread_local_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using qor::random::uniform::generator;
using qor::random::uniform::thread_generator;
using qor::random::uniform::thread_generator_holder;
using qor::thread::local_registry;

// Each registry test runs on a thread of its own, so it starts with an empty slot.
template <typename F>
void on_new_thread(F body)
{
    std::thread worker([&] {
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
    // Seeds 0 and 1 are both usable and differ.
    generator zero(0);
    generator one(1);
    EXPECT_NE(draw(zero, 8), draw(one, 8));

    // Two generators seeded from the system source start differently.
    generator d;
    generator e;
    EXPECT_NE(draw(d, 8), draw(e, 8));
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
    const std::string text(buffer, sizeof buffer);
    EXPECT_EQ(text.find_first_not_of("abcXYZ019"), std::string::npos);
    for (char c : alphabet)
        EXPECT_NE(text.find(c), std::string::npos) << c;

    char single[5];
    generator::fill_from_alphabet(single, g, "q");
    EXPECT_EQ(std::string(single, 5), "qqqqq");

    char untouched[3] = {'1', '2', '3'};
    generator::fill_from_alphabet(untouched, g, "");
    EXPECT_EQ(std::string(untouched, 3), "123");
    generator::fill_from_alphabet(array_ref<char>(), g, alphabet);
}

TEST(RandomUniform, ThreadGeneratorIsSharedPerThread)
{
    EXPECT_EQ(generator::name(), array_const_ref<char>("qor::random::uniform::generator"));
    generator* on_first_thread = nullptr;
    on_new_thread([&] {
        thread_generator a;
        local_registry* registry = local_registry::current();
        ASSERT_NE(registry, nullptr);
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

        std::thread other([&] {
            thread_generator c;
            EXPECT_NE(local_registry::current(), registry);
            EXPECT_NE(&c.get(), on_first_thread);
        });
        other.join();
    });
}

TEST(RandomUniform, ThreadGeneratorUsesAHolderRegisteredByAnotherUser)
{
    on_new_thread([] {
        local_registry* registry = local_registry::acquire();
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
        local_registry::set(registry, generator::name(), nullptr);
        delete registered;
        local_registry::release(registry);
    });
}
} // namespace
