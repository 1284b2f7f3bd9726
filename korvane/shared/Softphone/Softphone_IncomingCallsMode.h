// How incoming calls reach the device, and its text forms.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone
{
// A mode and the texts of the account property "icm" and its global preference. A value; any thread.
class IncomingCallsMode
{
public:
    enum Value : int32_t
    {
        automatic = 0,
        push = 1,
        keepAwake = 2,
        off = 3,
        localPush = 4,
    };

    constexpr IncomingCallsMode(Value value = automatic) noexcept : mValue(value) {}
    // A stored code, which may be none of the modes.
    constexpr explicit IncomingCallsMode(int32_t code) noexcept : mValue(Value(code)) {}
    constexpr operator Value() const noexcept { return mValue; }

    // "auto", "push", "keepAwake", "localPush"; "off" for 3 and every other value.
    static qor::array_const_ref<char> toString(IncomingCallsMode mode) noexcept;
    // The exact, case-sensitive texts above; any other text, the empty one included, is off.
    static IncomingCallsMode fromString(qor::array_const_ref<char> text) noexcept;

private:
    Value mValue;
};
} // namespace Softphone
