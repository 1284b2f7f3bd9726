// Hand-built DER certificates for the certificate tests: elements from hex, and a small TBSCertificate.
#pragma once

#include "crypto/qor_asn1.h"
#include "qor_test_child.h"

#include <string>

namespace qor::test::der
{
inline asn1::bytes_view view(const std::string& s)
{
    return asn1::bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// A DER element from hex identifier and hex content.
inline std::string element(const char* identifier, const std::string& content)
{
    array<unsigned char> out;
    for (const char c : from_hex(identifier))
        out.push_back(static_cast<unsigned char>(c));
    const int32_t start = out.size() + 2;
    out.append_uint16_be(0);
    out.append(view(content));
    asn1::der::insert_length(out, start);
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
}

inline std::string seq(const std::string& content)
{
    return element("30", content);
}

inline const std::string sha256_rsa = seq(from_hex("06092a864886f70d01010b0500"));
inline const std::string simple_name = seq(element("31", seq(from_hex("0603550403") + element("0c", "a"))));
inline const std::string spki =
    seq(seq(from_hex("06072a8648ce3d020106082a8648ce3d030107")) + element("03", from_hex("0004")));

inline std::string validity(const std::string& from = element("17", "250101000000Z"),
                            const std::string& to = element("17", "260101000000Z"))
{
    return seq(from + to);
}

// A certificate around the TBS content, with a placeholder signature.
inline std::string certificate_der(const std::string& tbs_content)
{
    return seq(seq(tbs_content) + sha256_rsa + element("03", from_hex("0000")));
}

inline std::string tbs_v3(const std::string& tail)
{
    return element("a0", from_hex("020102")) + from_hex("020101") + sha256_rsa + simple_name + validity() +
           simple_name + spki + tail;
}

inline std::string with_extensions(const std::string& extension_list)
{
    return tbs_v3(element("a3", seq(extension_list)));
}

inline std::string extension(const char* oid_content_hex, bool critical, const std::string& value)
{
    return seq(element("06", from_hex(oid_content_hex)) + (critical ? from_hex("0101ff") : "") + element("04", value));
}
} // namespace qor::test::der
