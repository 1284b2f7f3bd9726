// The text forms that SIP header values share, for the agent's readers of names, parameters and reasons.
#pragma once

#include "core/qor_array_ref.h"

namespace Sip
{
// One pair of matching double or single quotes around a text of at least two characters goes.
qor::array_const_ref<char> withoutQuotes(qor::array_const_ref<char> text) noexcept;
} // namespace Sip
