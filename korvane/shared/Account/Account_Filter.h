// The filter that limits an account's merges by a provisioned rule element.
#pragma once

#include "Mergeable/Mergeable_Merge.h"

namespace Softphone::Account::Filter
{
// Children of the rule element are named after keys and may carry "condition", "negate" and "allow"; the
// element's own "allow" "0" refuses every key it does not let through.
class RuleBased final : public Mergeable::Filter::Base
{
public:
    explicit RuleBased(const qor::xml::tree& rules) : mRules(rules) {}
    qor::auto_ptr<Mergeable::Filter::Base> clone() const override;
    bool allows(const qor::xml::tree& node) const override;

private:
    qor::xml::tree mRules;
};
} // namespace Softphone::Account::Filter
