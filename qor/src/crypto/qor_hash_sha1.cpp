#include "crypto/qor_hash_sha1.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"

#include <immintrin.h>

namespace qor::hash::sha1
{
namespace
{
inline uint32_t rotl(uint32_t x, int n) noexcept
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t f_ch(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return z ^ (x & (y ^ z));
}
inline uint32_t f_parity(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return x ^ y ^ z;
}
inline uint32_t f_maj(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return (x & y) | (z & (x | y));
}

using compress_function = void (*)(uint32_t*, const unsigned char*, size_t) noexcept;

compress_function select_compress() noexcept
{
    return hidden::sha_extensions_available() ? hidden::compress_sha_extensions : hidden::compress_portable;
}
} // namespace

// The schedule lives in a 16-word ring; W0 loads a message word, WX extends the schedule in place.
#define W0(i) (w[i] = byte_order::load_be<uint32_t>(blocks + 4 * (i)))
#define WX(i) (w[(i)&15] = rotl(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1))
#define SHA1_ROUND(f, a, b, c, d, e, k, wi)                                                                            \
    do {                                                                                                               \
        e += rotl(a, 5) + f(b, c, d) + uint32_t(k) + wi;                                                               \
        b = rotl(b, 30);                                                                                               \
    } while (false)
#define CH f_ch
#define PARITY f_parity
#define MAJ f_maj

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
        SHA1_ROUND(CH, e, a, b, c, d, 0x5A827999, WX(16));
        SHA1_ROUND(CH, d, e, a, b, c, 0x5A827999, WX(17));
        SHA1_ROUND(CH, c, d, e, a, b, 0x5A827999, WX(18));
        SHA1_ROUND(CH, b, c, d, e, a, 0x5A827999, WX(19));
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
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    qor::hidden::wipe_64_bytes(w);
}

#undef W0
#undef WX
#undef SHA1_ROUND
#undef CH
#undef PARITY
#undef MAJ

__attribute__((target("sha,sse4.1"))) void hidden::compress_sha_extensions(uint32_t* state, const unsigned char* blocks,
                                                                           size_t count) noexcept
{
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; count != 0; --count, blocks += 64) {
        __m128i m0, m1, m2, m3, e1;
        const __m128i abcd_save = abcd;
        const __m128i e0_save = e0;
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 0)), mask);
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), mask);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), mask);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), mask);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m3 = _mm_xor_si128(m3, m1);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool hidden::sha_extensions_available() noexcept
{
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.sha && cpu.sse41;
}

void traits::compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    static const compress_function chosen = select_compress();
    chosen(state, blocks, count);
}
} // namespace qor::hash::sha1
