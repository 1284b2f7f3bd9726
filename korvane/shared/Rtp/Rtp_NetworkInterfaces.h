// The local interfaces a call's media may use, filtered by the network-use policy and rated best first.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "rtp/Rtp_Session.h"

#include <cstdint>

namespace Softphone
{
// A provisioned adjustment of the ordered list; it may reorder, remove or add entries.
using InterfaceRatingFunction = qor::callback<void(qor::network::interface_snapshot&)>;

// One interface as the rating sees it: the rating and the bits it came from, "PBDH" each '0' or '1' (cellular
// preferred, the signalling interface, the signalling family, cellular-like).
struct RatedInterface
{
    qor::network::interface_info* interface = nullptr;
    int32_t rating = 0;
    char label[5] = {};
};

// Replaces the list by its up, non-loopback interfaces that the policy allows ("on": no cellular ones; "off":
// none either while signalling runs over loopback; "prefer3G": cellular ones rated first), best rated first and
// by name among equals, then lets the custom function, when there is one, adjust the result. The signalling
// interface is the hints' local address, else the one the network service would use towards the remote address
// or, when that is unspecified too, the fallback. Every step is logged at Debug level. Runs on the caller's
// thread; the list is the caller's.
void filterAndSortInterfacesForRtp(qor::network::interface_snapshot& interfaces, qor::array_const_ref<char> policy,
                                   const Rtp::HintAddresses::SignallingChannel& hints,
                                   const qor::network::address& fallback,
                                   qor::network::interface_detector_base& network,
                                   const InterfaceRatingFunction& custom);
} // namespace Softphone
