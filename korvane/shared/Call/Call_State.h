// The states of an engine call, with the tests and names every reader of a call's state uses.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Call::State
{
enum Type : int32_t
{
    Unknown = 0,
    Trying = 1,
    Ringing = 2,
    Busy = 3,
    IncomingAnswered = 4,
    IncomingTrying = 5,
    IncomingRinging = 6,
    IncomingIgnored = 7,
    IncomingRejected = 8,
    IncomingMissed = 9,
    Established = 10,
    Error = 11,
    Unauthorized = 12,
    Terminated = 13,
    IncomingForwarded = 14,
    IncomingAnsweredElsewhere = 15,
    RedirectedToAlternativeService = 16,
};

// The states after which nothing more happens to a call; false for values outside the enumeration.
bool isTerminal(Type state) noexcept;
// Busy, Error and Unauthorized.
bool isFailure(Type state) noexcept;
// The enumerator's name, "!!INVALID!!" for any other value.
qor::array_const_ref<char> name(Type state) noexcept;
} // namespace Call::State
