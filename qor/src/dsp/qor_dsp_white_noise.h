// Gaussian white noise of zero mean and a given variance.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_random_uniform.h"

namespace qor::dsp
{
// Fills the block, in order, with normal values of mean 0 and standard deviation sqrt(variance).
void white_noise(random::normal::generator& source, array_ref<float> block, float variance) noexcept;
} // namespace qor::dsp
