/*
 * Folds whole message blocks into a SHA-2 chaining state: 64-byte blocks into eight 32-bit words,
 * and 128-byte blocks into eight 64-bit words. Each width has a portable routine and one built on
 * CPU instructions, and the two must leave the same state for the same input, since which one runs
 * depends on the machine. The entry points compress_256 and sha512's compress choose a routine on
 * their first call and keep the pointer for later ones. Nothing here pads a message or turns the
 * state into digest bytes; the caller owns the state, passes it in and finds it updated in place.
 * Beyond the two chosen pointers, the routines share only the constant tables.
 */
#include "crypto/qor_hash_sha2.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"

#include <immintrin.h>

namespace qor::hash
{
namespace
{
// One constant per round, read singly by the portable rounds and four at a time by the SHA
// extension path, so the order must stay exactly as it is. Both paths share the table, so a wrong
// entry would make both wrong in the same way and comparing them would not show it.
alignas(16) constexpr uint32_t sha256_k[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// Round constants for the 80 rounds of the 64-bit variant. The upper halves of the first 64
// entries equal sha256_k, which gives a quick check after an edit. The table has no 16-byte
// alignment of its own, so the vector code must read it with unaligned loads.
constexpr uint64_t sha512_k[80] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL, 0x3956C25BF348B538ULL,
    0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL, 0xD807AA98A3030242ULL, 0x12835B0145706FBEULL,
    0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL, 0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL,
    0xC19BF174CF692694ULL, 0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL, 0x983E5152EE66DFABULL,
    0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL, 0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL,
    0x06CA6351E003826FULL, 0x142929670A0E6E70ULL, 0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL,
    0x53380D139D95B3DFULL, 0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL, 0xD192E819D6EF5218ULL,
    0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL, 0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL,
    0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL, 0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL,
    0x682E6FF3D6B2B8A3ULL, 0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL, 0xCA273ECEEA26619CULL,
    0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL, 0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL,
    0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL, 0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL,
    0x431D67C49C100D4CULL, 0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};

// n must lie in 1 to 31, because n = 0 would shift left by the full width of 32, which is
// undefined. The callers pass constants from 2 to 25. For example, rotr32(1, 7) moves the lowest
// bit round to bit 25 and gives 0x02000000.
inline uint32_t rotr32(uint32_t x, int n) noexcept
{
    return (x >> n) | (x << (32 - n));
}

// The 64-bit counterpart, with n in 1 to 63 for the same reason; the amounts used here run from 1
// to 61.
inline uint64_t rotr64(uint64_t x, int n) noexcept
{
    return (x >> n) | (x << (64 - n));
}

// Picks bit by bit: where x has a 1 the result takes y's bit, elsewhere z's. With x = 1100, y =
// 1010 and z = 0110, y ^ z is 1100, the mask keeps 1100, and the last xor gives 1010. This form
// needs three operations and no complement of x.
template <typename T>
inline T f_ch(T x, T y, T z) noexcept
{
    return z ^ (x & (y ^ z));
}

// Each result bit is the value held by at least two of the three inputs. If x and y are both 1 the
// first term settles it; if only one of them is 1, z decides. For bits 1, 0, 1 the first term is 0
// and the second is 1, giving 1.
template <typename T>
inline T f_maj(T x, T y, T z) noexcept
{
    return (x & y) | (z & (x | y));
}

using compress_function = void (*)(uint32_t*, const unsigned char*, size_t) noexcept;

// Returns a pointer to one of two routines with the same signature and the same result. The
// availability test has to come first, because the extension routine contains instructions that
// fault on a CPU without them.
compress_function select_compress_256() noexcept
{
    return sha256::hidden::sha_extensions_available() ? sha256::hidden::compress_sha_extensions
                                                      : sha256::hidden::compress_portable;
}
} // namespace

// The schedule lives in a 16-word ring; W0 loads a message word, WX extends the schedule in place.
#define W0(i) (w[i] = byte_order::load_be<uint32_t>(blocks + 4 * (i)))
// Before the addition, slot i & 15 still holds word i - 16, so += supplies that term of the
// recurrence without a separate read. WX(16) updates slot 0 from slots 14, 9 and 1, which hold
// words 14, 9 and 1. The words must be produced in rising order, each exactly once, or a slot
// would hold the wrong generation.
#define WX(i)                                                                                                          \
    (w[(i)&15] += (rotr32(w[((i)-2) & 15], 17) ^ rotr32(w[((i)-2) & 15], 19) ^ (w[((i)-2) & 15] >> 10)) +              \
                  w[((i)-7) & 15] +                                                                                    \
                  (rotr32(w[((i)-15) & 15], 7) ^ rotr32(w[((i)-15) & 15], 18) ^ (w[((i)-15) & 15] >> 3)))
// Only d and h are written; the other six values change role when the next call passes the names
// shifted by one place. The old h must go into t1 before h is overwritten. wi is expanded exactly
// once, which matters because W0 and WX write to the ring as a side effect; a second use would
// advance the schedule twice. Sums wrap modulo 2^32, as the algorithm requires.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                                                    \
    do {                                                                                                               \
        const uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + f_ch(e, f, g) + sha256_k[i] + wi;     \
        d += t1;                                                                                                       \
        h = t1 + (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + f_maj(a, b, c);                                      \
    } while (false)

// Reads count * 64 bytes from blocks and updates the eight state words after each block, so block
// n + 1 starts from the result of block n. A count of 0 leaves the state as it was.
void sha256::hidden::compress_portable(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    // Sixteen words are enough for all 64 rounds, because a schedule word depends on nothing older
    // than the word 16 places before it.
    uint32_t w[16];
    for (; count != 0; --count, blocks += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Rounds 0 to 15 take the message words themselves, read as big-endian. Each line passes
        // the working variables rotated by one place instead of moving eight values: the h written
        // here is passed as a on the next line, and the d written here as e.
        SHA256_ROUND(a, b, c, d, e, f, g, h, 0, W0(0));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 1, W0(1));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 2, W0(2));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 3, W0(3));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 4, W0(4));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 5, W0(5));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 6, W0(6));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 7, W0(7));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 8, W0(8));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 9, W0(9));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 10, W0(10));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 11, W0(11));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 12, W0(12));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 13, W0(13));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 14, W0(14));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 15, W0(15));
        // From here the message block is no longer read; each word is derived from the ring. The
        // names are back in their first order, as they are every eight rounds, so round numbers
        // that are multiples of 8 start with a.
        SHA256_ROUND(a, b, c, d, e, f, g, h, 16, WX(16));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 17, WX(17));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 18, WX(18));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 19, WX(19));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 20, WX(20));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 21, WX(21));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 22, WX(22));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 23, WX(23));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 24, WX(24));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 25, WX(25));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 26, WX(26));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 27, WX(27));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 28, WX(28));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 29, WX(29));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 30, WX(30));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 31, WX(31));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 32, WX(32));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 33, WX(33));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 34, WX(34));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 35, WX(35));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 36, WX(36));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 37, WX(37));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 38, WX(38));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 39, WX(39));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 40, WX(40));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 41, WX(41));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 42, WX(42));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 43, WX(43));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 44, WX(44));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 45, WX(45));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 46, WX(46));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 47, WX(47));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 48, WX(48));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 49, WX(49));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 50, WX(50));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 51, WX(51));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 52, WX(52));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 53, WX(53));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 54, WX(54));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 55, WX(55));
        SHA256_ROUND(a, b, c, d, e, f, g, h, 56, WX(56));
        SHA256_ROUND(h, a, b, c, d, e, f, g, 57, WX(57));
        SHA256_ROUND(g, h, a, b, c, d, e, f, 58, WX(58));
        SHA256_ROUND(f, g, h, a, b, c, d, e, 59, WX(59));
        SHA256_ROUND(e, f, g, h, a, b, c, d, 60, WX(60));
        SHA256_ROUND(d, e, f, g, h, a, b, c, 61, WX(61));
        SHA256_ROUND(c, d, e, f, g, h, a, b, 62, WX(62));
        SHA256_ROUND(b, c, d, e, f, g, h, a, 63, WX(63));
        // The result is added to the state the block started from, not stored over it. The names
        // line up with the state indexes because 64 rounds are a whole number of eight-round
        // turns.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // The ring still holds schedule words derived from the last block. It is 16 words of 4 bytes,
    // exactly 64 bytes, so a change in its size would need a different call here. One call after
    // the loop is enough, since each block overwrites all 16 slots.
    qor::hidden::wipe_64_bytes(w);
}

#undef W0
#undef WX
#undef SHA256_ROUND

// The target attribute lets this one function use the SHA and SSE4.1 instructions while the rest
// is built for a plainer CPU. It must therefore be called only when sha_extensions_available()
// holds. Four rounds are done per group of lines, and the state stays in the instruction's own
// layout between blocks, so the reordering is paid once per call.
__attribute__((target("sha,sse4.1"))) void
sha256::hidden::compress_sha_extensions(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    // Reverses the bytes within each 32-bit lane, since message words are big-endian and the lanes
    // are little-endian. Message bytes 01 02 03 04 become the lane value 0x01020304.
    const __m128i mask = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    // The rounds instruction wants the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    // Lanes are listed from low to high in these notes. tmp now holds b, a, d, c, and this line
    // gives h, g, f, e.
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // Takes the upper half of state1 and the lower half of tmp, giving f, e, b, a, which is ABEF
    // read from the high lane down. It has to run before the next line, which overwrites state1.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    // Keeps h, g in the low half and takes d, c from tmp for the high half, giving CDGH read from
    // the high lane down.
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; count != 0; --count, blocks += 64) {
        __m128i m0, m1, m2, m3, msg;
        // Both halves are kept because the rounds overwrite them and the block's input state has
        // to be added back at the end.
        const __m128i abef_save = state0;
        const __m128i cdgh_save = state1;
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 0)), mask);
        // msg holds four message words with their round constants already added, the form in which
        // the rounds instruction takes them.
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 0)));
        // Does two rounds with the two low lanes of msg and returns the new ABEF. The old ABEF is
        // by definition the new CDGH, so state0 needs no update; the two variables simply swap
        // roles.
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        // Brings the two high lanes down for the next two rounds. After the second rounds
        // instruction, state0 is ABEF again and state1 CDGH, so each group of four rounds starts
        // with the same roles.
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), mask);
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 4)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // First part of the schedule: adds to each word i - 16 in m0 the small sigma of word i -
        // 15. The lanes become word 0 plus sigma of word 1, up to word 3 plus sigma of word 4,
        // which is why m1 must be loaded first. m0 no longer holds message words after this, and
        // rounds 0 to 3 have already used them.
        m0 = _mm_sha256msg1_epu32(m0, m1);
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), mask);
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 8)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), mask);
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 12)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        // Words i - 7 for the next four: shifting the pair m3, m2 down by one lane gives words 9,
        // 10, 11 and 12, needed for words 16 to 19.
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        // Finishes words 16 to 19 by adding the large-shift sigma of word i - 2. Words 16 and 17
        // use words 14 and 15 from m3; words 18 and 19 depend on 16 and 17, which the instruction
        // works out internally. m0 must already contain the other three terms.
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // Starts the later replacement of m2. It must stay below the alignr above, which still
        // needs the unmodified words 9 to 11 from m2.
        m2 = _mm_sha256msg1_epu32(m2, m3);
        // From here each group has the same pattern with the four registers rotated by one: use
        // the newest four words, finish the next four, and begin the four that follow two groups
        // later. This group runs rounds 16 to 19 and finishes words 20 to 23 in m1.
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 16)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 20)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 24)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 28)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 32)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 36)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 40)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 44)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 48)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // The last use of msg1: it begins words 60 to 63. The groups below leave this step out
        // because no words past 63 are needed.
        m3 = _mm_sha256msg1_epu32(m3, m0);
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 52)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 56)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // Rounds 60 to 63 only consume words; the schedule was completed in the group above.
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 60)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // Adds the block's input state lane by lane. This works in the ABEF and CDGH layout
        // because the saved copies have the same layout.
        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }
    // Undoes the reordering done on entry. This gives a, b, e, f in tmp, and the next line gives
    // g, h, c, d in state1.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    // Joins a, b with c, d for the first four state words. The line below joins e, f with g, h for
    // the other four and must come second, because it overwrites state1.
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// Both flags are needed because compress_sha_extensions is compiled for both instruction sets: it
// uses SHA rounds as well as the SSE4.1 blend.
bool sha256::hidden::sha_extensions_available() noexcept
{
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.sha && cpu.sse41;
}

// Forwards to the chosen routine, so callers need no CPU check of their own. The contract is that
// of both routines: eight state words, and count whole blocks of 64 bytes.
void sha2::hidden::compress_256(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    // The selection runs on the first call only, and the language makes this initialisation safe
    // when several threads arrive at once. Later calls go through the stored pointer without
    // asking for CPU features again.
    static const compress_function chosen = select_compress_256();
    chosen(state, blocks, count);
}

// The ring macros are defined anew for 64-bit words, so a word index advances the message by 8
// bytes and sixteen loads cover the 128-byte block.
#define W0(i) (w[i] = byte_order::load_be<uint64_t>(blocks + 8 * (i)))
// The same in-place recurrence as for 32-bit words, but with its own rotation amounts and with
// plain shifts of 6 and 7. At the far end, WX(79) updates slot 15 from slots 13, 8 and 0, which
// then hold words 77, 72 and 64.
#define WX(i)                                                                                                          \
    (w[(i)&15] += (rotr64(w[((i)-2) & 15], 19) ^ rotr64(w[((i)-2) & 15], 61) ^ (w[((i)-2) & 15] >> 6)) +               \
                  w[((i)-7) & 15] +                                                                                    \
                  (rotr64(w[((i)-15) & 15], 1) ^ rotr64(w[((i)-15) & 15], 8) ^ (w[((i)-15) & 15] >> 7)))
// As in the 32-bit round, only d and h change, and wi must be expanded just once because it writes
// to the ring. The sums wrap modulo 2^64.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, wi)                                                                    \
    do {                                                                                                               \
        const uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + f_ch(e, f, g) + sha512_k[i] + wi;    \
        d += t1;                                                                                                       \
        h = t1 + (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + f_maj(a, b, c);                                     \
    } while (false)

// The fallback for CPUs without AVX2 and BMI2, which also defines the result compress_vector has
// to match. Blocks are chained through state, and a count of 0 changes nothing in it.
void sha512::hidden::compress_portable(uint64_t* state, const unsigned char* blocks, size_t count) noexcept
{
    uint64_t w[16];
    for (; count != 0; --count, blocks += 128) {
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // The names rotate by one place per line, as in the 32-bit version; the first 16 rounds
        // fill the ring from the message.
        SHA512_ROUND(a, b, c, d, e, f, g, h, 0, W0(0));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 1, W0(1));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 2, W0(2));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 3, W0(3));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 4, W0(4));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 5, W0(5));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 6, W0(6));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 7, W0(7));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 8, W0(8));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 9, W0(9));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 10, W0(10));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 11, W0(11));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 12, W0(12));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 13, W0(13));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 14, W0(14));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 15, W0(15));
        // Rounds 16 to 79 extend the ring in place. That is four full passes over the 16 slots,
        // and each slot is overwritten only after its old value has served as word i - 16.
        SHA512_ROUND(a, b, c, d, e, f, g, h, 16, WX(16));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 17, WX(17));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 18, WX(18));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 19, WX(19));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 20, WX(20));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 21, WX(21));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 22, WX(22));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 23, WX(23));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 24, WX(24));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 25, WX(25));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 26, WX(26));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 27, WX(27));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 28, WX(28));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 29, WX(29));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 30, WX(30));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 31, WX(31));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 32, WX(32));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 33, WX(33));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 34, WX(34));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 35, WX(35));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 36, WX(36));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 37, WX(37));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 38, WX(38));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 39, WX(39));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 40, WX(40));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 41, WX(41));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 42, WX(42));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 43, WX(43));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 44, WX(44));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 45, WX(45));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 46, WX(46));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 47, WX(47));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 48, WX(48));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 49, WX(49));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 50, WX(50));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 51, WX(51));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 52, WX(52));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 53, WX(53));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 54, WX(54));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 55, WX(55));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 56, WX(56));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 57, WX(57));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 58, WX(58));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 59, WX(59));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 60, WX(60));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 61, WX(61));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 62, WX(62));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 63, WX(63));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 64, WX(64));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 65, WX(65));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 66, WX(66));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 67, WX(67));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 68, WX(68));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 69, WX(69));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 70, WX(70));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 71, WX(71));
        SHA512_ROUND(a, b, c, d, e, f, g, h, 72, WX(72));
        SHA512_ROUND(h, a, b, c, d, e, f, g, 73, WX(73));
        SHA512_ROUND(g, h, a, b, c, d, e, f, 74, WX(74));
        SHA512_ROUND(f, g, h, a, b, c, d, e, 75, WX(75));
        SHA512_ROUND(e, f, g, h, a, b, c, d, 76, WX(76));
        SHA512_ROUND(d, e, f, g, h, a, b, c, 77, WX(77));
        SHA512_ROUND(c, d, e, f, g, h, a, b, 78, WX(78));
        SHA512_ROUND(b, c, d, e, f, g, h, a, 79, WX(79));
        // 80 rounds are ten turns of eight, so a to h again match state[0] to state[7].
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // Here the ring is 16 words of 8 bytes, 128 in all, so the size is passed explicitly.
    qor::hidden::wipe(w, sizeof w);
}

#undef W0
#undef WX
#undef SHA512_ROUND

// Two schedule words per step in the lanes of x0, from the ring x0..x7 of the last 16 words;
// the step for words t, t + 1 also stores them with their round constants added.
#define SHA512_VROTR(x, n) _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - (n)))
// On entry x0 holds words t - 16 and t - 15, x4 holds t - 8 and t - 7, and x7 holds t - 2 and t -
// 1. s0 is taken first because it needs the old x0. Two lanes can be computed together because
// word t + 1 reaches back only to word t - 1, which is already in x7; a third lane would need word
// t itself. t must be even, since the aligned store needs wk + t on a 16-byte boundary.
#define SHA512_SCHEDULE(x0, x1, x4, x5, x7, t)                                                                         \
    do {                                                                                                               \
        const __m128i s0 = _mm_alignr_epi8(x1, x0, 8);                                                                 \
        const __m128i s1 = x7;                                                                                         \
        x0 = _mm_add_epi64(x0, _mm_alignr_epi8(x5, x4, 8));                                                            \
        x0 = _mm_add_epi64(                                                                                            \
            x0, _mm_xor_si128(_mm_xor_si128(SHA512_VROTR(s0, 1), SHA512_VROTR(s0, 8)), _mm_srli_epi64(s0, 7)));        \
        x0 = _mm_add_epi64(                                                                                            \
            x0, _mm_xor_si128(_mm_xor_si128(SHA512_VROTR(s1, 19), SHA512_VROTR(s1, 61)), _mm_srli_epi64(s1, 6)));      \
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + (t)),                                                          \
                        _mm_add_epi64(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + (t)))));         \
    } while (false)
// The same round as SHA512_ROUND, except that wki already includes the round constant. It has no
// side effect on the schedule, so the rounds only need their wk entry to have been stored earlier.
#define SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wki)                                                                   \
    do {                                                                                                               \
        const uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + f_ch(e, f, g) + wki;                 \
        d += t1;                                                                                                       \
        h = t1 + (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + f_maj(a, b, c);                                     \
    } while (false)

// The schedule runs in vector lanes beside the scalar rounds, which use BMI2's rotations.
__attribute__((target("avx2,bmi2"))) void sha512::hidden::compress_vector(uint64_t* state, const unsigned char* blocks,
                                                                          size_t count) noexcept
{
    // Reverses the bytes within each 64-bit half, turning two big-endian message words into two
    // lane values. The arguments are listed from the lowest byte up, so byte 7 of the message
    // lands in byte 0 of the lane.
    const __m128i byte_swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // Holds word plus constant for all 80 rounds, unlike the 16-slot ring of the portable version.
    // The 16-byte alignment is required by the _mm_store_si128 calls, which fault on a misaligned
    // address.
    alignas(16) uint64_t wk[80];
    for (; count != 0; --count, blocks += 128) {
        // Each pair of message words is stored with its constants added, but x0 to x7 keep the
        // plain words, because the schedule recurrence must not see the constants. The eight loads
        // fill wk[0] to wk[15].
        __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 0)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 0),
                        _mm_add_epi64(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 0))));
        __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2),
                        _mm_add_epi64(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 2))));
        __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4),
                        _mm_add_epi64(x2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 4))));
        __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 6),
                        _mm_add_epi64(x3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 6))));
        __m128i x4 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 64)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 8),
                        _mm_add_epi64(x4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 8))));
        __m128i x5 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 80)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 10),
                        _mm_add_epi64(x5, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 10))));
        __m128i x6 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 96)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 12),
                        _mm_add_epi64(x6, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 12))));
        __m128i x7 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 112)), byte_swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 14),
                        _mm_add_epi64(x7, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha512_k + 14))));
        // The working variables live in scalar registers while the schedule lives in vector
        // registers; wk is the only link between the two.
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each schedule step writes two entries that are used 16 rounds later: this one stores
        // wk[16] and wk[17], and the two rounds below read wk[0] and wk[1]. That distance lets the
        // CPU overlap the vector and scalar work without either waiting for the other.
        SHA512_SCHEDULE(x0, x1, x4, x5, x7, 16);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[0]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[1]);
        // The ring moves on by renaming, not copying. x1 is now the oldest pair, and x0, just
        // replaced by words 16 and 17, is passed last as the newest.
        SHA512_SCHEDULE(x1, x2, x5, x6, x0, 18);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[2]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[3]);
        SHA512_SCHEDULE(x2, x3, x6, x7, x1, 20);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[4]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[5]);
        SHA512_SCHEDULE(x3, x4, x7, x0, x2, 22);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[6]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[7]);
        SHA512_SCHEDULE(x4, x5, x0, x1, x3, 24);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[8]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[9]);
        SHA512_SCHEDULE(x5, x6, x1, x2, x4, 26);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[10]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[11]);
        SHA512_SCHEDULE(x6, x7, x2, x3, x5, 28);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[12]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[13]);
        SHA512_SCHEDULE(x7, x0, x3, x4, x6, 30);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[14]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[15]);
        // After eight steps the register names are back in their first order. x0 holds words 16
        // and 17 and is turned into words 32 and 33.
        SHA512_SCHEDULE(x0, x1, x4, x5, x7, 32);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[16]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[17]);
        SHA512_SCHEDULE(x1, x2, x5, x6, x0, 34);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[18]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[19]);
        SHA512_SCHEDULE(x2, x3, x6, x7, x1, 36);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[20]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[21]);
        SHA512_SCHEDULE(x3, x4, x7, x0, x2, 38);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[22]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[23]);
        SHA512_SCHEDULE(x4, x5, x0, x1, x3, 40);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[24]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[25]);
        SHA512_SCHEDULE(x5, x6, x1, x2, x4, 42);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[26]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[27]);
        SHA512_SCHEDULE(x6, x7, x2, x3, x5, 44);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[28]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[29]);
        SHA512_SCHEDULE(x7, x0, x3, x4, x6, 46);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[30]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[31]);
        SHA512_SCHEDULE(x0, x1, x4, x5, x7, 48);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[32]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[33]);
        SHA512_SCHEDULE(x1, x2, x5, x6, x0, 50);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[34]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[35]);
        SHA512_SCHEDULE(x2, x3, x6, x7, x1, 52);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[36]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[37]);
        SHA512_SCHEDULE(x3, x4, x7, x0, x2, 54);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[38]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[39]);
        SHA512_SCHEDULE(x4, x5, x0, x1, x3, 56);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[40]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[41]);
        SHA512_SCHEDULE(x5, x6, x1, x2, x4, 58);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[42]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[43]);
        SHA512_SCHEDULE(x6, x7, x2, x3, x5, 60);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[44]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[45]);
        SHA512_SCHEDULE(x7, x0, x3, x4, x6, 62);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[46]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[47]);
        SHA512_SCHEDULE(x0, x1, x4, x5, x7, 64);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[48]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[49]);
        SHA512_SCHEDULE(x1, x2, x5, x6, x0, 66);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[50]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[51]);
        SHA512_SCHEDULE(x2, x3, x6, x7, x1, 68);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[52]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[53]);
        SHA512_SCHEDULE(x3, x4, x7, x0, x2, 70);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[54]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[55]);
        SHA512_SCHEDULE(x4, x5, x0, x1, x3, 72);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[56]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[57]);
        SHA512_SCHEDULE(x5, x6, x1, x2, x4, 74);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[58]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[59]);
        SHA512_SCHEDULE(x6, x7, x2, x3, x5, 76);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[60]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[61]);
        // The last schedule step, which fills wk[78] and wk[79]. Steps for t = 16 to 78 in twos
        // make 32 steps, matched with rounds 0 to 63.
        SHA512_SCHEDULE(x7, x0, x3, x4, x6, 78);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[62]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[63]);
        // The remaining 16 rounds read entries that are already stored, so no schedule work is
        // paired with them.
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[64]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[65]);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[66]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[67]);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[68]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[69]);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[70]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[71]);
        SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk[72]);
        SHA512_ROUND_WK(h, a, b, c, d, e, f, g, wk[73]);
        SHA512_ROUND_WK(g, h, a, b, c, d, e, f, wk[74]);
        SHA512_ROUND_WK(f, g, h, a, b, c, d, e, wk[75]);
        SHA512_ROUND_WK(e, f, g, h, a, b, c, d, wk[76]);
        SHA512_ROUND_WK(d, e, f, g, h, a, b, c, wk[77]);
        SHA512_ROUND_WK(c, d, e, f, g, h, a, b, wk[78]);
        SHA512_ROUND_WK(b, c, d, e, f, g, h, a, wk[79]);
        // Adds the working variables to the block's input state, which has stayed untouched in
        // state since they were loaded from it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // wk spans 640 bytes, and its first 16 entries are the last block's message words with public
    // constants added, so the message could be recovered from them.
    qor::hidden::wipe(wk, sizeof wk);
}

#undef SHA512_VROTR
#undef SHA512_SCHEDULE
#undef SHA512_ROUND_WK

// Both flags are checked because compress_vector is compiled for both sets, and the compiler may
// place AVX2 or BMI2 instructions anywhere in it, even though the intrinsics written there are all
// 128 bits wide.
bool sha512::hidden::vector_available() noexcept
{
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.avx2 && cpu.bmi2;
}

// The entry point for the 64-bit variant: count whole blocks of 128 bytes, folded into eight
// 64-bit state words by whichever routine this CPU supports.
void sha512::hidden::compress(uint64_t* state, const unsigned char* blocks, size_t count) noexcept
{
    // Chosen once, on the first call, with the same thread-safe initialisation as in compress_256.
    // The two routines must keep identical signatures, noexcept included, for the conditional to
    // yield one pointer type under auto.
    static const auto chosen = vector_available() ? compress_vector : compress_portable;
    chosen(state, blocks, count);
}
} // namespace qor::hash
