/*
 * Checks the byte layout of the TLS handshake structures in both directions. Expected bytes are
 * spelled as hex text; written() turns a structure into bytes to compare, and read_left() feeds
 * bytes to a structure and tells how many remain, or -1 for a refusal. The tests share only the
 * constants built from these helpers and can run in any order. Across them the same rules return:
 * a failed read changes nothing, a field that does not fit its length is left out when written,
 * and some readers leave trailing bytes to the caller while others refuse them.
 */
#include "tls/qor_protocol_tls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using bytes = std::vector<unsigned char>;
using view_t = qor::array_const_ref<unsigned char>;

// "03 03 c0 2f": hex pairs, blanks ignored.
bytes hex(const std::string& text)
{
    // Blanks are dropped before pairing, so the groups in a string are there for the reader alone:
    // "00 0004" and "000004" are the same. A last digit without a partner is dropped, and a pair
    // that does not start with a hex digit makes std::stoi throw.
    bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes the left side by value, so a chain such as head + hex(..) + hex(..) leaves head as it was.
bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes of(const qor::array<unsigned char>& a)
{
    return bytes(a.begin(), a.end());
}

qor::array<unsigned char> array_of(const bytes& b)
{
    return qor::array<unsigned char>(view_t(b.data(), int32_t(b.size())));
}

template <typename Record>
bytes written(const Record& r)
{
    // Starts from an empty array, so the result is exactly what write() appended.
    qor::array<unsigned char> out;
    r.write(out);
    return of(out);
}

// Reads the whole input; how many bytes were left, or -1 when the read failed.
template <typename Record>
int read_left(Record& r, const bytes& input)
{
    // read() moves the front of the view past what it has used, so the size left afterwards is the
    // count of unread bytes. A size is never negative, which keeps -1 free for failure.
    view_t in(input.data(), int32_t(input.size()));
    if (!r.read(in))
        return -1;
    return in.size();
}

const bytes random_11 = bytes(32, 0x11);

// One small value for each field keeps the bytes short enough to check by hand. The kind decides
// how the version is written and whether a cookie field exists.
tls::client_hello small_hello(tls::transport_kind kind)
{
    tls::client_hello h;
    h.kind = kind;
    h.client_version = tls::tls_1_2;
    std::memset(h.random.bytes, 0x11, 32);
    h.cipher_suites = {0xC02F, 0x009C};
    h.compression_methods = {0};
    h.extensions.server_names.push_back(tls::server_name{0, array_of({'a'})});
    h.extensions.named_curves = {23};
    h.extensions.ec_point_formats = {0};
    return h;
}

// The block length 0x18 is 24: 10 bytes for server_name, 8 for the curves and 6 for the point
// formats, each with 4 bytes of type and length.
const bytes small_extensions = hex("00 18  0000 0006 0004 00 0001 61  000a 0004 0002 0017  000b 0002 01 00");

TEST(TlsFormats, ClientHelloBytesForBothTransports)
{
    EXPECT_EQ(written(small_hello(tls::transport_kind::tls)),
              hex("0303") + random_11 + hex("00  0004 c02f 009c  01 00") + small_extensions);

    tls::client_hello datagram = small_hello(tls::transport_kind::dtls);
    // On a datagram the cookie stands between session id and suites with a length byte of its own,
    // and the version tls_1_2 goes out as FE FD.
    datagram.cookie = {0xC0, 0x0C};
    datagram.session_id.length = 2;
    datagram.session_id.bytes[0] = 0xAB;
    datagram.session_id.bytes[1] = 0xCD;
    const bytes body = hex("fefd") + random_11 + hex("02 abcd  02 c00c  0004 c02f 009c  01 00") + small_extensions;
    EXPECT_EQ(written(datagram), body);

    tls::client_hello back;
    back.kind = tls::transport_kind::dtls;
    EXPECT_EQ(read_left(back, body + hex("ffff")), 2) << "bytes after the extensions are not examined";
    EXPECT_TRUE(back == datagram);
    // The reader turns FE FD back, so code that compares versions sees the same value for both
    // transports.
    EXPECT_EQ(back.client_version, tls::tls_1_2);
    EXPECT_EQ(back.extensions.server_names[0].host_name.size(), 1);

    // The same bytes on a stream: FE FD stays, and the cookie is taken for the suite length.
    tls::client_hello stream;
    // After the session id the stream reader takes 02 C0 as the suite length, 704 bytes, which is
    // far more than the input has.
    EXPECT_EQ(read_left(stream, body), -1);
}

TEST(TlsFormats, ClientHelloFieldsThatBreakTheirLimitsAreLeftOut)
{
    // No suites: the field is missing, and what is written does not read back.
    tls::client_hello no_suites = small_hello(tls::transport_kind::tls);
    no_suites.cipher_suites.clear();
    no_suites.extensions = tls::hello_extensions();
    const bytes body = written(no_suites);
    EXPECT_EQ(body, hex("0303") + random_11 + hex("00 01 00"));
    tls::client_hello back;
    // With the suites gone the reader takes 01 00, the compression field, for a suite length of
    // 256 and runs out of input.
    EXPECT_EQ(read_left(back, body), -1);

    // A session id over 32 bytes and a cookie over 255 are not written; nothing to send means no block.
    tls::client_hello odd = small_hello(tls::transport_kind::dtls);
    // 33 and 256 are one above the limits. Both fields vanish together with their length bytes, so
    // the suite length follows the random directly.
    odd.session_id.length = 33;
    odd.cookie.resize(256);
    odd.extensions = tls::hello_extensions();
    EXPECT_EQ(written(odd), hex("fefd") + random_11 + hex("0004 c02f 009c 01 00"));

    // A hello that ends after the compression methods has no extensions.
    tls::client_hello plain = small_hello(tls::transport_kind::tls);
    plain.extensions = tls::hello_extensions();
    // An entry of type 0xFFFF is not written. As it is the only one, the whole block goes, its
    // length included.
    plain.extensions.raw.push_back(tls::raw_extension{0xFFFF, qor::secure_buffer(view_t(hex("01").data(), 1))});
    const bytes without = written(plain);
    EXPECT_EQ(without, hex("0303") + random_11 + hex("00 0004 c02f 009c 01 00"));
    tls::client_hello read;
    // Set beforehand to show that a hello without extensions clears old ones instead of leaving
    // them in place.
    read.extensions.named_curves = {24};
    ASSERT_EQ(read_left(read, without), 0);
    EXPECT_TRUE(read.extensions == tls::hello_extensions());
}

TEST(TlsFormats, ClientHelloReaderLimits)
{
    const bytes head = hex("0303") + random_11;
    struct row
    {
        const char* what;
        bytes body;
        int left;
    };
    // Extensions may be missing altogether, but a single byte after the compression methods is
    // taken as the start of their length and refused. Bytes after a complete block are left to the
    // caller, hence the 3 in the last row. In the row with length 7 just 6 bytes follow.
    const row rows[] = {
        {"a session id of 32", head + hex("20") + bytes(32, 7) + hex("0002 002f 01 00"), 0},
        {"a session id of 33", head + hex("21") + bytes(33, 7) + hex("0002 002f 01 00"), -1},
        {"an odd suite length", head + hex("00 0003 002f 00 01 00"), -1},
        {"a suite length of 0", head + hex("00 0000 01 00"), -1},
        {"suites cut short", head + hex("00 0004 002f"), -1},
        {"no compression method", head + hex("00 0002 002f 00"), -1},
        {"compression cut short", head + hex("00 0002 002f 02 00"), -1},
        {"a random cut short", hex("0303") + bytes(31, 1), -1},
        {"one version byte", hex("03"), -1},
        {"an empty extensions block", head + hex("00 0002 002f 01 00 0000"), 0},
        {"one byte of extensions length", head + hex("00 0002 002f 01 00 00"), -1},
        {"an extensions length beyond the input", head + hex("00 0002 002f 01 00 0007 000b 0002 01 00"), -1},
        {"an entry cut short", head + hex("00 0002 002f 01 00 0003 000b 00"), -1},
        {"bytes after the block", head + hex("00 0002 002f 01 00 0000 abcdef"), 3},
    };
    for (const row& r : rows) {
        tls::client_hello h;
        EXPECT_EQ(read_left(h, r.body), r.left) << r.what;
    }
}

TEST(TlsFormats, AFailedReadChangesNeitherTheRecordNorTheRange)
{
    tls::client_hello h = small_hello(tls::transport_kind::tls);
    const tls::client_hello before = small_hello(tls::transport_kind::tls);
    // Everything up to the last entry is good: the curve list claims 3 bytes and none follow. A
    // reader that stored fields as it went would already have changed the suites by then.
    const bytes broken = hex("0303") + random_11 + hex("00 0002 002f 01 00 0004 000a 0003");
    view_t in(broken.data(), int32_t(broken.size()));
    EXPECT_FALSE(h.read(in));
    EXPECT_TRUE(h == before);
    EXPECT_EQ(in.size(), int32_t(broken.size()));

    tls::server_hello s;
    s.suite = 0xC02F;
    const bytes short_hello = hex("0303") + random_11;
    view_t short_in(short_hello.data(), int32_t(short_hello.size()));
    EXPECT_FALSE(s.read(short_in));
    EXPECT_EQ(s.suite, 0xC02F);

    tls::ec_parameters e;
    e.named_curve = 24;
    // 4 is not a curve type the reader knows. Had it stored the bytes after it, named_curve would
    // be 23 instead of 24.
    const bytes type4 = hex("04 0017");
    EXPECT_EQ(read_left(e, type4), -1);
    EXPECT_EQ(e.named_curve, 24);
}

TEST(TlsFormats, ServerHelloAndItsExtensions)
{
    tls::server_hello s;
    s.server_version = tls::tls_1_2;
    std::memcpy(s.random.bytes, random_11.data(), 32);
    s.suite = 0xC02F;
    s.extensions.ec_point_formats = {0, 1, 2};
    const bytes body = hex("0303") + random_11 + hex("00 c02f 00  0008 000b 0004 03 000102");
    EXPECT_EQ(written(s), body);
    tls::server_hello back;
    ASSERT_EQ(read_left(back, body), 0);
    EXPECT_TRUE(back == s);

    // DTLS 1.0 on the wire is TLS 1.1 inside.
    tls::server_hello datagram;
    datagram.kind = tls::transport_kind::dtls;
    ASSERT_EQ(read_left(datagram, hex("feff") + random_11 + hex("00 c02f 00")), 0);
    EXPECT_EQ(datagram.server_version, tls::tls_1_1);

    struct row
    {
        const char* what;
        bytes extensions;
        bool reads;
    };
    // The outer lengths are right in all rows but the last, so each refusal comes from inside the
    // entry. In the second row the body has 7 bytes, but 2 of length and a list of 4 make 6. An
    // empty server_name is fine, while a list with an empty host is not. use_srtp needs its MKI
    // length byte even when there is no MKI.
    const row rows[] = {
        {"an empty server_name (the server's acknowledgement)", hex("0004 0000 0000"), true},
        {"a server_name list with a byte left over", hex("000b 0000 0007 0004 00 0001 61 ff"), false},
        {"a server_name list shorter than its body", hex("000a 0000 0006 0005 00 0001 61"), false},
        {"a server_name with an empty host", hex("0009 0000 0005 0003 00 0000"), false},
        {"an odd elliptic_curves length", hex("0009 000a 0005 0003 0017 00"), false},
        {"elliptic_curves with a byte after the list", hex("0009 000a 0005 0002 0017 00"), false},
        {"no ec_point_formats", hex("0005 000b 0001 00"), false},
        {"a signature pair cut", hex("0007 000d 0003 0001 04"), false},
        {"use_srtp without an MKI", hex("0008 000e 0004 0002 0001"), false},
        {"use_srtp with an MKI", hex("000b 000e 0007 0002 0001 02 abcd"), true},
        {"use_srtp with a byte after the MKI", hex("000a 000e 0006 0002 0001 00 ab"), false},
        {"an ALPN list of one byte", hex("0007 0010 0003 0001 00"), false},
        {"ALPN h2", hex("0009 0010 0005 0003 02 6832"), true},
        {"ALPN with a zero-length entry", hex("0009 0010 0005 0003 00 0161"), false},
        {"an unknown extension", hex("0006 ff01 0002 abcd"), true},
        {"an entry longer than the block", hex("0006 ff01 0003 abcd"), false},
    };
    for (const row& r : rows) {
        tls::server_hello h;
        const int left = read_left(h, hex("0303") + random_11 + hex("00 c02f 00") + r.extensions);
        EXPECT_EQ(left, r.reads ? 0 : -1) << r.what;
    }
}

TEST(TlsFormats, ExtensionsRepeatedReplaceOrAccumulate)
{
    tls::hello_extensions e;
    // 0x1D is 29: 8 + 5 + 8 + 4 + 4. A second curve list replaces the first, so 24 is left, while
    // unknown types are kept one by one, even with the same type.
    const bytes block = hex("001d  000a 0004 0002 0017  ff01 0001 aa  000a 0004 0002 0018  ff01 0000  ffff 0000");
    view_t in(block.data(), int32_t(block.size()));
    ASSERT_TRUE(e.read(in));
    EXPECT_EQ(in.size(), 0);
    ASSERT_EQ(e.named_curves.size(), 1);
    EXPECT_EQ(e.named_curves[0], 24);
    ASSERT_EQ(e.raw.size(), 3);
    EXPECT_EQ(e.raw[0].type, 0xFF01);
    EXPECT_EQ(e.raw[0].data.size(), 1);
    EXPECT_EQ(e.raw[2].type, 0xFFFF);
    // Written in the fixed order, the 0xFFFF entry left out.
    EXPECT_EQ(written(e), hex("0011  000a 0004 0002 0018  ff01 0001 aa  ff01 0000"));
    // The entries take 8 + 5 + 4 = 17 bytes, which is the 0x11 above, and the block length adds 2.
    EXPECT_EQ(e.size(), 19);

    // Reading from an empty range succeeds and clears what was there; it stands for a hello that
    // has no extensions.
    view_t empty;
    EXPECT_TRUE(e.read(empty));
    EXPECT_TRUE(e == tls::hello_extensions());
    EXPECT_EQ(e.size(), 0);
    EXPECT_TRUE(written(e).empty());
}

TEST(TlsFormats, ExtensionWritersFollowTheirConditions)
{
    tls::hello_extensions e;
    // The entry body is 7: 2 for the list length, 4 for two profiles and 1 for an MKI length of 0,
    // which is written although no MKI is set.
    e.srtp_protection_profiles = {0x0001, 0x0002};
    EXPECT_EQ(written(e), hex("000b") + hex("000e 0007 0004 0001 0002 00"));

    struct row
    {
        const char* what;
        void (*fill)(tls::hello_extensions&);
        bytes block;
        // What size() must give, the 2 bytes of the block length included; it is 0 when no entry
        // is written.
        int64_t size;
    };
    // The limits come from the width of the length fields: 256 point formats do not fit one byte,
    // and 32768 curves of two bytes each make 65536, one more than 16 bits can say. A host without
    // usable length still leaves its type byte in the list, so that block has 7 bytes and a size
    // of 9.
    const row rows[] = {
        {"an empty host contributes its type byte",
         [](tls::hello_extensions& x) {
             x.server_names.push_back(tls::server_name{0, {}});
         },
         hex("0007 0000 0003 0001 00"), 9},
        {"a host of 65536 bytes likewise",
         [](tls::hello_extensions& x) {
             tls::server_name n;
             n.host_name.resize(65536);
             x.server_names.push_back(std::move(n));
         },
         hex("0007 0000 0003 0001 00"), 9},
        {"ALPN skips empty and long names",
         [](tls::hello_extensions& x) {
             x.application_protocols.push_back({});
             x.application_protocols.push_back(qor::array<unsigned char>({'h', '2'}));
             qor::array<unsigned char> long_name;
             // One more than the length byte of a name can hold, so of the three names h2 alone is
             // written.
             long_name.resize(256);
             x.application_protocols.push_back(std::move(long_name));
         },
         hex("0009 0010 0005 0003 02 6832"), 11},
        {"ALPN with only unusable names is left out",
         [](tls::hello_extensions& x) { x.application_protocols.push_back({}); }, bytes(), 0},
        {"256 point formats are left out", [](tls::hello_extensions& x) { x.ec_point_formats.resize(256); }, bytes(),
         0},
        {"32768 curves are left out", [](tls::hello_extensions& x) { x.named_curves.resize(32768); }, bytes(), 0},
        {"signature pairs",
         [](tls::hello_extensions& x) {
             x.signature_algorithms = {{tls::hash_algorithm::sha256, tls::signature_algorithm::rsa},
                                       {tls::hash_algorithm::sha1, tls::signature_algorithm::ecdsa}};
         },
         hex("000a 000d 0006 0004 0401 0203"), 12},
        {"a block over 65535 bytes is left out",
         [](tls::hello_extensions& x) {
             x.raw.push_back(tls::raw_extension{0x1234, qor::secure_buffer()});
             // With its 4 bytes of type and length the entry makes 65536, one too many. write()
             // then gives nothing, yet size() still counts 65536 + 2, so a size above 65537 is the
             // sign of a block that cannot be sent.
             x.raw.back().data.resize(65532);
         },
         bytes(), 65538},
    };
    for (const row& r : rows) {
        tls::hello_extensions x;
        r.fill(x);
        EXPECT_EQ(written(x), r.block) << r.what;
        EXPECT_EQ(x.size(), r.size) << r.what;
    }
    tls::hello_extensions most;
    most.raw.push_back(tls::raw_extension{0x1234, qor::secure_buffer()});
    // The largest block that fits: 65531 + 4 is 65535, and the block length brings the output to
    // 65537. One byte more goes over.
    most.raw.back().data.resize(65531);
    EXPECT_EQ(written(most).size(), 65537u);
    most.raw.back().data.resize(65532);
    EXPECT_EQ(most.size(), 65538);
}

TEST(TlsFormats, HelloVerifyRequestKeepsTheWireVersion)
{
    tls::hello_verify_request h;
    // Unlike in ServerHello, FE FF stays dtls_1_0 and is not turned into TLS 1.1.
    ASSERT_EQ(read_left(h, hex("feff 03 abcdef")), 0);
    EXPECT_EQ(h.server_version, tls::dtls_1_0);
    EXPECT_EQ(of(h.cookie), hex("abcdef"));
    EXPECT_EQ(written(h), hex("feff 03 abcdef"));
    // This reader wants the whole body, so one byte too many fails just as a missing one does. The
    // cookie of the first read must survive both.
    EXPECT_EQ(read_left(h, hex("feff 03 abcdef 00")), -1);
    EXPECT_EQ(read_left(h, hex("feff 04 abcdef")), -1);
    EXPECT_EQ(of(h.cookie), hex("abcdef"));
    // An empty cookie is valid and replaces the old one.
    ASSERT_EQ(read_left(h, hex("fefd 00")), 0);
    EXPECT_EQ(h.server_version, tls::dtls_1_2);
    EXPECT_TRUE(h.cookie.empty());
}

TEST(TlsFormats, CertificateRequestHasItsPairsFromTls12On)
{
    tls::certificate_request r;
    r.certificate_types = {1, 64};
    r.signature_algorithms = {{tls::hash_algorithm::sha256, tls::signature_algorithm::rsa}};
    r.certificate_authorities.push_back(qor::array<unsigned char>({0x30, 0x00}));
    // The empty name is not written, so the authorities take 4 bytes: 2 of length and the name 30
    // 00.
    r.certificate_authorities.push_back({});
    r.version = tls::tls_1_1;
    EXPECT_EQ(written(r), hex("02 0140  0004 0002 3000"));
    r.version = tls::tls_1_2;
    const bytes body = hex("02 0140  0002 0401  0004 0002 3000");
    EXPECT_EQ(written(r), body);

    tls::certificate_request back;
    // The body does not say which version it belongs to, so the caller must set it before reading.
    back.version = tls::tls_1_2;
    ASSERT_EQ(read_left(back, body), 0);
    EXPECT_EQ(back.certificate_authorities.size(), 1);
    // The empty name never reached the bytes, so it has to go before the two can be equal.
    r.certificate_authorities.pop_back();
    EXPECT_TRUE(back == r);

    tls::certificate_request older;
    older.version = tls::tls_1_1;
    EXPECT_EQ(read_left(older, hex("02 0140  0004 0002 3000")), 0);
    // Read as TLS 1.1, the pair length 2 becomes the length of the authorities, and 04 01 a name
    // of 1025 bytes that is not there.
    EXPECT_EQ(read_left(older, body), -1);

    struct row
    {
        const char* what;
        bytes body;
        bool reads;
    };
    // The rows carry signature pairs and rely on the version a new certificate_request has. An
    // authorities field of length 0 is accepted; leaving the field out is not.
    const row rows[] = {
        {"no authorities", hex("01 01  0002 0401  0000"), true},
        {"no types", hex("00  0002 0401  0000"), false},
        {"no pairs", hex("01 01  0000  0000"), false},
        {"an odd pair length", hex("01 01  0003 040102  0000"), false},
        {"an empty name", hex("01 01  0002 0401  0002 0000"), false},
        {"a name cut short", hex("01 01  0002 0401  0004 0003 3000"), false},
        {"a byte left over", hex("01 01  0002 0401  0000 00"), false},
        {"no authorities field", hex("01 01  0002 0401"), false},
    };
    for (const row& x : rows) {
        tls::certificate_request c;
        EXPECT_EQ(read_left(c, x.body), x.reads ? 0 : -1) << x.what;
    }

    // Authorities over 65535 bytes in all leave the field out.
    tls::certificate_request big;
    big.version = tls::tls_1_1;
    big.certificate_types = {1};
    // Each name fits its own 16-bit length, but together they need 2 * (2 + 40000) = 80004 bytes.
    // The field then goes with its length, and the types alone remain.
    for (int i = 0; i < 2; ++i) {
        big.certificate_authorities.push_back({});
        big.certificate_authorities.back().resize(40000);
    }
    EXPECT_EQ(written(big), hex("01 01"));
}

TEST(TlsFormats, KeyExchangeParametersAndSignatures)
{
    tls::server_dh_params dh;
    dh.p = {0x17};
    dh.g = {0x02};
    dh.ys = {0x0A, 0x0B};
    const bytes dh_body = hex("0001 17 0001 02 0002 0a0b");
    EXPECT_EQ(written(dh), dh_body);
    tls::server_dh_params dh_back;
    // The parameters are followed by a signature in a ServerKeyExchange, so the reader stops after
    // them and leaves the rest.
    EXPECT_EQ(read_left(dh_back, dh_body + hex("ee")), 1);
    EXPECT_TRUE(dh_back == dh);
    EXPECT_EQ(read_left(dh_back, hex("0000 0001 02 0001 03")), -1) << "an empty p";

    tls::ec_parameters named;
    ASSERT_EQ(read_left(named, hex("03 0017 04")), 1);
    EXPECT_EQ(named.named_curve, 23);
    EXPECT_EQ(written(named), hex("03 0017"));
    EXPECT_EQ(read_left(named, hex("04 0017")), -1);
    EXPECT_EQ(read_left(named, hex("03 00")), -1);

    tls::ec_parameters prime;
    // The values here have one length byte each, not the two of the DH parameters: 02 03 04 is a
    // base of two bytes.
    const bytes prime_body = hex("01 01 17  01 01 01 02 02 0304 01 05 01 01");
    ASSERT_EQ(read_left(prime, prime_body), 0);
    EXPECT_EQ(prime.curve_type, tls::ec_parameters::explicit_prime);
    EXPECT_EQ(of(prime.base), hex("0304"));
    EXPECT_EQ(written(prime), prime_body);
    EXPECT_EQ(read_left(prime, hex("01 01 17  01 01 00 02 0304 01 05 01 01")), -1) << "an empty b";

    // After 00 A3 comes the basis: 01 is followed by one exponent, 02 by three. The remaining
    // values have the same form in both.
    for (const bytes& body : {hex("02 00a3 01 01 07  01 01 01 02 01 03 01 05 01 02"),
                              hex("02 00a3 02 01 03 01 06 01 07  01 01 01 02 01 03 01 05 01 02")}) {
        tls::ec_parameters binary;
        ASSERT_EQ(read_left(binary, body), 0);
        EXPECT_EQ(binary.m, 0xA3);
        EXPECT_EQ(written(binary), body);
    }
    tls::ec_parameters bad_basis;
    // A basis of 3 is refused although the values after it are well formed.
    EXPECT_EQ(read_left(bad_basis, hex("02 00a3 03 01 03  01 01 01 02 01 03 01 05 01 02")), -1);

    tls::server_ecdh_params ecdh;
    const bytes ecdh_body = hex("03 0017 03 04abcd");
    // 03 is the length of the point 04 AB CD. The two bytes left over are where a signature would
    // start.
    ASSERT_EQ(read_left(ecdh, ecdh_body + hex("0401")), 2);
    EXPECT_EQ(of(ecdh.public_point), hex("04abcd"));
    EXPECT_EQ(written(ecdh), ecdh_body);
    EXPECT_EQ(read_left(ecdh, hex("03 0017 00")), -1) << "an empty point";

    tls::signature s;
    // Up to TLS 1.1 a signature is its length and bytes; TLS 1.2 puts hash and algorithm before
    // them, so the version must be set before writing or reading.
    s.version = tls::tls_1_1;
    s.bytes = {0xAA, 0xBB};
    EXPECT_EQ(written(s), hex("0002 aabb"));
    s.version = tls::tls_1_2;
    s.hash = tls::hash_algorithm::sha256;
    s.algorithm = tls::signature_algorithm::ecdsa;
    EXPECT_EQ(written(s), hex("0403 0002 aabb"));
    s.bytes.clear();
    // A signature without bytes still has its length field.
    EXPECT_EQ(written(s), hex("0403 0000"));

    tls::signature back;
    EXPECT_EQ(read_left(back, hex("0401 0001 cc dd")), 1);
    EXPECT_EQ(back.hash, tls::hash_algorithm::sha256);
    EXPECT_EQ(back.algorithm, tls::signature_algorithm::rsa);
    const bytes trailing = hex("0401 0001 cc dd");
    view_t in(trailing.data(), int32_t(trailing.size()));
    // The bytes that read() accepts with one left over are refused here, and the view keeps its
    // six bytes.
    EXPECT_FALSE(back.read_whole(in));
    EXPECT_EQ(in.size(), 6);
    const bytes whole = hex("0001 cc");
    tls::signature older;
    older.version = tls::tls_1_0;
    view_t whole_in(whole.data(), int32_t(whole.size()));
    EXPECT_TRUE(older.read_whole(whole_in));
    EXPECT_EQ(of(older.bytes), hex("cc"));
    // Version 1.0 carries no hash on the wire, so the field keeps none.
    EXPECT_EQ(older.hash, tls::hash_algorithm::none);
}

TEST(TlsFormats, OptionalClientKeyExchangeVectors)
{
    struct row
    {
        bool wide;
        bytes input;
        bool reads;
        bytes value;
        int left;
    };
    // No input at all is a valid, absent vector, but a vector that is present must not have length
    // 0. wide chooses a length of two bytes or one.
    const row rows[] = {
        {true, {}, true, {}, 0},           {true, hex("0002 0102 ff"), true, hex("0102"), 1},
        {true, hex("0000"), false, {}, 2}, {true, hex("0003 0102"), false, {}, 4},
        {false, {}, true, {}, 0},          {false, hex("02 0102"), true, hex("0102"), 0},
        {false, hex("00"), false, {}, 1},  {false, hex("03 01"), false, {}, 2},
    };
    for (const row& r : rows) {
        // The 0xEE tells the outcomes apart: a successful read of nothing empties the array, while
        // a failed one leaves this byte and the whole input.
        qor::array<unsigned char> out = {0xEE};
        view_t in(r.input.data(), int32_t(r.input.size()));
        const bool reads = r.wide ? tls::read_optional_opaque16(out, in) : tls::read_optional_opaque8(out, in);
        EXPECT_EQ(reads, r.reads);
        EXPECT_EQ(in.size(), r.left);
        EXPECT_EQ(of(out), r.reads ? r.value : hex("ee"));
    }
}
} // namespace
