#include "protocols/qor_net_stun.h"

#include "text/qor_hex.h"

#include <cstring>

namespace qor::network::stun
{
string transaction_id_to_string(const transaction_id& id)
{
    const array_const_ref<unsigned char> bytes(id.bytes, int32_t(sizeof id.bytes));
    const bool magic = std::memcmp(id.bytes, magic_cookie, sizeof magic_cookie) == 0;
    string out;
    append_hex(out, magic ? bytes.slice(transaction_id::cookie_size) : bytes, false);
    return out;
}
} // namespace qor::network::stun
