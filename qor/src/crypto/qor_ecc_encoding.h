// DER forms of elliptic-curve keys and signatures: ECParameters, ECPrivateKey, the EC forms of PKCS #8
// and SubjectPublicKeyInfo, and ECDSA-Sig-Value.
#pragma once

#include "core/qor_array.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_memory_protector.h"
#include "crypto/qor_public_key_cryptography_x509.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc
{
// A named curve as its OBJECT IDENTIFIER, explicit values as a prime-field SpecifiedECDomain, anything
// else as NULL (implicitlyCA).
array<unsigned char>& write_ec_parameters(array<unsigned char>& out, const domain_parameters& parameters);
// ECParameters of the identifier and content: a catalogue OID, a prime-field SpecifiedECDomain, or NULL
// (success with no usable parameters). On failure the record is unchanged.
bool read_ec_parameters(domain_parameters& out, uint32_t tag, bytes_view content);

// The curve and the SEC 1 encoded point.
struct public_key : domain_parameters
{
    secure_buffer point;

    // id-ecPublicKey (or its restricted and supplemented forms) with parameters and a whole-byte key. Fails
    // when this record already has usable parameters that differ; takes the read ones otherwise.
    bool read_subject_public_key_info(const public_key_cryptography::subject_public_key_info& info);
};

// The curve, the public point (may be empty) and the private scalar.
struct private_key : domain_parameters
{
    secure_buffer point;
    // Closed except while a reader, writer or key operation uses it.
    protected_bytes scalar{protected_bytes::sealed};

    void swap(private_key& other) noexcept;
    // The content of an ECPrivateKey SEQUENCE. Parameters or a public key already in this record must
    // match what is read; on failure the record is unchanged.
    bool read_ec_private_key(uint32_t tag, bytes_view content);
    // A OneAsymmetricKey of algorithm id-ecPublicKey holding an ECPrivateKey.
    bool read_private_key_info(const private_key_info& info);
    // The content of an ECPrivateKey SEQUENCE: version 1, the scalar, and [0] parameters when usable.
    array<unsigned char>& write_ec_private_key(array<unsigned char>& out) const;
    public_key_cryptography::subject_public_key_info subject_public_key_info() const;
};

// The content of an ECDSA-Sig-Value SEQUENCE in strict DER: two positive minimal INTEGERs, shortest
// lengths, nothing after s. r and s come out unsigned and minimal.
bool read_signature(signature& out, uint32_t tag, bytes_view content);
// A whole ECDSA-Sig-Value in strict DER with nothing after it.
bool read_signature_der(signature& out, bytes_view der);
// The content of an ECDSA-Sig-Value SEQUENCE.
array<unsigned char>& write_signature(array<unsigned char>& out, const signature& value);
} // namespace qor::public_key_cryptography::ecc
