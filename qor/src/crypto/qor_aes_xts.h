// AES-XTS: in-place encryption of one data unit under a 16-byte tweak, with ciphertext stealing.
#pragma once

#include "crypto/qor_aes.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation
{
template <typename Cipher>
class xts;

// One object per direction: the data key holds an encryption schedule in an encrypting object and a
// decryption schedule in a decrypting one; the tweak key always holds an encryption schedule.
template <>
class xts<aes_optimized2>
{
public:
    // Every call processes exactly this many bytes, at least 16.
    int32_t data_unit_length = 0;
    aes_optimized2 data_key;
    aes_optimized2 tweak_key;

    // A tweak shorter than 16 bytes is padded with zeros on the right. Raises qor::general_exception
    // for a longer tweak or a data range that is not one whole data unit.
    void encrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const;
    void decrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const;

    // Multiplication by the primitive element in the little-endian byte order of XTS.
    static void multiply_by_alpha(array_ref<unsigned char> value) noexcept;

private:
    template <bool Decrypt>
    void process(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const;
};
} // namespace qor::block_cipher_mode_of_operation
