/*
 * Narrows a list of local interfaces to those a call's media may use and puts the best first.
 * Usable entries are referenced from a scratch list, which is filtered by policy, scored from a
 * table indexed by four yes/no facts and sorted. The scratch list points into the caller's list,
 * so that list must keep its storage until the sorted entries have been moved out. Whether a
 * cellular link is present must be known before filtering and scoring, since both judge tunnels by
 * it. An optional custom function runs last, and its result is not filtered or sorted again.
 */
#include "Rtp/Rtp_NetworkInterfaces.h"

#include "core/qor_array.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_stable_string.h"

#include <utility>

namespace Softphone
{
namespace
{
using qor::network::address;
using qor::network::interface_info;
using qor::network::interface_kind;

constexpr char origin[] = "Softphone::filterAndSortInterfacesForRtp";

bool tunnelled(const interface_info& entry) noexcept
{
    return entry.kind == interface_kind::vpn || entry.kind == interface_kind::tunnel;
}

// A tunnel whose carrier is unknown counts as cellular while any cellular link is there to carry it.
bool cellularLike(const interface_info& entry, bool cellularPresent) noexcept
{
    if (entry.kind == interface_kind::cellular)
        return true;
    if (!tunnelled(entry))
        return false;
    // A VPN with an unspecified carrier therefore survives the policy "on" while Wi-Fi is the one
    // link up, but is dropped once a cellular link is up beside it.
    return entry.underlying_kind == interface_kind::cellular ||
           (entry.underlying_kind == interface_kind::unspecified && cellularPresent);
}

// Indexed by the sum of the bits: 1 cellular preferred, 2 the signalling interface, 4 its family, 8 cellular.
constexpr int32_t ratings[16] = {1, 0, 0, 0, 5, 3, 7, 6, 0, 2, 0, 0, 4, 8, 6, 9};

void rate(RatedInterface& rated, const address& signalling, bool preferCellular, bool cellularPresent) noexcept
{
    const address& own = rated.interface->address;
    const bool p = preferCellular;
    // The zero checks keep an absent address from matching another absent one: without them an
    // IPv6-only interface would equal an IPv6-only signalling address through their empty IPv4
    // fields.
    const bool b =
        (own.ipv4 != 0 && own.ipv4 == signalling.ipv4) || (!own.ipv6.is_zero() && own.ipv6 == signalling.ipv6);
    // Sharing one family is enough. An address match implies this too, so table indices 2, 3, 10
    // and 11 do not occur.
    const bool d = (own.ipv4 != 0 && signalling.ipv4 != 0) || (!own.ipv6.is_zero() && !signalling.ipv6.is_zero());
    const bool h = cellularLike(*rated.interface, cellularPresent);
    // Without a cellular preference, a Wi-Fi interface carrying signalling has index 2 + 4 = 6 and
    // rating 7, and another cellular one of that family has index 4 + 8 = 12 and rating 4. With
    // the preference the indices are 7 and 13 and the ratings 6 and 8, so the order turns round.
    rated.rating = ratings[(p ? 1 : 0) + (b ? 2 : 0) + (d ? 4 : 0) + (h ? 8 : 0)];
    rated.label[0] = p ? '1' : '0';
    rated.label[1] = b ? '1' : '0';
    rated.label[2] = d ? '1' : '0';
    rated.label[3] = h ? '1' : '0';
    rated.label[4] = '\0';
}

// Higher ratings first; among equal ratings names byte by byte, a prefix first.
bool before(const RatedInterface& a, const RatedInterface& b) noexcept
{
    if (a.rating != b.rating)
        return a.rating > b.rating;
    return qor::array_const_ref<char>::compare(a.interface->name, b.interface->name) < 0;
}

// Insertion keeps equal entries in their order; the lists are a handful of entries long.
void sortRated(qor::array<RatedInterface>& rated) noexcept
{
    for (int32_t i = 1; i < rated.size(); ++i) {
        // A copy, because the shifting below overwrites slot i.
        const RatedInterface moving = rated[i];
        int32_t j = i;
        // Entries before i are already in order. With ratings 7, 4, 5 the 5 passes the 4 and stops
        // at the 7; the strict comparison also stops it at an equal entry.
        for (; j > 0 && before(moving, rated[j - 1]); --j)
            rated[j] = rated[j - 1];
        rated[j] = moving;
    }
}

// The fixed attribute texts, made once: an entry takes them without formatting or a pool look-up.
struct FixedTexts
{
    qor::stable_string yes = qor::stable_string::permanent("Yes");
    qor::stable_string no = qor::stable_string::permanent("No");
    qor::stable_string preferWifi = qor::stable_string::permanent("Prefer Wi-Fi");
    qor::stable_string wifiOnly = qor::stable_string::permanent("Wi-Fi only");
    qor::stable_string preferCellular = qor::stable_string::permanent("Prefer Cellular");
};

const FixedTexts& fixedTexts()
{
    // Built on the first call, and the language guards that first call against concurrent callers.
    static const FixedTexts texts;
    return texts;
}

qor::stable_string networkUse(bool preferWifi, bool wifiOnly, bool preferCellular, qor::array_const_ref<char> policy)
{
    // The order of these tests matters: "prefer3G" with signalling over loopback sets both of the
    // last two flags, and the log must then name the restriction that was applied.
    if (preferWifi)
        return fixedTexts().preferWifi;
    if (wifiOnly)
        return fixedTexts().wifiOnly;
    if (preferCellular)
        return fixedTexts().preferCellular;
    // Any other policy text, which neither filters nor changes the ratings, is logged as it came.
    return qor::stable_string::intern(policy);
}
} // namespace

void filterAndSortInterfacesForRtp(qor::network::interface_snapshot& interfaces, qor::array_const_ref<char> policy,
                                   const Rtp::HintAddresses::SignallingChannel& hints, const address& fallback,
                                   qor::network::interface_detector_base& network,
                                   const InterfaceRatingFunction& custom)
{
    using namespace qor::network::interface_flags;
    qor::array<RatedInterface> rated;
    // Sized for the case that every interface is usable, then cut to the number found after the
    // loop.
    rated.resize(interfaces.size());
    int32_t usable = 0;
    bool cellularPresent = false;
    for (interface_info& entry : interfaces) {
        if ((entry.flags & up) == 0 || (entry.flags & loopback) != 0)
            continue;
        rated[usable++].interface = &entry;
        cellularPresent = cellularPresent || entry.kind == interface_kind::cellular;
    }
    rated.erase(usable, rated.size() - usable);

    // The hints' own address when it is given, without a copy of its texts.
    address asked;
    // The network service is asked only when the hints give no local address.
    if (hints.local.unspecified())
        asked = network.get_local_address(!hints.remote.unspecified() ? hints.remote : fallback);
    const address& selected = hints.local.unspecified() ? asked : hints.local;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(origin)
            .message("\nHint addresses:")
            .attribute("Signalling Local", hints.local)
            .attribute("Signalling Remote", hints.remote)
            .attribute("Fallback", fallback)
            .attribute("Selected Signalling Interface", selected);

    // Tests the hinted address alone; a loopback address chosen by the network service does not
    // restrict the list.
    const bool overLoopback = hints.local.is_loopback();
    // This flag only feeds the log. "off" filters nothing and uses the ratings without the
    // cellular preference.
    const bool preferWifi = policy == qor::array_const_ref<char>("off") && !overLoopback;
    const bool wifiOnly = policy == qor::array_const_ref<char>("on") || overLoopback;
    const bool preferCellular = policy == qor::array_const_ref<char>("prefer3G");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(origin)
            .attribute("Tunneled Is Cellular", cellularPresent ? fixedTexts().yes : fixedTexts().no)
            .attribute("Network Use", networkUse(preferWifi, wifiOnly, preferCellular, policy));

    if (wifiOnly) {
        int32_t kept = 0;
        // Compacts in place: the write position never passes the read position, so no entry is
        // overwritten before it is examined.
        for (const RatedInterface& r : rated)
            if (!cellularLike(*r.interface, cellularPresent))
                rated[kept++] = r;
        rated.erase(kept, rated.size() - kept);
    }
    for (RatedInterface& r : rated)
        rate(r, selected, preferCellular, cellularPresent);
    sortRated(rated);

    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        // The lines go straight into the entry, room for a typical line each made at once.
        qor::string& lines = log.entry->message;
        lines.reserve(lines.size() + 64 + rated.size() * 64);
        log.message(origin).message("\nFiltered and sorted network interfaces:").message("\n");
        for (int32_t i = 0; i < rated.size(); ++i) {
            const RatedInterface& r = rated[i];
            // "\nPBDH:R  ", the line break before every line but the first; ratings are single digits.
            const char head[] = {'\n', r.label[0],           r.label[1], r.label[2], r.label[3],
                                 ':',  char('0' + r.rating), ' ',        ' '};
            lines.append(i > 0 ? qor::array_const_ref<char>(head, 9) : qor::array_const_ref<char>(head + 1, 8));
            r.interface->to_text(lines);
        }
    }

    // The entries are emptied by the moves below, so the log above has to read them first.
    qor::network::interface_snapshot sorted;
    sorted.reserve(rated.size());
    // Each entry is taken once, and the old list is dropped right after.
    for (const RatedInterface& r : rated)
        sorted.push_back(std::move(*r.interface));
    // The pointers in the scratch list are of no use after this, so later code must work on the
    // caller's list.
    interfaces = std::move(sorted);

    if (!custom)
        return;
    custom(interfaces);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::string lines;
        qor::network::interfaces_to_text(interfaces, lines);
        log.message(origin)
            .message("\nFiltered and sorted network interfaces,\nmodified by custom interface rating function:")
            .message("\n")
            .message(lines);
    }
}
} // namespace Softphone
