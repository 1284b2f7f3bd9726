// What a push token, and a push that came with it, serves; and its text in log lines.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone::PushToken
{
enum class Usage : int32_t
{
    IncomingCall = 0,
    Other = 1,
    // Both at once.
    All = 0xFFFF,
};

// "IncomingCall", "Other", "All"; "Unknown" for any other value.
qor::array_const_ref<char> usageText(Usage usage) noexcept;
} // namespace Softphone::PushToken
