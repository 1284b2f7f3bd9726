// In-call keypad digits to every call of a call group, by the methods each call's account prefers.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Call
{
class Repository;

// What the media path does with a digit, the flags the media bridge takes: 1 the local feedback alone (also for a
// digit sent as SIP INFO), 2 an in-band tone, 4 a telephone event; 2 and 4 combine.
constexpr int32_t DtmfKeyTone = 1;
constexpr int32_t DtmfInBand = 2;
constexpr int32_t DtmfTelephoneEvent = 4;

// Sends the digit to the calls of the group with the id (none for an empty id): as SIP INFO through an established
// call with active media, and as an in-band tone or a telephone event through the media bridge, which also plays
// the local feedback; the bridge gets the flags of what the media path sends (1 when nothing). With the mark, the
// digit becomes the group's last DTMF text and its ringing and established calls report their state again. Returns
// the flags handed to the bridge. Main thread.
int32_t dispatchDtmf(Repository& calls, qor::array_const_ref<char> groupId, char digit, bool mark);
} // namespace Call
