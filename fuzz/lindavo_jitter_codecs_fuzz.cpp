// Fuzzes the audio receive path. Records of the input either drive one stream decoder (PCMU, then Opus),
// whose packets carry chosen sequence numbers, timestamps, sources and payloads, interleaved with device reads
// of chosen sizes and resets; or hand a payload to every codec's decoder for sizing, decoding, FEC and
// concealment. Decoders write exactly the samples they announce, the jitter queue never passes its cap and a
// read never returns more than it was asked for.
#include "qor_fuzz_support.h"

#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_CodecBasic.h"

#include <cstdint>
#include <vector>

namespace
{
// Splits inputs by the first byte's remainder by 3: 0 gives the rest as one payload to a new
// decoder of each listed codec, 1 and 2 drive a single stream decoder with identifier 0 or 103. In
// a stream the decoder and its clock last for the whole input, so packets, reads and resets act on
// what earlier records left. Input hands out the bytes, and failed ends the run when a limit is
// broken.
[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

struct Input
{
    const uint8_t* data;
    size_t size;

    bool empty() const noexcept { return size == 0; }
    // Reads big-endian and stops at the end of the input: two bytes asked with only 0x12 left give
    // 0x12, and an empty input gives 0.
    uint32_t take(int bytes) noexcept
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes && size > 0; ++i, ++data, --size)
            value = value << 8 | *data;
        return value;
    }
    std::vector<unsigned char> bytes(size_t count)
    {
        count = std::min(count, size);
        std::vector<unsigned char> out(data, data + count);
        data += count;
        size -= count;
        return out;
    }
};

const int32_t identifiers[] = {0, 3, 8, 9, 18, 102, 103, 107};

void decodeEverywhere(const std::vector<unsigned char>& payload, int32_t concealCount)
{
    for (int32_t identifier : identifiers) {
        Rtp::CodecOptions options;
        // The parity of concealCount also sets the codec options: an odd count gives identifier
        // 102 a packet time of 30 and turns octet alignment off.
        options.packetTime = identifier == 102 && concealCount % 2 ? 30 : 20;
        options.amrwbOctetAligned = concealCount % 2 == 0;
        qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(identifier);
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info->createDecoder(options);
        const int32_t length = int32_t(payload.size());
        const int32_t n = decoder->decodedSampleCount(payload.data(), length);
        if (n < 0 || n > 48000)
            failed("decodedSampleCount out of range");
        if (n > 0) {
            // The buffer holds exactly the announced count, so a decoder that writes more runs off
            // the allocation, where a memory checker can see it. The range test above must come
            // first, as a negative count would turn into a huge size here.
            std::vector<int16_t> samples(static_cast<size_t>(n));
            decoder->decode(samples.data(), payload.data(), length);
        }
        const int32_t fec = decoder->fecSampleCount(payload.data(), length);
        if (fec > 0) {
            std::vector<int16_t> samples(static_cast<size_t>(fec));
            decoder->decodeFec(samples.data(), payload.data(), length);
        }
        if (concealCount > 0) {
            std::vector<int16_t> samples(static_cast<size_t>(concealCount));
            decoder->conceal(samples.data(), concealCount);
        }
    }
}

void driveStream(Input& in, int32_t identifier)
{
    Rtp::CodecOptions options;
    qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(identifier);
    Rtp::Private::AudioIo::DecoderBasic decoder(nullptr, info->clockRate(), info->sampleRate(options), {20, 400},
                                                info->createDecoder(options));
    uint64_t ntp = 0xE000000000000000ull;
    std::vector<int16_t> out;
    while (!in.empty()) {
        const uint32_t op = in.take(1);
        // Of the 256 values, 160 write a packet, 88 read and 8 reset, so the queue has time to
        // fill between resets.
        if (op < 0xA0) {
            const uint32_t sequence = in.take(2);
            const uint32_t timestamp = in.take(4);
            const uint32_t ssrc = in.take(1);
            const std::vector<unsigned char> payload = in.bytes(in.take(1));
            ntp += uint64_t(in.take(1)) << 24;
            decoder.packetSinkWrite(sequence, timestamp, ssrc,
                                    qor::array_const_ref<unsigned char>(payload.data(), int32_t(payload.size())), ntp);
            if (decoder.jitterBuffer().packetCount() > Rtp::AdaptiveJitterBuffer::maximumPacketCount)
                failed("jitter queue past its cap");
        } else if (op < 0xF8) {
            const int32_t count = int32_t(in.take(2) % 4000);
            const int32_t minimum = int32_t(in.take(2) % 4000);
            out.assign(size_t(count), 0);
            // In NTP's 32.32 fixed point this is 20/1024 of a second, about 19.5 ms per read. A
            // written packet adds its byte in 256ths of a second, so 128 means half a second.
            ntp += uint64_t(20) << 32 >> 10;
            if (decoder.audioDataSourceRead(0, out.data(), count, minimum, ntp) > count)
                failed("read past its count");
        } else {
            decoder.audioDataSourceReset();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const uint32_t mode = in.take(1);
    if (mode % 3 == 0) {
        // Taken in a statement of its own, before the payload uses up the rest of the input. It
        // ranges from 0 to 1999, and 0 skips concealment.
        const int32_t concealCount = int32_t(in.take(2) % 2000);
        decodeEverywhere(in.bytes(in.size), concealCount);
    } else {
        driveStream(in, mode % 3 == 1 ? 0 : 103);
    }
    return 0;
}
