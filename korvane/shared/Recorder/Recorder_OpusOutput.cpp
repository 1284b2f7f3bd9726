/*
 * Packs the source's 16-bit samples into fixed-size Opus packets and passes them to an Ogg writer
 * over the sink. The base class's writer thread calls the drain, which encodes a frame only once
 * it is full. A partly filled frame stays in the member buffer, so the next drain carries on where
 * this one stopped.
 */
#include "Recorder/Recorder_Output.h"

#include "core/qor_incident.h"
#include "core/qor_wipe.h"

#include <opus.h>

#include <bit>
#include <cstring>

namespace Recorder
{
namespace
{
constexpr int32_t opusRate = 48000;
constexpr int32_t packetCapacity = 512;

// Gives the writer member its reference during initialisation; a null sink raises here, before an
// encoder exists that would need freeing.
qor::serializer& required(qor::serializer* sink)
{
    qor::throw_general_exception_if(!sink, "An Opus output needs a sink", QOR_LOCATION);
    return *sink;
}
} // namespace

OpusOutput::OpusOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink, int32_t bitrate)
    : FileOutput(std::move(sink)), mChannels(channels), mWriter(required(this->sink()), channels, opusRate)
{
    mBuffer.resize(mChannels * frameSamples);
    int error = OPUS_OK;
    mEncoder = opus_encoder_create(opusRate, mChannels, OPUS_APPLICATION_VOIP, &error);
    qor::throw_general_exception_if(!mEncoder, "opus_encoder_create failed", QOR_LOCATION);
    // A refused value leaves the library's own.
    opus_encoder_ctl(mEncoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(mEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(mEncoder, OPUS_SET_VBR(0));
}

OpusOutput::~OpusOutput()
{
    // The thread's last drain still uses the encoder, buffer and writer, so it has to end before
    // they go.
    beginDestruction();
    opus_encoder_destroy(mEncoder);
    qor::hidden::wipe(mBuffer.data(), size_t(mBuffer.size()) * sizeof(int16_t));
    // The last page; a disk that refuses it leaves the pages before, which readers take up to there.
    guarded("Recorder::Output::~Output", [this] { mWriter.finish(); });
}

int32_t OpusOutput::drain()
{
    static_assert(std::endian::native == std::endian::little, "the mixer's bytes are read as samples in place");
    qor::deserializer* from = source();
    if (!from || !sink())
        return -1;
    // Counts all channels: two give 1920 samples, or 3840 bytes when the buffer is empty.
    const int32_t capacity = mChannels * frameSamples;
    unsigned char packet[packetCapacity];
    int32_t total = 0;
    for (;;) {
        while (mFill < capacity) {
            const int32_t got = from->read(qor::array_ref<unsigned char>(
                reinterpret_cast<unsigned char*>(mBuffer.data() + mFill), (capacity - mFill) * 2));
            if (got < 1)
                break;
            mFill += got / 2;
            total += got / 2;
        }
        if (mFill < capacity)
            break;
        // The library wants the frame size per channel, hence 960 even for stereo. The writer's
        // position is per channel too: the third stereo packet goes in at 3840 / 2 = 1920.
        const int32_t size = opus_encode(mEncoder, mBuffer.data(), frameSamples, packet, packetCapacity);
        // A packet that fails to encode leaves its gap in the timeline.
        if (size > 0)
            mWriter.writePacket(mEncoded / uint64_t(mChannels), qor::array_const_ref<unsigned char>(packet, size));
        mEncoded += uint64_t(mFill);
        mFill = 0;
        qor::hidden::wipe(packet, sizeof packet);
    }
    qor::hidden::wipe(packet, sizeof packet);
    return total;
}
} // namespace Recorder
