/*
 * Serves the audio part of a stream as bytes counted from 0. A format reader calls setAudio once
 * it knows the place; from then on read and seek keep the stream at mStart + mPosition.
 */
#include "Player/Player_FileSource.h"

#include "AudioFiles/OggOpus_Page.h"

#include <algorithm>
#include <limits>

namespace Player
{
FileSource::FileSource(qor::shared_ptr<qor::deserializer> stream, bool loop) : mStream(std::move(stream)), mLoop(loop)
{
}

int32_t FileSource::readStream(qor::array_ref<unsigned char> buffer)
{
    return mStream ? OggOpus::readFully(*mStream, buffer) : 0;
}

bool FileSource::seekStream(int64_t position)
{
    qor::seekable* view = seekable();
    if (!view)
        return false;
    view->seek(position);
    return true;
}

void FileSource::setAudio(int64_t start, int64_t size)
{
    mStart = start;
    // The clamp lets position() and length() narrow to 32 bits without loss.
    mLength = std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max());
    mPosition = 0;
    mValid = seekStream(start);
}

int32_t FileSource::read(unsigned char* buffer, int32_t count)
{
    if (count <= 0 || !mValid)
        return 0;
    // A read stops at the end and wraps only on the next call: with length 100 and position 90,
    // asking for 40 gives 10.
    if (mPosition == mLength && mLoop)
        seek(0);
    const int32_t wanted = int32_t(std::min<int64_t>(count, mLength - mPosition));
    if (wanted <= 0)
        return 0;
    const int32_t got = readStream(qor::array_ref<unsigned char>(buffer, wanted));
    mPosition += got;
    return got;
}

int32_t FileSource::seek(int32_t position)
{
    if (!mValid || mLength == 0)
        return 0;
    // Widened so that negating the lowest 32-bit value cannot overflow. With length 100, 250
    // becomes 50 and -30 becomes 70 when looping; otherwise they become 99 and 0.
    int64_t target = position;
    if (target < 0)
        target = mLoop ? mLength - (-target) % mLength : 0;
    else if (target >= mLength)
        target = mLoop ? target % mLength : mLength - 1;
    seekStream(mStart + target);
    mPosition = target;
    return int32_t(target);
}
} // namespace Player
