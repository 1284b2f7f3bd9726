// How incoming calls reach the device, and its text forms.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone
{
enum class IncomingCallsMode : int32_t
{
    automatic = 0,
    push = 1,
    keepAwake = 2,
    off = 3,
    localPush = 4,
};

// "auto", "push", "keepAwake", "localPush"; "off" for 3 and every other value.
qor::array_const_ref<char> incomingCallsModeToText(IncomingCallsMode mode) noexcept;
// The exact, case-sensitive texts above; any other text is off.
IncomingCallsMode incomingCallsModeFromText(qor::array_const_ref<char> text) noexcept;
} // namespace Softphone
