// What both sides of a handshake read and write alike: a received message's body behind its four-byte
// header, and the certificate_list of a Certificate message.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_record.h"

namespace qor::protocol::tls
{
// The body of a handshake record of the type, whose 24-bit length covers the rest of the record exactly.
bool read_handshake_body(const plaintext_record& record, handshake_type type,
                         array_const_ref<unsigned char>& body) noexcept;

// A 24-bit total that covers the body exactly, then certificates of at least one byte, each behind its
// 24-bit length; appended to `out` only when the whole list reads.
bool read_certificate_list(array_const_ref<unsigned char> body, array<array<unsigned char>>& out);

// The certificates that a 24-bit length can carry, empty ones left out, behind their 24-bit total; nothing
// at all when the total does not fit.
void write_certificate_list(array<unsigned char>& out, const array<array<unsigned char>>& chain);
} // namespace qor::protocol::tls
