#include "AudioFiles/OggOpus_Page.h"

#include "core/qor_byte_order.h"
#include "core/qor_hash_crc32.h"

#include <cstring>

namespace OggOpus
{
namespace
{
constexpr int32_t maxLacingValues = 255;
constexpr int32_t checksumAt = 22;
constexpr int32_t lacingCountAt = 26;
} // namespace

int32_t readFully(qor::deserializer& source, qor::array_ref<unsigned char> buffer)
{
    int32_t done = 0;
    while (done < buffer.size()) {
        const int32_t n = source.read(qor::array_ref<unsigned char>(buffer.data() + done, buffer.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

Page::Page()
{
    mHeader.resize(headerSize);
    mLacing.reserve(maxLacingValues);
    start(0);
}

void Page::start(uint32_t sequence)
{
    std::memset(mHeader.data(), 0, size_t(headerSize));
    std::memcpy(mHeader.data(), "OggS", 4);
    qor::byte_order::store_le<uint32_t>(mHeader.data() + 18, sequence);
    // Emptied, their storage kept for the next page.
    mLacing.resize(0);
    mBody.resize(0);
}

uint64_t Page::granulePosition() const noexcept
{
    return qor::byte_order::load_le<uint64_t>(mHeader.data() + 6);
}

void Page::setGranulePosition(uint64_t position) noexcept
{
    qor::byte_order::store_le<uint64_t>(mHeader.data() + 6, position);
}

uint32_t Page::serialNumber() const noexcept
{
    return qor::byte_order::load_le<uint32_t>(mHeader.data() + 14);
}

void Page::setSerialNumber(uint32_t serial) noexcept
{
    qor::byte_order::store_le<uint32_t>(mHeader.data() + 14, serial);
}

uint32_t Page::sequenceNumber() const noexcept
{
    return qor::byte_order::load_le<uint32_t>(mHeader.data() + 18);
}

uint32_t Page::storedChecksum() const noexcept
{
    return qor::byte_order::load_le<uint32_t>(mHeader.data() + checksumAt);
}

bool Page::addPacket(qor::array_const_ref<unsigned char> packet)
{
    const int32_t needed = packet.size() / 255 + 1;
    if (mLacing.size() + needed > maxLacingValues)
        return false;
    const int32_t at = mLacing.size();
    mLacing.resize(at + needed);
    std::memset(mLacing.data() + at, 255, size_t(needed - 1));
    mLacing[at + needed - 1] = static_cast<unsigned char>(packet.size() % 255);
    mBody.append(packet);
    mHeader[lacingCountAt] = static_cast<unsigned char>(mLacing.size());
    return true;
}

uint32_t Page::computeChecksum() noexcept
{
    std::memset(mHeader.data() + checksumAt, 0, 4);
    qor::hash::crc32_ogg::computer crc;
    crc.update(mHeader.data(), uint32_t(mHeader.size()));
    crc.update(mLacing.data(), uint32_t(mLacing.size()));
    crc.update(mBody.data(), uint32_t(mBody.size()));
    return crc.finish();
}

void Page::write(qor::serializer& sink)
{
    qor::byte_order::store_le<uint32_t>(mHeader.data() + checksumAt, computeChecksum());
    sink.write(mHeader);
    sink.write(mLacing);
    sink.write(mBody);
}

bool Page::read(qor::deserializer& source)
{
    if (readFully(source, mHeader) != headerSize)
        return false;
    if (std::memcmp(mHeader.data(), "OggS", 4) != 0)
        return false;
    const uint32_t stored = storedChecksum();
    const int32_t lacingCount = mHeader[lacingCountAt];
    mLacing.resize(lacingCount);
    if (readFully(source, mLacing) != lacingCount)
        return false;
    int32_t bodySize = 0;
    for (const unsigned char value : mLacing)
        bodySize += value;
    mBody.resize(bodySize);
    if (readFully(source, mBody) != bodySize)
        return false;
    const uint32_t computed = computeChecksum();
    qor::byte_order::store_le<uint32_t>(mHeader.data() + checksumAt, stored);
    return computed == stored;
}

bool Page::isOpusHead(qor::array_const_ref<unsigned char> packet) noexcept
{
    return packet.size() >= 19 && std::memcmp(packet.data(), "OpusHead", 8) == 0;
}
} // namespace OggOpus
