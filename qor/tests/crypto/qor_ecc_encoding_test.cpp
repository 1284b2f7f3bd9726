/*
 * Tests how elliptic-curve domains, private keys, public keys and ECDSA signatures are read from
 * and written to DER. Small helpers build elements from hex, and the results are held against
 * three sources: fixed encodings, the openssl and certtool programs run in a temporary folder, and
 * the Wycheproof vectors. The key tests also tie the parts together, since a scalar has to give
 * the public point stored with it. Readers that fail are expected to leave the record they were
 * filling as it was, and several tests reuse a record on that basis.
 */
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_pem.h"
#include "qor_test_child.h"
#include "qor_test_protected.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace std::string_literals;
using qor::array;
using qor::asn1::bytes_view;
namespace pkc = qor::public_key_cryptography;
namespace ecc = qor::public_key_cryptography::ecc;
namespace pem = qor::public_key_cryptography::pem;
using qor::test::from_hex;
using qor::test::to_hex;

constexpr ecc::named_curve secp256r1 = 13;
constexpr ecc::named_curve secp384r1 = 14;

std::string str(bytes_view bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

// Both overloads borrow the caller's storage. Passing a temporary such as from_hex(...) works
// within one full expression, but a view kept in a variable needs a named owner.
bytes_view view(const std::string& s)
{
    return bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

bytes_view view(const std::vector<unsigned char>& v)
{
    return bytes_view(v.data(), int32_t(v.size()));
}

std::string hex(const array<unsigned char>& out)
{
    return to_hex(str(out));
}

// The length is known only once the content is in place, so two bytes are put down first and
// insert_length is told where the content begins, which is offset 3 after a one-byte identifier.
std::string element(const char* identifier, const std::string& content)
{
    array<unsigned char> out;
    out.push_back(static_cast<unsigned char>(std::stoul(identifier, nullptr, 16)));
    out.append_uint16_be(0);
    const int32_t start = out.size();
    out.append(view(content));
    qor::asn1::der::insert_length(out, start);
    return str(out);
}

std::string seq(const std::string& content)
{
    return element("30", content);
}

// The identifier and content of one element.
bool split(const std::string& der, uint32_t& identifier, bytes_view& content)
{
    // The content is a view into der and not a copy, so the string passed in must live as long as
    // the content is used.
    return qor::asn1::ber::read_element(identifier, content, view(der));
}

std::vector<unsigned char> sha(const char* algorithm, const std::vector<unsigned char>& message)
{
    // EVP_MAX_MD_SIZE has room for whichever digest is named; the length set by the call says how
    // much of it to return.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out, &length, EVP_get_digestbyname(algorithm), nullptr), 1);
    return std::vector<unsigned char>(out, out + length);
}

// Sets the curve number and nothing else. That matters to the writer, which emits the OID form
// only when no explicit member is set beside it.
ecc::domain_parameters named(ecc::named_curve id)
{
    ecc::domain_parameters parameters;
    parameters.curve = id;
    return parameters;
}

// secp256r1 in its explicit form, as openssl writes it (with the seed).
std::string explicit_p256(const qor::test::temp_folder& folder)
{
    const qor::test::child_result made =
        qor::test::run_child({"openssl", "ecparam", "-name", "prime256v1", "-param_enc", "explicit", "-outform", "DER",
                              "-out", folder.path("explicit.der")},
                             folder);
    // A failed run is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the callers' own ASSERT on splitting the result then stops the test.
    EXPECT_EQ(made.exit_code, 0) << made.errors;
    return folder.read("explicit.der");
}

TEST(EcParameters, WritesTheThreeForms)
{
    array<unsigned char> out;
    ecc::write_ec_parameters(out, named(secp256r1));
    EXPECT_EQ(hex(out), "06082a8648ce3d030107");

    // A curve number together with an explicit member, even just a cofactor of 1, is
    // contradictory, and the writer falls back to NULL, which is 0500 in DER.
    ecc::domain_parameters odd = named(secp256r1);
    odd.cofactor = 1;
    out.clear();
    ecc::write_ec_parameters(out, odd);
    EXPECT_EQ(hex(out), "0500");
    odd.cofactor = 0;
    odd.p.assign(view(from_hex("17")));
    out.clear();
    ecc::write_ec_parameters(out, odd);
    EXPECT_EQ(hex(out), "0500");

    // Explicit parameters are written in full or not at all: p and a without the curve's other
    // members also give NULL.
    ecc::domain_parameters partial;
    partial.p.assign(view(from_hex("17")));
    partial.a.assign(view(from_hex("01")));
    out.clear();
    ecc::write_ec_parameters(out, partial);
    EXPECT_EQ(hex(out), "0500");
}

TEST(EcParameters, ExplicitDomainsReadAndWriteBack)
{
    qor::test::temp_folder folder;
    const std::string der = explicit_p256(folder);
    uint32_t identifier = 0;
    bytes_view content;
    ASSERT_TRUE(split(der, identifier, content));
    ecc::domain_parameters parameters;
    ASSERT_TRUE(ecc::read_ec_parameters(parameters, identifier, content)); // with a seed
    EXPECT_EQ(parameters.curve, 0u);
    EXPECT_EQ(parameters.cofactor, 1u);
    // An uncompressed P-256 point is a form byte and two 32-byte coordinates, 1 + 2 * 32 = 65.
    EXPECT_EQ(parameters.generator.size(), 65);
    ASSERT_TRUE(ecc::curve::create(parameters));

    array<unsigned char> written;
    ecc::write_ec_parameters(written, parameters);
    // The round trip through our own reader could hide an error made the same way on both sides,
    // so openssl checks the written group as well.
    folder.write("ours.der", str(written));
    const qor::test::child_result checked = qor::test::run_child(
        {"openssl", "ecparam", "-inform", "DER", "-in", folder.path("ours.der"), "-check", "-noout"}, folder);
    EXPECT_EQ(checked.exit_code, 0) << checked.errors;
    ecc::domain_parameters again;
    ASSERT_TRUE(qor::asn1::ber::read_element(identifier, content, written));
    ASSERT_TRUE(ecc::read_ec_parameters(again, identifier, content));
    EXPECT_TRUE(again.equals(parameters));
    EXPECT_EQ(again.cofactor, 1u);

    // No cofactor reads as 0; another field type, a trailing byte in NULL, or an unknown OID fail.
    parameters.cofactor = 0;
    written.clear();
    ecc::write_ec_parameters(written, parameters);
    ASSERT_TRUE(qor::asn1::ber::read_element(identifier, content, written));
    // A value that is neither 0 nor 1 shows that the reader resets the cofactor when the element
    // is absent, and does not just leave the old one.
    again.cofactor = 9;
    ASSERT_TRUE(ecc::read_ec_parameters(again, identifier, content));
    EXPECT_EQ(again.cofactor, 0u);
    std::string binary = str(written);
    const size_t field = binary.find(from_hex("06072a8648ce3d0101"));
    ASSERT_NE(field, std::string::npos);
    // The object identifier found takes nine bytes, two of header and seven of content, so offset
    // 8 is its last arc; 1 there names a prime field.
    binary[field + 8] = 2; // characteristic-two-field
    ASSERT_TRUE(split(binary, identifier, content));
    EXPECT_FALSE(ecc::read_ec_parameters(again, identifier, content));
    // Identifiers 5, 6 and 2 are NULL, OBJECT IDENTIFIER and INTEGER. NULL must be empty, the OID
    // must be a known curve, and INTEGER is none of the accepted forms.
    EXPECT_FALSE(ecc::read_ec_parameters(again, 5, view(from_hex("00"))));
    EXPECT_FALSE(ecc::read_ec_parameters(again, 6, view(from_hex("2a03"))));
    EXPECT_FALSE(ecc::read_ec_parameters(again, 2, view(from_hex("01"))));
    EXPECT_EQ(again.cofactor, 0u);
    // An empty NULL reads successfully but leaves no usable domain, so a true result alone does
    // not mean that a curve can be created; is_valid tells the two apart.
    EXPECT_TRUE(ecc::read_ec_parameters(again, 5, bytes_view()));
    EXPECT_FALSE(again.is_valid());
}

TEST(EcPrivateKey, WrittenKeysPassOpenSslCheck)
{
    qor::test::temp_folder folder;
    const std::string explicit_der = explicit_p256(folder);
    ecc::domain_parameters explicit_parameters;
    uint32_t identifier = 0;
    bytes_view content;
    ASSERT_TRUE(split(explicit_der, identifier, content));
    ASSERT_TRUE(ecc::read_ec_parameters(explicit_parameters, identifier, content));

    struct key_case
    {
        const char* what;
        ecc::domain_parameters parameters;
    } const cases[] = {
        {"P-256", named(secp256r1)}, {"P-384", named(secp384r1)}, {"explicit P-256", explicit_parameters}};
    for (const key_case& c : cases) {
        ecc::private_key key;
        // The cast assigns just the domain part of the key and leaves its scalar and point alone.
        static_cast<ecc::domain_parameters&>(key) = c.parameters;
        array<unsigned char> point;
        // The point goes to a local and key.point stays empty, so the key written below carries no
        // public key and openssl has to work it out from the scalar.
        ASSERT_EQ(ecc::generate_key_pair(ecc::curve::create(key), key.scalar, point), 0u) << c.what;
        array<unsigned char> der;
        // write_ec_private_key appends the content only. The caller opens the SEQUENCE first and
        // fills in its length afterwards, using the offset that begin returned.
        const int32_t start = qor::asn1::der::begin(der, qor::asn1::tag::sequence);
        key.write_ec_private_key(der);
        qor::asn1::der::insert_length(der, start);
        folder.write("key.der", str(der));
        const qor::test::child_result checked = qor::test::run_child(
            {"openssl", "ec", "-inform", "DER", "-in", folder.path("key.der"), "-check", "-noout"}, folder);
        EXPECT_EQ(checked.exit_code, 0) << c.what << ": " << checked.errors;
        // The message is looked for in both streams joined together, so the test does not depend
        // on which one openssl prints it to.
        EXPECT_NE((checked.output + checked.errors).find("Key valid"), std::string::npos)
            << c.what << ": " << checked.errors;

        // openssl's public key for it is the point we computed.
        const qor::test::child_result public_der =
            qor::test::run_child({"openssl", "ec", "-inform", "DER", "-in", folder.path("key.der"), "-pubout",
                                  "-outform", "DER", "-out", folder.path("pub.der")},
                                 folder);
        ASSERT_EQ(public_der.exit_code, 0) << public_der.errors;
        pkc::subject_public_key_info info;
        ASSERT_TRUE(info.read(view(folder.read("pub.der"))));
        ecc::public_key from_openssl;
        ASSERT_TRUE(from_openssl.read_subject_public_key_info(info)) << c.what;
        EXPECT_EQ(str(from_openssl.point), str(point)) << c.what;
        // key.point is still empty here, so this equality covers the domain and not the point.
        EXPECT_TRUE(from_openssl.equals(key)) << c.what;

        // And the key reads back.
        ecc::private_key back;
        ASSERT_TRUE(qor::asn1::ber::read_element(identifier, content, der));
        ASSERT_TRUE(back.read_ec_private_key(identifier, content));
        EXPECT_TRUE(qor::test::sealed_with(back.scalar, qor::test::plaintext(key.scalar))) << c.what;
        EXPECT_TRUE(back.equals(key));
        // Reading does not fill in a public point that the encoding lacks, although the scalar
        // would give one.
        EXPECT_TRUE(back.point.empty());
    }
}

TEST(EcPrivateKey, ReadsOpenSslKeysInBothPemForms)
{
    qor::test::temp_folder folder;
    ASSERT_EQ(
        qor::test::run_child(
            {"openssl", "ecparam", "-genkey", "-name", "secp384r1", "-noout", "-out", folder.path("sec1.pem")}, folder)
            .exit_code,
        0);
    ASSERT_EQ(qor::test::run_child({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                    "-out", folder.path("pkcs8.pem")},
                                   folder)
                  .exit_code,
              0);
    ASSERT_EQ(qor::test::run_child({"certtool", "--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1",
                                    "--outfile", folder.path("gnutls.pem")},
                                   folder)
                  .exit_code,
              0);
    // The first file is an ECPrivateKey on P-384, the second a PKCS #8 key on P-256, and the third
    // whatever form certtool writes, which is why the loop goes by each block's label and not by
    // the file.
    for (const char* file : {"sec1.pem", "pkcs8.pem", "gnutls.pem"}) {
        const std::string text = folder.read(file);
        pem::binary_data data;
        data.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        ecc::private_key key;
        bool read = false;
        // Blocks with other labels are passed over. If none matches, read stays false and the
        // assertion below names the file.
        for (const pem::block& b : data.blocks) {
            if (qor::array_const_ref<char>::equals_nocase(b.label, pem::labels::ec_private_key)) {
                uint32_t identifier = 0;
                bytes_view content;
                read = qor::asn1::ber::read_element(identifier, content, b.data) &&
                       key.read_ec_private_key(identifier, content);
            } else if (qor::array_const_ref<char>::equals_nocase(b.label, pem::labels::private_key)) {
                bytes_view content;
                pkc::private_key_info info;
                read = qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, b.data) && info.read(content) &&
                       key.read_private_key_info(info);
            }
        }
        ASSERT_TRUE(read) << file;
        // Of the three names only sec1.pem begins with s, and it is the P-384 key: its point takes
        // 1 + 2 * 48 = 97 bytes against 65 for P-256.
        EXPECT_EQ(key.curve, file[0] == 's' ? secp384r1 : secp256r1) << file;
        EXPECT_EQ(key.point.size(), file[0] == 's' ? 97 : 65) << file;
        EXPECT_GE(key.scalar.bytes.size(), 31) << file;
        EXPECT_TRUE(qor::test::sealed_with(key.scalar, qor::test::plaintext(key.scalar))) << file;

        // The scalar signs what the point verifies.
        const std::vector<unsigned char> digest = sha("SHA256", {1, 2, 3});
        ecc::signature signature;
        const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(key);
        ASSERT_EQ(ecc::ecdsa_sign(view(digest), key.scalar, curve, signature), 0u);
        EXPECT_EQ(ecc::ecdsa_verify(signature, view(digest), key.point, curve), 0u) << file;
    }
}

TEST(EcPrivateKey, MergeRulesAndMalformedKeys)
{
    const std::string p256 = from_hex("06082a8648ce3d030107");
    const std::string p384 = from_hex("06052b81040022");
    // An OCTET STRING holding the scalar 0x0102, or 258, far shorter than either curve's field;
    // the reader takes it without padding.
    const std::string scalar = element("04", from_hex("0102"));
    // Each content is what stands inside the SEQUENCE. Versions 0 and 2 are accepted as well as 1,
    // and an element that is not expected ends the reading without an error. The point 04 passes
    // where no curve is known, as there is nothing to check it against. A BIT STRING starts with
    // its count of unused bits, so 0004 is the point 04, while 0104 claims one unused bit and is
    // refused.
    struct key_case
    {
        const char* what;
        std::string content;
        bool read;
    } const cases[] = {
        {"version 0", from_hex("020100") + scalar, true},
        {"version 2 with parameters", from_hex("020102") + scalar + element("a0", p256), true},
        {"public key", from_hex("020101") + scalar + element("a1", element("03", from_hex("0004"))), true},
        {"public key with unused bits", from_hex("020101") + scalar + element("a1", element("03", from_hex("0104"))),
         false},
        {"bad parameters", from_hex("020101") + scalar + element("a0", from_hex("0500ff")), false},
        {"other element ends it", from_hex("020101") + scalar + from_hex("0500"), true},
        {"no scalar", from_hex("020101"), false},
    };
    for (const key_case& c : cases) {
        ecc::private_key key;
        // The number is the identifier of a constructed SEQUENCE, given by hand because the cases
        // hold only the content.
        EXPECT_EQ(key.read_ec_private_key(0x20000010, view(c.content)), c.read) << c.what;
    }

    // Prefilled parameters and public keys must match.
    ecc::private_key key;
    // The curve is set to P-384 beforehand, while the parameters in this case name P-256. The
    // conflict fails the read, and the scalar must still be empty afterwards.
    static_cast<ecc::domain_parameters&>(key) = named(secp384r1);
    EXPECT_FALSE(key.read_ec_private_key(0x20000010, view(cases[1].content)));
    EXPECT_TRUE(qor::test::sealed_with(key.scalar, ""));
    // Case 2 carries the point 04, which differs from the 0005 already held. Case 0 carries no
    // point, so it is the scalar, multiplied out on P-384, that contradicts 0005.
    key.point.assign(view(from_hex("0005")));
    EXPECT_FALSE(key.read_ec_private_key(0x20000010, view(cases[2].content)));
    EXPECT_FALSE(key.read_ec_private_key(0x20000010, view(cases[0].content))) << "0102 does not give 0005";
    qor::protected_bytes d;
    d.assign(view(from_hex("0102")));
    array<unsigned char> point;
    // With the point that 0102 really gives on P-384, the content refused just above is accepted,
    // which shows that the point was the reason for the refusal.
    ASSERT_EQ(ecc::public_key_of(d, ecc::curve::create(named(secp384r1)), point), 0u);
    key.point.assign(point);
    EXPECT_TRUE(key.read_ec_private_key(0x20000010, view(cases[0].content)));
    EXPECT_TRUE(qor::test::sealed_with(key.scalar, from_hex("0102")));
    EXPECT_EQ(key.curve, secp384r1);
    EXPECT_EQ(key.point, qor::secure_buffer(point));

    // PKCS #8 naming P-256 around an ECPrivateKey naming P-384.
    pkc::private_key_info info;
    // info.read takes the content of a PrivateKeyInfo: version, algorithm with its curve, and the
    // OCTET STRING that wraps the ECPrivateKey. Both levels may name a curve, and they have to
    // agree.
    ASSERT_TRUE(info.read(view(from_hex("020100") + seq(from_hex("06072a8648ce3d0201") + p256) +
                               element("04", seq(from_hex("020101") + scalar + element("a0", p384))))));
    // This record goes through two refused reads before the one that succeeds. If the first left
    // P-384 behind, the last would fail on its P-256 parameters.
    ecc::private_key fresh;
    EXPECT_FALSE(fresh.read_private_key_info(info));
    // The PKCS #8 public key, when the ECPrivateKey has none: for the scalar 1 the generator.
    const std::string generator = from_hex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                                           "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    // Element 81 is the optional public key, a BIT STRING under a context tag, so its content
    // starts with an unused-bits count of 0. The s suffix keeps that zero byte; a plain "\0" would
    // be taken as an empty string.
    ASSERT_TRUE(info.read(view(from_hex("020101") + seq(from_hex("06072a8648ce3d0201") + p256) +
                               element("04", seq(from_hex("020101") + scalar)) + element("81", "\0"s + generator))));
    EXPECT_FALSE(fresh.read_private_key_info(info)) << "0102 does not give the generator";
    // Scalar 1 times the generator is the generator itself, so the outer public key now agrees and
    // is taken over as the key's point.
    ASSERT_TRUE(info.read(view(from_hex("020101") + seq(from_hex("06072a8648ce3d0201") + p256) +
                               element("04", seq(from_hex("020101") + element("04", from_hex("01")))) +
                               element("81", "\0"s + generator))));
    ASSERT_TRUE(fresh.read_private_key_info(info));
    EXPECT_EQ(fresh.curve, secp256r1);
    EXPECT_EQ(str(fresh.point), generator);

    // SubjectPublicKeyInfo: absent parameters fail, NULL leaves them unusable.
    pkc::subject_public_key_info spki;
    spki.algorithm.algorithm = pkc::object_identifier(pkc::oid::ec_public_key);
    spki.subject_public_key.bytes.assign(view(from_hex("04")));
    ecc::public_key public_key;
    EXPECT_FALSE(public_key.read_subject_public_key_info(spki));
    // NULL parameters let the read succeed, but the domain is unusable and creating a curve from
    // it gives a null pointer, which callers have to test for.
    spki.algorithm.parameters.assign(view(from_hex("0500")));
    ASSERT_TRUE(public_key.read_subject_public_key_info(spki));
    EXPECT_FALSE(public_key.is_valid());
    EXPECT_FALSE(ecc::curve::create(public_key));
    spki.algorithm.parameters.assign(view(p256));
    // The parameters are good now, so the refusal comes from the unused bit: a point is made of
    // whole bytes.
    spki.subject_public_key.unused_bits = 1;
    EXPECT_FALSE(public_key.read_subject_public_key_info(spki));
}

// As openssl's key check does: a key whose scalar does not give the public point it carries is refused, in
// both forms and with either point encoding; the record keeps what it held.
TEST(EcPrivateKey, AScalarThatDoesNotGiveItsPublicPointIsRefused)
{
    qor::test::temp_folder folder;
    // set -e ends the script at the first command that fails, so a zero result means that all four
    // key files were made: a, b, and a again with a compressed point and as PKCS #8.
    const std::string script = "set -e; cd '" + folder.root().string() + R"sh('
for k in a b; do openssl ecparam -genkey -name prime256v1 -noout -outform DER -out $k.der; done
openssl ec -inform DER -in a.der -conv_form compressed -outform DER -out a_compressed.der 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -inform DER -in a.der -outform DER -out a_pkcs8.der
)sh";
    ASSERT_EQ(qor::test::run_program({"sh", "-c", script}), 0);
    const auto read = [](const std::string& der, ecc::private_key& key) {
        uint32_t identifier = 0;
        bytes_view content;
        if (!split(der, identifier, content))
            return false;
        // Both forms are a SEQUENCE, so the PKCS #8 layout is tried first. In an ECPrivateKey the
        // version is followed by an OCTET STRING where PKCS #8 has the algorithm SEQUENCE;
        // info.read then fails and the same content goes to the other reader.
        pkc::private_key_info info;
        return identifier == 0x20000010 && info.read(content) ? key.read_private_key_info(info)
                                                              : key.read_ec_private_key(identifier, content);
    };
    // The point as the file holds it, and the file with the point replaced.
    const auto point_of = [&read](const std::string& der) {
        ecc::private_key key;
        EXPECT_TRUE(read(der, key));
        return str(key.point);
    };
    // The bytes are swapped in place and no lengths are rewritten, so the new point must be as
    // long as the old one. Here 65 bytes replace 65, or 33 replace 33.
    const auto with_point = [](std::string der, const std::string& from, const std::string& to) {
        const size_t at = der.find(from);
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? der : der.replace(at, from.size(), to);
    };
    const std::string a = folder.read("a.der");
    const std::string compressed = folder.read("a_compressed.der");
    const std::string pkcs8 = folder.read("a_pkcs8.der");
    const std::string a_point = point_of(a);
    const std::string b_point = point_of(folder.read("b.der"));
    const std::string a_compressed_point = point_of(compressed);
    ASSERT_EQ(a_point.size(), 65u);
    ASSERT_EQ(a_compressed_point.size(), 33u);
    std::string negated_point = a_compressed_point;
    // The first byte of a compressed point is 02 or 03 by the parity of y. Flipping its low bit
    // keeps x and negates the point, which is still on the curve, so only the comparison with the
    // scalar can refuse it.
    negated_point[0] = char(negated_point[0] ^ 1);
    const struct
    {
        const char* what;
        std::string der;
        bool read;
    } cases[] = {
        {"as made", a, true},
        {"compressed", compressed, true},
        {"PKCS #8", pkcs8, true},
        {"another key's point", with_point(a, a_point, b_point), false},
        {"the point negated", with_point(compressed, a_compressed_point, negated_point), false},
        {"PKCS #8 with another key's point", with_point(pkcs8, a_point, b_point), false},
    };
    for (const auto& c : cases) {
        ecc::private_key key;
        EXPECT_EQ(read(c.der, key), c.read) << c.what;
        // After a refusal the point must be empty and the curve 0, as in a new record, even though
        // both had been present in the input.
        EXPECT_EQ(key.point.empty(), !c.read) << c.what;
        EXPECT_EQ(key.curve, c.read ? secp256r1 : 0) << c.what;
        // The same bytes go to openssl, whose verdict has to match ours in every case, the
        // accepted ones included.
        folder.write("case.der", c.der);
        const qor::test::child_result checked = qor::test::run_child(
            {"openssl", "pkey", "-inform", "DER", "-in", folder.path("case.der"), "-check", "-noout"}, folder);
        EXPECT_EQ(checked.exit_code == 0, c.read) << c.what << ": openssl " << checked.errors;
    }
}

TEST(EcdsaSignature, StrictDer)
{
    ecc::signature value;
    // r is 32 bytes and starts with 80, whose top bit would make the INTEGER negative, so a 00
    // goes in front and the length becomes 33, or 0x21. s is 05 and needs none. The output starts
    // at the first INTEGER because write_signature leaves the outer SEQUENCE to the caller.
    value.r = array<unsigned char>(view(from_hex("80" + std::string(62, '1'))));
    value.s = array<unsigned char>(view(from_hex("05")));
    array<unsigned char> out;
    ecc::write_signature(out, value);
    EXPECT_EQ(hex(out).substr(0, 8), "02210080");
    EXPECT_EQ(hex(out).substr(hex(out).size() - 6), "020105");

    // DER allows one encoding for each value. A leading 00 is needed before 80 but superfluous
    // before 01, lengths use the shortest form, and nothing may follow s or the SEQUENCE.
    struct signature_case
    {
        const char* der;
        bool read;
    } const cases[] = {
        {"3006020101020102", true},
        {"300702020080020102", true},
        {"30080201010201020500", false}, // content after s
        {"3008020101020102", false},     // outer length past the end
        {"3006020101020102ff", false},   // bytes after the value
        {"30050200020102", false},       // empty INTEGER
        {"3006020181020102", false},     // negative
        {"300702020001020102", false},   // superfluous 00
        {"30070202ff81020102", false},   // superfluous FF
        {"308106020101020102", false},   // long-form length of 6
        {"30070281010102 0102", false},
        {"3106020101020102", false},
        {"3f1006020101020102", false}, // high-tag form of SEQUENCE
        {"30071f0201010201"
         "02",
         false},
    };
    for (const signature_case& c : cases) {
        ecc::signature read;
        // The marker 77 shows whether a refused signature has touched the record.
        read.r = array<unsigned char>(view(from_hex("77")));
        std::string der = c.der;
        // One case contains a space for legibility, so spaces are removed before the hex is
        // decoded.
        der.erase(std::remove(der.begin(), der.end(), ' '), der.end());
        EXPECT_EQ(ecc::read_signature_der(read, view(from_hex(der))), c.read) << c.der;
        // Reading drops the sign byte again, so 0080 comes back as 80; the other accepted case
        // gives 01, and refused ones keep 77.
        EXPECT_EQ(hex(read.r), c.read ? (std::string(c.der) == "300702020080020102" ? "80" : "01") : "77") << c.der;
    }
}

void check_wycheproof_ecdsa(const char* file_name, ecc::named_curve id, const char* algorithm)
{
    qor::json::value root;
    // When the vectors cannot be loaded the function returns at once, before the counts at the end
    // could fail.
    if (!qor::test::load_wycheproof(file_name, root))
        return;
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(named(id));
    int32_t checked = 0;
    int32_t refused_encodings = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        // The key through its SubjectPublicKeyInfo.
        const std::vector<unsigned char> key_der = qor::test::wycheproof_bytes(group, "publicKeyDer");
        pkc::subject_public_key_info info;
        ASSERT_TRUE(info.read(view(key_der)));
        ecc::public_key key;
        // The curve is set before the key is read, so a key that names a different one fails the
        // assertion below.
        static_cast<ecc::domain_parameters&>(key) = named(id);
        ASSERT_TRUE(key.read_subject_public_key_info(info));
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t number = test.get_dict().get("tcId").get_int64();
            const qor::string& result = test.get_dict().get("result").get_string();
            ecc::signature signature;
            const bool parsed = ecc::read_signature_der(signature, view(qor::test::wycheproof_bytes(test, "sig")));
            refused_encodings += !parsed;
            const std::vector<unsigned char> hash = sha(algorithm, qor::test::wycheproof_bytes(test, "msg"));
            // An encoding that does not parse counts as a signature that does not verify, and the
            // verifier is then not called. Its success value is 0.
            const bool verifies = parsed && ecc::ecdsa_verify(signature, view(hash), key.point, curve) == 0;
            // For vectors marked acceptable either outcome passes; the others have to match
            // exactly.
            if (result != qor::array_const_ref<char>("acceptable")) {
                EXPECT_EQ(verifies, result == qor::array_const_ref<char>("valid")) << file_name << " tcId " << number;
            }
            // Whatever the reader accepts must be written back byte for byte, even if the
            // signature is wrong. A lax reader that let a second encoding of the same numbers
            // through would fail here.
            if (parsed) {
                array<unsigned char> again;
                const int32_t start = qor::asn1::der::begin(again, qor::asn1::tag::sequence);
                ecc::write_signature(again, signature);
                qor::asn1::der::insert_length(again, start);
                EXPECT_EQ(str(again), str(view(qor::test::wycheproof_bytes(test, "sig")))) << "tcId " << number;
            }
            ++checked;
        }
    }
    // These floors keep the test from passing on a file whose groups turn out empty, or with a
    // parser that refuses hardly anything.
    EXPECT_GT(checked, 300);
    EXPECT_GT(refused_encodings, 50);
}

TEST(EcdsaSignature, WycheproofP256Sha256Encodings)
{
    check_wycheproof_ecdsa("ecdsa_secp256r1_sha256_test.json", secp256r1, "SHA256");
}

TEST(EcdsaSignature, WycheproofP384Sha384Encodings)
{
    check_wycheproof_ecdsa("ecdsa_secp384r1_sha384_test.json", secp384r1, "SHA384");
}

void check_wycheproof_ecdh(const char* file_name, ecc::named_curve id)
{
    qor::json::value root;
    if (!qor::test::load_wycheproof(file_name, root))
        return;
    int32_t agreed = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t number = test.get_dict().get("tcId").get_int64();
            const qor::string& result = test.get_dict().get("result").get_string();
            const std::vector<unsigned char> public_der = qor::test::wycheproof_bytes(test, "public");
            std::vector<unsigned char> private_bytes = qor::test::wycheproof_bytes(test, "private");
            const std::vector<unsigned char> shared = qor::test::wycheproof_bytes(test, "shared");

            pkc::subject_public_key_info info;
            ecc::public_key peer;
            // The expected curve is set first, so a peer key naming another domain is refused
            // while it is read, before any multiplication.
            static_cast<ecc::domain_parameters&>(peer) = named(id);
            qor::secure_buffer secret;
            bool ok = info.read(view(public_der)) && peer.read_subject_public_key_info(info);
            if (ok) {
                const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(peer);
                // A key can be read and still have no usable domain, so the curve pointer is
                // tested before the shared secret is computed.
                ok = curve &&
                     ecc::ecdh_shared_secret(qor::secure_buffer(view(private_bytes)), peer.point, curve, secret) == 0;
            }
            if (result == qor::array_const_ref<char>("valid")) {
                EXPECT_TRUE(ok) << file_name << " tcId " << number;
                EXPECT_EQ(str(secret), str(view(shared))) << file_name << " tcId " << number;
                agreed += ok;
            } else if (result == qor::array_const_ref<char>("invalid")) {
                // An invalid vector may fail at any of the steps, in reading the key, creating the
                // curve or deriving the secret; the test does not ask which.
                EXPECT_FALSE(ok) << file_name << " tcId " << number;
            } else if (ok) {
                // What remains is acceptable: refusing it is fine, but a secret that is produced
                // must be the right one.
                EXPECT_EQ(str(secret), str(view(shared))) << file_name << " tcId " << number;
            }
        }
    }
    // Counts the valid vectors that succeeded, so a file with few or no such vectors does not pass
    // unnoticed.
    EXPECT_GT(agreed, 100);
}

TEST(EcdhSubjectPublicKeyInfo, WycheproofP256)
{
    check_wycheproof_ecdh("ecdh_secp256r1_test.json", secp256r1);
}

TEST(EcdhSubjectPublicKeyInfo, WycheproofP384)
{
    check_wycheproof_ecdh("ecdh_secp384r1_test.json", secp384r1);
}
} // namespace
