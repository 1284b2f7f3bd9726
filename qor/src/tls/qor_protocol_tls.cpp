/*
 * Holds the tables of cipher suites, curves and alerts, with lookups between codes, names and
 * catalogue ids, and the readers and writers of the hello, certificate request, key exchange and
 * signature structures. Lists and extensions are written through a sink that either counts or
 * stores, which is how a length is known before its content. Records are read through read_into,
 * which swaps a fresh record in on success, so a failed read changes neither the target nor the
 * input range. The transport kind or version a record carries beside its wire fields has to be set
 * before reading, because it decides the format. The last functions build the default suite and
 * curve lists for the settings.
 */
#include "tls/qor_protocol_tls.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "core/qor_wipe.h"
#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace qor::protocol::tls
{
namespace
{
using kx = key_exchange_algorithm;
using bc = bulk_cipher_algorithm;
using ma = mac_algorithm;
using pa = prf_algorithm;
using bytes_view = array_const_ref<unsigned char>;
} // namespace

// One row for each known suite: code, name and attributes. GCM rows have a null MAC because the
// cipher authenticates the data itself. A legacy PRF marks suites that name none of their own;
// get_cipher_suite_attributes settles it by version. Lookups scan the rows, so their order carries
// no meaning.
constinit const cipher_suite_row cipher_suites[33] = {
    {0x0000, "TLS_NULL_WITH_NULL_NULL", {kx::null, bc::null, ma::null, pa::legacy}},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", {kx::rsa, bc::rc4_128, ma::hmac_md5, pa::legacy}},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", {kx::rsa, bc::rc4_128, ma::hmac_sha1, pa::legacy}},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", {kx::rsa, bc::tdes_ede_cbc, ma::hmac_sha1, pa::legacy}},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", {kx::rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", {kx::rsa, bc::aes_128_cbc, ma::hmac_sha256, pa::sha256}},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", {kx::rsa, bc::aes_128_gcm, ma::null, pa::sha256}},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", {kx::rsa, bc::aes_256_cbc, ma::hmac_sha1, pa::legacy}},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", {kx::rsa, bc::aes_256_cbc, ma::hmac_sha256, pa::sha256}},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", {kx::rsa, bc::aes_256_gcm, ma::null, pa::sha384}},
    {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", {kx::dhe_rsa, bc::tdes_ede_cbc, ma::hmac_sha1, pa::legacy}},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", {kx::dhe_rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", {kx::dhe_rsa, bc::aes_128_cbc, ma::hmac_sha256, pa::sha256}},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", {kx::dhe_rsa, bc::aes_128_gcm, ma::null, pa::sha256}},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", {kx::dhe_rsa, bc::aes_256_cbc, ma::hmac_sha1, pa::legacy}},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", {kx::dhe_rsa, bc::aes_256_cbc, ma::hmac_sha256, pa::sha256}},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", {kx::dhe_rsa, bc::aes_256_gcm, ma::null, pa::sha384}},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", {kx::ecdhe_rsa, bc::rc4_128, ma::hmac_sha1, pa::legacy}},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", {kx::ecdhe_rsa, bc::tdes_ede_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", {kx::ecdhe_rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", {kx::ecdhe_rsa, bc::aes_128_cbc, ma::hmac_sha256, pa::sha256}},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {kx::ecdhe_rsa, bc::aes_128_gcm, ma::null, pa::sha256}},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", {kx::ecdhe_rsa, bc::aes_256_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", {kx::ecdhe_rsa, bc::aes_256_cbc, ma::hmac_sha384, pa::sha384}},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", {kx::ecdhe_rsa, bc::aes_256_gcm, ma::null, pa::sha384}},
    {0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", {kx::ecdhe_ecdsa, bc::rc4_128, ma::hmac_sha1, pa::legacy}},
    {0xC008, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", {kx::ecdhe_ecdsa, bc::tdes_ede_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", {kx::ecdhe_ecdsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC023,
     "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
     {kx::ecdhe_ecdsa, bc::aes_128_cbc, ma::hmac_sha256, pa::sha256}},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", {kx::ecdhe_ecdsa, bc::aes_128_gcm, ma::null, pa::sha256}},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", {kx::ecdhe_ecdsa, bc::aes_256_cbc, ma::hmac_sha1, pa::legacy}},
    {0xC024,
     "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
     {kx::ecdhe_ecdsa, bc::aes_256_cbc, ma::hmac_sha384, pa::sha384}},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", {kx::ecdhe_ecdsa, bc::aes_256_gcm, ma::null, pa::sha384}},
};

namespace
{
// A linear scan over the table. The pointer refers to static data and stays valid; an unknown code
// gives null, which callers have to test.
const cipher_suite_row* find_row(cipher_suite suite) noexcept
{
    for (const cipher_suite_row& row : cipher_suites)
        if (row.code == suite)
            return &row;
    return nullptr;
}

// The default offer, in order of preference; every suite but the null one.
constexpr cipher_suite default_suite_order[] = {
    0xC02C, 0xC030, 0xC02B, 0xC02F, 0xC024, 0xC028, 0xC00A, 0xC014, 0xC023, 0xC027, 0xC009,
    0xC013, 0xC008, 0xC012, 0x009F, 0x009E, 0x006B, 0x0067, 0x0039, 0x0033, 0x0016, 0x009D,
    0x009C, 0x003D, 0x003C, 0x0035, 0x002F, 0x000A, 0xC007, 0xC011, 0x0005, 0x0004,
};
// Catches a suite added to the table but forgotten in the order: 32 entries against 33 rows less
// the null one. It compares counts and not codes, and default_cipher_suites uses the row found for
// each code without a test, so a code here must also be in the table.
static_assert(std::size(default_suite_order) == std::size(cipher_suites) - 1);

// RFC 4492 and RFC 7027 identifiers from 15 on, in the catalogue's spelling.
constexpr array_const_ref<char> curve_names[] = {
    "secp160k1", "secp160r1", "secp160r2", "secp192k1", "secp192r1",       "secp224k1",       "secp224r1",
    "secp256k1", "secp256r1", "secp384r1", "secp521r1", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
};
// A curve's place in the names is its code less 15, so the names must follow the codes without a
// gap. secp256r1, code 23, sits at index 8.
constexpr named_curve first_curve = 15;
// Derived from the table's size: 15 + 14 - 1 = 28, which is brainpoolP512r1. A name added at the
// end extends the range by itself.
constexpr named_curve last_curve = first_curve + named_curve(std::size(curve_names)) - 1;

// A curve of the default list and whether it starts out enabled; a disabled one is still listed.
struct default_curve
{
    named_curve curve;
    bool enabled;
};
// The order here becomes the order of the default list, which starts with brainpoolP384r1 (27).
constexpr default_curve default_curves[] = {
    {27, true},  {28, true}, {26, true},  {24, true},  {25, true},  {22, false}, {23, true},
    {20, false}, {21, true}, {18, false}, {19, false}, {15, false}, {16, false}, {17, false},
};

// The catalogue id of each TLS curve, found once by name.
struct curve_kinds
{
    // Indexed by curve code less 15. A 0 stays where the catalogue has no curve of that name.
    public_key_cryptography::ecc::named_curve of[std::size(curve_names)] = {};

    curve_kinds() noexcept
    {
        namespace ecc = public_key_cryptography::ecc;
        // Compares each name with the whole catalogue. Catalogue ids start at 1, which leaves 0
        // free to mean not found.
        for (size_t i = 0; i < std::size(curve_names); ++i)
            for (ecc::named_curve kind = 1; kind <= ecc::hidden::catalogue_size; ++kind)
                if (array_const_ref<char>(ecc::hidden::catalogue(kind).name) == curve_names[i])
                    of[i] = kind;
    }
};

const curve_kinds& kinds() noexcept
{
    // Built on first use; the language makes that initialization happen once even when several
    // threads arrive together.
    static const curve_kinds table;
    return table;
}

// "Text (code)", or "(code)" without a text.
template <int32_t N>
fixed_string<N> text_and_code(array_const_ref<char> text, int32_t code)
{
    // The text brings its own trailing space, so "Unknown CA " and 48 give "Unknown CA (48)" while
    // an unknown code 200 gives "(200)". The longest alert, "No Application Protocol (120)", takes
    // 29 of the 32 characters its caller allows.
    fixed_string<N> out;
    out.append(text).append('(').append_decimal(code).append(')');
    return out;
}

// Takes a plain integer because a peer may send a code that is not in the list. Such a code gets
// an empty text, and the number added by text_and_code still identifies it.
array_const_ref<char> alert_text(int32_t code) noexcept
{
    switch (code) {
    case alert_description::close_notify:
        return "Close Notify ";
    case alert_description::unexpected_message:
        return "Unexpected Message ";
    case alert_description::bad_record_mac:
        return "Bad Record MAC ";
    case alert_description::decryption_failed:
        return "Decryption Failed ";
    case alert_description::record_overflow:
        return "Record Overflow ";
    case alert_description::decompression_failure:
        return "Decompression Failure ";
    case alert_description::handshake_failure:
        return "Handshake Failure ";
    case alert_description::no_certificate:
        return "No Certificate ";
    case alert_description::bad_certificate:
        return "Bad Certificate ";
    case alert_description::unsupported_certificate:
        return "Unsupported Certificate ";
    case alert_description::certificate_revoked:
        return "Certificate Revoked ";
    case alert_description::certificate_expired:
        return "Certificate Expired ";
    case alert_description::certificate_unknown:
        return "Certificate Unknown ";
    case alert_description::illegal_parameter:
        return "Illegal Parameter ";
    case alert_description::unknown_ca:
        return "Unknown CA ";
    case alert_description::access_denied:
        return "Access Denied ";
    case alert_description::decode_error:
        return "Decode Error ";
    case alert_description::decrypt_error:
        return "Decrypt Error ";
    case alert_description::export_restriction:
        return "Export Restriction ";
    case alert_description::protocol_version:
        return "Protocol Version ";
    case alert_description::insufficient_security:
        return "Insufficient Security ";
    case alert_description::internal_error:
        return "Internal Error ";
    case alert_description::user_canceled:
        return "User Canceled ";
    case alert_description::no_renegotiation:
        return "No Renegotiation ";
    case alert_description::unsupported_extension:
        return "Unsupported Extension ";
    case alert_description::no_application_protocol:
        return "No Application Protocol ";
    }
    return "";
}

// Adapts the alert text to the form the error domain table calls.
void describe_alert(string& out, int32_t code)
{
    out.append(alert_description::to_string(code).view());
}
} // namespace
} // namespace qor::protocol::tls

namespace qor::hidden
{
// Lets an alert code be stored as an error and described like one. describe_alert sits in an
// unnamed namespace but can still be named through protocol::tls within this file. With constinit
// the object is ready before dynamic initialization begins.
constinit const table_error_domain tls_alert_domain("TLS-ALERT", protocol::tls::describe_alert);
} // namespace qor::hidden

namespace qor::protocol::tls
{
// Returns the suite's attributes as they apply in the given version. The version must be in TLS
// numbering, not in the DTLS wire form.
cipher_suite_attributes get_cipher_suite_attributes(cipher_suite suite, protocol_version version) noexcept
{
    const cipher_suite_row* row = find_row(suite);
    // An unknown suite gives default attributes and no error; is_known_cipher_suite tells the
    // cases apart.
    if (!row)
        return cipher_suite_attributes();
    cipher_suite_attributes out = row->attributes;
    // From TLS 1.2 on, a suite without a PRF of its own uses SHA-256. Suite 002F reports legacy
    // for TLS 1.1 and sha256 for TLS 1.2, while 009D keeps sha384.
    if (out.prf == prf_algorithm::legacy && version >= tls_1_2)
        out.prf = prf_algorithm::sha256;
    return out;
}

// The null suite has a row too, so code 0 counts as known.
bool is_known_cipher_suite(cipher_suite suite) noexcept
{
    return find_row(suite) != nullptr;
}

// Ignores case. The output is left alone when the name is unknown. The null suite's name is found
// as well and gives 0, so a caller that must not offer it has to test for that.
bool cipher_suite_from_name(array_const_ref<char> name, cipher_suite& out) noexcept
{
    for (const cipher_suite_row& row : cipher_suites) {
        if (array_const_ref<char>::equals_nocase(row.name, name)) {
            out = row.code;
            return true;
        }
    }
    return false;
}

// Empty for an unknown code.
array_const_ref<char> cipher_suite_name(cipher_suite suite) noexcept
{
    const cipher_suite_row* row = find_row(suite);
    return row ? array_const_ref<char>(row->name) : array_const_ref<char>();
}

// True for the two ECDHE exchanges. DHE works in a prime group and needs no curve.
bool uses_curve(key_exchange_algorithm exchange) noexcept
{
    return exchange == key_exchange_algorithm::ecdhe_rsa || exchange == key_exchange_algorithm::ecdhe_ecdsa;
}

// The number is always part of the text, so codes without a name can still be told apart.
fixed_string<32> alert_description::to_string(int32_t code)
{
    return text_and_code<32>(alert_text(code), code);
}

// A code outside 15 to 28 gives "bug"; the range test also protects the table index.
array_const_ref<char> named_curve_name(named_curve curve) noexcept
{
    return curve >= first_curve && curve <= last_curve ? curve_names[curve - first_curve]
                                                       : array_const_ref<char>("bug");
}

bool named_curve_matches_name(array_const_ref<char> name, named_curve curve) noexcept
{
    return array_const_ref<char>::equals_nocase(named_curve_name(curve), name);
}

// The loop stays inside the table's range, so the fallback name above cannot match here. The
// output is set just on success.
bool named_curve_from_name(array_const_ref<char> name, named_curve& out) noexcept
{
    for (named_curve curve = first_curve; curve <= last_curve; ++curve) {
        if (named_curve_matches_name(name, curve)) {
            out = curve;
            return true;
        }
    }
    return false;
}

bool named_curve_from_curve_kind(public_key_cryptography::ecc::named_curve kind, named_curve& out) noexcept
{
    // A curve the catalogue lacks has 0 in the table, so a kind of 0 would match the first of
    // those.
    if (kind == 0)
        return false;
    for (size_t i = 0; i < std::size(curve_names); ++i) {
        if (kinds().of[i] == kind) {
            // Turns the index back into a code: index 8 gives 15 + 8 = 23.
            out = named_curve(first_curve + i);
            return true;
        }
    }
    return false;
}

// The reverse lookup. 0 stands both for a code out of range and for a curve the catalogue does not
// have.
public_key_cryptography::ecc::named_curve curve_kind_from_named_curve(named_curve curve) noexcept
{
    return curve >= first_curve && curve <= last_curve ? kinds().of[curve - first_curve] : 0;
}

// Codes read from the peer are cast to the enum without a check, so a value that fits no case can
// arrive. It leaves the switch like none does and becomes unspecified.
hash::computer::algorithm to_hash_kind(hash_algorithm code) noexcept
{
    switch (code) {
    case hash_algorithm::md5:
        return hash::computer::md5;
    case hash_algorithm::sha1:
        return hash::computer::sha1;
    case hash_algorithm::sha224:
        return hash::computer::sha224;
    case hash_algorithm::sha256:
        return hash::computer::sha256;
    case hash_algorithm::sha384:
        return hash::computer::sha384;
    case hash_algorithm::sha512:
        return hash::computer::sha512;
    case hash_algorithm::none:
        break;
    }
    return hash::computer::unspecified;
}

// An unknown value keeps the empty text and prints as its number alone, for example "(7)".
fixed_string<24> to_string(signature_algorithm algorithm)
{
    array_const_ref<char> text;
    switch (algorithm) {
    case signature_algorithm::anonymous:
        text = "Anonymous ";
        break;
    case signature_algorithm::rsa:
        text = "RSA ";
        break;
    case signature_algorithm::dsa:
        text = "DSA ";
        break;
    case signature_algorithm::ecdsa:
        text = "ECDSA ";
        break;
    }
    return text_and_code<24>(text, int32_t(algorithm));
}

bool is_valid_content_type(uint8_t type) noexcept
{
    // The types from change_cipher_spec to application_data are consecutive codes, 20 to 23 in RFC
    // 5246, so a range test covers them. none is accepted as well.
    return (type >= uint8_t(content_type::change_cipher_spec) && type <= uint8_t(content_type::application_data)) ||
           type == uint8_t(content_type::none);
}

// Stores the low 32 bits of the time in the first four bytes, high byte first, so the value 1
// becomes 00 00 00 01. The other 28 bytes are not touched.
void put_random_time(random& out, int64_t unix_seconds) noexcept
{
    byte_order::store_be<uint32_t>(out.bytes, uint32_t(uint64_t(unix_seconds)));
}

void generate_random(random& out)
{
    put_random_time(out, time::unix_seconds_now());
    // Fills what the time left open: 4 + 28 = 32 bytes.
    qor::random::fortuna::fill(array_ref<unsigned char>(out.bytes + 4, 28));
}

// The sizes come from sizeof, so these fields must stay arrays; for a pointer it would cover just
// the pointer's own bytes.
void security_parameters::wipe() noexcept
{
    qor::hidden::wipe(client_random.bytes, sizeof client_random.bytes);
    qor::hidden::wipe(server_random.bytes, sizeof server_random.bytes);
    qor::hidden::wipe(master_secret, sizeof master_secret);
}

// Client random first, then server random, as the derivation of the master secret requires. Both
// sides must join them in the same order or their secrets differ.
fixed_bytes<64> security_parameters::master_secret_seed() const
{
    fixed_bytes<64> seed;
    seed.append(bytes_view(client_random.bytes)).append(bytes_view(server_random.bytes));
    return seed;
}

// Here the server random comes first. Swapping the order would give key material that does not
// match the peer's.
fixed_bytes<64> security_parameters::key_expansion_seed() const
{
    fixed_bytes<64> seed;
    seed.append(bytes_view(server_random.bytes)).append(bytes_view(client_random.bytes));
    return seed;
}

namespace
{
bool datagram(transport_kind kind) noexcept
{
    return kind == transport_kind::dtls;
}

// Inside the code a version is in TLS numbering also for DTLS, so tests such as version >= tls_1_2
// work for both. DTLS 1.0 corresponds to TLS 1.1 and DTLS 1.2 to TLS 1.2; other versions pass
// unchanged.
protocol_version to_wire(protocol_version version, transport_kind kind) noexcept
{
    if (datagram(kind)) {
        if (version == tls_1_1)
            return dtls_1_0;
        if (version == tls_1_2)
            return dtls_1_2;
    }
    return version;
}

// The inverse of to_wire. A version with no counterpart is kept as received, so the caller still
// has to judge it.
protocol_version from_wire(protocol_version version, transport_kind kind) noexcept
{
    if (datagram(kind)) {
        if (version == dtls_1_0)
            return tls_1_1;
        if (version == dtls_1_2)
            return tls_1_2;
    }
    return version;
}
} // namespace

// Appends two bytes, major then minor, after mapping to the transport's numbering.
void write_protocol_version(protocol_version version, transport_kind kind, array<unsigned char>& out)
{
    const protocol_version wire = to_wire(version, kind);
    const unsigned char bytes[2] = {wire.major, wire.minor};
    out.append(bytes_view(bytes));
}

// Writes into existing storage and returns the part after the two bytes, so calls can be chained.
// The range must hold at least two bytes; this is not checked.
array_ref<unsigned char> put_protocol_version(protocol_version version, transport_kind kind,
                                              array_ref<unsigned char> out) noexcept
{
    const protocol_version wire = to_wire(version, kind);
    out[0] = wire.major;
    out[1] = wire.minor;
    return array_ref<unsigned char>(out.data() + 2, out.size() - 2);
}

// Fails without touching the output when fewer than two bytes are left.
bool read_protocol_version(protocol_version& out, transport_kind kind, byte_reader& in) noexcept
{
    array_const_ref<unsigned char> v;
    if (!in.take(2, v))
        return false;
    out = from_wire(protocol_version{v[0], v[1]}, kind);
    return true;
}

// The same read on a plain range. The range moves on past the two bytes just on success.
bool read_protocol_version(protocol_version& out, transport_kind kind, array_const_ref<unsigned char>& in) noexcept
{
    byte_reader r(in);
    if (!read_protocol_version(out, kind, r))
        return false;
    in = r.rest();
    return true;
}

namespace
{
// The encoding primitives, written to a byte array (byte_writer) or only counted, so that a size and the
// bytes written follow the same rules.
class counting_sink
{
public:
    void u8(uint32_t) noexcept { m_count += 1; }
    void u16(uint32_t) noexcept { m_count += 2; }
    void u24(uint32_t) noexcept { m_count += 3; }
    void bytes(bytes_view b) noexcept { m_count += b.size(); }
    int64_t count() const noexcept { return m_count; }

private:
    // 64 bits wide, so a total above the 0xFFFF limit is seen as such and does not wrap.
    int64_t m_count = 0;
};

// Written also when empty; nothing at all when too long.
template <typename Sink>
void opaque8(Sink& s, bytes_view b)
{
    // The length has one byte, so 255 is the most it can state. Three bytes go out as 03 and the
    // bytes; an empty value goes out as 00.
    if (b.size() > 0xFF)
        return;
    s.u8(uint32_t(b.size()));
    s.bytes(b);
}

// Nothing at all when empty or too long.
template <typename Sink>
void opaque8_nonempty(Sink& s, bytes_view b)
{
    if (!b.empty())
        opaque8(s, b);
}

// Like opaque8 with a two-byte length: an empty value is 00 00, and one above 65535 bytes writes
// nothing.
template <typename Sink>
void opaque16(Sink& s, bytes_view b)
{
    if (b.size() > 0xFFFF)
        return;
    s.u16(uint32_t(b.size()));
    s.bytes(b);
}

// For fields whose shortest legal form is one byte, where a zero length would be refused by the
// reader.
template <typename Sink>
void opaque16_nonempty(Sink& s, bytes_view b)
{
    if (!b.empty())
        opaque16(s, b);
}

// Suites, curves and SRTP profiles.
template <typename Sink>
void put_item(Sink& s, uint16_t code)
{
    s.u16(code);
}

// The hash comes before the signature on the wire. Having the same name as the code version lets
// pair_list16 write both kinds of list.
template <typename Sink>
void put_item(Sink& s, signature_and_hash pair)
{
    s.u8(uint8_t(pair.hash));
    s.u8(uint8_t(pair.signature));
}

// A list of two-byte items behind its u16 byte length, for 1 to 32767 items.
template <typename Sink, typename T>
void pair_list16(Sink& s, const array<T>& items)
{
    // 32767 items make 65534 bytes, the largest even number a u16 length can hold. Three items
    // give the length 00 06 and six bytes.
    if (items.empty() || items.size() > 0x7FFF)
        return;
    s.u16(uint32_t(items.size() * 2));
    for (const T& item : items)
        put_item(s, item);
}

// The length byte is written also for an empty id, so a client without a session sends a single
// 00.
template <typename Sink>
void put_session_id(Sink& s, const session_id& id)
{
    if (id.length < 0 || id.length > 32)
        return;
    s.u8(uint32_t(id.length));
    s.bytes(id.view());
}

// The random has no length in front; it is a fixed 32 bytes.
bool read_random(byte_reader& r, tls::random& out) noexcept
{
    bytes_view v;
    if (!r.take(32, v))
        return false;
    std::memcpy(out.bytes, v.data(), 32);
    return true;
}

// Refuses a length above 32, which also keeps the copy below inside the id's storage.
bool read_session(byte_reader& r, session_id& out) noexcept
{
    bytes_view v;
    if (!r.vector8(v, 0, 32))
        return false;
    out.length = v.size();
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    if (!v.empty())
        std::memcpy(out.bytes, v.data(), size_t(v.size()));
    return true;
}

// A u16 byte length in [2, 65534], even, then two-byte items.
template <typename T, typename Make>
bool read_pair_list16(byte_reader& r, array<T>& out, Make make)
{
    bytes_view v;
    // An odd length would leave half an item at the end, and the loop below reads two bytes at a
    // time.
    if (!r.vector16(v, 2, 0xFFFE) || v.size() % 2 != 0)
        return false;
    out.clear();
    out.reserve(v.size() / 2);
    for (int32_t i = 0; i < v.size(); i += 2)
        out.push_back(make(v[i], v[i + 1]));
    return true;
}

bool read_codes(byte_reader& r, array<uint16_t>& out)
{
    // High byte first: 00 17 becomes 23.
    return read_pair_list16(r, out, [](unsigned char a, unsigned char b) { return uint16_t(a << 8 | b); });
}

bool read_pairs(byte_reader& r, array<signature_and_hash>& out)
{
    // The bytes are cast without judging them, so pairs this code does not know are kept in the
    // list and do not fail the message.
    return read_pair_list16(r, out, [](unsigned char a, unsigned char b) {
        return signature_and_hash{hash_algorithm(a), signature_algorithm(b)};
    });
}

// Compares lists item by item and in order. The overloads below handle byte arrays and lists of
// byte arrays.
template <typename T>
bool same(const array<T>& a, const array<T>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

bool same(const array<unsigned char>& a, const array<unsigned char>& b) noexcept
{
    return bytes_view(a) == bytes_view(b);
}

bool same(const array<array<unsigned char>>& a, const array<array<unsigned char>>& b) noexcept
{
    // The sizes are compared first because the loop uses one index for both lists.
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// Writes type, length and body. The body runs twice, once against a counter and once for real, so
// it must produce the same bytes both times and have no side effects.
template <typename Sink, typename Body>
void extension(Sink& s, extension_type type, Body body)
{
    counting_sink length;
    body(length);
    s.u16(uint16_t(type));
    s.u16(uint32_t(length.count()));
    body(s);
}

// Every extension with something to send, in the fixed order.
template <typename Sink>
void put_extensions(const hello_extensions& e, Sink& s)
{
    // The list's content without its length, kept as a lambda so it can be counted here and
    // written later. The host "a.b" takes 1 + 2 + 3 = 6 bytes, the list length says 6 and the
    // extension's length 8.
    const auto names = [&e](auto& k) {
        for (const server_name& name : e.server_names) {
            k.u8(name.name_type);
            opaque16_nonempty(k, name.host_name);
        }
    };
    counting_sink name_list;
    names(name_list);
    // The list length is a u16, so a longer list is left out as a whole and not cut.
    if (!e.server_names.empty() && name_list.count() <= 0xFFFF)
        extension(s, extension_type::server_name, [&](auto& k) {
            k.u16(uint32_t(name_list.count()));
            names(k);
        });
    // The same limits as in pair_list16. Without them an unsuitable list would still send an
    // extension header with an empty body.
    if (!e.named_curves.empty() && e.named_curves.size() <= 0x7FFF)
        extension(s, extension_type::elliptic_curves, [&](auto& k) { pair_list16(k, e.named_curves); });
    // The formats are single bytes behind a one-byte length, which sets the limit of 255.
    if (!e.ec_point_formats.empty() && e.ec_point_formats.size() <= 0xFF)
        extension(s, extension_type::ec_point_formats, [&](auto& k) { opaque8(k, e.ec_point_formats); });
    if (!e.signature_algorithms.empty() && e.signature_algorithms.size() <= 0x7FFF)
        extension(s, extension_type::signature_algorithms, [&](auto& k) { pair_list16(k, e.signature_algorithms); });
    if (!e.srtp_protection_profiles.empty())
        extension(s, extension_type::use_srtp, [&](auto& k) {
            pair_list16(k, e.srtp_protection_profiles);
            // The MKI follows the profiles with its length byte even when empty, because
            // read_extension expects that byte.
            opaque8(k, e.srtp_mki);
        });
    // Empty names are skipped, since a protocol name has at least one byte. "h2" goes out as 02 68
    // 32.
    const auto protocols = [&e](auto& k) {
        for (const array<unsigned char>& name : e.application_protocols)
            opaque8_nonempty(k, name);
    };
    counting_sink protocol_list;
    protocols(protocol_list);
    // The shortest name takes two bytes with its length, so a smaller count means there is nothing
    // to offer and the extension is left out.
    if (protocol_list.count() >= 2 && protocol_list.count() <= 0xFFFF)
        extension(s, extension_type::application_layer_protocol_negotiation, [&](auto& k) {
            k.u16(uint32_t(protocol_list.count()));
            protocols(k);
        });
    // Extensions without a field of their own go out last, in list order and unchanged.
    // read_extension stores unknown types in the same list, so they survive a read followed by a
    // write. The type none marks an entry that is not sent.
    for (const raw_extension& raw : e.raw) {
        if (raw.type == uint16_t(extension_type::none))
            continue;
        s.u16(raw.type);
        s.u16(uint32_t(raw.data.size()));
        s.bytes(raw.data.view());
    }
}

bool read_server_names(bytes_view body, array<server_name>& out)
{
    out.clear();
    // A server confirms the name with an empty extension (RFC 6066), so an empty body is legal and
    // gives an empty list.
    if (body.empty())
        return true;
    byte_reader r(body);
    byte_reader names;
    // The list has to fill the body exactly; bytes after it make the extension invalid.
    if (!r.vector16(names, 1, 0xFFFF) || !r.empty())
        return false;
    while (!names.empty()) {
        server_name name;
        uint32_t type = 0;
        // An entry is a type byte and a host name of at least one byte. The type is stored as
        // received and not judged.
        if (!names.u8(type) || !names.vector16(name.host_name, 1, 0xFFFF))
            return false;
        name.name_type = uint8_t(type);
        out.push_back(std::move(name));
    }
    return true;
}

bool read_protocols(bytes_view body, array<array<unsigned char>>& out)
{
    out.clear();
    byte_reader r(body);
    byte_reader names;
    // Two bytes is the smallest list, one length byte and one character, which matches the limit
    // used when writing.
    if (!r.vector16(names, 2, 0xFFFF) || !r.empty())
        return false;
    while (!names.empty()) {
        array<unsigned char> name;
        if (!names.vector8(name, 1, 0xFF))
            return false;
        out.push_back(std::move(name));
    }
    return true;
}

// Parses the body of one extension by type. Known types are read into a local value that is moved
// in after the whole body has been accepted. If a type comes twice, the later one replaces the
// earlier.
bool read_extension(hello_extensions& e, uint32_t type, bytes_view body)
{
    byte_reader r(body);
    switch (extension_type(type)) {
    case extension_type::server_name: {
        array<server_name> names;
        if (!read_server_names(body, names))
            return false;
        e.server_names = std::move(names);
        return true;
    }
    case extension_type::elliptic_curves: {
        array<named_curve> curves;
        // The body must end with the list. The same test in the other cases makes a length that
        // does not match the content fail the message.
        if (!read_codes(r, curves) || !r.empty())
            return false;
        e.named_curves = std::move(curves);
        return true;
    }
    case extension_type::ec_point_formats: {
        array<unsigned char> formats;
        if (!r.vector8(formats, 1, 0xFF) || !r.empty())
            return false;
        e.ec_point_formats = std::move(formats);
        return true;
    }
    case extension_type::signature_algorithms: {
        array<signature_and_hash> pairs;
        if (!read_pairs(r, pairs) || !r.empty())
            return false;
        e.signature_algorithms = std::move(pairs);
        return true;
    }
    case extension_type::use_srtp: {
        array<uint16_t> profiles;
        array<unsigned char> mki;
        // The MKI may be empty, but its length byte has to be there.
        if (!read_codes(r, profiles) || !r.vector8(mki, 0, 0xFF) || !r.empty())
            return false;
        e.srtp_protection_profiles = std::move(profiles);
        e.srtp_mki = std::move(mki);
        return true;
    }
    case extension_type::application_layer_protocol_negotiation: {
        array<array<unsigned char>> names;
        if (!read_protocols(body, names))
            return false;
        e.application_protocols = std::move(names);
        return true;
    }
    case extension_type::none:
        break;
    }
    // An unknown type is kept with its bytes and does not fail the message, since a peer may send
    // extensions this code has no field for.
    raw_extension raw;
    raw.type = uint16_t(type);
    raw.data.assign(body);
    e.raw.push_back(std::move(raw));
    return true;
}

// The block into a fresh set; the cursor moves past it.
bool read_extensions(byte_reader& r, hello_extensions& out)
{
    // A hello may end before the extensions; that means none were sent and is no error.
    if (r.empty())
        return true;
    byte_reader entries;
    if (!r.vector16(entries, 0, 0xFFFF))
        return false;
    while (!entries.empty()) {
        uint32_t type = 0;
        bytes_view body;
        // The body is cut out by its own length first, so a parser cannot run into the next
        // extension. The first bad entry fails the whole block.
        if (!entries.u16(type) || !entries.vector16(body, 0, 0xFFFF) || !read_extension(out, type, body))
            return false;
    }
    return true;
}

// Reads the curve description of a server key exchange. The type byte decides the layout, and an
// unknown one fails because the length of what follows cannot be known.
bool read_ec_parameters(byte_reader& r, ec_parameters& out)
{
    uint32_t type = 0;
    if (!r.u8(type))
        return false;
    out.curve_type = uint8_t(type);
    // The part that both explicit forms share. The and-chain stops at the first field that fails
    // and keeps the wire order.
    const auto curve = [&] {
        return r.vector8(out.a, 1, 0xFF) && r.vector8(out.b, 1, 0xFF) && r.vector8(out.base, 1, 0xFF) &&
               r.vector8(out.order, 1, 0xFF) && r.vector8(out.cofactor, 1, 0xFF);
    };
    switch (type) {
    case ec_parameters::explicit_prime:
        return r.vector8(out.prime_p, 1, 0xFF) && curve();
    case ec_parameters::explicit_char2: {
        uint32_t m = 0;
        uint32_t basis = 0;
        if (!r.u16(m) || !r.u8(basis))
            return false;
        out.m = uint16_t(m);
        out.basis = uint8_t(basis);
        // A trinomial has one exponent, k1; a pentanomial has three, k1 to k3. Reading the wrong
        // number would shift the fields after them.
        if (basis == ec_parameters::trinomial)
            return r.vector8(out.k1, 1, 0xFF) && curve();
        if (basis == ec_parameters::pentanomial)
            return r.vector8(out.k1, 1, 0xFF) && r.vector8(out.k2, 1, 0xFF) && r.vector8(out.k3, 1, 0xFF) && curve();
        return false;
    }
    case ec_parameters::named_curve_type: {
        uint32_t curve_id = 0;
        if (!r.u16(curve_id))
            return false;
        // The code is stored even if it is none of the curves in the table;
        // curve_kind_from_named_curve then gives 0 for it.
        out.named_curve = named_curve(curve_id);
        return true;
    }
    }
    return false;
}

bool read_signature(byte_reader& r, signature& out)
{
    // From TLS 1.2 on, a signature names its hash and algorithm in two bytes; before that it
    // starts with the length. The record's version therefore has to be set before the read.
    if (out.version >= tls_1_2) {
        uint32_t hash = 0;
        uint32_t algorithm = 0;
        if (!r.u8(hash) || !r.u8(algorithm))
            return false;
        out.hash = hash_algorithm(hash);
        out.algorithm = signature_algorithm(algorithm);
    }
    return r.vector16(out.bytes, 0, 0xFFFF);
}

// Runs a parse into a fresh record that starts as a copy of the settings the caller gave; on success the
// record is swapped in and the range moves on to what was not read.
template <typename Record, typename Parse>
bool read_into(Record& target, Record fresh, array_const_ref<unsigned char>& in, Parse parse)
{
    // The reader works from the caller's range, but that range is changed after the parse has
    // succeeded.
    byte_reader r(in);
    if (!parse(r, fresh))
        return false;
    target.swap(fresh);
    in = r.rest();
    return true;
}
} // namespace

// Writes the block with its u16 length. When there is no extension to send, or the block would
// pass 65535 bytes, nothing is written, not even the length.
void hello_extensions::write(array<unsigned char>& out) const
{
    counting_sink total;
    put_extensions(*this, total);
    if (total.count() == 0 || total.count() > 0xFFFF)
        return;
    // Room for the block and its two length bytes, so the appends below need not grow the array
    // step by step.
    out.reserve_more(int32_t(total.count()) + 2);
    byte_writer s(out);
    s.u16(uint32_t(total.count()));
    put_extensions(*this, s);
}

// The bytes the block takes, counted by the same code that writes it. An empty set counts 0 since
// write sends no length for it; otherwise 2 are added.
int64_t hello_extensions::size() const noexcept
{
    counting_sink total;
    put_extensions(*this, total);
    return total.count() == 0 ? 0 : total.count() + 2;
}

// Starts from an empty set, so what the object held before does not mix with what is read. An
// empty range succeeds and clears it.
bool hello_extensions::read(array_const_ref<unsigned char>& in)
{
    return read_into(*this, hello_extensions(), in, read_extensions);
}

void hello_extensions::swap(hello_extensions& other) noexcept
{
    // The qualified std::swap moves whole objects and does not call this member, so there is no
    // recursion.
    std::swap(*this, other);
}

bool operator==(const hello_extensions& a, const hello_extensions& b) noexcept
{
    // Sizes first, as both loops index the two lists together. Order matters: the same extensions
    // in another order are not equal.
    if (a.server_names.size() != b.server_names.size() || a.raw.size() != b.raw.size())
        return false;
    for (int32_t i = 0; i < a.server_names.size(); ++i)
        if (a.server_names[i].name_type != b.server_names[i].name_type ||
            !same(a.server_names[i].host_name, b.server_names[i].host_name))
            return false;
    for (int32_t i = 0; i < a.raw.size(); ++i)
        if (a.raw[i].type != b.raw[i].type || !(a.raw[i].data == b.raw[i].data))
            return false;
    return same(a.named_curves, b.named_curves) && same(a.ec_point_formats, b.ec_point_formats) &&
           same(a.signature_algorithms, b.signature_algorithms) &&
           same(a.srtp_protection_profiles, b.srtp_protection_profiles) && same(a.srtp_mki, b.srtp_mki) &&
           same(a.application_protocols, b.application_protocols);
}

void client_hello::write(array<unsigned char>& out) const
{
    // The writer and the direct calls append to the same array, so the order of these statements
    // is the order on the wire.
    byte_writer s(out);
    write_protocol_version(client_version, kind, out);
    s.bytes(bytes_view(random.bytes));
    put_session_id(s, session_id);
    // Only a DTLS hello has a cookie field. It is written even when empty, as 00, in the first
    // hello before the server has sent one.
    if (datagram(kind))
        opaque8(s, cookie);
    pair_list16(s, cipher_suites);
    opaque8_nonempty(s, compression_methods);
    extensions.write(out);
}

// The kind set on this object is handed to the fresh record, because it decides how the version is
// mapped and whether a cookie is expected. At least one suite and one compression method are
// required.
bool client_hello::read(array_const_ref<unsigned char>& in)
{
    client_hello fresh;
    fresh.kind = kind;
    return read_into(*this, std::move(fresh), in, [](byte_reader& r, client_hello& h) {
        // The fields are read from left to right, and the first failure ends the chain, so the
        // order here must be the wire order.
        return read_protocol_version(h.client_version, h.kind, r) && read_random(r, h.random) &&
               read_session(r, h.session_id) && (!datagram(h.kind) || r.vector8(h.cookie, 0, 0xFF)) &&
               read_codes(r, h.cipher_suites) && r.vector8(h.compression_methods, 1, 0xFF) &&
               read_extensions(r, h.extensions);
    });
}

void client_hello::swap(client_hello& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const client_hello& a, const client_hello& b) noexcept
{
    return a.kind == b.kind && a.client_version == b.client_version && a.random == b.random &&
           a.session_id == b.session_id && same(a.cookie, b.cookie) && same(a.cipher_suites, b.cipher_suites) &&
           same(a.compression_methods, b.compression_methods) && a.extensions == b.extensions;
}

// The server's choice is one suite and one compression method, so both are written without a list
// length.
void server_hello::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    write_protocol_version(server_version, kind, out);
    s.bytes(bytes_view(random.bytes));
    put_session_id(s, session_id);
    s.u16(suite);
    s.u8(compression);
    extensions.write(out);
}

bool server_hello::read(array_const_ref<unsigned char>& in)
{
    server_hello fresh;
    // kind is not on the wire; it comes from the caller's object and tells read_protocol_version
    // which numbering applies.
    fresh.kind = kind;
    return read_into(*this, std::move(fresh), in, [](byte_reader& r, server_hello& h) {
        // The reader gives numbers as uint32_t, so these locals take them before they are narrowed
        // to the fields' types.
        uint32_t suite_code = 0;
        uint32_t method = 0;
        if (!read_protocol_version(h.server_version, h.kind, r) || !read_random(r, h.random) ||
            !read_session(r, h.session_id) || !r.u16(suite_code) || !r.u8(method))
            return false;
        h.suite = cipher_suite(suite_code);
        h.compression = compression_method(method);
        return read_extensions(r, h.extensions);
    });
}

void server_hello::swap(server_hello& other) noexcept
{
    std::swap(*this, other);
}

// kind takes part in the comparison, so equal fields from a TLS and a DTLS hello do not compare
// equal.
bool operator==(const server_hello& a, const server_hello& b) noexcept
{
    return a.kind == b.kind && a.server_version == b.server_version && a.random == b.random &&
           a.session_id == b.session_id && a.suite == b.suite && a.compression == b.compression &&
           a.extensions == b.extensions;
}

void hello_verify_request::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    // Passing tls leaves the version unmapped. server_version here is the wire value, such as FE
    // FF for DTLS 1.0, and the read below treats it the same way.
    write_protocol_version(server_version, transport_kind::tls, out);
    opaque8(s, cookie);
}

bool hello_verify_request::read(array_const_ref<unsigned char>& in)
{
    // Must use up the whole range: bytes after the cookie make it fail, unlike in the hello reads.
    return read_into(*this, hello_verify_request(), in, [](byte_reader& r, hello_verify_request& h) {
        return read_protocol_version(h.server_version, transport_kind::tls, r) && r.vector8(h.cookie, 0, 0xFF) &&
               r.empty();
    });
}

void hello_verify_request::swap(hello_verify_request& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const hello_verify_request& a, const hello_verify_request& b) noexcept
{
    return a.server_version == b.server_version && same(a.cookie, b.cookie);
}

void certificate_request::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    opaque8_nonempty(s, certificate_types);
    // The list of signature algorithms exists from TLS 1.2 on. The version must match the
    // session's, or the peer would take the following field for something else.
    if (version >= tls_1_2)
        pair_list16(s, signature_algorithms);
    // Counted first and written after, as the list needs its total length in front. A 10-byte name
    // adds 12 to it, and empty names are skipped.
    const auto names = [this](auto& k) {
        for (const array<unsigned char>& name : certificate_authorities)
            opaque16_nonempty(k, name);
    };
    counting_sink total;
    names(total);
    if (total.count() > 0xFFFF)
        return;
    // Written also for an empty list, as 00 00: a server may leave open which authorities it
    // accepts.
    s.u16(uint32_t(total.count()));
    names(s);
}

bool certificate_request::read(array_const_ref<unsigned char>& in)
{
    certificate_request fresh;
    // The version is not part of the message, so it is taken over from the caller's object.
    fresh.version = version;
    return read_into(*this, std::move(fresh), in, [](byte_reader& r, certificate_request& c) {
        byte_reader each;
        // Types, pairs and names are split off in wire order. The range must end with the names,
        // and each then holds just that list.
        if (!r.vector8(c.certificate_types, 1, 0xFF) ||
            (c.version >= tls_1_2 && !read_pairs(r, c.signature_algorithms)) || !r.vector16(each, 0, 0xFFFF) ||
            !r.empty())
            return false;
        while (!each.empty()) {
            array<unsigned char> name;
            // A name needs at least one byte. This also makes each round consume input, so the
            // loop ends.
            if (!each.vector16(name, 1, 0xFFFF))
                return false;
            c.certificate_authorities.push_back(std::move(name));
        }
        return true;
    });
}

void certificate_request::swap(certificate_request& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const certificate_request& a, const certificate_request& b) noexcept
{
    return a.version == b.version && same(a.certificate_types, b.certificate_types) &&
           same(a.signature_algorithms, b.signature_algorithms) &&
           same(a.certificate_authorities, b.certificate_authorities);
}

// Prime, generator and public value, each behind a two-byte length. Leading zeros are kept as
// given.
void server_dh_params::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    opaque16_nonempty(s, p);
    opaque16_nonempty(s, g);
    opaque16_nonempty(s, ys);
}

bool server_dh_params::read(array_const_ref<unsigned char>& in)
{
    // Bytes after the three values are left in the range on purpose: in a signed key exchange the
    // signature follows them. The difference between the range before and after is the part that
    // was signed.
    return read_into(*this, server_dh_params(), in, [](byte_reader& r, server_dh_params& d) {
        return r.vector16(d.p, 1, 0xFFFF) && r.vector16(d.g, 1, 0xFFFF) && r.vector16(d.ys, 1, 0xFFFF);
    });
}

void server_dh_params::swap(server_dh_params& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const server_dh_params& a, const server_dh_params& b) noexcept
{
    return same(a.p, b.p) && same(a.g, b.g) && same(a.ys, b.ys);
}

// Mirrors read_ec_parameters: the type byte first, then the fields that belong to that type.
void ec_parameters::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    s.u8(curve_type);
    const auto curve = [&] {
        for (const array<unsigned char>* v : {&a, &b, &base, &order, &cofactor})
            opaque8_nonempty(s, *v);
    };
    switch (curve_type) {
    case explicit_prime:
        opaque8_nonempty(s, prime_p);
        curve();
        break;
    case explicit_char2:
        s.u16(m);
        s.u8(basis);
        opaque8_nonempty(s, k1);
        // k2 and k3 belong to a pentanomial alone; for a trinomial they are not written.
        if (basis == pentanomial) {
            opaque8_nonempty(s, k2);
            opaque8_nonempty(s, k3);
        }
        curve();
        break;
    case named_curve_type:
        // A named curve is two bytes after the type; secp256r1 (23) ends in 00 17.
        s.u16(named_curve);
        break;
    }
}

bool ec_parameters::read(array_const_ref<unsigned char>& in)
{
    // Bytes after the parameters stay in the range for the caller.
    return read_into(*this, ec_parameters(), in, read_ec_parameters);
}

void ec_parameters::swap(ec_parameters& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const ec_parameters& a, const ec_parameters& b) noexcept
{
    // Compares the fields of all forms, also those the current curve_type does not use. Records
    // that write the same bytes can therefore still be unequal.
    return a.curve_type == b.curve_type && same(a.prime_p, b.prime_p) && a.m == b.m && a.basis == b.basis &&
           same(a.k1, b.k1) && same(a.k2, b.k2) && same(a.k3, b.k3) && same(a.a, b.a) && same(a.b, b.b) &&
           same(a.base, b.base) && same(a.order, b.order) && same(a.cofactor, b.cofactor) &&
           a.named_curve == b.named_curve;
}

// The point follows the parameters directly, and its length is one byte, so at most 255 bytes fit.
void server_ecdh_params::write(array<unsigned char>& out) const
{
    parameters.write(out);
    byte_writer s(out);
    opaque8_nonempty(s, public_point);
}

bool server_ecdh_params::read(array_const_ref<unsigned char>& in)
{
    // As with the DH parameters, the range moves to what follows the point, which is where a
    // signature starts.
    return read_into(*this, server_ecdh_params(), in, [](byte_reader& r, server_ecdh_params& e) {
        return read_ec_parameters(r, e.parameters) && r.vector8(e.public_point, 1, 0xFF);
    });
}

void server_ecdh_params::swap(server_ecdh_params& other) noexcept
{
    std::swap(*this, other);
}

bool operator==(const server_ecdh_params& a, const server_ecdh_params& b) noexcept
{
    return a.parameters == b.parameters && same(a.public_point, b.public_point);
}

// Uses the same rule as read_signature: the two algorithm bytes go out from TLS 1.2 on. The
// signature's length is written even when it is empty.
void signature::write(array<unsigned char>& out) const
{
    byte_writer s(out);
    if (version >= tls_1_2)
        put_item(s, signature_and_hash{hash, algorithm});
    opaque16(s, bytes);
}

bool signature::read(array_const_ref<unsigned char>& in)
{
    signature fresh;
    // The version decides whether the algorithm bytes are expected, so it is copied from this
    // object before the parse.
    fresh.version = version;
    return read_into(*this, std::move(fresh), in, read_signature);
}

// Like read, but the signature has to be the last thing in the range. With bytes left over it
// fails and changes nothing.
bool signature::read_whole(array_const_ref<unsigned char>& in)
{
    signature fresh;
    fresh.version = version;
    return read_into(*this, std::move(fresh), in,
                     [](byte_reader& r, signature& s) { return read_signature(r, s) && r.empty(); });
}

void signature::swap(signature& other) noexcept
{
    std::swap(*this, other);
}

// hash and algorithm are compared for every version, also below TLS 1.2, where they are not on the
// wire.
bool operator==(const signature& a, const signature& b) noexcept
{
    return a.version == b.version && a.hash == b.hash && a.algorithm == b.algorithm && same(a.bytes, b.bytes);
}

namespace
{
// Wide selects the two-byte length, otherwise one byte. The field may be missing altogether, but
// if present it must hold at least one byte.
template <bool Wide>
bool read_optional(array<unsigned char>& out, array_const_ref<unsigned char>& in)
{
    bytes_view v;
    byte_reader r(in);
    // An empty range skips the read and succeeds, which leaves the output empty. A lone zero
    // length is refused, so absent and empty are not mixed up.
    if (!in.empty() && !(Wide ? r.vector16(v, 1, 0xFFFF) : r.vector8(v, 1, 0xFF)))
        return false;
    // Reached after success alone, so a failed read leaves the output and the range unchanged.
    out.assign(v);
    in = r.rest();
    return true;
}
} // namespace

bool read_optional_opaque16(array<unsigned char>& out, array_const_ref<unsigned char>& in)
{
    return read_optional<true>(out, in);
}

bool read_optional_opaque8(array<unsigned char>& out, array_const_ref<unsigned char>& in)
{
    return read_optional<false>(out, in);
}

namespace
{
// Both flags of the entry get the same value at first. make_client_settings looks at the second
// one when it builds the offer.
void add(array<network::tls_settings::entry>& out, array_const_ref<char> name, bool enabled)
{
    out.push_back(network::tls_settings::entry{string(name), (unsigned char)enabled, (unsigned char)enabled});
}
} // namespace

// Appends the default list and keeps entries that are already there, so calling it twice gives
// duplicates.
void default_cipher_suites(array<network::tls_settings::entry>& out)
{
    out.reserve_more(int32_t(std::size(default_suite_order)));
    for (cipher_suite code : default_suite_order) {
        const bulk_cipher_algorithm cipher = find_row(code)->attributes.bulk_cipher;
        // Suites with 3DES or RC4 are listed but switched off: 8 of the 32. A user can see them
        // and turn them on.
        add(out, cipher_suite_name(code),
            cipher != bulk_cipher_algorithm::tdes_ede_cbc && cipher != bulk_cipher_algorithm::rc4_128);
    }
}

// Appends the 14 curves the same way, with the enabled state taken from the table; secp256r1
// starts enabled and secp256k1 does not.
void default_elliptic_curves(array<network::tls_settings::entry>& out)
{
    out.reserve_more(int32_t(std::size(default_curves)));
    for (const default_curve& c : default_curves)
        add(out, named_curve_name(c.curve), c.enabled);
}
} // namespace qor::protocol::tls
