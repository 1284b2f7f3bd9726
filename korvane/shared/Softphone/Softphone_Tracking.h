// Usage tracking entries: incidents of the "Tracking" domain whose code is the entry's kind; the filter that lets them
// through by the provisioned permissions, and the tracking engine's configuration step.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_incident.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Tracking
{
// The "Tracking" domain of the usage tracking entries. Process-wide and made once; any thread may file an entry.
class Incident
{
public:
    enum Kind : int32_t
    {
        ScreenView = 0,
        Event = 1,
        Timing = 2,
        Error = 3,
    };

    // "Tracking": 0 "ScreenView", 1 "Event", 2 "Timing", 3 "Error", anything else "???".
    static const qor::incident::domain& domain() noexcept;
    static qor::incident::code code(Kind kind) noexcept { return {kind, &domain()}; }
};

// Lets a tracking entry through (queued) when the "permissions" element's child for its kind ("screens", "events",
// "timings", "errors") reads exactly "1"; gives no decision for any other kind and for every other domain. The filter
// keeps its own copy of the element.
qor::incident::filter makeFilter(const qor::xml::tree& permissions);

// The tracking user of the account element: its "trackingId", else its "username", empty without an account;
// replaced by its SHA-1 digest in lower-case hexadecimal when the permissions' "users" reads "sha1".
qor::string trackingUser(const qor::xml::tree* account, const qor::xml::tree& permissions);

// Decides, whenever the account or the configuration changes, whether tracking applies, and builds the tracking filter
// and the tracking user of the configuration. This system knows no type of tracking consumer, so none is made from
// the "consumers" list and nothing is installed: the last filter and user are only kept for the tests to check. Main
// thread; the engine context owns it, makes it anew at start and hands it every change of the active account.
class Engine
{
public:
    // False unless the text of "collectDiagnosticData" is "on" in any case, or "1". The account is the active
    // account's element, or null; the configuration is the tracking settings' root, with its "permissions" and
    // "consumers" children.
    bool updateConfig(const qor::xml::tree* account, const qor::xml::tree& configuration,
                      qor::array_const_ref<char> collectDiagnosticData);

    // What the last update built; empty after one that answered false.
    const qor::incident::filter& filterForTests() const noexcept { return mFilter; }
    const qor::string& userForTests() const noexcept { return mUser; }

private:
    qor::incident::filter mFilter;
    qor::string mUser;
};
} // namespace Softphone::Tracking
