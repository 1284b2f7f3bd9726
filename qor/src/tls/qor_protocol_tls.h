// The TLS and DTLS vocabulary (versions, cipher suites, alerts, curves, codes, randoms, security parameters),
// the handshake message bodies with their writers and readers, and the default suite and curve lists.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_reader.h"
#include "core/qor_error.h"
#include "core/qor_fixed_string.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_ecc_group.h"
#include "crypto/qor_hash_computer.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::hidden
{
extern const table_error_domain tls_alert_domain;
} // namespace qor::hidden

namespace qor::protocol::tls
{
// {major, minor}, always in TLS form: DTLS 1.0 is held as TLS 1.1 and DTLS 1.2 as TLS 1.2.
using protocol_version = network::tls_version;

inline constexpr protocol_version tls_1_0{3, 1};
inline constexpr protocol_version tls_1_1{3, 2};
inline constexpr protocol_version tls_1_2{3, 3};
// The wire forms of the two DTLS versions.
inline constexpr protocol_version dtls_1_0{0xFE, 0xFF};
inline constexpr protocol_version dtls_1_2{0xFE, 0xFD};

// Stream framing (5-byte record header) or datagram framing (13 bytes); any value but 1 is a stream.
enum class transport_kind : int32_t
{
    tls = 0,
    dtls = 1,
};

// Which end of the connection a state machine, transport or record layer plays.
enum class role : int32_t
{
    client = 0,
    server = 1,
};

enum class key_exchange_algorithm : int32_t
{
    null = 1,
    rsa = 2,
    dhe_rsa = 3,
    ecdhe_rsa = 4,
    ecdhe_ecdsa = 5,
};

enum class bulk_cipher_algorithm : int32_t
{
    null = 1,
    rc4_128 = 2,
    tdes_ede_cbc = 3,
    aes_128_cbc = 4,
    aes_128_gcm = 5,
    aes_256_cbc = 6,
    aes_256_gcm = 7,
};

// The GCM suites carry null: the cipher authenticates their records.
enum class mac_algorithm : int32_t
{
    null = 1,
    hmac_md5 = 2,
    hmac_sha1 = 3,
    hmac_sha256 = 4,
    hmac_sha384 = 5,
};

// Legacy is the MD5 plus SHA-1 function of TLS 1.0 and 1.1.
enum class prf_algorithm : int32_t
{
    legacy = 1,
    sha256 = 2,
    sha384 = 3,
};

// The code as a number: C0 2F on the wire is 0xC02F.
using cipher_suite = uint16_t;

// All four 0: a code that the table lacks.
struct cipher_suite_attributes
{
    key_exchange_algorithm key_exchange{};
    bulk_cipher_algorithm bulk_cipher{};
    mac_algorithm mac{};
    prf_algorithm prf{};

    friend bool operator==(const cipher_suite_attributes&, const cipher_suite_attributes&) noexcept = default;
};

struct cipher_suite_row
{
    cipher_suite code;
    // The standard name.
    const char* name;
    cipher_suite_attributes attributes;
};

// The 33 known suites; every lookup scans them in this order.
extern const cipher_suite_row cipher_suites[33];

// The row's attributes, with the legacy PRF read as SHA-256 from TLS 1.2 (and DTLS 1.2) on.
cipher_suite_attributes get_cipher_suite_attributes(cipher_suite suite, protocol_version version) noexcept;
bool is_known_cipher_suite(cipher_suite suite) noexcept;
// The suite whose name equals the text ignoring ASCII case.
bool cipher_suite_from_name(array_const_ref<char> name, cipher_suite& out) noexcept;
// Empty for a code that the table lacks.
array_const_ref<char> cipher_suite_name(cipher_suite suite) noexcept;
// An ECDHE suite needs a named curve.
bool uses_curve(key_exchange_algorithm exchange) noexcept;

enum class alert_level : uint8_t
{
    warning = 1,
    fatal = 2,
};

// {level, description} as on the wire; {255, 255} is no alert, what every step returns on success.
struct alert
{
    uint8_t level = 255;
    uint8_t description = 255;

    friend bool operator==(const alert&, const alert&) noexcept = default;
};
inline constexpr alert no_alert{255, 255};

// "TLS-ALERT": a connection that failed with an alert records its description as the code.
class alert_description : public error_codes<qor::hidden::tls_alert_domain>
{
public:
    enum value : uint8_t
    {
        close_notify = 0,
        unexpected_message = 10,
        bad_record_mac = 20,
        decryption_failed = 21,
        record_overflow = 22,
        decompression_failure = 30,
        handshake_failure = 40,
        no_certificate = 41,
        bad_certificate = 42,
        unsupported_certificate = 43,
        certificate_revoked = 44,
        certificate_expired = 45,
        certificate_unknown = 46,
        illegal_parameter = 47,
        unknown_ca = 48,
        access_denied = 49,
        decode_error = 50,
        decrypt_error = 51,
        export_restriction = 60,
        protocol_version = 70,
        insufficient_security = 71,
        internal_error = 80,
        user_canceled = 90,
        no_renegotiation = 100,
        unsupported_extension = 110,
        no_application_protocol = 120,
    };

    // "Bad Record MAC (20)"; "(7)" for a code without a text.
    static fixed_string<32> to_string(int32_t code);
};

constexpr alert fatal_alert(uint8_t description) noexcept
{
    return alert{uint8_t(alert_level::fatal), description};
}

// The RFC 4492 identifier; 15 ("secp160k1") to 28 ("brainpoolP512r1") are known.
using named_curve = uint16_t;

// "bug" for an identifier outside 15 to 28.
array_const_ref<char> named_curve_name(named_curve curve) noexcept;
bool named_curve_matches_name(array_const_ref<char> name, named_curve curve) noexcept;
// The first of 15 to 28 whose name matches, ignoring ASCII case.
bool named_curve_from_name(array_const_ref<char> name, named_curve& out) noexcept;
// The two directions of the mapping onto the catalogue curves, which go by the same names: false for a
// catalogue curve without a TLS identifier, 0 for an identifier outside 15 to 28.
bool named_curve_from_curve_kind(public_key_cryptography::ecc::named_curve kind, named_curve& out) noexcept;
public_key_cryptography::ecc::named_curve curve_kind_from_named_curve(named_curve curve) noexcept;

enum class signature_algorithm : uint8_t
{
    anonymous = 0,
    rsa = 1,
    dsa = 2,
    ecdsa = 3,
};

enum class hash_algorithm : uint8_t
{
    none = 0,
    md5 = 1,
    sha1 = 2,
    sha224 = 3,
    sha256 = 4,
    sha384 = 5,
    sha512 = 6,
};

// As signature_algorithms lists, certificate requests and TLS 1.2 signatures carry it: hash first.
struct signature_and_hash
{
    hash_algorithm hash{};
    signature_algorithm signature{};

    friend bool operator==(const signature_and_hash&, const signature_and_hash&) noexcept = default;
};

// The digest of the same name; unspecified for none and unknown codes.
hash::computer::algorithm to_hash_kind(hash_algorithm code) noexcept;
// "RSA (1)"; "(9)" for a code without a text.
fixed_string<24> to_string(signature_algorithm algorithm);

enum class content_type : uint8_t
{
    change_cipher_spec = 20,
    alert = 21,
    handshake = 22,
    application_data = 23,
    // The type of an empty record.
    none = 255,
};
// 20 to 23 and 255.
bool is_valid_content_type(uint8_t type) noexcept;

enum class handshake_type : uint8_t
{
    hello_request = 0,
    client_hello = 1,
    server_hello = 2,
    hello_verify_request = 3,
    certificate = 11,
    server_key_exchange = 12,
    certificate_request = 13,
    server_hello_done = 14,
    certificate_verify = 15,
    client_key_exchange = 16,
    finished = 20,
    none = 255,
};

// The six that hello messages parse; any other type travels as raw bytes.
enum class extension_type : uint16_t
{
    server_name = 0,
    elliptic_curves = 10,
    ec_point_formats = 11,
    signature_algorithms = 13,
    use_srtp = 14,
    application_layer_protocol_negotiation = 16,
    // An empty raw entry, never written.
    none = 0xFFFF,
};

// Only null is ever negotiated.
using compression_method = uint8_t;
inline constexpr compression_method null_compression = 0;

// The Unix time in seconds as 32 bits big-endian, then 28 random bytes.
struct random
{
    unsigned char bytes[32] = {};

    friend bool operator==(const random&, const random&) noexcept = default;
};
// The current time and fresh random bytes; never raises for the date.
void generate_random(random& out);
// The first four bytes of a hello random: the seconds modulo 2^32 (RFC 5246's gmt_unix_time need not be
// accurate, and a 32-bit field runs out in 2106), big-endian.
void put_random_time(random& out, int64_t unix_seconds) noexcept;

// What the handshake hands to the record layer for one connection state; a new one describes the null suite.
struct security_parameters
{
    key_exchange_algorithm key_exchange = key_exchange_algorithm::null;
    bulk_cipher_algorithm bulk_cipher = bulk_cipher_algorithm::null;
    mac_algorithm mac = mac_algorithm::null;
    prf_algorithm prf = prf_algorithm::legacy;
    compression_method compression = null_compression;
    random client_random;
    random server_random;
    unsigned char master_secret[48] = {};

    security_parameters() noexcept = default;
    security_parameters(const security_parameters&) noexcept = default;
    security_parameters& operator=(const security_parameters&) noexcept = default;
    ~security_parameters() { wipe(); }

    // Zeroes the randoms and the master secret.
    void wipe() noexcept;
    // Client random then server random, for the master secret.
    fixed_bytes<64> master_secret_seed() const;
    // Server random then client random, for the key expansion.
    fixed_bytes<64> key_expansion_seed() const;
};

// Appends the two bytes in wire form: TLS 1.1 and 1.2 become FE FF and FE FD on a datagram connection.
void write_protocol_version(protocol_version version, transport_kind kind, array<unsigned char>& out);
// Writes the wire form into the first two bytes of the range (which must hold them); gives the rest.
array_ref<unsigned char> put_protocol_version(protocol_version version, transport_kind kind,
                                              array_ref<unsigned char> out) noexcept;
// Consumes two bytes and gives the TLS form; false, consuming nothing, when fewer remain.
bool read_protocol_version(protocol_version& out, transport_kind kind, array_const_ref<unsigned char>& in) noexcept;
bool read_protocol_version(protocol_version& out, transport_kind kind, byte_reader& in) noexcept;

// Handshake message bodies. Writers append to a byte array and leave out a field that breaks its own length
// limit. Readers consume from the front of the range and return false at the first violation; they fill a
// fresh record and swap it into this one only on success, so that a failed read changes neither the record
// nor the range. Records of one connection's version or transport kind read with what they hold.

// 32 bytes and a length; a length above 32 is not written.
struct session_id
{
    int32_t length = 0;
    unsigned char bytes[32] = {};

    array_const_ref<unsigned char> view() const noexcept
    {
        return array_const_ref<unsigned char>(bytes, length < 0 ? 0 : (length > 32 ? 32 : length));
    }
    friend bool operator==(const session_id& a, const session_id& b) noexcept
    {
        return a.length == b.length && a.view() == b.view();
    }
};

struct server_name
{
    // 0 is host_name.
    uint8_t name_type = 0;
    array<unsigned char> host_name;
};

struct raw_extension
{
    uint16_t type = uint16_t(extension_type::none);
    secure_buffer data;
};

struct hello_extensions
{
    array<server_name> server_names;
    array<named_curve> named_curves;
    array<unsigned char> ec_point_formats;
    array<signature_and_hash> signature_algorithms;
    // Two-byte codes in wire order, as cipher suites are.
    array<uint16_t> srtp_protection_profiles;
    array<unsigned char> srtp_mki;
    array<array<unsigned char>> application_protocols;
    // Unknown types in the order received; a type of 0xFFFF is never written.
    array<raw_extension> raw;

    // The block: a u16 total, then the extensions with something to send in a fixed order. Nothing at all
    // when none has, or when the total would exceed 65535.
    void write(array<unsigned char>& out) const;
    // What write appends, prefix included; 0 when nothing is to be sent.
    int64_t size() const noexcept;
    // An empty range is an empty set; bytes after the block stay in the range.
    bool read(array_const_ref<unsigned char>& in);
    void swap(hello_extensions& other) noexcept;

    friend bool operator==(const hello_extensions& a, const hello_extensions& b) noexcept;
};

struct client_hello
{
    // Decides the version's wire form and whether a cookie is present.
    transport_kind kind = transport_kind::tls;
    protocol_version client_version = tls_1_2;
    tls::random random;
    tls::session_id session_id;
    // Datagram connections only.
    array<unsigned char> cookie;
    array<cipher_suite> cipher_suites;
    array<compression_method> compression_methods;
    hello_extensions extensions;

    void write(array<unsigned char>& out) const;
    // Bytes after the extensions block are not examined and stay in the range.
    bool read(array_const_ref<unsigned char>& in);
    void swap(client_hello& other) noexcept;

    friend bool operator==(const client_hello& a, const client_hello& b) noexcept;
};

struct server_hello
{
    transport_kind kind = transport_kind::tls;
    protocol_version server_version = tls_1_2;
    tls::random random;
    tls::session_id session_id;
    cipher_suite suite = 0;
    compression_method compression = null_compression;
    hello_extensions extensions;

    void write(array<unsigned char>& out) const;
    bool read(array_const_ref<unsigned char>& in);
    void swap(server_hello& other) noexcept;

    friend bool operator==(const server_hello& a, const server_hello& b) noexcept;
};

struct hello_verify_request
{
    // The two wire bytes as received, not mapped.
    protocol_version server_version = dtls_1_0;
    array<unsigned char> cookie;

    void write(array<unsigned char>& out) const;
    // The cookie must end the range.
    bool read(array_const_ref<unsigned char>& in);
    void swap(hello_verify_request& other) noexcept;

    friend bool operator==(const hello_verify_request& a, const hello_verify_request& b) noexcept;
};

struct certificate_request
{
    // From TLS 1.2 on the signature-algorithm field is present.
    protocol_version version = tls_1_2;
    array<unsigned char> certificate_types;
    array<signature_and_hash> signature_algorithms;
    // One DER distinguished name each; empty ones are not written.
    array<array<unsigned char>> certificate_authorities;

    void write(array<unsigned char>& out) const;
    // Nothing may follow.
    bool read(array_const_ref<unsigned char>& in);
    void swap(certificate_request& other) noexcept;

    friend bool operator==(const certificate_request& a, const certificate_request& b) noexcept;
};

struct server_dh_params
{
    array<unsigned char> p;
    array<unsigned char> g;
    array<unsigned char> ys;

    void write(array<unsigned char>& out) const;
    bool read(array_const_ref<unsigned char>& in);
    void swap(server_dh_params& other) noexcept;

    friend bool operator==(const server_dh_params& a, const server_dh_params& b) noexcept;
};

struct ec_parameters
{
    enum curve_type_code : uint8_t
    {
        explicit_prime = 1,
        explicit_char2 = 2,
        named_curve_type = 3,
    };
    enum basis_code : uint8_t
    {
        trinomial = 1,
        pentanomial = 2,
    };

    uint8_t curve_type = named_curve_type;
    array<unsigned char> prime_p;
    uint16_t m = 0;
    uint8_t basis = trinomial;
    // k of a trinomial basis, or k1, k2 and k3 of a pentanomial one.
    array<unsigned char> k1;
    array<unsigned char> k2;
    array<unsigned char> k3;
    array<unsigned char> a;
    array<unsigned char> b;
    array<unsigned char> base;
    array<unsigned char> order;
    array<unsigned char> cofactor;
    tls::named_curve named_curve = 0;

    void write(array<unsigned char>& out) const;
    bool read(array_const_ref<unsigned char>& in);
    void swap(ec_parameters& other) noexcept;

    friend bool operator==(const ec_parameters& a, const ec_parameters& b) noexcept;
};

struct server_ecdh_params
{
    ec_parameters parameters;
    array<unsigned char> public_point;

    void write(array<unsigned char>& out) const;
    bool read(array_const_ref<unsigned char>& in);
    void swap(server_ecdh_params& other) noexcept;

    friend bool operator==(const server_ecdh_params& a, const server_ecdh_params& b) noexcept;
};

// The digitally-signed element of ServerKeyExchange and CertificateVerify.
struct signature
{
    // From TLS 1.2 on the algorithm pair is present.
    protocol_version version = tls_1_2;
    hash_algorithm hash = hash_algorithm::none;
    signature_algorithm algorithm = signature_algorithm::anonymous;
    array<unsigned char> bytes;

    void write(array<unsigned char>& out) const;
    // The rest stays in the range.
    bool read(array_const_ref<unsigned char>& in);
    // The signature must end the range.
    bool read_whole(array_const_ref<unsigned char>& in);
    void swap(signature& other) noexcept;

    friend bool operator==(const signature& a, const signature& b) noexcept;
};

// The public values of ClientKeyExchange bodies: an empty range gives an empty value, anything else a vector of
// 1 to 65535 (DHE) or 1 to 255 bytes (ECDHE); the rest stays in the range.
bool read_optional_opaque16(array<unsigned char>& out, array_const_ref<unsigned char>& in);
bool read_optional_opaque8(array<unsigned char>& out, array_const_ref<unsigned char>& in);

// The default lists of the TLS settings, in their order of preference: 24 of the 32 suites and 7 of the 14
// curves enabled; every 3DES and RC4 suite is listed but disabled.
void default_cipher_suites(array<network::tls_settings::entry>& out);
void default_elliptic_curves(array<network::tls_settings::entry>& out);
} // namespace qor::protocol::tls
