#include "dsp/qor_dsp_white_noise.h"

#include <cmath>

namespace qor::dsp
{
void white_noise(random::normal::generator& source, array_ref<float> block, float variance) noexcept
{
    const float deviation = std::sqrt(variance);
    for (float& value : block)
        value = source.draw(0.0f, deviation);
}
} // namespace qor::dsp
