// The sound-file tone source: the chain it builds for each file, the files it refuses with their log lines, the
// seeded tone that ffmpeg codes into WAV, CAF, MP3 and Ogg Opus heard at its frequency at every output rate, speed
// and direction, ends, loops and errors, and a file removed while it plays.
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"

#include "Player/Player_SampleRateConverter.h"
#include "core/qor_exception.h"
#include "files/qor_filesystem2_path.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestFixtures.h"
#include "Player_TestStreams.h"
#include "Tones_TestSpectrum.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using ToneGenerator::WAVFileToneGenerator2;

// parse_utf8 takes a pointer with a length, so the text goes in as UTF-8 bytes without relying on
// a terminator.
qor::filesystem2::path pathOf(const std::string& text)
{
    qor::filesystem2::path path;
    path.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return path;
}

// Samples i = first + i, as a mono 16-bit WAV file at the rate.
std::string rampWav(int32_t count, uint32_t rate = 8000, int32_t first = 0)
{
    // Since each value is its own index plus first, an output sample tells which file position it
    // came from. first + count must stay within 32768, or the cast to int16_t wraps and the ramp
    // breaks.
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < count; ++i)
        samples.push_back(int16_t(first + i));
    return Player::test::riffFile(Player::test::wavFormat(1, 1, rate, 16) +
                                  Player::test::riffChunk("data", AudioFiles::test::bytesOf(samples)));
}

// Everything the generator delivers in blocks of `block`, up to `limit` samples, and the sum of the counts.
std::vector<int16_t> play(WAVFileToneGenerator2& generator, int32_t limit, int32_t block, int64_t* delivered = nullptr)
{
    // The buffer starts as zeros and keeps the full limit as its size, whatever the generator
    // delivers, so callers may index past the end of the sound.
    std::vector<int16_t> out(static_cast<size_t>(limit));
    int64_t total = 0;
    // The loop does not stop at a short or failed block; it asks on up to the limit, and the last
    // block is cut to fit. A limit of 5000 in blocks of 600 makes eight full calls and one of 200.
    for (int32_t at = 0; at < limit; at += block) {
        const int32_t n = generator.generate(out.data() + at, std::min(block, limit - at));
        // A failing decoder returns -1, which must not be subtracted from the total.
        total += std::max(n, 0);
    }
    if (delivered)
        *delivered = total;
    return out;
}

// Checks the reduced conversion ratio, the reported length and duration, and that a change of rate
// swaps the converter in place. The file is 44100 Hz for three seconds.
TEST(ToneSoundFile, ConvertsToTheOutputRate)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("tone.wav",
                 Player::test::ffmpegTone(folder, 44100, 1, 3, {"-c:a", "pcm_s16le", "-f", "wav"}, "f.wav"));
    // up and down are the output and file rates divided by their greatest common divisor: 8000 /
    // 44100 shares 100 and gives 80 / 441, while 48000 / 44100 shares 300 and gives 160 / 147. An
    // up of 0 marks the rate at which no converter may exist.
    const struct
    {
        int32_t rate;
        int32_t up;
        int32_t down;
    } cases[] = {{8000, 80, 441}, {48000, 160, 147}, {44100, 0, 0}, {16000, 160, 441}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        WAVFileToneGenerator2 generator(c.rate, pathOf(folder.path("tone.wav")), false);
        ASSERT_TRUE(generator.hasSource());
        EXPECT_EQ(generator.sourceSampleRate(), 44100);
        EXPECT_EQ(generator.sampleRate(), float(c.rate));
        const Player::SampleRateConverter* converter = generator.sampleRateConverter();
        ASSERT_EQ(converter != nullptr, c.up != 0);
        if (converter) {
            EXPECT_EQ(converter->ratio().up, c.up);
            EXPECT_EQ(converter->ratio().down, c.down);
        }
        EXPECT_EQ(generator.duration(), 3000);
        // The length is counted in output samples, not in the file's: three seconds are 24000 at
        // 8000 Hz. One sample of slack covers rounding through the ratio. The duration is in
        // milliseconds and does not depend on the output rate.
        EXPECT_NEAR(generator.length(), 3 * c.rate, 1);
    }

    // Twice: the converter at the end of the chain is replaced, never stacked; the file's own rate takes it away.
    WAVFileToneGenerator2 generator(8000, pathOf(folder.path("tone.wav")), false);
    // This count includes the converter from 44100 to 8000, which is why the last check expects
    // one filter fewer.
    const int32_t filters = generator.sampleFilterCount();
    generator.setSampleRate(16000);
    generator.setSampleRate(32000);
    EXPECT_EQ(generator.sampleFilterCount(), filters);
    ASSERT_NE(generator.sampleRateConverter(), nullptr);
    EXPECT_EQ(generator.sampleRateConverter()->ratio().up, 320);
    EXPECT_EQ(generator.sampleRateConverter()->ratio().down, 441);
    // One second of samples makes the spectrum's bins 1 Hz wide, so the tolerance of 3 is three
    // bins. It shows that the replaced converter really runs, beyond having the right ratio.
    EXPECT_NEAR(Tones::test::peaks(play(generator, 32000, 640), 32000, 1)[0], 440, 3);
    generator.setSampleRate(44100);
    EXPECT_EQ(generator.sampleFilterCount(), filters - 1);
    EXPECT_EQ(generator.sampleRateConverter(), nullptr);
}

// The generator's own lines, without the file layer's.
std::vector<qor_test::logged_entry> ownEntries(const qor_test::incident_recorder& recorder)
{
    std::vector<qor_test::logged_entry> out;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        // Other layers may log about the same file, so entries are told apart by the prefix of the
        // generator's messages.
        if (entry.message.starts_with("WAVFileToneGenerator2"))
            out.push_back(entry);
    }
    return out;
}

// A stream whose reads fail.
class FailingStream final : public qor::deserializer
{
public:
    // Without a seekable the generator can only read forward, and the first read throws, so the
    // failure comes while the format is being detected.
    qor::seekable* seekable() override { return nullptr; }
    int32_t read(qor::array_ref<unsigned char>) override { throw qor::general_exception("the disk went away"); }
    int64_t remaining() override { return 0; }
};

// Two tables drive the constructor: one by file name, one by stream. A refusal never throws out of
// the constructor; it leaves a generator without a source, which must still be usable and silent.
TEST(ToneSoundFile, RefusedFilesSayWhyAndDeliverZeros)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    using Player::test::riffChunk;
    using Player::test::riffFile;
    using Player::test::wavFormat;
    const std::string audio = riffChunk("data", std::string(3200, '\x10'));
    const std::string missing = folder.path("missing.wav");
    // For paths the last extension decides, without regard to case: TONE.WAV and tone.Opus.wav
    // pass, while tone.wave and a bare tone are refused although their bytes are a valid WAV.
    // Messages about the format carry the bare file name, but the one about opening carries the
    // whole path.
    const struct
    {
        const char* name;
        std::string bytes;
        bool accepted;
        std::string logged;
    } cases[] = {
        {"TONE.WAV", rampWav(4000), true, ""},
        {"tone.Opus.wav", rampWav(4000), true, ""},
        {"tone.wave", rampWav(4000), false, "WAVFileToneGenerator2: unsupported snd file: tone.wave\n"},
        {"tone", rampWav(4000), false, "WAVFileToneGenerator2: unsupported snd file: tone\n"},
        {"missing.wav", "", false, "WAVFileToneGenerator2: failed to open file: " + missing + "\n"},
        {"noise.mp3", std::string(6000, '\x55'), false, "WAVFileToneGenerator2: invalid mp3 file: noise.mp3\n"},
        // Formats and layouts the chain has no filters for: refused without a word.
        {"rate.wav", riffFile(wavFormat(1, 1, 11025, 16) + audio), false, ""},
        {"deep.wav", riffFile(wavFormat(1, 1, 8000, 24) + audio), false, ""},
        {"three.wav", riffFile(wavFormat(1, 3, 8000, 16) + audio), false, ""},
        {"float.wav", riffFile(wavFormat(3, 1, 8000, 32) + audio), false, ""},
        {"header.wav", std::string("RIFF\x04\0\0\0WAVE", 12), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing file must not be written, not even empty, or opening it would succeed and
        // another refusal would be tested.
        if (std::string(c.name) != "missing.wav")
            folder.write(c.name, c.bytes);
        // The recorder has to exist before the generator, because the refusal is logged during
        // construction.
        qor_test::incident_recorder recorder;
        WAVFileToneGenerator2 generator(8000, pathOf(folder.path(c.name)), false);
        EXPECT_EQ(generator.hasSource(), c.accepted);
        const std::vector<qor_test::logged_entry> entries = ownEntries(recorder);
        if (c.logged.empty()) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].message, c.logged);
        }
        if (c.accepted)
            continue;
        // The block is filled with 99 so that the zeros must have been written by generate. It
        // returns 0 samples but still clears the whole block, so a caller that ignores the count
        // plays silence instead of stale data.
        std::vector<int16_t> block(160, 99);
        EXPECT_EQ(generator.generate(block.data(), 160), 0);
        EXPECT_EQ(block, std::vector<int16_t>(160, 0));
        EXPECT_EQ(generator.nextSample(), 0);
        EXPECT_EQ(generator.length(), 0);
        EXPECT_EQ(generator.duration(), 0);
        EXPECT_EQ(generator.sourceSampleRate(), 0);
    }

    // Streams are told by their first four bytes.
    const struct
    {
        const char* label;
        qor::shared_ptr<qor::deserializer> stream;
        bool accepted;
        std::string logged;
    } streams[] = {
        {"RIFF", Player::test::stream(rampWav(4000)), true, ""},
        {"short", Player::test::stream("RIF"), false, "WAVFileToneGenerator2: premature end of stream\n"},
        {"text", Player::test::stream(std::string(6000, 'x')), false,
         "WAVFileToneGenerator2: unsupported file format\n"},
        {"a bad RIFF", Player::test::stream("RIFF" + std::string(40, '\0')), false, ""},
        {"failing", qor::shared_ptr<qor::deserializer>(new FailingStream), false,
         "WAVFileToneGenerator2: exception in read_exact:\n"},
    };
    for (const auto& c : streams) {
        SCOPED_TRACE(c.label);
        qor_test::incident_recorder recorder;
        WAVFileToneGenerator2 generator(8000, c.stream, false);
        EXPECT_EQ(generator.hasSource(), c.accepted);
        const std::vector<qor_test::logged_entry> entries = ownEntries(recorder);
        // This has to be an ASSERT: the checks below read entries[0], which exists only if the
        // count matched.
        ASSERT_EQ(entries.size(), c.logged.empty() ? 0u : 1u);
        if (!c.logged.empty()) {
            // Only the beginning is compared, because the failing stream's message goes on with
            // the text of the exception. The checks below look for that text and for the closing
            // newline.
            EXPECT_EQ(entries[0].message.substr(0, c.logged.size()), c.logged);
        }
        if (std::string(c.label) == "failing") {
            EXPECT_NE(entries[0].message.find("the disk went away"), std::string::npos);
            EXPECT_EQ(entries[0].message.back(), '\n');
        }
    }
}

// Nine encodings, three output rates and two ways of opening give 54 generators, each judged by
// the amount of sound, its pitch and its level rather than by exact samples, which lossy codecs do
// not keep.
TEST(ToneSoundFile, EveryFormatPlaysItsToneAtEveryRate)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const struct
    {
        const char* label;
        int32_t rate;
        int32_t channels;
        std::vector<std::string> output;
        const char* name;
    } files[] = {
        {"WAV", 44100, 1, {"-c:a", "pcm_s16le", "-f", "wav"}, "tone.wav"},
        {"WAV stereo", 16000, 2, {"-c:a", "pcm_s16le", "-f", "wav"}, "stereo.wav"},
        {"WAV mu-law", 8000, 1, {"-c:a", "pcm_mulaw", "-f", "wav"}, "ulaw.wav"},
        // Linear CAF samples are big-endian, as ffmpeg writes them unless told otherwise.
        {"CAF linear", 22050, 1, {"-c:a", "pcm_s16be", "-f", "caf"}, "linear.caf"},
        {"CAF linear little-endian", 32000, 2, {"-c:a", "pcm_s16le", "-f", "caf"}, "little.caf"},
        {"CAF IMA4", 8000, 1, {"-c:a", "adpcm_ima_qt", "-f", "caf"}, "ima.caf"},
        {"CAF mu-law", 16000, 2, {"-c:a", "pcm_mulaw", "-f", "caf"}, "ulaw.caf"},
        {"MP3",
         22050,
         2,
         {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0", "-f", "mp3"},
         "tone.mp3"},
        {"Ogg Opus", 48000, 2, {"-c:a", "libopus", "-b:a", "48k", "-f", "ogg"}, "tone.opus"},
    };
    for (const auto& f : files) {
        // The same encoding serves both ways of opening: the returned bytes feed the stream, and
        // the file left in the folder under this name is opened by path.
        const std::string bytes = Player::test::ffmpegTone(folder, f.rate, f.channels, 3, f.output, f.name);
        ASSERT_FALSE(bytes.empty());
        for (const int32_t rate : {8000, 16000, 48000}) {
            for (const bool fromStream : {false, true}) {
                SCOPED_TRACE(std::string(f.label) + " at " + std::to_string(rate) + (fromStream ? ", a stream" : ""));
                // Both branches are temporaries of the same type, so the chosen one is built
                // directly in the variable, and the generator needs no copy or move.
                WAVFileToneGenerator2 generator = fromStream
                                                      ? WAVFileToneGenerator2(rate, Player::test::stream(bytes), false)
                                                      : WAVFileToneGenerator2(rate, pathOf(folder.path(f.name)), false);
                ASSERT_TRUE(generator.hasSource());
                EXPECT_EQ(generator.sourceSampleRate(), f.rate);
                int64_t delivered = 0;
                // Four seconds are asked of a three-second file, in blocks of 20 ms (160 samples
                // at 8000 Hz), so the end lies within the run and the delivered count measures the
                // real length.
                const std::vector<int16_t> samples = play(generator, 4 * rate, rate / 50, &delivered);
                // The slack is 60 ms, or 480 samples at 8000 Hz, because frame-based codecs can
                // add or drop samples at the ends.
                EXPECT_NEAR(double(delivered), 3.0 * rate, 0.06 * rate);
                // The second second lies clear of the start and the end, and its length of one
                // second gives bins of 1 Hz.
                const std::vector<int16_t> middle(samples.begin() + rate, samples.begin() + 2 * rate);
                EXPECT_NEAR(Tones::test::peaks(middle, rate, 1)[0], 440, 3);
                // The mono mix of the tone (the second channel at half its level) at its level.
                const int16_t loudest = *std::max_element(middle.begin(), middle.end());
                // The mix is a sum, not an average: 11000 from the first channel and 5500 from the
                // second make 16500. The slack allows for coding and filtering.
                EXPECT_NEAR(loudest, f.channels == 2 ? 16500 : 11000, 2500);
            }
        }
    }
}

// Sample i of the ramp has the value i, so each output shows which file samples were averaged and
// in which direction. The file's rate equals the output's, so no converter blurs the values.
TEST(ToneSoundFile, SpeedAndDirection)
{
    WAVFileToneGenerator2 generator(8000, Player::test::stream(rampWav(8000)), false);
    ASSERT_TRUE(generator.hasSource());
    EXPECT_EQ(generator.sampleRateConverter(), nullptr);

    // Backwards twice as fast: each output is the mean of two samples, walking down two at a time.
    EXPECT_EQ(generator.setSpeed(-2), 2);
    EXPECT_EQ(generator.speed(), -2);
    generator.seek(4000);
    std::vector<int16_t> block(100);
    // Starting at 4000 and going backwards, the first output averages samples 3999 and 3998:
    // 3998.5, cut to 3998. A hundred outputs use 200 samples, which leaves the position at 3800.
    EXPECT_EQ(generator.generate(block.data(), 100), 100);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(block[size_t(i)], 3998 - 2 * i) << i;
    EXPECT_EQ(generator.position(), 3800);

    // The speed is held at 32 although the return value repeats the requested 40. Playing forward
    // from 3800, the first output is the mean of 3800 to 3831, 3815.5 cut to 3815.
    EXPECT_EQ(generator.setSpeed(40), 40);
    EXPECT_EQ(generator.speed(), 32);
    EXPECT_EQ(generator.generate(block.data(), 10), 10);
    for (int32_t i = 0; i < 10; ++i)
        ASSERT_EQ(block[size_t(i)], 3800 + 32 * i + 15) << i;

    // Backwards into the start of a file that does not loop: what is left, then zeros.
    EXPECT_EQ(generator.setSpeed(-1), 1);
    generator.seek(150);
    EXPECT_EQ(generator.generate(block.data(), 100), 100);
    EXPECT_EQ(block.front(), 149);
    EXPECT_EQ(block.back(), 50);
    // The block before ended on sample 50, so samples 49 down to 0 are left. The value 0 at index
    // 49 is still a real sample; the padding starts at index 50.
    EXPECT_EQ(generator.generate(block.data(), 100), 50);
    EXPECT_EQ(block[0], 49);
    EXPECT_EQ(block[49], 0);
    EXPECT_EQ(std::count(block.begin() + 50, block.end(), 0), 50);
    EXPECT_EQ(generator.generate(block.data(), 100), 0);

    EXPECT_EQ(generator.setSpeed(1), 1);
    EXPECT_EQ(generator.speed(), 1);
}

// The ramps here start at 1 or higher, so a zero in the output can only be padding.
TEST(ToneSoundFile, EndsLoopsAndErrors)
{
    // A file that ends inside a block: the rest zeros, the count read; then nothing.
    WAVFileToneGenerator2 once(8000, Player::test::stream(rampWav(1000, 8000, 1)), false);
    std::vector<int16_t> block(600);
    EXPECT_EQ(once.generate(block.data(), 600), 600);
    EXPECT_EQ(once.generate(block.data(), 600), 400);
    EXPECT_EQ(block[399], 1000);
    EXPECT_EQ(std::count(block.begin() + 400, block.end(), 0), 200);
    EXPECT_EQ(once.generate(block.data(), 600), 0);

    // A looping one runs on from its start within the same block, at the file's rate and through a converter.
    for (const int32_t rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        WAVFileToneGenerator2 looping(rate, Player::test::stream(rampWav(1000, 8000, 1)), true);
        // One pass of the file takes 1000 output samples at 8000 Hz and 2000 at 16000 Hz. Blocks
        // of 600 or 1200 do not divide that, so the restart falls inside a block.
        const int32_t perFile = 1000 * rate / 8000;
        int64_t delivered = 0;
        const std::vector<int16_t> samples = play(looping, 5 * perFile, 600 * rate / 8000, &delivered);
        // Every block full: no zeros where the file starts again.
        EXPECT_EQ(delivered, 5 * perFile);
        // Exact values hold only without a converter. At 16000 Hz the samples are interpolated, so
        // there the full count alone shows that the loop has no gap.
        if (rate == 8000) {
            for (int32_t i = 0; i < 5000; ++i)
                ASSERT_EQ(samples[size_t(i)], 1 + i % 1000) << i;
        }
    }

    // An MP3 whose frames give out: what decoded, then the decoder's failure as zeros and its count.
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string mp3 = Player::test::mp3Tone(folder, 8000, 1, 1);
    // The appended zeros contain no MP3 frame header, so decoding fails after the real frames
    // instead of meeting a plain end of stream.
    WAVFileToneGenerator2 broken(8000, Player::test::stream(mp3 + std::string(65536, '\0')), false);
    ASSERT_TRUE(broken.hasSource());
    std::vector<int16_t> many(20000, 7);
    // The call in which the frames run out still returns what was decoded, close to the 8000
    // samples of one second. The failure itself is reported by the next call as -1, and that call
    // overwrites the earlier sound with zeros.
    const int32_t first = broken.generate(many.data(), 20000);
    EXPECT_GT(first, 7000);
    EXPECT_LT(first, 20000);
    EXPECT_EQ(broken.generate(many.data(), 20000), -1);
    EXPECT_EQ(many, std::vector<int16_t>(20000, 0));

    // Mixing adds what generate delivers, held to 16 bits.
    WAVFileToneGenerator2 mixing(8000, Player::test::stream(rampWav(100, 8000, 30700)), false);
    std::vector<int16_t> into(200, 2000);
    // The ramp runs from 30700 to 30799. The first sum is 30700 + 2000 = 32700, while the last
    // would be 32799 and is held at 32767. Past the file's hundred samples the buffer keeps its
    // 2000, yet mix returns the full 200 asked for.
    EXPECT_EQ(mixing.mix(into.data(), 200), 200);
    EXPECT_EQ(into[0], 32700);
    EXPECT_EQ(into[99], 32767);
    EXPECT_EQ(into[100], 2000);
}

TEST(ToneSoundFile, RemovedFileKeepsPlaying)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("tone.wav",
                 Player::test::ffmpegTone(folder, 16000, 1, 3, {"-c:a", "pcm_s16le", "-f", "wav"}, "f.wav"));
    WAVFileToneGenerator2 generator(16000, pathOf(folder.path("tone.wav")), false);
    ASSERT_TRUE(generator.hasSource());
    // One of the three seconds is played first, so the file is removed in mid-play and two
    // seconds, 32000 samples, must still come.
    play(generator, 16000, 320);
    // Removing takes away the name only; the generator must go on from what it already holds and
    // not open the path again.
    ASSERT_TRUE(std::filesystem::remove(folder / "tone.wav"));
    int64_t delivered = 0;
    const std::vector<int16_t> rest = play(generator, 32000, 320, &delivered);
    EXPECT_EQ(delivered, 32000);
    EXPECT_NEAR(Tones::test::peaks(rest, 16000, 1)[0], 440, 3);
}
} // namespace
