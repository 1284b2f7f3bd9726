// The files embedded in the engine at build time, found by file name.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::Resources
{
// The file's bytes; empty when no embedded file has the name.
qor::array_const_ref<char> embedded(qor::array_const_ref<char> name) noexcept;
} // namespace Softphone::Resources
