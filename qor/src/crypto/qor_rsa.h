// RSA keys, the raw RSA operations, PKCS #1 v1.5 signatures and key generation.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_memory_protector.h"
#include "crypto/qor_public_key_cryptography_x509.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qor::public_key_cryptography
{
enum signature_status : int32_t
{
    valid = 0,
    // Out of range, another digest, or a signature algorithm that does not fit the digest.
    invalid = 1,
    unsupported_algorithm = 2,
    // Wrong length or padding, or an unreadable DigestInfo.
    malformed = 3,
};

// Which exponentiation the raw operations use: the Montgomery window (the default) or the plain
// division, kept as the reference the fast one is checked against.
enum class rsa_arithmetic
{
    montgomery,
    plain,
};

// A byte buffer kept encrypted by its own protector; the plain bytes exist only inside a scope.
class protected_buffer
{
public:
    protected_buffer();
    protected_buffer(const protected_buffer& other);
    protected_buffer& operator=(const protected_buffer&) = delete;
    ~protected_buffer();

    void assign(array_const_ref<unsigned char> bytes);
    bool empty() const noexcept { return m_secret->bytes.empty(); }
    void swap(protected_buffer& other) noexcept
    {
        m_secret.swap(other.m_secret);
        std::swap(m_stamp, other.m_stamp);
    }
    // New whenever the bytes are assigned, and swapped with them, so that what is derived from them
    // can tell that it no longer holds.
    uint64_t stamp() const noexcept { return m_stamp; }

    class scope
    {
    public:
        explicit scope(protected_buffer& buffer) : m_buffer(buffer), m_open(*buffer.m_secret) {}
        array_const_ref<unsigned char> view() const noexcept
        {
            return array_const_ref<unsigned char>(m_buffer.m_secret->bytes.data(), m_buffer.m_secret->bytes.size());
        }

    private:
        protected_buffer& m_buffer;
        memory_protector::unprotect_scope m_open;
    };

private:
    std::unique_ptr<protected_bytes> m_secret;
    uint64_t m_stamp;
};

struct public_key
{
    // Big-endian, as read (a leading 0x00 kept) or, when computed, without leading zero bytes.
    secure_buffer modulus;
    secure_buffer public_exponent;

    // rsaEncryption with a SEQUENCE of exactly two INTEGERs; false, with the key unchanged, otherwise.
    bool from_subject_public_key_info(const subject_public_key_info& info);
    // rsaEncryption with NULL parameters.
    subject_public_key_info to_subject_public_key_info() const;

    // block = block^e mod n in place; the view of the block, or an empty view when the block is not
    // k bytes (k: the modulus length without leading zero bytes) or not below n.
    static array_ref<unsigned char> public_operation(array_ref<unsigned char> block, const public_key& key,
                                                     rsa_arithmetic arithmetic = rsa_arithmetic::montgomery);
    // The data ranges hashed in order with the hash the signature's DigestInfo names. A hash number
    // other than 0 (`qor::hash::computer::algorithm`) is the one the signature algorithm names.
    static signature_status verify(const public_key& key, int32_t signature_hash,
                                   array_const_ref<unsigned char> signature,
                                   array_const_ref<array_const_ref<unsigned char>> data);
    static signature_status verify_digest(array_const_ref<unsigned char> signature,
                                          array_const_ref<unsigned char> digest, const public_key& key,
                                          int32_t hash_number);
};

// What a key keeps for the fast private operation: its Montgomery constants, built from the private
// parts at the first operation and kept protected between operations (rebuilt when a part, the
// modulus or the exponent changes), and the blinding factors: each use squares the pair
// (r^e, r^-1), and a fresh random pair replaces it every few uses or when the key changes. Safe to
// use from several threads at once; a copy starts without either.
class rsa_blinding
{
public:
    struct state;

    rsa_blinding();
    rsa_blinding(const rsa_blinding&);
    rsa_blinding& operator=(const rsa_blinding&) = delete;
    ~rsa_blinding();
    void swap(rsa_blinding& other) noexcept { m_state.swap(other.m_state); }
    state& get() noexcept { return *m_state; }

private:
    std::unique_ptr<state> m_state;
};

struct private_key : public_key
{
    struct other_prime_info
    {
        protected_buffer prime;
        protected_buffer exponent;
        protected_buffer coefficient;
    };

    protected_buffer private_exponent;
    protected_buffer prime1;
    protected_buffer prime2;
    protected_buffer exponent1;
    protected_buffer exponent2;
    protected_buffer coefficient;
    array<std::unique_ptr<other_prime_info>> other_primes;
    rsa_blinding blinding;

    void swap(private_key& other) noexcept;

    // The content of an RSAPrivateKey SEQUENCE (other primes allowed after a version other than 0);
    // false, with the key unchanged, when anything is wrong or left over.
    bool read_rsa_private_key(bytes_view content);
    // An rsaEncryption PrivateKeyInfo holding an RSAPrivateKey.
    bool from_private_key_info(const private_key_info& info);
    // The content of a version-0, two-prime RSAPrivateKey SEQUENCE.
    array<unsigned char>& write_rsa_private_key(array<unsigned char>& out);

    // RSASP1/RSADP in place on a k-byte block, by the Chinese remainder theorem on a blinded base,
    // checked with the public operation. False, with the block zeroed, when the block is not k bytes,
    // not below n, the key is incomplete or the check fails.
    static bool private_operation(array_ref<unsigned char> block, private_key& key,
                                  rsa_arithmetic arithmetic = rsa_arithmetic::montgomery);
    // Empty when the key is too short for prefix, digest and padding, or the private operation fails.
    static void sign_digest_info(secure_buffer& signature, private_key& key, array_const_ref<unsigned char> prefix,
                                 array_const_ref<unsigned char> digest);
    // Empty for a hash number that has no DigestInfo prefix here.
    static void sign_digest(secure_buffer& signature, array_const_ref<unsigned char> digest, private_key& key,
                            int32_t hash_number);
    static void sign_sha1(secure_buffer& signature, private_key& key, array_const_ref<unsigned char> data);
    static void sign_sha256(secure_buffer& signature, private_key& key, array_const_ref<unsigned char> data);

    // A two-prime key of exactly that many modulus bits; polls the cancellation in the prime search.
    // False, with the key unchanged, when cancelled or when the size is too small to split.
    static bool generate(private_key& key, int32_t modulus_bits, uint32_t public_exponent,
                         const callback<bool()>& cancel = {});
};

// The DigestInfo prefix (with NULL parameters) of a hash number; empty for others.
array_const_ref<unsigned char> digest_info_prefix(int32_t hash_number) noexcept;
} // namespace qor::public_key_cryptography
