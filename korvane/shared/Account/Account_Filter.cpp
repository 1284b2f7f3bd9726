#include "Account/Account_Filter.h"

#include "Mergeable/Mergeable_Condition.h"

namespace Softphone::Account::Filter
{
qor::auto_ptr<Mergeable::Filter::Base> RuleBased::clone() const
{
    return qor::auto_ptr<Mergeable::Filter::Base>(new RuleBased(mRules));
}

bool RuleBased::allows(const qor::xml::tree& node) const
{
    const bool byDefault = mRules.attributes.get("allow").value.view() != "0";
    const int32_t index = mRules.children.find_next(node.name, -1);
    if (index < 0)
        return byDefault;
    const qor::xml::tree& rule = mRules.children[index];
    bool match = true;
    if (rule.attributes.find_index("condition") < rule.attributes.size())
        match = Provisioning::matchesCondition(rule.attributes.get("condition").value, node.text);
    if (rule.attributes.get("negate").value.view() == "1")
        match = !match;
    if (!match)
        return byDefault;
    return rule.attributes.get("allow").value.view() != "0";
}
} // namespace Softphone::Account::Filter
