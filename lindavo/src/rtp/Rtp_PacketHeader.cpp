/*
 * Parses and builds RTP headers: reading moves one cursor over the fixed fields, the CSRCs and the
 * extension, so its final offset is where the payload starts.
 */
#include "rtp/Rtp_PacketHeader.h"

namespace Rtp::Private
{
bool PacketHeader::read(qor::array_const_ref<unsigned char> datagram) noexcept
{
    qor::byte_reader in(datagram);
    uint8_t first = 0;
    uint8_t second = 0;
    if (!in.u8(first) || (first & 0xC0) != 0x80 || !in.u8(second) || !in.u16(sequence) || !in.u32(timestamp) ||
        !in.u32(ssrc))
        return false;
    padding = (first & 0x20) != 0;
    marker = (second & 0x80) != 0;
    payloadType = second & 0x7F;
    csrcCount = first & 0x0F;
    for (int32_t i = 0; i < csrcCount; ++i)
        if (!in.u32(csrcs[i]))
            return false;
    extension = {};
    if ((first & 0x10) != 0) {
        // The length word counts the 32-bit words behind the profile and itself.
        qor::byte_reader at = in;
        // A second cursor reads the length word while the first stays at the profile, so the
        // extension taken includes both; 2 words give 4 + 4 * 2 = 12 bytes.
        uint16_t words = 0;
        if (!at.skip(2) || !at.u16(words) || !in.take(4 + 4 * int64_t(words), extension))
            return false;
    }
    length = in.offset();
    return !in.empty();
}

void PacketHeader::write(qor::byte_writer& out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                         uint32_t ssrc)
{
    out.u8(0x80).u8((marker ? 0x80 : 0) | (payloadType & 0x7F)).u16(sequence).u32(timestamp).u32(ssrc);
}
} // namespace Rtp::Private
