// The dialable characters of a telephone number text.
#pragma once

#include "qor_array_ref.h"
#include "qor_string.h"

namespace qor::dial_string
{
// A copy of the text that keeps only "0123456789*#,+;", in their order.
string filter(array_const_ref<char> text);
} // namespace qor::dial_string
