#include "crypto/qor_asn1.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_prime.h"
#include "qor_test_repository.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace pkc = qor::public_key_cryptography;
using bytes = std::vector<unsigned char>;
using view_t = qor::array_const_ref<unsigned char>;
using h = tls::hash_algorithm;
using s = tls::signature_algorithm;

constexpr tls::alert handshake_failure{2, 40};

view_t view(const bytes& b)
{
    return view_t(b.data(), int32_t(b.size()));
}

bytes of(view_t v)
{
    return bytes(v.begin(), v.end());
}

std::string text(const bytes& b)
{
    return std::string(b.begin(), b.end());
}

bytes from_text(const std::string& t)
{
    return bytes(t.begin(), t.end());
}

bytes master_secret(const tls::security_parameters& p)
{
    return bytes(p.master_secret, p.master_secret + 48);
}

// Fixed randoms, so that one pre-master secret always gives one master secret.
tls::security_parameters parameters(tls::prf_algorithm prf = tls::prf_algorithm::sha256)
{
    tls::security_parameters p;
    p.prf = prf;
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = static_cast<unsigned char>(i);
        p.server_random.bytes[i] = static_cast<unsigned char>(0xA0 + i);
    }
    return p;
}

bytes master_secret_of(const bytes& pre_master_secret)
{
    tls::security_parameters p = parameters();
    tls::compute_master_secret(p, view(pre_master_secret));
    return master_secret(p);
}

std::string key_path(const std::string& name)
{
    return std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/" + name;
}

std::string key_file(const std::string& name)
{
    const std::string content = qor::test::read_file(key_path(name));
    EXPECT_FALSE(content.empty()) << name;
    return content;
}

qor::shared_ptr<const pkc::pem::binary_data> pem_of(const std::string& pem_text)
{
    qor::shared_ptr<pkc::pem::binary_data> data = qor::make_shared<pkc::pem::binary_data>();
    data->read(qor::array_const_ref<char>(pem_text.data(), int32_t(pem_text.size())));
    return data;
}

// The certificate and key files of one fixture, loaded.
qor::shared_ptr<tls::private_certificate> endpoint(const std::string& certificate, const std::string& key)
{
    qor::shared_ptr<tls::private_certificate> made = qor::make_shared<tls::private_certificate>();
    EXPECT_TRUE(made->from_pem(pem_of(key_file(certificate) + key_file(key)))) << certificate;
    return made;
}

const tls::private_certificate& rsa_endpoint()
{
    static const qor::shared_ptr<tls::private_certificate> made = endpoint("rsa2048.crt", "rsa2048.key");
    return *made;
}

const tls::private_certificate& ec_endpoint()
{
    static const qor::shared_ptr<tls::private_certificate> made = endpoint("ec_P-256.crt", "ec_P-256_sec1.key");
    return *made;
}

tls::peer_public_key peer_of(const tls::private_certificate& endpoint)
{
    tls::peer_public_key peer;
    EXPECT_TRUE(peer.from_certificate(endpoint.certificate));
    return peer;
}

bytes digest(qor::hash::computer::algorithm algorithm, const bytes& data)
{
    qor::hash::computer computer(algorithm);
    computer.update(view(data));
    return of(computer.finish());
}

bytes rsa_public(const pkc::public_key& key, bytes block)
{
    EXPECT_FALSE(
        pkc::public_key::public_operation(qor::array_ref<unsigned char>(block.data(), int32_t(block.size())), key)
            .empty());
    return block;
}

bytes rsa_private(pkc::private_key& key, bytes block)
{
    EXPECT_TRUE(
        pkc::private_key::private_operation(qor::array_ref<unsigned char>(block.data(), int32_t(block.size())), key));
    return block;
}

const pkc::public_key& rsa_public_key()
{
    return rsa_endpoint().key;
}

// openssl run in the folder; its standard output, with a failure reported.
std::string openssl(const qor::test::temp_folder& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const qor::test::child_result result = qor::test::run_child(argv, folder);
    EXPECT_EQ(result.exit_code, 0) << arguments[0] << ": " << result.errors;
    return result.output;
}

TEST(PrivateCertificate, LoadsWhatTheBlocksHold)
{
    const std::string rsa = key_file("rsa2048.crt");
    const std::string ec = key_file("ec_P-256.crt");
    const struct
    {
        const char* what;
        std::string pem;
        bool usable;
        bool rsa_key;
    } cases[] = {
        {"RSA certificate with its PKCS #8 key", rsa + key_file("rsa2048.key"), true, true},
        {"EC key block before the certificate", key_file("ec_P-256_sec1.key") + ec, true, false},
        {"EC certificate with its PKCS #8 key", ec + key_file("ec_P-256.key"), true, false},
        {"a key with the certificate's point and another scalar", ec + key_file("ec_P-256_other_scalar_sec1.key"),
         false, false},
        // SEC 1 makes the public key optional: the point then follows from the scalar.
        {"an EC key without its point", ec + key_file("ec_P-256_sec1_no_public.key"), true, false},
        {"another EC key without its point", ec + key_file("ec_P-256_stranger_sec1_no_public.key"), false, false},
        {"a second key block is ignored", rsa + key_file("rsa2048.key") + key_file("ec_P-256.key"), true, true},
        {"the first key block wins, even a wrong one", rsa + key_file("ec_P-256.key") + key_file("rsa2048.key"), false,
         false},
        {"a 46-byte modulus", key_file("rsa368.crt") + key_file("rsa368.key"), false, false},
        {"a 47-byte modulus", key_file("rsa376.crt") + key_file("rsa376.key"), true, true},
        {"no key", rsa, false, false},
        {"no certificate", key_file("rsa2048.key"), false, false},
        {"a key that does not parse",
         rsa + "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQA=\n-----END RSA PRIVATE KEY-----\n", false, false},
    };
    for (const auto& c : cases) {
        tls::private_certificate loaded;
        EXPECT_EQ(loaded.from_pem(pem_of(c.pem)), c.usable) << c.what;
        EXPECT_EQ(loaded.is_usable(), c.usable) << c.what;
        EXPECT_EQ(loaded.has_rsa_key(), c.usable && c.rsa_key) << c.what;
        EXPECT_EQ(loaded.has_ecc_key(), c.usable && !c.rsa_key) << c.what;
        EXPECT_EQ(loaded.chain.empty(), !c.usable) << c.what;
        EXPECT_EQ(loaded.signature_algorithms().size(), c.usable ? 5 : 0) << c.what;
        if (c.usable) {
            EXPECT_EQ(loaded.signature_algorithms()[0].signature, c.rsa_key ? s::rsa : s::ecdsa) << c.what;
        }
    }
}

TEST(PrivateCertificate, LabelsIgnoreCaseAndAFailedLoadEmptiesTheTarget)
{
    std::string pem = key_file("ec_P-256.crt") + key_file("ec_P-256_sec1.key");
    for (const char* label : {"CERTIFICATE", "EC PRIVATE KEY"})
        for (size_t at = pem.find(label); at != std::string::npos; at = pem.find(label, at + 1))
            for (size_t i = at; i < at + std::strlen(label); ++i)
                pem[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(pem[i])));
    tls::private_certificate target;
    ASSERT_TRUE(target.from_pem(pem_of(pem)));
    EXPECT_TRUE(target.has_ecc_key());
    EXPECT_FALSE(target.from_pem(pem_of(key_file("rsa2048.crt"))));
    EXPECT_FALSE(target.has_ecc_key());
    EXPECT_TRUE(target.chain.empty());
    ASSERT_TRUE(target.from_pem(pem_of(key_file("rsa2048.crt") + key_file("rsa2048.key"))));
    EXPECT_FALSE(target.from_pem(nullptr));
    EXPECT_TRUE(target.chain.empty());

    tls::private_certificate a, b;
    ASSERT_TRUE(a.from_pem(pem_of(key_file("rsa2048.crt") + key_file("rsa2048.key"))));
    a.swap(b);
    EXPECT_FALSE(a.is_usable());
    EXPECT_TRUE(b.is_usable() && b.has_rsa_key());
    ASSERT_TRUE(a.from_pem(pem_of(pem)));
    a.swap(b);
    EXPECT_TRUE(a.has_rsa_key() && b.has_ecc_key());
    // The keys moved with their flags: each still signs what its own leaf verifies.
    const bytes data = from_text("swapped");
    for (const tls::private_certificate* swapped : {&a, &b}) {
        tls::signature out;
        swapped->sign(out, tls::tls_1_2,
                      qor::array_const_ref<tls::signature_and_hash>(tls::default_signature_algorithms), view(data));
        EXPECT_TRUE(peer_of(*swapped).verify(out, view(data)));
    }
}

TEST(PickCommonPreference, TheEarliestPairInBothListsTiesToOurs)
{
    const struct
    {
        const char* what;
        std::vector<uint16_t> own;
        std::vector<uint16_t> peer;
        int32_t expected;
    } cases[] = {
        {"RSA pairs against 04 01, 02 01", {0x0601, 0x0501, 0x0401, 0x0301, 0x0201}, {0x0401, 0x0201}, 2},
        {"x y z against z y: a tie goes to ours", {1, 2, 3}, {3, 2}, 1},
        {"the peer's first wins when its sum is smaller", {1, 2, 3, 4}, {3, 5, 6, 1}, 2},
        {"our first wins when its sum is smaller", {1, 2, 3}, {9, 1, 3}, 0},
        {"nothing in common", {1, 2}, {3, 4}, 2},
        {"empty peer list", {1, 2}, {}, 2},
        {"empty own list", {}, {1}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tls::pick_common_preference(qor::array_const_ref<uint16_t>(c.own.data(), int32_t(c.own.size())),
                                              qor::array_const_ref<uint16_t>(c.peer.data(), int32_t(c.peer.size()))),
                  c.expected)
            << c.what;
}

TEST(HandshakeSignatures, SignAndVerifyForEachVersionAndKey)
{
    const bytes data = from_text("client random, server random and the parameters");
    const std::vector<tls::signature_and_hash> rsa_peer = {{h::sha256, s::rsa}, {h::sha1, s::rsa}};
    const std::vector<tls::signature_and_hash> both_peer = {{h::sha384, s::ecdsa}, {h::sha512, s::rsa}};
    const std::vector<tls::signature_and_hash> dsa_peer = {{h::sha256, s::dsa}};
    const std::vector<tls::signature_and_hash> none;
    const struct
    {
        const char* what;
        const tls::private_certificate& endpoint;
        tls::protocol_version version;
        const std::vector<tls::signature_and_hash>& peer;
        tls::signature_and_hash pair;
        bool signs;
    } cases[] = {
        {"TLS 1.2 RSA", rsa_endpoint(), tls::tls_1_2, rsa_peer, {h::sha256, s::rsa}, true},
        {"TLS 1.2 RSA, peer offers both kinds", rsa_endpoint(), tls::tls_1_2, both_peer, {h::sha512, s::rsa}, true},
        {"TLS 1.2 ECDSA", ec_endpoint(), tls::tls_1_2, both_peer, {h::sha384, s::ecdsa}, true},
        {"TLS 1.2 ECDSA, peer wants RSA only", ec_endpoint(), tls::tls_1_2, rsa_peer, {}, false},
        {"TLS 1.2 no common pair", rsa_endpoint(), tls::tls_1_2, dsa_peer, {}, false},
        {"TLS 1.2 empty peer list", rsa_endpoint(), tls::tls_1_2, none, {}, false},
        {"TLS 1.1 RSA: MD5 and SHA-1, no pair", rsa_endpoint(), tls::tls_1_1, none, {}, true},
        {"TLS 1.0 ECDSA: SHA-1", ec_endpoint(), tls::tls_1_0, none, {h::sha1, s::ecdsa}, true},
    };
    for (const auto& c : cases) {
        tls::signature out;
        c.endpoint.sign(out, c.version,
                        qor::array_const_ref<tls::signature_and_hash>(c.peer.data(), int32_t(c.peer.size())),
                        view(data));
        EXPECT_EQ(out.version, c.version) << c.what;
        EXPECT_EQ((tls::signature_and_hash{out.hash, out.algorithm}), c.pair) << c.what;
        EXPECT_EQ(out.bytes.empty(), !c.signs) << c.what;
        const tls::peer_public_key peer = peer_of(c.endpoint);
        EXPECT_EQ(peer.verify(out, view(data)), c.signs) << c.what;
        if (!c.signs)
            continue;
        bytes other = data;
        other[0] ^= 1;
        EXPECT_FALSE(peer.verify(out, view(other))) << c.what << ": other data";
        tls::signature flipped = out;
        flipped.bytes[flipped.bytes.size() / 2] ^= 0x10;
        EXPECT_FALSE(peer.verify(flipped, view(data))) << c.what << ": a changed signature";
        const tls::peer_public_key wrong = peer_of(c.endpoint.has_rsa_key() ? ec_endpoint() : rsa_endpoint());
        EXPECT_FALSE(wrong.verify(out, view(data))) << c.what << ": the other kind of key";
    }
}

// CertificateVerify: the signature over the log covers its messages as the log hashes them, the DTLS header of
// each in its unfragmented form.
TEST(HandshakeSignatures, TheLogFormsSignAndCheckEveryLoggedMessage)
{
    const bytes hello = {1, 0, 0, 3, 0xAA, 0xBB, 0xCC};
    const bytes done = {14, 0, 0, 0};
    bytes dtls_form = {1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC, 14, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const std::vector<tls::signature_and_hash> peer_list = {{h::sha256, s::rsa}, {h::sha256, s::ecdsa}};
    const qor::array_const_ref<tls::signature_and_hash> peer_pairs(peer_list.data(), int32_t(peer_list.size()));
    for (const tls::private_certificate* endpoint : {&rsa_endpoint(), &ec_endpoint()}) {
        qor::protocol::tls::handshake::message_log log(tls::transport_kind::dtls);
        uint32_t seq = 0;
        for (const bytes* m : {&hello, &done}) {
            qor::protocol::tls::handshake::flight::entry e;
            e.message_seq = seq++;
            e.record.type = tls::content_type::handshake;
            e.record.fragment = qor::array<unsigned char>(view(*m));
            log.add(e);
        }
        tls::signature out;
        endpoint->sign(out, tls::tls_1_2, peer_pairs, log);
        ASSERT_FALSE(out.bytes.empty());
        const tls::peer_public_key peer = peer_of(*endpoint);
        EXPECT_TRUE(peer.verify(out, view(dtls_form)));
        EXPECT_TRUE(peer.verify(out, log));
        tls::certificate_request request;
        request.version = tls::tls_1_1;
        tls::signature legacy;
        endpoint->sign(legacy, request, log);
        EXPECT_TRUE(peer.verify(legacy, log));
        log.set_kind(tls::transport_kind::tls);
        EXPECT_FALSE(peer.verify(out, log));
    }
}

TEST(HandshakeSignatures, TheLegacyBlockEndsWithMd5ThenSha1)
{
    const bytes data = from_text("handshake messages");
    tls::signature out;
    rsa_endpoint().sign(out, tls::tls_1_1, {}, view(data));
    const bytes block = rsa_public(rsa_public_key(), of(view_t(out.bytes)));
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    for (size_t i = 2; i < 256 - 37; ++i)
        ASSERT_EQ(block[i], 0xFF) << i;
    EXPECT_EQ(block[256 - 37], 0x00);
    bytes expected = digest(qor::hash::computer::md5, data);
    const bytes sha1 = digest(qor::hash::computer::sha1, data);
    expected.insert(expected.end(), sha1.begin(), sha1.end());
    EXPECT_EQ(bytes(block.end() - 36, block.end()), expected);
}

TEST(HandshakeSignatures, PairsOutsideTheDefaultListFailVerification)
{
    const bytes data = from_text("signed");
    const tls::peer_public_key peer = peer_of(rsa_endpoint());
    for (const tls::signature_and_hash pair :
         {tls::signature_and_hash{h::md5, s::rsa}, tls::signature_and_hash{h::sha256, s::dsa}}) {
        tls::signature out;
        out.version = tls::tls_1_2;
        out.hash = pair.hash;
        out.algorithm = pair.signature;
        // A signature that is valid for the pair's hash, refused only for the pair.
        rsa_endpoint().sign_digest(out, view(digest(tls::to_hash_kind(pair.hash), data)),
                                   tls::signature_and_hash{pair.hash, s::rsa});
        ASSERT_FALSE(out.bytes.empty() && pair.signature == s::rsa);
        EXPECT_FALSE(peer.verify(out, view(data))) << int(pair.hash) << " " << int(pair.signature);
    }
    tls::peer_public_key empty;
    tls::signature any;
    rsa_endpoint().sign(any, tls::tls_1_1, {}, view(data));
    EXPECT_FALSE(empty.verify(any, view(data))) << "no key";
}

TEST(HandshakeSignatures, OpensslVerifiesOursAndWeVerifyItsSignatures)
{
    const qor::test::temp_folder folder;
    const bytes data = from_text("the signed parameters");
    folder.write("data.bin", text(data));
    const bytes sha256 = digest(qor::hash::computer::sha256, data);
    folder.write("sha256.bin", text(sha256));
    bytes md5_sha1 = digest(qor::hash::computer::md5, data);
    const bytes sha1 = digest(qor::hash::computer::sha1, data);
    md5_sha1.insert(md5_sha1.end(), sha1.begin(), sha1.end());
    folder.write("md5sha1.bin", text(md5_sha1));
    const struct
    {
        const char* what;
        const tls::private_certificate& endpoint;
        const char* certificate;
        const char* key;
        tls::protocol_version version;
        tls::signature_and_hash pair;
        std::vector<std::string> digest_options;
        const char* input;
    } cases[] = {
        {"PKCS #1 SHA-256",
         rsa_endpoint(),
         "rsa2048.crt",
         "rsa2048.key",
         tls::tls_1_2,
         {h::sha256, s::rsa},
         {"-pkeyopt", "digest:sha256"},
         "sha256.bin"},
        {"ECDSA SHA-256",
         ec_endpoint(),
         "ec_P-256.crt",
         "ec_P-256.key",
         tls::tls_1_2,
         {h::sha256, s::ecdsa},
         {},
         "sha256.bin"},
        {"TLS 1.1 MD5 and SHA-1 block",
         rsa_endpoint(),
         "rsa2048.crt",
         "rsa2048.key",
         tls::tls_1_1,
         {},
         {},
         "md5sha1.bin"},
    };
    for (const auto& c : cases) {
        const std::vector<tls::signature_and_hash> peer = {c.pair};
        tls::signature ours;
        c.endpoint.sign(ours, c.version, qor::array_const_ref<tls::signature_and_hash>(peer.data(), 1), view(data));
        folder.write("ours.sig", text(of(view_t(ours.bytes))));
        std::vector<std::string> verify = {"pkeyutl",
                                           "-verify",
                                           "-certin",
                                           "-inkey",
                                           key_path(c.certificate),
                                           "-in",
                                           folder.path(c.input),
                                           "-sigfile",
                                           folder.path("ours.sig")};
        verify.insert(verify.end(), c.digest_options.begin(), c.digest_options.end());
        EXPECT_NE(openssl(folder, verify).find("Signature Verified Successfully"), std::string::npos) << c.what;

        std::vector<std::string> sign = {"pkeyutl", "-sign",
                                         "-inkey",  key_path(c.key),
                                         "-in",     folder.path(c.input),
                                         "-out",    folder.path("theirs.sig")};
        sign.insert(sign.end(), c.digest_options.begin(), c.digest_options.end());
        openssl(folder, sign);
        tls::signature theirs;
        theirs.version = c.version;
        theirs.hash = c.pair.hash;
        theirs.algorithm = c.pair.signature;
        const bytes signature = from_text(folder.read("theirs.sig"));
        theirs.bytes.append(view(signature));
        EXPECT_TRUE(peer_of(c.endpoint).verify(theirs, view(data))) << c.what;
    }
}

std::string upper_hex(const bytes& b)
{
    std::string hex = qor::test::to_hex(text(b));
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Each signature logs the digests, the signature and the public modulus or field prime, nothing private.
TEST(HandshakeSignatures, EachSignatureLogsItsPublicValues)
{
    const bytes data = from_text("logged");
    const qor_test::incident_recorder recorder;
    tls::signature by_rsa;
    rsa_endpoint().sign(by_rsa, tls::tls_1_1, {}, view(data));
    tls::signature by_ec;
    const tls::signature_and_hash pair{h::sha256, s::ecdsa};
    ec_endpoint().sign(by_ec, tls::tls_1_2, qor::array_const_ref<tls::signature_and_hash>(&pair, 1), view(data));
    std::vector<qor_test::logged_entry> entries;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message.rfind("qor::protocol::tls::private_certificate::sign_digest", 0) == 0)
            entries.push_back(e);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, qor::incident::level::debug);
    EXPECT_EQ(entries[0].attribute("Algorithm"), qor_test::std_text(tls::to_string(s::rsa)));
    EXPECT_EQ(entries[0].attribute("MD5"), upper_hex(digest(qor::hash::computer::md5, data)));
    EXPECT_EQ(entries[0].attribute("SHA1"), upper_hex(digest(qor::hash::computer::sha1, data)));
    EXPECT_EQ(entries[0].attribute("Signature"), upper_hex(of(view_t(by_rsa.bytes))));
    bytes modulus = of(rsa_public_key().modulus);
    modulus.erase(modulus.begin(),
                  modulus.begin() + qor::math::unbounded_unsigned_integer::leading_zero_bytes(view(modulus)));
    EXPECT_EQ(entries[0].attribute("RSA Modulus"), upper_hex(modulus));
    EXPECT_EQ(entries[1].attribute("Algorithm"), qor_test::std_text(tls::to_string(s::ecdsa)));
    EXPECT_EQ(entries[1].attribute("Digest"), upper_hex(digest(qor::hash::computer::sha256, data)));
    EXPECT_EQ(entries[1].attribute("Signature"), upper_hex(of(view_t(by_ec.bytes))));
    EXPECT_EQ(entries[1].attribute("ECC Prime"), "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    for (const qor_test::logged_entry& e : entries)
        EXPECT_EQ(e.attributes.size(), e.attribute("MD5") == "<none>" ? 4u : 5u) << e.message;
}

TEST(RsaKeyExchange, ClientRefusesShortModuliAndPadsWithNonzeroBytes)
{
    tls::security_parameters p = parameters();
    pkc::public_key short_key;
    bytes modulus(58, 0xC5);
    short_key.modulus.assign(view(modulus));
    const bytes e = {1, 0, 1};
    short_key.public_exponent.assign(view(e));
    qor::array<unsigned char> encrypted;
    EXPECT_EQ(tls::client_rsa_key_exchange(p, tls::transport_kind::tls, tls::tls_1_2, short_key, encrypted),
              handshake_failure);
    EXPECT_TRUE(encrypted.empty());

    pkc::private_key smallest;
    ASSERT_TRUE(pkc::private_key::generate(smallest, 59 * 8, 65537));
    ASSERT_EQ(view_t(smallest.modulus)
                  .slice(qor::math::unbounded_unsigned_integer::leading_zero_bytes(smallest.modulus))
                  .size(),
              59);
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(tls::client_rsa_key_exchange(p, tls::transport_kind::tls, tls::tls_1_2, smallest, encrypted),
                  tls::no_alert);
        ASSERT_EQ(encrypted.size(), 59);
        const bytes block = rsa_private(smallest, of(view_t(encrypted)));
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x02);
        for (size_t i = 2; i < 10; ++i)
            EXPECT_NE(block[i], 0x00) << i;
        EXPECT_EQ(block[10], 0x00);
        EXPECT_EQ(block[11], 0x03);
        EXPECT_EQ(block[12], 0x03);
        EXPECT_EQ(master_secret(p), master_secret_of(bytes(block.begin() + 11, block.end())));
    }
}

// A PKCS #1 type 2 block of the fixture's size around a 48-byte secret, encrypted with its public key.
bytes encrypted_block(const bytes& secret, int zero_padding_at = -1)
{
    bytes block(256, 0x5A);
    block[0] = 0x00;
    block[1] = 0x02;
    block[256 - 49] = 0x00;
    if (zero_padding_at >= 0)
        block[size_t(zero_padding_at)] = 0x00;
    std::memcpy(block.data() + 256 - 48, secret.data(), 48);
    return rsa_public(rsa_public_key(), block);
}

bytes secret_with_version(unsigned char major, unsigned char minor)
{
    bytes secret(48, 0x33);
    secret[0] = major;
    secret[1] = minor;
    return secret;
}

TEST(RsaKeyExchange, ServerTakesTheRandomPathForEveryBadBlock)
{
    const bytes good = secret_with_version(3, 3);
    bytes short_input = encrypted_block(good);
    short_input.resize(58);
    const struct
    {
        const char* what;
        tls::transport_kind kind;
        tls::protocol_version client_version;
        bytes input;
        bool accepted;
    } cases[] = {
        {"the ClientHello version", tls::transport_kind::tls, tls::tls_1_2, encrypted_block(good), true},
        {"the negotiated version instead", tls::transport_kind::tls, tls::tls_1_2,
         encrypted_block(secret_with_version(3, 2)), false},
        {"a zero inside the padding", tls::transport_kind::tls, tls::tls_1_2, encrypted_block(good, 9), false},
        {"a zero at the last padding byte", tls::transport_kind::tls, tls::tls_1_2, encrypted_block(good, 206), false},
        {"58 bytes", tls::transport_kind::tls, tls::tls_1_2, short_input, false},
        {"nothing", tls::transport_kind::tls, tls::tls_1_2, {}, false},
        {"a block longer than the modulus", tls::transport_kind::tls, tls::tls_1_2,
         [] {
             bytes b = encrypted_block(secret_with_version(3, 3));
             b.insert(b.begin(), 0x00);
             return b;
         }(),
         false},
        {"DTLS 1.2 in wire form", tls::transport_kind::dtls, tls::tls_1_2,
         encrypted_block(secret_with_version(0xFE, 0xFD)), true},
        {"DTLS 1.2 in TLS form", tls::transport_kind::dtls, tls::tls_1_2, encrypted_block(good), true},
        {"DTLS 1.0 when 1.2 was offered", tls::transport_kind::dtls, tls::tls_1_2,
         encrypted_block(secret_with_version(0xFE, 0xFF)), false},
    };
    for (const auto& c : cases) {
        bytes secrets[2];
        for (bytes& secret : secrets) {
            tls::security_parameters p = parameters();
            EXPECT_EQ(tls::server_rsa_key_exchange(p, c.kind, c.client_version, view(c.input), rsa_endpoint()),
                      tls::no_alert)
                << c.what;
            secret = master_secret(p);
        }
        bytes pre_master_secret;
        if (!c.input.empty() && c.input.size() == 256) {
            pre_master_secret = rsa_private(rsa_endpoint().key, c.input);
            pre_master_secret.erase(pre_master_secret.begin(), pre_master_secret.end() - 48);
        }
        EXPECT_EQ(secrets[0] == secrets[1], c.accepted) << c.what << ": two runs";
        if (c.accepted) {
            EXPECT_EQ(secrets[0], master_secret_of(pre_master_secret)) << c.what;
        } else if (!pre_master_secret.empty()) {
            EXPECT_NE(secrets[0], master_secret_of(pre_master_secret)) << c.what;
        }
    }
}

TEST(RsaKeyExchange, DatagramSecretsStartWithTheWireVersion)
{
    for (const auto& [version, wire] :
         {std::pair{tls::tls_1_2, bytes{0xFE, 0xFD}}, std::pair{tls::tls_1_1, bytes{0xFE, 0xFF}}}) {
        tls::security_parameters client = parameters();
        qor::array<unsigned char> encrypted;
        ASSERT_EQ(tls::client_rsa_key_exchange(client, tls::transport_kind::dtls, version, rsa_public_key(), encrypted),
                  tls::no_alert);
        const bytes block = rsa_private(rsa_endpoint().key, of(view_t(encrypted)));
        EXPECT_EQ(bytes(block.end() - 48, block.end() - 46), wire);
        tls::security_parameters server = parameters();
        ASSERT_EQ(
            tls::server_rsa_key_exchange(server, tls::transport_kind::dtls, version, view_t(encrypted), rsa_endpoint()),
            tls::no_alert);
        EXPECT_EQ(master_secret(server), master_secret(client));
    }
}

TEST(RsaKeyExchange, OpensslDecryptsOursAndWeDecryptIts)
{
    const qor::test::temp_folder folder;
    tls::security_parameters client = parameters();
    qor::array<unsigned char> encrypted;
    ASSERT_EQ(tls::client_rsa_key_exchange(client, tls::transport_kind::tls, tls::tls_1_2, rsa_public_key(), encrypted),
              tls::no_alert);
    folder.write("ours.bin", text(of(view_t(encrypted))));
    openssl(folder, {"pkeyutl", "-decrypt", "-inkey", key_path("rsa2048.key"), "-in", folder.path("ours.bin"), "-out",
                     folder.path("ours.pms")});
    const bytes decrypted = from_text(folder.read("ours.pms"));
    ASSERT_EQ(decrypted.size(), 48u);
    EXPECT_EQ(decrypted[0], 3);
    EXPECT_EQ(decrypted[1], 3);
    EXPECT_EQ(master_secret(client), master_secret_of(decrypted));

    const bytes secret = secret_with_version(3, 1);
    folder.write("theirs.pms", text(secret));
    openssl(folder, {"pkeyutl", "-encrypt", "-certin", "-inkey", key_path("rsa2048.crt"), "-in",
                     folder.path("theirs.pms"), "-out", folder.path("theirs.bin")});
    const bytes theirs = from_text(folder.read("theirs.bin"));
    tls::security_parameters server = parameters();
    ASSERT_EQ(
        tls::server_rsa_key_exchange(server, tls::transport_kind::tls, tls::tls_1_0, view(theirs), rsa_endpoint()),
        tls::no_alert);
    EXPECT_EQ(master_secret(server), master_secret_of(secret));
}

TEST(RsaKeyExchange, WycheproofCiphertextsAllTakeTheRandomPath)
{
    qor::json::value root;
    if (!qor::test::load_wycheproof("rsa_pkcs1_2048_test.json", root))
        return;
    int checked = 0;
    bool sizes[4] = {};
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        tls::private_certificate server;
        const qor::string& key_pem = group.get_dict().get("privateKeyPem").get_string();
        const auto pem = pem_of(std::string(key_pem.data(), size_t(key_pem.size())));
        ASSERT_EQ(pem->blocks.size(), 1);
        pkc::private_key_info info;
        qor::asn1::bytes_view content;
        ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, pem->blocks[0].data) &&
                    info.read(content) && server.key.from_private_key_info(info));
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const bytes ct = qor::test::wycheproof_bytes(test, "ct");
            const int64_t id = test.get_dict().get("tcId").get_int64();
            EXPECT_NE(qor::test::wycheproof_bytes(test, "msg").size(), 48u) << id;
            bytes secrets[2];
            for (bytes& secret : secrets) {
                tls::security_parameters p = parameters();
                EXPECT_EQ(tls::server_rsa_key_exchange(p, tls::transport_kind::tls, tls::tls_1_2, view(ct), server),
                          tls::no_alert)
                    << id;
                secret = master_secret(p);
            }
            EXPECT_NE(secrets[0], secrets[1]) << "tcId " << id;
            sizes[0] |= ct.empty();
            sizes[1] |= ct.size() == 255;
            sizes[2] |= ct.size() == 257;
            sizes[3] |= ct.size() == 258;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 67);
    EXPECT_TRUE(sizes[0] && sizes[1] && sizes[2] && sizes[3]) << "empty, 255-, 257- and 258-byte inputs";
}

tls::server_dh_params params_of(const pkc::dh::ephemeral_key& key)
{
    tls::server_dh_params params;
    params.p.append(key.p.view());
    params.g.append(key.g.view());
    params.ys.append(key.ys.view());
    return params;
}

bytes modp2048_minus(uint32_t k)
{
    qor::math::unbounded_unsigned_integer p(qor::math::prime::modp_prime(2048));
    qor::math::unbounded_unsigned_integer::subtract_word(p.words(), k);
    bytes out(256);
    qor::math::unbounded_unsigned_integer::to_big_endian_bytes(qor::array_ref<unsigned char>(out.data(), 256), p);
    return out;
}

TEST(DheKeyExchange, BothSidesAgreeAndTheClientRefusesBadGroups)
{
    pkc::dh::ephemeral_key server_key;
    ASSERT_TRUE(pkc::dh::generate_key_pair_in_group(pkc::dh::group::modp2048, server_key, 0));
    const tls::server_dh_params good = params_of(server_key);
    tls::security_parameters client = parameters();
    qor::array<unsigned char> yc;
    ASSERT_EQ(tls::client_dhe_key_exchange(client, good, 0, yc), tls::no_alert);
    EXPECT_TRUE(!yc.empty() && yc[0] != 0) << "no leading zero byte";
    tls::security_parameters server = parameters();
    ASSERT_EQ(tls::server_dhe_key_exchange(server, view_t(yc), server_key), tls::no_alert);
    EXPECT_EQ(master_secret(client), master_secret(server));

    // p - 2 stands for an unknown composite p; a known prime is accepted without a test.
    const auto with = [&](auto change) {
        tls::server_dh_params p = good;
        change(p);
        return p;
    };
    const auto set = [](qor::array<unsigned char>& field, const bytes& value) {
        field.clear();
        field.append(view(value));
    };
    bytes composite = bytes(good.p.begin(), good.p.end());
    composite.back() = static_cast<unsigned char>(composite.back() - 2);
    qor::math::prime::outcome tested;
    {
        qor::math::unbounded_unsigned_integer n(64);
        qor::math::unbounded_unsigned_integer::from_big_endian_bytes(n.words(), view(composite));
        qor::math::prime::is_probable_prime(tested, n, 8);
    }
    ASSERT_FALSE(tested.result) << "the stand-in for a composite p is composite";
    const struct
    {
        const char* what;
        tls::server_dh_params params;
        int32_t iterations;
        tls::alert expected;
    } cases[] = {
        {"a known prime with iterations", good, 8, tls::no_alert},
        {"Ys = 1", with([&](auto& p) { set(p.ys, {1}); }), 0, handshake_failure},
        {"Ys = p - 1", with([&](auto& p) { set(p.ys, modp2048_minus(1)); }), 0, handshake_failure},
        {"Ys = p", with([&](auto& p) { set(p.ys, modp2048_minus(0)); }), 0, handshake_failure},
        {"Ys = 0", with([&](auto& p) { set(p.ys, {0}); }), 0, handshake_failure},
        {"Ys = p - 2", with([&](auto& p) { set(p.ys, modp2048_minus(2)); }), 0, tls::no_alert},
        {"g = 1", with([&](auto& p) { set(p.g, {1}); }), 0, handshake_failure},
        {"g = p - 1", with([&](auto& p) { set(p.g, modp2048_minus(1)); }), 0, handshake_failure},
        {"p = 3", with([&](auto& p) {
             set(p.p, {3});
             set(p.g, {2});
             set(p.ys, {2});
         }),
         0, handshake_failure},
        {"a composite p untested", with([&](auto& p) { set(p.p, composite); }), 0, tls::no_alert},
        {"a composite p tested", with([&](auto& p) { set(p.p, composite); }), 8, handshake_failure},
    };
    for (const auto& c : cases) {
        tls::security_parameters p = parameters();
        qor::array<unsigned char> out;
        EXPECT_EQ(tls::client_dhe_key_exchange(p, c.params, c.iterations, out), c.expected) << c.what;
        EXPECT_EQ(out.empty(), c.expected != tls::no_alert) << c.what;
    }
}

TEST(DheKeyExchange, TheSharedValueLosesItsLeadingZerosAndBadClientValuesAreReplaced)
{
    // With x = 1 the shared value is Yc itself.
    pkc::dh::ephemeral_key key;
    key.p.assign(view(modp2048_minus(0)));
    const bytes two = {2};
    key.g.assign(view(two));
    const bytes one = {1};
    key.x.assign(view(one));
    const bytes short_value = {0x00, 0x00, 0x01, 0x00};
    tls::security_parameters p = parameters();
    ASSERT_EQ(tls::server_dhe_key_exchange(p, view(short_value), key), tls::no_alert);
    EXPECT_EQ(master_secret(p), master_secret_of({0x01, 0x00}));

    for (const bytes& bad : {bytes{}, bytes{1}, modp2048_minus(1), modp2048_minus(0)}) {
        bytes secrets[2];
        for (bytes& secret : secrets) {
            tls::security_parameters q = parameters();
            ASSERT_EQ(tls::server_dhe_key_exchange(q, view(bad), key), tls::no_alert);
            secret = master_secret(q);
        }
        EXPECT_NE(secrets[0], secrets[1]) << bad.size() << " bytes: a random replacement";
    }
}

const char* const curves[] = {"P-256", "P-384", "P-521", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"};

TEST(EcdheKeyExchange, BothSidesAgreeOnEveryCurveAndABadPointGivesARandomSecret)
{
    for (const char* curve : curves) {
        const qor::shared_ptr<tls::private_certificate> server =
            endpoint(std::string("ec_") + curve + ".crt", std::string("ec_") + curve + "_sec1.key");
        ASSERT_TRUE(server->has_ecc_key()) << curve;
        pkc::ecc::public_key server_public;
        server_public.pkc::ecc::domain_parameters::operator=(server->secondary_key);
        server_public.point = server->secondary_key.point;
        tls::security_parameters client = parameters();
        qor::array<unsigned char> point;
        ASSERT_EQ(tls::client_ecdhe_key_exchange(client, server_public, point), tls::no_alert) << curve;
        ASSERT_EQ(point.size(), server->secondary_key.point.size()) << curve;
        EXPECT_EQ(point[0], 0x04) << curve;
        tls::security_parameters agreed = parameters();
        ASSERT_EQ(tls::server_ecdhe_key_exchange(agreed, view_t(point), server->secondary_key), tls::no_alert);
        EXPECT_EQ(master_secret(agreed), master_secret(client)) << curve;

        bytes off_curve = of(view_t(point));
        off_curve.back() ^= 1;
        bytes secrets[2];
        for (bytes& secret : secrets) {
            tls::security_parameters p = parameters();
            ASSERT_EQ(tls::server_ecdhe_key_exchange(p, view(off_curve), server->secondary_key), tls::no_alert);
            secret = master_secret(p);
        }
        EXPECT_NE(secrets[0], secrets[1]) << curve;
        EXPECT_NE(secrets[0], master_secret(client)) << curve;
    }
}

TEST(EcdheKeyExchange, SharedSecretsEqualOpensslDerive)
{
    const qor::test::temp_folder folder;
    for (const char* curve : curves) {
        openssl(folder, {"genpkey", "-algorithm", "EC", "-pkeyopt", std::string("ec_paramgen_curve:") + curve,
                         "-pkeyopt", "ec_param_enc:named_curve", "-out", folder.path("peer.key")});
        openssl(folder, {"pkey", "-in", folder.path("peer.key"), "-pubout", "-out", folder.path("peer.pub")});
        openssl(folder, {"pkeyutl", "-derive", "-inkey", key_path(std::string("ec_") + curve + ".key"), "-peerkey",
                         folder.path("peer.pub"), "-out", folder.path("derived.bin")});
        const std::string derived = folder.read("derived.bin");
        const qor::shared_ptr<tls::private_certificate> server =
            endpoint(std::string("ec_") + curve + ".crt", std::string("ec_") + curve + ".key");
        // The peer's point, read as our loader reads an EC key.
        openssl(folder, {"ec", "-in", folder.path("peer.key"), "-out", folder.path("peer_sec1.key")});
        const auto peer_pem = pem_of(folder.read("peer_sec1.key"));
        ASSERT_EQ(peer_pem->blocks.size(), 1);
        pkc::ecc::private_key peer;
        uint32_t identifier = 0;
        qor::asn1::bytes_view content;
        ASSERT_TRUE(qor::asn1::ber::read_element(identifier, content, peer_pem->blocks[0].data) &&
                    peer.read_ec_private_key(identifier, content))
            << curve;
        tls::security_parameters p = parameters();
        ASSERT_EQ(tls::server_ecdhe_key_exchange(p, peer.point, server->secondary_key), tls::no_alert);
        EXPECT_EQ(master_secret(p), master_secret_of(from_text(derived))) << curve;
    }
}
} // namespace
