// What the STUN tests and benchmarks share: attribute editing in the callers' order, and the receiver's
// FINGERPRINT check that the codec leaves to its callers.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"
#include "core/qor_hash_crc32.h"
#include "protocols/qor_net_stun.h"

#include <cstdint>

namespace qor_test::stun
{
// Adds one attribute, or changes the first of its type, through `set(value offset, value length)`.
template <typename Set>
void edit(qor::array<unsigned char>& attributes, qor::network::stun::attribute_type type, Set&& set)
{
    namespace stun = qor::network::stun;
    const stun::attribute_ref at = stun::find_or_add_attribute(attributes, type);
    const int32_t size = attributes.size();
    set(at.value_offset(), at.length);
    stun::finish_attribute(attributes, at, size);
}

// True when the datagram is one message that ends with a FINGERPRINT holding its CRC-32 XOR 0x5354554E.
inline bool fingerprint_matches(qor::array_const_ref<unsigned char> datagram)
{
    using qor::byte_order::load_be;
    const int32_t size = datagram.size();
    if (size < 28)
        return false;
    const unsigned char* p = datagram.data();
    const unsigned char* last = p + size - 8;
    if (load_be<uint16_t>(p + 2) != size - 20 || load_be<uint16_t>(last) != 0x8028 || load_be<uint16_t>(last + 2) != 4)
        return false;
    qor::hash::crc32::computer crc;
    crc.update(p, uint32_t(size - 8));
    return (crc.finish() ^ 0x5354554Eu) == load_be<uint32_t>(last + 4);
}
} // namespace qor_test::stun
