#include "crypto/qor_aes.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"
#include "crypto/qor_cpu_features.h"

#include <atomic>
#include <immintrin.h>

namespace qor
{
namespace
{
struct tables
{
    unsigned char sbox[256];
    unsigned char inverse_sbox[256];
    uint32_t encrypt[256];
    uint32_t decrypt[256];
    uint32_t round_constants[10];
};

constexpr unsigned char times_x(unsigned char a) noexcept
{
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

constexpr unsigned char multiply(unsigned char a, unsigned char b) noexcept
{
    unsigned char product = 0;
    for (; b != 0; b >>= 1, a = times_x(a))
        if (b & 1)
            product ^= a;
    return product;
}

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
    for (int x = 0; x < 256; ++x) {
        const unsigned char s = t.sbox[x];
        t.encrypt[x] = uint32_t(multiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | multiply(s, 3);
        const unsigned char i = t.inverse_sbox[x];
        t.decrypt[x] = uint32_t(multiply(i, 14)) << 24 | uint32_t(multiply(i, 9)) << 16 |
                       uint32_t(multiply(i, 13)) << 8 | multiply(i, 11);
    }
    unsigned char constant = 1;
    for (int i = 0; i < 10; ++i, constant = times_x(constant))
        t.round_constants[i] = uint32_t(constant) << 24;
    return t;
}

constexpr tables table = make_tables();
static_assert(table.sbox[0x00] == 0x63 && table.sbox[0x53] == 0xED && table.inverse_sbox[0x63] == 0x00);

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

void encrypt_portable(const uint32_t* schedule, int rounds, unsigned char* block) noexcept
{
    const uint32_t* const T = table.encrypt;
    const uint32_t* rk = schedule + 4 * rounds;
    uint32_t s0 = load_be<uint32_t>(block) ^ rk[0], s1 = load_be<uint32_t>(block + 4) ^ rk[1];
    uint32_t s2 = load_be<uint32_t>(block + 8) ^ rk[2], s3 = load_be<uint32_t>(block + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk -= 4;
        const uint32_t t0 =
            T[s0 >> 24] ^ ror(T[(s1 >> 16) & 255], 8) ^ ror(T[(s2 >> 8) & 255], 16) ^ ror(T[s3 & 255], 24) ^ rk[0];
        const uint32_t t1 =
            T[s1 >> 24] ^ ror(T[(s2 >> 16) & 255], 8) ^ ror(T[(s3 >> 8) & 255], 16) ^ ror(T[s0 & 255], 24) ^ rk[1];
        const uint32_t t2 =
            T[s2 >> 24] ^ ror(T[(s3 >> 16) & 255], 8) ^ ror(T[(s0 >> 8) & 255], 16) ^ ror(T[s1 & 255], 24) ^ rk[2];
        const uint32_t t3 =
            T[s3 >> 24] ^ ror(T[(s0 >> 16) & 255], 8) ^ ror(T[(s1 >> 8) & 255], 16) ^ ror(T[s2 & 255], 24) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const unsigned char* const S = table.sbox;
    const auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 255]) << 16 | uint32_t(S[(c >> 8) & 255]) << 8 |
               S[d & 255];
    };
    store_be<uint32_t>(block, last(s0, s1, s2, s3) ^ rk[0]);
    store_be<uint32_t>(block + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_be<uint32_t>(block + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_be<uint32_t>(block + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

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

#define QOR_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

// The round keys in the order of use, read where the cipher keeps them for the AES instructions:
// nothing is copied, so nothing is left to wipe.
struct round_keys_ni
{
    const __m128i* keys;
    int rounds;

    explicit round_keys_ni(const aes_optimized2& cipher) noexcept
        : keys(reinterpret_cast<const __m128i*>(cipher.instruction_key(0))), rounds(cipher.round_count())
    {
    }
    QOR_AES_TARGET __m128i key(int i) const noexcept { return _mm_loadu_si128(keys + i); }
};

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
    hidden::wipe(b, sizeof b);
}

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
            low = (low & 0xFFFFFFFF00000000u) | uint32_t(low + 1);
        }
    }
    void store(unsigned char* counter) const noexcept
    {
        store_be<uint64_t>(counter, high);
        store_be<uint64_t>(counter + 8, low);
    }
};

QOR_AES_TARGET inline __m128i counter_block(const counter_value& c) noexcept
{
    return _mm_set_epi64x(static_cast<long long>(byte_order::swap_bytes(c.low)),
                          static_cast<long long>(byte_order::swap_bytes(c.high)));
}

QOR_AES_TARGET void counter_keystream_ni(const aes_optimized2& cipher, unsigned char* counter, int width,
                                         unsigned char* data, size_t count) noexcept
{
    const round_keys_ni keys(cipher);
    counter_value c(counter, width);
    __m128i b[8];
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
    c.store(counter);
    hidden::wipe(b, sizeof b);
    hidden::wipe(&c, sizeof c);
}

bool processor_has_aes() noexcept
{
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.aes && cpu.pclmul && cpu.sse41 && cpu.ssse3;
}

std::atomic<bool> acceleration_allowed{true};
std::atomic<bool> wide_allowed{true};
} // namespace

bool hidden::aes_acceleration_enabled() noexcept
{
    static const bool available = processor_has_aes();
    return available && acceleration_allowed.load(std::memory_order_relaxed);
}

void hidden::set_aes_acceleration(bool enabled) noexcept
{
    acceleration_allowed.store(enabled, std::memory_order_relaxed);
}

bool hidden::wide_aes_enabled() noexcept
{
    static const bool available = qor::hidden::processor_features().avx512_aes;
    return available && aes_acceleration_enabled() && wide_allowed.load(std::memory_order_relaxed);
}

void hidden::set_wide_aes(bool enabled) noexcept
{
    wide_allowed.store(enabled, std::memory_order_relaxed);
}

void aes_optimized2::expand_key(array_const_ref<unsigned char> key) noexcept
{
    const int total = 4 * (m_round_count + 1);
    for (int i = 0; i < m_key_words; ++i)
        m_round_keys[i] = load_be<uint32_t>(key.data() + 4 * i);
    for (int i = m_key_words; i < total; ++i) {
        uint32_t w = m_round_keys[i - 1];
        if (i % m_key_words == 0)
            w = sub_word(ror(w, 24)) ^ table.round_constants[i / m_key_words - 1];
        else if (m_key_words > 6 && i % m_key_words == 4)
            w = sub_word(w);
        m_round_keys[i] = m_round_keys[i - m_key_words] ^ w;
    }
}

// Round key i of the walk from the top of the schedule, each word's bytes in memory order.
void aes_optimized2::set_instruction_keys() noexcept
{
    for (int i = 0; i <= m_round_count; ++i)
        for (int w = 0; w < 4; ++w)
            store_be<uint32_t>(m_instruction_keys[i] + 4 * w, m_round_keys[4 * (m_round_count - i) + w]);
}

void aes_optimized2::set_encryption_key(array_const_ref<unsigned char> key) noexcept
{
    clear();
    m_key_words = key.size() / 4;
    m_round_count = m_key_words + 6;
    expand_key(key);
    for (int i = 0, j = m_round_count; i < j; ++i, --j)
        for (int w = 0; w < 4; ++w) {
            const uint32_t held = m_round_keys[4 * i + w];
            m_round_keys[4 * i + w] = m_round_keys[4 * j + w];
            m_round_keys[4 * j + w] = held;
        }
    set_instruction_keys();
}

void aes_optimized2::set_decryption_key(array_const_ref<unsigned char> key) noexcept
{
    clear();
    m_key_words = key.size() / 4;
    m_round_count = m_key_words + 6;
    expand_key(key);
    const uint32_t* const T = table.decrypt;
    const unsigned char* const S = table.sbox;
    for (int i = 4 * (m_round_count - 1) + 3; i >= 4; --i) {
        const uint32_t w = m_round_keys[i];
        m_round_keys[i] =
            T[S[w >> 24]] ^ ror(T[S[(w >> 16) & 255]], 8) ^ ror(T[S[(w >> 8) & 255]], 16) ^ ror(T[S[w & 255]], 24);
    }
    set_instruction_keys();
}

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

void aes_optimized2::clear() noexcept
{
    hidden::wipe(m_round_keys, sizeof m_round_keys);
    hidden::wipe(m_instruction_keys, sizeof m_instruction_keys);
    hidden::wipe(&m_round_count, sizeof m_round_count);
    hidden::wipe(&m_key_words, sizeof m_key_words);
}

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
    for (; count != 0; --count, blocks += 16)
        encrypt_portable(cipher.round_keys(), cipher.round_count(), blocks);
}

void hidden::aes_decrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept
{
    if (aes_acceleration_enabled())
        return blocks_ni<true>(cipher, blocks, count);
    for (; count != 0; --count, blocks += 16)
        decrypt_portable(cipher.round_keys(), cipher.round_count(), blocks);
}

void hidden::aes_xor_counter_keystream(const aes_optimized2& cipher, unsigned char* counter, int width,
                                       unsigned char* data, size_t count) noexcept
{
    if (aes_acceleration_enabled())
        return counter_keystream_ni(cipher, counter, width, data, count);
    counter_value c(counter, width);
    unsigned char keystream[16];
    for (; count != 0; --count, data += 16) {
        c.store(keystream);
        c.advance();
        encrypt_portable(cipher.round_keys(), cipher.round_count(), keystream);
        for (int i = 0; i < 16; ++i)
            data[i] ^= keystream[i];
    }
    c.store(counter);
    wipe(keystream, sizeof keystream);
    wipe(&c, sizeof c);
}
} // namespace qor
