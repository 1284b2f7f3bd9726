// The Ogg Opus writer: lacing, pages of a second closed by the packet that passes the span, the header and last
// pages, checksums read back, and the files read by oggz-validate, opusinfo, opusdec and ffprobe.
#include "AudioFiles/OggOpus_Page.h"
#include "AudioFiles/OggOpus_Writer.h"

#include "AudioFiles_TestTone.h"
#include "qor_test_child.h"
#include "qor_test_streams.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace
{
using OggOpus::Page;
using OggOpus::Writer;

// Keeps what is written and how many writes made it.
class CaptureSink final : public qor::serializer
{
public:
    // Offers no seeking, so a Writer that needed to go back and patch a page would fail here.
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
        ++writes;
        // Takes the whole span each time, so these tests never exercise short writes.
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }

    std::string data;
    int32_t writes = 0;
};

// A copy of one page's fields. pagesOf reads each page into the same Page object, so the values
// have to be taken out before the next read.
struct PageSeen
{
    size_t size = 0;
    uint8_t type = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<int> lacing;
    std::string body;
};

// Every page of the bytes, as long as they read back whole and with their checksums.
std::vector<PageSeen> pagesOf(const std::string& file)
{
    qor::test::text_source source(file);
    std::vector<PageSeen> pages;
    Page page;
    // Stops at the first page that fails to read, whether from the end of the data or from damage,
    // so the count returned is the number of good pages at the front. The difference between the
    // positions before and after a read is the full page size, header included.
    for (int64_t before = 0; page.read(source); before = source.seek_relative(0)) {
        PageSeen seen;
        seen.size = size_t(source.seek_relative(0) - before);
        seen.type = page.headerType();
        seen.granule = page.granulePosition();
        seen.serial = page.serialNumber();
        seen.sequence = page.sequenceNumber();
        for (const unsigned char v : page.lacingValues())
            seen.lacing.push_back(v);
        seen.body.assign(reinterpret_cast<const char*>(page.body().data()), size_t(page.body().size()));
        pages.push_back(seen);
    }
    return pages;
}

// A view, not a copy: the string must outlive it. A temporary passed inside a call lasts until
// that full expression ends, which is enough for addPacket and writePacket here.
qor::array_const_ref<unsigned char> bytes(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// A packet is laced as one 255 for each full 255 bytes and then the remainder, which is written
// even when it is 0. So 300 gives 255, 45 and 510 gives 255, 255, 0; the closing value below 255
// marks where the packet ends.
TEST(OggOpusPage, LacingValuesOfAPacket)
{
    const struct
    {
        int32_t size;
        std::vector<int> lacing;
    } cases[] = {
        {0, {0}},         {160, {160}},         {254, {254}},         {255, {255, 0}},
        {300, {255, 45}}, {510, {255, 255, 0}}, {511, {255, 255, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Page page;
        page.start(7);
        ASSERT_TRUE(page.addPacket(bytes(std::string(size_t(c.size), 'p'))));
        std::vector<int> lacing(page.lacingValues().begin(), page.lacingValues().end());
        EXPECT_EQ(lacing, c.lacing);
        // Byte 26 of an Ogg page header holds the number of lacing values that follow it.
        EXPECT_EQ(page.header()[26], c.lacing.size());
        EXPECT_EQ(page.body().size(), c.size);
    }
    // 255 values at most: a packet that would need the 256th is refused whole.
    Page page;
    page.start(0);
    for (int i = 0; i < 253; ++i)
        ASSERT_TRUE(page.addPacket(bytes("x")));
    // 510 bytes need three values and 253 are taken, which would make 256. The two checks after
    // this show that a refusal leaves neither lacing values nor body bytes behind.
    EXPECT_FALSE(page.addPacket(bytes(std::string(510, 'y'))));
    EXPECT_EQ(page.lacingValues().size(), 253);
    EXPECT_EQ(page.body().size(), 253);
    // 300 bytes need two values and fill the table exactly. After that even an empty packet is
    // refused, because it still needs one value.
    EXPECT_TRUE(page.addPacket(bytes(std::string(300, 'z'))));
    EXPECT_EQ(page.lacingValues().size(), 255);
    EXPECT_FALSE(page.addPacket(bytes("")));
}

TEST(OggOpusWriter, PagesOfAMonoStream)
{
    CaptureSink sink;
    Writer writer(sink, 1, 48000);
    // The header pages go out at once, each in three writes.
    EXPECT_EQ(sink.writes, 6);
    // Each page is 27 fixed bytes, one lacing value and its body: 27 + 1 + 19 = 47 and 27 + 1 + 54
    // = 82.
    ASSERT_EQ(sink.data.size(), 47u + 82u);
    const std::vector<PageSeen> headers = pagesOf(sink.data);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].size, 47u);
    EXPECT_EQ(headers[1].size, 82u);
    EXPECT_EQ(headers[0].body, qor::test::raw("OpusHead\x01\x01\x00\x00\x80\xBB\x00\x00\x00\x00\x00"));
    // The literal is split before DESCRIPTION because D is a hexadecimal digit and would otherwise
    // be read as part of the preceding \x00 escape.
    EXPECT_EQ(headers[1].body, qor::test::raw("OpusTags\x08\x00\x00\x00Tessaron\x01\x00\x00\x00\x1A\x00\x00\x00"
                                              "DESCRIPTION=Call Recording"));

    const std::string packet(100, 'a');
    // Fifty packets, at 0 to 47040, stay within one second, so no audio page is written yet.
    for (uint64_t position = 0; position <= 47040; position += 960)
        writer.writePacket(position, bytes(packet));
    EXPECT_EQ(pagesOf(sink.data).size(), 2u);
    // The packet at 48000 closes the page of the fifty before it and becomes the first packet of
    // the next page, which is held back until finish.
    writer.writePacket(48000, bytes(packet));
    EXPECT_EQ(pagesOf(sink.data).size(), 3u);
    writer.finish();

    const std::vector<PageSeen> pages = pagesOf(sink.data);
    ASSERT_EQ(pages.size(), 4u);
    // Type 0x02 marks the first page of the stream and 0x04 the last. The closed page carries
    // 48000, the position of the packet that closed it, and the last page repeats it because no
    // later packet came.
    const struct
    {
        uint8_t type;
        uint64_t granule;
        size_t lacingValues;
    } expected[] = {{0x02, 0, 1}, {0, 0, 1}, {0, 48000, 50}, {0x04, 48000, 1}};
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].type, expected[i].type);
        EXPECT_EQ(pages[i].granule, expected[i].granule);
        EXPECT_EQ(pages[i].lacing.size(), expected[i].lacingValues);
        EXPECT_EQ(pages[i].serial, 1111638594u);
        EXPECT_EQ(pages[i].sequence, uint32_t(i));
    }
    EXPECT_EQ(pages[2].body, std::string(5000, 'a'));
}

// finish must mark the end of the stream even when there is no audio, so it writes a page of only
// the 27 fixed header bytes, with no lacing values.
TEST(OggOpusWriter, RecordingWithoutPacketsEndsWithAnEmptyPage)
{
    CaptureSink sink;
    Writer writer(sink, 2, 48000);
    writer.finish();
    const std::vector<PageSeen> pages = pagesOf(sink.data);
    ASSERT_EQ(pages.size(), 3u);
    // Byte 9 of OpusHead is the channel count, after the 8-byte signature and the version.
    EXPECT_EQ(pages[0].body[9], 2);
    EXPECT_EQ(pages[2].type, 0x04);
    EXPECT_EQ(pages[2].granule, 0u);
    EXPECT_TRUE(pages[2].lacing.empty());
    EXPECT_EQ(pages[2].size, 27u);
}

TEST(OggOpusPage, DamagedPagesFailToRead)
{
    CaptureSink sink;
    Writer writer(sink, 1, 48000);
    writer.writePacket(0, bytes("some packet bytes"));
    writer.finish();
    const std::string file = sink.data;
    // The last page starts after the two header pages, at 129. The offsets below count from there:
    // 1 is in the capture pattern, 6 in the granule position, 22 in the checksum and 27 is the
    // first lacing value.
    const size_t last = 47 + 82;
    ASSERT_EQ(pagesOf(file).size(), 3u);
    const struct
    {
        const char* label;
        size_t at;
        char with;
    } damages[] = {
        {"body byte", file.size() - 3, 'X'}, {"granule byte", last + 6, '\x01'}, {"lacing value", last + 27, '\x05'},
        {"capture pattern", last + 1, 'h'},  {"checksum", last + 22, '\x00'},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.label);
        std::string damaged = file;
        // Makes sure the byte really changes: if it already holds the chosen value, the next one
        // is used.
        damaged[d.at] = damaged[d.at] == d.with ? char(d.with + 1) : d.with;
        EXPECT_EQ(pagesOf(damaged).size(), 2u);
    }
    // Tries every cut from a wholly absent last page to one that is a single byte short; the two
    // header pages must still read.
    for (size_t cut = last; cut < file.size(); ++cut)
        EXPECT_EQ(pagesOf(file.substr(0, cut)).size(), 2u) << cut;
}

// Two seconds of the tone coded as the recorder codes it: 20 ms packets at 48 kHz, constant bit rate.
std::string recordedTone(int32_t channels, uint64_t& lastPosition)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error);
    EXPECT_EQ(error, OPUS_OK);
    opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
    const std::vector<int16_t> pcm = AudioFiles::test::tone(48000, channels, 2.0);
    CaptureSink sink;
    Writer writer(sink, channels, 48000);
    unsigned char packet[1500];
    // Only full frames of 960 samples per channel are coded, so two seconds give 100 packets.
    for (size_t frame = 0; (frame + 1) * 960 * size_t(channels) <= pcm.size(); ++frame) {
        const int32_t n = opus_encode(encoder, pcm.data() + frame * 960 * size_t(channels), 960, packet, sizeof packet);
        EXPECT_GT(n, 0);
        // The position is where the packet starts, so the last one is 99 * 960 = 95040, not 96000.
        lastPosition = frame * 960;
        writer.writePacket(lastPosition, qor::array_const_ref<unsigned char>(packet, n));
    }
    writer.finish();
    opus_encoder_destroy(encoder);
    return sink.data;
}

TEST(OggOpusInterop, ReadersTakeOurFiles)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    for (const int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        uint64_t last = 0;
        folder.write("tone.opus", recordedTone(channels, last));
        const std::string file = folder.path("tone.opus");
        EXPECT_EQ(last, 99u * 960u);

        const qor::test::child_result valid = qor::test::run_child({"oggz-validate", file}, folder);
        EXPECT_EQ(valid.exit_code, 0) << valid.output << valid.errors;

        // opusinfo warns of (and exits 1 for) the pre-skip of 0 that the recordings carry, and of nothing else.
        const qor::test::child_result info = qor::test::run_child({"opusinfo", file}, folder);
        EXPECT_NE(info.output.find("WARNING: Implausibly low preskip"), std::string::npos) << info.output;
        // Searches again from just past the first warning, so a second warning of any kind fails
        // the test.
        EXPECT_EQ(info.output.find("WARNING", info.output.find("WARNING") + 1), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Channels: " + std::to_string(channels)), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Original sample rate: 48000 Hz"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Pre-skip: 0"), std::string::npos) << info.output;
        // The last granule position is 95040 and the pre-skip is 0, so readers report 95040 /
        // 48000 = 1.98 s rather than the 2 s that were coded.
        EXPECT_NE(info.output.find("Playback length: 0m:01.98"), std::string::npos) << info.output;

        const qor::test::child_result probe = qor::test::run_child(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, folder);
        EXPECT_EQ(probe.exit_code, 0) << probe.errors;
        // std::stod throws on empty text; the "0" turns missing output into an ordinary failed
        // check.
        EXPECT_NEAR(std::stod(probe.output.empty() ? "0" : probe.output), 1.98, 0.001) << probe.output;

        const qor::test::child_result decoded =
            qor::test::run_child({"opusdec", "--quiet", "--rate", "48000", file, folder.path("out.wav")}, folder);
        ASSERT_EQ(decoded.exit_code, 0) << decoded.errors;
        const std::string wav = folder.read("out.wav");
        // Keeps the substr below within the data: for stereo it starts at 44 + 96000, for mono at
        // 44 + 48000.
        ASSERT_GT(wav.size(), 44u + 48000u * 2u);
        // One second from the middle of the data, after the 44-byte header opusdec writes.
        const std::vector<int16_t> samples =
            AudioFiles::test::samplesOf(wav.substr(44 + size_t(channels) * 2 * 24000, size_t(channels) * 2 * 48000));
        EXPECT_NEAR(AudioFiles::test::peakFrequency(AudioFiles::test::channelOf(samples, channels, 0), 48000), 440, 3);
    }
}
} // namespace
