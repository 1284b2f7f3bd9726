#include "crypto/qor_aes_gcm.h"

#include "core/qor_exception.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"

#include <cstring>

namespace qor::block_cipher_mode_of_operation::aead
{
namespace
{
bool is_accepted_tag_size(int32_t size) noexcept
{
    return size == 4 || size == 8 || (size >= 12 && size <= 16);
}

// Holds a 16-byte temporary and wipes it on every way out.
struct scratch_block
{
    unsigned char bytes[16] = {};
    scratch_block() noexcept = default;
    scratch_block(const scratch_block&) = delete;
    scratch_block& operator=(const scratch_block&) = delete;
    ~scratch_block() { qor::hidden::wipe_16_bytes(bytes); }
    array_ref<unsigned char> range() noexcept { return array_ref<unsigned char>(bytes); }
};
} // namespace

void gcm_optimized1<aes_optimized2>::set_key(array_const_ref<unsigned char> key) noexcept
{
    m_cipher.set_encryption_key(key);
    scratch_block hash_key;
    m_cipher.encrypt_block_in_place(hash_key.range());
    m_hash.set_hash_key(hash_key.range());
}

void gcm_optimized1<aes_optimized2>::gctr(array_ref<unsigned char> counter, array_ref<unsigned char> data) noexcept
{
    const size_t blocks = size_t(data.size()) / 16;
    if (blocks != 0)
        qor::hidden::aes_xor_counter_keystream(m_cipher, counter.data(), 4, data.data(), blocks);
    const size_t tail = size_t(data.size()) % 16;
    if (tail != 0) {
        scratch_block keystream;
        m_cipher.encrypt_block(keystream.range(), counter);
        unsigned char* p = data.data() + 16 * blocks;
        for (size_t i = 0; i < tail; ++i)
            p[i] ^= keystream.bytes[i];
    }
}

void gcm_optimized1<aes_optimized2>::pre_counter_block(array_const_ref<unsigned char> iv, unsigned char* j0) noexcept
{
    if (iv.size() == 12) {
        std::memcpy(j0, iv.data(), 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    m_hash.pad();
    m_hash.update(iv);
    m_hash.final(array_ref<unsigned char>(j0, 16));
}

void gcm_optimized1<aes_optimized2>::start_message(array_const_ref<unsigned char> iv,
                                                   const array_const_ref<unsigned char>* additional_data,
                                                   int32_t additional_data_count, unsigned char* j0,
                                                   unsigned char* counter) noexcept
{
    pre_counter_block(iv, j0);
    std::memcpy(counter, j0, 16);
    increment_big_endian_counter(array_ref<unsigned char>(counter + 12, 4));
    for (int32_t i = 0; i < additional_data_count; ++i)
        m_hash.update(additional_data[i]);
    m_hash.pad();
}

void gcm_optimized1<aes_optimized2>::finish_tag(const unsigned char* j0, array_ref<unsigned char> tag) noexcept
{
    m_hash.final(tag);
    // One block of keystream, without the counter mode's set-up.
    scratch_block keystream;
    m_cipher.encrypt_block(keystream.range(), array_const_ref<unsigned char>(j0, 16));
    for (int32_t i = 0; i < tag.size(); ++i)
        tag[i] ^= keystream.bytes[i];
}

void gcm_optimized1<aes_optimized2>::encrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
                                             array_ref<unsigned char> tag,
                                             const array_const_ref<unsigned char>* additional_data,
                                             int32_t additional_data_count)
{
    // An empty IV would make the counter block the same for every message.
    throw_general_exception_if(iv.empty(), "iv.empty()", QOR_LOCATION);
    // A tag of a length that decrypt refuses would never open, an empty one authenticate nothing.
    throw_general_exception_if(!is_accepted_tag_size(tag.size()), "!is_accepted_tag_size(tag.size())", QOR_LOCATION);
    scratch_block j0;
    scratch_block counter;
    scratch_block full_tag;
    start_message(iv, additional_data, additional_data_count, j0.bytes, counter.bytes);
    // One pass over the whole blocks where the instructions are there, then the tail; else the
    // counter mode first and the hash after it.
    const int32_t whole = data.size() / 16 * 16;
    if (m_hash.encrypt_and_update(m_cipher, counter.range(), array_ref<unsigned char>(data.data(), whole))) {
        const array_ref<unsigned char> tail(data.data() + whole, data.size() - whole);
        gctr(counter.range(), tail);
        m_hash.update(tail);
    } else {
        gctr(counter.range(), data);
        m_hash.update(data);
    }
    finish_tag(j0.bytes, full_tag.range());
    std::memcpy(tag.data(), full_tag.bytes, size_t(tag.size()));
}

bool gcm_optimized1<aes_optimized2>::decrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
                                             array_const_ref<unsigned char> tag,
                                             const array_const_ref<unsigned char>* additional_data,
                                             int32_t additional_data_count) noexcept
{
    if (!is_accepted_tag_size(tag.size()) || iv.empty())
        return false;
    scratch_block j0;
    scratch_block counter;
    scratch_block expected;
    start_message(iv, additional_data, additional_data_count, j0.bytes, counter.bytes);
    // One pass over the whole blocks where the instructions are there, then the tail; else the hash
    // alone, the data decrypted only once the tag matches.
    const int32_t whole = data.size() / 16 * 16;
    const bool decrypted =
        m_hash.decrypt_and_update(m_cipher, counter.range(), array_ref<unsigned char>(data.data(), whole));
    if (decrypted) {
        const array_ref<unsigned char> tail(data.data() + whole, data.size() - whole);
        m_hash.update(tail);
        gctr(counter.range(), tail);
    } else {
        m_hash.update(data);
    }
    finish_tag(j0.bytes, expected.range());
    const bool matches = constant_time::equal(array_const_ref<unsigned char>(expected.bytes, tag.size()), tag);
    // The keystream once more: the plaintext of a message that holds, or the ciphertext given back
    // for one decrypted in the pass whose tag does not match.
    if (matches != decrypted) {
        std::memcpy(counter.bytes, j0.bytes, 16);
        increment_big_endian_counter(array_ref<unsigned char>(counter.bytes + 12, 4));
        gctr(counter.range(), data);
    }
    return matches;
}
} // namespace qor::block_cipher_mode_of_operation::aead
