// The lookup3 "hashlittle" hash: fast, non-cryptographic, used to spread texts over buckets.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::hash
{
// Little-endian lookup3 of the bytes; never reads outside the view.
uint32_t lookup3(array_const_ref<unsigned char> bytes, uint32_t seed) noexcept;
} // namespace qor::hash
