/*
 * Pulls MP3 bytes from the source into mInput, decodes them a frame at a time into mOutput and
 * hands out as much as the caller asked for, keeping the rest of a frame for the next read().
 * mRunOffset advances with the dropped bytes and must agree with what mDecoder has been fed, so
 * seek() resets both along with the buffers. Positions convert between source bytes and decoded
 * bytes through the source's first-frame rates.
 */
#include "Player/Player_Mp3ToLinear.h"

#include "Player/Player_Mp3FileSource.h"

#include <algorithm>
#include <cstring>

namespace Player
{
namespace
{
constexpr int32_t attempts = 511;
} // namespace

Mp3ToLinear::Mp3ToLinear(Mp3FileSource& source) : mSource(source)
{
    mInput.resize(inputSize);
    mOutput.resize(Mp3Decoder::maxFrameBytes);
}

void Mp3ToLinear::drop(int32_t count)
{
    count = std::min(count, mInputFill - mInputRead);
    mInputRead += count;
    mRunOffset += count;
}

int32_t Mp3ToLinear::read(unsigned char* buffer, int32_t count)
{
    int32_t delivered = 0;
    const auto deliver = [&] {
        const int32_t n = std::min(mOutputFill, count - delivered);
        if (n <= 0)
            return;
        std::memcpy(buffer + delivered, mOutput.data(), size_t(n));
        std::memmove(mOutput.data(), mOutput.data() + n, size_t(mOutputFill - n));
        mOutputFill -= n;
        delivered += n;
    };
    deliver();
    while (delivered < count) {
        bool decoded = false;
        for (int32_t attempt = 0; attempt < attempts && !decoded; ++attempt) {
            if (mInputFill - mInputRead < refillBelow) {
                const int32_t left = mInputFill - mInputRead;
                // Moving the unread bytes to the front changes nothing about their place in the
                // run, so mRunOffset stays as it is.
                std::memmove(mInput.data(), mInput.data() + mInputRead, size_t(left));
                mInputRead = 0;
                mInputFill = left;
                const int32_t got = mSource.read(mInput.data() + left, inputSize - left);
                if (got < 0)
                    return delivered > 0 ? delivered : -1;
                mInputFill += got;
            }
            // An empty input still uses up an attempt, which bounds the retries on a source that
            // has ended.
            if (mInputFill == mInputRead)
                continue;
            const Mp3Frame frame =
                mDecoder.decode(mInput.data() + mInputRead, mInputFill - mInputRead, mRunOffset, mOutput.data());
            if (frame.consumed == 0) {
                // Without a step forward the same bytes would be offered again on each attempt;
                // drop() limits the step to what is left.
                drop(4);
            } else {
                drop(frame.consumed);
                mOutputFill = frame.producedBytes;
                decoded = mOutputFill > 0;
            }
        }
        if (!decoded)
            return delivered > 0 ? delivered : -1;
        deliver();
    }
    return delivered;
}

int32_t Mp3ToLinear::toDecoded(int64_t sourceBytes) const
{
    const int64_t bitRate = mSource.bitRate();
    if (bitRate <= 0)
        return 0;
    // A byte lasts 8 / bitRate seconds and a sample takes 2 bytes, hence 16: at 128000 bits per
    // second and 44100 Hz stereo, 1000 source bytes become 11025.
    const int64_t decoded = sourceBytes * 16 * mSource.channels() * mSource.sampleRate() / bitRate;
    return saturated(decoded);
}

int32_t Mp3ToLinear::position()
{
    return toDecoded(mSource.position());
}

int32_t Mp3ToLinear::length()
{
    return toDecoded(mSource.length());
}

int32_t Mp3ToLinear::seek(int32_t position)
{
    mInputRead = mInputFill = 0;
    mOutputFill = 0;
    mRunOffset = 0;
    mDecoder.restart();
    const int64_t perByte = int64_t(mSource.channels()) * mSource.sampleRate();
    if (perByte <= 0)
        return toDecoded(mSource.seek(0));
    // The inverse of toDecoded(): 11025 at the same rates gives 1000.
    const int64_t target = int64_t(position) * mSource.bitRate() / perByte / 16;
    return toDecoded(mSource.seek(saturated(target)));
}

Duration Mp3ToLinear::duration()
{
    return mSource.duration();
}
} // namespace Player
