// The X.509 certificate record (v1 to v3) with its DER readers and writers, and private-key information.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_string.h"
#include "core/qor_time.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_memory_protector.h"

#include <cstdint>

namespace qor::xml
{
class tree;
}

namespace qor::public_key_cryptography
{
using asn1::bytes_view;
using bit_string = asn1::bit_string;
using object_identifier = array<uint32_t>;

// Same number of arcs and the same arcs.
bool equals(const object_identifier& identifier, array_const_ref<uint32_t> constant) noexcept;
// Arc by arc as unsigned numbers; a prefix sorts first.
int compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept;

namespace oid
{
inline constexpr uint32_t subject_key_identifier[] = {2, 5, 29, 14};
inline constexpr uint32_t key_usage[] = {2, 5, 29, 15};
inline constexpr uint32_t subject_alt_name[] = {2, 5, 29, 17};
inline constexpr uint32_t issuer_alt_name[] = {2, 5, 29, 18};
inline constexpr uint32_t basic_constraints[] = {2, 5, 29, 19};
inline constexpr uint32_t name_constraints[] = {2, 5, 29, 30};
inline constexpr uint32_t authority_key_identifier[] = {2, 5, 29, 35};
inline constexpr uint32_t policy_constraints[] = {2, 5, 29, 36};
inline constexpr uint32_t extended_key_usage[] = {2, 5, 29, 37};
inline constexpr uint32_t inhibit_any_policy[] = {2, 5, 29, 54};
inline constexpr uint32_t common_name[] = {2, 5, 4, 3};
inline constexpr uint32_t rsa_encryption[] = {1, 2, 840, 113549, 1, 1, 1};
inline constexpr uint32_t ec_public_key[] = {1, 2, 840, 10045, 2, 1};
} // namespace oid

// The OBJECT IDENTIFIER, then everything after it in the SEQUENCE as raw DER (05 00 for NULL).
struct algorithm_identifier
{
    object_identifier algorithm;
    secure_buffer parameters;

    // The content of the SEQUENCE.
    bool read_content(bytes_view content);
    // The whole SEQUENCE; rest receives what follows it.
    bool read(bytes_view input, bytes_view* rest = nullptr);
    // The OBJECT IDENTIFIER element, then the parameter bytes; the caller writes the SEQUENCE.
    array<unsigned char>& write_content(array<unsigned char>& out) const;
    // Attribute "Identifier" (dotted) and, for parameters, a child "Parameters" with their upper-case hex.
    xml::tree& print(xml::tree& node) const;
    void swap(algorithm_identifier& other) noexcept;
    friend bool operator==(const algorithm_identifier& a, const algorithm_identifier& b) noexcept
    {
        return array_const_ref<uint32_t>(a.algorithm) == array_const_ref<uint32_t>(b.algorithm) &&
               a.parameters == b.parameters;
    }
};

// The value is the complete DER of the AttributeValue (identifier and length included).
struct attribute_type_and_value
{
    object_identifier type;
    secure_buffer value;
};

// Entries sorted by type, one per type.
struct relative_distinguished_name
{
    array<attribute_type_and_value> entries;

    // The value of the type, inserted empty at its place when missing.
    secure_buffer& value_for(const object_identifier& type);
    // The index of the first entry whose type is not less than the given one.
    int32_t find(array_const_ref<uint32_t> type) const noexcept;
    // The value of the type, or null.
    const secure_buffer* get(array_const_ref<uint32_t> type) const noexcept;
    // One element with the tag holding an OBJECT IDENTIFIER and the value; a repeated type replaces the value.
    bool read_attribute(uint32_t tag, bytes_view input, bytes_view* rest = nullptr);
    // The content of a SET: one or more AttributeTypeAndValue.
    bool read_content(bytes_view content);
    // An element with the tag holding one SEQUENCE per entry.
    array<unsigned char>& write(array<unsigned char>& out, uint32_t tag) const;
    void swap(relative_distinguished_name& other) noexcept;
    // One child per entry, named after the attribute type, holding the value's text or its hex.
    xml::tree& to_xml(xml::tree& node) const;
};

struct name
{
    array<relative_distinguished_name> rdns;

    // The content of the RDNSequence; empty content is an empty name.
    bool read_content(bytes_view content);
    bool read(bytes_view input, bytes_view* rest = nullptr);
    array<unsigned char>& write(array<unsigned char>& out) const;
    // One added child "Name" per relative distinguished name.
    xml::tree& to_xml(xml::tree& node) const;
    // No case folding and no string-type conversion.
    friend bool operator==(const name& a, const name& b) noexcept;
};

struct subject_public_key_info
{
    algorithm_identifier algorithm;
    bit_string subject_public_key;

    // AlgorithmIdentifier, BIT STRING, nothing more.
    bool read_content(bytes_view content);
    bool read(bytes_view input, bytes_view* rest = nullptr);
    array<unsigned char>& write(array<unsigned char>& out) const;
};

// The tag number of the alternative and its content octets.
struct general_name
{
    uint32_t kind = 0xFFFFFFFF;
    secure_buffer value;

    // A dNSName as UTF-8 text; false for another kind or when an invalid sequence became U+FFFD.
    bool dns_name(string& text) const;
    // An iPAddress of 4 bytes, first byte most significant.
    bool ipv4_address(uint32_t& address) const noexcept;
    // An iPAddress of 16 bytes as eight groups.
    bool ipv6_address(uint16_t (&groups)[8]) const noexcept;
    // Always the context-specific primitive form.
    array<unsigned char>& write(array<unsigned char>& out) const;
    // Attribute "Type" with the kind's text; the value as identifier, address, text or hex.
    xml::tree& to_xml(xml::tree& node) const;
    // "DNS Name", "IP Address" ...; "Unknown (n)" outside the ten kinds.
    static stable_string kind_name(uint32_t kind);
};

struct general_subtree
{
    general_name base;
    int32_t minimum = 0;
    int32_t maximum = -1;

    bool read_content(bytes_view content);
};

struct authority_key_identifier
{
    secure_buffer key_identifier;
    secure_buffer authority_cert_serial_number;
    bool critical = false;
};

struct subject_key_identifier
{
    secure_buffer key_identifier;
    bool critical = false;
};

// The first bit of the BIT STRING is bit 31.
struct key_usage
{
    static constexpr uint32_t digital_signature = 0x80000000;
    static constexpr uint32_t non_repudiation = 0x40000000;
    static constexpr uint32_t key_encipherment = 0x20000000;
    static constexpr uint32_t data_encipherment = 0x10000000;
    static constexpr uint32_t key_agreement = 0x08000000;
    static constexpr uint32_t key_cert_sign = 0x04000000;
    static constexpr uint32_t crl_sign = 0x02000000;
    static constexpr uint32_t encipher_only = 0x01000000;
    static constexpr uint32_t decipher_only = 0x00800000;

    uint32_t bits = 0;
    bool critical = false;

    bool has_all(uint32_t mask) const noexcept { return (bits & mask) == mask; }
    // One empty child per set bit, then the attributes "Identifier" and "IsCritical".
    xml::tree& to_xml(xml::tree& node) const;
};

struct alternative_names
{
    array<general_name> names;
    bool critical = false;
};

struct basic_constraints
{
    bool ca = false;
    int32_t path_len_constraint = -1;
    bool critical = false;
};

struct name_constraints
{
    array<general_subtree> permitted;
    array<general_subtree> excluded;
    bool critical = false;

    // Optional [0] permitted, then optional [1] excluded.
    bool read_content(bytes_view content);
    // Absent (empty input or another identifier) is success with nothing read.
    static bool read_optional_subtrees(array<general_subtree>& out, uint32_t tag, bytes_view input,
                                       bytes_view* rest = nullptr);
};

struct policy_constraints
{
    int32_t require_explicit_policy = -1;
    int32_t inhibit_policy_mapping = -1;
    bool critical = false;
};

struct extended_key_usage
{
    array<object_identifier> purposes;
    bool critical = false;
};

struct inhibit_any_policy
{
    int32_t skip_certs = 0;
    bool critical = false;
};

// An Extension as it came: extn_value is the content of the extnValue OCTET STRING.
struct raw_extension
{
    object_identifier extn_id;
    bool critical = false;
    secure_buffer extn_value;
};

struct extensions
{
    optional<public_key_cryptography::authority_key_identifier> authority_key_identifier;
    optional<public_key_cryptography::subject_key_identifier> subject_key_identifier;
    optional<public_key_cryptography::key_usage> key_usage;
    optional<alternative_names> subject_alt_name;
    optional<alternative_names> issuer_alt_name;
    optional<public_key_cryptography::basic_constraints> basic_constraints;
    optional<public_key_cryptography::name_constraints> name_constraints;
    optional<public_key_cryptography::policy_constraints> policy_constraints;
    optional<public_key_cryptography::extended_key_usage> extended_key_usage;
    optional<public_key_cryptography::inhibit_any_policy> inhibit_any_policy;
    array<raw_extension> other;

    // The content of the Extensions SEQUENCE: one or more Extension.
    bool read(bytes_view content);
    // Offers the extension to the ten members in order; the rest go to other.
    void take(raw_extension&& extension);
    // Each takes the extension into its empty member when the identifier is its own and the value decodes.
    bool take_authority_key_identifier(const raw_extension& extension);
    bool take_subject_key_identifier(const raw_extension& extension);
    bool take_key_usage(const raw_extension& extension);
    bool take_subject_alt_name(const raw_extension& extension);
    bool take_issuer_alt_name(const raw_extension& extension);
    bool take_basic_constraints(const raw_extension& extension);
    bool take_name_constraints(const raw_extension& extension);
    bool take_policy_constraints(const raw_extension& extension);
    bool take_extended_key_usage(const raw_extension& extension);
    bool take_inhibit_any_policy(const raw_extension& extension);
    bool empty() const noexcept;

    // The content of the Extensions SEQUENCE: the present members in order, then the others.
    array<unsigned char>& write(array<unsigned char>& out) const;
    // One Extension each, an element with the tag (the callers pass SEQUENCE).
    static array<unsigned char>& write_inhibit_any_policy(array<unsigned char>& out, uint32_t tag,
                                                          const public_key_cryptography::inhibit_any_policy& value);
    static array<unsigned char>& write_issuer_alt_name(array<unsigned char>& out, uint32_t tag,
                                                       const alternative_names& value);
    static array<unsigned char>& write_subject_alt_name(array<unsigned char>& out, uint32_t tag,
                                                        const alternative_names& value);
    // The known extensions in their fixed order, then one "Extension" per other.
    xml::tree& to_xml(xml::tree& node) const;
};

// The element text of a distinguished-name attribute type ("CommonName" ...; "Attribute" for others).
array_const_ref<char> attribute_type_name(array_const_ref<uint32_t> type) noexcept;
// The element text of a purpose ("ServerAuthentication" ...; "Unknown" for others).
array_const_ref<char> extended_key_usage_name(array_const_ref<uint32_t> purpose) noexcept;
// Nothing for an empty list, else the named element with one "Subtree" per subtree.
xml::tree& print_general_subtrees(xml::tree& node, array_const_ref<general_subtree> subtrees,
                                  array_const_ref<char> element_name);

// The elements of GeneralNames and GeneralSubtrees, without the enclosing SEQUENCE.
bool read_general_names(array<general_name>& out, bytes_view content);
bool read_general_subtrees(array<general_subtree>& out, bytes_view content);
array<unsigned char>& write_general_names(array<unsigned char>& out, array_const_ref<general_name> names);
array<unsigned char>& write_general_subtrees(array<unsigned char>& out, array_const_ref<general_subtree> subtrees);

// YYMMDDHHMMSSZ in an element with the tag (the callers pass 23); YY below 50 is 20YY.
bool read_utc_time(uint32_t tag, bytes_view input, bytes_view* rest, time::parts& out) noexcept;
// The content YYYYMMDDHHMMSSZ.
bool read_generalized_time(bytes_view content, time::parts& out) noexcept;
// UTCTime, else GeneralizedTime; no range test.
bool read_time(bytes_view input, bytes_view* rest, time::parts& out) noexcept;
// GeneralizedTime for every year; the millisecond is dropped.
array<unsigned char>& write_generalized_time(array<unsigned char>& out, const time::parts& value);
// The six fields in the format's "%{.4d}"/"%{.2d}" placeholders, in order.
string& append_date_time(string& out, array_const_ref<char> format, int16_t year, int16_t month, int16_t day,
                         int16_t hour, int16_t minute, int16_t second);

// UTF8String, BMPString, UniversalString and PrintableString to UTF-8. Invalid units become U+FFFD and
// make the result false; other tags give false.
bool decode_directory_string(string& text, uint32_t tag, bytes_view content);

// What the certificate readers make of an [3] Extensions SEQUENCE with no Extension, which X.509 forbids:
// refused for chains, read as no extensions for certificates that a fingerprint authenticates.
enum class empty_extensions : int32_t
{
    refused = 0,
    read_as_none = 1,
};

struct tbs_certificate
{
    uint32_t version = 0;
    secure_buffer serial_number;
    algorithm_identifier signature;
    name issuer;
    time::parts not_before;
    time::parts not_after;
    name subject;
    public_key_cryptography::subject_public_key_info subject_public_key_info;
    bit_string issuer_unique_id;
    bit_string subject_unique_id;
    public_key_cryptography::extensions extensions;

    // The content of the TBSCertificate SEQUENCE.
    bool read_content(bytes_view content, empty_extensions empty = empty_extensions::refused);
    // The content of a TBSCertificate SEQUENCE, re-encoded: the version always, GeneralizedTime times.
    array<unsigned char>& write(array<unsigned char>& out) const;
    // Both ends inclusive; false when any of the three times is not a valid date and time.
    bool validity_contains(const time::parts& t) const noexcept;
    // A critical extension in other, or a critical name constraints, policy constraints or inhibitAnyPolicy.
    bool has_unsupported_critical_extensions() const noexcept;
    xml::tree& to_xml(xml::tree& node) const;
};

struct certificate
{
    tbs_certificate tbs;
    // The tbsCertificate element exactly as parsed or written: what the signature covers.
    secure_buffer tbs_der;
    algorithm_identifier signature_algorithm;
    bit_string signature_value;

    // The content of the Certificate SEQUENCE; nothing may follow the signature.
    bool read_content(bytes_view content, empty_extensions empty = empty_extensions::refused);
    // One whole Certificate SEQUENCE with nothing after it.
    bool read(bytes_view der, empty_extensions empty = empty_extensions::refused);
    // The content of the Certificate SEQUENCE around the stored tbs_der.
    array<unsigned char>& write_content(array<unsigned char>& out) const;
    // The whole Certificate SEQUENCE.
    array<unsigned char>& write(array<unsigned char>& out) const;
    // The diagnostic form: TBS fields, the TBS bytes, the signature algorithm and the signature.
    xml::tree& to_xml(xml::tree& node) const;
    void swap(certificate& other) noexcept;
};

// OneAsymmetricKey (PKCS #8); the version is read and not kept.
struct private_key_info
{
    algorithm_identifier algorithm;
    // The privateKey octets, closed except while a reader uses them.
    protected_bytes private_key{protected_bytes::sealed};
    bit_string public_key;
    // Attribute type to the raw DER after the type inside the Attribute SEQUENCE.
    relative_distinguished_name attributes;

    // The content of the OneAsymmetricKey SEQUENCE; all or nothing.
    bool read(bytes_view content);
    // The content of the [0] attributes element.
    bool read_attributes(bytes_view content);
    void swap(private_key_info& other) noexcept;
};
} // namespace qor::public_key_cryptography
