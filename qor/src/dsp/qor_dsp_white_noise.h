// Gaussian white noise of zero mean and a given variance.
#pragma once

#include "core/qor_array_ref.h"

#include <cmath>

namespace qor::dsp
{
// Fills the block, in order, with normal values of mean 0 and standard deviation sqrt(variance), drawn from a
// source with draw(mean, deviation) such as qor::random::normal::generator.
template <typename Source>
void white_noise(Source& source, array_ref<float> block, float variance) noexcept
{
    const float deviation = std::sqrt(variance);
    for (float& value : block)
        value = source.draw(0.0f, deviation);
}
} // namespace qor::dsp
