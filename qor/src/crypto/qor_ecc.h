// Elliptic-curve domains and point encoding, key generation, ECDSA and ECDH on prime-field curves.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_ecc_group.h"
#include "crypto/qor_memory_protector.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc
{
// A curve as keys and handshakes carry it: a catalogue id with nothing else, or id 0 with the explicit
// values (big-endian integers; the generator a SEC 1 point).
struct domain_parameters
{
    named_curve curve = 0;
    secure_buffer p;
    secure_buffer a;
    secure_buffer b;
    secure_buffer generator;
    secure_buffer order;
    uint32_t cofactor = 0;

    bool is_valid() const noexcept;
    // False unless this record is valid; the cofactor is not compared.
    bool equals(const domain_parameters& other) const noexcept;
    void swap(domain_parameters& other) noexcept;
    // False when the curve is not a catalogue curve.
    bool curve_oid(array<uint32_t>& out) const;
};

// 1 to 22 for a catalogue namedCurve object identifier.
bool named_curve_from_oid(array_const_ref<uint32_t> oid, named_curve& out) noexcept;

// The built domain: its group, generator, scalar field modulo the order n, and cofactor.
struct curve
{
    auto_ptr<hidden::group::implementation> group;
    point generator;
    auto_ptr<hidden::field::implementation> order_field;
    uint32_t cofactor = 0;

    // Null for a record of no valid form, an unknown id, a or b not below p, or a generator that does not decode.
    // Explicit parameters are refused first unless p is an odd prime of 3 to 576 bits (tested with the rounds
    // for a number from a peer), the order is at least 2, and order times cofactor (when given) is at most 2p.
    static auto_ptr<curve> create(const domain_parameters& parameters);
    // Fills the curve from the catalogue entry 1 to 22.
    static void assign_named(curve& out, named_curve id);
    // SEC 1 octet string to point: 0x00, or 0x02/0x03 with x, or 0x04 with x and y, coordinates below p.
    // The point is replaced only on success; an uncompressed point is not tested against the curve.
    static bool decode_point(array_const_ref<unsigned char> bytes, const curve& on, point& out);
    // 0x00 for the point at infinity, else 0x04 || x || y with coordinates of the field's byte length.
    static void encode_point(const point& p, const curve& on, array<unsigned char>& out);
    // The byte length of a coordinate.
    int32_t coordinate_length() const noexcept;
};

// r and s, unsigned big-endian of minimal length.
struct signature
{
    array<unsigned char> r;
    array<unsigned char> s;
};

// Private scalars go only to the constant-time multiplication; a curve whose group it does not serve
// counts as no curve for the operations that use them.

// 0 success; 1 no curve.
uint32_t generate_key_pair(const auto_ptr<curve>& on, secure_buffer& private_key, array<unsigned char>& public_key);
// The same into a closed protected buffer, which stays closed.
uint32_t generate_key_pair(const auto_ptr<curve>& on, protected_bytes& private_key, array<unsigned char>& public_key);
// The public point d G of a private key d, encoded as encode_point does: 0 success; 2 empty private key or
// one not in [1, n - 1]; 1 no curve. The key is open only while the point is computed.
uint32_t public_key_of(const protected_bytes& private_key, const auto_ptr<curve>& on, array<unsigned char>& public_key);
// 4 empty digest; 2 empty private key; 1 no curve; 2 private key not in [1, n - 1]; 0 success. Also 1
// when 64 nonces in a row gave r or s zero, which only a broken curve does.
uint32_t ecdsa_sign(array_const_ref<unsigned char> digest, const secure_buffer& private_key, const auto_ptr<curve>& on,
                    signature& out);
// The same with a protected key, open only while it signs.
uint32_t ecdsa_sign(array_const_ref<unsigned char> digest, const protected_bytes& private_key,
                    const auto_ptr<curve>& on, signature& out);
// 3 empty digest, empty or unusable public key, or no curve; 1 the signature does not verify; 0 valid.
uint32_t ecdsa_verify(const signature& signed_value, array_const_ref<unsigned char> digest,
                      array_const_ref<unsigned char> public_key, const auto_ptr<curve>& on);
// 2 empty or out-of-range private key; 3 empty or unusable peer key, or one not of order n; 1 no curve;
// 4 shared point at infinity; 0 success with x of the shared point in exactly the coordinate length.
uint32_t ecdh_shared_secret(const secure_buffer& private_key, array_const_ref<unsigned char> peer_public_key,
                            const auto_ptr<curve>& on, secure_buffer& secret);
// The same with a protected key, open only while the shared point is computed.
uint32_t ecdh_shared_secret(const protected_bytes& private_key, array_const_ref<unsigned char> peer_public_key,
                            const auto_ptr<curve>& on, secure_buffer& secret);
} // namespace qor::public_key_cryptography::ecc
