#include "Context/Softphone_Context.h"
#include "net/qor_net_interfaces.h"

namespace Softphone
{
namespace
{
// Every kind but loopback, which a constraint never lets through.
const qor::network::interface_constraint& anyNetwork()
{
    static const qor::network::interface_constraint constraint = [] {
        using qor::network::interface_kind;
        qor::network::interface_constraint kinds;
        for (interface_kind kind :
             {interface_kind::unspecified, interface_kind::wifi, interface_kind::access_point, interface_kind::cellular,
              interface_kind::cable, interface_kind::vpn, interface_kind::tunnel})
            kinds.push_back(kind);
        return kinds;
    }();
    return constraint;
}

// An up interface with an address that is neither unspecified, link-local nor loopback.
bool hasUsableInterface(const qor::network::interface_snapshot& interfaces, bool loopbackCounts)
{
    if (loopbackCounts)
        for (const qor::network::interface_info& entry : interfaces)
            if ((entry.flags & qor::network::interface_flags::up) != 0 &&
                (entry.flags & qor::network::interface_flags::loopback) != 0)
                return true;
    qor::array<qor::network::address> feasible;
    return anyNetwork().apply(feasible, {}, {}, interfaces);
}
} // namespace

Network::Type Context::getNetworkType()
{
    return getNetworkReachability(nullptr) != 0 ? Network::Type::WiFi : Network::Type::None;
}

void Context::takeNetworkLook() noexcept
{
    ++mNetworkLooks;
}

void Context::dropNetworkLook() noexcept
{
    if (--mNetworkLooks == 0) {
        mNetworkLookTaken = false;
        mLookedInterfaces.clear();
    }
}

qor::network::interface_detector_base& Context::interfaceDetector()
{
    // Made on first use, so that it watches the network namespace the context is used in.
    if (!mInterfaceDetector)
        mInterfaceDetector = qor::network::make_platform_interface_detector();
    return *mInterfaceDetector;
}

qor::network::interface_snapshot Context::getNetworkInterfaces()
{
    // The application may reorder each fresh look before it is used.
    const auto fresh = [this] {
        qor::network::interface_snapshot interfaces = interfaceDetector().do_get_all_interfaces();
        if (mNetworkPriorityCallback)
            mNetworkPriorityCallback(interfaces);
        return interfaces;
    };
    if (mNetworkLooks == 0)
        return fresh();
    if (!mNetworkLookTaken) {
        mLookedInterfaces = fresh();
        mNetworkLookTaken = true;
    }
    return mLookedInterfaces;
}

int32_t Context::getNetworkReachability(const Registrator::Account*)
{
    return hasUsableInterface(getNetworkInterfaces(), mLoopbackCountsAsNetwork) ? 2 : 0;
}

qor::string Context::getCurrentWifiSsid()
{
    return {};
}
} // namespace Softphone
