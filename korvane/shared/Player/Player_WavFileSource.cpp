#include "Player/Player_WavFileSource.h"

#include "core/qor_byte_order.h"

#include <cstring>

namespace Player
{
WAVFileSource::WAVFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop) : FileSource(std::move(stream), loop)
{
    readHeader();
}

bool WAVFileSource::readHeader()
{
    unsigned char riff[12];
    if (!seekStream(0) || readStream(riff) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    int64_t at = 12;
    while (true) {
        unsigned char header[8];
        if (!seekStream(at) || readStream(header) != 8)
            return false;
        const uint32_t size = qor::byte_order::load_le<uint32_t>(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            setAudio(at + 8, size);
            return true;
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char format[16];
            if (readStream(format) != 16)
                return false;
            mFormat.formatTag = qor::byte_order::load_le<uint16_t>(format);
            mFormat.channels = qor::byte_order::load_le<uint16_t>(format + 2);
            mFormat.sampleRate = qor::byte_order::load_le<uint32_t>(format + 4);
            mFormat.byteRate = qor::byte_order::load_le<uint32_t>(format + 8);
            mFormat.blockAlign = qor::byte_order::load_le<uint16_t>(format + 12);
            mFormat.bitsPerSample = qor::byte_order::load_le<uint16_t>(format + 14);
            haveFormat = true;
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count.
        at += 8 + int64_t(size) + (size & 1);
    }
}

Duration WAVFileSource::duration()
{
    if (mFormat.byteRate == 0)
        return {0, Duration::unknown};
    return {int64_t(length() / int64_t(mFormat.byteRate)) * 1000, Duration::valid};
}
} // namespace Player
