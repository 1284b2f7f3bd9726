// One Ogg page (header, lacing values and body) as the Ogg Opus writer builds it and the player reads it back.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace OggOpus
{
// A page under construction or just read. Used by one thread at a time; owned by the writer or the reader.
class Page
{
public:
    static constexpr int32_t headerSize = 27;
    // Header type bits.
    static constexpr uint8_t beginningOfStream = 0x02;
    static constexpr uint8_t endOfStream = 0x04;

    Page();

    // "OggS", version 0, type 0, granule position 0, serial number 0, the sequence number, checksum 0; no lacing
    // values and no body.
    void start(uint32_t sequence);
    // Appends one packet; false, adding nothing, when its lacing values would take the page past 255.
    bool addPacket(qor::array_const_ref<unsigned char> packet);
    // Fills in the checksum and writes the header, the lacing values and the body, as three writes.
    void write(qor::serializer& sink);
    // Reads one page; true only when it is complete and its checksum matches.
    bool read(qor::deserializer& source);

    uint8_t headerType() const noexcept { return mHeader[5]; }
    void setHeaderType(uint8_t type) noexcept { mHeader[5] = type; }
    uint64_t granulePosition() const noexcept;
    void setGranulePosition(uint64_t position) noexcept;
    uint32_t serialNumber() const noexcept;
    void setSerialNumber(uint32_t serial) noexcept;
    uint32_t sequenceNumber() const noexcept;
    uint32_t storedChecksum() const noexcept;

    qor::array_const_ref<unsigned char> header() const noexcept { return mHeader; }
    qor::array_const_ref<unsigned char> lacingValues() const noexcept { return mLacing; }
    qor::array_const_ref<unsigned char> body() const noexcept { return mBody; }

    // The Ogg CRC of the page with its checksum field zeroed, as it is then stored.
    uint32_t computeChecksum() noexcept;

    // A packet of at least 19 bytes beginning "OpusHead"; its version is not looked at.
    static bool isOpusHead(qor::array_const_ref<unsigned char> packet) noexcept;

private:
    qor::array<unsigned char> mHeader;
    qor::array<unsigned char> mLacing;
    qor::array<unsigned char> mBody;
};

// Reads until the buffer is full or the source has no more; the count read.
int32_t readFully(qor::deserializer& source, qor::array_ref<unsigned char> buffer);
} // namespace OggOpus
