// Cryptographically strong random bytes for protocol values (transaction identifiers, credentials, nonces).
#pragma once

#include "crypto/qor_random_fortuna.h"

namespace qor::random
{
// Any thread may call it; it serialises on the process generator's lock.
inline void generate(array_ref<unsigned char> bytes)
{
    fortuna::fill(bytes);
}
} // namespace qor::random
