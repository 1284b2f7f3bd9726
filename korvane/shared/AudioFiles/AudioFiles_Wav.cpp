/*
 * Reads audio files into interleaved 16-bit samples through libsndfile and writes samples out as
 * WAV files with a hand-built 44-byte header. Reading tries the WAV family first and MPEG second,
 * with readAs opening the file and readAll growing a buffer that the caller releases with free.
 * Writing puts down a header with a data size of zero, then the samples, then the header again
 * with the size that really reached the file.
 */
#include "AudioFiles/AudioFiles_Wav.h"

#include "core/qor_byte_order.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

constexpr uint64_t kMaxSize32 = std::numeric_limits<uint32_t>::max();

bool isWavContainer(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ||
           container == SF_FORMAT_W64;
}

bool isMpegContainer(int format)
{
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

// Float samples clamped to -1 … 1 and scaled to 16 bits over the whole range; a file's NaN is silence, which
// the clamp would let through into a conversion that has no value for it.
int16_t floatToS16(float value)
{
    if (std::isnan(value))
        value = 0.0f;
    // The result covers the whole 16-bit range: -1 gives 0 - 32768 = -32768, 1 gives 65535 - 32768
    // = 32767, and 0.5 gives 49151.25, cut to 49151, so 16383. Adding 1 first keeps the product
    // non-negative, so the cast cuts in one direction.
    const float clamped = value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
    return static_cast<int16_t>(static_cast<int32_t>((clamped + 1.0f) * 32767.5f) - 32768);
}

sf_count_t readFrames(SNDFILE* file, bool isFloat, int16_t* out, int32_t channels, sf_count_t frames)
{
    if (!isFloat)
        return sf_readf_short(file, out, frames);
    float chunk[4096];
    // May deliver fewer frames than asked for: the 4096 floats hold 2048 stereo frames, and
    // readAll simply calls again. Above 4096 channels not one frame fits, and the 0 returned ends
    // the reading.
    const sf_count_t most = std::min<sf_count_t>(frames, sf_count_t(sizeof chunk / sizeof chunk[0]) / channels);
    if (most == 0)
        return 0;
    const sf_count_t got = sf_readf_float(file, chunk, most);
    for (sf_count_t i = 0; i < got * channels; ++i)
        out[i] = floatToS16(chunk[i]);
    return got;
}

// Reads until the stream ends, growing the buffer by what arrives: the header's frame count is not trusted.
int16_t* readAll(SNDFILE* file, bool isFloat, int32_t channels, uint64_t* frames)
{
    constexpr uint64_t kChunkFrames = 4096;
    // The largest frame count whose byte size still fits size_t, which keeps the realloc product
    // from overflowing. It divides by channels, so readAs must first have ruled out zero.
    const uint64_t maxFrames = std::numeric_limits<size_t>::max() / sizeof(int16_t) / uint64_t(channels);
    int16_t* buffer = nullptr;
    uint64_t used = 0;
    uint64_t capacity = 0;
    for (;;) {
        // Keeps room for a full chunk before each read. The buffer starts at 16384 frames and
        // grows by half, so the next size is 24576; if the limit leaves less than a chunk free,
        // the whole read fails.
        if (capacity - used < kChunkFrames) {
            uint64_t grown = capacity < kChunkFrames ? kChunkFrames * 4 : capacity + capacity / 2;
            if (grown > maxFrames)
                grown = maxFrames;
            if (grown - used < kChunkFrames) {
                std::free(buffer);
                return nullptr;
            }
            auto* larger = static_cast<int16_t*>(std::realloc(buffer, grown * uint64_t(channels) * sizeof(int16_t)));
            // A failed realloc leaves the old block allocated, so it has to be freed here.
            if (!larger) {
                std::free(buffer);
                return nullptr;
            }
            buffer = larger;
            capacity = grown;
        }
        const sf_count_t got =
            readFrames(file, isFloat, buffer + used * uint64_t(channels), channels, sf_count_t(kChunkFrames));
        // An error ends the loop just as the end of the stream does, and the frames read so far
        // are kept. An empty stream gives a buffer with zero frames, so null means failure only.
        if (got <= 0)
            break;
        used += uint64_t(got);
    }
    *frames = used;
    return buffer;
}

int16_t* readAs(const char* path, bool (*accepts)(int), uint32_t* sampleRate, uint64_t* frameCount, int32_t* channels)
{
    if (!path)
        return nullptr;
    // libsndfile expects the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file)
        return nullptr;
    int16_t* samples = nullptr;
    if (accepts(info.format) && info.channels > 0 && info.samplerate > 0) {
        uint64_t frames = 0;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        // Float and double files are read as floats so that floatToS16 does the scaling and
        // clamping; for other subtypes libsndfile converts to 16 bits itself.
        samples = readAll(file, subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE, info.channels, &frames);
        if (samples) {
            *sampleRate = uint32_t(info.samplerate);
            *frameCount = frames;
            *channels = info.channels;
        }
    }
    sf_close(file);
    return samples;
}

// Writes the header for dataBytes of data at the file's start.
bool writeHeader(std::FILE* file, uint32_t formatTag, int32_t sampleRate, int32_t channels, uint32_t bytesPerSample,
                 uint64_t dataBytes)
{
    using qor::byte_order::store_le;
    unsigned char header[44];
    // The sizes saturate for very large data instead of wrapping.
    const WavSizeFields sizes = wavSizeFields(dataBytes);
    std::memcpy(header, "RIFF", 4);
    store_le<uint32_t>(header + 4, sizes.riffSize);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    store_le<uint32_t>(header + 16, 16);
    store_le<uint16_t>(header + 20, uint16_t(formatTag));
    store_le<uint16_t>(header + 22, uint16_t(channels));
    store_le<uint32_t>(header + 24, uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo with 2-byte samples gives 192000 and
    // 4.
    store_le<uint32_t>(header + 28, uint32_t(sampleRate) * uint32_t(channels) * bytesPerSample);
    store_le<uint16_t>(header + 32, uint16_t(uint32_t(channels) * bytesPerSample));
    store_le<uint16_t>(header + 34, uint16_t(bytesPerSample * 8));
    std::memcpy(header + 36, "data", 4);
    store_le<uint32_t>(header + 40, sizes.dataSize);
    // The seek lets the same function write the first header and later replace it.
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, sizeof header, 1, file) == 1;
}

// Returns 0 on success, 1 when the file cannot be opened or the first header fails, 2 when no
// sample data was written and 3 when only part was. sampleCount covers all channels together.
int32_t writeWav(const char* path, const void* samples, int32_t sampleRate, uint64_t sampleCount, int32_t channels,
                 uint32_t formatTag, uint32_t bytesPerSample)
{
    if (!path)
        return 1;
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return 1;
    if (!writeHeader(file, formatTag, sampleRate, channels, bytesPerSample, 0)) {
        std::fclose(file);
        return 1;
    }
    uint64_t written = 0;
    int32_t result = 2;
    if (samples && sampleCount > 0) {
        // A byte count too large for size_t becomes 0, so nothing is written.
        const uint64_t wanted =
            sampleCount <= std::numeric_limits<size_t>::max() / bytesPerSample ? sampleCount * bytesPerSample : 0;
        if (wanted > 0)
            written = std::fwrite(samples, 1, size_t(wanted), file);
        // The test for zero comes first, as otherwise a wanted size of 0 would equal written and
        // pass for success.
        result = written == 0 ? 2 : written == wanted ? 0 : 3;
    }
    // An odd data size is followed by a pad byte, which the sizes do not count in the data.
    if (written % 2 != 0)
        std::fputc(0, file);
    // Uses the bytes actually written, so the sizes fit the file after a short write too.
    writeHeader(file, formatTag, sampleRate, channels, bytesPerSample, written);
    std::fclose(file);
    return result;
}

} // namespace

int16_t* readAudioFileS16(const char* path, uint32_t* sampleRate, uint64_t* frameCount, int32_t* channels)
{
    // Cleared before reading so that a failure leaves 0 here; frameCount is assigned only on
    // success. Each of the three pointers may be null.
    if (channels)
        *channels = 0;
    if (sampleRate)
        *sampleRate = 0;
    uint32_t rate = 0;
    uint64_t frames = 0;
    int32_t count = 0;
    int16_t* samples = readAs(path, isWavContainer, &rate, &frames, &count);
    if (!samples)
        samples = readAs(path, isMpegContainer, &rate, &frames, &count);
    if (!samples) {
        std::fprintf(stderr, "read file [%s] error.\n", path ? path : "");
        return nullptr;
    }
    if (sampleRate)
        *sampleRate = rate;
    if (frameCount)
        *frameCount = frames;
    if (channels)
        *channels = count;
    return samples;
}

int32_t writeWavS16(const char* path, const int16_t* samples, int32_t sampleRate, uint64_t sampleCount,
                    int32_t channels)
{
    // Format tag 1 is integer PCM with 2 bytes a sample; writeWavF32 passes 3, IEEE float, with 4.
    return writeWav(path, samples, sampleRate, sampleCount, channels, 1, 2);
}

int32_t writeWavF32(const char* path, const float* samples, int32_t sampleRate, uint64_t sampleCount, int32_t channels)
{
    return writeWav(path, samples, sampleRate, sampleCount, channels, 3, 4);
}

WavSizeFields wavSizeFields(uint64_t dataBytes) noexcept
{
    if (dataBytes >= kMaxSize32)
        return {uint32_t(kMaxSize32), uint32_t(kMaxSize32)};
    // 36 is the header without its first 8 bytes, which the RIFF size leaves out. Five data bytes
    // give 36 + 5 + 1 = 42, the pad byte counted here but not in the data size. Close to the
    // 32-bit limit the RIFF size can saturate while the data size is still exact.
    const uint64_t riff = 36 + dataBytes + dataBytes % 2;
    return {uint32_t(riff < kMaxSize32 ? riff : kMaxSize32), uint32_t(dataBytes)};
}
