// The session's self-signed DTLS certificate, key pair included, beside OpenSSL making the same certificate
// with EVP_PKEY_keygen and X509_sign.
// OpenSSL 3.0 spends about 0.6 ms per EC key in its provider encoders (X509_set_pubkey, i2d_PrivateKey), far
// more than the key generation and the signature; the EC anchor encodes the key the direct way instead, so that
// the pair compares the cryptography and the DER, not that lookup.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "qor_bench_pair.h"

#include "crypto/qor_pem.h"
#include "rtp/Rtp_Dtls.h"
#include "tls/qor_protocol_tls.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{
// Times the making of one self-signed certificate by the Rtp::Dtls functions beside an OpenSSL
// sequence, for EC and RSA keys. Each registered benchmark picks only a curve or key size and a
// target; certificateBeside then prepares OpenSSL's key context and digest once and hands one
// lambda per side to compare_with_anchor. Both sides get the same names and validity window, and
// the OpenSSL side generates a new key on every call before it signs and encodes. A failure on
// either side clears one shared flag, reported after the timing.
constexpr int64_t start = 1798545600;
// ASN1_TIME_set counts in seconds, so the window is 604800 / 86400 = 7 days.
constexpr int64_t end = start + 604800;

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, at the end for -1, so the local extension still has to be freed
    // here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// The EC public key straight into the certificate, as X509_set_pubkey would write it.
bool setEcPublicKey(X509* certificate, EVP_PKEY* key, int curve)
{
    // Ample for the curves used: an uncompressed P-256 point takes 1 + 2 * 32 = 65 bytes, a
    // 384-bit one 1 + 2 * 48 = 97.
    unsigned char point[200];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1)
        return false;
    // X509_PUBKEY_set0_param takes over the buffer and the certificate later frees it, so it must
    // come from OpenSSL's heap and not be the stack array.
    unsigned char* owned = static_cast<unsigned char*>(OPENSSL_memdup(point, length));
    return X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(certificate), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                                  V_ASN1_OBJECT, OBJ_nid2obj(curve), owned, int(length)) == 1;
}

// The ECPrivateKey or RSAPrivateKey DER of the key.
int privateKeyLength(EVP_PKEY* key, int curve)
{
    // A null pointer makes the i2d functions allocate the output themselves; the caller frees it.
    unsigned char* der = nullptr;
    int length = 0;
    if (curve != NID_undef) {
        // get1 hands out a reference of its own, released below without touching the caller's key.
        EC_KEY* ec = EVP_PKEY_get1_EC_KEY(key);
        length = i2d_ECPrivateKey(ec, &der);
        EC_KEY_free(ec);
    } else {
        length = i2d_PrivateKey(key, &der);
    }
    OPENSSL_free(der);
    return length;
}

// The same fields as ours, DER-encoded with the key; false when a step fails.
bool opensslCertificate(EVP_PKEY_CTX* context, const EVP_MD* sha256, int curve)
{
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context, &key) != 1)
        return false;
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Read as an unsigned number: if the top bit of the first byte is set, the DER integer gains a
    // leading zero byte and takes 17 bytes, not 16.
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    ASN1_TIME_set(X509_getm_notBefore(certificate), start);
    ASN1_TIME_set(X509_getm_notAfter(certificate), end);
    // This is the certificate's own name object, so the entries below change the subject in place.
    // The issuer is a copy of it and must be set after the last entry.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tessaron SRTP+DTLS"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "L", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Internet"), -1, -1, 1);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tessaron"), -1, -1, 1);
    X509_set_issuer_name(certificate, name);
    const bool keySet =
        curve != NID_undef ? setEcPublicKey(certificate, key, curve) : X509_set_pubkey(certificate, key) == 1;
    addExtension(certificate, NID_basic_constraints, "CA:FALSE");
    addExtension(certificate, NID_key_usage, "digitalSignature,keyEncipherment");
    addExtension(certificate, NID_ext_key_usage, "clientAuth,serverAuth");
    // The signature covers every field above, key and extensions included, so it comes last.
    // X509_sign returns the signature's length, hence the test for more than 0.
    const bool signedOk = keySet && X509_sign(certificate, key, sha256) > 0;
    unsigned char* der = nullptr;
    const int certificateLength = i2d_X509(certificate, &der);
    OPENSSL_free(der);
    const int keyLength = privateKeyLength(key, curve);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return signedOk && certificateLength > 0 && keyLength > 0;
}

// The curve by its TLS name in our catalogue and by OpenSSL's group name, which differ for P-256.
void certificateBeside(benchmark::State& state, const char* curve, const char* opensslGroup, int32_t rsaBits,
                       double target)
{
    // A null curve selects RSA here and in every later choice. The context is initialised once and
    // serves all key generations of the run.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, curve ? "EC" : "RSA", nullptr);
    EVP_PKEY_keygen_init(context);
    if (curve)
        EVP_PKEY_CTX_set_group_name(context, opensslGroup);
    else
        EVP_PKEY_CTX_set_rsa_keygen_bits(context, rsaBits);
    // Fetched once, so that the algorithm lookup stays out of the timed calls.
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    int curveNid = curve ? EC_curve_nist2nid(opensslGroup) : NID_undef;
    // EC_curve_nist2nid knows only NIST names such as P-256; brainpoolP384r1 comes back as
    // NID_undef and is found by its object name.
    if (curve && curveNid == NID_undef)
        curveNid = OBJ_txt2nid(opensslGroup);
    qor::protocol::tls::named_curve id = 0;
    const qor::public_key_cryptography::ecc::named_curve kind =
        curve && qor::protocol::tls::named_curve_from_name(curve, id)
            ? qor::protocol::tls::curve_kind_from_named_curve(id)
            : 0;
    if (curve && (kind == 0 || curveNid == NID_undef))
        state.SkipWithError("the curve is not in the catalogue");
    // Both lambdas test the flag first, so after one failure the remaining calls do no work.
    bool ok = true;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::public_key_cryptography::pem::binary_data made;
            ok = ok && (curve ? Rtp::Dtls::makeSelfSignedEcCertificate(made, "Tessaron SRTP+DTLS", "Tessaron",
                                                                       "Internet", kind, start, end)
                              : Rtp::Dtls::makeSelfSignedRsaCertificate(made, "Tessaron SRTP+DTLS", "Tessaron",
                                                                        "Internet", rsaBits, start, end));
        },
        [&] { ok = ok && opensslCertificate(context, sha256, curveNid); }, target);
    EVP_MD_free(sha256);
    EVP_PKEY_CTX_free(context);
    if (!ok)
        state.SkipWithError("a certificate was not made");
}

void BM_RtpDtlsCertificateEcP256(benchmark::State& state)
{
    // The target is a ratio of speeds: 0.25 allows us up to four times OpenSSL's time.
    certificateBeside(state, "secp256r1", "P-256", 0, 0.25);
}
void BM_RtpDtlsCertificateEcBrainpoolP384r1(benchmark::State& state)
{
    certificateBeside(state, "brainpoolP384r1", "brainpoolP384r1", 0, 0.25);
}
void BM_RtpDtlsCertificateRsa1024(benchmark::State& state)
{
    certificateBeside(state, nullptr, nullptr, 1024, 0);
}
void BM_RtpDtlsCertificateRsa2048(benchmark::State& state)
{
    certificateBeside(state, nullptr, nullptr, 2048, 0);
}
} // namespace

BENCHMARK(BM_RtpDtlsCertificateEcP256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpDtlsCertificateEcBrainpoolP384r1)->Unit(benchmark::kMicrosecond);
// The search for primes takes a varying number of tries, so a fixed count keeps the number of
// samples the same from run to run.
BENCHMARK(BM_RtpDtlsCertificateRsa1024)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RtpDtlsCertificateRsa2048)->Unit(benchmark::kMillisecond)->Iterations(16);
