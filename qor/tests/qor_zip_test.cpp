/*
 * Checks the entry decoder by running raw DEFLATE streams through it into a sink in memory and
 * comparing the bytes, the CRC and the leniency flags with what zlib or the format says. The
 * streams come from three sources: a Python script that calls zlib with many settings, zlib called
 * directly, and a bit writer that builds blocks by hand for cases a compressor would not produce.
 * A helper runs the decoder once and gathers its results, so most tests build a stream, decode it
 * and compare. Further tests cover damaged input, output limits, a sink that takes too little, and
 * stored entries.
 */
#include "qor_zip.h"
#include "qor_zip_extract.h"

#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
using qor::array_const_ref;
using qor::zip::central_entry;
using qor::zip::entry_decoder;
using qor::test::temp_folder;

// A view, not a copy: the string must outlive it. Sizes are 32-bit here, so the text must stay
// below 2 GiB.
array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
}

[[maybe_unused]] array_const_ref<char> chars(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Collects what is written, counting the writes; refuses to take more than `accept` bytes in total.
class memory_sink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(array_const_ref<unsigned char> bytes) override
    {
        ++writes;
        // Takes what still fits under `accept`. With accept at 1000 and 900 bytes held, an offer
        // of 300 stores 100 and returns 100. The held size never passes accept, so the count
        // cannot go negative.
        const int64_t n = std::min<int64_t>(bytes.size(), accept - int64_t(data.size()));
        data.append(reinterpret_cast<const char*>(bytes.data()), size_t(n));
        return int32_t(n);
    }
    // Reports unlimited room even when `accept` is small, so the caller learns of the shortage
    // from the short count that write returns.
    int64_t room() override { return INT64_MAX; }

    std::string data;
    int writes = 0;
    int64_t accept = INT64_MAX;
};

// zlib's raw inflate, optionally with a window of zeros before the first byte and zeros after the end.
bool zlib_inflate(const std::string& stream, std::string& out, bool lenient = false)
{
    // Zeroed fields make zlib use its own allocator and start without input.
    z_stream s{};
    // Negative window bits select raw DEFLATE, without header or checksum, and 15 stands for a 32
    // KiB window.
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    std::string input = stream;
    if (lenient) {
        static const unsigned char zeros[32768] = {};
        // For a raw stream the dictionary simply fills the window, so a distance reaching before
        // the first output byte finds zeros instead of being an error.
        inflateSetDictionary(&s, zeros, sizeof zeros);
        input.append(8, '\0');
    }
    s.next_in = reinterpret_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    int result = Z_OK;
    unsigned char buffer[16384];
    // Stops on the end of the stream or on an error. A truncated stream ends here too: once the
    // input is used up and no progress is possible, inflate returns Z_BUF_ERROR.
    while (result == Z_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        result = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
        // Past 64 MiB the loop gives up with result still Z_OK, so the function returns false.
        if (out.size() > (64u << 20))
            break;
    }
    inflateEnd(&s);
    return result == Z_STREAM_END;
}

// The outcome of one decoder run. On failure `data` still holds what reached the sink before the
// stop, and `leniencies` is a set of flag bits from entry_decoder.
struct decoded
{
    bool ok = false;
    std::string data;
    uint32_t crc = 0;
    uint32_t leniencies = 0;
    int writes = 0;
};

decoded decode(const std::string& stream, int64_t limit = INT64_MAX)
{
    memory_sink sink;
    entry_decoder decoder(sink, bytes_of(stream), 2, limit);
    decoded d;
    // Must run before the lines below, which read what the run left in the sink and the decoder.
    d.ok = decoder.inflate();
    d.data = sink.data;
    d.crc = decoder.crc();
    d.leniencies = decoder.leniencies();
    d.writes = sink.writes;
    return d;
}

uint32_t crc_of(const std::string& data)
{
    // Computed by zlib, so the expected CRC does not depend on the decoder under test. Empty data
    // gives 0.
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// DEFLATE bits: values least significant bit first, Huffman codes most significant bit first.
class bit_writer
{
public:
    // bits(6, 3) puts 0, 1, 1, while code(6, 3) puts 1, 1, 0. Header fields and extra bits go
    // through this one, Huffman codes through the other.
    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1);
    }
    void code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            put((code >> i) & 1);
    }
    // Fixed-code literal.
    void literal(unsigned char c) { c < 144 ? code(0x30 + c, 8) : code(0x190 + (c - 144), 9); }
    // The fixed code for end of block is seven zero bits, which is why zero padding can pass for
    // it.
    void end_of_block() { code(0, 7); }
    // Fills with zero bits up to a byte boundary, as a stored block needs before its length. Does
    // nothing when already on one.
    void align()
    {
        while (m_count % 8)
            put(0);
    }
    std::string bytes() const { return m_bytes; }

private:
    // Fills each byte from its lowest bit up and starts a new zero byte when the count is a
    // multiple of 8. The bits 1, 1, 0 give the byte 0x03, and the unused high bits stay zero.
    void put(uint32_t bit)
    {
        if (m_count % 8 == 0)
            m_bytes.push_back('\0');
        m_bytes.back() = char((unsigned char)m_bytes.back() | (bit << (m_count % 8)));
        ++m_count;
    }
    std::string m_bytes;
    int m_count = 0;
};

// The standard fixes the output of mt19937 for a given seed, so a failure can be repeated with the
// same bytes.
std::string random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

// Prints one line for each input line, with 4 strategies times 10 levels, 40 streams, on it. An
// empty input is an empty line and still gets its 40 streams, so the results stay in step with the
// inputs.
constexpr const char* deflate_script = R"(import sys, zlib
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    fields = []
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
        for level in range(10):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            fields.append(':' + (c.compress(data) + c.flush()).hex())
    print(' '.join(fields))
)";

TEST(ZipDecoder, EqualsZlibOnPythonStreamsOfEveryLevelAndStrategy)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "entry " + std::to_string(i * 7919 % 1000) + " of the theme; ";
    std::string runs;
    // Run lengths go from 1 to 300, so some exceed 258, the longest match DEFLATE can express. For
    // i = 8 the run is 1 + 296 = 297 letters.
    for (int i = 0; i < 200; ++i)
        runs += std::string(size_t(1 + i * 37 % 300), char('a' + i % 26));
    // The random bytes hardly compress, and 70000 exceeds the 65535 bytes one stored block can
    // hold, so level 0 needs several blocks. The text is longer than the 32 KiB window.
    const std::vector<std::string> inputs = {"",           "a",   text, random_bytes(70000, 1), runs,
                                             std::string(100000, '\0'), text + random_bytes(5000, 2) + text};
    const auto streams = qor::test::run_python_over(deflate_script, inputs);
    ASSERT_EQ(streams.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_EQ(streams[i].size(), 40u);
        for (size_t k = 0; k < streams[i].size(); ++k) {
            const std::string stream = qor::test::from_hex(streams[i][k]);
            std::string theirs;
            ASSERT_TRUE(zlib_inflate(stream, theirs));
            const decoded ours = decode(stream);
            ASSERT_TRUE(ours.ok) << "input " << i << " stream " << k;
            ASSERT_EQ(ours.data, theirs) << "input " << i << " stream " << k;
            ASSERT_EQ(ours.data, inputs[i]);
            EXPECT_EQ(ours.crc, crc_of(inputs[i]));
            // Well-formed streams must not set a leniency flag, or the flags would say nothing
            // about a damaged entry.
            EXPECT_EQ(ours.leniencies, 0u) << "input " << i << " stream " << k;
        }
    }
}

TEST(ZipDecoder, WindowEdgesAndReferencesBeforeTheFirstByte)
{
    // A stored block of 32768 bytes, then a fixed block copying from distance 32768.
    const std::string first = random_bytes(32768, 3);
    // A stored block that is not the last: final bit 0, type 0, padding, the length 0x8000 and its
    // complement 0x7FFF. That makes five whole bytes, so the raw data can follow directly.
    bit_writer w;
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    w.bits(32768, 16);
    w.bits(32767, 16);
    std::string stream = w.bytes() + first;
    bit_writer fixed;
    fixed.bits(1, 1);
    fixed.bits(1, 2);
    fixed.code(1, 7);        // length 3
    fixed.code(29, 5);       // distance base 24577
    fixed.bits(8191, 13);    // + 8191 = 32768
    fixed.end_of_block();
    stream += fixed.bytes();
    decoded d = decode(stream);
    ASSERT_TRUE(d.ok);
    // With 32768 bytes written, a distance of 32768 points at the very first byte, so the copy
    // repeats the first three.
    EXPECT_EQ(d.data, first + first.substr(0, 3));
    // One write for the full window and one for the three bytes left over.
    EXPECT_EQ(d.writes, 2);
    EXPECT_EQ(d.leniencies, 0u);

    // Exactly one window of output goes out in one write, with nothing more at the end.
    d = decode(w.bytes() + first + std::string("\x03\x00", 2));
    // The closing bytes 03 00 are an empty last block: final bit 1, fixed type, then the seven
    // zero bits of the end-of-block code.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, first);
    EXPECT_EQ(d.writes, 1);

    // A reference before the first byte reads the zero-filled window, as zlib does with a zero dictionary.
    bit_writer before;
    before.bits(1, 1);
    before.bits(1, 2);
    before.literal('x');
    // Only 'x' has been written, so distance 4 starts three bytes before the output. The copy
    // yields three zeros and then the 'x' itself.
    before.code(2, 7);      // length 4
    before.code(3, 5);      // distance 4
    before.end_of_block();
    d = decode(before.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, std::string("x\0\0\0x", 5));
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::reference_before_start));
    std::string theirs;
    ASSERT_TRUE(zlib_inflate(before.bytes(), theirs, true));
    EXPECT_EQ(theirs, d.data);
    // Without the zero dictionary zlib refuses the same stream, so this is a leniency and the
    // decoder has to flag it.
    EXPECT_FALSE(zlib_inflate(before.bytes(), theirs));
}

TEST(ZipDecoder, StoredBlocksOfLengthZeroAndUncheckedComplements)
{
    std::string tail;
    {
        bit_writer w;
        w.bits(1, 1);
        w.bits(1, 2);
        for (char c : std::string("abc"))
            w.literal((unsigned char)c);
        w.end_of_block();
        tail = w.bytes();
    }
    // An empty stored block, then the final fixed block.
    decoded d = decode(std::string("\x00\x00\x00\xFF\xFF", 5) + tail);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, "abc");
    EXPECT_EQ(d.leniencies, 0u);
    // The complement of the stored length is not checked.
    d = decode(std::string("\x01\x02\x00\x00\x00xy", 7));
    // The stream is a final stored block of length 2 whose complement field holds 0 instead of
    // 0xFFFD.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, "xy");
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::stored_length_unchecked));
    // Block type 3 fails.
    EXPECT_FALSE(decode(std::string("\x07\x00", 2)).ok);
}

TEST(ZipDecoder, TwoReadsPastTheEndAreServedWithZeroBitsAndAThirdFails)
{
    // A final fixed block cut before its end-of-block code: the zero padding reads as that code.
    bit_writer cut;
    // Header and two literals take 3 + 8 + 8 = 19 bits, so three bytes hold five padding bits. The
    // end-of-block code needs seven and reads past the end once.
    cut.bits(1, 1);
    cut.bits(1, 2);
    cut.literal('a');
    cut.literal('b');
    decoded d = decode(cut.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, "ab");
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::read_past_end));

    // Not final: the end-of-block code and the next header's two fields need three reads past the end.
    bit_writer more;
    // The same 19 bits without the final flag: after the end-of-block code the decoder still wants
    // the final bit and the type, which are the second and third reads past the end.
    more.bits(0, 1);
    more.bits(1, 2);
    more.literal('a');
    more.literal('b');
    EXPECT_FALSE(decode(more.bytes()).ok);

    // Streams whose last byte holds several short codes do not use the leniency at all.
    const std::string data(50000, 'q');
    // Huffman-only coding uses no matches, and with just 'q' and the end-of-block code in use,
    // each code is one bit long. The decoder must not take its own look-ahead near the end for a
    // read past it.
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY), Z_OK);
    // deflateBound gives a size that lets a single deflate call with Z_FINISH complete. The string
    // is cut to the real length afterwards.
    std::string stream(deflateBound(&s, uLong(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(stream.data());
    s.avail_out = uInt(stream.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    stream.resize(s.total_out);
    deflateEnd(&s);
    d = decode(stream);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, data);
    EXPECT_EQ(d.leniencies, 0u);
}

// Returns a raw stream, made in one call. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string raw_deflate(const std::string& data, int level)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string stream(deflateBound(&s, uLong(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(stream.data());
    s.avail_out = uInt(stream.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    stream.resize(s.total_out);
    deflateEnd(&s);
    return stream;
}

TEST(ZipDecoder, CorruptionFailsOrChangesTheCrcAndTheLimitStopsOutput)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i * 31 % 977) + ",";
    const std::string stream = raw_deflate(text, 6);
    // Damages about 23 places spread over the stream, one per run. The stream must be at least 23
    // bytes long, or the step would be 0 and the loop would not advance.
    for (size_t at = 5; at < stream.size(); at += stream.size() / 23) {
        std::string bad = stream;
        bad[at] = char(bad[at] ^ 0x5A);
        const decoded d = decode(bad);
        // Changed bits can still form a decodable stream, so success is accepted as long as the
        // CRC gives the damage away.
        EXPECT_TRUE(!d.ok || d.crc != crc_of(text)) << "corruption at " << at;
    }

    // Output beyond the limit is never written.
    const std::string zeros(10 << 20, '\0');
    const decoded bomb = decode(raw_deflate(zeros, 9), 100000);
    EXPECT_FALSE(bomb.ok);
    EXPECT_LE(bomb.data.size(), 100000u);
    // A limit equal to the output size is enough: the limit is inclusive.
    const decoded exact = decode(raw_deflate(zeros, 9), int64_t(zeros.size()));
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.data.size(), zeros.size());

    // An output that takes fewer bytes than given fails the run.
    memory_sink short_sink;
    // The text is longer than 1000 bytes, so a write comes back short, and the decoder must report
    // failure rather than carry on with a gap.
    short_sink.accept = 1000;
    entry_decoder decoder(short_sink, bytes_of(stream), 2);
    EXPECT_FALSE(decoder.inflate());
}

TEST(ZipDecoder, CopyStoredComputesTheCrc)
{
    for (const std::string& data : {std::string(), std::string("stored"), random_bytes(100000, 9)}) {
        memory_sink sink;
        entry_decoder decoder(sink, bytes_of(data), 0);
        ASSERT_TRUE(decoder.copy_stored());
        EXPECT_EQ(sink.data, data);
        EXPECT_EQ(decoder.crc(), crc_of(data));
    }
}
} // namespace
