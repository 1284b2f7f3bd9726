// Conditions on a value text: alternatives of "|", terms of "&", operators such as "starts:" and "!ends:".
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// An empty condition holds; an operator it does not know passes. Any thread.
bool matchesCondition(qor::array_const_ref<char> condition, qor::array_const_ref<char> value);
// The value digests that "hash" terms have computed in this process, for tests that count them.
int64_t conditionDigestCount() noexcept;
} // namespace Softphone::Provisioning
