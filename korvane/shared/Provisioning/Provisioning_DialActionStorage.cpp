#include "Provisioning/Provisioning_DialActionStorage.h"

#include "Mergeable/Mergeable_Merge.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"

#include <utility>

namespace Softphone::DialAction
{
int32_t priority(const qor::xml::tree& element) noexcept
{
    return PreferenceKeys::SettingsProxy::priorityOf(element);
}

qor::auto_ptr<NumberRewriting::Rewriter> makeRewriter(const qor::xml::tree& element)
{
    qor::auto_ptr<NumberRewriting::Rewriter> rewriter(new NumberRewriting::Rewriter);
    rewriter->load(element.children.get("rewriting"));
    return rewriter;
}

qor::stable_string displayName(const qor::xml::tree& element)
{
    return Mergeable::localizedText(element, "displayName");
}

ProvisionedStorage::ProvisionedStorage(const qor::filesystem2::path& dataFolder)
    : ::Storage::Typed<qor::xml::tree>(dataFolder / u"dialActions.xml", qor::stable_string::intern("dialActions"))
{
}

ProvisionedStorage::~ProvisionedStorage() = default;

void ProvisionedStorage::onLoaded(bool)
{
    mItems.clear();
    for (const qor::xml::tree& child : itemsElement().children)
        mItems.add(PreferenceKeys::SettingsProxy::copyItem(child, Mergeable::Source::legacy()));
    remakeRewriters();
}

bool ProvisionedStorage::apply(const qor::xml::tree& element)
{
    if (!PreferenceKeys::applyListItem(mItems, itemsElement().children, element, "dialAction"))
        return false;
    remakeRewriters();
    return true;
}

bool ProvisionedStorage::save()
{
    for (int32_t i = 0; i < mItems.size(); ++i)
        PreferenceKeys::writeBackItem(mItems, itemsElement().children, i);
    return ::Storage::Typed<qor::xml::tree>::save();
}

qor::array<Storage::Entry> ProvisionedStorage::entries() const
{
    qor::array<Entry> out;
    for (const qor::xml::tree& item : mItems)
        out.push_back({qor::string(Mergeable::nodeId(item)), qor::string(displayName(item)),
                       qor::string(item.children.get("condition").text)});
    return out;
}

bool ProvisionedStorage::isNamedByRewritingRules(qor::array_const_ref<char> action) const
{
    for (const qor::auto_ptr<NumberRewriting::Rewriter>& rewriter : mRewriters)
        for (const NumberRewriting::Rewriter::Rule& rule : rewriter->rules())
            for (const NumberRewriting::Rewriter::Action& step : rule.actions)
                if (step.type == NumberRewriting::Rewriter::overrideDialAction && step.param == action)
                    return true;
    return false;
}

const NumberRewriting::Rewriter* ProvisionedStorage::rewriter(qor::array_const_ref<char> id) const
{
    const int32_t index = indexOf(id);
    return index < 0 ? nullptr : mRewriters[index].get();
}

const qor::xml::tree* ProvisionedStorage::find(qor::array_const_ref<char> id) const noexcept
{
    const int32_t index = indexOf(id);
    return index < 0 ? nullptr : &mItems[index];
}

int32_t ProvisionedStorage::indexOf(qor::array_const_ref<char> id) const noexcept
{
    return PreferenceKeys::indexOfId(mItems, id);
}

qor::xml::tree& ProvisionedStorage::itemsElement()
{
    return mTree["items"];
}

void ProvisionedStorage::remakeRewriters()
{
    mRewriters.clear();
    for (const qor::xml::tree& item : mItems)
        mRewriters.push_back(makeRewriter(item));
}
} // namespace Softphone::DialAction
