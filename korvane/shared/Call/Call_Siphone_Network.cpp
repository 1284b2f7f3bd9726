/*
 * Decides whether an active call must renegotiate its media after a network change. The member
 * function gathers the interfaces, the address in use and the preferences; the free function
 * filters and sorts the interfaces and applies the strategy. When information is lacking, the
 * answer leans towards renegotiating.
 */
#include "Call/Call_Siphone.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "net/qor_net_nat64_detector.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <utility>

namespace Call
{
namespace
{
using qor::network::interface_info;

// The media sockets name their interface in the second text; their own name is a label with the address.
bool sameInterface(const interface_info& entry, const Rtp::InterfaceEntry& current) noexcept
{
    return entry.name == current.secondText && entry.address.same_ip(current.address);
}

// The preferred interface is the call's own: the same name and the same IPv4 or IPv6 value.
bool preferredIsCurrent(const interface_info& preferred, const Rtp::InterfaceEntry& current) noexcept
{
    if (preferred.name != current.secondText)
        return false;
    // A zero address means there is none. Without this test two interfaces that have only IPv6
    // would match on 0 == 0.
    if (preferred.address.ipv4 != 0 && preferred.address.ipv4 == current.address.ipv4)
        return true;
    return !preferred.address.ipv6.is_zero() && preferred.address.ipv6 == current.address.ipv6;
}
} // namespace

bool decideNetworkChange(qor::array_const_ref<char> strategy, qor::array_const_ref<char> policy,
                         const Rtp::HintAddresses::SignallingChannel& channel, NetworkView view,
                         const Rtp::InterfaceEntry& current)
{
    using Strategy = qor::network::reset_strategy;
    // if_needed is the starting value that parse may replace.
    Strategy::value parsed = Strategy::if_needed;
    Strategy::parse(strategy, parsed);
    qor::network::interface_snapshot& ordered = view.interfaces;
    // Without a detector the interfaces cannot be rated, so the list is emptied and the call
    // renegotiates.
    if (view.detector)
        Softphone::filterAndSortInterfacesForRtp(ordered, policy, channel, view.reference, *view.detector, view.rating);
    else
        ordered.clear();

    // Stays true for an empty list and for any strategy other than the two tested below.
    bool renegotiate = true;
    if (ordered.empty()) {
        Logging::log("no interfaces\n");
    } else {
        Logging::log(qor::formatted("NatTraversalStatus: interface %{s}, address %{s}\n", current.secondText,
                                    current.address.text()));
        // Suppose the sorted list is Wi-Fi, then mobile, and the call runs on mobile. if_different
        // looks only at the first entry and renegotiates; if_needed finds the mobile entry with
        // its address unchanged and keeps the call as it is.
        if (parsed == Strategy::if_different) {
            renegotiate = !preferredIsCurrent(ordered[0], current);
        } else if (parsed == Strategy::if_needed) {
            for (const interface_info& entry : ordered)
                if (sameInterface(entry, current))
                    renegotiate = false;
        }
    }
    Logging::log(renegotiate ? "call networkParametersChanged for active call!\n"
                             : "SKIP networkParametersChanged for active call - the existing interface stays.\n");
    return renegotiate;
}

template <typename Protocol>
bool Siphone<Protocol>::decideNetworkChange(const Rtp::HintAddresses::SignallingChannel& channel)
{
    Environment* engine = environment();
    NetworkView view;
    // A failed lookup clears the detector, so whatever is in the view's interface list is not
    // used.
    if (!engine || !engine->networkView(mAccountId, channel, view))
        view.detector = nullptr;
    // Without a session this stays default-constructed, so no real interface is taken for the
    // current one.
    Rtp::InterfaceEntry current;
    if (Rtp::Session* session = mCall ? mCall->session() : nullptr)
        current = session->natTraversalStatus().localInterface;
    const qor::stable_string strategy =
        engine ? engine->preference("networkChangeResetStrategy") : qor::stable_string();
    const qor::stable_string policy = engine ? engine->preference("wo") : qor::stable_string();
    // The Call:: prefix is required, since the member of the same name hides the free function.
    // The view is moved because the function reorders its own copy.
    return Call::decideNetworkChange(strategy, policy, channel, std::move(view), current);
}

template bool Siphone<::Siphone::Sip>::decideNetworkChange(const Rtp::HintAddresses::SignallingChannel&);
template bool Siphone<::Siphone::Xmpp>::decideNetworkChange(const Rtp::HintAddresses::SignallingChannel&);
} // namespace Call
