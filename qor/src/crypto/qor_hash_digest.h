// Digest values that wipe themselves, and the block-buffered frame shared by MD5, SHA-1 and SHA-2.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor::hash
{
// A digest of exactly N bytes; zeroed on destruction because intermediate digests (HMAC keys) are secret.
template <int32_t N>
class digest
{
    static_assert(N >= 1);

public:
    digest() noexcept : m_bytes{} {}
    digest(const digest&) noexcept = default;
    digest& operator=(const digest&) noexcept = default;
    ~digest() { qor::hidden::wipe(m_bytes, sizeof m_bytes); }

    static constexpr int32_t size() noexcept { return N; }
    unsigned char* data() noexcept { return m_bytes; }
    const unsigned char* data() const noexcept { return m_bytes; }
    unsigned char& operator[](int32_t index) noexcept { return m_bytes[index]; }
    const unsigned char& operator[](int32_t index) const noexcept { return m_bytes[index]; }
    array_const_ref<unsigned char> view() const noexcept { return array_const_ref<unsigned char>(m_bytes, N); }
    operator array_const_ref<unsigned char>() const noexcept { return view(); }

private:
    unsigned char m_bytes[size_t(N)];
};

namespace hidden
{
// Collects bytes into a block buffer, compresses whole blocks and counts only blocks. Traits give the
// word type, sizes, byte order, initial chaining values and the multi-block compression function.
template <typename Derived, typename Traits>
class block_computer
{
public:
    using word = typename Traits::word;
    static constexpr int32_t block_size = Traits::block_size;
    static constexpr int32_t state_words = Traits::state_words;
    static constexpr int32_t digest_size = Traits::digest_size;
    // The bytes a block's end keeps for the message length.
    static constexpr int32_t length_field = block_size == 64 ? 8 : 16;
    using digest_type = digest<digest_size>;

    block_computer() noexcept { reset(); }
    block_computer(const block_computer&) noexcept = default;
    block_computer& operator=(const block_computer&) noexcept = default;
    // The whole state goes, the padding between the fields too: an optimised build may store wider than a field.
    ~block_computer() { qor::hidden::wipe(static_cast<void*>(this), sizeof(block_computer)); }

    void reset() noexcept
    {
        m_position = 0;
        m_block_count = 0;
        std::memcpy(m_chaining, Traits::initial, sizeof m_chaining);
    }

    Derived& update(array_const_ref<unsigned char> bytes) noexcept
    {
        const unsigned char* p = bytes.data();
        size_t n = size_t(bytes.size());
        if (m_position != 0) {
            const size_t room = size_t(block_size - m_position);
            if (n < room) {
                if (n != 0)
                    std::memcpy(m_block + m_position, p, n);
                m_position += int32_t(n);
                return static_cast<Derived&>(*this);
            }
            std::memcpy(m_block + m_position, p, room);
            ++m_block_count;
            m_position = 0;
            Traits::compress(m_chaining, m_block, 1);
            p += room;
            n -= room;
        }
        const size_t blocks = n / size_t(block_size);
        if (blocks != 0) {
            m_block_count += int64_t(blocks);
            Traits::compress(m_chaining, p, blocks);
            p += blocks * size_t(block_size);
            n -= blocks * size_t(block_size);
        }
        if (n != 0)
            std::memcpy(m_block, p, n);
        m_position = int32_t(n);
        return static_cast<Derived&>(*this);
    }

    // Single separator bytes; the 128-byte-block digests have no such callers.
    Derived& update(unsigned char byte) noexcept requires(block_size == 64)
    {
        m_block[m_position] = byte;
        if (m_position == block_size - 1) {
            ++m_block_count;
            m_position = 0;
            Traits::compress(m_chaining, m_block, 1);
        } else {
            ++m_position;
        }
        return static_cast<Derived&>(*this);
    }

    // The digest of everything since the last start; the computer then starts over.
    digest_type finish() noexcept
    {
        const uint64_t bits = (uint64_t(m_block_count) * uint64_t(block_size) + uint64_t(m_position)) * 8u;
        m_block[m_position++] = 0x80;
        if (m_position > block_size - length_field) {
            std::memset(m_block + m_position, 0, size_t(block_size - m_position));
            Traits::compress(m_chaining, m_block, 1);
            m_position = 0;
        }
        close_block(m_block, m_position, bits);
        Traits::compress(m_chaining, m_block, 1);
        digest_type result = digest_of(m_chaining);
        reset();
        return result;
    }

    // The longest message that fits one block with its padding.
    static constexpr int32_t one_block_message = block_size - length_field - 1;

    // The digest of a message of at most one_block_message bytes at the start of `block`, whose rest is
    // padded in place: one compression, for callers that hash many short messages with a common start.
    static digest_type digest_of_one_block(unsigned char (&block)[size_t(block_size)], int32_t length) noexcept
    {
        block[length] = 0x80;
        close_block(block, length + 1, uint64_t(length) * 8u);
        word chaining[size_t(state_words)];
        std::memcpy(chaining, Traits::initial, sizeof chaining);
        Traits::compress(chaining, block, 1);
        digest_type result = digest_of(chaining);
        qor::hidden::wipe(chaining, sizeof chaining);
        return result;
    }

    // Two such messages, compressed side by side where the traits can run two blocks at once.
    static void digests_of_one_block_each(unsigned char (&first)[size_t(block_size)], int32_t first_length,
                                          unsigned char (&second)[size_t(block_size)], int32_t second_length,
                                          digest_type& first_digest, digest_type& second_digest) noexcept requires
        requires(word* state, const unsigned char* block)
    {
        Traits::compress_two(state, block, state, block);
    }
    {
        first[first_length] = 0x80;
        close_block(first, first_length + 1, uint64_t(first_length) * 8u);
        second[second_length] = 0x80;
        close_block(second, second_length + 1, uint64_t(second_length) * 8u);
        word chaining[2][size_t(state_words)];
        std::memcpy(chaining[0], Traits::initial, sizeof chaining[0]);
        std::memcpy(chaining[1], Traits::initial, sizeof chaining[1]);
        Traits::compress_two(chaining[0], first, chaining[1], second);
        first_digest = digest_of(chaining[0]);
        second_digest = digest_of(chaining[1]);
        qor::hidden::wipe(chaining, sizeof chaining);
    }

private:
    // Zeros from `position` to the length field's last 8 bytes, which take the message's length in bits.
    static void close_block(unsigned char* bytes, int32_t position, uint64_t bits) noexcept
    {
        std::memset(bytes + position, 0, size_t(block_size - 8 - position));
        if constexpr (Traits::little_endian)
            byte_order::store_le<uint64_t>(bytes + block_size - 8, bits);
        else
            byte_order::store_be<uint64_t>(bytes + block_size - 8, bits);
    }

    static digest_type digest_of(const word* chaining) noexcept
    {
        digest_type result;
        constexpr int32_t word_bytes = int32_t(sizeof(word));
        for (int32_t i = 0; i < digest_size / word_bytes; ++i) {
            if constexpr (Traits::little_endian)
                byte_order::store_le<word>(result.data() + i * word_bytes, chaining[i]);
            else
                byte_order::store_be<word>(result.data() + i * word_bytes, chaining[i]);
        }
        return result;
    }

    int32_t m_position;
    unsigned char m_block[size_t(block_size)];
    int64_t m_block_count;
    word m_chaining[size_t(state_words)];
};
} // namespace hidden
} // namespace qor::hash
