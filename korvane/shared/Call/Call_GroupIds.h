// The ids of call groups the repository makes: four unique characters, "@" and a name.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Call
{
// A new id with the name: "confcall" for a conference, the founder's stream key for a call's own group.
qor::string makeGroupId(qor::array_const_ref<char> name);
// Whether the id was made so with the name.
bool isGroupIdNamed(qor::array_const_ref<char> groupId, qor::array_const_ref<char> name) noexcept;
} // namespace Call
