/*
 * Finds the audio in a CAF file by walking its chunks once, from the constructor. The description
 * must come before the audio chunk, and reaching the latter ends the walk with setAudio, which
 * makes the source valid. On an earlier failure setAudio is not called, so the source stays
 * invalid and reads nothing.
 */
#include "Player/Player_CafFileSource.h"

#include "core/qor_byte_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Player
{
CAFFileSource::CAFFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop) : FileSource(std::move(stream), loop)
{
    readHeader();
}

// A count of 300 is read as 128, 128 and 44. Zero or a negative count succeeds without reading.
bool CAFFileSource::discard(int64_t count)
{
    unsigned char scratch[128];
    while (count > 0) {
        const int32_t step = int32_t(std::min<int64_t>(count, sizeof scratch));
        if (readStream(qor::array_ref<unsigned char>(scratch, step)) != step)
            return false;
        count -= step;
    }
    return true;
}

bool CAFFileSource::readHeader()
{
    unsigned char file[8];
    if (!seekStream(0) || readStream(file) != 8 || std::memcmp(file, "caff", 4) != 0)
        return false;
    bool haveDescription = false;
    // Offset of the current chunk's header, kept by hand; the first one follows the 8-byte file
    // header.
    int64_t at = 8;
    while (true) {
        unsigned char header[12];
        if (readStream(header) != 12)
            return false;
        qor::byte_reader fields(header);
        uint64_t size = 0;
        fields.skip(4);
        fields.u64(size);
        const int64_t chunkSize = int64_t(size);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!haveDescription)
                return false;
            // A size below 4 (-1: not recorded) leaves no audio.
            setAudio(at + 16, chunkSize < 4 ? 0 : chunkSize - 4);
            return true;
        }
        int64_t consumed = 0;
        if (std::memcmp(header, "desc", 4) == 0) {
            unsigned char desc[32];
            if (readStream(desc) != 32)
                return false;
            qor::byte_reader record(desc);
            uint64_t rate = 0;
            record.u64(rate);
            // The rate is stored as the bits of a 64-bit float, so it is reinterpreted, not
            // converted.
            mDescription.sampleRate = std::bit_cast<double>(rate);
            record.u32(mDescription.formatId);
            record.u32(mDescription.formatFlags);
            record.u32(mDescription.bytesPerPacket);
            record.u32(mDescription.framesPerPacket);
            record.u32(mDescription.channelsPerFrame);
            record.u32(mDescription.bitsPerChannel);
            haveDescription = true;
            consumed = 32;
        }
        if (!discard(chunkSize - consumed))
            return false;
        // Taking the larger value keeps the offset equal to the bytes really read: a "desc" size
        // of 20 still advances 44.
        at += 12 + std::max(chunkSize, consumed);
    }
}
} // namespace Player
