// The engine's plain log lines, written as incidents through the dispatcher.
#pragma once

#include "core/qor_array_ref.h"

namespace Logging
{
// One info line with the text as its message.
void log(qor::array_const_ref<char> text);
} // namespace Logging
