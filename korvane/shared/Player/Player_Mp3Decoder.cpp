/*
 * Feeds the caller's bytes to one libmpg123 handle and takes back at most one frame a call, with
 * the number of input bytes it used up. The caller may pass the same bytes again, so decode()
 * compares its offset with mFed and feeds just the unseen tail. mBase ties the library's own byte
 * count to the caller's offsets, and a reopened handle gets a new mBase at its next feed.
 */
#include "Player/Player_Mp3Decoder.h"

#include "core/qor_exception.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace Player
{
Mp3Decoder::Mp3Decoder()
{
    int error = MPG123_OK;
    mHandle = mpg123_new(nullptr, &error);
    qor::throw_general_exception_if(!mHandle, "mpg123_new", QOR_LOCATION);
    mpg123_param2(mHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Every rate and channel count, always as signed 16-bit samples.
    mpg123_format_none(mHandle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format2(mHandle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    restart();
}

Mp3Decoder::~Mp3Decoder()
{
    mpg123_delete(mHandle);
}

void Mp3Decoder::restart()
{
    reopen();
    mFed = 0;
}

// Leaves mFed alone, since restart() needs 0 there and decode() needs the offset of the failed
// call.
void Mp3Decoder::reopen()
{
    mpg123_close(mHandle);
    mpg123_open_feed(mHandle);
    mFresh = true;
}

Mp3Frame Mp3Decoder::decode(const unsigned char* input, int32_t size, int64_t offset, unsigned char* output)
{
    Mp3Frame frame;
    mpg123_handle* handle = mHandle;
    // With mFed at 5000, an offset of 4000 and a size of 3000, seen is 1000 and the last 2000
    // bytes are fed.
    const int64_t seen = std::clamp<int64_t>(mFed - offset, 0, size);
    if (seen < size) {
        if (mFresh)
            mBase = offset + seen;
        mFresh = false;
        mpg123_feed(handle, input + seen, size_t(size - seen));
    }
    mFed = std::max(mFed, offset + size);
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    // MPG123_NEW_FORMAT announces a format without giving samples, so the call is repeated until
    // it gives another result.
    int result = MPG123_NEW_FORMAT;
    while (result == MPG123_NEW_FORMAT)
        result = mpg123_decode_frame(handle, &number, &audio, &bytes);
    if (result != MPG123_OK) {
        // The library finds its own way back into a stream; after an error it starts again from the next call.
        if (result != MPG123_NEED_MORE && result != MPG123_DONE) {
            reopen();
            mFed = offset;
        }
        return frame;
    }
    mpg123_frameinfo2 info{};
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_info2(handle, &info);
    mpg123_getformat(handle, &rate, &channels, &encoding);
    // The library counts from the first byte fed since it was opened.
    const int64_t frameEnd = mBase + int64_t(mpg123_framepos(handle)) + info.framesize;
    frame.producedBytes = int32_t(std::min<size_t>(bytes, size_t(maxFrameBytes)));
    if (frame.producedBytes > 0)
        std::memcpy(output, audio, size_t(frame.producedBytes));
    // At least 1 when there are samples, since callers take 0 to mean no frame.
    frame.consumed = int32_t(std::clamp<int64_t>(frameEnd - offset, frame.producedBytes > 0 ? 1 : 0, size));
    frame.frameSize = info.framesize;
    frame.sampleRate = int32_t(rate);
    frame.channels = channels;
    frame.bitRate = info.bitrate * 1000;
    return frame;
}
} // namespace Player
