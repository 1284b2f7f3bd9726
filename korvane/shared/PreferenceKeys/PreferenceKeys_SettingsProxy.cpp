#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"

#include "Mergeable/Mergeable_Merge.h"
#include "Softphone/Softphone_UniqueId.h"

#include <utility>

namespace PreferenceKeys
{
SettingsProxy::SettingsProxy(Settings& settings, qor::stable_string section)
    : mSettings(settings), mSection(std::move(section))
{
}

SettingsProxy::~SettingsProxy() = default;

bool SettingsProxy::save()
{
    for (int32_t i = 0; i < mItems.size(); ++i)
        writeBack(i);
    return mSettings.save();
}

qor::xml::tree& SettingsProxy::itemsElement()
{
    return mSettings.getTree()["proxy"][mSection]["items"];
}

int32_t SettingsProxy::indexOf(qor::array_const_ref<char> id) const noexcept
{
    return indexOfId(mItems, id);
}

qor::xml::tree* SettingsProxy::at(int32_t index) noexcept
{
    ++mGeneration;
    return index >= 0 && index < mItems.size() ? &mItems[index] : nullptr;
}

const qor::xml::tree* SettingsProxy::at(int32_t index) const noexcept
{
    return index >= 0 && index < mItems.size() ? &mItems[index] : nullptr;
}

void SettingsProxy::writeBack(int32_t index)
{
    writeBackItem(mItems, itemsElement().children, index);
}

bool SettingsProxy::applyItem(const qor::xml::tree& element)
{
    if (element.name.view() != "item")
        return false;
    ++mGeneration;
    return applyListItem(mItems, itemsElement().children, element, "item");
}

qor::auto_ptr<qor::xml::tree> SettingsProxy::removeItem(qor::array_const_ref<char> id)
{
    const int32_t index = indexOf(id);
    if (index < 0)
        return {};
    ++mGeneration;
    qor::xml::trees& stored = itemsElement().children;
    if (index < stored.size())
        stored.extract(index);
    return mItems.extract(index);
}

int32_t SettingsProxy::priorityOf(const qor::xml::tree& item) noexcept
{
    int32_t priority = Softphone::Mergeable::Source::byDefault().priority;
    const int32_t index = item.attributes.find_index("priority");
    if (index < item.attributes.size())
        qor::xml::try_get_value(item.attributes.at(index), priority);
    return priority;
}

void SettingsProxy::tagItem(qor::xml::tree& item, const Softphone::Mergeable::Source& source)
{
    if (!item.attributes.get("priority").value.empty())
        return;
    item.attributes["priority"].assign(source.priority);
    item.attributes["source"] = source.name;
}

qor::xml::tree SettingsProxy::copyItem(const qor::xml::tree& element, const Softphone::Mergeable::Source& source)
{
    qor::xml::tree copy;
    Softphone::Mergeable::assignTagged(copy, element, source);
    tagItem(copy, source);
    return copy;
}

bool applyListItem(qor::xml::trees& items, qor::xml::trees& stored, const qor::xml::tree& element,
                   qor::array_const_ref<char> name)
{
    if (element.name.view() != name)
        return false;
    qor::xml::tree incoming = element;
    if (incoming.attributes.get("id").value.empty())
        incoming.attributes["id"] = qor::stable_string(Softphone::makeUniqueId(16));
    const qor::stable_string action = incoming.attributes.get("action").value;
    const int32_t index = indexOfId(items, incoming.attributes.get("id").value);
    if (index < 0) {
        if (action.view() == "remove")
            return false;
        if (incoming.children.get("pos").text.view() == "front") {
            stored.insert(0, incoming);
            items.insert(0, incoming);
        } else {
            stored.add(incoming);
            items.add(std::move(incoming));
        }
        return true;
    }
    if (SettingsProxy::priorityOf(incoming) < SettingsProxy::priorityOf(items[index]))
        return false;
    if (action.view() == "remove") {
        items.extract(index);
        if (index < stored.size())
            stored.extract(index);
        return true;
    }
    if (!action.empty())
        return false;
    Softphone::Mergeable::mergeChildren(items[index], incoming, Softphone::Mergeable::Filter::AllAllowed());
    writeBackItem(items, stored, index);
    return true;
}

int32_t indexOfId(const qor::xml::trees& items, qor::array_const_ref<char> id) noexcept
{
    for (int32_t i = 0; i < items.size(); ++i)
        if (items[i].attributes.get("id").value.view() == id)
            return i;
    return -1;
}

void writeBackItem(const qor::xml::trees& items, qor::xml::trees& stored, int32_t index)
{
    if (index < 0 || index >= items.size())
        return;
    if (index < stored.size())
        stored[index] = items[index];
    else
        stored.add(items[index]);
}
} // namespace PreferenceKeys
