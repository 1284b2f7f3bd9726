#include "PreferenceKeys/PreferenceKeys_ProvisionedValue.h"

namespace PreferenceKeys
{
bool readProvisionedValue(const qor::xml::tree& document, qor::array_const_ref<char> key, qor::string& out)
{
    if (const qor::xml::tree* modified = document.children.find_path("modifications", "prefKeys")) {
        const int32_t index = modified->children.find_next(key, -1);
        if (index >= 0) {
            out = modified->children[index].text;
            return true;
        }
    }
    const int32_t keys = document.children.find_next("prefKeys", -1);
    if (keys < 0)
        return false;
    for (const qor::xml::tree& prop : document.children[keys].children) {
        if (prop.name != qor::array_const_ref<char>("prop") || prop.attributes.get("name").value != key)
            continue;
        const int32_t at = prop.attributes.find_index("default");
        if (at == prop.attributes.size())
            return false;
        out = prop.attributes.at(at).value;
        return true;
    }
    return false;
}
} // namespace PreferenceKeys
