/*
 * Chooses between same-named XML children by their "lang" attribute, and names microphone kinds. A
 * lookup for the device's language tries the full tag, then its leading part, then the child
 * without a language, and last the caller's default. Collecting the translations skips that choice
 * and keys each text by its language instead.
 */
#include "Softphone/Softphone_Localizable.h"

#include "Softphone/Softphone_LocaleName.h"

namespace Softphone::Localizable
{
namespace
{
const qor::xml::tree* findLanguage(const qor::xml::tree& parent, qor::array_const_ref<char> name,
                                   qor::array_const_ref<char> language)
{
    // An empty language would otherwise match a child without "lang", which text() must consider
    // only after the language variants.
    if (language.empty())
        return nullptr;
    for (const qor::xml::tree& child : parent.children)
        if (child.name.view() == name && child.attributes.get("lang").value.view() == language)
            return &child;
    return nullptr;
}

const qor::xml::tree* findVariant(const qor::xml::tree& parent, qor::array_const_ref<char> name,
                                  qor::array_const_ref<char> language, char cut)
{
    if (const qor::xml::tree* found = findLanguage(parent, name, language))
        return found;
    // Cuts at the first separator only: with '-', "zh-Hant-TW" is retried as "zh", never as
    // "zh-Hant".
    for (int32_t i = 0; i < language.size(); ++i)
        if (language[i] == cut)
            return findLanguage(parent, name, language.slice(0, i));
    return nullptr;
}

Value valueOf(const qor::xml::tree& child, bool localizable)
{
    return {child.text, localizable, child.attributes.get("context").value};
}
} // namespace

Value text(const qor::xml::tree& parent, qor::array_const_ref<char> name, const Value& byDefault)
{
    // The engine language and the device locale are the same user setting on this platform.
    const qor::string language = LocaleName();
    const qor::xml::tree* found = findVariant(parent, name, language, '-');
    if (!found)
        found = findVariant(parent, name, language, '_');
    if (found)
        return valueOf(*found, found->attributes.get("localizable").value.view() == "1");
    // The flag's default flips here: without a "localizable" attribute this child counts as a
    // translation key, while a language variant does so only with an explicit "1".
    for (const qor::xml::tree& child : parent.children)
        if (child.name.view() == name && child.attributes.get("lang").value.empty())
            return valueOf(child, child.attributes.get("localizable").value.view() != "0");
    return byDefault;
}

qor::array_map<qor::string, qor::string> translations(const qor::xml::tree& parent, qor::array_const_ref<char> name)
{
    qor::array_map<qor::string, qor::string> out;
    for (const qor::xml::tree& child : parent.children) {
        if (child.name.view() != name)
            continue;
        // The index tells a missing "lang", which keeps the key "_default_override", from an empty
        // one, which gives an empty key.
        const int32_t lang = child.attributes.find_index("lang");
        qor::array_const_ref<char> key = "_default_override";
        if (lang < child.attributes.size())
            key = child.attributes.at(lang).value.view() == "en" ? qor::array_const_ref<char>("_default")
                                                                 : child.attributes.at(lang).value.view();
        out.set(key, qor::string(child.text));
    }
    return out;
}
} // namespace Softphone::Localizable

namespace Softphone::Microphone
{
qor::array_const_ref<char> typeName(uint32_t type) noexcept
{
    // Compares the whole value, not single bits, so a combined mask such as 6 gives "<invalid>".
    switch (type) {
    case Unknown:
        return "Unknown";
    case Physical:
        return "Physical";
    case Simulated:
        return "Simulated";
    default:
        return "<invalid>";
    }
}
} // namespace Softphone::Microphone
