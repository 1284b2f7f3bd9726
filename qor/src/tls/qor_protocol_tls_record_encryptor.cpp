/*
 * Protects outgoing records in place and supplies the keystream, block and additional-data helpers
 * that the decrypting side shares. Constructors draw keys from the key block, and take_iv must
 * follow before the first record where a chaining value or salt is needed. CBC and GCM make the
 * record grow by IV and padding or by nonce and tag, but encrypt leaves the length bytes in the
 * header as they are. Chaining value, RC4 state and GCM counter advance with the records, so the
 * order of calls is the order on the wire.
 */
#include "tls/qor_protocol_tls_record_encryptor.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_wipe.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>

namespace qor::protocol::tls::record_cipher
{
void check_bulk_cipher(bulk_cipher_algorithm cipher)
{
    // The range test relies on the enumerators running without gaps from null to aes_256_gcm.
    // emplace_cipher calls this before it touches the slot, so a refusal leaves the old cipher in
    // use.
    throw_general_exception_if(cipher < bulk_cipher_algorithm::null || cipher > bulk_cipher_algorithm::aes_256_gcm,
                               "Unsupported TLS cipher algorithm", QOR_LOCATION);
}

random_secret::random_secret()
{
    qor::random::fortuna::fill(array_ref<unsigned char>(m_bytes, 64));
}

void apply_keystream(rc4& cipher, array<unsigned char>& record) noexcept
{
    if (record.size() > header_size)
        cipher.crypt(array_ref<unsigned char>(record.data() + header_size, record.size() - header_size));
}

void decrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept
{
    qor::hidden::aes_decrypt_blocks(cipher, blocks, count);
}

void decrypt_blocks(const tdea& cipher, unsigned char* blocks, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char* block = blocks + i * tdea::block_size;
        cipher.decrypt_block(array_ref<unsigned char>(block, tdea::block_size),
                             array_const_ref<unsigned char>(block, tdea::block_size));
    }
}

void additional_data(unsigned char (&out)[13], uint64_t sequence, const unsigned char* header, int32_t length) noexcept
{
    // Bytes 0 to 7 hold the sequence number, 8 the type, 9 and 10 the version, 11 and 12 the
    // length. The length is passed separately, so the header's own length bytes are not read.
    byte_order::store_be<uint64_t>(out, sequence);
    out[8] = header[0];
    out[9] = header[1];
    out[10] = header[2];
    byte_order::store_be<uint16_t>(out + 11, uint16_t(length));
}
} // namespace qor::protocol::tls::record_cipher

namespace qor::protocol::tls::encryptor
{
namespace
{
// Only this side derives from it, so any constant serves.
constexpr char iv_label[] = "record ivgen";
// The constructor below passes the literal 12, which leaves out the terminating zero.
static_assert(sizeof iv_label - 1 == 12);
} // namespace

stream_encryptor::stream_encryptor(prf::prf_slot& key_block) noexcept
{
    const record_cipher::key_bytes<16> key(key_block);
    m_cipher.set_key(key.view());
}

void stream_encryptor::encrypt(uint64_t, array<unsigned char>& record)
{
    record_cipher::apply_keystream(m_cipher, record);
}

// The member order matters: m_seed is declared before m_iv_generator, whose initializer fills it
// through fresh_seed. The secret is a temporary, wiped as soon as the generator is built, while
// the seed has to live as long as the generator that references it.
template <typename Cipher, int32_t KeySize>
block_encryptor_<Cipher, KeySize>::block_encryptor_(protocol_version version, prf_algorithm prf,
                                                    prf::prf_slot& key_block)
    : m_keys(version, key_block, true),
      m_iv_generator(prf, record_cipher::random_secret().view(), array_const_ref<char>(iv_label, 12), fresh_seed())
{
}

template <typename Cipher, int32_t KeySize>
array_const_ref<unsigned char> block_encryptor_<Cipher, KeySize>::fresh_seed()
{
    qor::random::fortuna::fill(array_ref<unsigned char>(m_seed, int32_t(sizeof m_seed)));
    return array_const_ref<unsigned char>(m_seed, int32_t(sizeof m_seed));
}

template <typename Cipher, int32_t KeySize>
block_encryptor_<Cipher, KeySize>::~block_encryptor_()
{
    qor::hidden::wipe(m_seed, sizeof m_seed);
}

template <typename Cipher, int32_t KeySize>
void block_encryptor_<Cipher, KeySize>::encrypt(uint64_t, array<unsigned char>& record)
{
    unsigned char* chaining = m_keys.chaining;
    int32_t start = record_cipher::header_size;
    // The fresh IV serves as chaining value and is also sent in clear before the data; start moves
    // past it so that it is neither padded nor encrypted.
    if (m_keys.version >= tls_1_1) {
        m_iv_generator.generate(array_ref<unsigned char>(chaining, block_size));
        record.insert(start, array_const_ref<unsigned char>(chaining, block_size));
        start += block_size;
    }
    // Padding is 1 to block_size bytes, each holding the count less one. With AES, 52 bytes get 12
    // bytes of value 11, and 48 bytes get a full block of value 15.
    const int32_t padding = block_size - (record.size() - start) % block_size;
    record.replace(record.size(), 0, static_cast<unsigned char>(padding - 1), padding);
    // Taken only after the insertions, which may move the buffer.
    unsigned char* block = record.data() + start;
    for (unsigned char* end = record.data() + record.size(); block != end; block += block_size) {
        for (int32_t i = 0; i < block_size; ++i)
            block[i] ^= chaining[i];
        record_cipher::encrypt_block(m_keys.cipher, block);
        // Each block needs the ciphertext before it, so encryption cannot be batched as decryption
        // is. The last block stays behind as the start of the next record before TLS 1.1.
        std::memcpy(chaining, block, size_t(block_size));
    }
}

template class block_encryptor_<tdea, 24>;
template class block_encryptor_<aes_optimized2, 16>;
template class block_encryptor_<aes_optimized2, 32>;

template <int32_t KeySize>
void aead_encryptor_<KeySize>::encrypt(uint64_t sequence, array<unsigned char>& record)
{
    using keys = record_cipher::gcm_keys<KeySize>;
    // Counted up before use, so that no two records under one key share a nonce, which would break
    // GCM.
    increment_big_endian_counter(array_ref<unsigned char>(m_keys.explicit_nonce, keys::nonce_size));
    // Length and additional data are taken while the record still holds just header and plaintext.
    // With 100 bytes of plaintext the length is 100, and the finished record has 5 + 8 + 100 + 16
    // = 129 bytes.
    const int32_t length = record.size() - record_cipher::header_size;
    unsigned char additional[13];
    record_cipher::additional_data(additional, sequence, record.data(), length);
    record.insert(record_cipher::header_size, array_const_ref<unsigned char>(m_keys.explicit_nonce, keys::nonce_size));
    // Makes room for the tag, which the encryption writes directly behind the ciphertext.
    record.replace(record.size(), 0, 0, keys::tag_size);
    unsigned char nonce[keys::salt_size + keys::nonce_size];
    m_keys.nonce(nonce);
    const array_const_ref<unsigned char> ad(additional, 13);
    unsigned char* data = record.data() + record_cipher::header_size + keys::nonce_size;
    m_keys.context->encrypt(array_const_ref<unsigned char>(nonce, int32_t(sizeof nonce)),
                            array_ref<unsigned char>(data, length),
                            array_ref<unsigned char>(data + length, keys::tag_size), &ad, 1);
}

template class aead_encryptor_<16>;
template class aead_encryptor_<32>;
} // namespace qor::protocol::tls::encryptor
