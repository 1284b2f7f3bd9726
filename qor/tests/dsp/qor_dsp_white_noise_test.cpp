/*
 * Checks white_noise on a block of floats: zero variance must overwrite it with zeros, an empty
 * block must be accepted, and a long block must show the requested mean and variance. Fixed seeds
 * keep the statistics repeatable.
 */
#include "dsp/qor_dsp_white_noise.h"

#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(qor_dsp_white_noise, ZeroVarianceAndEmptyBlock)
{
    qor::random::normal::generator source(7);
    std::vector<float> block(64, 1.0f);
    qor::dsp::white_noise(source, qor::array_ref<float>(block.data(), int32_t(block.size())), 0.0f);
    for (float value : block)
        EXPECT_EQ(value, 0.0f);
    qor::dsp::white_noise(source, qor::array_ref<float>(), 1.0f);
}

TEST(qor_dsp_white_noise, MeanAndVarianceTendToTheRequest)
{
    qor::random::normal::generator source(12345);
    const float variance = 5e-9f;
    std::vector<float> block(200000);
    qor::dsp::white_noise(source, qor::array_ref<float>(block.data(), int32_t(block.size())), variance);
    double sum = 0;
    double squares = 0;
    for (float value : block) {
        sum += value;
        squares += double(value) * value;
    }
    const double n = double(block.size());
    const double mean = sum / n;
    // The standard deviation is about 7.1e-5, so the mean of 200000 samples strays by about
    // 1.6e-7, far inside this limit.
    EXPECT_NEAR(mean, 0.0, 3e-6);
    EXPECT_NEAR(squares / n - mean * mean, variance, variance * 0.02);
}
} // namespace
