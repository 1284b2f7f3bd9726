// What a TLS connection may negotiate: the version range, the cipher suites and curves by name with their
// flags, and the smallest RSA and DH moduli; its defaults, comparison, text forms and XML form.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <compare>
#include <cstdint>

namespace qor::xml
{
class tree;
} // namespace qor::xml

namespace qor::network
{
// Major then minor, as on the wire: 3 1 is TLS 1.0, 3 3 TLS 1.2. Ordered major byte first.
struct tls_version
{
    uint8_t major = 3;
    uint8_t minor = 1;

    friend auto operator<=>(const tls_version&, const tls_version&) noexcept = default;
};

// "TLS 1.0", "TLS 1.1" or "TLS 1.2"; "!!!" for any other version.
array_const_ref<char> tls_version_name(tls_version version) noexcept;

// Every setting is held twice: a copy first, then the value in force, which the TLS engine, the XML form
// and the texts use. Comparison and exchange take both.
struct tls_settings
{
    struct entry
    {
        // The standard name of the suite or curve.
        string name;
        // The copy.
        unsigned char enabled_by_default = 0;
        // The enabled flag in force.
        unsigned char second_flag = 0;

        friend bool operator==(const entry&, const entry&) = default;
    };

    // TLS 1.0 to 1.2, the default suite and curve lists, both moduli at least 1024 bits, no prime tests.
    tls_settings();

    // "%{d}.%{d}" of major - 2 and minor - 1: 3 1 gives "1.0", 3 3 gives "1.2".
    static string version_text(tls_version version);

    friend bool operator==(const tls_settings& a, const tls_settings& b);
    void swap(tls_settings& other) noexcept;

    // Sets "MinVersion", "MaxVersion", "MinRsaModulusSizeInBits" and "MinDhModulusSizeInBits", and the texts
    // of the children "CipherSuites" and "EllipticCurves" (each added when missing): "\n" and the name of
    // every enabled entry in list order. The copies and the prime-test count are not written.
    void write_xml(xml::tree& element) const;

    tls_version min_version_copy{3, 1};
    tls_version min_version{3, 1};
    tls_version max_version_copy{3, 3};
    tls_version max_version{3, 3};
    array<entry> cipher_suites;
    array<entry> named_curves;
    int32_t min_rsa_modulus_bits_copy = 1024;
    int32_t min_rsa_modulus_bits = 1024;
    int32_t min_dh_modulus_bits_copy = 1024;
    int32_t min_dh_modulus_bits = 1024;
    int32_t dh_prime_test_iterations_copy = 0;
    int32_t dh_prime_test_iterations = 0;
};
} // namespace qor::network
