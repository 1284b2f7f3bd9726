// An account element of the settings document: its type, enabled and imported attributes.
#pragma once

#include "core/qor_array_ref.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Account
{
enum class Type : int32_t
{
    unknown = 0,
    sip = 1,
    xmpp = 2,
    gsm = 3,
    gv = 4,
};

// Exact and case-sensitive: "sip" or "" is SIP, "xmpp", "gsm", "gv"; anything else unknown.
Type typeFromText(qor::array_const_ref<char> text) noexcept;
// What the engine writes: "" for SIP, "xmpp", "gsm", and "?" for every other type.
qor::array_const_ref<char> typeKey(Type type) noexcept;

// An "account" element; the tree's own operations reach its values. A value, copied freely; the settings document keeps
// the stored ones.
class Xml : public qor::xml::tree
{
public:
    Xml() = default;
    // A new element with the single attribute "type".
    explicit Xml(Type type);
    explicit Xml(const qor::xml::tree& element) : qor::xml::tree(element) {}

    Type getType() const noexcept;
    // Only a "disabled" of exactly "1" disables.
    bool isEnabled() const noexcept;
    // Only an "import" of exactly "1" counts.
    bool isImported() const noexcept;
    void setEnabled(bool enabled);
    // False removes the attribute.
    void setImported(bool imported);
};
} // namespace Softphone::Account
