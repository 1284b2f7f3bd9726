// Conditions on a value text: alternatives of "|", terms of "&", operators such as "starts:" and "!ends:".
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::Mergeable
{
// An empty condition holds; an operator it does not know passes.
bool matchCondition(qor::array_const_ref<char> condition, qor::array_const_ref<char> value);
} // namespace Softphone::Mergeable
