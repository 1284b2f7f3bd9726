// Settings-backed item lists: owned item trees that mirror "proxy" / section / "items" of the settings document.
#pragma once

#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_noncopyable.h"
#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace PreferenceKeys
{
// A list of items that mirrors "proxy" / section / "items" of the settings document. Item i of the list is always child
// i of the items element; both change together. Runs on the engine's loop thread; its user owns it (the quick-dial
// storage is one), and the settings document outlives it.
class SettingsProxy : qor::noncopyable
{
public:
    SettingsProxy(Settings& settings, qor::stable_string section);
    virtual ~SettingsProxy();

    // Writes every item over its stored child, then saves the settings document.
    virtual bool save();

    // "proxy" / section / "items" of the document, each created when missing.
    qor::xml::tree& itemsElement();
    // The index of the item whose "id" equals the text byte for byte, or -1.
    int32_t indexOf(qor::array_const_ref<char> id) const noexcept;
    int32_t size() const noexcept { return mItems.size(); }
    // Null out of range. The mutable form counts as a change of the items.
    qor::xml::tree* at(int32_t index) noexcept;
    const qor::xml::tree* at(int32_t index) const noexcept;
    // The stored child at the index becomes a copy of the item there.
    void writeBack(int32_t index);

    // Adds, merges or removes one "item" by its "id" (a missing one is made); false when refused: another
    // element name, a removal of an unknown id, a lower priority than the item's, or an "action" other than
    // "remove" on a known item. A new item goes first when its "pos" reads "front".
    bool applyItem(const qor::xml::tree& element);
    // The item with the id, taken out of the list and the document; null when none has it.
    qor::auto_ptr<qor::xml::tree> removeItem(qor::array_const_ref<char> id);

    // The "priority" attribute as a whole decimal, else that of the source "default".
    static int32_t priorityOf(const qor::xml::tree& item) noexcept;
    // An item without a priority gets the source's "priority" and "source".
    static void tagItem(qor::xml::tree& item, const Softphone::Mergeable::Source& source);
    // A copy whose untagged children and whose item itself carry the source.
    static qor::xml::tree copyItem(const qor::xml::tree& element, const Softphone::Mergeable::Source& source);

    // Moves on with every change of the items, so that what is derived from them can tell it is stale.
    uint64_t generation() const noexcept { return mGeneration; }

protected:
    Settings& mSettings;
    const qor::stable_string mSection;
    qor::xml::trees mItems;
    uint64_t mGeneration = 0;
};

// The index of the first item whose "id" equals the text byte for byte, or -1.
int32_t indexOfId(const qor::xml::trees& items, qor::array_const_ref<char> id) noexcept;
// The stored child at the index becomes a copy of the item there (appended when the stored list is shorter).
void writeBackItem(const qor::xml::trees& items, qor::xml::trees& stored, int32_t index);
// Adds, merges or removes one element of the name by its "id" (a missing one is made) in a list and the stored
// children that mirror it index by index, as SettingsProxy::applyItem does for its items.
bool applyListItem(qor::xml::trees& items, qor::xml::trees& stored, const qor::xml::tree& element,
                   qor::array_const_ref<char> name);
} // namespace PreferenceKeys
