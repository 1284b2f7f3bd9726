// What the CAF, WAV and MP3 sources share: a byte stream, the audio's place in it, and reading and seeking within it.
#pragma once

#include "Player/Player_DataFilter.h"
#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Player
{
// The audio bytes of one file, from a data start s for a length n; positions run from 0 to n. Invalid until the
// format's header reader says otherwise: an invalid source reads and seeks nothing. A looping source starts again
// from 0 when a read finds it at n.
class FileSource : public DataFilter
{
public:
    int32_t read(unsigned char* buffer, int32_t count) override;
    // A position outside 0 to n - 1 wraps when looping, else stops at 0 or n - 1.
    int32_t seek(int32_t position) override;
    int32_t position() override { return int32_t(mPosition); }
    int32_t length() override { return int32_t(mLength); }

    bool isValid() const noexcept { return mValid; }
    // The stream offset of the audio's first byte.
    int64_t audioStart() const noexcept { return mStart; }

protected:
    FileSource(qor::shared_ptr<qor::deserializer> stream, bool loop);

    // The stream's seekable view, or null.
    qor::seekable* seekable() const { return mStream ? mStream->seekable() : nullptr; }
    // Reads until the buffer is full or the stream ends; the count read.
    int32_t readStream(qor::array_ref<unsigned char> buffer);
    // Positions the stream; false when it cannot be repositioned.
    bool seekStream(int64_t position);
    // Marks the audio as s and n (clamped to what the interface counts) and the source valid; leaves the stream at s.
    void setAudio(int64_t start, int64_t size);

    qor::shared_ptr<qor::deserializer> mStream;

private:
    bool mLoop;
    bool mValid = false;
    int64_t mPosition = 0;
    int64_t mStart = 0;
    int64_t mLength = 0;
};
} // namespace Player
