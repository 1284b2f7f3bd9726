#include "Context/Softphone_Context.h"

#include "Mergeable/Mergeable_Condition.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"

namespace Softphone
{
namespace
{
constexpr qor::array_const_ref<char> addonsReference = "/addons:";
constexpr qor::array_const_ref<char> prefKeysReference = "/prefKeys:";

bool startsWith(qor::array_const_ref<char> text, qor::array_const_ref<char> prefix) noexcept
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

bool hasAttribute(const qor::xml::tree& element, qor::array_const_ref<char> name) noexcept
{
    return element.attributes.find_index(name) < element.attributes.size();
}

qor::string joined(const qor::array<qor::string>& parts)
{
    qor::string out;
    for (int32_t index = 0; index < parts.size(); ++index) {
        if (index > 0)
            out.push_back(',');
        out.append(parts[index]);
    }
    return out;
}

// The list value after an "add" or "remove" of the item: the current text when nothing changes.
qor::string editedList(qor::array_const_ref<char> current, qor::array_const_ref<char> item, bool add)
{
    qor::array<qor::string> parts = qor::split(current, ",", -1, true);
    int32_t found = 0;
    for (int32_t index = parts.size(); index-- > 0;)
        if (parts[index] == item) {
            ++found;
            if (!add)
                parts.erase(index);
        }
    if (add == (found > 0))
        return qor::string(current);
    if (add)
        parts.push_back(qor::string(item));
    return joined(parts);
}

// Each child element of the source replaces the content of the same-named child of the add-on's extra element.
void copyExtraElements(PreferenceKeys::Settings& settings, qor::array_const_ref<char> name,
                       const qor::xml::tree& source)
{
    if (source.children.empty())
        return;
    qor::xml::tree& extra = settings.addonExtra(name);
    for (const qor::xml::tree& child : source.children)
        extra[child.name] = child;
}
} // namespace

bool Context::provisionedConditionHolds(const qor::xml::tree& element, qor::array_const_ref<char> reference)
{
    if (!hasAttribute(element, "condition"))
        return true;
    const bool matches = Provisioning::matchesCondition(element.attributes.get("condition").value, reference);
    const qor::array_const_ref<char> negate = element.attributes.get("negate").value;
    return !negate.empty() && negate != "0" ? !matches : matches;
}

void Context::updateAllowedExternalKeys(const qor::xml::tree& document)
{
    mAllowedExternalKeys = qor::split(document.children.get("allowedExternalKeys").text, ",", -1, true);
}

bool Context::isAllowedExternalKey(qor::array_const_ref<char> name) const noexcept
{
    for (const qor::string& allowed : mAllowedExternalKeys)
        if (allowed == name)
            return true;
    return false;
}

void Context::applyProvisioningDefaults(const qor::xml::tree& document)
{
    applyPrefKeyDefaults(document.children.get("prefKeys"));
    applyAddonDefaults(document.children.get("addons"));
    applyRewriterDefaults(getNumberRewriter(), document.children.get("rewriting"));
    applyRewriterDefaults(getCountryCodeRewriter(), document.children.get("ccRewriting"));
    applyRewriterDefaults(getIncomingCallRewriter(), document.children.get("incomingCallRewriter"));
}

void Context::applyProvisioningModifications(const qor::xml::tree& modifications, bool externalOnly)
{
    applyPrefKeyModifications(modifications.children.get("prefKeys"), externalOnly);
    applyAddonModifications(modifications.children.get("addons"));
    applyRewriterModifications(getNumberRewriter(), modifications.children.get("rewriting"));
    applyRewriterModifications(getCountryCodeRewriter(), modifications.children.get("ccRewriting"));
    applyRewriterModifications(getIncomingCallRewriter(), modifications.children.get("incomingCallRewriter"));
}

void Context::applyPrefKeyDefaults(const qor::xml::tree& section)
{
    if (!mSettings)
        return;
    for (const qor::xml::tree& prop : section.children) {
        if (prop.name != "prop")
            continue;
        if (PreferenceKeys::BasicKey* key = mSettings->findKey(prop.attributes.get("name").value))
            key->setDefault(prop.attributes.get("default").value);
    }
}

void Context::applyAddonDefaults(const qor::xml::tree& section)
{
    if (!mSettings)
        return;
    for (const qor::xml::tree& prop : section.children) {
        if (prop.name != "prop")
            continue;
        const qor::array_const_ref<char> name = prop.attributes.get("name").value;
        mSettings->setAddonEnabled(name, prop.attributes.get("default").value == "1");
        copyExtraElements(*mSettings, name, prop);
    }
}

void Context::applyPrefKeyModifications(const qor::xml::tree& section, bool externalOnly)
{
    if (!mSettings)
        return;
    for (const qor::xml::tree& entry : section.children) {
        // The provisioning document never changes a key the external source owns, and that source nothing else.
        if (isAllowedExternalKey(entry.name) != externalOnly)
            continue;
        PreferenceKeys::BasicKey* key = mSettings->findKey(entry.name);
        if (!key)
            continue;
        const qor::stable_string current = key->getString();
        qor::stable_string reference = current;
        if (hasAttribute(entry, "ref")) {
            const qor::array_const_ref<char> ref = entry.attributes.get("ref").value;
            if (startsWith(ref, addonsReference))
                reference = qor::stable_string::intern(
                    mSettings->isAddonEnabled(ref.slice(addonsReference.size())) ? "1" : "0");
            else if (const PreferenceKeys::BasicKey* referenced = mSettings->findKey(ref))
                reference = referenced->getDefault();
        }
        if (!provisionedConditionHolds(entry, reference))
            continue;
        const qor::array_const_ref<char> action = entry.attributes.get("action").value;
        // Only a list edit makes a new text; a plain value is set from the document as it stands.
        qor::string edited;
        qor::array_const_ref<char> next = entry.text;
        if (action == "remove" || action == "add") {
            edited = editedList(current, entry.text, action == "add");
            next = edited;
        }
        if (next == qor::array_const_ref<char>(current))
            continue;
        key->setString(next);
        if (key->isReadOnly())
            key->setDefault(next);
    }
}

void Context::applyAddonModifications(const qor::xml::tree& section)
{
    if (!mSettings)
        return;
    for (const qor::xml::tree& entry : section.children) {
        const qor::array_const_ref<char> name = entry.name;
        if (!startsWith(name, "addon."))
            continue;
        qor::stable_string reference = qor::stable_string::intern(mSettings->isAddonEnabled(name) ? "1" : "0");
        if (hasAttribute(entry, "ref")) {
            const qor::array_const_ref<char> ref = entry.attributes.get("ref").value;
            if (startsWith(ref, prefKeysReference)) {
                if (const PreferenceKeys::BasicKey* key = mSettings->findKey(ref.slice(prefKeysReference.size())))
                    reference = key->getDefault();
            } else {
                reference = qor::stable_string::intern(mSettings->isAddonEnabled(ref) ? "1" : "0");
            }
        }
        if (!provisionedConditionHolds(entry, reference))
            continue;
        const bool on = entry.attributes.get("enabled").value == "1";
        if (hasAttribute(entry, "expires")) {
            int32_t expires = 0;
            if (!qor::parse_int32(expires, entry.attributes.get("expires").value))
                expires = 0;
            mSettings->setAddonEnabled(name, on, expires);
        } else {
            mSettings->setAddonEnabled(name, on);
        }
        copyExtraElements(*mSettings, name, entry);
    }
}

bool Context::applyExternalModifications(const qor::xml::tree& document)
{
    if (!canApplySettingsDocument())
        return false;
    applyProvisionedLists(document, true);
    applyPrefKeyModifications(document.children.get("modifications").children.get("prefKeys"), true);
    return true;
}
} // namespace Softphone
