#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_utf8.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "text/qor_net_address_text.h"
#include "text/qor_xml_tree.h"

namespace qor::public_key_cryptography
{
namespace
{
struct named_identifier
{
    array_const_ref<uint32_t> identifier;
    const char* name;
};

constexpr uint32_t at_common_name[] = {2, 5, 4, 3};
constexpr uint32_t at_country[] = {2, 5, 4, 6};
constexpr uint32_t at_dn_qualifier[] = {2, 5, 4, 46};
constexpr uint32_t at_domain_component[] = {0, 9, 2342, 19200300, 100, 1, 25};
constexpr uint32_t at_email[] = {1, 2, 840, 113549, 1, 9, 1};
constexpr uint32_t at_generation[] = {2, 5, 4, 44};
constexpr uint32_t at_given_name[] = {2, 5, 4, 42};
constexpr uint32_t at_initials[] = {2, 5, 4, 43};
constexpr uint32_t at_locality[] = {2, 5, 4, 7};
constexpr uint32_t at_name[] = {2, 5, 4, 41};
constexpr uint32_t at_unit[] = {2, 5, 4, 11};
constexpr uint32_t at_organization[] = {2, 5, 4, 10};
constexpr uint32_t at_pseudonym[] = {2, 5, 4, 65};
constexpr uint32_t at_serial[] = {2, 5, 4, 5};
constexpr uint32_t at_state[] = {2, 5, 4, 8};
constexpr uint32_t at_surname[] = {2, 5, 4, 4};
constexpr uint32_t at_title[] = {2, 5, 4, 12};

constexpr uint32_t kp_server[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
constexpr uint32_t kp_client[] = {1, 3, 6, 1, 5, 5, 7, 3, 2};
constexpr uint32_t kp_code[] = {1, 3, 6, 1, 5, 5, 7, 3, 3};
constexpr uint32_t kp_email[] = {1, 3, 6, 1, 5, 5, 7, 3, 4};
constexpr uint32_t kp_time[] = {1, 3, 6, 1, 5, 5, 7, 3, 8};
constexpr uint32_t kp_ocsp[] = {1, 3, 6, 1, 5, 5, 7, 3, 9};
constexpr uint32_t kp_any[] = {2, 5, 29, 37, 0};

array_const_ref<char> lookup(const named_identifier* table, int32_t count, array_const_ref<uint32_t> identifier,
                             const char* fallback) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (table[i].identifier == identifier)
            return array_const_ref<char>(table[i].name);
    return array_const_ref<char>(fallback);
}

stable_string name_of(array_const_ref<char> text)
{
    return stable_string(text);
}

void set_attribute(xml::tree& node, array_const_ref<char> key, array_const_ref<char> value)
{
    node.attributes[key].value = stable_string(value);
}

void set_unsigned(xml::tree& node, array_const_ref<char> key, uint32_t value)
{
    node.attributes[key].value.assign(static_cast<unsigned int>(value));
}

void set_hex(xml::tree& node, array_const_ref<char> key, bytes_view bytes)
{
    assign_hex(node.attributes[key].value, bytes, false);
}

void set_yes_no(xml::tree& node, array_const_ref<char> key, bool value)
{
    set_attribute(node, key, value ? array_const_ref<char>("Yes") : array_const_ref<char>("No"));
}

// Identifier and criticality come after an extension's own content.
void finish_extension(xml::tree& node, array_const_ref<uint32_t> identifier, bool critical)
{
    string text;
    asn1::append_object_identifier_text(text, identifier);
    set_attribute(node, "Identifier", text);
    set_yes_no(node, "IsCritical", critical);
}

bool valid_utf8(bytes_view bytes) noexcept
{
    const array_const_ref<char> input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (int32_t at = 0; at < input.size();) {
        uint32_t code_point = 0;
        const int32_t length = utf8::decode(code_point, input.slice(at));
        if (length <= 0)
            return false;
        at += length;
    }
    return true;
}

void print_names(xml::tree& node, const alternative_names& names, array_const_ref<uint32_t> identifier)
{
    for (const general_name& entry : names.names)
        entry.to_xml(node.children.add(name_of("Name")));
    finish_extension(node, identifier, names.critical);
}

string time_text(const time::parts& t)
{
    return t.to_iso8601w3c_string(5);
}
} // namespace

array_const_ref<char> attribute_type_name(array_const_ref<uint32_t> type) noexcept
{
    static const named_identifier table[] = {
        {at_common_name, "CommonName"},
        {at_country, "CountryName"},
        {at_dn_qualifier, "DnQualifier"},
        {at_domain_component, "DomainComponent"},
        {at_email, "EmailAddress"},
        {at_generation, "GenerationQualifier"},
        {at_given_name, "GivenName"},
        {at_initials, "Initials"},
        {at_locality, "LocalityName"},
        {at_name, "Name"},
        {at_unit, "OrganizationalUnitName"},
        {at_organization, "OrganizationName"},
        {at_pseudonym, "Pseudonym"},
        {at_serial, "SerialNumber"},
        {at_state, "StateOrProvinceName"},
        {at_surname, "Surname"},
        {at_title, "Title"},
    };
    return lookup(table, int32_t(std::size(table)), type, "Attribute");
}

array_const_ref<char> extended_key_usage_name(array_const_ref<uint32_t> purpose) noexcept
{
    static const named_identifier table[] = {
        {kp_server, "ServerAuthentication"}, {kp_client, "ClientAuthentication"}, {kp_code, "CodeSigning"},
        {kp_email, "EmailProtection"},       {kp_time, "TimeStamping"},           {kp_ocsp, "OcspSigning"},
        {kp_any, "AnyExtendedKeyUsage"},
    };
    return lookup(table, int32_t(std::size(table)), purpose, "Unknown");
}

stable_string general_name::kind_name(uint32_t kind)
{
    static const char* const names[] = {"Other Name",    "RFC822 Name",    "DNS Name",
                                        "X.400 Address", "Directory Name", "EDI Party Name",
                                        "URI",           "IP Address",     "Registered Id"};
    if (kind < std::size(names))
        return stable_string(array_const_ref<char>(names[kind]));
    string text;
    format_append(text, "Unknown (%{})", int32_t(kind));
    return stable_string(text);
}

xml::tree& general_name::to_xml(xml::tree& node) const
{
    node.attributes[array_const_ref<char>("Type")].value = kind_name(kind);
    string text;
    object_identifier registered;
    uint32_t v4 = 0;
    uint16_t v6[8] = {};
    if (kind == 8 && asn1::ber::decode_object_identifier(registered, value.view())) {
        asn1::append_object_identifier_text(text, registered);
    } else if (ipv4_address(v4)) {
        network::append_ipv4_text(text, v4);
    } else if (ipv6_address(v6)) {
        network::append_ipv6_text(text, v6);
    } else if ((kind == 1 || kind == 2 || kind == 6) && valid_utf8(value.view())) {
        text.append(array_const_ref<char>(reinterpret_cast<const char*>(value.data()), value.size()));
    } else {
        append_hex(text, value.view(), false);
    }
    node.text = stable_string(text);
    return node;
}

xml::tree& print_general_subtrees(xml::tree& node, array_const_ref<general_subtree> subtrees,
                                  array_const_ref<char> element_name)
{
    if (subtrees.empty())
        return node;
    xml::tree& list = node[element_name];
    for (const general_subtree& subtree : subtrees) {
        xml::tree& child = list.children.add(name_of("Subtree"));
        set_unsigned(child, "Minimum", uint32_t(subtree.minimum));
        set_unsigned(child, "Maximum", uint32_t(subtree.maximum));
        subtree.base.to_xml(child.children.add(name_of("Base")));
    }
    return node;
}

xml::tree& relative_distinguished_name::to_xml(xml::tree& node) const
{
    for (const attribute_type_and_value& entry : entries) {
        xml::tree& child = node.children.add(name_of(attribute_type_name(entry.type)));
        string identifier;
        asn1::append_object_identifier_text(identifier, entry.type);
        set_attribute(child, "Identifier", identifier);
        uint32_t tag = 0;
        bytes_view content;
        string text;
        const bool readable = asn1::ber::read_element(tag, content, entry.value.view());
        const bool directory = tag == asn1::tag::utf8_string || tag == asn1::tag::bmp_string ||
                               tag == asn1::tag::universal_string || tag == asn1::tag::printable_string;
        if (!readable || !directory || !decode_directory_string(text, tag, content)) {
            text.clear();
            append_hex(text, entry.value.view(), false);
        }
        child.text = stable_string(text);
    }
    return node;
}

xml::tree& name::to_xml(xml::tree& node) const
{
    for (const relative_distinguished_name& rdn : rdns)
        rdn.to_xml(node.children.add(name_of("Name")));
    return node;
}

xml::tree& key_usage::to_xml(xml::tree& node) const
{
    static const struct
    {
        uint32_t bit;
        const char* name;
    } table[] = {
        {digital_signature, "DigitalSignature"}, {non_repudiation, "NonRepudiation"},
        {non_repudiation, "ContentCommitment"},  {key_encipherment, "KeyEncipherment"},
        {data_encipherment, "DataEncipherment"}, {key_agreement, "KeyAgreement"},
        {key_cert_sign, "KeyCertSign"},          {crl_sign, "CrlSign"},
        {encipher_only, "EncipherOnly"},         {decipher_only, "DecipherOnly"},
    };
    for (const auto& entry : table)
        if (bits & entry.bit)
            node.children.add(name_of(array_const_ref<char>(entry.name)));
    finish_extension(node, oid::key_usage, critical);
    return node;
}

xml::tree& extensions::to_xml(xml::tree& node) const
{
    if (authority_key_identifier) {
        xml::tree& element = node["AuthorityKeyIdentifier"];
        if (!authority_key_identifier->key_identifier.empty())
            set_hex(element, "KeyIdentifier", authority_key_identifier->key_identifier.view());
        if (!authority_key_identifier->authority_cert_serial_number.empty())
            set_hex(element, "SerialNumber", authority_key_identifier->authority_cert_serial_number.view());
        finish_extension(element, oid::authority_key_identifier, authority_key_identifier->critical);
    }
    if (subject_key_identifier) {
        xml::tree& element = node["SubjectKeyIdentifier"];
        if (!subject_key_identifier->key_identifier.empty())
            set_hex(element, "KeyIdentifier", subject_key_identifier->key_identifier.view());
        finish_extension(element, oid::subject_key_identifier, subject_key_identifier->critical);
    }
    if (key_usage)
        key_usage->to_xml(node["KeyUsage"]);
    if (subject_alt_name)
        print_names(node["SubjectAltName"], *subject_alt_name, oid::subject_alt_name);
    if (issuer_alt_name)
        print_names(node["IssuerAltName"], *issuer_alt_name, oid::issuer_alt_name);
    if (basic_constraints) {
        xml::tree& element = node["BasicConstraints"];
        set_yes_no(element, "Ca", basic_constraints->ca);
        set_unsigned(element, "PathSizeConstraint", uint32_t(basic_constraints->path_len_constraint));
        finish_extension(element, oid::basic_constraints, basic_constraints->critical);
    }
    if (name_constraints) {
        xml::tree& element = node["NameConstraints"];
        print_general_subtrees(element, name_constraints->permitted, "PermittedSubtrees");
        print_general_subtrees(element, name_constraints->excluded, "ExcludedSubtrees");
        finish_extension(element, oid::name_constraints, name_constraints->critical);
    }
    if (policy_constraints) {
        xml::tree& element = node["PolicyConstraints"];
        set_unsigned(element, "RequireExplicitPolicy", uint32_t(policy_constraints->require_explicit_policy));
        set_unsigned(element, "InhibitPolicyMapping", uint32_t(policy_constraints->inhibit_policy_mapping));
        finish_extension(element, oid::policy_constraints, policy_constraints->critical);
    }
    if (extended_key_usage) {
        xml::tree& element = node["ExtendedKeyUsage"];
        for (const object_identifier& purpose : extended_key_usage->purposes) {
            xml::tree& child = element.children.add(name_of(extended_key_usage_name(purpose)));
            string text;
            asn1::append_object_identifier_text(text, purpose);
            set_attribute(child, "Identifier", text);
        }
        finish_extension(element, oid::extended_key_usage, extended_key_usage->critical);
    }
    if (inhibit_any_policy) {
        xml::tree& element = node["InhibitAnyPolicy"];
        set_unsigned(element, "Value", uint32_t(inhibit_any_policy->skip_certs));
        finish_extension(element, oid::inhibit_any_policy, inhibit_any_policy->critical);
    }
    for (const raw_extension& extension : other) {
        xml::tree& element = node.children.add(name_of("Extension"));
        finish_extension(element, extension.extn_id, extension.critical);
        assign_hex(element.text, extension.extn_value.view(), false);
    }
    return node;
}

xml::tree& tbs_certificate::to_xml(xml::tree& node) const
{
    set_unsigned(node, "Version", version);
    set_hex(node, "SerialNumber", serial_number.view());
    signature.print(node["SignatureAlgorithm"]);
    issuer.to_xml(node["Issuer"]);
    xml::tree& validity = node["Validity"];
    set_attribute(validity, "NotBefore", time_text(not_before));
    set_attribute(validity, "NotAfter", time_text(not_after));
    subject.to_xml(node["Subject"]);
    xml::tree& key_info = node["SubjectPublicKeyInfo"];
    subject_public_key_info.algorithm.print(key_info["Algorithm"]);
    asn1::bit_string_to_xml(subject_public_key_info.subject_public_key, key_info["PublicKey"]);
    asn1::bit_string_to_xml(issuer_unique_id, node["IssuerUniqueIdentifier"]);
    asn1::bit_string_to_xml(subject_unique_id, node["SubjectUniqueIdentifier"]);
    extensions.to_xml(node["Extensions"]);
    return node;
}

xml::tree& certificate::to_xml(xml::tree& node) const
{
    tbs.to_xml(node["TbsCertificate"]);
    assign_hex(node.children.add(name_of("TbsCertificateBlob")).text, tbs_der.view(), false);
    signature_algorithm.print(node["SignatureAlgorithm"]);
    asn1::bit_string_to_xml(signature_value, node["Signature"]);
    return node;
}
} // namespace qor::public_key_cryptography
