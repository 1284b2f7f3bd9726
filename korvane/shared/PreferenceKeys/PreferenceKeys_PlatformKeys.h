// The platform's part of the preference catalogue: the keys of its audio path and the USB headset makers it knows.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace PreferenceKeys
{
// The makers of USB headsets that the audio unit tells apart; 0 for any other.
enum class HeadsetMaker : int32_t
{
    other = 0,
    yealink = 1,
    jabra = 2,
    plantronics = 3,
    epos = 4,
};

// The maker of a USB device by its vendor identifier text, compared exactly ("0b0e" is no maker's).
HeadsetMaker headsetMakerOf(qor::array_const_ref<char> vendorId);
} // namespace PreferenceKeys
