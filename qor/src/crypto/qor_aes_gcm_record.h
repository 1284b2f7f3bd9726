// Records sealed for stored files: the AES-GCM ciphertext of a text, its 16-byte tag, then the 12-byte random IV.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation::aead
{
inline constexpr int32_t gcm_record_tag_bytes = 16;
inline constexpr int32_t gcm_record_iv_bytes = 12;
inline constexpr int32_t gcm_record_trailer_bytes = gcm_record_tag_bytes + gcm_record_iv_bytes;

// The record's first size() - 28 bytes are the text: encrypts them in place under the key (no additional data) and
// writes the tag and a fresh IV from the strong random generator after them. Raises qor::general_exception for a
// record shorter than its trailer.
void seal_gcm_record(array_const_ref<unsigned char> key, array_ref<unsigned char> record);
// Decrypts the record's text (its first size() - 28 bytes) in place; false, the record untouched, when it is shorter
// than its trailer or its tag does not verify.
bool open_gcm_record(array_const_ref<unsigned char> key, array_ref<unsigned char> record) noexcept;
} // namespace qor::block_cipher_mode_of_operation::aead
