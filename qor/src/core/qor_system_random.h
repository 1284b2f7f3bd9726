// The operating system's cryptographic random generator: the entropy source of the process generator and the
// numbers of the temporary file names.
#pragma once

#include "core/qor_array_ref.h"

namespace qor::random
{
// Not locked: its owner serialises the calls.
class system_source
{
public:
    // Fills the whole range. A failure of the system generator raises general_exception with the
    // text "getrandom()"; the range is then not fully random and must not be used.
    void fill(array_ref<unsigned char> bytes);
};
} // namespace qor::random
