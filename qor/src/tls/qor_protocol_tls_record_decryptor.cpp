/*
 * Opens received records in place, shrinking the buffer as explicit IVs, nonces and tags are
 * removed. Constructors draw the cipher key from the key block, and take_iv later draws the CBC
 * chaining value or GCM salt, so it must run before the first record that needs it. GCM
 * authenticates by itself, while RC4 and CBC leave that to a later MAC check, CBC adding its
 * padding verdict. RC4 and CBC before TLS 1.1 carry cipher state between records, so these must
 * arrive in sending order.
 */
#include "tls/qor_protocol_tls_record_decryptor.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"

#include <cstring>

namespace qor::protocol::tls::decryptor
{
namespace
{
using record_cipher::header_size;

} // namespace

stream_decryptor::stream_decryptor(prf::prf_slot& key_block) noexcept
{
    const record_cipher::key_bytes<16> key(key_block);
    m_cipher.set_key(key.view());
}

alert stream_decryptor::decrypt(uint64_t, array<unsigned char>& record, padding&) noexcept
{
    // A stream cipher has no structure to check, so damaged bytes pass here without an alert.
    record_cipher::apply_keystream(m_cipher, record);
    return no_alert;
}

template <typename Cipher, int32_t KeySize>
alert block_decryptor_<Cipher, KeySize>::decrypt(uint64_t, array<unsigned char>& record, padding& out) noexcept
{
    // Only public lengths are judged here; the padding is judged with masks, its verdict left to the MAC check.
    unsigned char* chaining = m_keys.chaining;
    // From TLS 1.1 on, the record's first block is its IV; erasing it puts the ciphertext directly
    // behind the header. Earlier versions go on with the chaining value already held.
    if (m_keys.version >= tls_1_1) {
        if (record.size() < header_size + block_size)
            return fatal_alert(alert_description::decode_error);
        std::memcpy(chaining, record.data() + header_size, size_t(block_size));
        record.erase(header_size, block_size);
    }
    const int32_t length = record.size() - header_size;
    // An empty fragment must stop here, since the padding length is read from data[length - 1]
    // below.
    if (length == 0 || length % block_size != 0)
        return fatal_alert(alert_description::decode_error);

    // Batches of blocks decrypted at once, each XORed with the ciphertext before it, kept aside.
    constexpr int32_t batch_blocks = 16;
    unsigned char saved[size_t(batch_blocks * block_size)];
    unsigned char* data = record.data() + header_size;
    for (int32_t done = 0; done < length;) {
        const int32_t bytes = length - done < batch_blocks * block_size ? length - done : batch_blocks * block_size;
        unsigned char* batch = data + done;
        // Decryption overwrites the ciphertext that the following block still needs for its XOR.
        // With AES, 40 blocks go in batches of 256, 256 and 128 bytes.
        std::memcpy(saved, batch, size_t(bytes));
        record_cipher::decrypt_blocks(m_keys.cipher, batch, size_t(bytes / block_size));
        for (int32_t i = 0; i < block_size; ++i)
            batch[i] ^= chaining[i];
        for (int32_t i = block_size; i < bytes; ++i)
            batch[i] ^= saved[i - block_size];
        // The last ciphertext block links to the next batch, and after the final batch to the next
        // record before TLS 1.1.
        std::memcpy(chaining, saved + bytes - block_size, size_t(block_size));
        done += bytes;
    }
    qor::hidden::wipe(saved, sizeof saved);

    // The padding is judged over a fixed window: every byte that may be padding is read, whatever its value.
    namespace ct = constant_time;
    const uint64_t pad = data[length - 1];
    // Padding takes at most 255 bytes plus its length byte, and the window depends on the record
    // length alone.
    const int32_t window = length < 256 ? length : 256;
    // Padding longer than the data clears the mask: with length 32 and pad 40, 32 < 41 makes good
    // zero.
    uint64_t good = ~ct::less_mask(uint64_t(length), pad + 1);
    for (int32_t i = 0; i < window; ++i) {
        const uint64_t in_padding = ct::less_mask(uint64_t(i), pad + 1);
        // With pad 3, the last four bytes must all be 3; from i = 4 on in_padding is zero and a
        // mismatch no longer counts.
        good &= ~(in_padding & ~ct::equal_mask(data[length - 1 - i], pad));
    }
    out.good = good;
    // Selected by mask instead of a branch: pad 3 gives 4 when good is all ones and 1 when it is
    // zero.
    out.length = ((pad + 1) & good) | (1 & ~good);
    out.window = window;
    return no_alert;
}

// The bodies live in this file and the header declares these instances extern, so a new cipher or
// key size needs a line in both.
template class block_decryptor_<tdea, 24>;
template class block_decryptor_<aes_optimized2, 16>;
template class block_decryptor_<aes_optimized2, 32>;

template <int32_t KeySize>
alert aead_decryptor_<KeySize>::decrypt(uint64_t sequence, array<unsigned char>& record, padding&) noexcept
{
    using keys = record_cipher::gcm_keys<KeySize>;
    if (record.size() < header_size + keys::nonce_size)
        return fatal_alert(alert_description::decode_error);
    std::memcpy(m_keys.explicit_nonce, record.data() + header_size, keys::nonce_size);
    record.erase(header_size, keys::nonce_size);
    // Checked again after the nonce is gone, so that length below cannot become negative; on
    // arrival a record needs at least 5 + 8 + 16 = 29 bytes.
    if (record.size() < header_size + keys::tag_size)
        return fatal_alert(alert_description::decode_error);
    const int32_t length = record.size() - header_size - keys::tag_size;
    // The header's length becomes that of the plaintext: a fragment of 124 bytes yields 124 - 8 -
    // 16 = 100.
    byte_order::store_be<uint16_t>(record.data() + 3, uint16_t(length));
    unsigned char additional[13];
    record_cipher::additional_data(additional, sequence, record.data(), length);
    unsigned char nonce[keys::salt_size + keys::nonce_size];
    m_keys.nonce(nonce);
    const array_const_ref<unsigned char> ad(additional, 13);
    unsigned char* data = record.data() + header_size;
    const bool opened = m_keys.context->decrypt(array_const_ref<unsigned char>(nonce, int32_t(sizeof nonce)),
                                                array_ref<unsigned char>(data, length),
                                                array_const_ref<unsigned char>(data + length, keys::tag_size), &ad, 1);
    // The tag is read by the decryption and can go only afterwards. It goes on failure too, so the
    // alert alone tells the outcomes apart.
    record.pop_back(keys::tag_size);
    return opened ? no_alert : fatal_alert(alert_description::bad_record_mac);
}

template class aead_decryptor_<16>;
template class aead_decryptor_<32>;
} // namespace qor::protocol::tls::decryptor
