/*
 * Runs AES on single blocks, runs of blocks and counter keystreams, with processor instructions
 * where they are available and lookup tables otherwise. Setting a key expands it into a word
 * schedule, which the table code walks from its end to its start, and then into a byte copy in
 * order of use for the instructions. A cipher is keyed for one direction, and that must happen
 * before blocks are passed through it. The single-block methods go through the same bulk functions
 * as longer runs, and those choose the path on each call. Counter mode only ever encrypts, xors
 * the result into the data and writes the advanced counter back, so that a later call carries on
 * from it.
 */
#include "crypto/qor_aes.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"
#include "core/qor_wipe.h"

#include <immintrin.h>

namespace qor
{
namespace
{
// Each encrypt or decrypt entry holds the whole column that one input byte contributes after
// substitution and mixing. The other three byte positions need the same column rotated, so one
// table per direction is enough.
struct tables
{
    unsigned char sbox[256];
    unsigned char inverse_sbox[256];
    uint32_t encrypt[256];
    uint32_t decrypt[256];
    uint32_t round_constants[10];
};

// Doubles a value in GF(2^8): when the top bit is shifted out, 0x1B folds it back in. So 0x57
// gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
constexpr unsigned char times_x(unsigned char a) noexcept
{
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Xors in one doubled copy of a for each set bit of b, so multiplying by 3 gives a ^ times_x(a).
// The loop ends when b has no bits left.
constexpr unsigned char multiply(unsigned char a, unsigned char b) noexcept
{
    unsigned char product = 0;
    for (; b != 0; b >>= 1, a = times_x(a))
        if (b & 1)
            product ^= a;
    return product;
}

// The operand is widened to int before the shift, and the cast drops the bits pushed above the low
// eight.
constexpr unsigned char rotl8(unsigned char x, int n) noexcept
{
    return static_cast<unsigned char>((x << n) | (x >> (8 - n)));
}

// The S-box is the affine map of the multiplicative inverse in GF(2^8) with the polynomial 0x11B.
constexpr tables make_tables() noexcept
{
    tables t{};
    for (int x = 0; x < 256; ++x) {
        unsigned char inverse = 0;
        // Zero has no inverse and keeps 0, which the affine step turns into 0x63.
        for (int y = 1; y < 256 && x != 0; ++y)
            if (multiply(static_cast<unsigned char>(x), static_cast<unsigned char>(y)) == 1) {
                inverse = static_cast<unsigned char>(y);
                break;
            }
        const unsigned char s = static_cast<unsigned char>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^
                                                           rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inverse_sbox[s] = static_cast<unsigned char>(x);
    }
    // This needs a second pass: inverse_sbox is filled in the order of the S-box outputs, so an
    // entry may be written only near the end of the first one.
    for (int x = 0; x < 256; ++x) {
        const unsigned char s = t.sbox[x];
        // From the top byte down, the entry is s times 2, 1, 1 and 3. For x = 0, s is 0x63 and the
        // entry is 0xC66363A5.
        t.encrypt[x] = uint32_t(multiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | multiply(s, 3);
        const unsigned char i = t.inverse_sbox[x];
        // The same layout for the inverse mixing, with factors 14, 9, 13 and 11. Entry 0x63 is 0,
        // because its inverse substitution is 0.
        t.decrypt[x] = uint32_t(multiply(i, 14)) << 24 | uint32_t(multiply(i, 9)) << 16 |
                       uint32_t(multiply(i, 13)) << 8 | multiply(i, 11);
    }
    // The constants double from 1 and pass 0x80 to 0x1B and 0x36. A 16-byte key uses all ten;
    // longer keys need fewer.
    unsigned char constant = 1;
    for (int i = 0; i < 10; ++i, constant = times_x(constant))
        t.round_constants[i] = uint32_t(constant) << 24;
    return t;
}

constexpr tables table = make_tables();
// Known S-box values checked at compile time, so a slip in the field arithmetic stops the build.
static_assert(table.sbox[0x00] == 0x63 && table.sbox[0x53] == 0xED && table.inverse_sbox[0x63] == 0x00);

// n must be from 1 to 31, since a shift by 32 is undefined; the callers pass 8, 16 or 24.
inline uint32_t ror(uint32_t x, int n) noexcept
{
    return (x >> n) | (x << (32 - n));
}

using byte_order::load_be;
using byte_order::store_be;

inline uint32_t sub_word(uint32_t w) noexcept
{
    return uint32_t(table.sbox[w >> 24]) << 24 | uint32_t(table.sbox[(w >> 16) & 255]) << 16 |
           uint32_t(table.sbox[(w >> 8) & 255]) << 8 | table.sbox[w & 255];
}

// N consecutive blocks at once, their rounds side by side: each round's table reads of one block wait on the
// round before, so a lone block leaves the processor idle between them.
template <size_t N>
void encrypt_portable(const uint32_t* schedule, int rounds, unsigned char* blocks) noexcept
{
    const uint32_t* const T = table.encrypt;
    // The first key to use is the last in the schedule. With 10 rounds, rk starts at word 40,
    // reaches word 4 in the last pass of the loop and word 0 for the final round.
    const uint32_t* rk = schedule + 4 * rounds;
    uint32_t s[N][4];
    for (size_t j = 0; j < N; ++j)
        for (size_t w = 0; w < 4; ++w)
            s[j][w] = load_be<uint32_t>(blocks + 16 * j + 4 * w) ^ rk[w];
    for (int r = 1; r < rounds; ++r) {
        rk -= 4;
        for (size_t j = 0; j < N; ++j) {
            // The old columns are copied out first, because every new column reads all four of
            // them while s[j] is being overwritten.
            const uint32_t s0 = s[j][0], s1 = s[j][1], s2 = s[j][2], s3 = s[j][3];
            // Taking the bytes from columns 0, 1, 2 and 3 in turn is ShiftRows; the rotation then
            // moves each table column to the row its byte came from.
            s[j][0] =
                T[s0 >> 24] ^ ror(T[(s1 >> 16) & 255], 8) ^ ror(T[(s2 >> 8) & 255], 16) ^ ror(T[s3 & 255], 24) ^ rk[0];
            s[j][1] =
                T[s1 >> 24] ^ ror(T[(s2 >> 16) & 255], 8) ^ ror(T[(s3 >> 8) & 255], 16) ^ ror(T[s0 & 255], 24) ^ rk[1];
            s[j][2] =
                T[s2 >> 24] ^ ror(T[(s3 >> 16) & 255], 8) ^ ror(T[(s0 >> 8) & 255], 16) ^ ror(T[s1 & 255], 24) ^ rk[2];
            s[j][3] =
                T[s3 >> 24] ^ ror(T[(s0 >> 16) & 255], 8) ^ ror(T[(s1 >> 8) & 255], 16) ^ ror(T[s2 & 255], 24) ^ rk[3];
        }
    }
    // The final round has no MixColumns, so it reads the plain S-box instead of the combined
    // table.
    rk -= 4;
    const unsigned char* const S = table.sbox;
    const auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 255]) << 16 | uint32_t(S[(c >> 8) & 255]) << 8 |
               S[d & 255];
    };
    for (size_t j = 0; j < N; ++j) {
        unsigned char* const block = blocks + 16 * j;
        const uint32_t s0 = s[j][0], s1 = s[j][1], s2 = s[j][2], s3 = s[j][3];
        store_be<uint32_t>(block, last(s0, s1, s2, s3) ^ rk[0]);
        store_be<uint32_t>(block + 4, last(s1, s2, s3, s0) ^ rk[1]);
        store_be<uint32_t>(block + 8, last(s2, s3, s0, s1) ^ rk[2]);
        store_be<uint32_t>(block + 12, last(s3, s0, s1, s2) ^ rk[3]);
    }
}

// Works as encryption does, but takes the bytes from columns 0, 3, 2 and 1, which undoes
// ShiftRows. The tables mix before the key is added, so every round key but the first and last
// must already have gone through InvMixColumns, as set_decryption_key leaves them.
void decrypt_portable(const uint32_t* schedule, int rounds, unsigned char* block) noexcept
{
    const uint32_t* const T = table.decrypt;
    const uint32_t* rk = schedule + 4 * rounds;
    uint32_t s0 = load_be<uint32_t>(block) ^ rk[0], s1 = load_be<uint32_t>(block + 4) ^ rk[1];
    uint32_t s2 = load_be<uint32_t>(block + 8) ^ rk[2], s3 = load_be<uint32_t>(block + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk -= 4;
        const uint32_t t0 =
            T[s0 >> 24] ^ ror(T[(s3 >> 16) & 255], 8) ^ ror(T[(s2 >> 8) & 255], 16) ^ ror(T[s1 & 255], 24) ^ rk[0];
        const uint32_t t1 =
            T[s1 >> 24] ^ ror(T[(s0 >> 16) & 255], 8) ^ ror(T[(s3 >> 8) & 255], 16) ^ ror(T[s2 & 255], 24) ^ rk[1];
        const uint32_t t2 =
            T[s2 >> 24] ^ ror(T[(s1 >> 16) & 255], 8) ^ ror(T[(s0 >> 8) & 255], 16) ^ ror(T[s3 & 255], 24) ^ rk[2];
        const uint32_t t3 =
            T[s3 >> 24] ^ ror(T[(s2 >> 16) & 255], 8) ^ ror(T[(s1 >> 8) & 255], 16) ^ ror(T[s0 & 255], 24) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const unsigned char* const S = table.inverse_sbox;
    const auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 255]) << 16 | uint32_t(S[(c >> 8) & 255]) << 8 |
               S[d & 255];
    };
    store_be<uint32_t>(block, last(s0, s3, s2, s1) ^ rk[0]);
    store_be<uint32_t>(block + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_be<uint32_t>(block + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_be<uint32_t>(block + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// Enables these instructions for single functions only, whatever the rest of the build targets.
// Such a function may run only after the processor has been found to support them.
#define QOR_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

// The round keys in the order of use, read where the cipher keeps them for the AES instructions:
// nothing is copied, so nothing is left to wipe. The blocks in flight stay in registers and are not
// wiped either: taking their address for a wipe would send every round's result through memory.
struct round_keys_ni
{
    // Borrowed from the cipher, which must outlive this object and must not be given another key
    // meanwhile.
    const __m128i* keys;
    int rounds;

    explicit round_keys_ni(const aes_optimized2& cipher) noexcept
        : keys(reinterpret_cast<const __m128i*>(cipher.instruction_key(0))), rounds(cipher.round_count())
    {
    }
    // The unaligned load asks nothing of where the cipher object lies in memory.
    QOR_AES_TARGET __m128i key(int i) const noexcept { return _mm_loadu_si128(keys + i); }
};

// Takes N blocks through each round together: one AES instruction can start before the previous
// one has finished, so independent blocks fill the wait. The key is loaded once per round for all
// of them.
template <int N>
QOR_AES_TARGET inline void encrypt_ni(const round_keys_ni& k, __m128i* b) noexcept
{
    for (int j = 0; j < N; ++j)
        b[j] = _mm_xor_si128(b[j], k.key(0));
    for (int i = 1; i < k.rounds; ++i) {
        const __m128i key = k.key(i);
        for (int j = 0; j < N; ++j)
            b[j] = _mm_aesenc_si128(b[j], key);
    }
    const __m128i last = k.key(k.rounds);
    for (int j = 0; j < N; ++j)
        b[j] = _mm_aesenclast_si128(b[j], last);
}

// The instruction applies InvMixColumns before adding the key, so it expects inner round keys
// transformed in the same way. The cipher must have been keyed for decryption.
template <int N>
QOR_AES_TARGET inline void decrypt_ni(const round_keys_ni& k, __m128i* b) noexcept
{
    for (int j = 0; j < N; ++j)
        b[j] = _mm_xor_si128(b[j], k.key(0));
    for (int i = 1; i < k.rounds; ++i) {
        const __m128i key = k.key(i);
        for (int j = 0; j < N; ++j)
            b[j] = _mm_aesdec_si128(b[j], key);
    }
    const __m128i last = k.key(k.rounds);
    for (int j = 0; j < N; ++j)
        b[j] = _mm_aesdeclast_si128(b[j], last);
}

template <bool Decrypt>
QOR_AES_TARGET void blocks_ni(const aes_optimized2& cipher, unsigned char* data, size_t count) noexcept
{
    const round_keys_ni keys(cipher);
    __m128i b[8];
    auto* p = reinterpret_cast<__m128i*>(data);
    // Groups of eight go first and the rest one at a time, each written back over its input: 19
    // blocks make two groups and three single ones.
    for (; count >= 8; count -= 8, p += 8) {
        for (int j = 0; j < 8; ++j)
            b[j] = _mm_loadu_si128(p + j);
        if constexpr (Decrypt)
            decrypt_ni<8>(keys, b);
        else
            encrypt_ni<8>(keys, b);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(p + j, b[j]);
    }
    for (; count != 0; --count, ++p) {
        b[0] = _mm_loadu_si128(p);
        if constexpr (Decrypt)
            decrypt_ni<1>(keys, b);
        else
            encrypt_ni<1>(keys, b);
        _mm_storeu_si128(p, b[0]);
    }
}

// A 16-byte big-endian counter held as two native integers. With a width of 16 all 128 bits count;
// with any other width only the last four bytes do, and the twelve before them stay fixed.
struct counter_value
{
    uint64_t high;
    uint64_t low;
    bool whole;

    counter_value(const unsigned char* counter, int width) noexcept
        : high(load_be<uint64_t>(counter)), low(load_be<uint64_t>(counter + 8)), whole(width == 16)
    {
    }
    void advance() noexcept
    {
        if (whole) {
            if (++low == 0)
                ++high;
        } else {
            // The narrow counter wraps within its 32 bits: a low word of 0xFFFFFFFF becomes 0 and
            // nothing carries into the bytes above it.
            low = (low & 0xFFFFFFFF00000000u) | uint32_t(low + 1);
        }
    }
    // n steps at once; within one run the blocks' low words do not wrap unless the counter is 4 bytes wide.
    void advance_by(uint64_t n) noexcept
    {
        if (whole) {
            low += n;
            // A sum smaller than what was added shows that it wrapped. With low at 2^64 - 2 and n
            // = 5, low becomes 3 and high takes the carry.
            if (low < n)
                ++high;
        } else {
            low = (low & 0xFFFFFFFF00000000u) | uint32_t(low + n);
        }
    }
    void store(unsigned char* counter) const noexcept
    {
        store_be<uint64_t>(counter, high);
        store_be<uint64_t>(counter + 8, low);
    }
};

// Builds in a register the same 16 bytes that store would write. The high half goes into the lower
// lane because that lane comes first in memory.
QOR_AES_TARGET inline __m128i counter_block(const counter_value& c) noexcept
{
    return _mm_set_epi64x(static_cast<long long>(byte_order::swap_bytes(c.low)),
                          static_cast<long long>(byte_order::swap_bytes(c.high)));
}

#define QOR_AES_VAES_TARGET __attribute__((target("avx2,vaes,aes,sse4.1,ssse3")))

// Sixteen counter blocks a round on 256-bit vectors, two per AES instruction. A 16-byte counter goes
// only as far as its low word runs without wrapping; the caller carries on from there. Returns the
// blocks done, with the counter advanced past them.
QOR_AES_VAES_TARGET size_t counter_keystream_vaes(const aes_optimized2& cipher, counter_value& c, unsigned char* data,
                                                  size_t count) noexcept
{
    // The vector code adds within 32-bit lanes and cannot carry out of them. A low word of
    // 0xFFFFFFF0 leaves room for 16 blocks, up to 0xFFFFFFFF. The 4-byte counter is meant to wrap
    // there and needs no limit.
    if (c.whole) {
        const uint64_t room = 0x100000000u - (c.low & 0xFFFFFFFFu);
        if (count > room)
            count = size_t(room);
    }
    if (count < 16)
        return 0;
    const unsigned char* keys = cipher.instruction_key(0);
    const int rounds = cipher.round_count();
    unsigned char start[16];
    c.store(start);
    // In each 128-bit lane an index of -1 yields a zero byte, while 15, 14, 13, 12 reverse the top
    // word into big-endian order.
    const __m256i swap_counter =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12));
    // The counter's twelve leading bytes with the last four cleared, so that OR can put each
    // block's own number there.
    const __m256i base =
        _mm256_broadcastsi128_si256(_mm_insert_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(start)), 0, 3));
    const uint32_t value = uint32_t(c.low);
    // Each vector holds two consecutive blocks, value in the lower lane and value + 1 in the upper
    // one, so every step adds 2 to both.
    __m256i ctr = _mm256_set_epi32(int(value + 1), 0, 0, 0, int(value), 0, 0, 0);
    const __m256i two = _mm256_set_epi32(2, 0, 0, 0, 2, 0, 0, 0);
    __m256i b[8];
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        const __m256i k0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
        for (int v = 0; v < 8; ++v) {
            // The first round key is xored in while the counter block is being built, so the loop
            // below starts at round 1.
            b[v] = _mm256_xor_si256(_mm256_or_si256(base, _mm256_shuffle_epi8(ctr, swap_counter)), k0);
            ctr = _mm256_add_epi32(ctr, two);
        }
        for (int i = 1; i < rounds; ++i) {
            const __m256i k =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i)));
            for (int v = 0; v < 8; ++v)
                b[v] = _mm256_aesenc_epi128(b[v], k);
        }
        const __m256i last =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * rounds)));
        unsigned char* at = data + 16 * done;
        for (int v = 0; v < 8; ++v) {
            auto* slot = reinterpret_cast<__m256i*>(at + 32 * v);
            _mm256_storeu_si256(slot, _mm256_xor_si256(_mm256_aesenclast_epi128(b[v], last), _mm256_loadu_si256(slot)));
        }
    }
    // The full-width add brings in the carry that the lanes could not: after a run that used up
    // the room, it moves into the upper bits here.
    c.advance_by(done);
    return done;
}
#undef QOR_AES_VAES_TARGET

QOR_AES_TARGET void counter_keystream_ni(const aes_optimized2& cipher, unsigned char* counter, int width,
                                         unsigned char* data, size_t count) noexcept
{
    const round_keys_ni keys(cipher);
    counter_value c(counter, width);
    __m128i b[8];
    // Relies on the kernel values being ordered by capability; the 512-bit kind takes the 256-bit
    // path here too.
    if (hidden::aes_kernels_taken() >= hidden::aes_kernels::vaes256) {
        const size_t done = counter_keystream_vaes(cipher, c, data, count);
        data += 16 * done;
        // More than 15 blocks may remain when the run stopped at a wrap of the low word. The loops
        // below step the counter with its full carry.
        count -= done;
    }
    auto* p = reinterpret_cast<__m128i*>(data);
    for (; count >= 8; count -= 8, p += 8) {
        for (int j = 0; j < 8; ++j) {
            b[j] = counter_block(c);
            c.advance();
        }
        encrypt_ni<8>(keys, b);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(p + j, _mm_xor_si128(b[j], _mm_loadu_si128(p + j)));
    }
    for (; count != 0; --count, ++p) {
        b[0] = counter_block(c);
        c.advance();
        encrypt_ni<1>(keys, b);
        _mm_storeu_si128(p, _mm_xor_si128(b[0], _mm_loadu_si128(p)));
    }
    // The stored counter is that of the first unused block, so the next call neither repeats nor
    // skips one.
    c.store(counter);
    hidden::wipe(&c, sizeof c);
}

// SubWord through the AES instruction: with the word in every column, ShiftRows moves nothing and a zero
// round key adds nothing, so column 0 is the word with each byte through the S-box, read with no index.
QOR_AES_TARGET uint32_t sub_word_ni(uint32_t w) noexcept
{
    return uint32_t(_mm_cvtsi128_si32(_mm_aesenclast_si128(_mm_set1_epi32(int(w)), _mm_setzero_si128())));
}

// InvMixColumns of `count` round keys of big-endian words, by the instruction rather than the tables.
QOR_AES_TARGET void inverse_mix_columns_ni(uint32_t* words, int count) noexcept
{
    // The aligned load and store below fault on an address that is not a multiple of 16.
    alignas(16) unsigned char bytes[16];
    for (int r = 0; r < count; ++r, words += 4) {
        for (int w = 0; w < 4; ++w)
            store_be<uint32_t>(bytes + 4 * w, words[w]);
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                        _mm_aesimc_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes))));
        for (int w = 0; w < 4; ++w)
            words[w] = load_be<uint32_t>(bytes + 4 * w);
    }
    hidden::wipe(bytes, sizeof bytes);
}
} // namespace

// All four features are needed together, so a processor with AES but without PCLMUL still gets the
// table code. Beyond that, the widest kind is tested first.
hidden::aes_kernels hidden::aes_kernels_taken() noexcept
{
    const cpu_features& cpu = processor_features();
    if (!(cpu.aes && cpu.pclmul && cpu.sse41 && cpu.ssse3))
        return aes_kernels::portable;
    return cpu.avx512_aes ? aes_kernels::vaes512 : cpu.vaes ? aes_kernels::vaes256 : aes_kernels::ni;
}

// Fills the schedule in the standard's order, first round key first. m_key_words and m_round_count
// must be set beforehand, as they fix its length: a 16-byte key has 4 words and 10 rounds, which
// makes 44 words.
void aes_optimized2::expand_key(array_const_ref<unsigned char> key) noexcept
{
    const int total = 4 * (m_round_count + 1);
    // The instruction reads the S-box without a secret index; the table code is the fallback.
    uint32_t (*const substitute)(uint32_t) noexcept = hidden::aes_acceleration_enabled() ? sub_word_ni : sub_word;
    for (int i = 0; i < m_key_words; ++i)
        m_round_keys[i] = load_be<uint32_t>(key.data() + 4 * i);
    for (int i = m_key_words; i < total; ++i) {
        uint32_t w = m_round_keys[i - 1];
        // Rotating right by 24 moves the top byte to the bottom, which is RotWord. The constant's
        // index starts at 0 with the first derived word. Only 32-byte keys, of 8 words, take the
        // second branch, for instance at word 12.
        if (i % m_key_words == 0)
            w = substitute(ror(w, 24)) ^ table.round_constants[i / m_key_words - 1];
        else if (m_key_words > 6 && i % m_key_words == 4)
            w = substitute(w);
        m_round_keys[i] = m_round_keys[i - m_key_words] ^ w;
    }
}

// Round key i of the walk from the top of the schedule, each word's bytes in memory order.
void aes_optimized2::set_instruction_keys() noexcept
{
    // With 10 rounds, row 0 comes from words 40 to 43 and row 10 from words 0 to 3. Both key
    // setters run this last, once the word schedule is final.
    for (int i = 0; i <= m_round_count; ++i)
        for (int w = 0; w < 4; ++w)
            store_be<uint32_t>(m_instruction_keys[i] + 4 * w, m_round_keys[4 * (m_round_count - i) + w]);
}

// The key must be 16, 24 or 32 bytes, giving 10, 12 or 14 rounds. The clearing comes first because
// it also zeroes the two counts that the expansion reads.
void aes_optimized2::set_encryption_key(array_const_ref<unsigned char> key) noexcept
{
    clear();
    m_key_words = key.size() / 4;
    m_round_count = m_key_words + 6;
    expand_key(key);
    // Reverses the order of the round keys but not the words within one, because encrypt_portable
    // starts from the end. With 10 rounds, key 5 stays in place.
    for (int i = 0, j = m_round_count; i < j; ++i, --j)
        for (int w = 0; w < 4; ++w) {
            const uint32_t held = m_round_keys[4 * i + w];
            m_round_keys[4 * i + w] = m_round_keys[4 * j + w];
            m_round_keys[4 * j + w] = held;
        }
    set_instruction_keys();
}

// The expanded order is kept as it is: decryption starts with the last round key, and that is
// already where the walk begins.
void aes_optimized2::set_decryption_key(array_const_ref<unsigned char> key) noexcept
{
    clear();
    m_key_words = key.size() / 4;
    m_round_count = m_key_words + 6;
    expand_key(key);
    if (hidden::aes_acceleration_enabled()) {
        // The first and last round keys are only xored in, with no mixing around them, so they are
        // left out.
        inverse_mix_columns_ni(m_round_keys + 4, m_round_count - 1);
        set_instruction_keys();
        return;
    }
    const uint32_t* const T = table.decrypt;
    const unsigned char* const S = table.sbox;
    // The decrypt table undoes an S-box step before it mixes, so going through the S-box first
    // cancels that and leaves InvMixColumns alone. With 10 rounds this covers words 39 down to 4.
    for (int i = 4 * (m_round_count - 1) + 3; i >= 4; --i) {
        const uint32_t w = m_round_keys[i];
        m_round_keys[i] =
            T[S[w >> 24]] ^ ror(T[S[(w >> 16) & 255]], 8) ^ ror(T[S[(w >> 8) & 255]], 16) ^ ror(T[S[w & 255]], 24);
    }
    set_instruction_keys();
}

// The block must hold 16 bytes, and the cipher must be keyed for encryption.
void aes_optimized2::encrypt_block_in_place(array_ref<unsigned char> block) const noexcept
{
    hidden::aes_encrypt_blocks(*this, block.data(), 1);
}

void aes_optimized2::decrypt_block_in_place(array_ref<unsigned char> block) const noexcept
{
    hidden::aes_decrypt_blocks(*this, block.data(), 1);
}

void aes_optimized2::encrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept
{
    // Encryption then runs on the output alone, so the input stays unchanged unless both are the
    // same buffer. Buffers that overlap only in part are not allowed, as memcpy requires. The
    // length comes from the output, so the input must hold as many bytes.
    if (output.data() != input.data())
        std::memcpy(output.data(), input.data(), size_t(output.size() < 16 ? output.size() : 16));
    encrypt_block_in_place(output);
}

void aes_optimized2::decrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept
{
    if (output.data() != input.data())
        std::memcpy(output.data(), input.data(), size_t(output.size() < 16 ? output.size() : 16));
    decrypt_block_in_place(output);
}

// Wipes both copies of the schedule. The counts become 0 as well, so a key must be set again
// before the next block.
void aes_optimized2::clear() noexcept
{
    hidden::wipe(m_round_keys, sizeof m_round_keys);
    hidden::wipe(m_instruction_keys, sizeof m_instruction_keys);
    hidden::wipe(&m_round_count, sizeof m_round_count);
    hidden::wipe(&m_key_words, sizeof m_key_words);
}

// Adds one from the last byte and stops at the first that does not wrap: 00 FF becomes 01 00 and
// returns 0. FF FF becomes 00 00 and returns 1, as does an empty counter.
int increment_big_endian_counter(array_ref<unsigned char> counter) noexcept
{
    for (int32_t i = counter.size() - 1; i >= 0; --i)
        if (++counter[i] != 0)
            return 0;
    return 1;
}

void hidden::aes_encrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept
{
    if (aes_acceleration_enabled())
        return blocks_ni<false>(cipher, blocks, count);
    // Five blocks go as two pairs and a single one.
    for (; count >= 2; count -= 2, blocks += 32)
        encrypt_portable<2>(cipher.round_keys(), cipher.round_count(), blocks);
    if (count != 0)
        encrypt_portable<1>(cipher.round_keys(), cipher.round_count(), blocks);
}

// Needs a cipher keyed by set_decryption_key; the table path takes one block at a time.
void hidden::aes_decrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept
{
    if (aes_acceleration_enabled())
        return blocks_ni<true>(cipher, blocks, count);
    for (; count != 0; --count, blocks += 16)
        decrypt_portable(cipher.round_keys(), cipher.round_count(), blocks);
}

// Enciphers and deciphers alike, since xoring the same keystream twice restores the data; the
// cipher must be keyed for encryption in both cases. The counter is 16 bytes long whatever the
// width, and count is in whole blocks.
void hidden::aes_xor_counter_keystream(const aes_optimized2& cipher, unsigned char* counter, int width,
                                       unsigned char* data, size_t count) noexcept
{
    if (aes_acceleration_enabled())
        return counter_keystream_ni(cipher, counter, width, data, count);
    counter_value c(counter, width);
    unsigned char keystream[32];
    while (count != 0) {
        const size_t blocks = count >= 2 ? 2 : 1;
        for (size_t j = 0; j < blocks; ++j) {
            // The block is stored before the step, so the first keystream block comes from the
            // counter exactly as given.
            c.store(keystream + 16 * j);
            c.advance();
        }
        if (blocks == 2)
            encrypt_portable<2>(cipher.round_keys(), cipher.round_count(), keystream);
        else
            encrypt_portable<1>(cipher.round_keys(), cipher.round_count(), keystream);
        for (size_t i = 0; i < 16 * blocks; ++i)
            data[i] ^= keystream[i];
        data += 16 * blocks;
        count -= blocks;
    }
    c.store(counter);
    // Keystream left on the stack would turn the output back into the input.
    wipe(keystream, sizeof keystream);
    wipe(&c, sizeof c);
}
} // namespace qor
