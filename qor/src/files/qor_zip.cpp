/*
 * Reads a zip archive and unpacks its entries. The reader searches backwards for the end record,
 * loads the central directory into a list, and for an extraction goes to the entry's local header
 * and loads its compressed bytes. An entry_decoder then inflates or copies them into a circular
 * window; flush adds the window's bytes to the checksum and writes them out. Extraction succeeds
 * when size and CRC match the directory, so output may already be written when it fails. The
 * directory has to be read first, since extraction uses the stream remembered then. Turning entry
 * names into relative paths is a separate step that needs no archive.
 */
#include "files/qor_zip.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

namespace qor::zip
{
namespace
{
// The upper four bits of a code_entry's operation. The lower four hold the number of extra bits
// for base and the index width of the second-level table for sub_table.
enum kind : uint8_t
{
    literal = 0,
    base = 1,
    end_of_block = 2,
    sub_table = 3,
    invalid = 4,
};

// Tells symbol_entry how to translate a symbol, and build whether a lone 1-bit code counts as a
// leniency.
enum table_kind : int32_t
{
    code_length_codes = 0,
    length_codes = 1,
    distance_codes = 2,
};

// Indexed by symbol - 257; the value of the extra bits is added to the base. Symbol 266 has index
// 9, base 13 and one extra bit, so it means length 13 or 14.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself. Symbol 4 has base 5 and one extra bit, giving 5 or 6;
// symbol 29 reaches 24577 + 8191 = 32768.
constexpr uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The symbol that the i-th transmitted 3-bit length belongs to. A block may send as few as four
// lengths, which then go to 16, 17, 18 and 0, while the others stay zero.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int32_t max_code_bits = 15;
// Literal and distance lengths of a dynamic block share one array, because a repeat may run from
// the first group into the second.
constexpr int32_t max_lengths = 286 + 30;

// The length is what this table level consumes, so for a second-level entry it is the code's
// length less the root bits. Symbols without a meaning (distances from 30, lengths from 286) still
// get entries, as the fixed code assigns them codes, but these decode as invalid. Distance symbol
// 4 gives value 5 and operation 0x11: base, with one extra bit.
[[gnu::always_inline]] inline entry_decoder::code_entry symbol_entry(int32_t kind_of_table, int32_t symbol,
                                                                     int32_t length) noexcept
{
    const uint8_t bits = uint8_t(length);
    if (kind_of_table == code_length_codes)
        return {uint16_t(symbol), bits, literal << 4};
    if (kind_of_table == distance_codes) {
        if (symbol >= 30)
            return {0, bits, invalid << 4};
        return {distance_base[symbol], bits, uint8_t(base << 4 | distance_extra[symbol])};
    }
    if (symbol < 256)
        return {uint16_t(symbol), bits, literal << 4};
    if (symbol == 256)
        return {0, bits, end_of_block << 4};
    if (symbol >= 286)
        return {0, bits, invalid << 4};
    return {length_base[symbol - 257], bits, uint8_t(base << 4 | length_extra[symbol - 257])};
}

// Also the room the fast loop keeps before the window's end, so that no match can fill the window
// there.
constexpr int32_t max_match = 258;
// A symbol with its extra bits, and the distance with its own: what one refill must cover in the fast loop.
constexpr int32_t most_bits_per_match = 15 + 5 + 15 + 13;

// Shared by all decoders of the process. Relaxed access is enough, as the flag publishes no other
// data and both paths decode the same format.
constinit std::atomic<bool> fast_inflate{true};

constexpr auto byte_reversals = [] {
    std::array<uint8_t, 256> r{};
    for (uint32_t b = 0; b < 256; ++b)
        for (int32_t i = 0; i < 8; ++i)
            r[b] |= uint8_t(((b >> i) & 1) << (7 - i));
    return r;
}();

// The low `length` bits of the code, at most 15, in reverse order.
uint32_t reversed(uint32_t code, int32_t length) noexcept
{
    // Codes are numbered from their most significant bit, but the bit buffer holds the first bit
    // lowest, so table indices need the reverse. For code 110 of length 3, the low byte reverses
    // to 0x60, r is 0x6000, and the shift by 13 leaves 011.
    const uint32_t r = uint32_t(byte_reversals[code & 0xFF]) << 8 | byte_reversals[(code >> 8) & 0xFF];
    return r >> (16 - length);
}

// A match whose source lies in the window before it, `distance` back, and which ends before the window
// does. Copied forward, so that a source overlapping the destination repeats; in 8-byte pieces where the
// distance allows, the last piece overlapping the one before it rather than passing the end.
[[gnu::always_inline]] inline void copy_in_window(unsigned char* to, int32_t length, int32_t distance) noexcept
{
    const unsigned char* from = to - distance;
    // At a distance of 8 or more, a piece's source ends before its destination starts, so it reads
    // finished bytes. Length 20 copies at 0 and 8, then at 12, writing bytes 12 to 15 a second
    // time with the same values.
    if (distance >= 8 && length >= 8) {
        int32_t i = 0;
        for (; i + 8 <= length; i += 8)
            std::memcpy(to + i, from + i, 8);
        if (i < length)
            std::memcpy(to + length - 8, from + length - 8, 8);
        return;
    }
    // Lengths 4 to 7 take two overlapping 4-byte pieces: for length 5, bytes 0 to 3 and then 1 to
    // 4.
    if (distance >= 8 && length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
        return;
    }
    // Short distances must go byte by byte, since the source includes bytes written by this very
    // loop: distance 1 repeats the last byte, and distance 3 with length 7 turns abc into abcabca.
    for (int32_t i = 0; i < length; ++i)
        to[i] = from[i];
}

// Reads until the view is full or the stream ends.
bool read_exact(deserializer& stream, unsigned char* to, int32_t count)
{
    // One read may deliver less than asked for, so it is repeated for the rest. A count of zero
    // succeeds without touching the stream.
    int32_t done = 0;
    while (done < count) {
        const int32_t n = stream.read(array_ref<unsigned char>(to + done, count - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Sized first so that the bytes land directly in the string. After a failure the string keeps its
// full size with incomplete content, and the callers give up.
bool read_text(deserializer& stream, string& out, int32_t count)
{
    out.resize(count);
    return read_exact(stream, reinterpret_cast<unsigned char*>(out.data()), count);
}
} // namespace

// Keeps pointers to the output and the input, so both must outlive the decoder. reads_past_end is
// how many times consume may run beyond the input, and output_limit is the most bytes flush will
// write in total. The window is allocated later, where a failure can be reported.
entry_decoder::entry_decoder(serializer& output, array_const_ref<unsigned char> input, int32_t reads_past_end,
                             int64_t output_limit) noexcept
    : m_output(&output),
      m_input(input.data()),
      m_left(input.size()),
      m_reads_past_end(reads_past_end),
      m_limit(output_limit)
{
}

entry_decoder::~entry_decoder()
{
    if (!m_window)
        return;
    // The window holds the entry's decoded content, so it is wiped before its memory is released.
    // When less than one round was produced, the rest of the window was not written and needs no
    // wiping.
    qor::hidden::wipe(m_window, size_t(std::min<int64_t>(produced(), window_size)));
    ::operator delete(m_window);
}

// Repeated calls reuse the window. It starts uninitialized; matches reaching before the first byte
// get zeros from copy_match instead of reading it.
bool entry_decoder::allocate_window()
{
    if (!m_window)
        m_window = static_cast<unsigned char*>(::operator new(window_size, std::nothrow));
    return m_window != nullptr;
}

void entry_decoder::refill() noexcept
{
    // Loads 8 bytes but counts just the whole ones that fit, leaving 56 to 63 valid bits. With 13
    // bits held, n is 50 >> 3 = 6 and the count becomes 61. The mask clears the partial byte above
    // the count, because the bytewise path and peek expect zeros there.
    if (m_left >= 8) {
        const uint64_t v = byte_order::load_le<uint64_t>(m_input);
        const int32_t n = (63 - m_count) >> 3;
        m_bits |= v << m_count;
        m_input += n;
        m_left -= n;
        m_count += n * 8;
        m_bits &= (uint64_t(1) << m_count) - 1;
        return;
    }
    // With fewer than 8 bytes left, a full load would read beyond the input.
    while (m_count <= 56 && m_left > 0) {
        m_bits |= uint64_t(*m_input++) << m_count;
        m_count += 8;
        --m_left;
    }
}

// Past the end of the input the bits read as zero; only consuming them counts as a read past the end.
uint32_t entry_decoder::peek(int32_t n) noexcept
{
    if (m_count < n)
        refill();
    return uint32_t(m_bits & ((uint64_t(1) << n) - 1));
}

// Expects a peek of at least n bits before, so that a short count means the input is used up and
// not merely unloaded. A read past the end costs one of the allowance however many bits are
// lacking, and empties the buffer.
bool entry_decoder::consume(int32_t n) noexcept
{
    if (n <= m_count) {
        m_bits >>= n;
        m_count -= n;
        return true;
    }
    if (m_reads_past_end <= 0)
        return false;
    --m_reads_past_end;
    m_leniencies |= read_past_end;
    m_bits = 0;
    m_count = 0;
    return true;
}

// For n = 0 this yields 0 and succeeds, so symbols without extra bits need no separate case.
bool entry_decoder::get(int32_t n, uint32_t& value) noexcept
{
    value = peek(n);
    return consume(n);
}

bool entry_decoder::flush()
{
    if (m_position == 0)
        return true;
    // Checked before writing, so the output does not receive more than the limit even if the data
    // would decode to more.
    if (m_flushed + m_position > m_limit)
        return false;
    m_crc_computer.update(m_window, uint32_t(m_position));
    if (m_output->write(array_const_ref<unsigned char>(m_window, m_position)) != m_position)
        return false;
    m_flushed += m_position;
    // Only the position starts over. The window keeps its bytes, since matches in the next round
    // still refer to them.
    m_position = 0;
    return true;
}

// Belongs after the last byte: it writes the partly filled window and only then closes the
// checksum.
bool entry_decoder::finish()
{
    if (!flush())
        return false;
    m_crc = m_crc_computer.finish();
    return true;
}

// Turns code lengths into a table indexed by the next input bits, with one lookup for short codes
// and a second for longer ones. Fails when the lengths claim more codes than exist. A set without
// codes succeeds but leaves the table not present, so callers that need codes test that as well.
bool entry_decoder::build(table& t, const uint8_t* lengths, int32_t count, int32_t lookup_bits, int32_t kind_of_table)
{
    // Four histograms in turn: runs of equal lengths would otherwise wait on the previous count's store.
    int32_t partial[4][max_code_bits + 1] = {};
    for (int32_t i = 0; i < count; ++i)
        ++partial[i & 3][lengths[i]];
    int32_t per_length[max_code_bits + 1];
    for (int32_t len = 0; len <= max_code_bits; ++len)
        per_length[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
    per_length[0] = 0;
    int32_t longest = 0;
    for (int32_t len = 1; len <= max_code_bits; ++len)
        if (per_length[len])
            longest = len;
    // Stays false until the table is complete, because an early return leaves the entries of the
    // block before in place.
    t.present = false;
    t.lookup_bits = lookup_bits;
    if (longest == 0)
        return true;
    // Counts the unused codes at each length. Lengths 1, 2, 2 give 1, then 0: a complete set.
    // Three codes of length 1 give -1 and are refused; otherwise later codes would overwrite
    // earlier ones.
    int32_t left = 1;
    for (int32_t len = 1; len <= max_code_bits; ++len) {
        left = left * 2 - per_length[len];
        if (left < 0)
            return false;
    }
    // A single code of length 1 is the one incomplete set that strict decoders accept too.
    if (left > 0 && (kind_of_table == code_length_codes || longest != 1))
        m_leniencies |= incomplete_code;

    // The first code of each length, following on from the shorter ones. Lengths 1, 2, 2 give
    // next[1] = 0 and next[2] = 2, hence the codes 0, 10 and 11. The last round writes index 16,
    // which is why the array has two spare places.
    uint32_t next[max_code_bits + 2] = {};
    for (int32_t len = 1; len <= max_code_bits; ++len)
        next[len + 1] = (next[len] + uint32_t(per_length[len])) << 1;

    // The arrays of 512 below rely on lookup_bits being at most 9, the widest that the callers
    // pass.
    const int32_t root_size = 1 << lookup_bits;
    const uint32_t root_mask = uint32_t(root_size - 1);
    // Fills the slots no code reaches, so that a bit pattern missing from an incomplete set fails
    // when it is met and not while building.
    const code_entry none = {0, 0, invalid << 4};

    // Codes longer than the root lookup go to a second-level table per root prefix, as deep as its longest code.
    uint8_t deepest[512] = {};
    // The prefixes that have longer codes, in ascending order once sorted.
    uint16_t long_prefixes[512];
    int32_t long_prefix_count = 0;
    uint32_t codes[max_lengths + 2];
    uint32_t assigned[max_code_bits + 2];
    std::memcpy(assigned, next, sizeof assigned);
    for (int32_t symbol = 0; symbol < count; ++symbol) {
        const int32_t len = lengths[symbol];
        if (len == 0)
            continue;
        // Within one length, codes go up in symbol order. They are kept for the second pass, which
        // can place them only once the sub-table sizes are known.
        codes[symbol] = reversed(assigned[len]++, len);
        if (len > lookup_bits) {
            const uint32_t prefix = codes[symbol] & root_mask;
            uint8_t& d = deepest[prefix];
            if (d == 0)
                long_prefixes[long_prefix_count++] = uint16_t(prefix);
            if (len > d)
                d = uint8_t(len);
        }
    }
    std::sort(long_prefixes, long_prefixes + long_prefix_count);
    // With 9 root bits and two prefixes whose longest codes have 11 and 10 bits, the total is 512
    // + 4 + 2 = 518 and the sub-tables start at 512 and 516.
    int32_t total = root_size;
    for (int32_t k = 0; k < long_prefix_count; ++k)
        total += 1 << (deepest[long_prefixes[k]] - lookup_bits);
    // One fill, in the storage of the block before; the sub-tables follow the root in prefix order.
    t.entries.replace(0, t.entries.size(), none, total);
    // Through a local pointer: the entries' byte fields could otherwise alias the array's own.
    code_entry* const entries = t.entries.data();
    for (int32_t k = 0, offset = root_size; k < long_prefix_count; ++k) {
        const int32_t prefix = long_prefixes[k];
        const int32_t sub_bits = deepest[prefix] - lookup_bits;
        // A pointer entry: its value is the sub-table's start, its length the root bits already
        // used, and its low operation bits the width of the next index.
        entries[prefix] = {uint16_t(offset), uint8_t(lookup_bits), uint8_t(sub_table << 4 | sub_bits)};
        offset += 1 << sub_bits;
    }
    for (int32_t symbol = 0; symbol < count; ++symbol) {
        const int32_t len = lengths[symbol];
        if (len == 0)
            continue;
        const uint32_t code = codes[symbol];
        if (len <= lookup_bits) {
            const code_entry e = symbol_entry(kind_of_table, symbol, len);
            // The index bits above a short code belong to whatever follows it, so the entry is
            // repeated for all their values. Reversed code 011 in a 7-bit root fills slots 3, 11,
            // 19 and so on, 16 in all.
            for (uint32_t i = code; i < uint32_t(root_size); i += uint32_t(1) << len)
                entries[i] = e;
            continue;
        }
        const code_entry& pointer = entries[code & root_mask];
        const int32_t sub_size = 1 << (pointer.operation & 15);
        // Holds just the bits beyond the root, as decoding adds both lengths. A 10-bit code under
        // 9 root bits has 1 here, and in a sub-table of 4 it fills 2 slots.
        const code_entry e = symbol_entry(kind_of_table, symbol, len - lookup_bits);
        for (uint32_t i = code >> lookup_bits; i < uint32_t(sub_size); i += uint32_t(1) << (len - lookup_bits))
            entries[pointer.value + i] = e;
    }
    t.present = true;
    return true;
}

bool entry_decoder::decode_symbol(const table& t, code_entry& found)
{
    if (!t.present)
        return false;
    // One peek covers both levels, as no code is longer than 15 bits. Near the end of the input
    // this may include zeros that do not exist; just the code's own length is consumed.
    const uint32_t bits = peek(max_code_bits);
    code_entry e = t.entries[int32_t(bits & ((uint32_t(1) << t.lookup_bits) - 1))];
    int32_t length = e.length;
    if (e.operation >> 4 == sub_table) {
        const uint32_t index = (bits >> t.lookup_bits) & ((uint32_t(1) << (e.operation & 15)) - 1);
        e = t.entries[e.value + int32_t(index)];
        length += e.length;
    }
    if (e.operation >> 4 == invalid)
        return false;
    found = e;
    return consume(length);
}

bool entry_decoder::stored_block()
{
    // Input enters the buffer in whole bytes, so the count modulo 8 is what remains of the current
    // byte. With 45 bits held, 5 are dropped and 40 stay.
    consume(m_count & 7);
    uint32_t length = 0;
    uint32_t complement = 0;
    if (!get(16, length) || !get(16, complement))
        return false;
    // The complement is not checked, as archivers in the field do not always write it right.
    if (complement != (~length & 0xFFFF))
        m_leniencies |= stored_length_unchecked;
    unsigned char* window = m_window;
    // Bytes already in the bit buffer come before those at m_input and must go out first. The
    // count is a multiple of 8 here, so the buffer is empty if any length remains.
    while (length > 0 && m_count >= 8) {
        uint32_t byte = 0;
        get(8, byte);
        window[m_position++] = uint8_t(byte);
        --length;
        if (m_position == window_size && !flush())
            return false;
    }
    while (length > 0 && m_left > 0) {
        const int32_t n = std::min({int32_t(length), m_left, window_size - m_position});
        std::memcpy(window + m_position, m_input, size_t(n));
        m_input += n;
        m_left -= n;
        m_position += n;
        length -= uint32_t(n);
        if (m_position == window_size && !flush())
            return false;
    }
    // The block claims more than the input holds. Each further byte reads as zero and uses up one
    // allowed read past the end, then get fails.
    while (length > 0) {
        uint32_t byte = 0;
        if (!get(8, byte))
            return false;
        window[m_position++] = uint8_t(byte);
        --length;
        if (m_position == window_size && !flush())
            return false;
    }
    return true;
}

bool entry_decoder::dynamic_tables()
{
    uint32_t literal_count = 0;
    uint32_t distance_count = 0;
    uint32_t code_count = 0;
    if (!get(5, literal_count) || !get(5, distance_count) || !get(4, code_count))
        return false;
    // The header stores the counts less their minimum. Five bits could reach 288 and 32, hence the
    // check below; four bits reach at most 19, which fits code_length_order.
    literal_count += 257;
    distance_count += 1;
    code_count += 4;
    if (literal_count > 286 || distance_count > 30)
        return false;
    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < code_count; ++i) {
        uint32_t len = 0;
        if (!get(3, len))
            return false;
        code_lengths[code_length_order[i]] = uint8_t(len);
    }
    // Lengths of 3 bits are at most 7, so the 7-bit root holds every code and no sub-table arises.
    if (!build(m_code_lengths, code_lengths, 19, 7, code_length_codes) || !m_code_lengths.present)
        return false;
    uint8_t lengths[max_lengths] = {};
    const int32_t total = int32_t(literal_count + distance_count);
    int32_t previous = 0;
    for (int32_t i = 0; i < total;) {
        code_entry e;
        if (!decode_symbol(m_code_lengths, e))
            return false;
        // Values below 16 are lengths themselves; 16 repeats the previous one 3 to 6 times, 17
        // writes 3 to 10 zeros and 18 writes 11 to 138. A repeat at the very start finds previous
        // still 0 and is noted as a leniency.
        if (e.value < 16) {
            previous = e.value;
            lengths[i++] = uint8_t(e.value);
            continue;
        }
        uint32_t repeat = 0;
        int32_t value = 0;
        if (e.value == 16) {
            if (i == 0)
                m_leniencies |= repeat_first;
            if (!get(2, repeat))
                return false;
            repeat += 3;
            value = previous;
        } else if (e.value == 17) {
            if (!get(3, repeat))
                return false;
            repeat += 3;
            previous = 0;
        } else {
            if (!get(7, repeat))
                return false;
            repeat += 11;
            previous = 0;
        }
        // A run must end within the announced total; this also keeps the memset inside the array.
        if (i + int32_t(repeat) > total)
            return false;
        std::memset(lengths + i, value, repeat);
        i += int32_t(repeat);
    }
    if (!build(m_lengths, lengths, int32_t(literal_count), 9, length_codes) || !m_lengths.present)
        return false;
    // A block without distance codes holds only literals.
    return build(m_distances, lengths + literal_count, int32_t(distance_count), 6, distance_codes);
}

// Alternates between the fast loop and single careful symbols. After one careful step the fast
// loop is tried again, so decoding speeds up once more when a flush has set the position back to
// the start of the window.
bool entry_decoder::decode_block()
{
    for (;;) {
        switch (decode_fast()) {
        case fast_end::end_of_block:
            return true;
        case fast_end::failed:
            return false;
        case fast_end::careful:
            break;
        }
        // One symbol the careful way: near the end of the input or of the window.
        code_entry e;
        if (!decode_symbol(m_lengths, e))
            return false;
        const int32_t kind_of_entry = e.operation >> 4;
        if (kind_of_entry == literal) {
            m_window[m_position++] = uint8_t(e.value);
            if (m_position == window_size && !flush())
                return false;
            continue;
        }
        if (kind_of_entry == end_of_block)
            return true;
        uint32_t extra = 0;
        if (!get(e.operation & 15, extra))
            return false;
        // Taken before the next decode_symbol overwrites e with the distance entry.
        const int32_t length = e.value + int32_t(extra);
        if (!decode_symbol(m_distances, e) || !get(e.operation & 15, extra))
            return false;
        const int32_t distance = e.value + int32_t(extra);
        if (distance > produced())
            m_leniencies |= reference_before_start;
        // Strictly less, so this copy cannot fill the window and needs no flush; a match that ends
        // exactly at the window's end goes to copy_match. The second condition keeps the source in
        // the current round.
        if (m_position + length < window_size && distance <= m_position) {
            copy_in_window(m_window + m_position, length, distance);
            m_position += length;
        } else if (!copy_match(length, distance)) {
            return false;
        }
    }
}

// Symbols while at least 8 input bytes are left and a longest match ends before the window is full: one
// refill then serves a whole match and nothing needs a check of the input or a flush. The decoder's state
// lives in locals meanwhile, as stores to the window could otherwise alias it.
entry_decoder::fast_end entry_decoder::decode_fast() noexcept
{
    // With the flag off, decode_block decodes each symbol the careful way.
    if (!fast_inflate.load(std::memory_order_relaxed))
        return fast_end::careful;
    unsigned char* const window = m_window;
    const code_entry* const lengths = m_lengths.entries.data();
    const int32_t length_bits = m_lengths.lookup_bits;
    // A block without distance codes holds only literals: a match in it fails.
    const code_entry* const distances = m_distances.present ? m_distances.entries.data() : nullptr;
    const int32_t distance_bits = m_distances.lookup_bits;
    const unsigned char* input = m_input;
    int32_t left = m_left;
    uint64_t bits = m_bits;
    int32_t count = m_count;
    int32_t position = m_position;
    fast_end end = fast_end::careful;
    // The bits above the count, left by the previous refill, are those of the next input byte, which
    // the next refill stores there again.
    while (left >= 8 && position < window_size - max_match) {
        // A refill leaves at least 56 bits and a match takes at most 48, so the count cannot go
        // below zero before the loop comes round again.
        if (count < most_bits_per_match) {
            bits |= byte_order::load_le<uint64_t>(input) << count;
            const int32_t n = (63 - count) >> 3;
            input += n;
            left -= n;
            count += n * 8;
        }
        code_entry e = lengths[bits & ((uint64_t(1) << length_bits) - 1)];
        int32_t used = e.length;
        if (e.operation >> 4 == sub_table) {
            e = lengths[e.value + int32_t((bits >> length_bits) & ((uint64_t(1) << (e.operation & 15)) - 1))];
            used += e.length;
        }
        const int32_t kind_of_entry = e.operation >> 4;
        if (kind_of_entry == invalid) {
            end = fast_end::failed;
            break;
        }
        bits >>= used;
        count -= used;
        if (kind_of_entry == literal) {
            window[position++] = uint8_t(e.value);
            continue;
        }
        if (kind_of_entry == end_of_block) {
            end = fast_end::end_of_block;
            break;
        }
        int32_t extra_bits = e.operation & 15;
        const int32_t length = e.value + int32_t(bits & ((uint64_t(1) << extra_bits) - 1));
        bits >>= extra_bits;
        count -= extra_bits;
        if (!distances) {
            end = fast_end::failed;
            break;
        }
        e = distances[bits & ((uint64_t(1) << distance_bits) - 1)];
        used = e.length;
        if (e.operation >> 4 == sub_table) {
            e = distances[e.value + int32_t((bits >> distance_bits) & ((uint64_t(1) << (e.operation & 15)) - 1))];
            used += e.length;
        }
        if (e.operation >> 4 == invalid) {
            end = fast_end::failed;
            break;
        }
        bits >>= used;
        count -= used;
        extra_bits = e.operation & 15;
        const int32_t distance = e.value + int32_t(bits & ((uint64_t(1) << extra_bits) - 1));
        bits >>= extra_bits;
        count -= extra_bits;
        if (distance <= position) {
            copy_in_window(window + position, length, distance);
            position += length;
            continue;
        }
        // From the previous round of the window, or before the first byte: rare, and the careful copy
        // does it without a flush, as the match ends before the window does.
        m_position = position;
        if (distance > produced())
            m_leniencies |= reference_before_start;
        copy_match(length, distance);
        position = m_position;
    }
    // Every way out of the loop passes here, so the careful path continues at exactly the next bit
    // and window position.
    m_input = input;
    m_left = left;
    // Clears the next byte's bits above the count. A stored block takes bytes directly from the
    // input, after which such leftovers would be mixed with different bytes.
    m_bits = bits & ((uint64_t(1) << count) - 1);
    m_count = count;
    m_position = position;
    return end;
}

// Byte by byte from the match's stream position on, so that it may wrap around the window and flush on
// the way; bytes before the first one read as zeros.
bool entry_decoder::copy_match(int32_t length, int32_t distance)
{
    // Works with positions in the whole output; the mask turns one into a window index and needs
    // window_size to be a power of two. With 5 bytes produced, distance 8 starts at -3, so a match
    // of length 6 gives three zeros and then bytes 0, 1 and 2.
    int64_t source = produced() - distance;
    for (int32_t i = 0; i < length; ++i, ++source) {
        m_window[m_position++] = source < 0 ? 0 : m_window[source & (window_size - 1)];
        if (m_position == window_size && !flush())
            return false;
    }
    return true;
}

bool entry_decoder::run_inflate()
{
    if (!allocate_window())
        return false;
    // Fixed and dynamic blocks share the same tables. Successive fixed blocks reuse them, stored
    // blocks leave them alone, and a dynamic block overwrites them and so clears this flag.
    bool fixed_ready = false;
    for (;;) {
        uint32_t final_block = 0;
        uint32_t type = 0;
        if (!get(1, final_block) || !get(2, type))
            return false;
        if (type == 0) {
            if (!stored_block())
                return false;
        } else if (type == 1) {
            if (!fixed_ready) {
                // The fixed code's lengths by symbol: 8 up to 143, 9 up to 255, 7 up to 279 and 8
                // up to 287. Symbols 286 and 287 are needed to complete the set although they
                // decode as invalid. Both fixed sets are complete, so build does not refuse them.
                uint8_t lengths[288];
                std::memset(lengths, 8, 144);
                std::memset(lengths + 144, 9, 112);
                std::memset(lengths + 256, 7, 24);
                std::memset(lengths + 280, 8, 8);
                uint8_t distances[32];
                std::memset(distances, 5, sizeof distances);
                build(m_lengths, lengths, 288, 7, length_codes);
                build(m_distances, distances, 32, 5, distance_codes);
                fixed_ready = true;
            }
            if (!decode_block())
                return false;
        } else if (type == 2) {
            fixed_ready = false;
            if (!dynamic_tables() || !decode_block())
                return false;
        } else {
            return false;
        }
        // The final flag is read ahead of the block but acted on after it, as the last block
        // carries data too.
        if (final_block)
            return finish();
    }
}

// Turns exceptions met while decoding into false. Bytes flushed before a failure stay in the
// output.
bool entry_decoder::inflate() noexcept
{
    try {
        return run_inflate();
    } catch (...) {
        return false;
    }
}

// Goes through the window, although nothing refers back to it, so that the limit, the checksum and
// the writing are handled by the same flush as for inflated data.
bool entry_decoder::copy_stored() noexcept
{
    try {
        if (!allocate_window())
            return false;
        while (m_left > 0) {
            const int32_t n = std::min(m_left, window_size - m_position);
            std::memcpy(m_window + m_position, m_input, size_t(n));
            m_input += n;
            m_left -= n;
            m_position += n;
            if (m_position == window_size && !flush())
                return false;
        }
        return finish();
    } catch (...) {
        return false;
    }
}

// Takes effect at the next call of decode_fast, also for decoders already at work.
void hidden::set_fast_inflate(bool enabled) noexcept
{
    fast_inflate.store(enabled, std::memory_order_relaxed);
}

reader::~reader()
{
    reset();
}

// Forgets the directory and the stream but leaves m_file as it is; a later successful open
// replaces it.
void reader::reset() noexcept
{
    m_end_record.reset();
    m_entries.clear();
    m_stream = nullptr;
}

bool reader::open(array_const_ref<char> native_path)
{
    namespace file = filesystem2::file;
    try {
        auto_generic_handle handle =
            file::open(native_path, file::mode::open_existing | file::mode::read | file::mode::share_read);
        if (!handle)
            return false;
        // Held locally until the directory is read, while m_stream already points to it. On
        // failure read_directory clears m_stream before this object goes away. If the file cannot
        // be opened at all, the archive read earlier stays available.
        auto_ptr<file::deserializer_> stream(new file::deserializer_(std::move(handle)));
        if (!read_directory(*stream))
            return false;
        m_file = std::move(stream);
        return true;
    } catch (...) {
        return false;
    }
}

// The stream is not owned and must live as long as entries are extracted from it. One that cannot
// seek is refused before the reset, which leaves the earlier state in place.
bool reader::read_directory(deserializer& stream)
{
    seekable* position = stream.seekable();
    if (!position)
        return false;
    reset();
    m_stream = &stream;
    bool done = false;
    try {
        done = read_directory_of(stream, *position);
    } catch (...) {
        done = false;
    }
    if (!done)
        reset();
    return done;
}

bool reader::read_directory_of(deserializer& stream, seekable& position)
{
    constexpr uint32_t end_signature = 0x06054B50;
    constexpr uint32_t central_signature = 0x02014B50;
    const int64_t size = position.seek_from_end(0);
    if (size < 4)
        return false;
    // Backwards from the end in blocks; the first signature from the end is the record.
    int64_t found = -1;
    // Holds 4096 possible starting positions and 3 more bytes, so a signature across a block
    // border is still seen whole. For size 10000 the first block covers 5901 to 9999 and the next
    // one 1805 to 5903.
    unsigned char block[4096 + 3];
    for (int64_t highest = size - 4; highest >= 0 && found < 0;) {
        const int64_t lowest = highest >= 4095 ? highest - 4095 : 0;
        const int32_t count = int32_t(highest - lowest) + 4;
        if (position.seek(lowest) != lowest || !read_exact(stream, block, count))
            return false;
        for (int64_t at = highest; at >= lowest; --at)
            if (byte_order::load_le<uint32_t>(block + (at - lowest)) == end_signature) {
                found = at;
                break;
            }
        highest = lowest - 1;
    }
    if (found < 0)
        return false;
    // A ZIP64 locator just before the record means the classic fields hold only capped values.
    constexpr uint32_t zip64_locator_signature = 0x07064B50;
    constexpr int32_t zip64_locator_size = 20;
    unsigned char fixed[42];
    if (found >= zip64_locator_size) {
        if (position.seek(found - zip64_locator_size) != found - zip64_locator_size || !read_exact(stream, fixed, 4))
            return false;
        // Archives with such a locator are refused, since the fields read below could not be
        // relied on for them.
        if (byte_order::load_le<uint32_t>(fixed) == zip64_locator_signature)
            return false;
    }
    if (position.seek(found + 4) != found + 4 || !read_exact(stream, fixed, 18))
        return false;
    end_record& record = m_end_record.emplace();
    record.disk_number = byte_order::load_le<uint16_t>(fixed);
    record.directory_disk = byte_order::load_le<uint16_t>(fixed + 2);
    record.disk_entries = byte_order::load_le<uint16_t>(fixed + 4);
    record.total_entries = byte_order::load_le<uint16_t>(fixed + 6);
    record.directory_size = byte_order::load_le<uint32_t>(fixed + 8);
    record.directory_offset = byte_order::load_le<uint32_t>(fixed + 12);
    const int32_t comment_length = int32_t(byte_order::load_le<uint16_t>(fixed + 16));
    if (comment_length > 0) {
        record.comment.resize(comment_length);
        if (stream.read(
                array_ref<unsigned char>(reinterpret_cast<unsigned char*>(record.comment.data()), comment_length)) <= 0)
            return false;
    }
    // Archives split over several disks are refused, because offsets are followed within this one
    // stream.
    if (record.disk_number != 0 || record.directory_disk != 0 || record.disk_entries != record.total_entries)
        return false;
    if (position.seek(record.directory_offset) != int64_t(record.directory_offset))
        return false;
    m_entries.reserve(record.total_entries);
    // Entries beyond the 16-bit count would be missing silently; the directory's size gives them away.
    uint64_t directory_bytes = 0;
    for (int32_t i = 0; i < record.total_entries; ++i) {
        if (!read_exact(stream, fixed, 4) || byte_order::load_le<uint32_t>(fixed) != central_signature ||
            !read_exact(stream, fixed, 42))
            return false;
        central_entry e;
        e.version_made_by = byte_order::load_le<uint16_t>(fixed);
        e.version_needed = byte_order::load_le<uint16_t>(fixed + 2);
        e.flags = byte_order::load_le<uint16_t>(fixed + 4);
        e.method = byte_order::load_le<uint16_t>(fixed + 6);
        e.modification_time = byte_order::load_le<uint16_t>(fixed + 8);
        e.modification_date = byte_order::load_le<uint16_t>(fixed + 10);
        e.crc32 = byte_order::load_le<uint32_t>(fixed + 12);
        e.compressed_size = byte_order::load_le<uint32_t>(fixed + 16);
        e.uncompressed_size = byte_order::load_le<uint32_t>(fixed + 20);
        const int32_t name_length = int32_t(byte_order::load_le<uint16_t>(fixed + 24));
        const int32_t extra_length = int32_t(byte_order::load_le<uint16_t>(fixed + 26));
        const int32_t entry_comment_length = int32_t(byte_order::load_le<uint16_t>(fixed + 28));
        e.disk_number_start = byte_order::load_le<uint16_t>(fixed + 30);
        e.internal_attributes = byte_order::load_le<uint16_t>(fixed + 32);
        e.external_attributes = byte_order::load_le<uint32_t>(fixed + 34);
        e.local_header_offset = byte_order::load_le<uint32_t>(fixed + 38);
        if (!read_text(stream, e.name, name_length))
            return false;
        position.seek_relative(extra_length);
        if (!read_text(stream, e.comment, entry_comment_length))
            return false;
        // An entry takes 46 fixed bytes and its three variable parts: with a 5-byte name and
        // nothing else, 51.
        directory_bytes += uint64_t(4 + 42 + name_length + extra_length + entry_comment_length);
        m_entries.push_back(std::move(e));
    }
    return directory_bytes == record.directory_size;
}

// Needs a directory read before, and returns false without one. The CRC is compared last, so
// callers have to discard the output when this returns false.
bool reader::extract(const central_entry& entry, serializer& output)
{
    if (!m_stream || !m_stream->seekable())
        return false;
    try {
        return extract_from(entry, output, *m_stream->seekable());
    } catch (...) {
        return false;
    }
}

bool reader::extract_from(const central_entry& entry, serializer& output, seekable& position)
{
    constexpr uint32_t local_signature = 0x04034B50;
    // Our views count in int32, so 2 GiB of compressed data is already too much.
    if (entry.compressed_size > 0x7FFFFFFF || int64_t(entry.uncompressed_size) > output.room())
        return false;
    // Just stored (0) and deflated (8) data can be decoded.
    if (entry.method != 0 && entry.method != 8)
        return false;
    if (entry.flags & central_entry::flag_encrypted)
        return false;
    unsigned char fixed[26];
    if (position.seek(entry.local_header_offset) != int64_t(entry.local_header_offset) ||
        !read_exact(*m_stream, fixed, 4) || byte_order::load_le<uint32_t>(fixed) != local_signature ||
        !read_exact(*m_stream, fixed, 26))
        return false;
    string local_name;
    if (!read_text(*m_stream, local_name, int32_t(byte_order::load_le<uint16_t>(fixed + 22))))
        return false;
    // The local header's own lengths decide where the data starts, as its extra field may differ
    // in size from the directory's. Sizes, method and CRC come from the directory entry.
    position.seek_relative(int32_t(byte_order::load_le<uint16_t>(fixed + 24)));
    // A size claim beyond the end of the file would make us allocate for bytes that cannot come.
    if (int64_t(entry.compressed_size) > m_stream->remaining())
        return false;
    array<unsigned char> compressed;
    compressed.resize(int32_t(entry.compressed_size));
    if (!read_exact(*m_stream, compressed.data(), compressed.size()))
        return false;
    // Deflated data may read past its end twice, stored data not at all. The claimed size is the
    // limit, so an entry that unpacks to more fails in flush.
    entry_decoder decoder(output, compressed, entry.method == 8 ? 2 : 0, entry.uncompressed_size);
    const bool decoded = entry.method == 8 ? decoder.inflate() : decoder.copy_stored();
    return decoded && decoder.produced() == int64_t(entry.uncompressed_size) && decoder.crc() == entry.crc32;
}

// Accepts relative names alone, so the result has no empty, "." or ".." component. "a/b/" gives a
// and b with is_folder set, while "a//b" is refused. After a failure out may hold the components
// found so far.
bool entry_relative_path(array_const_ref<char> name, filesystem2::path& out, bool& is_folder)
{
    out = filesystem2::path();
    is_folder = false;
    int32_t end = name.size();
    if (end == 0 || filesystem2::is_separator(char16_t(uint8_t(name[0]))))
        return false;
    if (filesystem2::is_separator(char16_t(uint8_t(name[end - 1])))) {
        is_folder = true;
        --end;
    }
    int32_t start = 0;
    // Runs to end inclusive, so that the last piece is closed without a separator after it.
    for (int32_t i = 0; i <= end; ++i) {
        if (i < end && name[i] == '\0')
            return false;
        // The cast through uint8_t keeps bytes from 0x80 up from being sign-extended into
        // unrelated 16-bit characters.
        if (i < end && !filesystem2::is_separator(char16_t(uint8_t(name[i]))))
            continue;
        const array_const_ref<char> piece(name.data() + start, i - start);
        if (piece.empty() || piece == array_const_ref<char>(".") || piece == array_const_ref<char>(".."))
            return false;
        // "C:" and "C:name" name a drive.
        if (start == 0 && piece.size() >= 2 && piece[1] == ':' &&
            ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z')))
            return false;
        out.components.push_back(wstring::from_utf8(piece));
        start = i + 1;
    }
    return true;
}
} // namespace qor::zip
