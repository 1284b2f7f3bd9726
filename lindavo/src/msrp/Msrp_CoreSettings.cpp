#include "msrp/Msrp_CoreSettings.h"

namespace Msrp::Core
{
namespace
{
using view = qor::array_const_ref<char>;
} // namespace

void Settings::describe(qor::xml::tree& node) const
{
    node.attributes["EnableConnectionSharing"] = view(EnableConnectionSharing ? "Yes" : "No");
    describeRelays(relays, node["Relays"]);
}

void describeRelays(const qor::array<Settings::Relay>& relays, qor::xml::tree& node)
{
    for (const Settings::Relay& relay : relays) {
        qor::xml::tree& child = node.children.add(qor::stable_string::intern("Relay"));
        child.attributes["UseTls"] = view(relay.UseTls ? "Yes" : "No");
        child.attributes["Address"] = view(relay.Address);
        child.attributes["UserName"] = view(relay.UserName);
        child.attributes["Password"] = view(relay.Password.empty() ? "Empty" : "Not Empty");
    }
}
} // namespace Msrp::Core
