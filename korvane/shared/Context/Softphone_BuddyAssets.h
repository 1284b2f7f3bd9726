// The buddy assets the provider ships in "buddyassets.xml": one element per address, found by its "uri".
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
// Filled once while the engine starts and only read afterwards, on the main thread; the engine context owns it.
class BuddyAssets
{
public:
    // Every child element of the file's root by its "uri" (an element without one gets an empty "uri" and the
    // empty key; of two with one "uri" the later stays). False when the file does not read or parse: the map
    // then stays as it was.
    bool load(const qor::filesystem2::path& file);

    int32_t size() const noexcept { return mAssets.size(); }
    // The element stored under the address, or null.
    const qor::xml::tree* find(qor::array_const_ref<char> uri) const noexcept;
    // Sorted by address, bytewise, the shorter first on equal prefixes.
    const qor::array_map<qor::string, qor::xml::tree>& entries() const noexcept { return mAssets; }

private:
    qor::array_map<qor::string, qor::xml::tree> mAssets;
};
} // namespace Softphone
