// The engine context's network change detection: the interfaces and network type seen now against those kept from
// the last change, and who hears of a difference.
#include "Context/Softphone_Context.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_incident.h"

#include <utility>

namespace Softphone
{
namespace
{
bool sameInterface(const qor::network::interface_info& a, const qor::network::interface_info& b) noexcept
{
    return a.name == b.name && a.address == b.address && a.prefix_length == b.prefix_length && a.kind == b.kind &&
           a.underlying_kind == b.underlying_kind && a.flags == b.flags;
}

// Position by position, so that the same interfaces in another order count as a change.
bool sameInterfaces(const qor::network::interface_snapshot& a, const qor::network::interface_snapshot& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = a.size() - 1; i >= 0; --i)
        if (!sameInterface(a[i], b[i]))
            return false;
    return true;
}

qor::string interfacesText(const qor::network::interface_snapshot& interfaces)
{
    qor::string out;
    for (const qor::network::interface_info& entry : interfaces) {
        entry.to_text(out);
        out.append("\n");
    }
    return out;
}
} // namespace

void Context::dispatchNetworkParametersChanged()
{
    qor::network::interface_snapshot fresh = getNetworkInterfaces();
    // Throws before anything is compared or kept when the platform cannot tell.
    const int32_t type = networkType();
    const bool changed = !sameInterfaces(fresh, mKeptInterfaces) || type != mKeptNetworkType;
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION);
    if (log.entry)
        log.message("Softphone::Context::dispatchNetworkParametersChanged")
            .attribute("Network Interface Change Detected",
                       changed ? "Yes, notifying agents." : "No, not notifying agents.")
            .attribute("Discovered Interfaces", interfacesText(fresh))
            .attribute("Previous Interfaces", interfacesText(mKeptInterfaces))
            .attribute("Network Change Detected Callback", mNetworkChangeListeners.empty() ? "Not armed." : "Armed");
    if (!changed)
        return;
    mKeptInterfaces = std::move(fresh);
    mKeptNetworkType = type;
    if (mAgents)
        mAgents->networkParametersChanged(Network::Type(type), mKeptInterfaces);
    onNetworkParametersChanged(type);
    // The walk covers the listeners present when it starts; one that went meanwhile is not called.
    qor::array<void*> owners;
    for (const auto& entry : mNetworkChangeListeners)
        owners.push_back(entry.key);
    for (void* owner : owners)
        if (auto* entry = mNetworkChangeListeners.find_entry(owner); entry && entry->value) {
            const NetworkChangeListener listener = entry->value;
            listener(type);
        }
}

void Context::onNetworkParametersChanged(int32_t)
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION);
    if (log.entry)
        log.message("Softphone::Context::onNetworkParametersChanged");
    if (mPreferenceKeys && mPreferenceKeys->noDNSCache.get())
        mCommunicator->dns_client().clear_cache();
}
} // namespace Softphone
