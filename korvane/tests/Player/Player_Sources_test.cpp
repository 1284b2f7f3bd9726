// The player's file sources: reads and seeks within the audio, the WAV and CAF chunk walks with the headers that
// lie, the MP3 source's tag, frame probe and decoding limits, and the Ogg Opus source's index, packets and seeks.
#include "AudioFiles/OggOpus_Page.h"
#include "AudioFiles/OggOpus_Writer.h"
#include "Player/Player_CafFileSource.h"
#include "Player/Player_Ima4ToLinear.h"
#include "Player/Player_Mp3FileSource.h"
#include "Player/Player_Mp3ToLinear.h"
#include "Player/Player_OggOpusFileSource.h"
#include "Player/Player_WavFileSource.h"
#include "qor_test_repository.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestFixtures.h"
#include "Player_TestStreams.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace
{
using namespace Player;
using namespace Player::test;

// Anchored at the repository root, so the recorded files are found whatever directory the test
// runs in.
const std::filesystem::path kData = std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/player";

// Byte i is 7i + 3 modulo 256. Since 7 is odd, the sequence repeats only after 256 bytes, so audio
// delivered from a slightly wrong offset never compares equal by chance.
std::string pattern(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(char(i * 7 + 3));
    return out;
}

// 16-bit mono at 8000 Hz. The audio starts at byte 44: 12 bytes of RIFF header, 24 of format chunk
// and 8 of data chunk header.
std::string pcmWav(const std::string& data)
{
    return riffFile(wavFormat(1, 1, 8000, 16) + riffChunk("data", data));
}

// Makes a single read and returns its result untouched, so a test can tell a short read, an end
// (0) and a failure (-1) apart. On 0 or less, `out` keeps its former content.
int32_t readCount(DataFilter& filter, int32_t count, std::string* out = nullptr)
{
    // The spare byte keeps the buffer non-empty for a count of 0.
    std::vector<unsigned char> buffer(size_t(count) + 1);
    const int32_t n = filter.read(buffer.data(), count);
    if (out && n > 0)
        out->assign(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    return n;
}

TEST(PlayerFileSource, ReadsAndSeeksWithinTheAudio)
{
    const std::string data = pattern(1000);
    // The same calls run in both modes. A looping source wraps a position round the length, while
    // a plain one clamps it into the audio.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        WAVFileSource source(stream(pcmWav(data)), loop);
        ASSERT_TRUE(source.isValid());
        EXPECT_EQ(source.length(), 1000);
        std::string got;
        EXPECT_EQ(readCount(source, 400), 400);
        EXPECT_EQ(readCount(source, 400), 400);
        // Only 200 bytes are left after two reads of 400. The looping source also stops short
        // here: it returns to the start on the next read, never in the middle of one.
        EXPECT_EQ(readCount(source, 400, &got), 200);
        EXPECT_EQ(got, data.substr(800));
        EXPECT_EQ(source.position(), 1000);
        EXPECT_EQ(readCount(source, 400, &got), loop ? 400 : 0);
        if (loop) {
            EXPECT_EQ(got, data.substr(0, 400));
        }
        EXPECT_EQ(readCount(source, 0), 0);

        // The looping results fit length + position % length for negative positions: -5 gives 1000
        // - 5 = 995. The plain source clamps to 0.
        EXPECT_EQ(source.seek(-5), loop ? 995 : 0);
        EXPECT_EQ(readCount(source, 1, &got), 1);
        EXPECT_EQ(got[0], data[loop ? 995 : 0]);
        // 5000 is a multiple of the length, so the looping source lands on 0. The plain one stops
        // at the last byte, 999 and not 1000, which leaves exactly one byte for the read below.
        EXPECT_EQ(source.seek(5000), loop ? 0 : 999);
        EXPECT_EQ(source.position(), loop ? 0 : 999);
        EXPECT_EQ(readCount(source, 4, &got), loop ? 4 : 1);
        EXPECT_EQ(got[0], data[loop ? 0 : 999]);
        EXPECT_EQ(source.seek(1234), loop ? 234 : 999);
        // A negative multiple of the length lands on the end, not on 0: 1000 + (-1000 % 1000) =
        // 1000.
        EXPECT_EQ(source.seek(-1000), loop ? 1000 : 0);
    }
}

// The format has to come before the data, and other chunks are stepped over by their size plus the
// pad byte of an odd one. If the pad were not skipped, the walk would read the next chunk header
// one byte early.
TEST(PlayerWavSource, ChunkWalks)
{
    const std::string format = wavFormat(1, 1, 8000, 16);
    const std::string audio = pattern(300);
    // Two cases carry sizes that lie. The data chunk claiming 5000 bytes still opens, but the
    // chunk of 0xFFFFFFF0 bytes must end the walk: read as a signed 32-bit number that size is
    // -16, a step backwards.
    const struct
    {
        const char* label;
        std::string file;
        bool valid;
        // The length as the header states it, which may be more than the file holds.
        int32_t length;
        // The bytes that reads really yield: 300 when the header claims 5000.
        size_t delivered;
    } cases[] = {
        {"plain", pcmWav(audio), true, 300, 300},
        {"LIST before fmt", riffFile(riffChunk("LIST", "INFOISFT") + format + riffChunk("data", audio)), true, 300,
         300},
        {"odd chunks padded",
         riffFile(riffChunk("LIST", "abc") + format + riffChunk("bext", "12345") + riffChunk("data", audio)), true, 300,
         300},
        {"data before fmt", riffFile(riffChunk("data", audio) + format), false, 0, 0},
        {"no data", riffFile(format), false, 0, 0},
        {"not WAVE", "RIFF" + le(4, 4) + "AVI " + format + riffChunk("data", audio), false, 0, 0},
        {"short", "RIFF" + le(4, 4) + "WA", false, 0, 0},
        {"cut format", riffFile("fmt " + le(16, 4) + "1234567"), false, 0, 0},
        {"data beyond the end", riffFile(format + "data" + le(5000, 4) + audio), true, 5000, 300},
        {"huge chunk before fmt", riffFile("junk" + le(0xFFFFFFF0, 4) + format + riffChunk("data", audio)), false, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WAVFileSource source(stream(c.file), false);
        EXPECT_EQ(source.isValid(), c.valid);
        EXPECT_EQ(source.length(), c.length);
        const std::string got = drain(source, 128);
        EXPECT_EQ(got.size(), c.delivered);
        if (c.delivered > 0) {
            EXPECT_EQ(got, audio);
        }
        // Both a drained source and an invalid one answer further reads with 0, not with an error.
        EXPECT_EQ(readCount(source, 10), 0);
        if (!c.valid) {
            EXPECT_EQ(source.seek(10), 0);
        }
    }
    // The same bytes open in the "plain" case, so the missing seek support alone makes this source
    // invalid.
    WAVFileSource unseekable(stream(pcmWav(audio), false), true);
    EXPECT_FALSE(unseekable.isValid());
    EXPECT_EQ(readCount(unseekable, 10), 0);
}

TEST(PlayerWavSource, OddSizedListChunkBeforeTheFormat)
{
    WAVFileSource source(stream(qor::test::read_file(kData / "odd-list.wav")), false);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.format().channels, 1);
    EXPECT_EQ(source.format().sampleRate, 8000u);
    EXPECT_EQ(source.format().bitsPerSample, 16);
    // Twelve bytes later than the 44 of the plain layout that pcmWav builds. A walk that missed
    // the pad byte would not arrive here.
    EXPECT_EQ(source.audioStart(), 56);
    EXPECT_EQ(AudioFiles::test::samplesOf(drain(source)), (std::vector<int16_t>{1000, -1000, 2000, -2000}));
}

TEST(PlayerWavSource, DurationAtTheByteRate)
{
    const std::string mono16k = wavFormat(1, 1, 16000, 16);
    WAVFileSource twoSeconds(stream(riffFile(mono16k + riffChunk("data", std::string(88200, '\0')))), false);
    EXPECT_EQ(twoSeconds.duration().milliseconds, 2000);
    EXPECT_EQ(twoSeconds.duration().status, Duration::valid);
    // One byte short of a full second, so it is cut to 0.
    WAVFileSource short_(stream(riffFile(mono16k + riffChunk("data", std::string(31999, '\0')))), false);
    EXPECT_EQ(short_.duration().milliseconds, 0);
    // Built by hand because wavFormat derives the byte rate. With 0 in that field there is nothing
    // to divide by, and the status has to say unknown while the milliseconds stay 0.
    const std::string noRate = riffChunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(0, 4) + le(2, 2) + le(16, 2));
    WAVFileSource unknown(stream(riffFile(noRate + riffChunk("data", "abcd"))), false);
    EXPECT_EQ(unknown.duration().status, Duration::unknown);
    EXPECT_EQ(unknown.duration().milliseconds, 0);
}

// The 8-byte file header: the type, version 1 and flags 0, big-endian as is everything in the
// container.
std::string cafFile(const std::string& chunks)
{
    return "caff" + be(1, 2) + be(0, 2) + chunks;
}

TEST(PlayerCafSource, ChunkWalks)
{
    const std::string desc = cafDescription("lpcm", 2, 1, 1, 16);
    const std::string audio = pattern(200);
    // A data chunk opens with a 4-byte edit count that its size includes, so 204 is written for
    // 200 bytes of audio, and the source's length must leave those 4 out.
    const std::string data = cafChunk("data", be(0, 4) + audio, 4 + int64_t(audio.size()));
    // Unlike RIFF chunks, these have no pad byte. The long description drops the 12-byte chunk
    // header of `desc` and adds 5 bytes to its 32, making 37, and the surplus must be skipped to
    // reach the data. A data size of 3, too small for the edit count, or of -1, not recorded,
    // leaves the source valid but with no audio.
    const struct
    {
        const char* label;
        std::string file;
        bool valid;
        int32_t length;
    } cases[] = {
        {"plain", cafFile(desc + data), true, 200},
        {"chunk skipped", cafFile(cafChunk("free", std::string(300, 'f'), 300) + desc + data), true, 200},
        {"long description", cafFile(cafChunk("desc", desc.substr(12) + "extra", 37) + data), true, 200},
        {"data before desc", cafFile(data + desc), false, 0},
        {"size 3", cafFile(desc + cafChunk("data", be(0, 4), 3)), true, 0},
        {"size not recorded", cafFile(desc + cafChunk("data", be(0, 4) + audio, -1)), true, 0},
        {"not caff", "cafe" + be(0, 4) + desc + data, false, 0},
        {"cut chunk header", cafFile(desc + "dat"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CAFFileSource source(stream(c.file), false);
        EXPECT_EQ(source.isValid(), c.valid);
        EXPECT_EQ(source.length(), c.length);
        const std::string got = drain(source, 64);
        EXPECT_EQ(got, c.length > 0 ? audio : "");
        if (c.valid) {
            // The letters "lpcm" read as one big-endian number.
            EXPECT_EQ(source.description().formatId, 0x6C70636Du);
            EXPECT_EQ(source.description().channelsPerFrame, 1u);
            EXPECT_EQ(source.description().bitsPerChannel, 16u);
            EXPECT_EQ(source.description().sampleRate, 8000.0);
            EXPECT_EQ(source.duration().status, Duration::notProvided);
        }
    }
}

// A size of -12 exactly undoes the 12-byte chunk header, so a walk that applied it would read the
// same header for ever.
TEST(PlayerCafSource, LyingSizesBeforeTheDescriptionEndInvalid)
{
    // A walk that ignored the bad size and went on would find 0xFF bytes here and read yet another
    // chunk whose size is -1.
    const std::string rest =
        std::string(20, '\xFF') + cafDescription("lpcm", 2, 1, 1, 16) + cafChunk("data", be(0, 4) + pattern(64), 68);
    for (const int64_t size : {int64_t(-12), int64_t(-1), int64_t(1) << 62}) {
        SCOPED_TRACE(size);
        const std::string file = cafFile(cafChunk("free", "", size) + rest);
        // Opened on another thread so that an endless walk shows up as a timeout. The task borrows
        // `file`, which is declared before the future and so outlives it; the destructor of a
        // future from std::async waits for its task.
        auto opened = std::async(std::launch::async, [&file] {
            CAFFileSource source(stream(file), false);
            return source.isValid();
        });
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_FALSE(opened.get());
    }
}

// Each packet is 34 bytes, a 2-byte preamble and 32 bytes of codes, and decodes to 64 samples or
// 128 bytes. The 100 packets are therefore 3400 bytes in the source and 12800 after decoding.
TEST(PlayerCafSource, Ima4PacketsAndPositions)
{
    std::string packets;
    for (int i = 0; i < 100; ++i)
        packets += be(0x1000 | 20, 2) + pattern(32);
    CAFFileSource source(stream(cafFile(cafDescription("ima4", 34, 64, 1, 0) +
                                        cafChunk("data", be(0, 4) + packets, 4 + int64_t(packets.size())))),
                         false);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.length(), 3400);
    IMA4ToLinear ima(source);
    EXPECT_EQ(ima.length(), 12800);
    std::string first;
    EXPECT_EQ(readCount(ima, 128, &first), 128);
    EXPECT_EQ(ima.position(), 128);
    std::string again;
    // Seeks go to the start of the packet that holds the position: 100 falls in the first packet,
    // and 300 / 128 = 2 gives 256 further down.
    EXPECT_EQ(ima.seek(100), 0);
    EXPECT_EQ(readCount(ima, 128, &again), 128);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ima.seek(300), 256);
    EXPECT_EQ(drain(ima, 1000).size(), 12800u - 256u);
    EXPECT_EQ(ima.duration().status, Duration::notProvided);

    // The first samples of a packet from its preamble and codes: predictor 0x1000 at step index 20.
    unsigned char packet[34] = {0x10, 20, 0x07, 0x08};
    // Each byte holds two codes, the low half first: 0x07 gives 7 then 0, and 0x08 gives 8 then 0.
    // The remaining bytes of the packet are zero.
    int16_t samples[64];
    IMA4ToLinear::decodePacket(packet, samples);
    // Step 50 at index 20: code 7 adds 50/8 + 50 + 25 + 12 and moves the index to 28 (step 107); code 0 adds
    // 107/8 and moves it to 27 (step 97); code 8 takes 97/8 away.
    EXPECT_EQ(samples[0], 4096 + 6 + 50 + 25 + 12);
    EXPECT_EQ(samples[1], 4189 + 13);
    EXPECT_EQ(samples[2], 4202 - 12);
}

// An ID3v2 tag of the given body, its size written as a synchsafe integer.
std::string id3Tag(const std::string& body, unsigned char flags = 0)
{
    // The size written in the tag covers the body alone, without the 10-byte header.
    const size_t n = body.size();
    std::string tag = "ID3";
    // The length is given because the second byte is zero and would otherwise end the string.
    tag += std::string("\x03\x00", 2);
    tag.push_back(char(flags));
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(char((n >> shift) & 0x7F));
    return tag + body;
}

// Seven bits go in each of four bytes, highest first, so no byte has its top bit set and a size
// cannot look like an MP3 frame sync. 257 = 2 * 128 + 1 becomes 0, 0, 2, 1.
std::string synchsafe(size_t n)
{
    std::string out;
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(char((n >> shift) & 0x7F));
    return out;
}

TEST(PlayerMp3Source, TagsProbeAndDuration)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string mp3 = mp3Tone(folder, 16000, 1);
    ASSERT_GT(mp3.size(), 8000u);

    const qor::auto_ptr<Mp3FileSource> bare = Mp3FileSource::open(stream(mp3), false);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->audioStart(), 0);
    EXPECT_EQ(bare->sampleRate(), 16000);
    EXPECT_EQ(bare->channels(), 1);
    EXPECT_EQ(bare->bitRate(), 64000);
    EXPECT_EQ(bare->length(), int32_t(mp3.size()));
    // Bytes * 8 bits * 1000 ms over 64000 bits a second, that is, one millisecond for every 8
    // bytes.
    EXPECT_EQ(bare->duration().milliseconds, int64_t(mp3.size()) * 8000 / 64000);

    // Size bytes 0, 0, 2, 1: 257 bytes of tag after its 10-byte header.
    const std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + std::string(257, '\0');
    const qor::auto_ptr<Mp3FileSource> tagged = Mp3FileSource::open(stream(tag + mp3), false);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->audioStart(), 267);
    EXPECT_EQ(tagged->length(), int32_t(mp3.size()));

    // Junk before the first frame moves the start to the frame.
    const qor::auto_ptr<Mp3FileSource> junk = Mp3FileSource::open(stream(std::string(100, '\0') + mp3), false);
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->audioStart(), 100);

    // The search for a first frame is bounded: 100 bytes of junk are passed over above, but 4096
    // are too many, although a good frame follows.
    EXPECT_FALSE(Mp3FileSource::open(stream(std::string(4096, '\0') + mp3), false));
    EXPECT_FALSE(Mp3FileSource::open(stream("ID3"), false));
    EXPECT_FALSE(Mp3FileSource::open(stream(mp3, false), false));
    // open() gives a null pointer for a file it rejects, while an object constructed directly
    // exists all the same and has to be asked with isValid().
    Mp3FileSource invalid(stream(std::string(5000, 'x')), true);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(readCount(invalid, 10), 0);
}

// The duration may have to be looked up in the tag at the head of the file while decoding is
// already further on. The lookup must leave the decoded audio as if it had not happened.
TEST(PlayerMp3Source, TaggedLengthLeavesTheReadWhereItWas)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string mp3 = mp3Tone(folder, 22050, 2);
    // Eight bytes of text: the encoding byte 0, a space and six digits. The space also ends the
    // escape, since "\01" would otherwise be read as one character.
    const std::string frame = "TLEN" + synchsafe(8) + std::string(2, '\0') + std::string("\0 183000", 8);
    const struct
    {
        const char* label;
        std::string tag;
        // -1 milliseconds stands for a file without the frame, whose duration comes from the audio
        // length and the bit rate. The two-byte text is not parsed and counts as 0, yet its status
        // stays valid.
        Duration expected;
    } cases[] = {
        {"TLEN",
         id3Tag("TIT2" + synchsafe(3) + std::string(2, '\0') + std::string("\0ab", 3) + frame +
                std::string(3000, '\0')),
         {183000, Duration::valid}},
        {"two-byte text",
         id3Tag("TLEN" + synchsafe(7) + std::string(2, '\0') +
                std::string("\x01\xFF\xFE"
                            "1\0"
                            "2\0",
                            7) +
                std::string(3000, '\0')),
         {0, Duration::valid}},
        {"extended header",
         id3Tag(std::string(6, '\0') + frame + std::string(3000, '\0'), 0x40),
         {183000, Duration::valid}},
        {"no TLEN", id3Tag(std::string(3000, '\0')), {-1, Duration::valid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = c.tag + mp3;
        // The reference has a stream of its own, so decoding it does not move the read position of
        // the source under test.
        const qor::auto_ptr<Mp3FileSource> reference = Mp3FileSource::open(stream(file), false);
        const qor::auto_ptr<Mp3FileSource> source = Mp3FileSource::open(stream(file), false);
        ASSERT_TRUE(source && reference);
        Mp3ToLinear expected(*reference);
        Mp3ToLinear decoder(*source);
        std::string before;
        // Reading first puts the decoder in the middle of the audio, where a lookup that did not
        // restore the position would do damage.
        ASSERT_EQ(readCount(decoder, 9000, &before), 9000);
        const Duration duration = decoder.duration();
        EXPECT_EQ(duration.status, c.expected.status);
        EXPECT_EQ(duration.milliseconds, c.expected.milliseconds >= 0
                                             ? c.expected.milliseconds
                                             : int64_t(source->length()) * 8000 / source->bitRate());
        // What came before the lookup plus what comes after must equal one uninterrupted decoding.
        EXPECT_EQ(before + drain(decoder), drain(expected));
    }
}

// The zeros after one second of audio hold no frame. The first read returns what it decoded before
// it gave up, and only the next one reports the failure as -1.
TEST(PlayerMp3Source, FailedAttemptsGiveAShortRead)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string mp3 = mp3Tone(folder, 8000, 1, 1);
    const qor::auto_ptr<Mp3FileSource> source = Mp3FileSource::open(stream(mp3 + std::string(65536, '\0')), false);
    ASSERT_TRUE(source);
    Mp3ToLinear decoder(*source);
    std::vector<unsigned char> buffer(1 << 20);
    const int32_t first = decoder.read(buffer.data(), int32_t(buffer.size()));
    // One second is 8000 samples of 2 bytes. The bound is nine tenths of that, 14400, so the exact
    // count may vary a little with the coder.
    EXPECT_GT(first, 8000 * 2 * 9 / 10);
    EXPECT_LT(first, int32_t(buffer.size()));
    EXPECT_EQ(decoder.read(buffer.data(), int32_t(buffer.size())), -1);

    // The positions count decoded bytes at the first frame's rates; a seek starts again from there.
    EXPECT_EQ(decoder.length(), int32_t(int64_t(source->length()) * 16 * 8000 / 64000));
    EXPECT_EQ(decoder.seek(0), 0);
    // Reading works again after the -1, so the seek clears the failed state.
    EXPECT_EQ(decoder.read(buffer.data(), 4608) > 0, true);
    EXPECT_GT(decoder.position(), 0);
}

// Writes the tone coded in 20 ms packets (or the packets given) through our writer.
std::string oggOpusFile(int32_t channels, double seconds, const std::vector<int32_t>& frameSizes = {})
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error);
    const std::vector<int16_t> pcm = AudioFiles::test::tone(48000, channels, seconds);
    std::string out;
    qor::test::text_sink sink(out);
    OggOpus::Writer writer(sink, channels, 48000);
    std::vector<int32_t> sizes = frameSizes;
    // Fifty packets of 960 samples make one second at 48000 Hz.
    if (sizes.empty())
        sizes.assign(size_t(seconds * 50), 960);
    unsigned char packet[4000];
    size_t at = 0;
    uint64_t position = 0;
    for (const int32_t frame : sizes) {
        // Starts the tone again when the next frame would run past its end. `at` counts samples
        // per channel, and the interleaved data holds `channels` times as many.
        if ((at + size_t(frame)) * size_t(channels) > pcm.size())
            at = 0;
        const int32_t n = opus_encode(encoder, pcm.data() + at * size_t(channels), frame, packet, sizeof packet);
        // The position passed is where the packet starts, as it is advanced only afterwards.
        writer.writePacket(position, qor::array_const_ref<unsigned char>(packet, n));
        position += uint64_t(frame);
        at += size_t(frame);
    }
    // The pages go through the sink into `out`, so the writer must finish before `out` is
    // returned.
    writer.finish();
    opus_encoder_destroy(encoder);
    return out;
}

// The pages of a file, each as its bytes.
std::vector<std::string> pageBytes(const std::string& file)
{
    qor::test::text_source source(file);
    std::vector<std::string> pages;
    OggOpus::Page page;
    // seek_relative(0) moves nothing and tells the position. `before` is updated only after the
    // slice is taken, so it marks the start of the page just read.
    for (int64_t before = 0; page.read(source); before = source.seek_relative(0))
        pages.push_back(file.substr(size_t(before), size_t(source.seek_relative(0) - before)));
    return pages;
}

std::string joined(const std::vector<std::string>& pages)
{
    std::string out;
    for (const std::string& page : pages)
        out += page;
    return out;
}

// A page of our own making, with the fields a test wants.
std::string customPage(uint8_t type, uint64_t granule, const std::vector<std::string>& packets, uint32_t sequence)
{
    OggOpus::Page page;
    page.start(sequence);
    page.setHeaderType(type);
    page.setGranulePosition(granule);
    for (const std::string& p : packets)
        page.addPacket(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(p.data()), int32_t(p.size())));
    std::string out;
    qor::test::text_sink sink(out);
    page.write(sink);
    return out;
}

// Three seconds are 150 packets in three audio pages, one second to a page.
TEST(PlayerOggOpusSource, IndexPositionsAndSeeks)
{
    const std::string file = oggOpusFile(1, 3.0);
    OggOpusFileSource source(stream(file), false);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.channels(), 1);
    EXPECT_EQ(source.preSkip(), 0);
    EXPECT_EQ(source.pageCount(), 3);
    // 149 * 960 = 143040 samples of 2 bytes: the position written with the last packet is its
    // start, so the length is one packet short of the 150 that are decoded.
    EXPECT_EQ(source.length(), 143040 * 2);
    EXPECT_EQ(source.duration().milliseconds, 2980);
    EXPECT_EQ(source.position(), 0);
    std::string got;
    EXPECT_EQ(readCount(source, 10 * 960 * 2, &got), 10 * 960 * 2);
    EXPECT_EQ(source.position(), 48000 * 10 / 50 * 2);
    EXPECT_EQ(drain(source).size() + got.size(), 150u * 960u * 2u);
    // 288000 bytes have been read, but the position does not pass the length of 286080.
    EXPECT_EQ(source.position(), source.length());
    EXPECT_EQ(readCount(source, 100), 0);

    // The middle is on the second audio page, which starts at the first page's granule position.
    EXPECT_EQ(source.seek(source.length() / 2), 48000 * 2);
    EXPECT_EQ(drain(source).size(), 100u * 960u * 2u);
    EXPECT_EQ(source.seek(0), 0);
    const std::vector<int16_t> samples = AudioFiles::test::samplesOf(drain(source));
    // Measured on the second second alone, clear of the coder's start.
    EXPECT_NEAR(
        AudioFiles::test::peakFrequency(std::vector<int16_t>(samples.begin() + 48000, samples.begin() + 96000), 48000),
        440, 3);

    OggOpusFileSource looping(stream(file), true);
    // One pass gives 288000 bytes, so reaching twice that needs a second one. The limit is what
    // ends this drain.
    EXPECT_GE(drain(looping, 4096, 2 * 150 * 960 * 2).size(), 2u * 150u * 960u * 2u);
}

TEST(PlayerOggOpusSource, FilesThatHoldNoPlayableStream)
{
    const std::string good = oggOpusFile(1, 1.5);
    std::vector<std::string> pages = pageBytes(good);
    // The head page, the tags page and two audio pages, with 50 and 25 packets.
    ASSERT_EQ(pages.size(), 4u);
    // The smallest OpusHead, 19 bytes: version 1, one channel, pre-skip 0, rate 0x0000BB80 = 48000
    // little-endian, gain 0 and mapping family 0.
    const std::string head = "OpusHead" + std::string("\x01\x01\x00\x00\x80\xBB\x00\x00\x00\x00\x00", 11);
    const std::string rest = joined(std::vector<std::string>(pages.begin() + 1, pages.end()));
    std::vector<std::string> allOnes = pages;
    // Placed between the two audio pages. In Ogg this granule position says that no packet ends on
    // the page, and one such page makes the whole file invalid.
    allOnes.insert(allOnes.begin() + 3, customPage(0, ~uint64_t(0), {"x"}, 9));
    // Most cases replace only the first page and keep the good rest, so the head alone decides.
    // Type 2 is the beginning-of-stream flag, 18 bytes are one too few for an OpusHead, and byte 9
    // of it is the channel count.
    const struct
    {
        const char* label;
        std::string file;
    } cases[] = {
        {"not beginning of stream", customPage(0, 0, {head}, 0) + rest},
        {"granule not 0", customPage(2, 5, {head}, 0) + rest},
        {"two lacing values", customPage(2, 0, {head, "x"}, 0) + rest},
        {"no OpusHead", customPage(2, 0, {"OpusHeaX" + head.substr(8)}, 0) + rest},
        {"short OpusHead", customPage(2, 0, {head.substr(0, 18)}, 0) + rest},
        {"no channels", customPage(2, 0, {head.substr(0, 9) + '\0' + head.substr(10)}, 0) + rest},
        {"granule with all bits set", joined(allOnes)},
        {"no audio page", pages[0] + pages[1]},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Looping is on, so the calls below also show that an empty source does not try to wrap
        // round a length of 0.
        OggOpusFileSource source(stream(c.file), true);
        EXPECT_FALSE(source.isValid());
        EXPECT_EQ(source.position(), 0);
        EXPECT_EQ(source.length(), 0);
        EXPECT_EQ(source.seek(100), 0);
        EXPECT_EQ(readCount(source, 100), 0);
        EXPECT_EQ(source.duration().milliseconds, 0);
        EXPECT_EQ(source.duration().status, Duration::valid);
    }
    OggOpusFileSource unseekable(stream(good, false), false);
    EXPECT_FALSE(unseekable.isValid());
}

// The index keeps the pages before the damaged one and stops there. The good pages after it are
// left out as well, and the source stays valid.
TEST(PlayerOggOpusSource, BadChecksumEndsTheIndex)
{
    std::vector<std::string> pages = pageBytes(oggOpusFile(1, 6.0));
    ASSERT_EQ(pages.size(), 8u);
    // The page with sequence number 5: the fourth audio page.
    pages[5][pages[5].size() - 1] ^= 0x55;
    OggOpusFileSource source(stream(joined(pages)), false);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.pageCount(), 3);
    // Three full seconds this time, since the last page indexed is not the last of the file and
    // its position reaches the end of its packets.
    EXPECT_EQ(source.length(), 144000 * 2);
    EXPECT_EQ(drain(source).size(), 150u * 960u * 2u);
}

TEST(PlayerOggOpusSource, OversizedPacketYieldsNothing)
{
    std::vector<int32_t> frames(5, 960);
    // 120 ms, the most an Opus packet can hold, against 20 ms for its neighbours.
    frames.push_back(5760);
    frames.insert(frames.end(), 5, 960);
    OggOpusFileSource source(stream(oggOpusFile(2, 1.0, frames)), false);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.channels(), 2);
    // Only the ten normal packets are heard, and the large one does not stop the packets after it.
    // Each gives 960 * 2 * 2 = 3840 bytes, so reads of 1000 also split packets.
    EXPECT_EQ(drain(source, 1000).size(), 10u * 960u * 2u * 2u);
}
} // namespace
