// The player against the files that real tools write: the seeded tone coded by ffmpeg and sox into WAV, CAF (linear,
// IMA4 and µ-law), MP3 and Ogg Opus, read through the chains and heard at the tone's frequency.
#include "Player/Player_CafFileSource.h"
#include "Player/Player_Ima4ToLinear.h"
#include "Player/Player_Mp3FileSource.h"
#include "Player/Player_Mp3ToLinear.h"
#include "Player/Player_OggOpusFileSource.h"
#include "Player/Player_Stereo2Mono.h"
#include "Player/Player_UlawToLinear.h"
#include "Player/Player_WavFileSource.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestFixtures.h"
#include "Player_TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace Player;
using namespace Player::test;
using AudioFiles::test::peakFrequency;

// One second from the middle of the samples, at the rate: where the tone is heard.
int32_t middlePeak(const std::vector<int16_t>& samples, int32_t rate)
{
    // With less than two seconds of samples the answer is 0, which fails the callers' check for
    // 440 Hz. The MP3 test codes about two seconds, so a decode that falls even slightly short of
    // 2 * rate fails here although its size check would still pass.
    if (samples.size() < size_t(rate) * 2)
        return 0;
    // For 48000 samples at 16000 Hz the window starts at 24000 - 8000 = 16000 and ends at 32000,
    // away from any silence or delay a coder adds at the ends.
    const size_t from = samples.size() / 2 - size_t(rate) / 2;
    return peakFrequency(
        std::vector<int16_t>(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(from) + rate),
        rate);
}

std::vector<int16_t> allSamples(SampleFilter& filter)
{
    std::vector<int16_t> out;
    int16_t buffer[1000];
    // Zero and a negative error both end the loop, so an error midway looks like a short file; the
    // callers' size checks tell the difference. A source that never reports its end would keep
    // this running.
    for (int32_t n; (n = filter.read(buffer, 1000)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

TEST(PlayerInterop, WavFromFfmpegAndSox)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    for (const int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string ffmpeg = ffmpegTone(folder, 16000, channels, 3, {"-c:a", "pcm_s16le", "-f", "wav"}, "f.wav");
        // tone.raw is left in the folder by the ffmpegTone call above, so that call has to come
        // first. Raw samples have no header, so rate, encoding, width and channel count are
        // spelled out and must match what was generated.
        const qor::test::child_result sox =
            qor::test::run_child({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c",
                                  std::to_string(channels), folder.path("tone.raw"), folder.path("s.wav")},
                                 folder);
        ASSERT_EQ(sox.exit_code, 0) << sox.errors;
        for (const std::string& file : {ffmpeg, folder.read("s.wav")}) {
            WAVFileSource source(stream(file), false);
            ASSERT_TRUE(source.isValid());
            EXPECT_EQ(source.format().channels, channels);
            EXPECT_EQ(source.format().sampleRate, 16000u);
            EXPECT_EQ(source.duration().milliseconds, 3000);
            SamplesOf samples(source);
            Stereo2Mono mono(samples);
            // The two filters are different types, so one side is cast to the common base for the
            // conditional to compile. Reading stereo without the downmix would give 96000
            // interleaved samples instead of 48000.
            SampleFilter& chain = channels == 2 ? static_cast<SampleFilter&>(mono) : samples;
            const std::vector<int16_t> pcm = allSamples(chain);
            // Linear samples gain no coder delay or padding, so the count is exact: 3 seconds at
            // 16000 Hz.
            EXPECT_EQ(pcm.size(), 48000u);
            EXPECT_NEAR(middlePeak(pcm, 16000), 440, 3);
        }
    }
}

TEST(PlayerInterop, CafLinearImaAndUlaw)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const struct
    {
        const char* codec;
        const char* format;
        // Measured after decoding, hence equal for all three codecs: 8000 samples of two bytes
        // each second.
        int32_t decodedBytesPerSecond;
    } cases[] = {{"pcm_s16be", "lpcm", 16000}, {"adpcm_ima_qt", "ima4", 16000}, {"pcm_mulaw", "ulaw", 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string file = ffmpegTone(folder, 8000, 1, 3, {"-c:a", c.codec, "-f", "caf"}, "tone.caf");
        CAFFileSource source(stream(file), false);
        ASSERT_TRUE(source.isValid());
        const uint32_t id = source.description().formatId;
        // The identifier holds its four characters with the first in the highest byte: 0x6C70636D
        // gives "lpcm".
        EXPECT_EQ(std::string({char(id >> 24), char(id >> 16), char(id >> 8), char(id)}), c.format);
        EXPECT_EQ(source.description().sampleRate, 8000.0);
        EXPECT_EQ(source.description().channelsPerFrame, 1u);
        IMA4ToLinear ima(source);
        ULawToLinear ulaw(source);
        // Linear data needs no decoder and is drained straight from the source; the other two
        // formats go through their own filter.
        DataFilter& decoded = id == 0x696D6134   ? static_cast<DataFilter&>(ima)
                              : id == 0x756C6177 ? static_cast<DataFilter&>(ulaw)
                                                 : static_cast<DataFilter&>(source);
        // Three seconds make 48000 bytes. The slack of 128 bytes is 64 samples, one IMA4 packet,
        // and matches the slack on the sample count below.
        EXPECT_NEAR(decoded.length(), 3 * c.decodedBytesPerSecond, 128);
        std::string bytes = drain(decoded);
        if (id == 0x6C70636D) {
            // Linear CAF samples are big-endian unless the flags say otherwise.
            ASSERT_EQ(source.description().formatFlags & 2, 0u);
            // Swaps each pair into the low-byte-first order that samplesOf needs; the decoders'
            // output is already in that order. The bound i + 1 keeps an odd last byte from being
            // paired past the end.
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                std::swap(bytes[i], bytes[i + 1]);
        }
        const std::vector<int16_t> pcm = AudioFiles::test::samplesOf(bytes);
        EXPECT_NEAR(double(pcm.size()), 24000, 64);
        EXPECT_NEAR(middlePeak(pcm, 8000), 440, 3);
    }
}

TEST(PlayerInterop, Mp3AtEveryRate)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // These rates span MPEG-1 (32000 and up), MPEG-2 (16000 to 24000) and MPEG-2.5 (8000 and
    // 11025), whose frame headers and frame lengths differ.
    for (const int32_t rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
        for (const int32_t channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            const qor::auto_ptr<Mp3FileSource> source =
                Mp3FileSource::open(stream(mp3Tone(folder, rate, channels)), false);
            // The pointer must be checked before the lines below dereference it, so this is an
            // assertion that stops the test.
            ASSERT_TRUE(source);
            EXPECT_EQ(source->sampleRate(), rate);
            EXPECT_EQ(source->channels(), channels);
            EXPECT_EQ(source->bitRate(), 64000);
            // The coder's delay and padding add up to 1600 samples, 145 ms at 11025 Hz.
            EXPECT_NEAR(double(source->duration().milliseconds), 2000, 200);
            Mp3ToLinear decoder(*source);
            SamplesOf samples(decoder);
            Stereo2Mono mono(samples);
            SampleFilter& chain = channels == 2 ? static_cast<SampleFilter&>(mono) : samples;
            const std::vector<int16_t> pcm = allSamples(chain);
            // The slack is counted in samples, so in time it shrinks as the rate grows: 2400
            // samples are 300 ms at 8000 Hz but 50 ms at 48000 Hz.
            EXPECT_NEAR(double(pcm.size()), 2.0 * rate, 2400);
            EXPECT_NEAR(middlePeak(pcm, rate), 440, 3);
        }
    }
}

TEST(PlayerInterop, OggOpusFromFfmpeg)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    for (const int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string file =
            ffmpegTone(folder, 48000, channels, 3, {"-c:a", "libopus", "-b:a", "48k", "-f", "ogg"}, "tone.opus");
        OggOpusFileSource source(stream(file), false);
        ASSERT_TRUE(source.isValid());
        EXPECT_EQ(source.channels(), channels);
        // Pre-skip is the number of decoded samples to drop from the start of an Opus stream;
        // ffmpeg's encoder writes a nonzero one, so 0 would mean the header field was not picked
        // up.
        EXPECT_GT(source.preSkip(), 0);
        EXPECT_NEAR(double(source.duration().milliseconds), 3000, 30);
        // This source is read as samples directly, with no separate decoder between it and the
        // downmix.
        SamplesOf samples(source);
        Stereo2Mono mono(samples);
        SampleFilter& chain = channels == 2 ? static_cast<SampleFilter&>(mono) : samples;
        const std::vector<int16_t> pcm = allSamples(chain);
        // Expects 144000 samples; the slack of 1000 is about 21 ms, slightly more than one 20 ms
        // Opus frame of 960 samples.
        EXPECT_NEAR(double(pcm.size()), 3.0 * 48000, 1000);
        EXPECT_NEAR(middlePeak(pcm, 48000), 440, 3);
    }
}
} // namespace
