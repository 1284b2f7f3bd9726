/*
 * Compares the exporter's output with the TLS1-PRF of the openssl command line for three PRF
 * kinds, and checks what remains after a clear. The inputs come from handshake_result, which fills
 * fixed parameters, so both sides can be given the same secret and randoms. Output is collected by
 * exported, which lays the requested ranges end to end in one buffer; results of different splits
 * can then be compared as plain byte strings. The comparison needs an openssl program that can be
 * run by name.
 */
#include "tls/qor_protocol_tls_prf.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using bytes = std::vector<unsigned char>;

std::string hex_of(const unsigned char* data, size_t size)
{
    return qor::test::to_hex(std::string(reinterpret_cast<const char*>(data), size));
}

// The two randoms differ, client 1, 4, 7 and server F0, EF, EE, so exchanging them would change
// the export. The master secret bytes wrap past 255: the last is 0x51 + 7 * 47 = 410, stored as
// 0x9A.
tls::security_parameters handshake_result(tls::prf_algorithm prf)
{
    tls::security_parameters p;
    p.prf = prf;
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = static_cast<unsigned char>(3 * i + 1);
        p.server_random.bytes[i] = static_cast<unsigned char>(0xF0 - i);
    }
    for (int i = 0; i < 48; ++i)
        p.master_secret[i] = static_cast<unsigned char>(0x51 + 7 * i);
    return p;
}

bytes exported(const tls::keying_material_exporter& exporter, const std::vector<size_t>& sizes, const char* label)
{
    size_t total = 0;
    for (size_t size : sizes)
        total += size;
    // Sized once, before pointers into it are taken; growing it later would leave the ranges
    // dangling.
    bytes out(total);
    std::vector<qor::array_ref<unsigned char>> ranges;
    size_t at = 0;
    for (size_t size : sizes) {
        // Each range starts where the previous one ended: sizes 16, 16, 14, 14 give offsets 0, 16,
        // 32 and 46.
        ranges.emplace_back(out.data() + at, int32_t(size));
        at += size;
    }
    const auto list = exporter.export_keying_material(
        qor::array_const_ref<qor::array_ref<unsigned char>>(ranges.data(), int32_t(ranges.size())),
        qor::array_const_ref<char>(label));
    EXPECT_EQ(list.size(), int32_t(ranges.size()));
    return out;
}

// The DTLS-SRTP export equals openssl's TLS PRF over the master secret, the label and client random + server
// random, whatever the split of the output ranges.
TEST(KeyingMaterialExporter, EqualsTheTlsPrfOfOpenssl)
{
    const qor::test::temp_folder folder;
    for (const auto& [prf, digest] :
         {std::pair{tls::prf_algorithm::sha256, "SHA256"}, std::pair{tls::prf_algorithm::sha384, "SHA384"},
          std::pair{tls::prf_algorithm::legacy, "MD5-SHA1"}}) {
        const tls::security_parameters p = handshake_result(prf);
        const tls::keying_material_exporter exporter(p);
        const bytes whole = exported(exporter, {60}, "EXTRACTOR-dtls_srtp");
        // The sizes add up to the same 60 bytes, so only the placing of the ranges differs from
        // the single export.
        EXPECT_EQ(exported(exporter, {16, 16, 14, 14}, "EXTRACTOR-dtls_srtp"), whole) << digest;
        EXPECT_NE(exported(exporter, {60}, "EXTRACTOR-other"), whole) << digest;
        // openssl joins the seeds in the order given, so the label has to come first, then the
        // client random and the server random.
        const qor::test::child_result result = qor::test::run_child(
            {"openssl", "kdf", "-keylen", "60", "-kdfopt", std::string("digest:") + digest, "-kdfopt",
             "hexsecret:" + hex_of(p.master_secret, 48), "-kdfopt", "seed:EXTRACTOR-dtls_srtp", "-kdfopt",
             "hexseed:" + hex_of(p.client_random.bytes, 32) + hex_of(p.server_random.bytes, 32), "TLS1-PRF"},
            folder);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
        std::string expected;
        // openssl prints pairs of hex digits separated by colons; 1A:2B and a newline become 1a2b,
        // the form hex_of gives.
        for (char c : result.output)
            if (c != ':' && c != '\n')
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hex_of(whole.data(), whole.size()), expected) << digest;
    }
}

TEST(KeyingMaterialExporter, ClearForgetsTheSecret)
{
    tls::security_parameters p = handshake_result(tls::prf_algorithm::sha256);
    tls::keying_material_exporter exporter(p);
    const bytes before = exported(exporter, {32}, "EXTRACTOR-dtls_srtp");
    exporter.clear();
    // The PRF kind is set again after the wipe, so the second exporter runs the same algorithm and
    // differs from the first only in the wiped values.
    p.wipe();
    p.prf = tls::prf_algorithm::sha256;
    const tls::keying_material_exporter zeroed(p);
    // A cleared exporter still answers. Its output must differ from the earlier export and match
    // that of an exporter built from wiped parameters, which ties the result to nothing of the old
    // handshake.
    EXPECT_NE(exported(exporter, {32}, "EXTRACTOR-dtls_srtp"), before);
    EXPECT_EQ(exported(exporter, {32}, "EXTRACTOR-dtls_srtp"), exported(zeroed, {32}, "EXTRACTOR-dtls_srtp"));
}
} // namespace
