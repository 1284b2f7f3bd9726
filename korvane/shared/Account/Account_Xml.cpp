/*
 * Converts an account element's attribute texts to typed answers and back. Nothing is cached: the
 * getters read the attributes again on each call, so they see whatever a setter stored last.
 */
#include "Account/Account_Xml.h"

namespace Softphone::Account
{
Type typeFromText(qor::array_const_ref<char> text) noexcept
{
    if (text.empty() || text == "sip")
        return Type::sip;
    if (text == "xmpp")
        return Type::xmpp;
    if (text == "gsm")
        return Type::gsm;
    if (text == "gv")
        return Type::gv;
    return Type::unknown;
}

qor::array_const_ref<char> typeKey(Type type) noexcept
{
    switch (type) {
    case Type::sip:
        // typeFromText reads the empty text back as SIP, so the two functions have to change
        // together.
        return "";
    case Type::xmpp:
        return "xmpp";
    case Type::gsm:
        return "gsm";
    default:
        return "?";
    }
}

Xml::Xml(Type type) : qor::xml::tree(qor::stable_string::intern("account"))
{
    attributes["type"] = qor::stable_string::intern(typeKey(type));
}

Type Xml::getType() const noexcept
{
    return typeFromText(attributes.get("type").value);
}

bool Xml::isEnabled() const noexcept
{
    return attributes.get("disabled").value != "1";
}

bool Xml::isImported() const noexcept
{
    return attributes.get("import").value == "1";
}

void Xml::setEnabled(bool enabled)
{
    // Enabling stores "0" instead of removing the attribute; isEnabled accepts that because it
    // differs from "1".
    attributes["disabled"] = qor::stable_string::intern(enabled ? "0" : "1");
}

void Xml::setImported(bool imported)
{
    if (imported)
        attributes["import"] = qor::stable_string::intern("1");
    else
        attributes.remove("import");
}
} // namespace Softphone::Account
