#include "core/qor_hash_crc32.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"

#include <atomic>

#include <immintrin.h>

namespace qor::hash::crc32
{
namespace
{
// Entry i is the reflected remainder of the byte i.
constexpr uint32_t table[256] = {
    0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F, 0xE963A535, 0x9E6495A3, 0x0EDB8832,
    0x79DCB8A4, 0xE0D5E91E, 0x97D2D988, 0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
    0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7, 0x136C9856, 0x646BA8C0, 0xFD62F97A,
    0x8A65C9EC, 0x14015C4F, 0x63066CD9, 0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
    0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C, 0xDBBBC9D6, 0xACBCF940, 0x32D86CE3,
    0x45DF5C75, 0xDCD60DCF, 0xABD13D59, 0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
    0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924, 0x2F6F7C87, 0x58684C11, 0xC1611DAB,
    0xB6662D3D, 0x76DC4190, 0x01DB7106, 0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
    0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D, 0x91646C97, 0xE6635C01, 0x6B6B51F4,
    0x1C6C6162, 0x856530D8, 0xF262004E, 0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
    0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65, 0x4DB26158, 0x3AB551CE, 0xA3BC0074,
    0xD4BB30E2, 0x4ADFA541, 0x3DD895D7, 0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
    0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA, 0xBE0B1010, 0xC90C2086, 0x5768B525,
    0x206F85B3, 0xB966D409, 0xCE61E49F, 0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
    0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A, 0xEAD54739, 0x9DD277AF, 0x04DB2615,
    0x73DC1683, 0xE3630B12, 0x94643B84, 0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
    0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB, 0x196C3671, 0x6E6B06E7, 0xFED41B76,
    0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC, 0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
    0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B, 0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6,
    0x41047A60, 0xDF60EFC3, 0xA867DF55, 0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
    0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28, 0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7,
    0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D, 0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
    0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38, 0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7,
    0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242, 0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
    0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69, 0x616BFFD3, 0x166CCF45, 0xA00AE278,
    0xD70DD2EE, 0x4E048354, 0x3903B3C2, 0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
    0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9, 0xBDBDF21C, 0xCABAC28A, 0x53B39330,
    0x24B4A3A6, 0xBAD03605, 0xCDD70693, 0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
    0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};

// Slicing by eight: entry [k][i] is the remainder of the byte i followed by k zero bytes.
struct sliced_tables
{
    uint32_t t[8][256];
};

constexpr sliced_tables make_sliced() noexcept
{
    sliced_tables s{};
    for (int i = 0; i < 256; ++i)
        s.t[0][i] = table[i];
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            s.t[k][i] = (s.t[k - 1][i] >> 8) ^ table[s.t[k - 1][i] & 0xFF];
    return s;
}

constexpr sliced_tables sliced = make_sliced();

uint32_t update_sliced(uint32_t r, const unsigned char* p, uint32_t length) noexcept
{
    const auto& t = sliced.t;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = r ^ byte_order::load_le<uint32_t>(p);
        r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (uint32_t i = 0; i < length; ++i)
        r = table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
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
