/*
 * Fills, compares, exchanges and writes out the settings of a TLS connection. The constructor
 * takes the two lists from the protocol layer, while the scalar members start from their
 * initializers in the class. Comparison and swap name each member by hand, so a new member must be
 * added to both. The XML form reads only the values in force, and nothing here reads it back.
 */
#include "tls/qor_tls_settings.h"

#include "core/qor_format.h"
#include "net/qor_net_socket_options.h"
#include "text/qor_xml_tree.h"
#include "tls/qor_protocol_tls.h"

#include <algorithm>
#include <utility>

namespace qor::network
{
namespace
{
// Passing both ends makes lists of different length unequal, even when one begins with the other.
// Order counts too: the same entries rearranged are not equal.
bool same_entries(const array<tls_settings::entry>& a, const array<tls_settings::entry>& b) noexcept
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// "\n" before each enabled name, in list order.
void set_enabled_names(xml::tree& element, array_const_ref<char> child, const array<tls_settings::entry>& entries)
{
    string text;
    for (const tls_settings::entry& e : entries) {
        if (e.second_flag != 0)
            text.push_back('\n').append(e.name);
    }
    // The child is set even when no entry is enabled, and its text is then empty. Two enabled
    // names A and B give "\nA\nB", with the separator in front of the first as well.
    element[child].text = stable_string(text);
}
} // namespace

// Minor 1 to 3 become indexes 0 to 2. Minor 0 gives -1 and minor 4 gives 3, so this relies on
// table_name to answer an index outside the table.
array_const_ref<char> tls_version_name(tls_version version) noexcept
{
    static constexpr array_const_ref<char> names[] = {"TLS 1.0", "TLS 1.1", "TLS 1.2"};
    // Both bytes count: 2 11 is no TLS version, although 2 * 10 + 11 is 31.
    return version.major == 3 ? table_name(names, int32_t(version.minor) - 1) : array_const_ref<char>("!!!");
}

tls_settings::tls_settings()
{
    protocol::tls::default_cipher_suites(cipher_suites);
    protocol::tls::default_elliptic_curves(named_curves);
}

string tls_settings::version_text(tls_version version)
{
    string text;
    // Widening to int32_t before subtracting keeps small values from wrapping: 0 0 gives "-2.-1",
    // not large numbers.
    format_append(text, "%{d}.%{d}", int32_t(version.major) - 2, int32_t(version.minor) - 1);
    return text;
}

// Settings that negotiate alike still differ when only a copy differs.
bool operator==(const tls_settings& a, const tls_settings& b)
{
    return a.min_version_copy == b.min_version_copy && a.min_version == b.min_version &&
           a.max_version_copy == b.max_version_copy && a.max_version == b.max_version &&
           same_entries(a.cipher_suites, b.cipher_suites) && same_entries(a.named_curves, b.named_curves) &&
           a.min_rsa_modulus_bits_copy == b.min_rsa_modulus_bits_copy &&
           a.min_rsa_modulus_bits == b.min_rsa_modulus_bits &&
           a.min_dh_modulus_bits_copy == b.min_dh_modulus_bits_copy && a.min_dh_modulus_bits == b.min_dh_modulus_bits &&
           a.dh_prime_test_iterations_copy == b.dh_prime_test_iterations_copy &&
           a.dh_prime_test_iterations == b.dh_prime_test_iterations;
}

// A member left out here would stay with its old object, and defaultDtlsSettings, which delivers
// its result by swap, would hand over a mixture.
void tls_settings::swap(tls_settings& other) noexcept
{
    std::swap(min_version_copy, other.min_version_copy);
    std::swap(min_version, other.min_version);
    std::swap(max_version_copy, other.max_version_copy);
    std::swap(max_version, other.max_version);
    std::swap(cipher_suites, other.cipher_suites);
    std::swap(named_curves, other.named_curves);
    std::swap(min_rsa_modulus_bits_copy, other.min_rsa_modulus_bits_copy);
    std::swap(min_rsa_modulus_bits, other.min_rsa_modulus_bits);
    std::swap(min_dh_modulus_bits_copy, other.min_dh_modulus_bits_copy);
    std::swap(min_dh_modulus_bits, other.min_dh_modulus_bits);
    std::swap(dh_prime_test_iterations_copy, other.dh_prime_test_iterations_copy);
    std::swap(dh_prime_test_iterations, other.dh_prime_test_iterations);
}

void tls_settings::write_xml(xml::tree& element) const
{
    element.attributes["MinVersion"] = stable_string(version_text(min_version));
    // Default settings write "1.0" as the minimum and "1.2" as the maximum.
    element.attributes["MaxVersion"] = stable_string(version_text(max_version));
    element.attributes["MinRsaModulusSizeInBits"].assign(min_rsa_modulus_bits);
    element.attributes["MinDhModulusSizeInBits"].assign(min_dh_modulus_bits);
    set_enabled_names(element, "CipherSuites", cipher_suites);
    set_enabled_names(element, "EllipticCurves", named_curves);
}
} // namespace qor::network
