// Whole-file audio: WAV (or MP3) files read as interleaved 16-bit samples, 16-bit and float WAV files written.
#pragma once

#include <cstdint>

// Reads a RIFF, RF64 or Wave64 file, else an MPEG audio file, as frameCount × channels interleaved samples,
// allocated with malloc (the caller frees them). Prints "read file [<path>] error." and returns null when
// neither reading succeeds. A header that claims more frames than the file holds gives the frames there are.
int16_t* readAudioFileS16(const char* path, uint32_t* sampleRate, uint64_t* frameCount, int32_t* channels);

// sampleCount counts the samples of all channels. Results: 0 all written, 1 no path or the file cannot be set
// up, 2 nothing to write or nothing written (the file holds the header), 3 a part written.
int32_t writeWavS16(const char* path, const int16_t* samples, int32_t sampleRate, uint64_t sampleCount,
                    int32_t channels);
int32_t writeWavF32(const char* path, const float* samples, int32_t sampleRate, uint64_t sampleCount, int32_t channels);

// The two 32-bit size fields of a written file, saturated at the largest value. A value, on any thread.
struct WavSizeFields
{
    uint32_t riffSize;
    uint32_t dataSize;
};
WavSizeFields wavSizeFields(uint64_t dataBytes) noexcept;
