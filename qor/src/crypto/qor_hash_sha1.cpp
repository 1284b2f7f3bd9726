/*
 * Supplies SHA-1 block compression in a portable form and in one built on the x86 SHA
 * instructions. The traits entry points ask once whether the processor has those instructions and
 * keep the answer for later calls. Portable code unrolls all 80 rounds over a 16-word ring; the
 * instruction version does four rounds at a time and is written for N lanes, so one body serves
 * both a run of blocks for a single state and one block each for two states. Every path takes
 * whole 64-byte blocks and updates the five state words in place; padding is left to the caller.
 */
#include "crypto/qor_hash_sha1.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"

#include <immintrin.h>

namespace qor::hash::sha1
{
namespace
{
// n must be between 1 and 31, because 0 would shift by the full width of the word; 1, 5 and 30 are
// used here.
inline uint32_t rotl(uint32_t x, int n) noexcept
{
    return (x << n) | (x >> (32 - n));
}

// Picks y where x is 1 and z where x is 0, without needing the complement of x.
inline uint32_t f_ch(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return z ^ (x & (y ^ z));
}
inline uint32_t f_parity(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return x ^ y ^ z;
}
// Bitwise majority: z decides only where x and y differ.
inline uint32_t f_maj(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return (x & y) | (z & (x | y));
}

using compress_function = void (*)(uint32_t*, const unsigned char*, size_t) noexcept;

// Both candidates share one signature and give the same result for the same input, so the choice
// affects speed only.
compress_function select_compress() noexcept
{
    return hidden::sha_extensions_available() ? hidden::compress_sha_extensions : hidden::compress_portable;
}
} // namespace

// The schedule lives in a 16-word ring; W0 loads a message word, WX extends the schedule in place.
#define W0(i) (w[i] = byte_order::load_be<uint32_t>(blocks + 4 * (i)))
// Slot i & 15 still holds the word from sixteen rounds back, which is the last input the
// recurrence needs, so it can be overwritten. For i = 16 the slots read are 13, 8, 2 and 0, and
// the result goes to slot 0. Words must therefore be produced in ascending order without gaps.
#define WX(i) (w[(i)&15] = rotl(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1))
// Updates e and b in place; the caller then shifts the names by one place, so the e just computed
// is passed as a in the next round. wi must appear exactly once in the body, because W0 and WX
// assign to the ring, and a second expansion of WX would mix an already replaced word.
#define SHA1_ROUND(f, a, b, c, d, e, k, wi)                                                                            \
    do {                                                                                                               \
        e += rotl(a, 5) + f(b, c, d) + uint32_t(k) + wi;                                                               \
        b = rotl(b, 30);                                                                                               \
    } while (false)
#define CH f_ch
#define PARITY f_parity
#define MAJ f_maj

// state holds five words and blocks must cover count * 64 bytes. With a count of zero the state
// stays unchanged.
void hidden::compress_portable(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    uint32_t w[16];
    for (; count != 0; --count, blocks += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_ROUND(CH, a, b, c, d, e, 0x5A827999, W0(0));
        SHA1_ROUND(CH, e, a, b, c, d, 0x5A827999, W0(1));
        SHA1_ROUND(CH, d, e, a, b, c, 0x5A827999, W0(2));
        SHA1_ROUND(CH, c, d, e, a, b, 0x5A827999, W0(3));
        SHA1_ROUND(CH, b, c, d, e, a, 0x5A827999, W0(4));
        SHA1_ROUND(CH, a, b, c, d, e, 0x5A827999, W0(5));
        SHA1_ROUND(CH, e, a, b, c, d, 0x5A827999, W0(6));
        SHA1_ROUND(CH, d, e, a, b, c, 0x5A827999, W0(7));
        SHA1_ROUND(CH, c, d, e, a, b, 0x5A827999, W0(8));
        SHA1_ROUND(CH, b, c, d, e, a, 0x5A827999, W0(9));
        SHA1_ROUND(CH, a, b, c, d, e, 0x5A827999, W0(10));
        SHA1_ROUND(CH, e, a, b, c, d, 0x5A827999, W0(11));
        SHA1_ROUND(CH, d, e, a, b, c, 0x5A827999, W0(12));
        SHA1_ROUND(CH, c, d, e, a, b, 0x5A827999, W0(13));
        SHA1_ROUND(CH, b, c, d, e, a, 0x5A827999, W0(14));
        SHA1_ROUND(CH, a, b, c, d, e, 0x5A827999, W0(15));
        // The sixteen message words are used up, so from round 16 on each word is derived from the
        // ring just before it is used.
        SHA1_ROUND(CH, e, a, b, c, d, 0x5A827999, WX(16));
        SHA1_ROUND(CH, d, e, a, b, c, 0x5A827999, WX(17));
        SHA1_ROUND(CH, c, d, e, a, b, 0x5A827999, WX(18));
        SHA1_ROUND(CH, b, c, d, e, a, 0x5A827999, WX(19));
        // The mixing function and constant change every 20 rounds; PARITY serves twice, with a
        // different constant each time.
        SHA1_ROUND(PARITY, a, b, c, d, e, 0x6ED9EBA1, WX(20));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0x6ED9EBA1, WX(21));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0x6ED9EBA1, WX(22));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0x6ED9EBA1, WX(23));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0x6ED9EBA1, WX(24));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0x6ED9EBA1, WX(25));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0x6ED9EBA1, WX(26));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0x6ED9EBA1, WX(27));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0x6ED9EBA1, WX(28));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0x6ED9EBA1, WX(29));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0x6ED9EBA1, WX(30));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0x6ED9EBA1, WX(31));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0x6ED9EBA1, WX(32));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0x6ED9EBA1, WX(33));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0x6ED9EBA1, WX(34));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0x6ED9EBA1, WX(35));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0x6ED9EBA1, WX(36));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0x6ED9EBA1, WX(37));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0x6ED9EBA1, WX(38));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0x6ED9EBA1, WX(39));
        SHA1_ROUND(MAJ, a, b, c, d, e, 0x8F1BBCDC, WX(40));
        SHA1_ROUND(MAJ, e, a, b, c, d, 0x8F1BBCDC, WX(41));
        SHA1_ROUND(MAJ, d, e, a, b, c, 0x8F1BBCDC, WX(42));
        SHA1_ROUND(MAJ, c, d, e, a, b, 0x8F1BBCDC, WX(43));
        SHA1_ROUND(MAJ, b, c, d, e, a, 0x8F1BBCDC, WX(44));
        SHA1_ROUND(MAJ, a, b, c, d, e, 0x8F1BBCDC, WX(45));
        SHA1_ROUND(MAJ, e, a, b, c, d, 0x8F1BBCDC, WX(46));
        SHA1_ROUND(MAJ, d, e, a, b, c, 0x8F1BBCDC, WX(47));
        SHA1_ROUND(MAJ, c, d, e, a, b, 0x8F1BBCDC, WX(48));
        SHA1_ROUND(MAJ, b, c, d, e, a, 0x8F1BBCDC, WX(49));
        SHA1_ROUND(MAJ, a, b, c, d, e, 0x8F1BBCDC, WX(50));
        SHA1_ROUND(MAJ, e, a, b, c, d, 0x8F1BBCDC, WX(51));
        SHA1_ROUND(MAJ, d, e, a, b, c, 0x8F1BBCDC, WX(52));
        SHA1_ROUND(MAJ, c, d, e, a, b, 0x8F1BBCDC, WX(53));
        SHA1_ROUND(MAJ, b, c, d, e, a, 0x8F1BBCDC, WX(54));
        SHA1_ROUND(MAJ, a, b, c, d, e, 0x8F1BBCDC, WX(55));
        SHA1_ROUND(MAJ, e, a, b, c, d, 0x8F1BBCDC, WX(56));
        SHA1_ROUND(MAJ, d, e, a, b, c, 0x8F1BBCDC, WX(57));
        SHA1_ROUND(MAJ, c, d, e, a, b, 0x8F1BBCDC, WX(58));
        SHA1_ROUND(MAJ, b, c, d, e, a, 0x8F1BBCDC, WX(59));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0xCA62C1D6, WX(60));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0xCA62C1D6, WX(61));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0xCA62C1D6, WX(62));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0xCA62C1D6, WX(63));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0xCA62C1D6, WX(64));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0xCA62C1D6, WX(65));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0xCA62C1D6, WX(66));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0xCA62C1D6, WX(67));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0xCA62C1D6, WX(68));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0xCA62C1D6, WX(69));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0xCA62C1D6, WX(70));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0xCA62C1D6, WX(71));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0xCA62C1D6, WX(72));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0xCA62C1D6, WX(73));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0xCA62C1D6, WX(74));
        SHA1_ROUND(PARITY, a, b, c, d, e, 0xCA62C1D6, WX(75));
        SHA1_ROUND(PARITY, e, a, b, c, d, 0xCA62C1D6, WX(76));
        SHA1_ROUND(PARITY, d, e, a, b, c, 0xCA62C1D6, WX(77));
        SHA1_ROUND(PARITY, c, d, e, a, b, 0xCA62C1D6, WX(78));
        SHA1_ROUND(PARITY, b, c, d, e, a, 0xCA62C1D6, WX(79));
        // 80 rounds are a multiple of five, so the rotated names have returned to their starting
        // roles and each adds to its own state word.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    // The ring ends up holding words derived from the last block; its sixteen 32-bit words make
    // exactly 64 bytes.
    qor::hidden::wipe_64_bytes(w);
}

#undef W0
#undef WX
#undef SHA1_ROUND
#undef CH
#undef PARITY
#undef MAJ

namespace
{
// Applies the single statement that follows to every lane, with l as the lane index. N is a
// template constant, so for one lane the loop is a single pass.
#define LANES for (size_t l = 0; l < N; ++l)

// One block of each of N independent messages: the lanes' steps are interleaved, so that one lane's rounds run
// while another's wait on their latency.
// The chaining values the block started from are added back from `states` at the end rather than kept aside:
// two lanes' working registers alone fill the sixteen there are.
template <size_t N>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha_rounds(__m128i (&abcd)[N], __m128i (&e0)[N],
                                                                            const unsigned char* const (&blocks)[N],
                                                                            const uint32_t* const (&states)[N])
{
    // Reverses all sixteen bytes of a load. That turns the big-endian message words into native
    // ones and puts the first word in the top lane, the order the SHA instructions expect.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i m0[N], m1[N], m2[N], m3[N], e1[N];
    LANES m0[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 0)), mask);
    // Only the first group adds E directly: it comes straight from the state and sits in the top
    // lane, beside the first message word. Later groups get E through _mm_sha1nexte_epu32.
    LANES e0[l] = _mm_add_epi32(e0[l], m0[l]);
    // Keeps the working words from before these four rounds. Their A, rotated left by 30, is the E
    // of the next group, so e0 and e1 take turns: one feeds the current group while the other
    // remembers A for the following one.
    LANES e1[l] = abcd[l];
    // Does four rounds. The last argument, 0 to 3, selects the function and constant for rounds
    // 0-19, 20-39, 40-59 and 60-79, so each value appears in five consecutive groups.
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 0);
    LANES m1[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 16)), mask);
    // Rotates the saved A by 30 and adds it to the top word of m1, giving the message-plus-E input
    // of rounds 4 to 7.
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m1[l]);
    LANES e0[l] = abcd[l];
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 0);
    // First of three steps that turn m0 from words 0-3 into words 16-19: this one XORs each word
    // with the one two places later, the i-16 and i-14 terms.
    LANES m0[l] = _mm_sha1msg1_epu32(m0[l], m1[l]);
    LANES m2[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 32)), mask);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m2[l]);
    LANES e1[l] = abcd[l];
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 0);
    LANES m1[l] = _mm_sha1msg1_epu32(m1[l], m2[l]);
    // Second step, the i-8 term: words 8-11 are XORed in.
    LANES m0[l] = _mm_xor_si128(m0[l], m2[l]);
    LANES m3[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 48)), mask);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m3[l]);
    LANES e0[l] = abcd[l];
    // Last step: brings in the i-3 term and rotates by 1. Word 19 depends on word 16, which is new
    // in this same group, and the instruction resolves that itself. m0 now holds words 16-19. The
    // four registers go through these steps in turn, each staggered by one group, so the order of
    // these lines follows from the data they need.
    LANES m0[l] = _mm_sha1msg2_epu32(m0[l], m3[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 0);
    LANES m2[l] = _mm_sha1msg1_epu32(m2[l], m3[l]);
    LANES m1[l] = _mm_xor_si128(m1[l], m3[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m0[l]);
    LANES e1[l] = abcd[l];
    LANES m1[l] = _mm_sha1msg2_epu32(m1[l], m0[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 0);
    LANES m3[l] = _mm_sha1msg1_epu32(m3[l], m0[l]);
    LANES m2[l] = _mm_xor_si128(m2[l], m0[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m1[l]);
    LANES e0[l] = abcd[l];
    LANES m2[l] = _mm_sha1msg2_epu32(m2[l], m1[l]);
    // Rounds 20-23, using words 20-23, which were finished in m1 shortly before.
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 1);
    LANES m0[l] = _mm_sha1msg1_epu32(m0[l], m1[l]);
    LANES m3[l] = _mm_xor_si128(m3[l], m1[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m2[l]);
    LANES e1[l] = abcd[l];
    LANES m3[l] = _mm_sha1msg2_epu32(m3[l], m2[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 1);
    LANES m1[l] = _mm_sha1msg1_epu32(m1[l], m2[l]);
    LANES m0[l] = _mm_xor_si128(m0[l], m2[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m3[l]);
    LANES e0[l] = abcd[l];
    LANES m0[l] = _mm_sha1msg2_epu32(m0[l], m3[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 1);
    LANES m2[l] = _mm_sha1msg1_epu32(m2[l], m3[l]);
    LANES m1[l] = _mm_xor_si128(m1[l], m3[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m0[l]);
    LANES e1[l] = abcd[l];
    LANES m1[l] = _mm_sha1msg2_epu32(m1[l], m0[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 1);
    LANES m3[l] = _mm_sha1msg1_epu32(m3[l], m0[l]);
    LANES m2[l] = _mm_xor_si128(m2[l], m0[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m1[l]);
    LANES e0[l] = abcd[l];
    LANES m2[l] = _mm_sha1msg2_epu32(m2[l], m1[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 1);
    LANES m0[l] = _mm_sha1msg1_epu32(m0[l], m1[l]);
    LANES m3[l] = _mm_xor_si128(m3[l], m1[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m2[l]);
    LANES e1[l] = abcd[l];
    LANES m3[l] = _mm_sha1msg2_epu32(m3[l], m2[l]);
    // Rounds 40-43 start the majority phase; the schedule steps keep the same pattern across the
    // change.
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 2);
    LANES m1[l] = _mm_sha1msg1_epu32(m1[l], m2[l]);
    LANES m0[l] = _mm_xor_si128(m0[l], m2[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m3[l]);
    LANES e0[l] = abcd[l];
    LANES m0[l] = _mm_sha1msg2_epu32(m0[l], m3[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 2);
    LANES m2[l] = _mm_sha1msg1_epu32(m2[l], m3[l]);
    LANES m1[l] = _mm_xor_si128(m1[l], m3[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m0[l]);
    LANES e1[l] = abcd[l];
    LANES m1[l] = _mm_sha1msg2_epu32(m1[l], m0[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 2);
    LANES m3[l] = _mm_sha1msg1_epu32(m3[l], m0[l]);
    LANES m2[l] = _mm_xor_si128(m2[l], m0[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m1[l]);
    LANES e0[l] = abcd[l];
    LANES m2[l] = _mm_sha1msg2_epu32(m2[l], m1[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 2);
    LANES m0[l] = _mm_sha1msg1_epu32(m0[l], m1[l]);
    LANES m3[l] = _mm_xor_si128(m3[l], m1[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m2[l]);
    LANES e1[l] = abcd[l];
    LANES m3[l] = _mm_sha1msg2_epu32(m3[l], m2[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 2);
    LANES m1[l] = _mm_sha1msg1_epu32(m1[l], m2[l]);
    LANES m0[l] = _mm_xor_si128(m0[l], m2[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m3[l]);
    LANES e0[l] = abcd[l];
    LANES m0[l] = _mm_sha1msg2_epu32(m0[l], m3[l]);
    // Rounds 60-63, the first of the last five groups.
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 3);
    LANES m2[l] = _mm_sha1msg1_epu32(m2[l], m3[l]);
    LANES m1[l] = _mm_xor_si128(m1[l], m3[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m0[l]);
    LANES e1[l] = abcd[l];
    LANES m1[l] = _mm_sha1msg2_epu32(m1[l], m0[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 3);
    LANES m3[l] = _mm_sha1msg1_epu32(m3[l], m0[l]);
    LANES m2[l] = _mm_xor_si128(m2[l], m0[l]);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m1[l]);
    LANES e0[l] = abcd[l];
    LANES m2[l] = _mm_sha1msg2_epu32(m2[l], m1[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 3);
    // No first schedule step for m0 goes with this group any more: m3 is about to become words
    // 76-79, the last ones needed, so the remaining lines only finish what is in progress.
    LANES m3[l] = _mm_xor_si128(m3[l], m1[l]);
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], m2[l]);
    LANES e1[l] = abcd[l];
    LANES m3[l] = _mm_sha1msg2_epu32(m3[l], m2[l]);
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 3);
    LANES e1[l] = _mm_sha1nexte_epu32(e1[l], m3[l]);
    LANES e0[l] = abcd[l];
    LANES abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e1[l], 3);
    // e0 holds the words from before the last four rounds, so its rotated A is the final E. Adding
    // the old fifth state word in the top lane completes the new one; the lower lanes stay zero,
    // as load_state also leaves them, ready for another block.
    LANES e0[l] = _mm_sha1nexte_epu32(e0[l], _mm_set_epi32(int(states[l][4]), 0, 0, 0));
    // Reads the starting values from memory, so the caller must not have stored anything to
    // states[l] since the block began. 0x1B reverses the four words to match the register order.
    LANES abcd[l] =
        _mm_add_epi32(abcd[l], _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[l])), 0x1B));
}

#undef LANES

// Puts state[0] in the top lane of abcd and state[4] in the top lane of e0. Being always_inline
// with a target attribute, it can be used only from functions built for the same instruction sets.
__attribute__((target("sha,sse4.1"), always_inline)) inline void load_state(const uint32_t* state, __m128i& abcd,
                                                                            __m128i& e0)
{
    abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
}

// Undoes load_state: the same reversal restores memory order, and the fifth word is taken from
// lane 3, the top one.
__attribute__((target("sha,sse4.1"), always_inline)) inline void store_state(uint32_t* state, __m128i abcd, __m128i e0)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
} // namespace

// Must run only where sha_extensions_available() is true; elsewhere the processor would meet
// instructions it lacks. Blocks are chained one after another through a single lane.
__attribute__((target("sha,sse4.1"))) void hidden::compress_sha_extensions(uint32_t* state, const unsigned char* blocks,
                                                                           size_t count) noexcept
{
    __m128i abcd[1], e0[1];
    load_state(state, abcd[0], e0[0]);
    const uint32_t* const states[1] = {state};
    for (; count != 0; --count, blocks += 64) {
        const unsigned char* const block[1] = {blocks};
        sha_rounds<1>(abcd, e0, block, states);
        // Storing inside the loop is required, not just tidy: sha_rounds adds the chaining values
        // back from state, so memory has to match the registers before the next block starts. The
        // registers carry over, and no reload is needed.
        store_state(state, abcd[0], e0[0]);
    }
}

// Advances two unrelated states by one block each, under the same processor requirement as the
// single version. The states must be separate arrays: both are loaded before either is stored, so
// with a shared one the second store would replace the first result.
__attribute__((target("sha,sse4.1"))) void
hidden::compress_two_sha_extensions(uint32_t* first, const unsigned char* first_block, uint32_t* second,
                                    const unsigned char* second_block) noexcept
{
    __m128i abcd[2], e0[2];
    load_state(first, abcd[0], e0[0]);
    load_state(second, abcd[1], e0[1]);
    const unsigned char* const blocks[2] = {first_block, second_block};
    const uint32_t* const states[2] = {first, second};
    sha_rounds<2>(abcd, e0, blocks, states);
    // Both stores wait until the rounds are over, since sha_rounds reads the old values through
    // states at its very end.
    store_state(first, abcd[0], e0[0]);
    store_state(second, abcd[1], e0[1]);
}

// Both flags are checked because the functions above are compiled for both sets; reading the fifth
// word back with _mm_extract_epi32, for one, is an SSE4.1 instruction.
bool hidden::sha_extensions_available() noexcept
{
    // Spelled out from qor, because plain hidden in this namespace means the sha1 one.
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.sha && cpu.sse41;
}

void traits::compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    // Initialised on the first call, and by the language rules only once even if several threads
    // arrive together; later calls just go through the pointer.
    static const compress_function chosen = select_compress();
    chosen(state, blocks, count);
}

// Gives the same results on either path as long as first and second are distinct states. With the
// same state passed twice, the portable path would chain the two blocks while the other would keep
// only the second result.
void traits::compress_two(uint32_t* first, const unsigned char* first_block, uint32_t* second,
                          const unsigned char* second_block) noexcept
{
    static const bool side_by_side = hidden::sha_extensions_available();
    if (side_by_side) {
        hidden::compress_two_sha_extensions(first, first_block, second, second_block);
    } else {
        // Without the instructions the two blocks are simply compressed in turn, one block per
        // call.
        hidden::compress_portable(first, first_block, 1);
        hidden::compress_portable(second, second_block, 1);
    }
}
} // namespace qor::hash::sha1
