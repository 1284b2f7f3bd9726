/*
 * Translates the protocol stack's call state into the engine's own through one stateless switch.
 * Several early incoming stages collapse into IncomingTrying, and a call that replaced another one
 * counts as answered.
 */
#include "Call/Call_PhoneState.h"

namespace Call
{
State::Type stateOfPhoneCall(Siphone::CallState state) noexcept
{
    using Phone = Siphone::CallState;
    // The switch has no default label, so a stack state it does not name leaves the switch and
    // comes out as Error, just as Phone::Error does.
    switch (state) {
    case Phone::IncomingActive:
        return State::IncomingRinging;
    case Phone::IncomingActiveStartingEarlySession:
    case Phone::IncomingActiveWithEarlySession:
        return State::IncomingTrying;
    case Phone::IncomingRejected:
        return State::IncomingRejected;
    case Phone::IncomingMissed:
        return State::IncomingMissed;
    case Phone::IncomingIgnored:
        return State::IncomingIgnored;
    case Phone::IncomingForwarded:
        return State::IncomingForwarded;
    case Phone::IncomingReplacedAnotherCall:
        return State::IncomingAnswered;
    case Phone::Trying:
        return State::Trying;
    case Phone::Ringing:
        return State::Ringing;
    case Phone::Established:
        return State::Established;
    case Phone::Terminated:
        return State::Terminated;
    case Phone::Unauthorized:
        return State::Unauthorized;
    case Phone::CalledPartyBusy:
        return State::Busy;
    case Phone::RedirectedToAlternativeService:
        return State::RedirectedToAlternativeService;
    case Phone::Error:
        break;
    }
    return State::Error;
}
} // namespace Call
