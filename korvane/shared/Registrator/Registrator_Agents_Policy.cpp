// The registration policy of the agents collection: whether an account should register now, and whether it may
// communicate over the current network and Wi-Fi.
#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_str_utils.h"
#include "core/qor_time.h"

namespace Registrator
{
namespace
{
// Whether the repository holds a call that is not in a final state.
bool anyLiveCall(const Call::Repository* calls)
{
    // A null repository counts as holding no live call, so callers may pass the context's pointer
    // on unchecked.
    if (!calls)
        return false;
    for (int32_t group = 0; group < calls->groupCount(); ++group)
        for (int32_t index = 0; index < calls->callCount(group); ++index)
            if (const Call::Base* call = calls->callAt(group, index); call && Call::Repository::hasLiveCall(*call))
                return true;
    return false;
}

// One Info entry of the network gate, with its answer.
void logGate(qor::array_const_ref<char> answer, const qor::network::interface_kind* transport)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message("Registrator::Agents::isCommunicationAllowed\n");
        log.message(answer);
        if (transport)
            log.attribute("Effective Transport", qor::network::interface_kind_name(*transport));
    }
}

// Whether the text, cut at ",", holds a piece equal to the SSID once trimmed; case matters.
bool listHolds(qor::array_const_ref<char> list, qor::array_const_ref<char> ssid)
{
    qor::array<qor::array_const_ref<char>> pieces;
    // The pieces refer to characters of the list, so the list must outlive the loop below. With
    // "Home, Office" the pieces are "Home" and "Office", and the SSID "office" matches neither.
    qor::str::split_to_refs(list, pieces, ",", -1, true);
    for (const qor::array_const_ref<char>& piece : pieces)
        if (piece == ssid)
            return true;
    return false;
}
} // namespace

// Adds one condition to shouldRegister: for an account with pushBlockReg, an active call on its
// push agent holds the registration back until that call is gone. makeCall relies on the same
// answer to decide whether the push agent places a call instead.
bool Agents::canRegister(const Account& account)
{
    if (!shouldRegister(account))
        return false;
    if (!account.pushBlockReg)
        return true;
    const AgentForPush* push = findPushAgent(account);
    // Without a push agent no call can stand in the way, so the flag alone does not block the
    // account.
    if (!push)
        return true;
    const bool busy = push->hasActiveCall();
    Logging::log(qor::formatted("Push agent %{} an active call\n", busy ? "has" : "hasn't"));
    return !busy;
}

// The checks run from hard refusals to grounds for registering. Termination, the incoming mode,
// the network gate and the settings can each refuse whatever the application's state is. After
// them, keepAwake, a live call or a background window each suffice, and they must stay ahead of
// the background test or they would lose their effect there.
bool Agents::shouldRegister(const Account& account)
{
    if (mContext->isTerminating()) {
        Logging::log(qor::formatted("Account %{} should NOT register, application is terminating\n", account.id));
        return false;
    }
    // The whole repository is searched, so a live call of another account counts too. The result
    // is used twice: to lift the refusal for mode off, and later to permit registration in the
    // background.
    const bool liveCall = anyLiveCall(mContext->getCallRepository());
    // With mode off, an account that requires registration for outgoing calls passes while a call
    // is live and is refused once none is. Without that requirement, mode off refuses it in both
    // cases.
    if (account.incomingCallsMode == Softphone::IncomingCallsMode::off &&
        !(account.requiresRegistrationForOutgoingCalls && liveCall)) {
        Logging::log(qor::formatted("Account %{} should NOT register, incoming calls are not allowed\n", account.id));
        return false;
    }
    if (!isCommunicationAllowed(account)) {
        Logging::log(qor::formatted("Account %{} should NOT register, communication not allowed\n", account.id));
        return false;
    }
    PreferenceKeys::Settings* settings = mContext->getSettings();
    // Missing settings are handled like a deleted account. The return below also guarantees that
    // settings is not null when isAccountEnabled is called.
    const qor::xml::tree* element = settings ? settings->findAccount(account.id) : nullptr;
    if (!element) {
        Logging::log(qor::formatted("Account %{} should NOT register, deleted", account.id));
        return false;
    }
    if (!settings->isAccountEnabled(account.id)) {
        Logging::log(qor::formatted("Account %{} should NOT register, not enabled", account.id));
        return false;
    }
    if (account.incomingCallsMode == Softphone::IncomingCallsMode::keepAwake)
        return true;
    if (liveCall)
        return true;
    // A window holds for this account's id and the present moment; outside it the ordinary
    // foreground rules below decide.
    if (const BackgroundRegistrationTimeInfo* window = findBackgroundWindow(account.id);
        window && window->isWithinWindow(qor::time::absolute_time::now()))
        return true;
    if (mContext->isInBackground()) {
        Logging::log(qor::formatted("Account %{} should NOT register, application is in background\n", account.id));
        return false;
    }
    // Not being in the background is not enough: an application that is neither in the background
    // nor active falls through to the last refusal.
    if (mContext->isActive())
        return true;
    Logging::log(qor::formatted("Account %{} should NOT register, application is not in active state\n", account.id));
    return false;
}

// Three gates in turn: some reachability for this account, then the SSID lists where the transport
// may be Wi-Fi, then the interface constraint. Each exit writes its own log entry, so the log
// tells which gate decided.
bool Agents::isCommunicationAllowed(const Account& account)
{
    if (mContext->getNetworkReachability(&account) == 0) {
        logGate("FALSE - no network", nullptr);
        return false;
    }
    const qor::network::interface_kind transport = getEffectiveNetworkConstraint(account);
    // An unspecified transport may turn out to be Wi-Fi, so the SSID lists apply to it as well.
    // Off Wi-Fi this does no harm as long as the current SSID is empty, since checkWifiSsidLists
    // then answers true.
    if ((transport == qor::network::interface_kind::unspecified || transport == qor::network::interface_kind::wifi) &&
        !isWifiSsidAllowed(account)) {
        logGate("FALSE - SSID not allowed", &transport);
        return false;
    }
    // With no particular transport asked for there is nothing to match against the interfaces, so
    // reachability and the SSID lists have already settled the answer.
    if (transport == qor::network::interface_kind::unspecified) {
        logGate("TRUE - unrecognized interface transport", &transport);
        return true;
    }
    qor::network::interface_constraint only;
    only.push_back(transport);
    qor::array<qor::network::address> feasible;
    // The constraint holds a single kind and is tried on the current interfaces. The return value
    // decides; the feasible addresses are not used further.
    if (only.apply(feasible, {}, {}, mContext->getNetworkInterfaces())) {
        logGate("TRUE - constraint passed", &transport);
        return true;
    }
    logGate("FALSE - constraint failed", &transport);
    return false;
}

bool Agents::hasNetworkConstraint(const Account& account)
{
    return getEffectiveNetworkConstraint(account) != qor::network::interface_kind::unspecified;
}

// The global preference is parsed first and the account's value after it into the same variable,
// so an account setting other than "auto" takes effect over the global one. With "auto" and no
// preference keys the result stays unspecified.
qor::network::interface_kind Agents::getEffectiveNetworkConstraint(const Account& account)
{
    qor::network::interface_kind kind = qor::network::interface_kind::unspecified;
    if (const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys())
        qor::network::parse_interface_kind(keys->networkConstraint.getString(), kind);
    if (!(account.networkConstraint == "auto"))
        qor::network::parse_interface_kind(account.networkConstraint, kind);
    return kind;
}

bool Agents::isWifiSsidAllowed(const Account& account)
{
    // The override swaps both lists at once; account and global lists are not merged. An account
    // that overrides with two empty lists therefore accepts every SSID, whatever the global lists
    // hold.
    if (account.overrideGlobalSsidLists)
        return checkWifiSsidLists(account.allowedWifiSsids, account.disallowedWifiSsids);
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (!keys)
        return checkWifiSsidLists({}, {});
    return checkWifiSsidLists(keys->allowedWiFiSSIDs.getString(), keys->disallowedWifiSsids.getString());
}

// An empty list sets no condition, and the disallowed list is looked at first, so it wins. With
// allowed "Home,Office" and disallowed "Office", "Home" passes, "Office" fails on the first list
// and "Cafe" fails on the second.
bool Agents::checkWifiSsidLists(qor::array_const_ref<char> allowed, qor::array_const_ref<char> disallowed)
{
    if (allowed.empty() && disallowed.empty())
        return true;
    const qor::string ssid = mContext->getCurrentWifiSsid();
    // An unknown SSID cannot be compared, so it is let through even when an allowed list is set.
    if (ssid.empty()) {
        Logging::log("current WIFI SSID is empty\n");
        return true;
    }
    if (!disallowed.empty() && listHolds(disallowed, ssid)) {
        Logging::log(qor::formatted("current WIFI SSID %{} disallowed\n", ssid));
        return false;
    }
    if (!allowed.empty() && !listHolds(allowed, ssid)) {
        Logging::log(qor::formatted("current WIFI SSID %{} not allowed\n", ssid));
        return false;
    }
    return true;
}
} // namespace Registrator
