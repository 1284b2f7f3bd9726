// A generator of a known seed installed as the calling thread's shared one while it lives, for tests that need
// its draws repeated.
#pragma once

#include "core/qor_thread_local_registry.h"
#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace Sip::Test
{
// Made before anything takes the thread's generator, and destroyed after all of them let it go.
class SeededThreadGenerator
{
public:
    explicit SeededThreadGenerator(uint32_t seed) : mRegistry(qor::thread::local_registry::acquire())
    {
        using qor::random::uniform::generator;
        EXPECT_EQ(qor::thread::local_registry::find(mRegistry, generator::name()), nullptr);
        mHolder = new qor::random::uniform::thread_generator_holder{1, generator(seed)};
        qor::thread::local_registry::set(mRegistry, generator::name(), mHolder);
    }
    SeededThreadGenerator(const SeededThreadGenerator&) = delete;
    SeededThreadGenerator& operator=(const SeededThreadGenerator&) = delete;
    ~SeededThreadGenerator()
    {
        qor::thread::local_registry::set(mRegistry, qor::random::uniform::generator::name(), nullptr);
        delete mHolder;
        qor::thread::local_registry::release(mRegistry);
    }

    // Starts the sequence over, under every reference already taken.
    void reseed(uint32_t seed)
    {
        using qor::random::uniform::generator;
        mHolder->value.~generator();
        new (&mHolder->value) generator(seed);
    }

private:
    qor::thread::local_registry* mRegistry;
    qor::random::uniform::thread_generator_holder* mHolder = nullptr;
};
} // namespace Sip::Test
