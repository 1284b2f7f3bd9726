// STUN (RFC 5389) transaction identifiers: the magic cookie and the 12 bytes that name one transaction.
#pragma once

#include "core/qor_string.h"

namespace qor::network::stun
{
inline constexpr unsigned char magic_cookie[4] = {0x21, 0x12, 0xA4, 0x42};

// The 4 cookie bytes and the 12 transaction-id bytes as they lie on the wire, copied and compared as one
// identifier; a new one holds the magic cookie and zeros.
struct transaction_id
{
    static constexpr int32_t cookie_size = 4;
    static constexpr int32_t id_size = 12;

    unsigned char bytes[cookie_size + id_size] = {magic_cookie[0], magic_cookie[1], magic_cookie[2], magic_cookie[3]};

    friend bool operator==(const transaction_id&, const transaction_id&) noexcept = default;
};

// The cookie in upper-case hexadecimal when it is not the magic cookie, then the 12 id bytes in upper-case
// hexadecimal.
string transaction_id_to_string(const transaction_id& id);
} // namespace qor::network::stun
