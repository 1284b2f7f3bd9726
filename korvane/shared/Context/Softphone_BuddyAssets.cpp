/*
 * Parses an XML file into a local document, then stores its elements one by one in a map that
 * hands out pointers to its own entries, usable while the map stays unchanged.
 */
#include "Context/Softphone_BuddyAssets.h"

namespace Softphone
{
bool BuddyAssets::load(const qor::filesystem2::path& file)
{
    qor::xml::tree document;
    if (!document.load_file(file))
        return false;
    for (qor::xml::tree& element : document.children) {
        if (element.attributes.find_index("uri") < 0)
            element.attributes["uri"] = qor::array_const_ref<char>();
        mAssets.set(element.attributes.get("uri").value, element);
    }
    return true;
}

const qor::xml::tree* BuddyAssets::find(qor::array_const_ref<char> uri) const noexcept
{
    const auto* entry = mAssets.find_entry(uri);
    return entry ? &entry->value : nullptr;
}
} // namespace Softphone
