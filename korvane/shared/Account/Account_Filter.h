// The filter that limits an account's merges by a provisioned rule element.
#pragma once

#include "Mergeable/Mergeable_Merge.h"

namespace Softphone::Account::Filter
{
// A merge filter made from a provisioned rule element. Children of the rule element are named after keys and may carry
// "condition", "negate" and "allow"; the element's own "allow" "0" refuses every key it does not let through. Runs on
// the engine's loop thread; owned by the factory's customisation of its type, or by the merge that made it.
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
