// The engine's one-argument log line, and the type names of the call-redirection enumerations.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone
{
// One engine log line: the format's first "%{}" placeholder filled with the argument through its filter (for example
// "encode:url"), further placeholders left as written, "%%{" written as "%{". On the engine's main thread.
void logFormatted(qor::array_const_ref<char> format, qor::array_const_ref<char> argument);
} // namespace Softphone
