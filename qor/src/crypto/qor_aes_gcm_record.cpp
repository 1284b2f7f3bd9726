/*
 * Wraps the GCM class for self-contained records: both functions find the text, tag and IV from
 * the record's size alone and build a keyed cipher object for the one call.
 */
#include "crypto/qor_aes_gcm_record.h"

#include "core/qor_exception.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_random_fortuna.h"

namespace qor::block_cipher_mode_of_operation::aead
{
void seal_gcm_record(array_const_ref<unsigned char> key, array_ref<unsigned char> record)
{
    throw_general_exception_if(record.size() < gcm_record_trailer_bytes, "Record shorter than its trailer",
                               QOR_LOCATION);
    // A 100-byte record has 72 bytes of text, the tag at 72 and the IV at 88; a 28-byte one seals
    // an empty text.
    const int32_t size = record.size() - gcm_record_trailer_bytes;
    const array_ref<unsigned char> iv(record.data() + size + gcm_record_tag_bytes, gcm_record_iv_bytes);
    // Filled before encryption reads it; GCM must not repeat an IV under one key.
    random::fortuna::fill(iv);
    gcm_optimized1<aes_optimized2> gcm;
    gcm.set_key(key);
    gcm.encrypt(iv, array_ref<unsigned char>(record.data(), size),
                array_ref<unsigned char>(record.data() + size, gcm_record_tag_bytes), nullptr, 0);
}

bool open_gcm_record(array_const_ref<unsigned char> key, array_ref<unsigned char> record) noexcept
{
    // Comes before the subtraction, which would otherwise give a negative size.
    if (record.size() < gcm_record_trailer_bytes)
        return false;
    const int32_t size = record.size() - gcm_record_trailer_bytes;
    gcm_optimized1<aes_optimized2> gcm;
    gcm.set_key(key);
    return gcm.decrypt(array_const_ref<unsigned char>(record.data() + size + gcm_record_tag_bytes, gcm_record_iv_bytes),
                       array_ref<unsigned char>(record.data(), size),
                       array_const_ref<unsigned char>(record.data() + size, gcm_record_tag_bytes), nullptr, 0);
}
} // namespace qor::block_cipher_mode_of_operation::aead
