#include "AudioFiles/OggOpus_Writer.h"

namespace OggOpus
{
namespace
{
qor::array_const_ref<unsigned char> ascii(const char* text)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text),
                                               qor::array_const_ref<char>(text).size());
}

// The little-endian 16- and 32-bit fields of the Opus header packets.
void appendLe(qor::array<unsigned char>& out, uint32_t value, int32_t width)
{
    for (int32_t i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
} // namespace

qor::array<unsigned char> opusHeadPacket(int32_t channels, int32_t rate)
{
    qor::array<unsigned char> packet;
    packet.append(ascii("OpusHead"));
    packet.push_back(1);
    packet.push_back(static_cast<unsigned char>(channels));
    appendLe(packet, 0, 2);
    appendLe(packet, uint32_t(rate), 4);
    appendLe(packet, 0, 2);
    packet.push_back(0);
    return packet;
}

qor::array<unsigned char> opusTagsPacket()
{
    static constexpr const char* vendor = "Tessaron";
    static constexpr const char* comment = "DESCRIPTION=Call Recording";
    qor::array<unsigned char> packet;
    packet.append(ascii("OpusTags"));
    appendLe(packet, uint32_t(ascii(vendor).size()), 4);
    packet.append(ascii(vendor));
    appendLe(packet, 1, 4);
    appendLe(packet, uint32_t(ascii(comment).size()), 4);
    packet.append(ascii(comment));
    return packet;
}

Writer::Writer(qor::serializer& sink, int32_t channels, int32_t rate) : mSink(sink), mSpan(uint64_t(rate))
{
    startPage(0);
    mPage.setHeaderType(Page::beginningOfStream);
    mPage.addPacket(opusHeadPacket(channels, rate));
    mPage.write(mSink);
    startPage(1);
    mPage.addPacket(opusTagsPacket());
    mPage.write(mSink);
    startPage(2);
}

void Writer::startPage(uint32_t sequence)
{
    mPage.start(sequence);
    mPage.setSerialNumber(streamSerialNumber);
}

void Writer::writePacket(uint64_t position, qor::array_const_ref<unsigned char> packet)
{
    if (position - mLastClose >= mSpan) {
        mPage.setGranulePosition(position);
        mPage.write(mSink);
        mLastClose = position;
        startPage(mPage.sequenceNumber() + 1);
    }
    mPage.addPacket(packet);
    mLastPacket = position;
}

void Writer::finish()
{
    mPage.setHeaderType(Page::endOfStream);
    mPage.setGranulePosition(mLastPacket);
    mPage.write(mSink);
}
} // namespace OggOpus
