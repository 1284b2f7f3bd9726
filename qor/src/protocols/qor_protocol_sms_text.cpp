/*
 * Turns UTF-8 text into SMS segments and back, in GSM 7-bit with national shift tables or in
 * UCS-2. Encoding walks the text several times: one pass picks the single shift language and sums
 * the bits, a second counts segments if one is not enough, and a last one writes into segments
 * already added to the output. Counting and writing share the same splitting routine, so they must
 * be given the same header size and cost per code point, or segment indexes would pass the count.
 * Decoding works segment by segment from the octets, and joining adds the check for gaps. Reverse
 * indexes of the shift tables are shared by all callers and never change once built.
 */
#include "core/qor_utf16.h"
#include "core/qor_utf8.h"
#include "core/qor_wipe.h"
#include "protocols/qor_protocol_sms.h"
#include "text/qor_gsm.h"

#include <algorithm>
#include <type_traits>

namespace qor::protocol::sms
{
namespace
{
#include "protocols/qor_protocol_sms_national_tables.inc"
} // namespace

// Spanish has no locking shift table of its own: the default alphabet stands in.
// clang-format off
const uint32_t* const locking_shift_tables[national_language_count] = {
    gsm0338::to_unicode, locking_shift_1, gsm0338::to_unicode, locking_shift_3, locking_shift_4, locking_shift_5,
    locking_shift_6, locking_shift_7, locking_shift_8, locking_shift_9, locking_shift_10, locking_shift_11,
    locking_shift_12, locking_shift_13,
};
// Indexed by language like the locking set, and a table is picked from each set independently, so
// one message can combine two languages.
const uint32_t* const single_shift_tables[national_language_count] = {
    gsm0338::extension_to_unicode, single_shift_1, single_shift_2, single_shift_3, single_shift_4, single_shift_5,
    single_shift_6, single_shift_7, single_shift_8, single_shift_9, single_shift_10, single_shift_11,
    single_shift_12, single_shift_13,
};
// clang-format on

array_const_ref<char> national_language_name(int32_t language) noexcept
{
    // The order must follow the values of national_language, since the value is the index.
    static const char* const names[national_language_count] = {
        "Unspecified", "Turkish",   "Spanish", "Portuguese", "Bengali", "Gujarati", "Hindi",
        "Kannada",     "Malayalam", "Oriya",   "Punjabi",    "Tamil",   "Telugu",   "Urdu",
    };
    // The range check comes before the array access, so any integer may be passed.
    if (language < 0 || language >= national_language_count)
        return "!!!";
    return names[language];
}

namespace
{
// The room of one segment, header included: 140 octets, which is 160 septets or 70 UTF-16 units.
constexpr int32_t segment_bits = 1120;
constexpr uint32_t escape = 0x1B;
// Marks a code point without a position; positions end at 127, so the two cannot be confused.
constexpr unsigned char none = 0xFF;

int32_t valid_language(int32_t language) noexcept
{
    // Callers pass arbitrary integers, and the result indexes the table arrays directly, so
    // anything out of range becomes the default language.
    return language >= 0 && language < national_language_count ? language : 0;
}

// The positions of one table by code point, as the scan from position 127 down finds them.
struct table_index
{
    // Code points below 256 are looked up directly by value.
    unsigned char low[256];
    int32_t high_count = 0;
    // Sorted by code, with high_position[i] belonging to high_code[i]; only the first high_count
    // entries of both arrays are set.
    uint32_t high_code[128];
    unsigned char high_position[128];

    // Fills a plain table first and sorts it only at the end, because entries are still being
    // overwritten while the 128 positions are read.
    void build(const uint32_t* table, bool locking) noexcept
    {
        std::fill(low, low + 256, none);
        struct entry
        {
            uint32_t code;
            unsigned char position;
        };
        entry high[128];
        int32_t count = 0;
        // Ascending, so that a higher position of the same code point overwrites a lower one.
        for (uint32_t p = 0; p < 128; ++p) {
            // The escape position holds a filler code point. Indexing it would let U+00A0 in a
            // text be written as a lone escape, which changes the meaning of the septet after it.
            if (p == escape)
                continue;
            const uint32_t c = table[p];
            if (c < 256) {
                low[c] = static_cast<unsigned char>(p);
                continue;
            }
            // A code point already in the list keeps its slot and takes the new position; a new
            // one lands at index count, which has just grown to include it.
            int32_t i = 0;
            while (i < count && high[i].code != c)
                ++i;
            if (i == count)
                ++count;
            high[i] = {c, static_cast<unsigned char>(p)};
        }
        // Reserved positions also hold U+0020, so the scan can leave a space on a higher, reserved
        // position; this puts it back on its own septet.
        if (locking)
            low[0x20] = 0x20;
        std::sort(high, high + count, [](const entry& a, const entry& b) { return a.code < b.code; });
        high_count = count;
        for (int32_t i = 0; i < count; ++i) {
            high_code[i] = high[i].code;
            high_position[i] = high[i].position;
        }
    }

    // Returns -1 for a code point the table lacks. 0 is a valid position, so callers must test for
    // a negative value, not for zero.
    int32_t find(uint32_t code_point) const noexcept
    {
        if (code_point < 256)
            return low[code_point] == none ? -1 : low[code_point];
        const uint32_t* end = high_code + high_count;
        const uint32_t* at = std::lower_bound(high_code, end, code_point);
        return at != end && *at == code_point ? high_position[at - high_code] : -1;
    }
};

// Holds one index per language and table set, so that lookups during encoding never scan a table.
struct table_indexes
{
    table_index locking[national_language_count];
    table_index single[national_language_count];

    table_indexes() noexcept
    {
        for (int32_t l = 0; l < national_language_count; ++l) {
            locking[l].build(locking_shift_tables[l], true);
            single[l].build(single_shift_tables[l], false);
        }
    }
};

// Built once from the constant tables.
const table_indexes& indexes() noexcept
{
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the object is const afterwards, so lookups need no lock.
    static const table_indexes built;
    return built;
}

// Calls f with each code point of the UTF-8 text; a malformed sequence is skipped one byte at a time. An f that
// returns bool ends the walk with false.
template <typename F>
void for_each_code_point(array_const_ref<char> text, F&& f)
{
    const char* p = text.data();
    int32_t n = text.size();
    while (n > 0) {
        uint32_t c = 0;
        const int32_t length = utf8::decode(c, array_const_ref<char>(p, n));
        // Advancing at least one byte guarantees the walk ends on malformed input, and decoding
        // resumes at the very next byte.
        const int32_t step = length == 0 ? 1 : length;
        p += step;
        n -= step;
        if (length == 0)
            continue;
        // The return type of f is checked at compile time, so callers that never stop early can
        // pass a function returning nothing.
        if constexpr (std::is_same_v<decltype(f(c)), bool>) {
            if (!f(c))
                return;
        } else {
            f(c);
        }
    }
}

constexpr int32_t ceil_div(int32_t a, int32_t b) noexcept
{
    // Rounds up for a >= 0 and b > 0: ceil_div(48, 7) is 54 / 7 = 7.
    return (a + b - 1) / b;
}

// The bits of the national language elements of a header: 24 for each language that is not 0.
int32_t language_element_bits(int32_t locking, int32_t single) noexcept
{
    // Each element is three octets: identifier, length and language.
    return (locking != 0 ? 24 : 0) + (single != 0 ? 24 : 0);
}

// Without elements there is no header, not even a length octet. Otherwise the size is rounded up
// to whole septets: one language gives 8 + 24 = 32 bits, so 35, leaving 155 of the 160 septets for
// text.
int32_t single_segment_header_bits(int32_t element_bits) noexcept
{
    return element_bits == 0 ? 0 : 7 * ceil_div(8 + element_bits, 7);
}

// The 48 bits are the length octet and the five octets of the concatenation element. Without
// languages they round up to 49, leaving 153 septets for text; with one language 72 becomes 77,
// leaving 149; with two, 96 becomes 98, leaving 146.
int32_t multi_segment_header_bits(int32_t element_bits) noexcept
{
    return 7 * ceil_div(48 + element_bits, 7);
}

// Fills segments of `segment_bits` that each start with `header_bits` in the order of the code points, a code
// point that would pass the end starting the next; calls f(segment index, code point) and returns the count.
template <typename Cost, typename F>
int32_t split(array_const_ref<char> text, int32_t header_bits, Cost&& cost_of, F&& f)
{
    // Counting starts at segment 0 with the header already used, so empty text still yields one
    // segment, though f is never called for it.
    int32_t segment = 0;
    int32_t used = header_bits;
    for_each_code_point(text, [&](uint32_t c) {
        const int32_t cost = cost_of(c);
        // The whole cost of a code point is tested at once, which keeps an escape with its septet
        // and a surrogate pair together. A code point of cost 0 never opens a segment.
        if (cost != 0 && used + cost > segment_bits) {
            ++segment;
            used = header_bits;
        }
        used += cost;
        f(segment, c);
    });
    return segment + 1;
}

// A code point of the locking table takes one septet, any other the escape and its single shift septet.
int32_t gsm7_bits(const table_index& lock, uint32_t c) noexcept
{
    return lock.find(c) >= 0 ? 7 : 14;
}

// What one look at the text decides about the 7-bit form.
struct gsm7_plan
{
    // -1 when no table set covers the text.
    int32_t single;
    // Septets of the text alone, in bits, without any header; 0 when single is -1.
    int64_t text_bits;
};

// The single shift language and the bits of the text in one pass.
gsm7_plan plan_gsm7(array_const_ref<char> text, int32_t locking)
{
    const table_indexes& t = indexes();
    const table_index& lock = t.locking[locking];
    // One bit per language, all 14 set at first; a language drops out at the first code point that
    // neither the locking table nor its own single shift table holds.
    uint32_t candidates = (1u << national_language_count) - 1;
    int64_t bits = 0;
    for_each_code_point(text, [&](uint32_t c) {
        const int32_t cost = gsm7_bits(lock, c);
        bits += cost;
        // A code point in the locking table needs no shift and so rules out no language.
        if (cost == 7)
            return true;
        for (int32_t l = 0; l < national_language_count; ++l) {
            if ((candidates >> l & 1) && t.single[l].find(c) < 0)
                candidates &= ~(1u << l);
        }
        // Once no language is left the walk stops, so bits is then only a partial sum and is not
        // returned.
        return candidates != 0;
    });
    if (candidates == 0)
        return {-1, 0};
    // The lowest remaining language wins, so 0 is preferred whenever it suffices, and that one
    // costs no header element.
    int32_t lowest = 0;
    while (!(candidates >> lowest & 1))
        ++lowest;
    return {lowest, bits};
}

// Expects text_bits to be the cost of the same text with the same locking language; it saves a
// walk when one segment is enough.
int32_t count_gsm7(array_const_ref<char> text, int32_t locking, int32_t single, int64_t text_bits)
{
    const int32_t element_bits = language_element_bits(locking, single);
    if (single_segment_header_bits(element_bits) + text_bits <= segment_bits)
        return 1;
    const table_index& lock = indexes().locking[locking];
    // The count cannot be had by dividing: with 153 septets a segment, an escape pair that meets a
    // single free septet moves to the next segment and leaves that septet unused.
    return split(
        text, multi_segment_header_bits(element_bits), [&](uint32_t c) { return gsm7_bits(lock, c); },
        [](int32_t, uint32_t) {});
}

int32_t ucs2_bits(uint32_t c) noexcept
{
    // 16 bits for a code point up to U+FFFF, 32 for a surrogate pair.
    return 16 * utf16::encode(c).count;
}

int64_t ucs2_text_bits(array_const_ref<char> text)
{
    int64_t bits = 0;
    for_each_code_point(text, [&](uint32_t c) { bits += ucs2_bits(c); });
    return bits;
}

// Packs septets least significant bit first into one segment's user data after some zero fill bits.
class septet_packer
{
public:
    // Must be called before each segment; it drops the previous state. The packer keeps a pointer
    // to the array, so the array must not move until finish.
    void start(array<unsigned char>& out, int32_t fill_bits) noexcept
    {
        m_out = &out;
        m_accumulator = 0;
        m_bits = fill_bits;
        m_count = 0;
    }
    // At most 7 bits wait here, so with the new septet there are at most 14 and one octet at a
    // time is enough. After one fill bit, septet 0x41 is shifted to 0x82 and completes the first
    // octet.
    void put(uint32_t septet)
    {
        m_accumulator |= (septet & 0x7F) << m_bits;
        m_bits += 7;
        // Fill bits are not counted here; they belong to the header's septets.
        ++m_count;
        if (m_bits >= 8) {
            m_out->push_back(static_cast<unsigned char>(m_accumulator));
            m_accumulator >>= 8;
            m_bits -= 8;
        }
    }
    // Writes the last partial octet, fill bits included; returns the septets put.
    int32_t finish()
    {
        if (m_bits > 0)
            m_out->push_back(static_cast<unsigned char>(m_accumulator));
        m_bits = 0;
        return m_count;
    }

private:
    array<unsigned char>* m_out = nullptr;
    uint32_t m_accumulator = 0;
    int32_t m_bits = 0;
    int32_t m_count = 0;
};

// Where the septets start after a user-data header.
struct header_layout
{
    // 0 to 6 zero bits between the end of the header and the first septet of text.
    int32_t fill_bits;
    // The septets that header and fill take together, which count towards the user data length.
    int32_t septets;
};

// Writes the length octet and the elements, when there are any.
header_layout write_header(array<unsigned char>& out, array_const_ref<unsigned char> header)
{
    if (header.empty())
        return {0, 0};
    out.push_back(static_cast<unsigned char>(header.size()));
    out.append(header);
    // The extra octet is the length octet. A five-octet header gives 48 bits, hence 7 septets and
    // 1 fill bit; a three-octet one gives 32 bits, hence 5 septets and 3 fill bits.
    const int32_t bits = 8 * (header.size() + 1);
    const int32_t septets = ceil_div(bits, 7);
    return {7 * septets - bits, septets};
}

// The national language elements: locking shift first, then single shift.
int32_t language_elements(unsigned char (&out)[6], int32_t locking, int32_t single) noexcept
{
    // Language 0 writes nothing, so the result is 0, 3 or 6 octets and must agree with
    // language_element_bits, on which the split is based.
    int32_t n = 0;
    if (locking != 0) {
        out[n++] = 0x25;
        out[n++] = 1;
        out[n++] = static_cast<unsigned char>(locking);
    }
    if (single != 0) {
        out[n++] = 0x24;
        out[n++] = 1;
        out[n++] = static_cast<unsigned char>(single);
    }
    return n;
}

void start_segment(segment& s, int32_t reference, int32_t total, int32_t sequence, uint8_t scheme, bool header)
{
    s.reference = reference;
    s.total = total;
    s.sequence = sequence;
    s.data_coding_scheme = scheme;
    s.user_data_header_indicator = header;
}

// Requires a single shift table that holds every code point the locking table lacks, as plan_gsm7
// ensures for the language it picks.
void put_gsm7(septet_packer& packer, const table_index& lock, const table_index& single, uint32_t c)
{
    const int32_t position = lock.find(c);
    if (position >= 0) {
        packer.put(uint32_t(position));
    } else {
        packer.put(escape);
        packer.put(uint32_t(single.find(c)));
    }
}

// Expects out to hold count new segments from index first on, with count taken from count_gsm7 for
// the same text and languages. out must not grow while this runs, since the packer points into its
// segments.
void write_gsm7(array<segment>& out, int32_t first, int32_t count, array_const_ref<char> text, int32_t reference,
                int32_t locking, int32_t single)
{
    const table_index& lock = indexes().locking[locking];
    const table_index& shift = indexes().single[single];
    unsigned char elements[6];
    const int32_t element_count = language_elements(elements, locking, single);
    // Empty text also ends up here, because its count is 1, and gives a segment of length 0.
    if (count == 1) {
        segment& s = out[first];
        start_segment(s, reference, 1, 1, 0x00, element_count != 0);
        s.user_data.reserve(140);
        const header_layout layout = write_header(s.user_data, array_const_ref<unsigned char>(elements, element_count));
        septet_packer packer;
        packer.start(s.user_data, layout.fill_bits);
        for_each_code_point(text, [&](uint32_t c) { put_gsm7(packer, lock, shift, c); });
        s.user_data_length = layout.septets + packer.finish();
        return;
    }
    // Up to six octets of language elements and the five of the concatenation element. Only the
    // last octet, the sequence number, changes between segments.
    unsigned char header[11];
    std::copy(elements, elements + element_count, header);
    header[element_count] = 0x00;
    header[element_count + 1] = 3;
    header[element_count + 2] = static_cast<unsigned char>(reference);
    header[element_count + 3] = static_cast<unsigned char>(count);
    const int32_t header_size = element_count + 5;
    int32_t current = -1;
    header_layout layout = {0, 0};
    septet_packer packer;
    // The length of a segment is known only when its last septet is in, so this runs on each
    // change of segment and once more after the split; current is -1 until the first segment
    // begins.
    auto finish = [&] {
        if (current >= 0)
            out[first + current].user_data_length = layout.septets + packer.finish();
    };
    const int32_t element_bits = language_element_bits(locking, single);
    split(
        text, multi_segment_header_bits(element_bits), [&](uint32_t c) { return gsm7_bits(lock, c); },
        [&](int32_t index, uint32_t c) {
            if (index != current) {
                // The old segment must be closed before layout and packer are set up for the new
                // one, since its length and last octet come from them.
                finish();
                current = index;
                segment& s = out[first + index];
                start_segment(s, reference, count, index + 1, 0x00, true);
                s.user_data.reserve(140);
                header[element_count + 4] = static_cast<unsigned char>(index + 1);
                layout = write_header(s.user_data, array_const_ref<unsigned char>(header, header_size));
                packer.start(s.user_data, layout.fill_bits);
            }
            put_gsm7(packer, lock, shift, c);
        });
    finish();
}

void put_ucs2(array<unsigned char>& out, uint32_t c)
{
    utf16::encoded_char e = utf16::encode_be(c);
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(e.units), 2 * e.count));
    // The full qualification is needed: inside this namespace a bare hidden would name the one
    // declared for the SMS functions.
    qor::hidden::wipe(&e, sizeof e);
}

void write_ucs2(array<segment>& out, int32_t first, int32_t count, array_const_ref<char> text, int32_t reference)
{
    if (count == 1) {
        segment& s = out[first];
        start_segment(s, reference, 1, 1, 0x08, false);
        s.user_data.reserve(140);
        for_each_code_point(text, [&](uint32_t c) { put_ucs2(s.user_data, c); });
        s.user_data_length = s.user_data.size();
        return;
    }
    // The six header octets need no fill bits, as UCS-2 lengths count octets. That leaves 1120 -
    // 48 = 1072 bits, or 67 UTF-16 units per segment.
    split(text, 48, ucs2_bits, [&](int32_t index, uint32_t c) {
        segment& s = out[first + index];
        // Empty user data marks the first code point of a segment; the header appended here makes
        // the test false for the rest.
        if (s.user_data.empty()) {
            start_segment(s, reference, count, index + 1, 0x08, true);
            s.user_data.reserve(140);
            const unsigned char header[6] = {0x05,
                                             0x00,
                                             0x03,
                                             static_cast<unsigned char>(reference),
                                             static_cast<unsigned char>(count),
                                             static_cast<unsigned char>(index + 1)};
            s.user_data.append(array_const_ref<unsigned char>(header));
        }
        put_ucs2(s.user_data, c);
        s.user_data_length = s.user_data.size();
    });
}

// Calls f(identifier, element view) for each header element that fits; a length beyond the header ends the walk.
template <typename F>
void for_each_element(array_const_ref<unsigned char> header, F&& f)
{
    int32_t at = 0;
    // The header passed in excludes its length octet. An element needs two octets for identifier
    // and length, so a single one left over is ignored; an element of length 0 still moves the
    // walk on by two.
    while (header.size() - at >= 2) {
        const int32_t length = header[at + 1];
        if (length > header.size() - at - 2)
            return;
        f(header[at], array_const_ref<unsigned char>(header.data() + at + 2, length));
        at += 2 + length;
    }
}

bool header_fits(array_const_ref<unsigned char> user_data) noexcept
{
    // The first octet counts the octets after it, so a header of length 5 needs at least 6 octets.
    // Length 0 is accepted, and so is a header with no text behind it.
    return !user_data.empty() && user_data[0] < user_data.size();
}

// ASCII goes straight in; the room was reserved by the caller.
void put_utf8(string& out, uint32_t c)
{
    if (c < 0x80)
        out.push_back(char(c));
    else
        utf8::append_code_point(out, c);
}

// Septets are read at computed bit offsets instead of through an accumulator, so text can begin at
// any bit after a header.
decode_result decode_gsm7(string& out, const segment& s)
{
    const array_const_ref<unsigned char> data = s.user_data;
    int32_t count = s.user_data_length;
    int32_t start_bit = 0;
    int32_t locking = 0;
    int32_t single = 0;
    if (s.user_data_header_indicator) {
        if (!header_fits(data))
            return decode_result::bad_header;
        const int32_t header_octets = data[0] + 1;
        for_each_element(data.slice(1, data[0]), [&](unsigned char id, array_const_ref<unsigned char> value) {
            // Only languages with a table index from 1 to 13 are taken; other values leave the
            // default in place. When an identifier repeats, the last valid element counts.
            if (value.size() == 1 && value[0] >= 1 && value[0] <= 13) {
                if (id == 0x25)
                    locking = value[0];
                else if (id == 0x24)
                    single = value[0];
            }
        });
        // Rounding up skips the fill bits as well: a header of 6 octets is 48 bits, so text starts
        // at septet 7, bit 49.
        const int32_t header_septets = ceil_div(8 * header_octets, 7);
        count -= header_septets;
        start_bit = 7 * header_septets;
    }
    // The stated length may promise more septets than the octets hold; the smaller number bounds
    // the loop and keeps data[at] in range.
    const int64_t available = (int64_t(data.size()) * 8 - start_bit) / 7;
    if (available < count)
        count = int32_t(available);
    // Also covers a stated length shorter than the header, which makes count negative; the segment
    // then decodes to nothing without an error.
    if (count <= 0)
        return decode_result::ok;
    const uint32_t* lock = locking_shift_tables[locking];
    const uint32_t* shift = single_shift_tables[single];
    // Three bytes are enough for any code point up to U+FFFF in UTF-8.
    out.reserve(out.size() + 3 * count);
    bool escaped = false;
    int32_t bit = start_bit;
    for (int32_t i = 0; i < count; ++i, bit += 7) {
        const int32_t at = bit >> 3;
        uint32_t pair = data[at];
        // A septet can straddle two octets: at bit 7 it takes the top bit of octet 0 and the low
        // six of octet 1. One that ends in the last octet has no next octet to read.
        if (at + 1 < data.size())
            pair |= uint32_t(data[at + 1]) << 8;
        const uint32_t septet = (pair >> (bit & 7)) & 0x7F;
        // The escape itself produces no text. Several in a row act as one, and one at the very end
        // is dropped.
        if (septet == escape) {
            escaped = true;
            continue;
        }
        put_utf8(out, escaped ? shift[septet] : lock[septet]);
        escaped = false;
    }
    return decode_result::ok;
}

// Works from the octets present and does not consult user_data_length; an odd octet at the end is
// ignored.
decode_result decode_ucs2(string& out, const segment& s)
{
    array_const_ref<unsigned char> data = s.user_data;
    if (s.user_data_header_indicator) {
        if (!header_fits(data))
            return decode_result::bad_header;
        data = data.slice(data[0] + 1);
    }
    // A UTF-16 unit becomes at most three bytes; a surrogate pair becomes four, less than the six
    // set aside for its two units.
    out.reserve(out.size() + data.size() / 2 * 3);
    while (data.size() >= 2) {
        uint32_t c = 0;
        int32_t used = utf16::decode_be_bytes(c, data);
        // A surrogate that is not half of a pair has no code point.
        if (used == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            // U+FFFD replaces just this unit, so the next one is decoded afresh and may still
            // start a valid pair.
            c = 0xFFFD;
            used = 2;
        }
        put_utf8(out, c);
        data = data.slice(used);
    }
    return decode_result::ok;
}
} // namespace

namespace hidden
{
int32_t locking_position(int32_t language, uint32_t code_point) noexcept
{
    return indexes().locking[valid_language(language)].find(code_point);
}

int32_t single_shift_position(int32_t language, uint32_t code_point) noexcept
{
    return indexes().single[valid_language(language)].find(code_point);
}
} // namespace hidden

int32_t choose_single_shift(array_const_ref<char> text, int32_t locking_language)
{
    return plan_gsm7(text, valid_language(locking_language)).single;
}

// The single shift language only affects the header size here. Whether it covers the text is not
// checked: a code point outside the locking table counts as two septets either way.
int32_t count_gsm7_segments(array_const_ref<char> text, int32_t locking_language, int32_t single_language)
{
    const int32_t locking = valid_language(locking_language);
    const table_index& lock = indexes().locking[locking];
    int64_t bits = 0;
    for_each_code_point(text, [&](uint32_t c) { bits += gsm7_bits(lock, c); });
    return count_gsm7(text, locking, valid_language(single_language), bits);
}

int32_t count_ucs2_segments(array_const_ref<char> text)
{
    // A single segment carries no header, so 70 units fit; beyond that each segment holds 67, and
    // 71 units of plain characters take two.
    if (ucs2_text_bits(text) <= segment_bits)
        return 1;
    return split(text, 48, ucs2_bits, [](int32_t, uint32_t) {});
}

void encode_text(array<segment>& out, array_const_ref<char> text, int32_t reference, int32_t locking_language)
{
    const int32_t locking = valid_language(locking_language);
    const gsm7_plan plan = plan_gsm7(text, locking);
    // text_bits is meaningful only when a single shift language was found, so the UCS-2 branch
    // measures the text itself.
    const int32_t count =
        plan.single >= 0 ? count_gsm7(text, locking, plan.single, plan.text_bits) : count_ucs2_segments(text);
    const int32_t first = out.size();
    // All segments are added before any is written, because the writers hold references into the
    // array. Segments already in out keep their place.
    out.resize(first + count);
    if (plan.single >= 0)
        write_gsm7(out, first, count, text, reference, locking, plan.single);
    else
        write_ucs2(out, first, count, text, reference);
}

bool parse_user_data_header(bytes_view user_data, bytes_view* rest, segment& s)
{
    // Nothing in s or rest has been touched when this fails.
    if (!header_fits(user_data))
        return false;
    const int32_t length = user_data[0];
    for_each_element(user_data.slice(1, length), [&](unsigned char id, array_const_ref<unsigned char> value) {
        // Returning from the lambda skips just this element; later ones are still read, and the
        // last consistent one wins.
        int32_t reference = 0;
        if (id == 0x00 && value.size() == 3)
            reference = value[0];
        else if (id == 0x08 && value.size() == 4)
            reference = value[0] << 8 | value[1];
        else
            return;
        // Total and sequence are the last two octets in both forms, whatever the width of the
        // reference.
        const int32_t total = value[value.size() - 2];
        const int32_t sequence = value[value.size() - 1];
        // An element such as part 3 of 2 is ignored, and s keeps the values it had.
        if (total < 1 || sequence < 1 || sequence > total)
            return;
        s.reference = reference;
        s.total = total;
        s.sequence = sequence;
    });
    if (rest)
        *rest = user_data.slice(length + 1);
    return true;
}

bool segment::from_deliver(const deliver& d)
{
    // Starting from a fresh segment means that without a concatenation element the result is part
    // 1 of 1, whatever this object held before.
    segment s;
    s.user_data_length = d.user_data_length;
    s.user_data = d.user_data;
    s.data_coding_scheme = d.data_coding_scheme;
    s.user_data_header_indicator = d.user_data_header_indicator;
    // The result is not needed: a header that does not fit leaves the defaults, and decode_text
    // reports it later as bad_header. The view of s.user_data stays valid because only the numbers
    // of s are written.
    if (s.user_data_header_indicator)
        parse_user_data_header(s.user_data, nullptr, s);
    *this = std::move(s);
    return true;
}

bool segment::from_status_report(const status_report& r)
{
    if (!(r.parameter_indicator & 4))
        return false;
    segment s;
    s.user_data_length = r.user_data_length;
    s.user_data = r.user_data;
    // Without its indicator bit the report carries no coding scheme, and 0 is the one used for
    // plain 7-bit text.
    s.data_coding_scheme = (r.parameter_indicator & 2) ? r.data_coding_scheme : 0;
    s.user_data_header_indicator = r.user_data_header_indicator;
    if (s.user_data_header_indicator)
        parse_user_data_header(s.user_data, nullptr, s);
    *this = std::move(s);
    return true;
}

// Reference, total and sequence are not passed on separately, since the header inside user_data
// already carries them. The other fields of the submit, such as the destination, stay as they
// were.
void segment::fill_submit(submit& s) const
{
    s.user_data_length = user_data_length;
    s.user_data = user_data;
    s.data_coding_scheme = data_coding_scheme;
    s.user_data_header_indicator = user_data_header_indicator;
}

decode_result decode_text(string& out, const segment& s)
{
    // Tested first, so compressed octets are never handed to the decoders as plain text.
    if (is_compressed(s.data_coding_scheme))
        return decode_result::compressed;
    if (is_gsm7(s.data_coding_scheme))
        return decode_gsm7(out, s);
    if (is_ucs2(s.data_coding_scheme))
        return decode_ucs2(out, s);
    return decode_result::unsupported_coding;
}

// Compares each sequence number with its predecessor and does not sort, so callers must pass the
// segments in order. With no segments it appends nothing and returns ok.
decode_result join_text(string& out, array_const_ref<segment> segments, array_const_ref<char> placeholder)
{
    decode_result result = decode_result::ok;
    // Whether the placeholder was the last thing appended, so that a gap is marked once.
    bool placeholder_last = false;
    auto mark_gap = [&] {
        if (!placeholder_last)
            out.append(placeholder);
        placeholder_last = true;
    };
    int32_t previous = 0;
    for (const segment& s : segments) {
        // Starting from 0 also catches a missing first part. Parts 1 and 3 of 3 give the first
        // text, the placeholder, the third text and missing_parts. A repeated number counts as a
        // gap too, and its text is still appended.
        if (s.sequence != previous + 1) {
            result = decode_result::missing_parts;
            mark_gap();
        }
        const int32_t before = out.size();
        const decode_result r = decode_text(out, s);
        // Judged by what was appended, not by the code: an empty segment that decodes without
        // error leaves no mark and does not end a gap.
        if (out.size() != before)
            placeholder_last = false;
        else if (r != decode_result::ok)
            mark_gap();
        // An error code is kept only while none is set, whereas missing_parts above replaces any
        // earlier one.
        if (result == decode_result::ok)
            result = r;
        previous = s.sequence;
    }
    // Missing parts at the end show only here, by comparing the last sequence number with its
    // total; if the last part was already replaced by the placeholder, no second one is added.
    if (!segments.empty() && segments[segments.size() - 1].sequence != segments[segments.size() - 1].total) {
        result = decode_result::missing_parts;
        mark_gap();
    }
    return result;
}

decode_result join_text_with_placeholder(string& out, array_const_ref<segment> segments)
{
    // Hex escapes give the same three UTF-8 bytes whatever encoding the compiler assumes for the
    // source.
    return join_text(out, segments, "(\xE2\x8B\xAF)");
}
} // namespace qor::protocol::sms
