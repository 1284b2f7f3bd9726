#include "crypto/qor_random_uniform.h"
#include "rtp/Rtp_ComfortNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
// The generator draws from its own sequence, so the constructing thread's shared one stays its own: it advances
// by the creator's draws alone.
TEST(Rtp_ComfortNoise_concurrency, GenerateOnAnotherThreadWhileTheCreatorDraws)
{
    qor::random::uniform::generator_ref shared;
    const int32_t lag = shared.get().lag_short();
    Rtp::Private::ComfortNoiseGenerator generator(10);
    int nonZero = 0;
    std::thread capture([&generator, &nonZero] {
        std::vector<int16_t> block(160);
        for (int i = 0; i < 2000; ++i) {
            generator.generate(block.data(), int32_t(block.size()));
            nonZero += std::count_if(block.begin(), block.end(), [](int16_t x) { return x != 0; }) > 0;
        }
    });
    std::vector<uint32_t> draws(200000);
    for (uint32_t& draw : draws)
        draw = shared.next();
    capture.join();
    EXPECT_GT(nonZero, 1900);
    // Each draw steps the lag index down by one, modulo the state's size.
    constexpr int32_t size = qor::random::uniform::generator::state_words;
    EXPECT_EQ(shared.get().lag_short(), ((lag - int32_t(draws.size())) % size + size) % size);
}
} // namespace
