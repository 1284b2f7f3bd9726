// The RC4 stream cipher, kept for the legacy TLS cipher suites.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor
{
class rc4
{
public:
    rc4() noexcept = default;
    rc4(const rc4&) = delete;
    rc4& operator=(const rc4&) = delete;
    ~rc4();

    // A key of 1 to 256 bytes; an empty key is a caller error.
    void set_key(array_const_ref<unsigned char> key) noexcept;
    // XORs the key stream into the bytes, continuing where the previous call stopped; encryption and
    // decryption are the same.
    void crypt(array_ref<unsigned char> bytes) noexcept;

private:
    unsigned char m_s[256] = {};
    unsigned char m_i = 0;
    unsigned char m_j = 0;
};
} // namespace qor
