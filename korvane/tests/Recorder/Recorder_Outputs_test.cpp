// The recorder's file outputs: the kind made for each format text, the WAV headers at first and when finished
// (clamped where the sizes pass their fields), the whole buffers a drain writes, the Opus packets and their
// positions, and the writer thread.
#include "AudioFiles/OggOpus_Page.h"
#include "Recorder/Recorder_Mixer.h"
#include "Recorder/Recorder_Output.h"

#include "Recorder_TestFiles.h"
#include "qor_test_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using namespace Recorder;
using Recorder::test::le16;
using Recorder::test::le32;
using Recorder::test::memorySink;

// A mixer with two streams in the output's channel mode and its reader attached to the output.
struct Fixture
{
    explicit Fixture(bool twoChannels) : mixer(twoChannels ? Mixer::interleaveMode : Mixer::sumMode, 160, 32)
    {
        mixer.addStream();
        mixer.addStream();
    }
    void attach(FileOutput& output) { output.setSource(&reader); }
    // The same count of samples into both streams.
    void feed(int32_t count, int16_t level = 1000)
    {
        const std::vector<int16_t> samples(size_t(count), level);
        mixer.push(0, samples.data(), count);
        mixer.push(1, samples.data(), count);
    }

    Mixer mixer;
    MixerDeserializer reader{mixer};
};

TEST(RecorderOutputs, TheFormatTextChoosesTheOutput)
{
    const struct
    {
        const char* format;
        const std::type_info& kind;
        int32_t rate;
    } cases[] = {
        {"pcm16", typeid(PCM16WAVOutput), 16000}, {"opus", typeid(OpusOutput), 48000},
        {"ulaw", typeid(ULawWAVOutput), 8000},    {"", typeid(ULawWAVOutput), 8000},
        {"x", typeid(ULawWAVOutput), 8000},       {"PCM16", typeid(ULawWAVOutput), 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        for (const bool twoChannels : {false, true}) {
            std::string file;
            const qor::auto_ptr<FileOutput> output =
                FileOutput::create(qor::array_const_ref<char>(c.format), twoChannels, memorySink(file), 65536);
            ASSERT_TRUE(output);
            EXPECT_EQ(typeid(*output), c.kind);
            EXPECT_EQ(output->format().sampleRate, c.rate);
            EXPECT_EQ(output->format().bitsPerSample, 16);
            EXPECT_EQ(output->sampleRate(), c.rate);
            EXPECT_EQ(output->channels(), twoChannels ? 2 : 1);
            EXPECT_EQ(output->tag().size() > 8 && std::string(output->tag().data(), 7) == "RecOut[", true);
        }
    }
}

TEST(RecorderOutputs, WavHeadersAtFirstAndWhenFinished)
{
    const struct
    {
        const char* format;
        bool twoChannels;
        bool canSeek;
        int32_t samplesPerStream;
        // Offsets 4, 20, 22, 24, 28, 32, 34, 46, 54.
        std::vector<uint32_t> fields;
    } cases[] = {
        {"pcm16", false, true, 16000, {32050, 1, 1, 16000, 32000, 2, 16, 16000, 32000}},
        {"pcm16", true, true, 8000, {32050, 1, 2, 16000, 64000, 4, 16, 8000, 32000}},
        {"ulaw", true, true, 8000, {16050, 7, 2, 8000, 16000, 2, 8, 8000, 16000}},
        {"ulaw", false, true, 8000, {8050, 7, 1, 8000, 8000, 1, 8, 8000, 8000}},
        // Without seeking, and when nothing was drained, the first values stay: a long recording.
        {"pcm16", false, false, 16000, {268435506, 1, 1, 16000, 32000, 2, 16, 134217728, 268435456}},
        {"ulaw", true, false, 8000, {268435506, 7, 2, 8000, 16000, 2, 8, 134217728, 268435456}},
        {"pcm16", true, true, 0, {50, 1, 2, 16000, 64000, 4, 16, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.twoChannels ? " stereo " : " mono ") + std::to_string(c.canSeek));
        std::string file;
        Fixture fixture(c.twoChannels);
        qor::auto_ptr<FileOutput> output =
            FileOutput::create(qor::array_const_ref<char>(c.format), c.twoChannels, memorySink(file, c.canSeek), 0);
        fixture.attach(*output);
        ASSERT_EQ(file.size(), 58u);
        fixture.feed(c.samplesPerStream);
        const int32_t bytesTaken = c.samplesPerStream * 2 * (c.twoChannels ? 2 : 1);
        EXPECT_EQ(output->drain(), bytesTaken);
        EXPECT_EQ(output->drain(), 0);
        output->finish();
        const size_t perSample = std::string(c.format) == "ulaw" ? 1 : 2;
        ASSERT_EQ(file.size(), 58u + size_t(bytesTaken / 2) * perSample);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(file, 16), 18u);
        EXPECT_EQ(file.substr(38, 4), "fact");
        EXPECT_EQ(le32(file, 42), 4u);
        EXPECT_EQ(file.substr(50, 4), "data");
        EXPECT_EQ(le16(file, 36), 0u);
        const std::vector<uint32_t> seen = {le32(file, 4),  le16(file, 20), le16(file, 22),
                                            le32(file, 24), le32(file, 28), le16(file, 32),
                                            le16(file, 34), le32(file, 46), le32(file, 54)};
        EXPECT_EQ(seen, c.fields);
    }
}

// The reader gives one frame a read; the file takes whole buffers, not a write a frame.
TEST(RecorderOutputs, ADrainWritesWholeBuffers)
{
    const struct
    {
        const char* format;
        std::vector<int32_t> writes;
    } cases[] = {
        {"pcm16", {58, 2000, 2000, 2000, 1680}},
        {"ulaw", {58, 1000, 1000, 1000, 840}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string file;
        std::vector<int32_t> writes;
        Fixture fixture(false);
        qor::auto_ptr<FileOutput> output =
            FileOutput::create(qor::array_const_ref<char>(c.format), false,
                               qor::auto_ptr<qor::serializer>(new Recorder::test::MemorySink(file, true, &writes)), 0);
        fixture.attach(*output);
        // 24 frames of 160 samples, 7680 bytes read.
        fixture.feed(24 * 160);
        EXPECT_EQ(output->drain(), 7680);
        EXPECT_EQ(writes, c.writes);
    }
}

TEST(RecorderOutputs, AnOutputWhoseThreadNeverRanKeepsTheFirstHeader)
{
    std::string file;
    {
        Fixture fixture(false);
        qor::auto_ptr<FileOutput> output = FileOutput::create("pcm16", false, memorySink(file), 0);
        fixture.attach(*output);
        fixture.feed(1600);
    }
    ASSERT_EQ(file.size(), 58u);
    EXPECT_EQ(le32(file, 4), 268435506u);
    EXPECT_EQ(le32(file, 46), 134217728u);
    EXPECT_EQ(le32(file, 54), 268435456u);
}

TEST(RecorderOutputs, HeaderSizesBeyondTheirFieldsAreClamped)
{
    const struct
    {
        int64_t dataBytes;
        int32_t blockAlignment;
        uint32_t riff;
        uint32_t frames;
        uint32_t data;
    } cases[] = {
        // 18.6 hours of mono PCM16 and 9.3 of stereo pass 2^31 bytes: still whole in four unsigned bytes.
        {int64_t(1) << 31, 2, 2147483698u, 1073741824u, 2147483648u},
        {(int64_t(1) << 31) + 4, 4, 2147483702u, 536870913u, 2147483652u},
        {int64_t(UINT32_MAX) - 50, 2, UINT32_MAX, 2147483622u, UINT32_MAX - 50},
        {int64_t(UINT32_MAX) - 49, 2, UINT32_MAX, 2147483623u, UINT32_MAX - 49},
        {int64_t(5) << 30, 1, UINT32_MAX, UINT32_MAX, UINT32_MAX},
        {int64_t(12) << 30, 4, UINT32_MAX, 3221225472u, UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        const qor::array<unsigned char> header = wavHeader(1, 2, 16000, c.blockAlignment, 16, c.dataBytes);
        const std::string bytes(reinterpret_cast<const char*>(header.data()), size_t(header.size()));
        ASSERT_EQ(bytes.size(), 58u);
        EXPECT_EQ(le32(bytes, 4), c.riff);
        EXPECT_EQ(le32(bytes, 46), c.frames);
        EXPECT_EQ(le32(bytes, 54), c.data);
    }
}

struct OggPacket
{
    uint64_t pageGranule;
    size_t size;
};

// The audio packets of the file's pages after the two header pages, with the granule of their page.
std::vector<OggPacket> audioPackets(const std::string& file, uint64_t& lastGranule, bool& ended)
{
    qor::test::text_source source(file);
    OggOpus::Page page;
    std::vector<OggPacket> packets;
    int32_t index = 0;
    size_t packetSize = 0;
    while (page.read(source)) {
        lastGranule = page.granulePosition();
        ended = (page.headerType() & 0x04) != 0;
        if (index++ < 2)
            continue;
        for (const unsigned char lacing : page.lacingValues()) {
            packetSize += lacing;
            if (lacing < 255) {
                packets.push_back({page.granulePosition(), packetSize});
                packetSize = 0;
            }
        }
    }
    return packets;
}

TEST(RecorderOutputs, OpusTakesWholePacketsOfTwentyMilliseconds)
{
    for (const bool twoChannels : {false, true}) {
        SCOPED_TRACE(twoChannels);
        const int32_t channels = twoChannels ? 2 : 1;
        std::string file;
        {
            Fixture fixture(twoChannels);
            qor::auto_ptr<FileOutput> output = FileOutput::create("opus", twoChannels, memorySink(file), 32000);
            auto& opus = dynamic_cast<OpusOutput&>(*output);
            fixture.attach(opus);
            // 100 ms, then 15 ms more, which never fill a packet; the mixer keeps the last 5 ms back.
            fixture.feed(4800);
            EXPECT_EQ(opus.drain(), 4800 * channels);
            EXPECT_EQ(opus.encodedSamples(), uint64_t(4800 * channels));
            fixture.feed(720);
            fixture.mixer.flush();
            EXPECT_EQ(opus.drain(), 800 * channels);
            EXPECT_EQ(opus.encodedSamples(), uint64_t(4800 * channels));
            opus.finish();
        }
        uint64_t last = 0;
        bool ended = false;
        const std::vector<OggPacket> packets = audioPackets(file, last, ended);
        // Five packets whose positions run 0, 960, … 3840: the last page carries the last packet's start.
        ASSERT_EQ(packets.size(), 5u);
        EXPECT_TRUE(ended);
        EXPECT_EQ(last, 3840u);
        for (const OggPacket& p : packets)
            EXPECT_EQ(p.size, 80u) << "constant bit rate of 32000 bit/s";
    }
}

TEST(RecorderOutputs, StartAndStopOfTheWriterThread)
{
    std::string file;
    Fixture fixture(false);
    qor::auto_ptr<FileOutput> output = FileOutput::create("pcm16", false, memorySink(file), 0);
    // No source yet: nothing starts; stop without a thread returns at once, and drain has nothing to do.
    EXPECT_FALSE(output->start());
    output->stop();
    EXPECT_EQ(output->drain(), -1);
    fixture.attach(*output);
    ASSERT_TRUE(output->start());
    EXPECT_TRUE(output->running());
    EXPECT_FALSE(output->start());
    fixture.feed(16000);
    fixture.mixer.flush();
    // The stop wakes the thread at once; its last drain and finish complete the file.
    output->stop();
    EXPECT_FALSE(output->running());
    output->stop();
    ASSERT_EQ(file.size(), 58u + 32000u);
    EXPECT_EQ(le32(file, 54), 32000u);
    EXPECT_FALSE(output->failed());
    // A new thread after stop: the controller never does it, but it works.
    EXPECT_TRUE(output->start());
    output->stop();
}
} // namespace
