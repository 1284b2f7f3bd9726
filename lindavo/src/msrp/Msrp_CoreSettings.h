// The relays an MSRP core connects through, and whether sessions share a connection.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Msrp::Core
{
// The relays an MSRP core connects through, and whether sessions share a connection. A value, kept by the user agent.
struct Settings
{
    // One relay and its credentials. A value of the settings.
    struct Relay
    {
        bool UseTls = false;
        // A host name or IP address with an optional port (2855 by default).
        qor::string Address;
        qor::string UserName;
        qor::string Password;

        friend bool operator==(const Relay&, const Relay&) = default;
    };

    // Adds "EnableConnectionSharing" and a "Relays" child with one "Relay" per relay; passwords show only as
    // "Not Empty" or "Empty".
    void describe(qor::xml::tree& node) const;

    // The connection goes to the first; every one is authenticated in order.
    qor::array<Relay> relays;
    bool EnableConnectionSharing = false;
};

// One "Relay" child of the node per relay, as `Settings::describe` writes them.
void describeRelays(const qor::array<Settings::Relay>& relays, qor::xml::tree& node);
} // namespace Msrp::Core
