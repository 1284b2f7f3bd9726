/*
 * Decides whether a server's certificate chain is acceptable for a given identity, time and set of
 * trusted collections. The leaf is first matched against the host name or IP address and its
 * extended key usage. The chain is then extended from the store's pool, cut back to its last
 * trusted certificate and handed to validate_chain, which walks from that root down to the leaf.
 * The first failed test ends the work with a status, and rejections inside validate_chain are also
 * logged. No state is kept between calls.
 */
#include "crypto/qor_certificate_validation.h"

#include "core/qor_base64.h"
#include "core/qor_incident.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_rsa.h"
#include "text/qor_xml_tree.h"

#include <iterator>
#include <memory>

namespace qor::public_key_cryptography
{
namespace
{
constexpr uint32_t server_auth[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
constexpr uint32_t any_extended_key_usage[] = {2, 5, 29, 37, 0};
constexpr uint32_t certificate_policies[] = {2, 5, 29, 32};

// A leaf's critical extension that no reader of the record takes demands a refusal (RFC 5280, section
// 4.2), except certificatePolicies, which a leaf may mark critical and the validation does not process.
// The CA-only constraints bind only the certificates below the one carrying them, so a leaf's are
// without effect.
bool leaf_has_unsupported_critical_extensions(const tbs_certificate& leaf) noexcept
{
    for (const raw_extension& extension : leaf.extensions.other)
        if (extension.critical && !equals(extension.extn_id, certificate_policies))
            return true;
    return false;
}

// The digest a signature algorithm names; 0 for those we do not verify. MD5 is broken for
// certificate signatures: collisions let a forger move a signature onto another certificate.
int32_t signature_hash(const object_identifier& algorithm) noexcept
{
    static constexpr uint32_t sha1[] = {1, 2, 840, 113549, 1, 1, 5};
    static constexpr uint32_t sha224[] = {1, 2, 840, 113549, 1, 1, 14};
    static constexpr uint32_t sha256[] = {1, 2, 840, 113549, 1, 1, 11};
    static constexpr uint32_t sha384[] = {1, 2, 840, 113549, 1, 1, 12};
    static constexpr uint32_t sha512[] = {1, 2, 840, 113549, 1, 1, 13};
    if (equals(algorithm, sha1))
        return hash::computer::sha1;
    if (equals(algorithm, sha224))
        return hash::computer::sha224;
    if (equals(algorithm, sha256))
        return hash::computer::sha256;
    if (equals(algorithm, sha384))
        return hash::computer::sha384;
    if (equals(algorithm, sha512))
        return hash::computer::sha512;
    // RSASSA-PSS and ECDSA identifiers end here as well, and validate_chain turns the 0 into
    // unsupported_algorithm.
    return 0;
}

// What a rejection report shows besides its reason.
enum class details
{
    none,
    validity,
    certificate,
    subject_and_issuer,
    version,
    key_usage,
};

// Named roots: a document with an empty root name would not be XML.
string xml_text(const certificate& record)
{
    xml::tree node(stable_string(array_const_ref<char>("Certificate")));
    return record.to_xml(node).to_pretty_string(2, 0, true);
}

string der_text(const certificate& record)
{
    array<unsigned char> der;
    record.write(der);
    string text;
    base64::append_encoded_wrapped(text, der, 70, "\n", base64::standard_alphabet);
    return text;
}

void add_certificate(incident::hidden::log& log, const certificate& record, array_const_ref<char> xml_key,
                     array_const_ref<char> der_key)
{
    log.attribute(xml_key, xml_text(record));
    log.attribute(der_key, der_text(record));
}

// The certificate is the one the reason is about (the subject of a link, or the root); issuer the link's other end.
x509::chain_validation_result refuse(x509::chain_validation_result result, const char* reason, details shown,
                                     const certificate* record, const certificate* issuer, const time::parts* t)
{
    auto log = incident::log_warning(QOR_LOCATION);
    if (!log.entry)
        return result;
    log.message("Cannot validate certificate chain").attribute("Reason", array_const_ref<char>(reason));
    // The choice also fixes which pointers must be set: validity reads record and t,
    // subject_and_issuer reads record and issuer, and none reads no pointer, so its caller passes
    // nulls. For key_usage the extension must be present, because it is dereferenced untested.
    switch (shown) {
    case details::none:
        break;
    case details::validity:
        log.attribute("Time", t->to_iso8601w3c_string(5));
        log.attribute("Not Valid Before", record->tbs.not_before.to_iso8601w3c_string(5));
        log.attribute("Not Valid After", record->tbs.not_after.to_iso8601w3c_string(5));
        add_certificate(log, *record, "Certificate XML", "Certificate");
        break;
    case details::certificate:
        add_certificate(log, *record, "Certificate XML", "Certificate");
        break;
    case details::subject_and_issuer:
        log.attribute("Subject Certificate XML", xml_text(*record));
        log.attribute("Issuer Certificate XML", xml_text(*issuer));
        log.attribute("Subject Certificate", der_text(*record));
        log.attribute("Issuer Certificate", der_text(*issuer));
        break;
    case details::version: {
        const auto& constraints = record->tbs.extensions.basic_constraints;
        log.attribute("Version", record->tbs.version);
        log.attribute("Basic Constraints CA", !constraints      ? array_const_ref<char>("Null")
                                              : constraints->ca ? array_const_ref<char>("Yes")
                                                                : array_const_ref<char>("No"));
        add_certificate(log, *record, "Certificate XML", "Certificate");
        break;
    }
    case details::key_usage: {
        xml::tree node(stable_string(array_const_ref<char>("KeyUsage")));
        log.attribute("Key Usage", record->tbs.extensions.key_usage->to_xml(node).to_pretty_string(2, 0, true));
        add_certificate(log, *record, "Certificate XML", "Certificate");
        break;
    }
    }
    return result;
}

// A missing extension means no restriction and gives true. Once present, it must list one of the
// two purposes, so an empty list gives false.
bool allows_server_authentication(const certificate& leaf) noexcept
{
    const auto& usage = leaf.tbs.extensions.extended_key_usage;
    if (!usage)
        return true;
    for (const object_identifier& purpose : usage->purposes)
        if (equals(purpose, server_auth) || equals(purpose, any_extended_key_usage))
            return true;
    return false;
}

bool equal_ignoring_case(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}
} // namespace

namespace x509
{
// Expects the leaf at index 0 and the trusted root last, each certificate followed by its issuer.
// Trust in the root is the caller's matter: check_server_certificate_chain has already found it in
// a trusted collection, so here only its dates and critical extensions are tested, not its
// signature.
chain_validation_result validate_chain(array_const_ref<const certificate*> chain, const time::parts& t)
{
    const int32_t n = chain.size();
    if (n < 2) {
        if (auto log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("Cannot validate certificate chain").attribute("Reason", "The chain is empty");
        return bad_chain;
    }
    const certificate& root = *chain[n - 1];
    if (!root.tbs.validity_contains(t))
        return refuse(bad_certificate, "The trusted root certificate is expired (or is not valid yet)",
                      details::validity, &root, nullptr, &t);
    if (root.tbs.has_unsupported_critical_extensions())
        return refuse(unsupported_extension, "The trusted root certificate has unsupported critical extensions",
                      details::certificate, &root, nullptr, nullptr);
    // Counts how many more intermediates that are not self-issued may follow. It starts too high
    // to refuse anything by itself: with 4 certificates it is 3, and the 2 intermediates bring it
    // to 1. Only a path length constraint met on the way can make it run out.
    uint32_t budget = uint32_t(n - 1);
    for (int32_t k = n - 1; k > 0;) {
        const certificate& issuer = *chain[k];
        const certificate& subject = *chain[k - 1];
        // From here on k is the index of the subject, so 0 below means that the leaf has been
        // reached.
        --k;
        // The outer identifier lies outside the signed bytes, while the one in the tbsCertificate
        // is covered by the signature. Requiring them to be equal ties the algorithm used below to
        // signed data.
        if (!(subject.signature_algorithm == subject.tbs.signature))
            return refuse(bad_certificate, "A certificate signature algorithm identifiers don't match",
                          details::certificate, &subject, nullptr, nullptr);
        if (!equals(issuer.tbs.subject_public_key_info.algorithm.algorithm, oid::rsa_encryption))
            return refuse(unsupported_algorithm, "A certificate uses unsupported signature algorithm",
                          details::subject_and_issuer, &subject, &issuer, nullptr);
        public_key key;
        if (!key.from_subject_public_key_info(issuer.tbs.subject_public_key_info))
            return refuse(bad_certificate, "Cannot parse issuer's public key information", details::subject_and_issuer,
                          &subject, &issuer, nullptr);
        const int32_t hash_number = signature_hash(subject.signature_algorithm.algorithm);
        if (hash_number == 0)
            return refuse(unsupported_algorithm, "A certificate uses unsupported signature algorithm",
                          details::subject_and_issuer, &subject, &issuer, nullptr);
        const bytes_view signed_data[] = {subject.tbs_der};
        const signature_status status =
            public_key::verify(key, hash_number, subject.signature_value.bytes, signed_data);
        if (status == signature_status::unsupported_algorithm)
            return refuse(unsupported_algorithm, "A certificate uses unsupported signature algorithm",
                          details::subject_and_issuer, &subject, &issuer, nullptr);
        if (status != signature_status::valid)
            return refuse(bad_certificate, "A certificate's signature is not valid", details::subject_and_issuer,
                          &subject, &issuer, nullptr);
        if (!subject.tbs.validity_contains(t))
            return refuse(bad_certificate, "A certificate is expired (or is not valid yet)", details::validity,
                          &subject, nullptr, &t);
        // The names need comparing even though the signature fits: complete_chain may have joined
        // the two by key identifier alone, and received certificates are taken in the order they
        // came.
        if (!(subject.tbs.issuer == issuer.tbs.subject))
            return refuse(bad_chain, "A certificate issuer name and issuer subject name don't match",
                          details::subject_and_issuer, &subject, &issuer, nullptr);
        // The leaf leaves here, before the tests that only an issuer has to pass: CA flag, path
        // length and key usage.
        if (k == 0) {
            if (leaf_has_unsupported_critical_extensions(subject.tbs))
                return refuse(unsupported_extension, "A certificate has unsupported critical extensions",
                              details::certificate, &subject, nullptr, nullptr);
            return valid;
        }
        const auto& constraints = subject.tbs.extensions.basic_constraints;
        // The version field counts from zero, so 2 means version 3, the first that has extensions.
        // A missing basic constraints extension is refused just like CA false.
        if (subject.tbs.version < 2 || !constraints || !constraints->ca)
            return refuse(bad_certificate,
                          "An issuer certificate uses unsupported version or is not intended for "
                          "signing other certificates",
                          details::version, &subject, nullptr, nullptr);
        // A self-issued certificate does not use up path length, as in RFC 5280. The test for 0
        // must precede the decrement, or the unsigned budget would wrap round to its maximum and
        // lift the limit.
        if (!(subject.tbs.subject == subject.tbs.issuer)) {
            if (budget == 0)
                return refuse(bad_chain, "The certificate chain violates chain size constraint", details::none, nullptr,
                              nullptr, nullptr);
            --budget;
        }
        // Follows the decrement because the constraint speaks of the certificates below this one.
        // It can only tighten: budget 2 with constraint 0 becomes 0, so a further intermediate is
        // refused unless self-issued, while a leaf still passes, as it returns before the budget
        // is read. A negative constraint becomes a huge unsigned number and changes nothing.
        if (uint32_t(constraints->path_len_constraint) < budget)
            budget = uint32_t(constraints->path_len_constraint);
        const auto& usage = subject.tbs.extensions.key_usage;
        // A missing key usage extension restricts nothing; a present one must carry the
        // certificate signing bit.
        if (usage && (usage->bits & key_usage::key_cert_sign) == 0)
            return refuse(bad_certificate, "An issuer certificate is not intended for signing other certificates",
                          details::key_usage, &subject, nullptr, nullptr);
        if (subject.tbs.has_unsupported_critical_extensions())
            return refuse(unsupported_extension, "A certificate has unsupported critical extensions",
                          details::certificate, &subject, nullptr, nullptr);
    }
    return valid;
}
} // namespace x509

// Takes an exact name or a wildcard that cannot span a dot. For *.b.c the suffix is .b.c: host
// a.b.c leaves a and matches, x.a.b.c leaves x.a and fails, and b.c is shorter than the suffix and
// fails.
bool matches_host_pattern(array_const_ref<char> pattern, array_const_ref<char> host) noexcept
{
    if (pattern.empty())
        return false;
    int32_t stars = 0;
    for (char c : pattern)
        stars += c == '*' ? 1 : 0;
    if (stars == 0)
        return equal_ignoring_case(pattern, host);
    // The star must be the whole first label, so w*.b.c and a.*.c are refused. The size test keeps
    // a lone star from having its missing second character read.
    if (stars > 1 || pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.')
        return false;
    // The dot stays in the suffix, or *.b.c would also match xb.c.
    const array_const_ref<char> suffix = pattern.slice(1);
    if (host.size() < suffix.size() || !equal_ignoring_case(host.slice(host.size() - suffix.size()), suffix))
        return false;
    for (char c : host.slice(0, host.size() - suffix.size()))
        if (c == '.')
            return false;
    return true;
}

bool matches_server_identity(const server_identity* identity, const certificate& leaf)
{
    if (identity == nullptr)
        return false;
    // A verification name replaces the host entirely. Only when both are empty are IP addresses
    // compared.
    const array_const_ref<char> name = !identity->verification_name.empty()
                                           ? array_const_ref<char>(identity->verification_name)
                                           : array_const_ref<char>(identity->host);
    const auto& alternative = leaf.tbs.extensions.subject_alt_name;
    if (alternative) {
        // All-zero groups stand for no IPv6 address, as 0 does for IPv4; without these guards an
        // identity lacking an address would match an entry of zeros.
        bool any_v6 = false;
        for (uint16_t group : identity->ipv6)
            any_v6 = any_v6 || group != 0;
        for (const general_name& g : alternative->names) {
            // Kinds 2 and 7 are the GeneralName choices dNSName and iPAddress. With a name set, an
            // address entry is not considered, even if it equals the identity's address.
            if (g.kind == 2 && !name.empty()) {
                string text;
                g.dns_name(text);
                if (matches_host_pattern(text, name))
                    return true;
            } else if (g.kind == 7 && name.empty()) {
                uint32_t v4 = 0;
                uint16_t v6[8] = {};
                if (identity->ipv4 != 0 && g.ipv4_address(v4) && v4 == identity->ipv4)
                    return true;
                if (any_v6 && g.ipv6_address(v6) && std::equal(v6, v6 + 8, identity->ipv6))
                    return true;
            }
        }
        // Once the extension is present the common name is not consulted, even if the extension
        // lists no DNS name.
        return false;
    }
    if (name.empty())
        return false;
    for (const relative_distinguished_name& rdn : leaf.tbs.subject.rdns) {
        const secure_buffer* value = rdn.get(oid::common_name);
        if (value == nullptr)
            continue;
        // The stored value is a whole element, and decode_directory_string needs its identifier to
        // know the string type. An unreadable value is skipped, so a later common name can still
        // match.
        uint32_t identifier = 0;
        bytes_view content;
        string text;
        if (!asn1::ber::read_element(identifier, content, *value))
            continue;
        decode_directory_string(text, identifier, content);
        if (!text.empty() && matches_host_pattern(text, name))
            return true;
    }
    return false;
}

array_const_ref<char> server_chain_status_name(server_chain_status status) noexcept
{
    static constexpr array_const_ref<char> names[] = {"accepted",
                                                      "unreadable_certificate",
                                                      "identity_mismatch",
                                                      "server_authentication_not_allowed",
                                                      "untrusted_root",
                                                      "bad_chain",
                                                      "bad_certificate",
                                                      "unsupported_extension",
                                                      "unsupported_algorithm"};
    // The table is indexed by the numeric value of the status, so its order must follow the
    // enumerators; a value outside it gives a question mark.
    const int32_t index = int32_t(status);
    return index >= 0 && index < int32_t(std::size(names)) ? names[index] : array_const_ref<char>("?");
}

server_chain_status check_server_certificate_chain(const server_identity* identity,
                                                   array_const_ref<bytes_view> received, const certificate_store& store,
                                                   array_const_ref<const certificate_store::collection*> trusted,
                                                   const time::parts& t)
{
    if (received.empty())
        return server_chain_status::unreadable_certificate;
    if (trusted.empty())
        return server_chain_status::untrusted_root;
    array<std::unique_ptr<certificate>> parsed;
    for (int32_t i = 0; i < received.size(); ++i) {
        auto record = std::make_unique<certificate>();
        bytes_view content;
        if (!asn1::ber::read_expected(asn1::tag::sequence, content, received[i]) || !record->read_content(content))
            return server_chain_status::unreadable_certificate;
        // The leaf is judged before the others are parsed, so a wrong host is reported even if a
        // later certificate is unreadable. A leaf held by a trusted collection ends the work at
        // once, with no chain built.
        if (i == 0) {
            if (!matches_server_identity(identity, *record))
                return server_chain_status::identity_mismatch;
            if (!allows_server_authentication(*record))
                return server_chain_status::server_authentication_not_allowed;
            if (certificate_store::contains(trusted, *record))
                return server_chain_status::accepted;
        }
        parsed.push_back(std::move(record));
    }
    // The chain only borrows: parsed owns the received certificates and the store's pool the
    // appended ones, so the pool must not drop entries during the call.
    array<const certificate*> chain;
    for (const auto& record : parsed)
        chain.push_back(record.get());
    store.complete_chain(chain);
    // The pool can hold certificates from collections not listed in trusted, so the tail is
    // dropped until a trusted one ends the chain. Given a leaf, an intermediate and a root of
    // which only the intermediate is trusted, the root goes and the intermediate takes its place.
    while (!chain.empty() && !certificate_store::contains(trusted, *chain[chain.size() - 1]))
        chain.pop_back();
    // The leaf was found untrusted above, so trimming cannot stop at it: the chain is now either
    // empty or at least two long.
    if (chain.size() < 2)
        return server_chain_status::untrusted_root;
    switch (x509::validate_chain(chain, t)) {
    case x509::valid:
        return server_chain_status::accepted;
    case x509::bad_chain:
        return server_chain_status::bad_chain;
    case x509::unsupported_extension:
        return server_chain_status::unsupported_extension;
    case x509::unsupported_algorithm:
        return server_chain_status::unsupported_algorithm;
    // Takes bad_certificate and any result not named above, so an unexpected value is a refusal.
    default:
        return server_chain_status::bad_certificate;
    }
}

bool verify_server_certificate_chain(const server_identity* identity, array_const_ref<bytes_view> received,
                                     const certificate_store& store,
                                     array_const_ref<const certificate_store::collection*> trusted,
                                     const time::parts& t)
{
    return check_server_certificate_chain(identity, received, store, trusted, t) == server_chain_status::accepted;
}
} // namespace qor::public_key_cryptography
