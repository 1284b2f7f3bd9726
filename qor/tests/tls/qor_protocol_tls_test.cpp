/*
 * Google Test cases that pin the TLS vocabulary to fixed values: cipher suites, version bytes,
 * alert texts, curve names, the hello random and the security parameters. The tests share no
 * mutable state and can run in any order; what they have in common is a handful of small helpers
 * that turn library views into standard strings and vectors, so that comparisons go by content.
 * Expected values sit in local tables that a loop feeds to the functions under test. Where a
 * lookup or a read is expected to fail, the output is preloaded with a marker value and must still
 * hold it afterwards.
 */
#include "core/qor_error.h"
#include "core/qor_exception.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_ecc_catalogue.h"
#include "qor_test_dead_storage.h"
#include "tls/qor_protocol_tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using bytes = std::vector<unsigned char>;
using kx = tls::key_exchange_algorithm;
using bc = tls::bulk_cipher_algorithm;
using ma = tls::mac_algorithm;
using pa = tls::prf_algorithm;

// Copies by length and not up to a terminator, so a NUL counted in the view's size would show up
// as a mismatch.
std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

bytes of(qor::array_const_ref<unsigned char> v)
{
    return bytes(v.begin(), v.end());
}

// Borrows the vector's memory, so the vector must outlive the view and must not be resized
// meanwhile; callers pass a named local, never a temporary.
qor::array_const_ref<unsigned char> view(const bytes& b)
{
    return qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

TEST(TlsVocabulary, SuiteAttributesByCodeAndVersion)
{
    struct row
    {
        tls::cipher_suite code;
        tls::protocol_version version;
        tls::cipher_suite_attributes expected;
    };
    // Stands for "no such suite". The loop also derives the expected is_known_cipher_suite result
    // from it, so a row needs no separate flag.
    const tls::cipher_suite_attributes none{};
    // The version matters only for some suites: 0x002F expects the legacy PRF at 1.0 and 1.1 but
    // sha256 at 1.2, while 0x009D expects sha384 at both versions tried. A suite newer than the
    // version asked for is still described, as 0xC02F at 1.1 shows. 0x2FC0 is 0xC02F with its
    // bytes swapped and must stay unknown.
    const row rows[] = {
        {0x002F, tls::tls_1_0, {kx::rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
        {0x002F, tls::tls_1_1, {kx::rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::legacy}},
        {0x002F, tls::tls_1_2, {kx::rsa, bc::aes_128_cbc, ma::hmac_sha1, pa::sha256}},
        {0x009D, tls::tls_1_0, {kx::rsa, bc::aes_256_gcm, ma::null, pa::sha384}},
        {0x009D, tls::tls_1_2, {kx::rsa, bc::aes_256_gcm, ma::null, pa::sha384}},
        {0x0000, tls::tls_1_0, {kx::null, bc::null, ma::null, pa::legacy}},
        {0x0004, tls::tls_1_2, {kx::rsa, bc::rc4_128, ma::hmac_md5, pa::sha256}},
        {0xC02F, tls::tls_1_1, {kx::ecdhe_rsa, bc::aes_128_gcm, ma::null, pa::sha256}},
        {0xC024, tls::tls_1_0, {kx::ecdhe_ecdsa, bc::aes_256_cbc, ma::hmac_sha384, pa::sha384}},
        {0x0016, tls::tls_1_2, {kx::dhe_rsa, bc::tdes_ede_cbc, ma::hmac_sha1, pa::sha256}},
        {0x0001, tls::tls_1_2, none},
        {0x1301, tls::tls_1_2, none},
        {0x2FC0, tls::tls_1_2, none},
    };
    for (const row& r : rows) {
        EXPECT_EQ(tls::get_cipher_suite_attributes(r.code, r.version), r.expected) << std::hex << r.code;
        EXPECT_EQ(tls::is_known_cipher_suite(r.code), !(r.expected == none)) << std::hex << r.code;
    }
    EXPECT_TRUE(tls::cipher_suite_name(0x0001).empty());
}

// Every row agrees with what its standard name says, and every name leads back to its code.
TEST(TlsVocabulary, TheTableAgreesWithTheNames)
{
    // Adding or removing a suite means changing this count and the one after the loop. The second
    // count is taken from a set, so two rows sharing a code would make it fall short.
    ASSERT_EQ(std::size(tls::cipher_suites), 33u);
    std::set<tls::cipher_suite> codes;
    for (const tls::cipher_suite_row& row : tls::cipher_suites) {
        const std::string name = row.name;
        codes.insert(row.code);
        const size_t with = name.find("_WITH_");
        // Must stop the test here: the offsets below are computed from this position and mean
        // nothing if it is npos.
        ASSERT_NE(with, std::string::npos) << name;
        const std::string exchange = name.substr(4, with - 4);
        // For TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "_WITH_" is at 13 and the last underscore at
        // 30. The exchange is 9 characters from 4, the cipher is 30 - 13 - 6 = 11 characters from
        // 19, and the hash starts at 31.
        const std::string cipher = name.substr(with + 6, name.rfind('_') - with - 6);
        const std::string hash = name.substr(name.rfind('_') + 1);
        // A suite with a new exchange or cipher name needs a branch here or below; otherwise the
        // expectation falls back to a value-initialised enumerator.
        const kx expected_exchange = exchange == "NULL"          ? kx::null
                                     : exchange == "RSA"         ? kx::rsa
                                     : exchange == "DHE_RSA"     ? kx::dhe_rsa
                                     : exchange == "ECDHE_RSA"   ? kx::ecdhe_rsa
                                     : exchange == "ECDHE_ECDSA" ? kx::ecdhe_ecdsa
                                                                 : kx{};
        const bc expected_cipher = cipher == "NULL"           ? bc::null
                                   : cipher == "RC4_128"      ? bc::rc4_128
                                   : cipher == "3DES_EDE_CBC" ? bc::tdes_ede_cbc
                                   : cipher == "AES_128_CBC"  ? bc::aes_128_cbc
                                   : cipher == "AES_128_GCM"  ? bc::aes_128_gcm
                                   : cipher == "AES_256_CBC"  ? bc::aes_256_cbc
                                   : cipher == "AES_256_GCM"  ? bc::aes_256_gcm
                                                              : bc{};
        const bool gcm = expected_cipher == bc::aes_128_gcm || expected_cipher == bc::aes_256_gcm;
        // GCM authenticates records itself, so the hash in such a name picks the PRF and not a
        // MAC. The gcm test therefore has to come first: AES_256_GCM_SHA384 gives a null MAC,
        // AES_256_CBC_SHA384 gives hmac_sha384.
        const ma expected_mac = gcm || hash == "NULL" ? ma::null
                                : hash == "MD5"       ? ma::hmac_md5
                                : hash == "SHA"       ? ma::hmac_sha1
                                : hash == "SHA256"    ? ma::hmac_sha256
                                : hash == "SHA384"    ? ma::hmac_sha384
                                                      : ma{};
        // Names ending in MD5, SHA or NULL are stored as legacy. The sha256 that such a suite gets
        // at TLS 1.2 appears in the result of get_cipher_suite_attributes, not in the table row.
        const pa expected_prf = hash == "SHA256" ? pa::sha256 : hash == "SHA384" ? pa::sha384 : pa::legacy;
        EXPECT_EQ(row.attributes,
                  (tls::cipher_suite_attributes{expected_exchange, expected_cipher, expected_mac, expected_prf}))
            << name;

        for (const std::string& spelling : {name, lower(name), upper(lower(name))}) {
            tls::cipher_suite found = 0x1234;
            EXPECT_TRUE(tls::cipher_suite_from_name(spelling.c_str(), found)) << spelling;
            EXPECT_EQ(found, row.code) << spelling;
        }
        EXPECT_EQ(text(tls::cipher_suite_name(row.code)), name);
    }
    EXPECT_EQ(codes.size(), 33u);

    tls::cipher_suite found = 0;
    EXPECT_TRUE(tls::cipher_suite_from_name("tls_ecdhe_rsa_with_aes_128_gcm_sha256", found));
    EXPECT_EQ(found, 0xC02F);
    // The name has to match as a whole: a missing hash, a trailing space and an empty string are
    // all refused.
    for (const char* unknown :
         {"TLS_AES_128_GCM_SHA256", "TLS_RSA_WITH_AES_128_CBC", "TLS_RSA_WITH_AES_128_CBC_SHA ", ""}) {
        tls::cipher_suite untouched = 0x1234;
        EXPECT_FALSE(tls::cipher_suite_from_name(unknown, untouched)) << unknown;
        EXPECT_EQ(untouched, 0x1234);
    }
}

TEST(TlsVocabulary, VersionsInTheirWireForms)
{
    // The order fits a comparison of major and then minor number: {2, 0xFF} is below {3, 1}, and
    // DTLS 1.2 with major 0xFE is above the TLS versions.
    EXPECT_LT(tls::tls_1_0, tls::tls_1_1);
    EXPECT_LT(tls::tls_1_1, tls::tls_1_2);
    EXPECT_LT(tls::tls_1_2, tls::dtls_1_2);
    EXPECT_LT((tls::protocol_version{2, 0xFF}), tls::tls_1_0);

    struct row
    {
        tls::protocol_version version;
        tls::transport_kind kind;
        bytes wire;
    };
    // A kind that is neither tls nor dtls; the rows expect its versions to be written and read
    // without translation.
    const tls::transport_kind odd = tls::transport_kind(7);
    // For dtls, 1.2 becomes FE FD and 1.1 becomes FE FF. TLS 1.0 has no DTLS counterpart and goes
    // out as it is, and so does a version already in DTLS form.
    const row written[] = {
        {tls::tls_1_2, tls::transport_kind::dtls, {0xFE, 0xFD}},
        {tls::tls_1_1, tls::transport_kind::dtls, {0xFE, 0xFF}},
        {tls::tls_1_0, tls::transport_kind::dtls, {0x03, 0x01}},
        {tls::tls_1_2, tls::transport_kind::tls, {0x03, 0x03}},
        {tls::tls_1_1, tls::transport_kind::tls, {0x03, 0x02}},
        {tls::tls_1_2, odd, {0x03, 0x03}},
        {tls::dtls_1_2, tls::transport_kind::dtls, {0xFE, 0xFD}},
    };
    for (const row& r : written) {
        qor::array<unsigned char> out;
        // The byte already present shows that the writer appends and does not overwrite.
        out.push_back(0xAA);
        tls::write_protocol_version(r.version, r.kind, out);
        EXPECT_EQ(of(out), (bytes{0xAA, r.wire[0], r.wire[1]}));
        unsigned char placed[3] = {0, 0, 0x55};
        // Writes in place and returns what is left of the buffer, so calls can be chained: from
        // three bytes, one remains, starting at placed + 2.
        const qor::array_ref<unsigned char> rest = tls::put_protocol_version(r.version, r.kind, placed);
        EXPECT_EQ(bytes(placed, placed + 2), r.wire);
        EXPECT_EQ(rest.data(), placed + 2);
        EXPECT_EQ(rest.size(), 1);
    }

    // Here the version is the expected result. Under dtls, FE FD reads as {3, 3} and FE FF as {3,
    // 2}, while FE FE has no mapping and comes back unchanged. Under tls even FE FD is left alone.
    const row read[] = {
        {{0xFE, 0xFD}, tls::transport_kind::tls, {0xFE, 0xFD}},  {{3, 3}, tls::transport_kind::dtls, {0xFE, 0xFD}},
        {{3, 2}, tls::transport_kind::dtls, {0xFE, 0xFF}},       {{3, 3}, tls::transport_kind::dtls, {0x03, 0x03}},
        {{3, 1}, tls::transport_kind::tls, {0x03, 0x01}},        {{0xFE, 0xFF}, odd, {0xFE, 0xFF}},
        {{0xFE, 0xFE}, tls::transport_kind::dtls, {0xFE, 0xFE}},
    };
    for (const row& r : read) {
        bytes input = r.wire;
        input.push_back(0x77);
        // The reader advances this view past the two bytes it uses, which leaves the added 0x77 as
        // the single remaining byte.
        qor::array_const_ref<unsigned char> in = view(input);
        tls::protocol_version version{0, 0};
        ASSERT_TRUE(tls::read_protocol_version(version, r.kind, in));
        EXPECT_EQ(version, r.version) << int(r.wire[0]) << " " << int(r.wire[1]);
        EXPECT_EQ(in.size(), 1);
    }
    // One byte is too short for a version: the read must fail without consuming it and without
    // touching the output.
    const bytes one = {0x03};
    qor::array_const_ref<unsigned char> short_input = view(one);
    tls::protocol_version untouched{9, 9};
    EXPECT_FALSE(tls::read_protocol_version(untouched, tls::transport_kind::tls, short_input));
    EXPECT_EQ(short_input.size(), 1);
    EXPECT_EQ(untouched, (tls::protocol_version{9, 9}));
}

TEST(TlsVocabulary, AlertTextsAndTheirDomain)
{
    struct row
    {
        int32_t code;
        const char* message;
    };
    // A code without a name is shown as its number in brackets, and that holds for values outside
    // the byte range too, such as -1.
    for (const row& r :
         {row{0, "Close Notify (0)"}, row{20, "Bad Record MAC (20)"}, row{48, "Unknown CA (48)"},
          row{120, "No Application Protocol (120)"}, row{255, "(255)"}, row{7, "(7)"}, row{-1, "(-1)"}}) {
        EXPECT_EQ(text(tls::alert_description::to_string(r.code)), r.message);
        qor::string message;
        tls::alert_description::domain().append_message(message, r.code);
        EXPECT_EQ(text(message), r.message);
    }
    EXPECT_EQ(text(tls::alert_description::domain().name()), "TLS-ALERT");
    qor::string formatted;
    tls::alert_description::make(tls::alert_description::decode_error).format(formatted);
    // The formatted error puts the domain name and code before the message, and the message ends
    // in the code as well, hence 50 twice.
    EXPECT_EQ(text(formatted), "TLS-ALERT(50): Decode Error (50)");
    // Every code fits its fixed buffer.
    for (int32_t code = 0; code < 256; ++code)
        EXPECT_NO_THROW(tls::alert_description::to_string(code)) << code;

    EXPECT_EQ(tls::no_alert, (tls::alert{255, 255}));
    // A default-constructed alert means "none", so code can test for no_alert without setting it
    // first.
    EXPECT_EQ(tls::alert(), tls::no_alert);
}

TEST(TlsVocabulary, SignatureTextsHashKindsAndContentTypes)
{
    EXPECT_EQ(text(tls::to_string(tls::signature_algorithm::anonymous)), "Anonymous (0)");
    EXPECT_EQ(text(tls::to_string(tls::signature_algorithm::rsa)), "RSA (1)");
    EXPECT_EQ(text(tls::to_string(tls::signature_algorithm::dsa)), "DSA (2)");
    EXPECT_EQ(text(tls::to_string(tls::signature_algorithm::ecdsa)), "ECDSA (3)");
    EXPECT_EQ(text(tls::to_string(tls::signature_algorithm(200))), "(200)");

    using hk = qor::hash::computer;
    // Indexed by the hash code from 0 to 7. Codes 0 and 7 both expect unspecified, the same result
    // as for 255 below.
    const hk::algorithm kinds[] = {hk::unspecified, hk::md5,    hk::sha1,   hk::sha224,
                                   hk::sha256,      hk::sha384, hk::sha512, hk::unspecified};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(tls::to_hash_kind(tls::hash_algorithm(code)), kinds[code]) << code;
    EXPECT_EQ(tls::to_hash_kind(tls::hash_algorithm(255)), hk::unspecified);

    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int type = 0; type < 256; ++type)
        EXPECT_EQ(tls::is_valid_content_type(uint8_t(type)), (type >= 20 && type <= 23) || type == 255) << type;
}

TEST(TlsVocabulary, NamedCurvesByNameAndCatalogueCurve)
{
    namespace ecc = qor::public_key_cryptography::ecc;
    // Ordered by TLS identifier, starting at 15, so position matters: secp256r1 at index 8 is
    // curve 23, and brainpoolP384r1 at index 12 is 27.
    const char* names[] = {"secp160k1", "secp160r1",       "secp160r2",       "secp192k1",      "secp192r1",
                           "secp224k1", "secp224r1",       "secp256k1",       "secp256r1",      "secp384r1",
                           "secp521r1", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"};
    for (tls::named_curve curve = 15; curve <= 28; ++curve) {
        const std::string name = names[curve - 15];
        EXPECT_EQ(text(tls::named_curve_name(curve)), name);
        // The brainpool names mix cases, so for them both the upper and the lower spelling differ
        // from the stored one.
        for (const std::string& spelling : {name, upper(name), lower(name)}) {
            tls::named_curve found = 0;
            EXPECT_TRUE(tls::named_curve_from_name(spelling.c_str(), found)) << spelling;
            EXPECT_EQ(found, curve);
            EXPECT_TRUE(tls::named_curve_matches_name(spelling.c_str(), curve));
        }
        const ecc::named_curve kind = tls::curve_kind_from_named_curve(curve);
        // Zero means "no curve", so the test stops before using it to look up the catalogue.
        ASSERT_NE(kind, 0u) << name;
        EXPECT_EQ(std::string(ecc::hidden::catalogue(kind).name), name);
        // Together with the name check this closes the circle: identifier to catalogue curve and
        // back must return the same number.
        tls::named_curve back = 0;
        EXPECT_TRUE(tls::named_curve_from_curve_kind(kind, back));
        EXPECT_EQ(back, curve);
    }
    tls::named_curve found = 0;
    EXPECT_TRUE(tls::named_curve_from_name("BRAINPOOLP384R1", found));
    EXPECT_EQ(found, 27);
    // 24 is secp384r1, so a valid name paired with another curve's identifier is refused.
    EXPECT_FALSE(tls::named_curve_matches_name("secp256r1", 24));
    // 14 and 29 lie just outside the range 15 to 28. Such identifiers get the placeholder name and
    // catalogue kind 0.
    for (tls::named_curve outside :
         {tls::named_curve(0), tls::named_curve(14), tls::named_curve(29), tls::named_curve(0xFFFF)}) {
        EXPECT_EQ(text(tls::named_curve_name(outside)), "bug");
        EXPECT_EQ(tls::curve_kind_from_named_curve(outside), 0u);
    }
    // "bug" is listed because named_curve_name returns it for unknown identifiers; it must not be
    // accepted as a name in turn.
    for (const char* unknown : {"x25519", "secp112r1", "bug", "brainpoolP160r1", ""}) {
        tls::named_curve untouched = 7;
        EXPECT_FALSE(tls::named_curve_from_name(unknown, untouched)) << unknown;
        EXPECT_EQ(untouched, 7);
    }
    // The catalogue's curves without a TLS identifier, and explicit parameters, map to none.
    int mapped = 0;
    // Runs one step past each end of the catalogue. In the else branch the range tests come before
    // the catalogue lookup, so the short-circuit keeps 0 and catalogue_size + 1 from reaching it.
    for (ecc::named_curve kind = 0; kind <= ecc::hidden::catalogue_size + 1; ++kind) {
        tls::named_curve curve = 0;
        if (tls::named_curve_from_curve_kind(kind, curve))
            ++mapped;
        else
            EXPECT_TRUE(kind == 0 || kind > ecc::hidden::catalogue_size ||
                        std::find(std::begin(names), std::end(names), std::string(ecc::hidden::catalogue(kind).name)) ==
                            std::end(names))
                << kind;
    }
    // One catalogue curve for each identifier from 15 to 28: 28 - 15 + 1 = 14.
    EXPECT_EQ(mapped, 14);
}

TEST(TlsVocabulary, TheHelloRandomBeginsWithTheTimeModulo2To32)
{
    struct row
    {
        int64_t seconds;
        bytes first_four;
    };
    // The low 32 bits are stored with the highest byte first: 1700000000 is 0x6553F100, 2^32 + 1
    // wraps to 1, and -1 gives four FF bytes.
    for (const row& r :
         {row{0, {0, 0, 0, 0}}, row{1700000000, {0x65, 0x53, 0xF1, 0x00}}, row{int64_t(1) << 31, {0x80, 0, 0, 0}},
          row{(int64_t(1) << 32) + 1, {0, 0, 0, 1}}, row{-1, {0xFF, 0xFF, 0xFF, 0xFF}}}) {
        tls::random random;
        // The fill pattern reveals a write beyond the four time bytes, checked at byte 4.
        std::memset(random.bytes, 0x5A, sizeof random.bytes);
        tls::put_random_time(random, r.seconds);
        EXPECT_EQ(bytes(random.bytes, random.bytes + 4), r.first_four) << r.seconds;
        EXPECT_EQ(random.bytes[4], 0x5A);
    }

    tls::random a;
    tls::random b;
    // Reading the clock before and after brackets the stamp, so the test still holds if the second
    // changes between the calls.
    const int64_t before = qor::time::unix_seconds_now();
    tls::generate_random(a);
    tls::generate_random(b);
    const int64_t after = qor::time::unix_seconds_now();
    // The bytes are widened to uint32_t first; as promoted ints, a top byte of 0x80 or more would
    // not fit when shifted by 24.
    const uint32_t stamp =
        uint32_t(a.bytes[0]) << 24 | uint32_t(a.bytes[1]) << 16 | uint32_t(a.bytes[2]) << 8 | a.bytes[3];
    EXPECT_GE(int64_t(stamp), before);
    EXPECT_LE(int64_t(stamp), after);
    // The first four bytes are left out because both randoms may carry the same second; the other
    // 28 must differ.
    EXPECT_NE(bytes(a.bytes + 4, a.bytes + 32), bytes(b.bytes + 4, b.bytes + 32));
}

TEST(TlsVocabulary, SecurityParametersStartAtTheNullSuiteAndAreWiped)
{
    const tls::security_parameters fresh;
    EXPECT_EQ(fresh.key_exchange, kx::null);
    EXPECT_EQ(fresh.bulk_cipher, bc::null);
    EXPECT_EQ(fresh.mac, ma::null);
    EXPECT_EQ(fresh.prf, pa::legacy);
    EXPECT_EQ(fresh.compression, 0);
    EXPECT_EQ(bytes(fresh.master_secret, fresh.master_secret + 48), bytes(48, 0));

    tls::security_parameters p;
    // The client bytes run from 0x00 to 0x1F and the server bytes from 0x80 to 0x9F, so swapped or
    // misplaced halves in a seed are visible.
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = uint8_t(i);
        p.server_random.bytes[i] = uint8_t(0x80 + i);
    }
    std::memset(p.master_secret, 0xEE, sizeof p.master_secret);
    const bytes client(p.client_random.bytes, p.client_random.bytes + 32);
    const bytes server(p.server_random.bytes, p.server_random.bytes + 32);
    bytes client_server = client;
    client_server.insert(client_server.end(), server.begin(), server.end());
    bytes server_client = server;
    server_client.insert(server_client.end(), client.begin(), client.end());
    // The two seeds join the same randoms in opposite order: client first for the master secret,
    // server first for the key expansion. Mixing them up would derive different keys from those of
    // the peer.
    EXPECT_EQ(of(p.master_secret_seed()), client_server);
    EXPECT_EQ(of(p.key_expansion_seed()), server_client);
    p.wipe();
    EXPECT_EQ(bytes(p.client_random.bytes, p.client_random.bytes + 32), bytes(32, 0));
    EXPECT_EQ(bytes(p.server_random.bytes, p.server_random.bytes + 32), bytes(32, 0));
    EXPECT_EQ(bytes(p.master_secret, p.master_secret + 48), bytes(48, 0));

    // Discarding a record wipes it too.
    alignas(tls::security_parameters) unsigned char storage[sizeof(tls::security_parameters)];
    // Built in a local buffer by placement new, so the memory remains available for inspection
    // once the object is gone.
    auto* held = new (storage) tls::security_parameters();
    std::memset(held->master_secret, 0xEE, sizeof held->master_secret);
    std::memset(held->client_random.bytes, 0xEE, 32);
    // Placement new has no matching delete here, so the destructor is called by hand, and exactly
    // once. An optimiser may drop plain stores to an object whose lifetime is ending, which is why
    // the wipe is checked after destruction as well.
    held->~security_parameters();
    qor::test::read_back(storage);
    // Located through the buffer and the member offset, since held no longer points to a living
    // object.
    const unsigned char* secret = storage + offsetof(tls::security_parameters, master_secret);
    EXPECT_EQ(bytes(secret, secret + 48), bytes(48, 0));
    const unsigned char* random = storage + offsetof(tls::security_parameters, client_random);
    EXPECT_EQ(bytes(random, random + 32), bytes(32, 0));
}
} // namespace
