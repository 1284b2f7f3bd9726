// One MPEG audio frame at a time, through libmpg123's feed interface, into interleaved 16-bit samples.
#pragma once

#include <cstdint>

struct mpg123_handle_struct;

namespace Player
{
// What one decoding call gave: `consumed` counts the bytes skipped before the frame and the frame itself, 0 when the
// bytes held no frame. A value.
struct Mp3Frame
{
    int32_t consumed = 0;
    int32_t producedBytes = 0;
    int32_t frameSize = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitRate = 0;
};

// A decoder over one run of bytes, which keeps its state (the bit reservoir among it) from frame to frame: each call
// is given the run's unused bytes and where they stand in the run, and only the bytes it has not seen yet are fed.
// Used by one thread; owned by the MP3 source or filter that makes it.
class Mp3Decoder
{
public:
    // The largest frame's output: 1152 stereo samples.
    static constexpr int32_t maxFrameBytes = 4608;

    Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;
    ~Mp3Decoder();

    // Starts a new run: what was fed before is forgotten.
    void restart();
    // `input` holds `size` bytes of the run from `offset` on, which never moves back. Up to maxFrameBytes of samples go
    // to `output`.
    Mp3Frame decode(const unsigned char* input, int32_t size, int64_t offset, unsigned char* output);

private:
    void reopen();

    mpg123_handle_struct* mHandle;
    // The run's offsets: of the first byte fed since the library was opened, and of the first byte not yet fed.
    int64_t mBase = 0;
    int64_t mFed = 0;
    bool mFresh = true;
};
} // namespace Player
