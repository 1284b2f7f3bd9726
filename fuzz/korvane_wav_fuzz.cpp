// Fuzzes the engine's reader of downloaded and stored sound files: the input is the file, read as 16-bit samples
// through the WAV (RIFF, RF64, Wave64) reader or, failing that, as MPEG audio. A read that succeeds gives a
// rate, at least one channel and a buffer of frames × channels samples that can all be read; a failed one gives
// no buffer. The files that the writer makes of those samples read back to them.
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "AudioFiles/AudioFiles_Wav.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
const qor::test::temp_folder& folder()
{
    static const qor::test::temp_folder* made = new qor::test::temp_folder;
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const std::string path = folder().path("input.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    uint32_t rate = 0;
    uint64_t frames = 0;
    int32_t channels = 0;
    int16_t* samples = readAudioFileS16(path.c_str(), &rate, &frames, &channels);
    if (!samples)
        return 0;
    QOR_FUZZ_CHECK(rate > 0 && channels > 0);
    int64_t sum = 0;
    for (uint64_t i = 0; i < frames * uint64_t(channels); ++i)
        sum += samples[i];
    (void)sum;
    // What the writer makes of them reads back the same, when it is small enough to be worth it.
    if (frames > 0 && frames * uint64_t(channels) <= 65536 && channels <= 8 && rate <= 384000) {
        const std::string copy = folder().path("copy.wav");
        QOR_FUZZ_CHECK(writeWavS16(copy.c_str(), samples, int32_t(rate), frames * uint64_t(channels), channels) == 0);
        uint32_t againRate = 0;
        uint64_t againFrames = 0;
        int32_t againChannels = 0;
        int16_t* again = readAudioFileS16(copy.c_str(), &againRate, &againFrames, &againChannels);
        QOR_FUZZ_CHECK(again && againRate == rate && againFrames == frames && againChannels == channels);
        for (uint64_t i = 0; i < frames * uint64_t(channels); ++i)
            QOR_FUZZ_CHECK(again[i] == samples[i]);
        std::free(again);
    }
    std::free(samples);
    return 0;
}
