// Fuzzes the provisioned lists: the input is an XML document whose children are applied in order as provisioned dial
// actions to a dial-action storage and as action-button items to a list with its stored mirror. After each element
// the items and the stored elements have the same ids in the same order, a refused element changes nothing, and a
// removal never adds.
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "Provisioning/Provisioning_DialActionStorage.h"

#include <cstdint>
#include <string>

namespace
{
bool sameIds(const qor::xml::trees& items, const qor::xml::trees& stored)
{
    if (items.size() != stored.size())
        return false;
    for (int32_t i = 0; i < items.size(); ++i)
        if (items[i].attributes.get("id").value != stored[i].attributes.get("id").value)
            return false;
    return true;
}

bool isRemoval(const qor::xml::tree& element)
{
    return element.attributes.get("action").value == qor::array_const_ref<char>("remove");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    qor::xml::tree document;
    if (!document.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size))))
        return 0;
    const qor::test::temp_folder folder;
    qor::filesystem2::path where;
    where.parse_utf8(folder.root().string().c_str());
    Softphone::DialAction::ProvisionedStorage actions(where);
    actions.onLoaded(false);
    qor::xml::trees items;
    qor::xml::trees stored;
    for (const qor::xml::tree& element : document.children) {
        const int32_t before = actions.count();
        const bool applied = actions.apply(element);
        QOR_FUZZ_CHECK(applied || actions.count() == before);
        QOR_FUZZ_CHECK(!isRemoval(element) || actions.count() <= before);
        for (int32_t i = 0; i < actions.count(); ++i) {
            actions.rewriter(actions.itemAt(i).attributes.get("id").value);
            Softphone::DialAction::displayName(actions.itemAt(i));
        }
        actions.entries();

        const qor::xml::trees itemsBefore = items;
        const qor::xml::trees storedBefore = stored;
        qor::xml::tree asItem = element;
        asItem.name = qor::stable_string::intern("item");
        if (!PreferenceKeys::applyListItem(items, stored, asItem, "item")) {
            QOR_FUZZ_CHECK(items == itemsBefore);
            QOR_FUZZ_CHECK(stored == storedBefore);
        }
        QOR_FUZZ_CHECK(sameIds(items, stored));
        QOR_FUZZ_CHECK(!isRemoval(asItem) || items.size() <= itemsBefore.size());
    }
    int32_t index = 0;
    for (const qor::xml::tree& item : actions.getTree().children.get("items").children) {
        QOR_FUZZ_CHECK(index < actions.count());
        QOR_FUZZ_CHECK(item.attributes.get("id").value == actions.itemAt(index++).attributes.get("id").value);
    }
    QOR_FUZZ_CHECK(index == actions.count());
    return 0;
}
