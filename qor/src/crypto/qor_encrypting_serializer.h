// AES counter-mode stream wrappers: a source read encrypted and a sink that decrypts what it is given.
#pragma once

#include "core/qor_fixed_string.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_aes_ctr.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace qor
{
namespace hidden
{
// The counter-mode cipher and the stream offset it is aligned with. The counter starts at zero at
// byte 0 of the stream, so any offset maps to one keystream position.
class encrypting_serializer_common
{
public:
    // Counter block 0^64 || offset/16; the next byte takes keystream byte offset % 16.
    static void seek_keystream(block_cipher_mode_of_operation::ctr<aes_optimized2>& mode, int64_t offset) noexcept;

    int64_t position() const noexcept { return m_position; }

protected:
    // The key is 16, 24 or 32 bytes; `inner` is the wrapped stream's seekable part, or null.
    encrypting_serializer_common(array_const_ref<unsigned char> key, qor::seekable* inner);
    encrypting_serializer_common(const encrypting_serializer_common&) = delete;
    encrypting_serializer_common& operator=(const encrypting_serializer_common&) = delete;
    ~encrypting_serializer_common() = default;

    // Keeps the keystream in step with the position that the inner stream reached; returns it.
    int64_t followed(int64_t position) noexcept;

    block_cipher_mode_of_operation::ctr<aes_optimized2> m_mode;
    int64_t m_position = 0;
};
} // namespace hidden

// Returns the bytes of the inner source encrypted. Seekable when the inner source is.
class encrypting_deserializer final : public hidden::encrypting_serializer_common, public qor::seekable
{
public:
    encrypting_deserializer(deserializer2 inner, array_const_ref<unsigned char> key);

    qor::seekable* seekable() { return m_inner.seekable() ? this : nullptr; }
    int32_t read(array_ref<unsigned char> buffer);
    int64_t remaining() { return m_inner.remaining(); }

    int64_t seek(int64_t position) override;
    int64_t seek_relative(int64_t offset) override;
    int64_t seek_from_end(int64_t offset) override;

private:
    deserializer2 m_inner;
};

// Decrypts what is written and passes the plaintext to the inner sink. Seekable when the inner sink is.
class decrypting_serializer final : public hidden::encrypting_serializer_common, public qor::seekable
{
public:
    decrypting_serializer(serializer2 inner, array_const_ref<unsigned char> key);

    qor::seekable* seekable() { return m_inner.seekable() ? this : nullptr; }
    // A short inner write leaves the keystream aligned with what was written.
    int32_t write(array_const_ref<unsigned char> bytes);
    int64_t room() { return m_inner.room(); }

    int64_t seek(int64_t position) override;
    int64_t seek_relative(int64_t offset) override;
    int64_t seek_from_end(int64_t offset) override;

private:
    serializer2 m_inner;
    secure_buffer m_work;
};

// A fresh random key of 16, 24 or 32 bytes; another size raises general_exception.
fixed_bytes<32> generate_stream_key(int32_t key_size);
} // namespace qor
