#include "core/qor_utf8.h"
#include "protocols/qor_protocol_sms.h"
#include "text/qor_gsm.h"

#include "qor_test_sms.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace
{
namespace sms = qor::protocol::sms;
using qor::array;
using qor::array_const_ref;
using qor::string;
using qor::test::sms::byte_vector;
using qor::test::sms::bytes;
using qor::test::sms::hex;
using qor::test::sms::text_view;
using qor::test::sms::view;
using result = sms::decode_result;

std::string utf8(std::initializer_list<uint32_t> code_points)
{
    string out;
    for (uint32_t c : code_points)
        qor::utf8::append_code_point(out, c);
    return std::string(out.data(), size_t(out.size()));
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

array<sms::segment> encode(const std::string& text, int32_t locking = 0, int32_t reference = 0)
{
    array<sms::segment> out;
    sms::encode_text(out, text_view(text), reference, locking);
    return out;
}

std::string decoded(const sms::segment& s, result expected = result::ok)
{
    string out;
    EXPECT_EQ(sms::decode_text(out, s), expected);
    return std::string(out.data(), size_t(out.size()));
}

std::string joined(const array<sms::segment>& segments, result expected = result::ok)
{
    string out;
    EXPECT_EQ(sms::join_text_with_placeholder(out, segments), expected);
    return std::string(out.data(), size_t(out.size()));
}

sms::segment make_segment(const std::string& user_data, int scheme, bool header, int32_t septets_or_octets)
{
    sms::segment s;
    const byte_vector b = bytes(user_data);
    s.user_data.append(view(b));
    s.data_coding_scheme = uint8_t(scheme);
    s.user_data_header_indicator = header;
    s.user_data_length = septets_or_octets;
    return s;
}

// The lookup the tables define: the highest position holding the code point, never the escape.
int32_t scanned_position(const uint32_t* table, bool locking, uint32_t c)
{
    if (locking && c == 0x20)
        return 0x20;
    for (int32_t p = 127; p >= 0; --p)
        if (p != 0x1B && table[p] == c)
            return p;
    return -1;
}

TEST(SmsTables, LanguageZeroIsTheBaseLibrarysDefaultAlphabet)
{
    EXPECT_EQ(sms::locking_shift_tables[0], qor::gsm0338::to_unicode);
    EXPECT_EQ(sms::locking_shift_tables[sms::spanish], qor::gsm0338::to_unicode);
    EXPECT_EQ(sms::single_shift_tables[0], qor::gsm0338::extension_to_unicode);
    const std::set<int> extension_codes = {0x0A, 0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40, 0x65};
    const std::string extension_text = utf8({0x0C, '^', '{', '}', '\\', '[', '~', ']', '|', 0x20AC});
    std::string read;
    for (int p = 0; p < 128; ++p) {
        const uint32_t c = qor::gsm0338::extension_to_unicode[p];
        if (extension_codes.count(p))
            read += utf8({c});
        else
            EXPECT_EQ(c, 0x20u) << p;
    }
    EXPECT_EQ(read, extension_text);
}

TEST(SmsTables, Particulars)
{
    for (int l = 0; l < sms::national_language_count; ++l) {
        EXPECT_EQ(sms::locking_shift_tables[l][0x1B], 0xA0u) << l;
        EXPECT_EQ(sms::locking_shift_tables[l][0x20], 0x20u) << l;
        EXPECT_EQ(sms::single_shift_tables[l][0x1B], 0x20u) << l;
    }
    EXPECT_EQ(sms::locking_shift_tables[0][0x09], 0xE7u);
    EXPECT_EQ(sms::locking_shift_tables[sms::turkish][0x09], 0xE7u);
    EXPECT_EQ(sms::locking_shift_tables[sms::turkish][0x60], 0xE7u);
    EXPECT_EQ(sms::locking_shift_tables[sms::turkish][0x0C], 0x011Fu);
    EXPECT_EQ(sms::single_shift_tables[sms::turkish][0x67], 0x011Fu);
    EXPECT_EQ(sms::locking_shift_tables[sms::kannada][0x24], 0x0CAAu);
    EXPECT_EQ(sms::locking_shift_tables[sms::kannada][0x3D], 0x0CAAu);
    // A few positions of the national tables, against the standard's own printing.
    EXPECT_EQ(sms::locking_shift_tables[sms::portuguese][0x04], 0x00EAu);
    EXPECT_EQ(sms::locking_shift_tables[sms::hindi][0x00], 0x0901u);
    EXPECT_EQ(sms::locking_shift_tables[sms::urdu][0x01], 0x0622u);
    EXPECT_EQ(sms::single_shift_tables[sms::spanish][0x41], 0x00C1u);
    EXPECT_EQ(sms::single_shift_tables[sms::bengali][0x65], 0x20ACu);
    EXPECT_EQ(sms::single_shift_tables[sms::telugu][0x65], 0x20u);
}

TEST(SmsTables, IndexGivesTheScanResults)
{
    std::set<uint32_t> code_points = {0x00, 0x20, 0xA0, 0xFF, 0x100, 0xFFFF, 0x1F600, 0x110000};
    for (int l = 0; l < sms::national_language_count; ++l)
        for (int p = 0; p < 128; ++p) {
            code_points.insert(sms::locking_shift_tables[l][p]);
            code_points.insert(sms::single_shift_tables[l][p]);
        }
    for (int l = 0; l < sms::national_language_count; ++l)
        for (uint32_t c : code_points) {
            ASSERT_EQ(sms::hidden::locking_position(l, c), scanned_position(sms::locking_shift_tables[l], true, c))
                << l << " " << std::hex << c;
            ASSERT_EQ(sms::hidden::single_shift_position(l, c), scanned_position(sms::single_shift_tables[l], false, c))
                << l << " " << std::hex << c;
        }
    EXPECT_EQ(sms::hidden::locking_position(sms::kannada, 0x0CAA), 0x3D);
    EXPECT_EQ(sms::hidden::locking_position(sms::turkish, 0xE7), 0x60);
    EXPECT_EQ(sms::hidden::locking_position(0, 0xA0), -1);
}

TEST(SmsTables, LanguageNames)
{
    const char* names[] = {"Unspecified", "Turkish",   "Spanish", "Portuguese", "Bengali", "Gujarati", "Hindi",
                           "Kannada",     "Malayalam", "Oriya",   "Punjabi",    "Tamil",   "Telugu",   "Urdu"};
    for (int l = 0; l < 14; ++l)
        EXPECT_EQ(qor::test::sms::text(sms::national_language_name(l)), names[l]);
    EXPECT_EQ(qor::test::sms::text(sms::national_language_name(-1)), "!!!");
    EXPECT_EQ(qor::test::sms::text(sms::national_language_name(14)), "!!!");
}

TEST(SmsTextEncode, SingleGsmSegments)
{
    const struct
    {
        std::string text;
        int locking;
        const char* user_data;
        int septets;
        bool header;
    } cases[] = {
        {"", 0, "", 0, false},
        {"Hello", 0, "C8 32 9B FD 06", 5, false},
        // The euro sign takes the escape and its extension code.
        {utf8({0x20AC}), 0, "9B 32", 2, false},
        {"@$_", 0, "00 41 04", 3, false},
        // A malformed byte is skipped; so is a locking language outside the tables.
        {"a\xFF"
         "b",
         0, "61 31", 2, false},
        {"Hello", 99, "C8 32 9B FD 06", 5, false},
        // Turkish: through the single shift table with the default alphabet, in its own locking table.
        {utf8({0x011F}), 0, "03 24 01 01 D8 9C 01", 7, true},
        {utf8({0x011F}), 1, "03 25 01 01 60 00", 6, true},
        {utf8({0x011F, 0xE1}), 1, "06 25 01 01 24 01 02 8C 4D 18", 11, true},
        // Kannada: the scan from the top takes 0x3D for the letter that the table holds twice; a space is 0x20
        // although reserved positions read as spaces too.
        {utf8({0x0CAA}), 7, "03 25 01 07 E8 01", 6, true},
        {" ", 7, "03 25 01 07 00 01", 6, true},
        {"", 7, "03 25 01 07 00", 5, true},
    };
    for (const auto& c : cases) {
        const array<sms::segment> out = encode(c.text, c.locking, 300);
        ASSERT_EQ(out.size(), 1) << c.text;
        const sms::segment& s = out[0];
        EXPECT_EQ(hex(s.user_data), c.user_data) << c.text;
        EXPECT_EQ(s.user_data_length, c.septets) << c.text;
        EXPECT_EQ(s.user_data_header_indicator, c.header) << c.text;
        EXPECT_EQ(s.data_coding_scheme, 0x00) << c.text;
        EXPECT_EQ(s.reference, 300);
        EXPECT_EQ(s.total, 1);
        EXPECT_EQ(s.sequence, 1);
        // Every octet the length rule asks for is there.
        EXPECT_EQ(s.user_data.size(), sms::user_data_octets(0x00, s.user_data_length)) << c.text;
        EXPECT_EQ(decoded(s), c.text == "a\xFF"
                                        "b"
                                  ? "ab"
                                  : c.text);
    }
}

TEST(SmsTextEncode, ConcatenatedGsmSegments)
{
    array<sms::segment> one = encode(repeat("A", 160), 0, 0x1234);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].user_data.size(), 140);
    EXPECT_EQ(one[0].user_data_length, 160);
    EXPECT_FALSE(one[0].user_data_header_indicator);

    array<sms::segment> two = encode(repeat("A", 161), 0, 0x1234);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(two[0].user_data.data(), 6)), "05 00 03 34 02 01");
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(two[1].user_data.data(), 6)), "05 00 03 34 02 02");
    EXPECT_EQ(two[0].user_data_length, 160);
    EXPECT_EQ(two[1].user_data_length, 15);
    EXPECT_EQ(two[0].user_data.size(), 140);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(two[i].reference, 0x1234);
        EXPECT_EQ(two[i].total, 2);
        EXPECT_EQ(two[i].sequence, i + 1);
        EXPECT_TRUE(two[i].user_data_header_indicator);
    }
    EXPECT_EQ(decoded(two[0]), repeat("A", 153));
    EXPECT_EQ(decoded(two[1]), repeat("A", 8));
    EXPECT_EQ(joined(two), repeat("A", 161));

    // The escape and its code stay together: the euro sign that would end a segment starts the next one.
    const std::string euro = utf8({0x20AC});
    array<sms::segment> split = encode(repeat("a", 152) + euro + repeat("a", 10));
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].user_data_length, 7 + 152);
    EXPECT_EQ(decoded(split[0]), repeat("a", 152));
    EXPECT_EQ(decoded(split[1]), euro + repeat("a", 10));
    EXPECT_EQ(split[1].user_data_length, 7 + 12);
}

TEST(SmsTextEncode, SegmentCounts)
{
    const std::string g = utf8({0x011F});
    const std::string a_acute = utf8({0xE1});
    const struct
    {
        std::string text;
        int locking;
        int single;
        int segments;
    } cases[] = {
        {"", 0, 0, 1},
        {repeat("a", 160), 0, 0, 1},
        {repeat("a", 161), 0, 0, 2},
        {repeat("a", 306), 0, 0, 2},
        {repeat("a", 307), 0, 0, 3},
        {repeat("{", 80), 0, 0, 1},
        {repeat("{", 81), 0, 0, 2},
        {repeat("a", 155), 1, 0, 1},
        {repeat("a", 156), 1, 0, 2},
        {repeat("a", 298), 1, 0, 2},
        {repeat("a", 299), 1, 0, 3},
        {repeat("a", 152), 1, 2, 1},
        {repeat("a", 153), 1, 2, 2},
        {repeat("a", 292), 1, 2, 2},
        {repeat("a", 293), 1, 2, 3},
        {repeat(g, 155), 1, 0, 1},
        {repeat(g, 77), 0, 1, 1},
        {repeat(g, 78), 0, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sms::count_gsm7_segments(text_view(c.text), c.locking, c.single), c.segments)
            << c.text.size() << " " << c.locking << " " << c.single;
        if (sms::choose_single_shift(text_view(c.text), c.locking) == c.single) {
            const array<sms::segment> out = encode(c.text, c.locking);
            EXPECT_EQ(out.size(), c.segments);
            for (const sms::segment& s : out) {
                EXPECT_LE(s.user_data.size(), 140);
                EXPECT_EQ(s.user_data.size(), sms::user_data_octets(0, s.user_data_length));
            }
            EXPECT_EQ(joined(out), c.text);
        }
    }
    EXPECT_EQ(sms::count_ucs2_segments(""), 1);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x416}), 70))), 1);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x416}), 71))), 2);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x416}), 134))), 2);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x416}), 135))), 3);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x1F600}), 35))), 1);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x1F600}), 36))), 2);
    // Each segment holds 33 pairs: the 34th would split one.
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x1F600}), 66))), 2);
    EXPECT_EQ(sms::count_ucs2_segments(text_view(repeat(utf8({0x1F600}), 67))), 3);
}

TEST(SmsTextEncode, ChoosesTheLowestSingleShiftLanguage)
{
    const struct
    {
        std::string text;
        int locking;
        int single;
    } cases[] = {
        {"", 0, 0},
        {"", 13, 0},
        {"Hello {x}", 0, 0},
        {utf8({0x011F}), 0, 1},
        {utf8({0x011F}), 1, 0},
        {utf8({0xE1}), 0, 2},
        {utf8({0xEA}), 0, 3},
        // Bengali has no danda; Gujarati is the first with one.
        {utf8({0x0964}), 0, 5},
        {utf8({0x09E6}), 0, 4},
        {utf8({0x0CE6}), 0, 7},
        {utf8({0x0C95}), 7, 0},
        {utf8({0x0C95}), 0, -1},
        {utf8({0x0416}), 0, -1},
        {utf8({0xA0}), 0, -1},
        {utf8({0x011F, 0xE1}), 0, -1},
        {utf8({0x1F600}), 0, -1},
        {"a\xFF", 0, 0},
        {utf8({0x011F}), 42, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sms::choose_single_shift(text_view(c.text), c.locking), c.single) << c.text << " " << c.locking;
}

TEST(SmsTextEncode, Ucs2Segments)
{
    const std::string zhe = utf8({0x416});
    const std::string emoji = utf8({0x1F600});
    const struct
    {
        std::string text;
        const char* user_data;
    } singles[] = {
        {zhe, "04 16"},
        {"a" + zhe, "00 61 04 16"},
        // No table holds the no-break space; the escape position is never taken for it.
        {utf8({0xA0}), "00 A0"},
        // Above U+FFFF: a surrogate pair, which the standard's UCS-2 readers take as UTF-16.
        {"a" + emoji, "00 61 D8 3D DE 00"},
        // Above U+10FFFF there is no pair: dropped.
        {"a" + zhe + "\xF4\x90\x80\x80" + "b", "00 61 04 16 00 62"},
    };
    for (const auto& c : singles) {
        const array<sms::segment> out = encode(c.text, 0, 77);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(hex(out[0].user_data), c.user_data);
        EXPECT_EQ(out[0].user_data_length, out[0].user_data.size());
        EXPECT_EQ(out[0].data_coding_scheme, 0x08);
        EXPECT_FALSE(out[0].user_data_header_indicator);
        EXPECT_EQ(out[0].reference, 77);
    }

    EXPECT_EQ(encode(repeat(zhe, 70))[0].user_data.size(), 140);
    const array<sms::segment> two = encode(repeat(zhe, 71), 0, 0x1FF);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(two[0].user_data.data(), 6)), "05 00 03 FF 02 01");
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(two[1].user_data.data(), 6)), "05 00 03 FF 02 02");
    EXPECT_EQ(two[0].user_data_length, 140);
    EXPECT_EQ(two[1].user_data_length, 14);
    EXPECT_EQ(two[1].reference, 0x1FF);
    EXPECT_EQ(two[1].total, 2);
    EXPECT_EQ(two[1].sequence, 2);
    EXPECT_TRUE(two[1].user_data_header_indicator);
    EXPECT_EQ(joined(two), repeat(zhe, 71));

    // One pair and 68 units fill a single segment exactly.
    EXPECT_EQ(encode(emoji + repeat(zhe, 68)).size(), 1);
    // A pair never straddles two segments.
    const array<sms::segment> pair = encode(repeat(zhe, 66) + emoji + repeat(zhe, 10));
    ASSERT_EQ(pair.size(), 2);
    EXPECT_EQ(pair[0].user_data_length, 6 + 132);
    EXPECT_EQ(hex(qor::array_const_ref<unsigned char>(pair[1].user_data.data() + 6, 4)), "D8 3D DE 00");
    EXPECT_EQ(decoded(pair[1]), emoji + repeat(zhe, 10));
}

TEST(SmsTextEncode, EveryCharacterOfEveryTableSetRoundTrips)
{
    for (int l = 0; l < sms::national_language_count; ++l) {
        std::set<uint32_t> seen;
        std::string text;
        for (const uint32_t* table : {sms::locking_shift_tables[l], sms::single_shift_tables[l]})
            for (int p = 0; p < 128; ++p)
                if (p != 0x1B && seen.insert(table[p]).second)
                    text += utf8({table[p]});
        const array<sms::segment> out = encode(text, l, 9);
        ASSERT_GE(out.size(), 1) << l;
        for (const sms::segment& s : out)
            EXPECT_EQ(s.data_coding_scheme, 0x00) << l;
        EXPECT_EQ(joined(out), text) << l;
    }
}

TEST(SmsTextEncode, RandomDefaultAlphabetTextsRoundTrip)
{
    std::mt19937 random(46);
    std::vector<uint32_t> alphabet;
    for (int p = 0; p < 128; ++p)
        if (p != 0x1B)
            alphabet.push_back(qor::gsm0338::to_unicode[p]);
    for (uint32_t c : {0x0Cu, uint32_t('^'), uint32_t('{'), uint32_t('}'), uint32_t('\\'), uint32_t('['), uint32_t('~'),
                       uint32_t(']'), uint32_t('|'), 0x20ACu})
        alphabet.push_back(c);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int n = int(random() % 700);
        for (int i = 0; i < n; ++i)
            text += utf8({alphabet[random() % alphabet.size()]});
        const array<sms::segment> out = encode(text, 0, round);
        for (const sms::segment& s : out)
            ASSERT_LE(s.user_data.size(), 140);
        ASSERT_EQ(joined(out), text) << round;
    }
}

TEST(SmsTextDecode, GsmSegments)
{
    const struct
    {
        const char* user_data;
        bool header;
        int septets;
        result expected;
        std::string text;
    } cases[] = {
        {"C8 32 9B FD 06", false, 5, result::ok, "Hello"},
        // The septet count bounds the text; so do the octets.
        {"C8 32 9B FD 06", false, 3, result::ok, "Hel"},
        {"C8 32 9B FD 06", false, 200, result::ok, "Hello"},
        // Septets 1B 1B 65: the second escape stands in for the first. A trailing escape gives nothing.
        {"9B 4D 19", false, 3, result::ok, utf8({0x20AC})},
        {"C1 0D", false, 2, result::ok, "A"},
        {"9B 32", false, 2, result::ok, utf8({0x20AC})},
        {"", false, 0, result::ok, ""},
        // Language elements pick the tables; a value outside 1 to 13 leaves the default.
        {"03 25 01 01 60 00", true, 6, result::ok, utf8({0x011F})},
        {"03 25 01 0E 60 00", true, 6, result::ok, utf8({0xF8})},
        {"03 24 01 01 D8 9C 01", true, 7, result::ok, utf8({0x011F})},
        {"03 25 01 07 20 01", true, 6, result::ok, utf8({0x0CAA})},
        {"03 25 01 07 E8 01", true, 6, result::ok, utf8({0x0CAA})},
        {"05 00 03 01 02 01 82", true, 8, result::ok, "A"},
        // No octet after the header: no text.
        {"05 00 03 01 02 01", true, 7, result::ok, ""},
        {"", true, 0, result::bad_header, ""},
        {"05 00 03 01 02", true, 6, result::bad_header, ""},
    };
    for (const auto& c : cases) {
        const sms::segment s = make_segment(c.user_data, 0x00, c.header, c.septets);
        EXPECT_EQ(decoded(s, c.expected), c.text) << c.user_data;
    }
}

TEST(SmsTextDecode, SchemesAndUcs2)
{
    const struct
    {
        const char* user_data;
        int scheme;
        bool header;
        result expected;
        std::string text;
    } cases[] = {
        {"00 41 00 42", 0x08, false, result::ok, "AB"},
        // A trailing odd octet is ignored.
        {"00 41 00 42 43", 0x08, false, result::ok, "AB"},
        {"04 16", 0xE0, false, result::ok, utf8({0x416})},
        {"05 00 03 01 02 01 00 41", 0x08, true, result::ok, "A"},
        // Surrogates: a pair is one code point; a lone half is U+FFFD.
        {"D8 3D DE 00", 0x08, false, result::ok, utf8({0x1F600})},
        {"D8 3D 00 41", 0x08, false, result::ok, utf8({0xFFFD, 'A'})},
        {"DE 00 00 41", 0x08, false, result::ok, utf8({0xFFFD, 'A'})},
        {"00 41 D8 3D", 0x08, false, result::ok, utf8({'A', 0xFFFD})},
        {"00 41 D8 3D DE", 0x08, false, result::ok, utf8({'A', 0xFFFD})},
        {"D8 3D D8 3D DE 00", 0x08, false, result::ok, utf8({0xFFFD, 0x1F600})},
        {"", 0x08, true, result::bad_header, ""},
        {"05 00 03 01 02", 0x08, true, result::bad_header, ""},
        {"00 41", 0x20, false, result::compressed, ""},
        {"00 41", 0x28, false, result::compressed, ""},
        {"00 41", 0x04, false, result::unsupported_coding, ""},
        {"00 41", 0xF4, false, result::unsupported_coding, ""},
        {"00 41", 0x40, false, result::unsupported_coding, ""},
    };
    for (const auto& c : cases) {
        const byte_vector b = bytes(c.user_data);
        const sms::segment s = make_segment(c.user_data, c.scheme, c.header, int32_t(b.size()));
        EXPECT_EQ(decoded(s, c.expected), c.text) << c.user_data << " " << c.scheme;
    }
}

TEST(SmsUserDataHeader, ConcatenationElements)
{
    const struct
    {
        const char* user_data;
        bool ok;
        int reference, total, sequence;
        const char* rest;
    } cases[] = {
        {"05 00 03 2A 03 02 41 42", true, 42, 3, 2, "41 42"},
        {"06 08 04 12 34 03 01 41", true, 0x1234, 3, 1, "41"},
        {"08 24 01 01 00 03 07 02 02", true, 7, 2, 2, ""},
        // A later consistent element overwrites an earlier one.
        {"0A 00 03 01 02 01 00 03 05 04 02 41", true, 5, 4, 2, "41"},
        // Inconsistent elements leave the segment unconcatenated.
        {"05 00 03 2A 03 00 41", true, 0, 1, 1, "41"},
        {"05 00 03 2A 00 00 41", true, 0, 1, 1, "41"},
        {"05 00 03 2A 02 03 41", true, 0, 1, 1, "41"},
        {"05 00 04 2A 02 01 41", true, 0, 1, 1, "41"},
        // An element longer than the header ends the walk.
        {"05 00 07 2A 02 01 41", true, 0, 1, 1, "41"},
        {"00 41", true, 0, 1, 1, "41"},
        {"", false, 0, 1, 1, ""},
        {"05 00 03 2A 02", false, 0, 1, 1, ""},
        {"06 00 03 2A 02 01", false, 0, 1, 1, ""},
    };
    for (const auto& c : cases) {
        const byte_vector b = bytes(c.user_data);
        sms::segment s;
        sms::bytes_view rest;
        EXPECT_EQ(sms::parse_user_data_header(view(b), &rest, s), c.ok) << c.user_data;
        EXPECT_EQ(s.reference, c.reference) << c.user_data;
        EXPECT_EQ(s.total, c.total) << c.user_data;
        EXPECT_EQ(s.sequence, c.sequence) << c.user_data;
        if (c.ok) {
            EXPECT_EQ(hex(rest), c.rest) << c.user_data;
        }
    }
}

TEST(SmsSegment, FromReceivedUnitsAndIntoASubmit)
{
    sms::deliver d;
    d.user_data_length = 8;
    const byte_vector ud = bytes("05 00 03 2A 03 02 82");
    d.user_data.append(view(ud));
    d.data_coding_scheme = 0xF0;
    d.user_data_header_indicator = true;
    sms::segment s;
    ASSERT_TRUE(s.from_deliver(d));
    EXPECT_EQ(s.reference, 42);
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(s.sequence, 2);
    EXPECT_EQ(s.user_data_length, 8);
    EXPECT_EQ(hex(s.user_data), hex(view(ud)));
    EXPECT_EQ(s.data_coding_scheme, 0xF0);
    EXPECT_EQ(decoded(s), "A");
    d.user_data_header_indicator = false;
    ASSERT_TRUE(s.from_deliver(d));
    EXPECT_EQ(s.reference, 0);
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(s.sequence, 1);

    sms::status_report r;
    r.parameter_indicator = 3;
    r.data_coding_scheme = 0x08;
    r.user_data_length = 2;
    r.user_data.append(view(bytes("00 41")));
    s.reference = 5;
    EXPECT_FALSE(s.from_status_report(r));
    EXPECT_EQ(s.reference, 5);
    r.parameter_indicator = 6;
    ASSERT_TRUE(s.from_status_report(r));
    EXPECT_EQ(s.data_coding_scheme, 0x08);
    EXPECT_EQ(decoded(s), "A");
    r.parameter_indicator = 4;
    ASSERT_TRUE(s.from_status_report(r));
    EXPECT_EQ(s.data_coding_scheme, 0x00);

    const array<sms::segment> out = encode(repeat("B", 200), 0, 3);
    sms::submit submit;
    out[1].fill_submit(submit);
    EXPECT_EQ(submit.user_data_length, out[1].user_data_length);
    EXPECT_EQ(hex(submit.user_data), hex(out[1].user_data));
    EXPECT_EQ(submit.data_coding_scheme, 0x00);
    EXPECT_TRUE(submit.user_data_header_indicator);
}

sms::segment part(int sequence, int total, const std::string& text, int scheme = 0x00)
{
    array<sms::segment> out = encode(text);
    sms::segment s = out[0];
    s.sequence = sequence;
    s.total = total;
    s.data_coding_scheme = uint8_t(scheme);
    return s;
}

TEST(SmsTextJoin, PlaceholdersForMissingAndUndecodableParts)
{
    const std::string gap = "(\xE2\x8B\xAF)";
    const struct
    {
        std::vector<sms::segment> segments;
        result expected;
        std::string text;
    } cases[] = {
        {{}, result::ok, ""},
        {{part(1, 1, "A")}, result::ok, "A"},
        {{part(1, 3, "A"), part(2, 3, "B"), part(3, 3, "C")}, result::ok, "ABC"},
        {{part(1, 3, "A"), part(3, 3, "C")}, result::missing_parts, "A" + gap + "C"},
        {{part(1, 3, "A"), part(2, 3, "B")}, result::missing_parts, "AB" + gap},
        {{part(2, 3, "B"), part(3, 3, "C")}, result::missing_parts, gap + "BC"},
        {{part(1, 3, "A"), part(2, 3, "B", 0x20), part(3, 3, "C")}, result::compressed, "A" + gap + "C"},
        {{part(1, 3, "A"), part(2, 3, "B", 0x04), part(3, 3, "C", 0x20)}, result::unsupported_coding, "A" + gap},
        // One placeholder for a gap next to an undecodable part; missing parts win over other codes.
        {{part(1, 4, "A", 0x20), part(3, 4, "C")}, result::missing_parts, gap + "C" + gap},
        {{part(1, 2, "A"), part(2, 2, "", 0x00)}, result::ok, "A"},
    };
    for (const auto& c : cases) {
        array<sms::segment> segments;
        for (const sms::segment& s : c.segments)
            segments.push_back(s);
        EXPECT_EQ(joined(segments, c.expected), c.text) << c.text;
    }
    array<sms::segment> segments;
    segments.push_back(part(1, 2, "A"));
    string out("<");
    EXPECT_EQ(sms::join_text(out, segments, "[...]"), result::missing_parts);
    EXPECT_EQ(qor::test::sms::text(out), "<A[...]");
}
} // namespace
