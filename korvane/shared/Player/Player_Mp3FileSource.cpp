/*
 * Finds where the MPEG audio of a stream begins and what format it has, by decoding one frame from
 * a 4096-byte probe behind the ID3 tag. The constructor does this through readHeader(), which does
 * not set the audio range when no frame decodes; open() gives null for a source that is not valid.
 * duration() works apart from this: on each call it looks for a length stated in the tag and
 * otherwise reckons one from the byte count and the first frame's bit rate.
 */
#include "Player/Player_Mp3FileSource.h"

#include "Player/Player_Mp3Decoder.h"
#include "core/qor_array.h"
#include "core/qor_byte_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Player
{
namespace
{
constexpr int32_t probeSize = 4096;
constexpr int32_t tagWindow = 2048;

// Seven bits of each of four bytes, the most significant first.
int64_t synchsafe(const unsigned char* p)
{
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
    return int64_t(p[0] & 0x7F) << 21 | int64_t(p[1] & 0x7F) << 14 | int64_t(p[2] & 0x7F) << 7 | int64_t(p[3] & 0x7F);
}

bool isTag(const unsigned char* header)
{
    return std::memcmp(header, "ID3", 3) == 0;
}
} // namespace

Mp3FileSource::Mp3FileSource(qor::shared_ptr<qor::deserializer> stream, bool loop) : FileSource(std::move(stream), loop)
{
    readHeader();
}

qor::auto_ptr<Mp3FileSource> Mp3FileSource::open(qor::shared_ptr<qor::deserializer> stream, bool loop)
{
    qor::auto_ptr<Mp3FileSource> source(new Mp3FileSource(std::move(stream), loop));
    if (!source->isValid())
        source.reset();
    return source;
}

void Mp3FileSource::readHeader()
{
    qor::seekable* view = seekable();
    unsigned char header[10];
    if (!view || !seekStream(0))
        return;
    int64_t start = 0;
    // The size in the tag header leaves out the header's own 10 bytes, so a size of 257 puts the
    // start at 267.
    if (readStream(header) == 10 && isTag(header))
        start = 10 + synchsafe(header + 6);
    const int64_t size = view->seek_from_end(0);
    // Measuring the size left the stream at its end, so it must be moved back before the probe is
    // read.
    seekStream(start);
    qor::array<unsigned char> probe;
    probe.resize(probeSize);
    const int32_t got = readStream(probe);
    unsigned char samples[Mp3Decoder::maxFrameBytes];
    Mp3Decoder decoder;
    // The probe's storage is wiped when it is freed.
    const Mp3Frame frame = decoder.decode(probe.data(), got, 0, samples);
    if (frame.consumed == 0 || frame.producedBytes == 0)
        return;
    // The consumed count includes bytes skipped before the frame: 517 with a 417-byte frame moves
    // the start by 100, onto the frame's first byte.
    start += frame.consumed - frame.frameSize;
    mSampleRate = frame.sampleRate;
    mChannels = frame.channels;
    mBitRate = frame.bitRate;
    setAudio(start, size - start);
}

Mp3FileSource::TagLength Mp3FileSource::taggedLength(int64_t& milliseconds)
{
    unsigned char header[10];
    if (!seekStream(0) || readStream(header) != 10)
        return TagLength::unreadable;
    if (!isTag(header))
        return TagLength::none;
    if (header[5] & 0x40) {
        unsigned char extended[6];
        readStream(extended);
    }
    qor::array<unsigned char> window;
    window.resize(tagWindow);
    while (readStream(window) == tagWindow) {
        qor::byte_reader frames(window);
        while (frames.size() > 10) {
            qor::byte_reader::bytes_view frameHeader;
            frames.take(10, frameHeader);
            qor::byte_reader::bytes_view text;
            if (!frames.take(synchsafe(frameHeader.data() + 4), text))
                break;
            if (std::memcmp(frameHeader.data(), "TLEN", 4) != 0)
                continue;
            // One encoding mark, then the number as ASCII; the two-byte encodings read as 0.
            milliseconds = 0;
            if (!text.empty() && text[0] != 1 && text[0] != 2) {
                // The copy ends in a null character, which strtoll needs and the frame's bytes
                // need not have.
                const std::string digits(reinterpret_cast<const char*>(text.data()) + 1, size_t(text.size() - 1));
                milliseconds = std::strtoll(digits.c_str(), nullptr, 10);
            }
            return TagLength::found;
        }
    }
    return TagLength::none;
}

Duration Mp3FileSource::duration()
{
    qor::seekable* view = seekable();
    if (!view)
        return {0, Duration::unknown};
    const int64_t remembered = view->seek_relative(0);
    int64_t tagged = 0;
    const TagLength found = taggedLength(tagged);
    seekStream(remembered);
    if (found == TagLength::found)
        return {tagged, Duration::valid};
    // mBitRate is still 0 when no frame was decoded, and it is the divisor below.
    if (found == TagLength::unreadable || mBitRate <= 0)
        return {0, Duration::unknown};
    // Bytes times 8 bits times 1000 ms: 480000 bytes at 128000 bits per second give 30000 ms.
    return {int64_t(length()) * 8000 / mBitRate, Duration::valid};
}
} // namespace Player
