// PEM text: labelled Base64 blocks between "-----BEGIN " and "-----END " lines.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::public_key_cryptography::pem
{
// Labels and bytes are wiped when a block is released.
struct block
{
    block() = default;
    block(const block& other) = default;
    block(block&& other) noexcept = default;
    block& operator=(const block& other) = default;
    block& operator=(block&& other) noexcept = default;
    ~block();

    string label;
    array<unsigned char> data;
};

// The blocks of a text in text order.
class binary_data
{
public:
    // Appends every well-formed block of the text: matching labels (ASCII case ignored) and a body
    // that decodes to at least one byte. Never fails and never removes blocks.
    void read(array_const_ref<char> text);

    array<block> blocks;
};

// The labels consumers compare blocks against, ignoring ASCII case.
namespace labels
{
inline constexpr array_const_ref<char> any_private_key = "ANY PRIVATE KEY";
inline constexpr array_const_ref<char> certificate = "CERTIFICATE";
inline constexpr array_const_ref<char> dsa_private_key = "DSA PRIVATE KEY";
inline constexpr array_const_ref<char> dsa_public_key = "DSA PUBLIC KEY";
inline constexpr array_const_ref<char> ec_private_key = "EC PRIVATE KEY";
inline constexpr array_const_ref<char> ecdsa_public_key = "ECDSA PUBLIC KEY";
inline constexpr array_const_ref<char> encrypted_private_key = "ENCRYPTED PRIVATE KEY";
inline constexpr array_const_ref<char> private_key = "PRIVATE KEY";
inline constexpr array_const_ref<char> public_key = "PUBLIC KEY";
inline constexpr array_const_ref<char> rsa_private_key = "RSA PRIVATE KEY";
inline constexpr array_const_ref<char> rsa_public_key = "RSA PUBLIC KEY";
inline constexpr array_const_ref<char> trusted_certificate = "TRUSTED CERTIFICATE";
} // namespace labels

// One "CERTIFICATE" block, Base64 lines of 70 characters joined by the separator; nothing for empty DER.
string& append_certificate(string& out, array_const_ref<unsigned char> der, array_const_ref<char> separator);
// The same per non-empty certificate, blocks joined by the separator.
string& append_certificates(string& out, array_const_ref<array<unsigned char>> certificates,
                            array_const_ref<char> separator);
} // namespace qor::public_key_cryptography::pem
