/*
 * Checks the ZIP decoder, the archive reader and the extraction to disk against zlib, Python's
 * zipfile and the zip program. Decoder tests build DEFLATE streams with zlib, Python or bit by
 * bit, decode them into a memory sink and compare bytes, CRC, write count and reported leniencies.
 * Reader tests write an archive into a temporary folder, often patch single header fields at their
 * fixed offsets, write it back and open it. Extraction tests then list the resulting folder tree,
 * so that files left behind or written elsewhere show up. The fast decoding path is a switch
 * shared between tests, and its helper leaves it on.
 */
#include "files/qor_zip.h"

#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
using qor::array_const_ref;
using qor::test::random_bytes;
using qor::test::temp_folder;
using qor::zip::central_entry;
using qor::zip::entry_decoder;

// The length goes through int32_t, so a text must stay below 2 GiB. The text has to outlive the
// use of the result, which is built from its pointer.
array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
}

// Carries the length along with the pointer, so that a zero byte inside a name reaches the code
// under test instead of ending the text there.
array_const_ref<char> chars(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Collects what is written, counting the writes; refuses to take more than `accept` bytes in total.
class memory_sink final : public qor::serializer
{
public:
    // No seekable output is offered, so the code under test has to produce its bytes strictly in
    // order.
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(array_const_ref<unsigned char> bytes) override
    {
        ++writes;
        // Takes what still fits and reports that count. With accept at 1000 and 900 bytes held, a
        // write of 300 stores 100 and returns 100; the next one stores nothing and returns 0.
        const int64_t n = std::min<int64_t>(bytes.size(), accept - int64_t(data.size()));
        data.append(reinterpret_cast<const char*>(bytes.data()), size_t(n));
        return int32_t(n);
    }
    // Stays unlimited even when `accept` is small, so a shortage becomes visible in the return
    // value of write and not beforehand.
    int64_t room() override { return INT64_MAX; }

    std::string data;
    int writes = 0;
    int64_t accept = INT64_MAX;
};

// zlib's raw inflate, optionally with a window of zeros before the first byte and zeros after the end.
bool zlib_inflate(const std::string& stream, std::string& out, bool lenient = false)
{
    z_stream s{};
    // Negative window bits select raw DEFLATE without a zlib header or checksum; 15 stands for the
    // full window of 32768 bytes.
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    std::string input = stream;
    if (lenient) {
        // A whole window of zeros, so that even the largest legal distance, 32768, finds something
        // to read before the first output byte.
        static const unsigned char zeros[32768] = {};
        inflateSetDictionary(&s, zeros, sizeof zeros);
        // Gives zlib zero bits to read beyond the real end of the stream.
        input.append(8, '\0');
    }
    s.next_in = reinterpret_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    int result = Z_OK;
    unsigned char buffer[16384];
    // A cut stream ends this loop too: once no progress is possible, inflate returns Z_BUF_ERROR
    // instead of Z_OK, and the function returns false.
    while (result == Z_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        result = inflate(&s, Z_NO_FLUSH);
        // The bytes produced in this round are the buffer size less what is left: with 1000 bytes
        // still free, 15384 are appended.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
        // Stops at 64 MiB of output. A stream that is still running then leaves `result` at Z_OK,
        // which counts as a failure below.
        if (out.size() > (64u << 20))
            break;
    }
    inflateEnd(&s);
    return result == Z_STREAM_END;
}

// A snapshot of one decoder run that outlives the sink and the decoder, so that two runs can be
// compared field by field.
struct decoded
{
    bool ok = false;
    std::string data;
    uint32_t crc = 0;
    uint32_t leniencies = 0;
    int writes = 0;
};

// Runs a fresh decoder over the stream. Data, CRC and leniencies are taken over even when inflate
// fails, because some tests examine the partial output.
decoded decode(const std::string& stream, int64_t limit = INT64_MAX)
{
    memory_sink sink;
    entry_decoder decoder(sink, bytes_of(stream), 2, limit);
    decoded d;
    d.ok = decoder.inflate();
    d.data = sink.data;
    d.crc = decoder.crc();
    d.leniencies = decoder.leniencies();
    d.writes = sink.writes;
    return d;
}

// Starting from 0 is the convention of zlib and of ZIP, so empty data has the CRC 0.
uint32_t crc_of(const std::string& data)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// DEFLATE bits: values least significant bit first, Huffman codes most significant bit first.
class bit_writer
{
public:
    // With value 6 and count 3 the bits go out as 0, 1, 1, whereas code(6, 3) puts out 1, 1, 0.
    // Header fields and extra bits belong here, Huffman codes in `code`.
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
    void literal(unsigned char c) { c < 144 ? code(uint32_t(0x30 + c), 8) : code(uint32_t(0x190 + (c - 144)), 9); }
    // Symbol 256 is seven zero bits in the fixed code, so this fits fixed blocks alone. A dynamic
    // block has to write the code its own table gives.
    void end_of_block() { code(0, 7); }
    // The length fields of a stored block begin at a byte boundary. Nothing is added when the
    // count is already a multiple of eight.
    void align()
    {
        while (m_count % 8)
            put(0);
    }
    // May be called in the middle of a byte; the unwritten high bits of the last byte are then
    // zero.
    std::string bytes() const { return m_bytes; }

private:
    // Appends a zero byte whenever the previous one is full and then sets bits upwards from the
    // lowest. The tenth bit, with m_count at 9, lands in bit 1 of the second byte.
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

// Reads one hex-coded input per line and answers with 4 strategies times 10 levels, 40 raw
// streams, on one output line. Level 0 yields stored blocks and Z_FIXED yields fixed ones, so the
// streams cover different block types.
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

// The decoder has to agree with zlib and with the original input, since agreement with zlib alone
// would also hold if the helper script had compressed something else.
TEST(ZipDecoder, EqualsZlibOnPythonStreamsOfEveryLevelAndStrategy)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "entry " + std::to_string(i * 7919 % 1000) + " of the theme; ";
    std::string runs;
    for (int i = 0; i < 200; ++i)
        runs += std::string(size_t(1 + i * 37 % 300), char('a' + i % 26));
    // Chosen for different shapes: nothing, one byte, repetitive text, data that does not
    // compress, runs of 1 to 300 equal bytes, a long run of zeros, and a mixture. Several exceed
    // 32768 bytes, so the window wraps.
    const std::vector<std::string> inputs = {
        "", "a", text, random_bytes(70000, 1), runs, std::string(100000, '\0'), text + random_bytes(5000, 2) + text};
    const auto streams = qor::test::run_python_over(deflate_script, inputs);
    ASSERT_EQ(streams.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Without this check a script that gave up early would leave fewer streams, and the loop
        // below would pass without having tested them.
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
            // Well-formed streams must not trip a leniency, otherwise the flags would say nothing
            // about a stream.
            EXPECT_EQ(ours.leniencies, 0u) << "input " << i << " stream " << k;
        }
    }
}

// The first part puts a copy at the greatest distance DEFLATE allows, right after the window has
// been filled exactly once.
TEST(ZipDecoder, WindowEdgesAndReferencesBeforeTheFirstByte)
{
    // A stored block of 32768 bytes, then a fixed block copying from distance 32768.
    const std::string first = random_bytes(32768, 3);
    bit_writer w;
    // Not final, block type 0. The three header bits are padded to one byte before the length
    // fields follow.
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    w.bits(32768, 16);
    // The complement of the length: 32768 is 0x8000, and its 16 inverted bits are 0x7FFF, or
    // 32767.
    w.bits(32767, 16);
    std::string stream = w.bytes() + first;
    bit_writer fixed;
    // A separate writer can be used because stored data ends on a byte boundary, so the next
    // header starts in a new byte.
    fixed.bits(1, 1);
    fixed.bits(1, 2);
    fixed.code(1, 7);     // length 3
    fixed.code(29, 5);    // distance base 24577
    fixed.bits(8191, 13); // + 8191 = 32768
    fixed.end_of_block();
    stream += fixed.bytes();
    decoded d = decode(stream);
    ASSERT_TRUE(d.ok);
    // Distance 32768 from position 32768 reaches position 0, so the copy repeats the first three
    // bytes of the output.
    EXPECT_EQ(d.data, first + first.substr(0, 3));
    // One write for the full window and one for the three bytes after it.
    EXPECT_EQ(d.writes, 2);
    EXPECT_EQ(d.leniencies, 0u);

    // Exactly one window of output goes out in one write, with nothing more at the end.
    d = decode(w.bytes() + first + std::string("\x03\x00", 2));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, first);
    EXPECT_EQ(d.writes, 1);

    // A reference before the first byte reads the zero-filled window, as zlib does with a zero dictionary.
    bit_writer before;
    before.bits(1, 1);
    before.bits(1, 2);
    before.literal('x');
    before.code(2, 7); // length 4
    before.code(3, 5); // distance 4
    before.end_of_block();
    d = decode(before.bytes());
    ASSERT_TRUE(d.ok);
    // The copy starts at position 1 with distance 4, so its sources are positions -3, -2, -1 and
    // 0: three zeros from before the output, then the 'x'.
    EXPECT_EQ(d.data, std::string("x\0\0\0x", 5));
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::reference_before_start));
    std::string theirs;
    ASSERT_TRUE(zlib_inflate(before.bytes(), theirs, true));
    EXPECT_EQ(theirs, d.data);
    // Without the zero dictionary zlib rejects the distance as too far back, which shows that the
    // acceptance above is a real leniency. `theirs` still holds the earlier output; just the
    // return value counts here.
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
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, "xy");
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::stored_length_unchecked));
    // Block type 3 fails.
    EXPECT_FALSE(decode(std::string("\x07\x00", 2)).ok);
}

// The leniency counts reads and not bits, so each stream here is laid out by how many separate
// fields reach beyond its last byte.
TEST(ZipDecoder, TwoReadsPastTheEndAreServedWithZeroBitsAndAThirdFails)
{
    // A final fixed block cut before its end-of-block code: the zero padding reads as that code.
    bit_writer cut;
    cut.bits(1, 1);
    cut.bits(1, 2);
    cut.literal('a');
    cut.literal('b');
    // The stream has 1 + 2 + 8 + 8 = 19 bits in three bytes, leaving five zero bits of padding.
    // The end-of-block code needs seven, so one read runs two bits past the end.
    decoded d = decode(cut.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, "ab");
    EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::read_past_end));

    // Not final: the end-of-block code and the next header's two fields need three reads past the end.
    bit_writer more;
    more.bits(0, 1);
    more.bits(1, 2);
    more.literal('a');
    more.literal('b');
    EXPECT_FALSE(decode(more.bytes()).ok);

    // Streams whose last byte holds several short codes do not use the leniency at all.
    const std::string data(50000, 'q');
    z_stream s{};
    // Z_HUFFMAN_ONLY turns matches off, so the run is coded as 50000 separate short literals
    // rather than as a few long copies.
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY), Z_OK);
    // deflateBound gives room enough for the whole result, which lets a single call with Z_FINISH
    // complete the stream. The string is cut to the real length afterwards.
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

// A dynamic block coding "aa": 'a' and the end of block get two-bit codes, so half the code space stays
// unused; the distance part is one code of length 1, or eleven unused codes.
std::string incomplete_dynamic_block(bool without_distances)
{
    bit_writer w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);                          // 257 literal/length codes
    // Eleven distance codes are needed for the variant without distances, since the shortest run
    // that symbol 18 can express is eleven zeros.
    w.bits(without_distances ? 10 : 0, 5); // 11 or 1 distance codes
    w.bits(14, 4);                         // 18 code-length code lengths
    // Follows DEFLATE's own order 16, 17, 18, 0, 8, 7 and so on. Position 2 therefore gives symbol
    // 18 one bit, and positions 15 and 17 give symbols 2 and 1 two bits. The nineteenth length,
    // for symbol 15, is left out and counts as 0.
    const int order_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int len : order_lengths)
        w.bits(uint32_t(len), 3);
    // Code-length codes: 18 is 0, 1 is 10, 2 is 11.
    const auto zeros = [&](int n) {
        w.code(0, 1);
        w.bits(uint32_t(n - 11), 7);
    };
    // The runs have to add up to the 257 announced lengths: 97 zeros, 'a' at index 97, 138 + 20
    // zeros for 98 to 255, and the end of block at 256.
    zeros(97);
    w.code(3, 2); // 'a': length 2
    zeros(138);
    zeros(20);
    w.code(3, 2); // end of block: length 2
    if (without_distances)
        zeros(11);
    else
        w.code(2, 2); // distance 0: length 1
    // With two codes of two bits, handed out in symbol order, 'a' is 00 and the end of block is
    // 01; 10 and 11 stay unassigned.
    w.code(0, 2);     // 'a'
    w.code(0, 2);     // 'a'
    w.code(1, 2);     // end of block
    return w.bytes();
}

// Both variants must decode and report the incomplete set, while zlib refuses the same bytes.
TEST(ZipDecoder, IncompleteCodeSetsAndBlocksWithoutDistancesAreAccepted)
{
    for (bool without_distances : {false, true}) {
        const decoded d = decode(incomplete_dynamic_block(without_distances));
        ASSERT_TRUE(d.ok) << without_distances;
        EXPECT_EQ(d.data, "aa");
        EXPECT_EQ(d.leniencies, uint32_t(entry_decoder::incomplete_code));
        std::string theirs;
        EXPECT_FALSE(zlib_inflate(incomplete_dynamic_block(without_distances), theirs));
    }
}

// Compresses in one call to raw DEFLATE. The checks are EXPECT and not ASSERT because a fatal
// assertion returns without a value, which a function returning a string does not allow.
std::string raw_deflate(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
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
    // Samples about 23 places spread over the stream. The step is an integer division, so a stream
    // shorter than 23 bytes would give a step of 0 and an endless loop.
    for (size_t at = 5; at < stream.size(); at += stream.size() / 23) {
        std::string bad = stream;
        // XOR with a value other than zero changes the byte whatever it held before.
        bad[at] = char(bad[at] ^ 0x5A);
        const decoded d = decode(bad);
        // Damaged bits can still form a valid stream, so success is allowed as long as the CRC
        // gives the change away.
        EXPECT_TRUE(!d.ok || d.crc != crc_of(text)) << "corruption at " << at;
    }

    // Output beyond the limit is never written.
    const std::string zeros(10 << 20, '\0');
    // Ten MiB of zeros against a limit of 100000 bytes: the run must fail, and what reached the
    // sink must stay within the limit.
    const decoded bomb = decode(raw_deflate(zeros, 9), 100000);
    EXPECT_FALSE(bomb.ok);
    EXPECT_LE(bomb.data.size(), 100000u);
    // The limit is inclusive: output of exactly that many bytes is accepted.
    const decoded exact = decode(raw_deflate(zeros, 9), int64_t(zeros.size()));
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.data.size(), zeros.size());

    // An output that takes fewer bytes than given fails the run.
    memory_sink short_sink;
    // The text has at least two bytes for each of its 5000 numbers, so 1000 bytes are too few and
    // a write must come up short.
    short_sink.accept = 1000;
    entry_decoder decoder(short_sink, bytes_of(stream), 2);
    EXPECT_FALSE(decoder.inflate());
}

// The decoder with its fast path and with the careful one alone.
decoded decode_both_ways(const std::string& stream, decoded& careful)
{
    qor::zip::hidden::set_fast_inflate(false);
    careful = decode(stream);
    qor::zip::hidden::set_fast_inflate(true);
    return decode(stream);
}

// Data, write count and leniencies must match even after a failure, so both paths have to deliver
// the same partial output in the same portions. The CRC is compared for successful runs only.
void expect_same(const decoded& fast, const decoded& careful, const std::string& what)
{
    EXPECT_EQ(fast.ok, careful.ok) << what;
    EXPECT_EQ(fast.data, careful.data) << what;
    EXPECT_EQ(fast.writes, careful.writes) << what;
    EXPECT_EQ(fast.leniencies, careful.leniencies) << what;
    if (fast.ok) {
        EXPECT_EQ(fast.crc, careful.crc) << what;
    }
}

// The nine compressed streams and one handmade stream are decoded by both paths, first intact and
// then in twelve damaged copies each.
TEST(ZipDecoder, FastPathEqualsTheCarefulOneOnGoodAndDamagedStreams)
{
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i * 7919 % 1013) + " of the log; ";
    const std::vector<std::string> inputs = {text, random_bytes(40000, 4) + text.substr(0, 20000) + text,
                                             std::string(70000, 'z') + random_bytes(300, 5)};
    std::vector<std::string> streams;
    for (const std::string& input : inputs)
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE})
            streams.push_back(raw_deflate(input, 9, strategy));
    // Matches reaching before the first byte while plenty of input is left: zeros come out there.
    bit_writer before;
    before.bits(1, 1);
    before.bits(1, 2);
    before.literal('x');
    // 0xC5 is symbol 285 in the fixed code, where the eight-bit codes from 0xC0 on stand for
    // symbols 280 and up. It means length 258 and has no extra bits.
    before.code(0xC5, 8); // length 258
    before.code(7, 5);    // distance base 13
    before.bits(3, 2);    // + 3 = 16
    for (int i = 0; i < 300; ++i)
        before.literal((unsigned char)('a' + i % 26));
    before.end_of_block();
    streams.push_back(before.bytes());

    for (size_t k = 0; k < streams.size(); ++k) {
        const std::string& stream = streams[k];
        decoded careful;
        const decoded fast = decode_both_ways(stream, careful);
        ASSERT_TRUE(fast.ok) << k;
        expect_same(fast, careful, "stream " + std::to_string(k));
        // Damaged copies fail, or decode to something else, the same way on both paths.
        std::mt19937 random{uint32_t(k)};
        for (int n = 0; n < 12; ++n) {
            std::string bad = stream;
            // The mask lies between 1 and 255, never 0, so the chosen byte really changes.
            bad[random() % bad.size()] ^= char(1 + random() % 255);
            // Four of the twelve copies, n = 0, 3, 6 and 9, are cut short as well. The new length
            // can be 0, so an empty stream may be among them.
            if (n % 3 == 0)
                bad.resize(random() % bad.size());
            decoded careful_bad;
            const decoded fast_bad = decode_both_ways(bad, careful_bad);
            expect_same(fast_bad, careful_bad, "stream " + std::to_string(k) + " damage " + std::to_string(n));
        }
    }
    // Equal results from both paths could still be equally wrong, so the handmade stream is
    // checked once more against output worked out here.
    decoded careful;
    const decoded fast = decode_both_ways(before.bytes(), careful);
    std::string expected = "x";
    // Mirrors a match of length 258 at distance 16 after one byte: positions 1 to 15 are zeros
    // from before the start, position 16 copies the 'x' from position 0, and from there on the
    // pattern repeats every 16 bytes up to 259 bytes.
    while (expected.size() < 259)
        expected += expected.size() < 16 ? '\0' : expected[expected.size() - 16];
    for (int i = 0; i < 300; ++i)
        expected += char('a' + i % 26);
    EXPECT_EQ(fast.data, expected);
    EXPECT_EQ(fast.leniencies, uint32_t(entry_decoder::reference_before_start));
    std::string theirs;
    ASSERT_TRUE(zlib_inflate(before.bytes(), theirs, true));
    EXPECT_EQ(theirs, fast.data);
}

// Covers empty data, a few bytes and 100000 bytes; the empty case must succeed with the CRC 0.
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

// Changes into the folder first, so that archives hold relative names. The folder's path stands in
// single quotes and must not contain one itself, while the command is passed unquoted and may use
// pipes. A failing cd makes the result nonzero.
int run_shell(const temp_folder& folder, const std::string& command)
{
    return qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && " + command});
}

// Builds an archive with Python's zipfile: name and content pairs, deflated unless the name ends in ".stored".
std::string python_zip(const temp_folder& folder, const std::string& archive,
                       const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string listing;
    for (const auto& [name, content] : entries)
        listing += qor::test::to_hex(name) + " :" + qor::test::to_hex(content) + "\n";
    folder.write("entries.txt", listing);
    std::string ignored;
    // The fixed time in ZipInfo keeps an archive from depending on the moment of the test run.
    EXPECT_TRUE(qor::test::run_python(ignored, R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    for line in open(sys.argv[1]):
        name, content = line.split()
        name = bytes.fromhex(name).decode()
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_STORED if name.endswith('.stored') else zipfile.ZIP_DEFLATED
        z.writestr(info, bytes.fromhex(content[1:]))
)",
                                      {folder.path("entries.txt"), folder.path(archive)}, folder));
    // Returns the archive's bytes as well, so that a test can patch them and write the file anew.
    return folder.read(archive);
}

// The offset of the first central directory header.
size_t central_header(const std::string& archive)
{
    return archive.find(std::string("PK\x01\x02", 4));
}

// ZIP fields are little-endian: 0x1234 is stored as 0x34, 0x12. Both bytes must already exist, as
// the string does not grow.
void patch_u16(std::string& archive, size_t at, uint16_t value)
{
    archive[at] = char(value & 0xFF);
    archive[at + 1] = char(value >> 8);
}

// Low half first, so 0x7FFFFFF0 becomes the bytes F0 FF FF 7F.
void patch_u32(std::string& archive, size_t at, uint32_t value)
{
    patch_u16(archive, at, uint16_t(value & 0xFFFF));
    patch_u16(archive, at + 2, uint16_t(value >> 16));
}

std::string name_of(const central_entry& e)
{
    return std::string(e.name.data(), size_t(e.name.size()));
}

// The same four files come from different writers, and the entries are compared by index, so the
// order in `files`, in `list` and in the call of python_zip has to be the same.
TEST(ZipReader, ArchivesOfTheZipProgramAndOfPythonExtractWithTheirContent)
{
    temp_folder folder;
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "colour " + std::to_string(i % 61) + "\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", text}, {"random.bin", random_bytes(40000, 5)}, {"empty.txt", ""}, {"sub/nested.txt", "nested"}};
    ASSERT_EQ(::mkdir(folder.path("sub").c_str(), 0700), 0);
    for (const auto& [name, content] : files)
        folder.write(name, content);
    const std::string list = "text.txt random.bin empty.txt sub/nested.txt";
    ASSERT_EQ(run_shell(folder, "zip -q -0 stored.zip " + list), 0);
    ASSERT_EQ(run_shell(folder, "zip -q -9 best.zip " + list), 0);
    ASSERT_EQ(run_shell(folder, "printf 'theme comment\\n' | zip -q -z commented.zip " + list), 0);
    // Reading from standard input and writing into a pipe leaves zip unable to go back and fill in
    // the local header, so it puts CRC and sizes into a data descriptor behind the data. The
    // option -fz- keeps ZIP64 fields out.
    ASSERT_EQ(run_shell(folder, "printf x | zip -q -fz- - - | cat > dd.zip"), 0);
    python_zip(folder, "python.zip",
               {{"text.txt", text},
                {"random.bin", random_bytes(40000, 5)},
                {"empty.txt.stored", ""},
                {"sub/nested.txt.stored", "nested"}});

    for (const char* archive : {"stored.zip", "best.zip", "commented.zip", "python.zip"}) {
        qor::zip::reader reader;
        ASSERT_TRUE(reader.open(chars(folder.path(archive)))) << archive;
        ASSERT_EQ(reader.entries().size(), 4) << archive;
        for (int32_t i = 0; i < 4; ++i) {
            const central_entry& e = reader.entries()[i];
            std::string name = name_of(e);
            // Takes off the seven characters of ".stored", which exist merely to choose the method
            // in python_zip.
            if (name.ends_with(".stored"))
                name.resize(name.size() - 7);
            EXPECT_EQ(name, files[size_t(i)].first) << archive;
            memory_sink sink;
            EXPECT_TRUE(reader.extract(e, sink)) << archive << " " << name;
            EXPECT_EQ(sink.data, files[size_t(i)].second) << archive << " " << name;
        }
        const std::string comment(reader.end()->comment.data(), size_t(reader.end()->comment.size()));
        // Both sides are truth values: the comment must begin with the text for commented.zip and
        // must not for the others. A prefix is compared so that a line end after it does not
        // matter.
        EXPECT_EQ(comment.rfind("theme comment", 0) == 0, std::string(archive) == "commented.zip") << comment;
    }
    EXPECT_EQ(qor::zip::reader().open(chars(folder.path("best.zip"))), true);

    qor::zip::reader dd;
    ASSERT_TRUE(dd.open(chars(folder.path("dd.zip"))));
    ASSERT_EQ(dd.entries().size(), 1);
    // Bit 3 of the flags, value 8, announces the data descriptor; this makes sure the archive
    // really has the form the test is about.
    EXPECT_NE(dd.entries()[0].flags & 8, 0) << "expected a data descriptor";
    memory_sink sink;
    EXPECT_TRUE(dd.extract(dd.entries()[0], sink));
    EXPECT_EQ(sink.data, "x");
}

TEST(ZipReader, DamagedArchivesAndRefusedEntries)
{
    temp_folder folder;
    const std::string good = python_zip(folder, "good.zip", {{"a.txt", "some content of a"}});
    const size_t central = central_header(good);
    ASSERT_NE(central, std::string::npos);
    // Offsets count from the start of the central header: 8 is the flags, 10 the method, 16 the
    // CRC and 20 the compressed size. `writes` tells whether output reaches the sink before the
    // entry is refused.
    struct
    {
        const char* what;
        size_t offset;
        int width;
        uint32_t value;
        bool writes;
    } const cases[] = {
        {"crc", 16, 4, 0, true},       {"method 12", 10, 2, 12, false},          {"method 14", 10, 2, 14, false},
        {"encrypted", 8, 2, 1, false}, {"size claim", 20, 4, 0x7FFFFFF0, false},
    };
    for (const auto& c : cases) {
        std::string archive = good;
        if (c.width == 2)
            patch_u16(archive, central + c.offset, uint16_t(c.value));
        else if (std::string(c.what) == "crc")
            archive[central + c.offset] = char(archive[central + c.offset] ^ 1);
        else
            patch_u32(archive, central + c.offset, c.value);
        folder.write("patched.zip", archive);
        qor::zip::reader reader;
        // Opening succeeds with each of these patches; the refusal comes when the entry is
        // extracted.
        ASSERT_TRUE(reader.open(chars(folder.path("patched.zip")))) << c.what;
        memory_sink sink;
        EXPECT_FALSE(reader.extract(reader.entries()[0], sink)) << c.what;
        // A wrong CRC can be noticed only after the data has gone through the sink, while the
        // other four cases must be refused with nothing written.
        EXPECT_EQ(!sink.data.empty(), c.writes) << c.what;
        // The reader stays usable.
        memory_sink again;
        EXPECT_FALSE(reader.extract(reader.entries()[0], again)) << c.what;
    }

    // The smallest archive: the four signature bytes and 18 zero bytes make a 22-byte end record
    // with no entries and no comment.
    const std::string end_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The byte after the signature belongs to the number of this disk; 1 there announces an
    // archive split over several.
    const std::string multi_disk = std::string("PK\x05\x06\x01", 5) + std::string(17, '\0');
    // From the top: fewer bytes than an end record, no record at all, a valid empty archive, a
    // split one, and a good archive without its last 30 bytes, which loses the 22-byte end record
    // and 8 bytes of the directory.
    struct
    {
        std::string bytes;
        bool opens;
    } const files[] = {{"PK\x05", false},
                       {std::string(5000, 'z'), false},
                       {end_record, true},
                       {multi_disk, false},
                       {good.substr(0, good.size() - 30), false}};
    for (const auto& f : files) {
        folder.write("file.zip", f.bytes);
        qor::zip::reader reader;
        EXPECT_EQ(reader.open(chars(folder.path("file.zip"))), f.opens) << f.bytes.size();
        // Holds for the empty archive and the refused ones alike; `end` is what tells the two
        // apart.
        EXPECT_EQ(reader.entries().size(), 0);
        EXPECT_EQ(reader.end().has_value(), f.opens);
    }
    EXPECT_FALSE(qor::zip::reader().open(chars(folder.path("missing.zip"))));

    // An empty stored entry extracts to nothing with the CRC 0.
    python_zip(folder, "empty.zip", {{"nothing.stored", ""}});
    qor::zip::reader reader;
    ASSERT_TRUE(reader.open(chars(folder.path("empty.zip"))));
    EXPECT_EQ(reader.entries()[0].crc32, 0u);
    memory_sink sink;
    EXPECT_TRUE(reader.extract(reader.entries()[0], sink));
    EXPECT_EQ(sink.data, "");
}

// Empty stored entries named by their number, written by Python's zipfile.
std::string numbered_zip(const temp_folder& folder, const std::string& archive, int count)
{
    std::string ignored;
    EXPECT_TRUE(qor::test::run_python(ignored, R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(int(sys.argv[2])):
        z.writestr(zipfile.ZipInfo('%05d' % i, (2020, 1, 2, 3, 4, 6)), b'')
)",
                                      {folder.path(archive), std::to_string(count)}, folder));
    return folder.read(archive);
}

// The end record counts entries in 16 bits, so 65535 is the largest number it can hold, and the
// test stands on both sides of that edge.
TEST(ZipReader, ArchivesBeyondTheClassicCountsAreRefused)
{
    temp_folder folder;
    numbered_zip(folder, "classic.zip", 65535);
    qor::zip::reader classic;
    ASSERT_TRUE(classic.open(chars(folder.path("classic.zip"))));
    ASSERT_EQ(classic.entries().size(), 65535);
    EXPECT_EQ(name_of(classic.entries()[65534]), "65534");

    // Python writes the ZIP64 records and caps the classic count at 65 535.
    const std::string zip64 = numbered_zip(folder, "zip64.zip", 65536);
    const size_t end = zip64.rfind(std::string("PK\x05\x06", 4));
    const size_t zip64_end = zip64.rfind(std::string("PK\x06\x06", 4));
    // The ZIP64 locator is 20 bytes long and ends where the classic end record begins; this
    // confirms the layout that the cutting below relies on.
    ASSERT_EQ(zip64.rfind(std::string("PK\x06\x07", 4)) + 20, end);
    // The total count sits at offset 10. Capped at 65535 its low byte is 0xFF, whereas 65536 cut
    // to 16 bits would leave 0.
    ASSERT_EQ(uint8_t(zip64[end + 10]), 0xFF);
    std::string small = python_zip(folder, "small.zip", {{"a.stored", "1"}, {"b.stored", "2"}, {"c.stored", "3"}});
    const size_t small_end = small.rfind(std::string("PK\x05\x06", 4));
    std::string one_short = small;
    // Offsets 8 and 10 hold the entries on this disk and in total. Both change from 3 to 2, so
    // they still agree with each other and just the directory contradicts them.
    patch_u16(one_short, small_end + 8, 2);
    patch_u16(one_short, small_end + 10, 2);
    std::string larger = small;
    // Reading the low byte is enough here: three headers of 46 bytes with names of 8 bytes make
    // 162, so the patched directory size is 163.
    patch_u32(larger, small_end + 12, uint32_t(uint8_t(small[small_end + 12])) + 1);
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"65 536 entries", zip64},
        {"65 536 entries without the ZIP64 records", zip64.substr(0, zip64_end) + zip64.substr(end)},
        {"a count one short", one_short},
        {"a directory size one too large", larger},
    };
    for (const auto& c : cases) {
        folder.write("refused.zip", c.bytes);
        qor::zip::reader reader;
        EXPECT_FALSE(reader.open(chars(folder.path("refused.zip")))) << c.what;
        EXPECT_EQ(reader.entries().size(), 0) << c.what;
        EXPECT_FALSE(reader.end().has_value()) << c.what;
    }
    // The unpatched archive opens, so the two refusals of its patched copies come from the
    // patches.
    folder.write("small.zip", small);
    qor::zip::reader reader;
    EXPECT_TRUE(reader.open(chars(folder.path("small.zip"))));
}

TEST(ZipReader, TheCentralDirectorysOrderIsKept)
{
    temp_folder folder;
    std::string archive = python_zip(folder, "order.zip", {{"first.stored", "1"}, {"second.stored", "22"}});
    // Swap the two central records; their local offsets stay right.
    const size_t one = central_header(archive);
    // The search starts four bytes on, past the first signature, or it would find the same record
    // again.
    const size_t two = archive.find(std::string("PK\x01\x02", 4), one + 4);
    const size_t end = archive.find(std::string("PK\x05\x06", 4), two);
    // The two records change places without changing the directory's start or total length, so the
    // end record stays right as it is.
    archive =
        archive.substr(0, one) + archive.substr(two, end - two) + archive.substr(one, two - one) + archive.substr(end);
    folder.write("order.zip", archive);
    qor::zip::reader reader;
    ASSERT_TRUE(reader.open(chars(folder.path("order.zip"))));
    ASSERT_EQ(reader.entries().size(), 2);
    EXPECT_EQ(name_of(reader.entries()[0]), "second.stored");
    EXPECT_EQ(name_of(reader.entries()[1]), "first.stored");
    memory_sink sink;
    EXPECT_TRUE(reader.extract(reader.entries()[0], sink));
    EXPECT_EQ(sink.data, "22");
}

// Offset 24 of the central header is the uncompressed size. The real size is 20 MiB, or 20971520
// bytes, and is claimed as 1000, one more and one less.
TEST(ZipReader, ABombStopsAtTheDirectorysSizeAndTheSizeMustMatch)
{
    temp_folder folder;
    const std::string good = python_zip(folder, "bomb.zip", {{"zeros", std::string(20 << 20, '\0')}});
    const size_t central = central_header(good);
    for (uint32_t claimed : {1000u, (20u << 20) + 1, (20u << 20) - 1}) {
        std::string archive = good;
        patch_u32(archive, central + 24, claimed);
        folder.write("patched.zip", archive);
        qor::zip::reader reader;
        ASSERT_TRUE(reader.open(chars(folder.path("patched.zip"))));
        memory_sink sink;
        EXPECT_FALSE(reader.extract(reader.entries()[0], sink)) << claimed;
        // For the small claims this shows that the output was stopped. With one byte too many
        // claimed, the data may come out whole, and the refusal rests on the sizes not matching.
        EXPECT_LE(sink.data.size(), claimed);
    }
}

// Accepted names are split at both "/" and "\", and a single separator at the end marks a folder.
// A component that is empty, "." or ".." refuses the name, while "..a" and "b.." are ordinary
// names.
TEST(ZipNames, RelativePathsOfEntryNames)
{
    struct
    {
        std::string name;
        bool safe;
        std::vector<std::string> components;
        bool folder;
    } const cases[] = {
        {"meta.json", true, {"meta.json"}, false},
        {"img/a.png", true, {"img", "a.png"}, false},
        {"img\\win\\b.png", true, {"img", "win", "b.png"}, false},
        {"img/", true, {"img"}, true},
        {"..a/b..", true, {"..a", "b.."}, false},
        {"", false, {}, false},
        {"/etc/passwd", false, {}, false},
        {"\\\\server\\share\\x", false, {}, false},
        {"C:\\x", false, {}, false},
        {"c:x", false, {}, false},
        {"../evil", false, {}, false},
        {"a/../../evil", false, {}, false},
        {"a\\..\\b", false, {}, false},
        {"./a", false, {}, false},
        {"a/./b", false, {}, false},
        {"a//b", false, {}, false},
        {"a/", true, {"a"}, true},
        {"a//", false, {}, false},
        {std::string("a\0b", 3), false, {}, false},
    };
    for (const auto& c : cases) {
        qor::filesystem2::path p;
        bool folder = false;
        ASSERT_EQ(qor::zip::entry_relative_path(chars(c.name), p, folder), c.safe) << c.name;
        // After a refusal the path and the folder flag are not examined, so nothing is promised
        // about them.
        if (!c.safe)
            continue;
        // The path must have no root of its own, so that it can be placed below a target folder.
        EXPECT_EQ(p.root, qor::filesystem2::path::root_kind::none);
        ASSERT_EQ(p.components.size(), int32_t(c.components.size())) << c.name;
        for (size_t i = 0; i < c.components.size(); ++i) {
            qor::string piece;
            qor::filesystem2::path::append_piece(piece, p.components[int32_t(i)]);
            EXPECT_EQ(std::string(piece.data(), size_t(piece.size())), c.components[i]) << c.name;
        }
        EXPECT_EQ(folder, c.folder) << c.name;
    }
}

// Every path below the folder, "/"-separated, folders with a trailing "/", in sorted order.
std::vector<std::string> tree_of(const std::string& root)
{
    std::vector<std::string> items;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string item = it->path().lexically_relative(root).string();
        // Has to come before the folder test: is_directory follows links, so a link to a folder
        // would otherwise be listed with "/".
        if (it->is_symlink())
            item += "@";
        else if (it->is_directory())
            item += "/";
        items.push_back(item);
    }
    // The iterator's order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(items.begin(), items.end());
    return items;
}

qor::filesystem2::path folder_path(const std::string& text)
{
    qor::filesystem2::path p;
    p.parse_utf8(chars(text));
    return p;
}

// The folder's name is taken off the paths and entries outside it are left out, so
// "theme/deep\win.txt" arrives as deep/win.txt and other/x.txt does not arrive.
TEST(ZipExtract, EntriesBelowTheFolderGoToTheTarget)
{
    temp_folder folder;
    python_zip(folder, "theme.zip",
               {{"theme/meta.json", "{}"},
                {"theme/img/", ""},
                {"theme/img/a.png", "png"},
                {"theme/deep\\win.txt", "win"},
                {"other/x.txt", "x"}});
    ASSERT_EQ(::mkdir(folder.path("target").c_str(), 0700), 0);
    qor::zip::reader reader;
    ASSERT_TRUE(reader.open(chars(folder.path("theme.zip"))));
    ASSERT_TRUE(qor::zip::extract_folder(reader, "theme", folder_path(folder.path("target"))));
    EXPECT_EQ(tree_of(folder.path("target")),
              (std::vector<std::string>{"deep/", "deep/win.txt", "img/", "img/a.png", "meta.json"}));
    EXPECT_EQ(folder.read("target/img/a.png"), "png");
    EXPECT_EQ(folder.read("target/deep/win.txt"), "win");

    // Again into the same target: the files are replaced.
    ASSERT_TRUE(qor::zip::extract_folder(reader, "theme/", folder_path(folder.path("target"))));
    EXPECT_EQ(folder.read("target/meta.json"), "{}");
    // The whole archive.
    ASSERT_EQ(::mkdir(folder.path("all").c_str(), 0700), 0);
    // An empty folder name selects the whole archive, and the paths keep their first component.
    ASSERT_TRUE(qor::zip::extract_folder(reader, "", folder_path(folder.path("all"))));
    EXPECT_EQ(folder.read("all/other/x.txt"), "x");
}

// One bad name must refuse the archive even when it lies outside the requested folder, as
// "../evil.txt" does here.
TEST(ZipExtract, HostileNamesRefuseTheArchiveBeforeAnythingIsWritten)
{
    temp_folder folder;
    for (const std::string hostile : {"theme/../../evil.txt", "../evil.txt", "/tmp/evil.txt", "theme\\..\\..\\evil.txt",
                                      "C:\\evil.txt", "theme//evil.txt"}) {
        // The harmless entry stands first, so extracting entry by entry would leave meta.json
        // behind before reaching the bad name.
        python_zip(folder, "hostile.zip", {{"theme/meta.json", "{}"}, {hostile, "evil"}});
        std::filesystem::remove_all(folder.path("box"));
        ASSERT_EQ(::mkdir(folder.path("box").c_str(), 0700), 0);
        // The target lies one level down in the box, so a file that climbed out of it by one step
        // would appear in the tree of the box.
        ASSERT_EQ(::mkdir(folder.path("box/target").c_str(), 0700), 0);
        qor::zip::reader reader;
        ASSERT_TRUE(reader.open(chars(folder.path("hostile.zip"))));
        EXPECT_FALSE(qor::zip::extract_folder(reader, "theme", folder_path(folder.path("box/target")))) << hostile;
        EXPECT_EQ(tree_of(folder.path("box")), std::vector<std::string>{"target/"}) << hostile;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil.txt"));
}

// The content of a file below the folder, reached one component at a time, as its path may be too long.
std::string read_below(const std::string& root, const std::string& relative)
{
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    // Each round opens the next folder relative to the current descriptor and then closes the
    // current one, so at most two are open. A failed openat makes `at` negative and ends the loop.
    for (size_t slash; at >= 0 && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const int next =
            ::openat(at, relative.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    // What follows the last slash is the file's name; without a slash it is the whole text.
    const int fd = at < 0 ? -1 : ::openat(at, relative.substr(start).c_str(), O_RDONLY | O_CLOEXEC);
    if (at >= 0)
        ::close(at);
    std::string content;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, size_t(n));
    if (fd >= 0)
        ::close(fd);
    return content;
}

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The two limits are tested apart: the cases by component count have short names, 515 and 513
// bytes for 256 and 255 components, and the cases by length have just 17 components.
TEST(ZipExtract, NamesLongerThanAPathOrDeeperThan255FoldersAreRefused)
{
    // 255 bytes is the longest file name usual on Linux; with its slash a piece takes 256, so 16
    // of them and "f" make 4097 bytes, and 15 of them plus 254 + 1 + 1 make 4096.
    const std::string long_folder = std::string(255, 'b') + "/";
    const struct
    {
        const char* what;
        std::string name;
        bool extracts;
    } cases[] = {
        // 60 KB that made 30 000 nested folders.
        {"30 000 folders", repeated("a/", 30000), false},
        {"256 components", repeated("a/", 255) + "f.txt", false},
        {"255 components", repeated("a/", 254) + "f.txt", true},
        {"4 097 bytes", repeated(long_folder, 16) + "f", false},
        {"4 096 bytes", repeated(long_folder, 15) + std::string(254, 'f') + "/f", true},
    };
    temp_folder folder;
    for (const auto& c : cases) {
        python_zip(folder, "deep.zip", {{"meta.json", "{}"}, {c.name, "deep"}});
        std::filesystem::remove_all(folder.path("box"));
        ASSERT_EQ(::mkdir(folder.path("box").c_str(), 0700), 0);
        qor::zip::reader reader;
        ASSERT_TRUE(reader.open(chars(folder.path("deep.zip")))) << c.what;
        // Confirms that the archive holds the name in full length, since a shortened one would
        // test something else.
        ASSERT_EQ(reader.entries()[1].name.size(), int32_t(c.name.size())) << c.what;
        EXPECT_EQ(qor::zip::extract_folder(reader, "", folder_path(folder.path("box"))), c.extracts) << c.what;
        if (c.extracts)
            EXPECT_EQ(read_below(folder.path("box"), c.name), "deep") << c.what;
        else
            EXPECT_EQ(tree_of(folder.path("box")), std::vector<std::string>{}) << c.what;
        // Longer than a path below the folder: only a removal that walks by descriptors gets it out.
        EXPECT_EQ(qor::filesystem2::folder::remove_contents(folder_path(folder.path("box"))), 0) << c.what;
    }
}

// A file link and a folder link both lead out of the target, and the outside folder must stay as
// it was in either case.
TEST(ZipExtract, LinksInsideTheTargetAreNeverFollowed)
{
    temp_folder folder;
    python_zip(folder, "theme.zip", {{"meta.json", "{}"}, {"img/a.png", "png"}});
    ASSERT_EQ(::mkdir(folder.path("outside").c_str(), 0700), 0);
    folder.write("outside/meta.json", "original");
    ASSERT_EQ(::mkdir(folder.path("target").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(folder.path("outside/meta.json").c_str(), folder.path("target/meta.json").c_str()), 0);
    ASSERT_EQ(::symlink(folder.path("outside").c_str(), folder.path("target/img").c_str()), 0);
    qor::zip::reader reader;
    ASSERT_TRUE(reader.open(chars(folder.path("theme.zip"))));
    // The link named like a file is replaced; the one named like a folder stops the extraction.
    EXPECT_FALSE(qor::zip::extract_folder(reader, "", folder_path(folder.path("target"))));
    EXPECT_EQ(folder.read("outside/meta.json"), "original");
    EXPECT_EQ(tree_of(folder.path("outside")), std::vector<std::string>{"meta.json"});
    // The file written in place of the meta.json link is gone again because the call failed, while
    // the link that stopped it remains.
    EXPECT_EQ(tree_of(folder.path("target")), std::vector<std::string>{"img@"});

    // With the folder link out of the way the same reader extracts everything, so the link was the
    // cause of the failure.
    ASSERT_EQ(::unlink(folder.path("target/img").c_str()), 0);
    ASSERT_TRUE(qor::zip::extract_folder(reader, "", folder_path(folder.path("target"))));
    EXPECT_EQ(folder.read("target/meta.json"), "{}");
    EXPECT_EQ(folder.read("outside/meta.json"), "original");
}

// The first entry is written before the second one fails its CRC, so there is something to take
// back: a.txt and the folders sub and sub/deeper.
TEST(ZipExtract, AFailedEntryRemovesWhatTheCallCreated)
{
    temp_folder folder;
    std::string archive = python_zip(folder, "theme.zip", {{"a.txt", "first"}, {"sub/deeper/b.txt", "second"}});
    // Damage the second entry's CRC in the central directory.
    const size_t second = archive.find(std::string("PK\x01\x02", 4), central_header(archive) + 4);
    // Offset 16 is the CRC's low byte, and flipping one bit makes it wrong for sure.
    archive[second + 16] = char(archive[second + 16] ^ 0x40);
    folder.write("theme.zip", archive);
    ASSERT_EQ(::mkdir(folder.path("target").c_str(), 0700), 0);
    // Was there before the call, so it has to survive the cleanup.
    folder.write("target/keep.txt", "kept");
    qor::zip::reader reader;
    ASSERT_TRUE(reader.open(chars(folder.path("theme.zip"))));
    EXPECT_FALSE(qor::zip::extract_folder(reader, "", folder_path(folder.path("target"))));
    EXPECT_EQ(tree_of(folder.path("target")), std::vector<std::string>{"keep.txt"});
}
} // namespace
