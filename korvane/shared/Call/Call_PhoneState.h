// The engine's call state of a phone call of the protocol stack.
#pragma once

#include "Call/Call_Base.h"
#include "siphone/Siphone_BasicCall.h"

namespace Call
{
State::Type stateOfPhoneCall(Siphone::CallState state) noexcept;
} // namespace Call
