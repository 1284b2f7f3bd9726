/*
 * Runs a stream through AES counter mode, encrypting what is read from an inner source or
 * decrypting what is written to an inner sink. Both wrappers share one cipher and one stream
 * position, and the keystream must stand at that position before each transfer. Reads and writes
 * advance the two together, while seeks go to the inner stream first and the keystream is then
 * realigned to the position it reports.
 */
#include "crypto/qor_encrypting_serializer.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_wipe.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>

namespace qor
{
namespace hidden
{
encrypting_serializer_common::encrypting_serializer_common(array_const_ref<unsigned char> key, qor::seekable* inner)
{
    m_mode.set_key(key);
    seek_keystream(m_mode, 0);
    // The inner stream may already be part-way through, so its current position sets the starting
    // offset; without a seekable part the offset starts at 0.
    if (inner)
        followed(inner->seek_relative(0));
}

void encrypting_serializer_common::seek_keystream(block_cipher_mode_of_operation::ctr<aes_optimized2>& mode,
                                                  int64_t offset) noexcept
{
    unsigned char counter[16] = {};
    byte_order::store_be<uint64_t>(counter + 8, uint64_t(offset) / 16);
    mode.set_counter(array_const_ref<unsigned char>(counter));
    wipe(counter, sizeof counter);
    // Offset 37 gives counter block 2 and 5 here: transforming five scratch bytes uses up the
    // start of that block.
    const int32_t within = int32_t(uint64_t(offset) % 16);
    if (within != 0) {
        unsigned char scratch[16] = {};
        mode.transform(array_ref<unsigned char>(scratch, within));
        wipe(scratch, sizeof scratch);
    }
}

int64_t encrypting_serializer_common::followed(int64_t position) noexcept
{
    // A negative result leaves position and keystream untouched and goes back to the caller.
    if (position != m_position && position >= 0) {
        m_position = position;
        seek_keystream(m_mode, position);
    }
    return position;
}
} // namespace hidden

// The base is built before m_inner, so the seekable part is used before inner is moved from.
encrypting_deserializer::encrypting_deserializer(deserializer2 inner, array_const_ref<unsigned char> key)
    : encrypting_serializer_common(key, inner.seekable()), m_inner(std::move(inner))
{
}

int32_t encrypting_deserializer::read(array_ref<unsigned char> buffer)
{
    const int32_t count = m_inner.read(buffer);
    if (count > 0) {
        m_position += count;
        m_mode.transform(array_ref<unsigned char>(buffer.data(), count));
    }
    return count;
}

int64_t encrypting_deserializer::seek(int64_t position)
{
    // Valid only while seekable() is non-null, as the pointer is used directly.
    return followed(m_inner.seekable()->seek(position));
}

int64_t encrypting_deserializer::seek_relative(int64_t offset)
{
    return followed(m_inner.seekable()->seek_relative(offset));
}

int64_t encrypting_deserializer::seek_from_end(int64_t offset)
{
    return followed(m_inner.seekable()->seek_from_end(offset));
}

decrypting_serializer::decrypting_serializer(serializer2 inner, array_const_ref<unsigned char> key)
    : encrypting_serializer_common(key, inner.seekable()), m_inner(std::move(inner))
{
}

int32_t decrypting_serializer::write(array_const_ref<unsigned char> bytes)
{
    // The block only grows: a secure buffer's resize allocates, copies and wipes, and a body arrives in pieces
    // of every size.
    if (m_work.size() < bytes.size())
        m_work.resize(bytes.size());
    const array_ref<unsigned char> plain(m_work.data(), bytes.size());
    if (!bytes.empty())
        std::memcpy(plain.data(), bytes.data(), size_t(bytes.size()));
    m_mode.transform(plain);
    const int32_t written = m_inner.write(plain);
    const int64_t expected = m_position + bytes.size();
    m_position += written > 0 ? written : 0;
    // The transform consumed keystream for the whole input. If the sink takes 40 of 100 bytes from
    // position 0, the keystream goes back from 100 to 40, so the caller can resend the rest; a
    // failed write goes back to where it began.
    if (m_position != expected)
        seek_keystream(m_mode, m_position);
    return written;
}

int64_t decrypting_serializer::seek(int64_t position)
{
    return followed(m_inner.seekable()->seek(position));
}

int64_t decrypting_serializer::seek_relative(int64_t offset)
{
    return followed(m_inner.seekable()->seek_relative(offset));
}

int64_t decrypting_serializer::seek_from_end(int64_t offset)
{
    return followed(m_inner.seekable()->seek_from_end(offset));
}

fixed_bytes<32> generate_stream_key(int32_t key_size)
{
    throw_general_exception_if(key_size != 16 && key_size != 24 && key_size != 32, "!is_valid_key_size(key_size)",
                               QOR_LOCATION);
    fixed_bytes<32> key;
    key.resize(key_size);
    random::fortuna::fill(array_ref<unsigned char>(key.data(), key.size()));
    return key;
}
} // namespace qor
