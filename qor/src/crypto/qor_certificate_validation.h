// Certificate chain validation and the check of a TLS server's chain against its expected identity.
#pragma once

#include "core/qor_string.h"
#include "core/qor_time.h"
#include "crypto/qor_certificate_store.h"
#include "crypto/qor_public_key_cryptography_x509.h"

#include <cstdint>

namespace qor::public_key_cryptography
{
namespace x509
{
enum chain_validation_result : int32_t
{
    valid = 0,
    bad_chain = 1,
    bad_certificate = 3,
    unsupported_extension = 4,
    unsupported_algorithm = 5,
};

// Leaf first, trusted root last, each certificate issued by the next, at the UTC time t. Every
// rejection is also reported as a warning incident naming the reason. The root and the issuers may carry
// no critical extension beyond those the record decodes and the validation processes; the leaf no
// critical extension that the record does not decode, but for certificatePolicies (result 4 either way).
chain_validation_result validate_chain(array_const_ref<const certificate*> chain, const time::parts& t);
} // namespace x509

struct server_identity
{
    string host;
    // First octet most significant; 0 when none.
    uint32_t ipv4 = 0;
    // All zero when none.
    uint16_t ipv6[8] = {};
    // Matched instead of host when not empty.
    string verification_name;
};

// The leaf's subjectAltName names (its commonName only when it has none) against the identity: a name
// against dNSName entries only; without a name, the address against iPAddress entries.
bool matches_server_identity(const server_identity* identity, const certificate& leaf);
// "*." wildcards stand for exactly one left-most label; letters compare ignoring ASCII case.
bool matches_host_pattern(array_const_ref<char> pattern, array_const_ref<char> host) noexcept;
// Why a server chain was refused; the names are those of `server_chain_status_name`.
enum class server_chain_status : int32_t
{
    accepted = 0,
    unreadable_certificate = 1,
    identity_mismatch = 2,
    server_authentication_not_allowed = 3,
    untrusted_root = 4,
    bad_chain = 5,
    bad_certificate = 6,
    unsupported_extension = 7,
    unsupported_algorithm = 8,
};

// The enumerator's own name ("untrusted_root"); "?" for any other value.
array_const_ref<char> server_chain_status_name(server_chain_status status) noexcept;
// The received certificates (leaf first) against the identity, the store and its trusted collections at
// the time t, with the first reason that refuses them. A leaf whose extended key usage leaves out server
// authentication is refused.
server_chain_status check_server_certificate_chain(const server_identity* identity,
                                                   array_const_ref<bytes_view> received, const certificate_store& store,
                                                   array_const_ref<const certificate_store::collection*> trusted,
                                                   const time::parts& t);
// Whether the check accepts the chain.
bool verify_server_certificate_chain(const server_identity* identity, array_const_ref<bytes_view> received,
                                     const certificate_store& store,
                                     array_const_ref<const certificate_store::collection*> trusted,
                                     const time::parts& t);
} // namespace qor::public_key_cryptography
