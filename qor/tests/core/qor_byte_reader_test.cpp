/*
 * Checks a cursor that reads big-endian fields and length-prefixed vectors from a byte range, and
 * the writer that produces such data. The rule tested throughout is all or nothing: a read that
 * does not fit returns false and leaves both the cursor and the output as they were. To see this,
 * outputs start from a sentinel value and are compared with it after a failure. The writer
 * reserves room for a length and fills it in once the content behind it is known, and one nested
 * result is read back through the cursor.
 */
#include "core/qor_byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace
{
using bytes = std::vector<unsigned char>;
using view = qor::array_const_ref<unsigned char>;
using qor::byte_reader;

// Borrows the vector's storage, so the vector must outlive the view and any reader made from it.
view view_of(const bytes& b)
{
    return view(b.data(), int32_t(b.size()));
}

// 1, 2, 3, ... 250, 1, ...: no byte is 0 or 0xFF, so an output still holding all ones was not written.
bytes counting(int32_t n)
{
    bytes out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(i % 250 + 1));
    return out;
}

// The test's own decoding, kept apart from the reader so that the two can be compared. A width of
// 0 gives 0, which is what an empty read is expected to yield.
uint64_t big_endian(const unsigned char* p, int32_t width)
{
    uint64_t v = 0;
    for (int32_t i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return v;
}

// One read into an output that starts as all ones; `value` is the output afterwards, `before` what it held.
struct outcome
{
    // Whatever read is tested, its result is widened to 64 bits, so that one loop can compare them
    // all.
    bool ok = false;
    uint64_t value = 0;
    uint64_t before = ~uint64_t(0);
};

// The inner cast matters for narrow types: ~uint8_t(0) is promoted to int, and T() brings it back
// to 0xFF. `before` goes through the same conversions as the value, so an untouched output
// compares equal for each T, signed ones included.
template <typename T>
outcome into(byte_reader& r, bool (byte_reader::*read)(T&) noexcept)
{
    T v = T(~T(0));
    const bool ok = (r.*read)(v);
    return {ok, uint64_t(v), uint64_t(T(~T(0)))};
}

// The view's first byte and size as one number, so that a view output compares like a field; all ones for the
// view the test starts from.
uint64_t view_value(view v, view sentinel)
{
    // Recognized by address and size, not by content, so a view into the data cannot be mistaken
    // for the sentinel.
    if (v.data() == sentinel.data() && v.size() == sentinel.size())
        return ~uint64_t(0);
    // Just the first eight bytes of a longer view fit into the number; the reads tested here take
    // three at most.
    return v.empty() ? 0 : big_endian(v.data(), v.size() > 8 ? 8 : v.size());
}

TEST(ByteReader, EveryFixedReadAtEveryLengthAroundTheEnd)
{
    static const unsigned char marker[1] = {0};
    const view sentinel(marker, 1);
    struct read_case
    {
        const char* name;
        int32_t width;
        // Whether the value read is compared (skip has none).
        bool has_value;
        // Performs the read on the given cursor and reports the result, hiding the differing
        // output types from the loop below.
        std::function<outcome(byte_reader&)> read;
    } const cases[] = {
        {"u8", 1, true, [](byte_reader& r) { return into<uint8_t>(r, &byte_reader::u8<uint8_t>); }},
        {"u8 wide", 1, true, [](byte_reader& r) { return into<uint32_t>(r, &byte_reader::u8<uint32_t>); }},
        {"u16", 2, true, [](byte_reader& r) { return into<uint16_t>(r, &byte_reader::u16<uint16_t>); }},
        {"u16 signed", 2, true, [](byte_reader& r) { return into<int32_t>(r, &byte_reader::u16<int32_t>); }},
        {"u24", 3, true, [](byte_reader& r) { return into<uint32_t>(r, &byte_reader::u24<uint32_t>); }},
        {"u32", 4, true, [](byte_reader& r) { return into<uint32_t>(r, &byte_reader::u32<uint32_t>); }},
        {"u64", 8, true, [](byte_reader& r) { return into<uint64_t>(r, &byte_reader::u64<uint64_t>); }},
        {"take 3", 3, true,
         [&](byte_reader& r) {
             view v = sentinel;
             const bool ok = r.take(3, v);
             return outcome{ok, view_value(v, sentinel), ~uint64_t(0)};
         }},
        {"take 0", 0, true,
         [&](byte_reader& r) {
             view v = sentinel;
             const bool ok = r.take(0, v);
             return outcome{ok, view_value(v, sentinel), ~uint64_t(0)};
         }},
        {"skip 5", 5, false,
         [](byte_reader& r) {
             // With no output to compare, the two values are fillers that has_value keeps out of
             // the check.
             return outcome{r.skip(5), 0, 0};
         }},
    };
    for (const read_case& c : cases) {
        // Read after one byte already taken, with room for less than, exactly and more than the field.
        for (int32_t room = 0; room <= c.width + 2; ++room) {
            const bytes data = counting(1 + room);
            byte_reader r(view_of(data));
            // Moving off the start first makes a mix-up between offset, remaining size and total
            // size show up.
            ASSERT_TRUE(r.skip(1));
            const outcome got = c.read(r);
            const bool fits = room >= c.width;
            EXPECT_EQ(got.ok, fits) << c.name << " with " << room << " bytes left";
            // A failed read must not move the cursor, not even over the bytes that were there.
            EXPECT_EQ(r.offset(), fits ? 1 + c.width : 1) << c.name << " with " << room << " bytes left";
            // size() is what is left, not the length of the whole range.
            EXPECT_EQ(r.size(), fits ? room - c.width : room) << c.name;
            EXPECT_EQ(r.empty(), r.size() == 0) << c.name;
            EXPECT_EQ(r.rest().data(), data.data() + r.offset()) << c.name;
            if (c.has_value) {
                EXPECT_EQ(got.value, fits ? big_endian(data.data() + 1, c.width) : got.before)
                    << c.name << " with " << room << " bytes left";
            }
        }
    }
}

TEST(ByteReader, NegativeCountsAndAnEmptyRangeFail)
{
    const bytes data = counting(4);
    byte_reader r(view_of(data));
    view v;
    EXPECT_FALSE(r.take(-1, v));
    EXPECT_FALSE(r.skip(-1));
    // The low 32 bits of 2^40 are all zero, so a count cut to 32 bits would look like a take of
    // nothing and succeed. It has to be compared at full width.
    EXPECT_FALSE(r.take(int64_t(1) << 40, v));
    EXPECT_EQ(r.offset(), 0);

    // A default-constructed reader acts as an empty range: reading a byte fails and leaves x
    // alone, while skipping nothing succeeds.
    byte_reader none;
    uint32_t x = 7;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.u8(x));
    EXPECT_EQ(x, 7u);
    EXPECT_TRUE(none.skip(0));
}

TEST(ByteReader, VectorsCheckTheirBoundsAndWhatIsThere)
{
    struct vector_case
    {
        int32_t width;
        // The length written in the prefix, which may differ from the number of content bytes that
        // really follow.
        uint32_t claimed;
        // Content bytes that follow the length.
        int32_t present;
        // Both bounds are inclusive and apply to the claimed length: 3 in [3, 3] is read, 3 in [4,
        // 255] is refused although its bytes are present.
        uint32_t least;
        uint32_t most;
        bool read;
    } const cases[] = {
        {1, 3, 3, 0, 0xFF, true},
        {1, 3, 2, 0, 0xFF, false},
        {1, 3, 4, 0, 0xFF, true},
        {1, 0, 0, 0, 0xFF, true},
        {1, 0, 0, 1, 0xFF, false},
        {1, 3, 3, 3, 3, true},
        {1, 3, 3, 4, 0xFF, false},
        {1, 3, 3, 0, 2, false},
        {1, 0xFF, 0xFF, 0, 0xFF, true},
        {2, 300, 300, 0, 0xFFFF, true},
        {2, 300, 299, 0, 0xFFFF, false},
        {2, 300, 301, 2, 300, true},
        {2, 300, 300, 0, 299, false},
        {2, 0xFFFF, 4, 0, 0xFFFF, false},
        {3, 70000, 70000, 0, 0xFFFFFF, true},
        {3, 70000, 69999, 0, 0xFFFFFF, false},
        {3, 5, 5, 6, 0xFFFFFF, false},
        {3, 0, 1, 0, 0, true},
    };
    for (const vector_case& c : cases) {
        bytes data;
        // Writes the length high byte first: 70000 is 0x011170 and becomes 01 11 70.
        for (int32_t i = c.width - 1; i >= 0; --i)
            data.push_back(static_cast<unsigned char>(c.claimed >> (8 * i)));
        const bytes content = counting(c.present);
        data.insert(data.end(), content.begin(), content.end());
        const auto label = [&] {
            return ::testing::Message() << "width " << c.width << ", claims " << c.claimed << " with " << c.present
                                        << " in [" << c.least << ", " << c.most << "]";
        };

        // The three outputs: a view, a copy and a cursor of its own.
        const auto vector = [&c](byte_reader& r, auto& out) {
            // The output's type selects the kind of result and the width selects the prefix size,
            // so each case runs through all three outputs with the same bounds.
            return c.width == 1   ? r.vector8(out, c.least, c.most)
                   : c.width == 2 ? r.vector16(out, c.least, c.most)
                                  : r.vector24(out, c.least, c.most);
        };
        // The same byte value as the one put into `copy` below, so that a single sentinel can
        // stand for "unchanged" when views are compared by content.
        static const unsigned char marker[1] = {0xEE};
        const view sentinel(marker, 1);
        view out = sentinel;
        byte_reader r(view_of(data));
        EXPECT_EQ(vector(r, out), c.read) << label();
        // After a refusal the cursor is back at 0: the length prefix is not consumed either.
        EXPECT_EQ(r.offset(), c.read ? c.width + int32_t(c.claimed) : 0) << label();
        // The view must point into the source data itself, right behind the prefix, and not at a
        // copy.
        const bool as_read = out.data() == data.data() + c.width && out.size() == int32_t(c.claimed);
        const bool untouched = out.data() == sentinel.data() && out.size() == 1;
        EXPECT_TRUE(c.read ? as_read : untouched) << label();

        qor::array<unsigned char> copy;
        copy.push_back(0xEE);
        byte_reader rc(view_of(data));
        EXPECT_EQ(vector(rc, copy), c.read) << label();
        EXPECT_EQ(rc.offset(), r.offset()) << label();
        // On success the 0xEE is gone, so the vector's content replaces what the array held and is
        // not appended to it.
        EXPECT_TRUE(view(copy) == (c.read ? out : sentinel)) << label();

        byte_reader inner(sentinel);
        byte_reader rn(view_of(data));
        EXPECT_EQ(vector(rn, inner), c.read) << label();
        EXPECT_EQ(rn.offset(), r.offset()) << label();
        EXPECT_TRUE(inner.rest() == (c.read ? out : sentinel)) << label();
    }
}

// A two-byte list of one-byte-length names: an inner length that runs past its list fails, though the
// bytes are there in the outer range.
TEST(ByteReader, NestedVectorsStayInsideTheirOuterVector)
{
    struct nested_case
    {
        // In the second case the list spans 5 bytes, 2 'a' 'b' 2 'c'. Its second name claims two
        // bytes but has one left, and the 'd' behind the list must not be borrowed. In the third
        // case the 9s lie outside the 3-byte list and are never looked at.
        bytes data;
        std::vector<int32_t> names;
        bool read;
    } const cases[] = {
        {{0, 6, 2, 'a', 'b', 2, 'c', 'd'}, {2, 2}, true},
        {{0, 5, 2, 'a', 'b', 2, 'c', 'd'}, {2}, false},
        {{0, 3, 2, 'a', 'b', 9, 9, 9}, {2}, true},
        {{0, 0}, {}, true},
        {{0, 1, 0}, {0}, true},
        {{0, 2, 0, 1}, {0}, false},
    };
    for (const nested_case& c : cases) {
        byte_reader r(view_of(c.data));
        byte_reader list;
        ASSERT_TRUE(r.vector16(list, 0, 0xFFFF));
        std::vector<int32_t> names;
        bool read = true;
        // The loop ends because a successful read consumes at least the length byte, even for an
        // empty name, and a failed one breaks out.
        while (!list.empty()) {
            view name;
            const int32_t before = list.offset();
            if (!list.vector8(name, 0, 0xFF)) {
                EXPECT_EQ(list.offset(), before);
                read = false;
                break;
            }
            names.push_back(name.size());
        }
        EXPECT_EQ(read, c.read) << c.data.size();
        EXPECT_EQ(names, c.names) << c.data.size();
    }
}

TEST(ByteWriter, FieldsAreBigEndianAndPlaceholdersTakeTheLengthBehindThem)
{
    qor::array<unsigned char> out;
    qor::byte_writer w(out);
    // Only the low 8 bits of 0x1FF are written, giving 0xFF. The calls chain, and together they
    // write 1 + 2 + 3 + 4 + 8 = 18 bytes.
    w.u8(0x1FF).u16(0x0203).u24(0x040506).u32(0x0708090A).u64(0x0B0C0D0E0F101112);
    const bytes fields = {0xFF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_TRUE(view(out) == view_of(fields));

    struct placeholder_case
    {
        // One byte holds lengths up to 255 and two up to 65535, so 256 and 65536 are refused.
        // Widths 0 and 5 cannot be filled at all, yet the placeholder still takes up that many
        // bytes, as the size check shows.
        int32_t width;
        int32_t content;
        bool fits;
    } const cases[] = {
        {1, 0, true},      {1, 255, true},   {1, 256, false}, {2, 300, true}, {2, 65535, true},
        {2, 65536, false}, {3, 70000, true}, {4, 5, true},    {0, 1, false},  {5, 1, false},
    };
    for (const placeholder_case& c : cases) {
        qor::array<unsigned char> buffer;
        qor::byte_writer b(buffer);
        b.u8(0xAA);
        const qor::byte_writer::length_mark mark = b.placeholder(c.width);
        const bytes content = bytes(size_t(c.content), 0x5A);
        b.bytes(view_of(content));
        EXPECT_EQ(b.fill_length(mark), c.fits) << c.width << " " << c.content;
        ASSERT_EQ(b.size(), 1 + c.width + c.content);
        const uint64_t field = big_endian(buffer.data() + 1, c.width);
        // A refused length leaves the reserved bytes at zero, with no truncated value in them.
        EXPECT_EQ(field, c.fits ? uint64_t(c.content) : 0) << c.width << " " << c.content;
        EXPECT_EQ(buffer[0], 0xAA);
    }

    // Nested: an outer two-byte length around an inner one-byte one, read back by the cursor.
    qor::array<unsigned char> nested;
    qor::byte_writer n(nested);
    const auto outer = n.placeholder(2);
    const auto inner = n.placeholder(1);
    n.bytes(view_of(bytes{'x', 'y'}));
    // fill_length counts everything written behind its mark so far, so each length must be filled
    // as soon as its content ends. Here that is 2; after the u16 below, the outer one counts 1 + 2
    // + 2 = 5.
    EXPECT_TRUE(n.fill_length(inner));
    n.u16(7);
    EXPECT_TRUE(n.fill_length(outer));
    byte_reader r{view(nested)};
    byte_reader body;
    view name;
    uint16_t seven = 0;
    // Equal bounds pin the length exactly: the read succeeds only if the outer field holds 5.
    ASSERT_TRUE(r.vector16(body, 5, 5));
    EXPECT_TRUE(body.vector8(name, 2, 2) && body.u16(seven) && body.empty() && r.empty());
    EXPECT_EQ(seven, 7);

    // A length in 32-bit words, filled once what it counts is known; one too wide for its field leaves it.
    qor::array<unsigned char> words;
    qor::byte_writer counted(words);
    const auto count = counted.placeholder(1);
    counted.bytes(view_of(bytes(12, 0)));
    // The placeholder itself is not counted, so 12 content bytes make 12 / 4 = 3 words.
    EXPECT_EQ(counted.behind(count), 12);
    EXPECT_TRUE(counted.fill(count, uint64_t(counted.behind(count) / 4)));
    EXPECT_EQ(words[0], 3);
    // 256 does not fit into one byte, and the 3 filled in before must survive the refusal.
    EXPECT_FALSE(counted.fill(count, 256));
    EXPECT_EQ(words[0], 3);
}
} // namespace
