#include "tls/qor_protocol_tls_handshake_message.h"

#include "core/qor_byte_reader.h"

#include <utility>

namespace qor::protocol::tls
{
namespace
{
constexpr uint32_t max_u24 = 0xFFFFFF;
} // namespace

bool read_handshake_body(const plaintext_record& record, handshake_type type,
                         array_const_ref<unsigned char>& body) noexcept
{
    byte_reader r(record.fragment);
    uint8_t kind = 0;
    array_const_ref<unsigned char> found;
    if (record.type != content_type::handshake || !r.u8(kind) || handshake_type(kind) != type ||
        !r.vector24(found, 0, max_u24) || !r.empty())
        return false;
    body = found;
    return true;
}

bool read_certificate_list(array_const_ref<unsigned char> body, array<array<unsigned char>>& out)
{
    byte_reader r(body);
    byte_reader list;
    if (!r.vector24(list, 0, max_u24) || !r.empty())
        return false;
    array<array<unsigned char>> read;
    while (!list.empty()) {
        array<unsigned char> der;
        if (!list.vector24(der, 1, max_u24))
            return false;
        read.push_back(std::move(der));
    }
    for (array<unsigned char>& der : read)
        out.push_back(std::move(der));
    return true;
}

void write_certificate_list(array<unsigned char>& out, const array<array<unsigned char>>& chain)
{
    array<unsigned char> list;
    byte_writer w(list);
    const byte_writer::length_mark total = w.placeholder(3);
    for (const array<unsigned char>& der : chain)
        if (!der.empty() && der.size() <= int64_t(max_u24))
            w.u24(uint32_t(der.size())).bytes(der);
    if (w.fill_length(total))
        out.append(list);
}
} // namespace qor::protocol::tls
