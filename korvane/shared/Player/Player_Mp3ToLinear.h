// The MP3 decoding filter: the MP3 source's frames as 16-bit little-endian samples.
#pragma once

#include "Player/Player_DataFilter.h"
#include "Player/Player_Mp3Decoder.h"
#include "core/qor_array.h"

#include <cstdint>

namespace Player
{
class Mp3FileSource;

// Positions are decoded bytes, converted from the source's at the first frame's rates. Used by one thread; owned
// by the chain's owner, as is the source it wraps.
class Mp3ToLinear final : public DataFilter
{
public:
    explicit Mp3ToLinear(Mp3FileSource& source);

    // Short of the count when the source fails or 511 decoding attempts in a row give nothing; -1 when nothing came.
    int32_t read(unsigned char* buffer, int32_t count) override;
    int32_t seek(int32_t position) override;
    int32_t position() override;
    int32_t length() override;
    Duration duration() override;

private:
    static constexpr int32_t inputSize = 32768;
    static constexpr int32_t refillBelow = 2048;

    int32_t toDecoded(int64_t sourceBytes) const;
    // Drops `count` input bytes.
    void drop(int32_t count);

    Mp3FileSource& mSource;
    Mp3Decoder mDecoder;
    qor::array<unsigned char> mInput;
    int32_t mInputRead = 0;
    int32_t mInputFill = 0;
    // Where the input's first unused byte stands in the decoder's run.
    int64_t mRunOffset = 0;
    qor::array<unsigned char> mOutput;
    int32_t mOutputFill = 0;
};
} // namespace Player
