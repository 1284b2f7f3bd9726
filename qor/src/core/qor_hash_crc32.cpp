#include "core/qor_hash_crc32.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"

#include <atomic>

#include <immintrin.h>

namespace qor::hash::crc32
{
namespace
{
// Slicing by eight: entry [k][i] is the remainder of the byte i followed by k zero bytes. One generator makes
// the reflected tables of zlib's CRC and the most-significant-bit-first tables of Ogg's.
struct sliced_tables
{
    uint32_t t[8][256];
};

constexpr sliced_tables make_sliced(uint32_t polynomial, bool reflected) noexcept
{
    sliced_tables s{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = reflected ? i : i << 24;
        for (int bit = 0; bit < 8; ++bit)
            if (reflected)
                r = (r >> 1) ^ ((r & 1) ? polynomial : 0);
            else
                r = (r << 1) ^ ((r & 0x80000000u) ? polynomial : 0);
        s.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            const uint32_t previous = s.t[k - 1][i];
            s.t[k][i] =
                reflected ? (previous >> 8) ^ s.t[0][previous & 0xFF] : (previous << 8) ^ s.t[0][previous >> 24];
        }
    return s;
}

constexpr sliced_tables sliced = make_sliced(0xEDB88320, true);
constexpr sliced_tables sliced_ogg = make_sliced(0x04C11DB7, false);
static_assert(sliced.t[0][1] == 0x77073096 && sliced.t[0][255] == 0x2D02EF8D);
static_assert(sliced_ogg.t[0][1] == 0x04C11DB7 && sliced_ogg.t[0][255] == 0xB1F740B4);

uint32_t update_sliced(uint32_t r, const unsigned char* p, uint32_t length) noexcept
{
    const auto& t = sliced.t;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = r ^ byte_order::load_le<uint32_t>(p);
        r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (uint32_t i = 0; i < length; ++i)
        r = t[0][(r ^ p[i]) & 0xFF] ^ (r >> 8);
    return r;
}

uint32_t update_sliced_ogg(uint32_t r, const unsigned char* p, uint32_t length) noexcept
{
    const auto& t = sliced_ogg.t;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t high = r ^ byte_order::load_be<uint32_t>(p);
        r = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^ t[4][high & 0xFF] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (uint32_t i = 0; i < length; ++i)
        r = t[0][(r >> 24) ^ p[i]] ^ (r << 8);
    return r;
}

// Carry-less multiplication folds 64 bytes at a time into four 128-bit remainders, then into one, which a
// Barrett reduction takes to 32 bits. The constants are powers of x modulo the reflected polynomial:
// x^(512+32) and x^(512-32) fold 64 bytes, x^(128+32) and x^(128-32) fold 16, x^64 folds the last 64 bits;
// then the polynomial and the quotient of x^64 by it. `length` is at least 64 and a multiple of 16.
#define QOR_CRC_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

inline __m128i load(const unsigned char* at) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The remainder `x` carried `k` further along, plus the next 16 bytes.
QOR_CRC_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) noexcept
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

QOR_CRC_CLMUL_TARGET uint32_t update_folded(uint32_t r, const unsigned char* p, uint32_t length) noexcept
{
    const __m128i fold_64 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
    const __m128i fold_16 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
    const __m128i fold_last = _mm_set_epi64x(0, 0x163CD6124);
    const __m128i barrett = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(r)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; length -= 64, p += 64) {
        x1 = fold(x1, fold_64, load(p));
        x2 = fold(x2, fold_64, load(p + 16));
        x3 = fold(x3, fold_64, load(p + 32));
        x4 = fold(x4, fold_64, load(p + 48));
    }
    x1 = fold(x1, fold_16, x2);
    x1 = fold(x1, fold_16, x3);
    x1 = fold(x1, fold_16, x4);
    for (; length >= 16; length -= 16, p += 16)
        x1 = fold(x1, fold_16, load(p));
    // 128 bits to 64, then to 32 with the zeros that the remainder needs appended.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(fold_16, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), fold_last, 0x00));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low_32), barrett, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

std::atomic<bool> folding_allowed{true};

bool folding_enabled() noexcept
{
    static const bool available = [] {
        const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
        return cpu.pclmul && cpu.sse41;
    }();
    return available && folding_allowed.load(std::memory_order_relaxed);
}
} // namespace

void hidden::set_crc32_folding(bool enabled) noexcept
{
    folding_allowed.store(enabled, std::memory_order_relaxed);
}

computer& computer::update(const void* data, uint32_t length) noexcept
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t r = m_register;
    if (length >= 64 && folding_enabled()) {
        const uint32_t folded = length & ~uint32_t(15);
        r = update_folded(r, p, folded);
        p += folded;
        length -= folded;
    }
    m_register = update_sliced(r, p, length);
    return *this;
}

uint32_t computer::finish() noexcept
{
    const uint32_t crc = ~m_register;
    m_register = initial;
    return crc;
}
} // namespace qor::hash::crc32

namespace qor::hash::crc32_ogg
{
computer& computer::update(const void* data, uint32_t length) noexcept
{
    m_register = crc32::update_sliced_ogg(m_register, static_cast<const unsigned char*>(data), length);
    return *this;
}

uint32_t computer::finish() noexcept
{
    const uint32_t crc = m_register;
    m_register = 0;
    return crc;
}
} // namespace qor::hash::crc32_ogg
