// The RTP header: the fixed part, the CSRCs and the extension, read from a datagram and written before a payload.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_byte_reader.h"

#include <cstdint>

namespace Rtp::Private
{
// One packet's header as it travels. Plain data for any thread; the extension views the datagram it was read
// from, which its reader keeps.
struct PacketHeader
{
    bool padding = false;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int32_t csrcCount = 0;
    uint32_t csrcs[15] = {};
    // The extension with its profile and length word in front; empty without one.
    qor::array_const_ref<unsigned char> extension;
    // The bytes in front of the payload.
    int32_t length = 0;

    // Version 2, with the whole header inside the datagram and at least one payload byte behind it; false
    // otherwise, with the fields unspecified.
    bool read(qor::array_const_ref<unsigned char> datagram) noexcept;
    // The fixed header of a packet without CSRCs, extension or padding.
    static void write(qor::byte_writer& out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc);
};
} // namespace Rtp::Private
