// Connection states: the key expansion, MAC-then-encrypt with RC4 and CBC, AES-GCM, DTLS sequence fields and
// the failures of received records, checked against protection computed here from the raw primitives.
#include "core/qor_exception.h"
#include "crypto/qor_aes.h"
#include "crypto/qor_hmac.h"
#include "crypto/qor_rc4.h"
#include "tls/qor_protocol_tls_record.h"

#include "qor_test_tls_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::bytes;
using qor::test::hex_bytes;
using qor::test::key_block;
using qor::test::plain_record;
using qor::test::suite_parameters;
using qor::test::to_array;
using qor::test::to_bytes;
using qor::test::view;
using ad = tls::alert_description;
using ct = tls::content_type;

// Level 2 is the fatal level of a TLS alert, so a comparison with this value checks both the level
// and the description.
constexpr tls::alert fatal(ad::value description)
{
    return tls::alert{2, uint8_t(description)};
}

// The left operand is taken by value and extended, so the caller's buffers stay unchanged and
// records can be written as chained sums in wire order.
bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte i is seed + 7 * i modulo 256, so pattern(4) is 1, 8, 15, 22. Because 7 is odd the values
// repeat only after 256 bytes, which makes a shifted or swapped cipher block show up in a
// comparison.
bytes pattern(size_t n, unsigned char seed = 1)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + 7 * i);
    return b;
}

// The five-byte TLS form, with the length big-endian: 16384 becomes 0x40 0x00. It serves as the
// wire header, as part of the MAC input and as the expected header of an opened record; only the
// length passed in differs.
bytes header(ct type, tls::protocol_version v, size_t length)
{
    return {uint8_t(type), v.major, v.minor, uint8_t(length >> 8), uint8_t(length)};
}

// The sequence number as the MAC takes it: eight bytes, most significant first, so 1 gives seven
// zero bytes and then 0x01.
bytes seq_bytes(uint64_t s)
{
    bytes b(8);
    for (int i = 0; i < 8; ++i)
        b[size_t(i)] = static_cast<unsigned char>(s >> (56 - 8 * i));
    return b;
}

// C is the digest computer, and its digest_size sets how many bytes of the MAC are returned: 16
// for MD5, 20 for SHA-1.
template <typename C>
bytes hmac(const bytes& key, const bytes& text)
{
    qor::hash::hmac<C> h(view(key));
    h.update(view(text));
    const auto mac = h.finish();
    return bytes(mac.data(), mac.data() + C::digest_size);
}

// CBC with AES over whole blocks from the IV; the IV ends as the last ciphertext block.
bytes aes_cbc_encrypt(const bytes& key, bytes& iv, bytes data)
{
    qor::aes_optimized2 aes;
    aes.set_encryption_key(view(key));
    // The length must be a multiple of 16, since a partial last block would be read and written
    // past the end of data.
    for (size_t i = 0; i < data.size(); i += 16) {
        for (size_t j = 0; j < 16; ++j)
            data[i + j] ^= iv[j];
        aes.encrypt_block_in_place(qor::array_ref<unsigned char>(data.data() + i, 16));
        // Writing the last ciphertext block back into the caller's IV lets a second call continue
        // the chain, as TLS 1.0 does from one record to the next.
        std::memcpy(iv.data(), data.data() + i, 16);
    }
    return data;
}

// Unlike the encrypting helper this leaves the IV untouched, so each call decrypts one record on
// its own. Padding and MAC stay at the end of the result.
bytes aes_cbc_decrypt(const bytes& key, const bytes& iv, bytes data)
{
    qor::aes_optimized2 aes;
    aes.set_decryption_key(view(key));
    bytes previous = iv;
    for (size_t i = 0; i < data.size(); i += 16) {
        // The ciphertext block is copied before it is decrypted in place, because the next block
        // has to be XORed with it.
        const bytes block(data.begin() + long(i), data.begin() + long(i) + 16);
        aes.decrypt_block_in_place(qor::array_ref<unsigned char>(data.data() + i, 16));
        for (size_t j = 0; j < 16; ++j)
            data[i + j] ^= previous[j];
        previous = block;
    }
    return data;
}

// Adds between 1 and block bytes, each holding the count minus one, so the last byte doubles as
// the padding length. For 50 bytes and a block of 16, n is 14 and fourteen bytes of 13 are added;
// for 32 bytes, n is 16 and a whole block of 15s is added.
bytes padded(bytes data, size_t block)
{
    const size_t n = block - data.size() % block;
    data.insert(data.end(), n, static_cast<unsigned char>(n - 1));
    return data;
}

// Both ends of one connection, built from equal parameters. Only the role differs, and it decides
// which half of the key block a state writes with and which it reads with.
struct state_pair
{
    tls::connection_state client;
    tls::connection_state server;

    state_pair(tls::cipher_suite suite, tls::protocol_version version, tls::transport_kind kind, uint32_t epoch = 0)
        : client(tls::role::client, kind, version, epoch, suite_parameters(suite, version)),
          server(tls::role::server, kind, version, epoch, suite_parameters(suite, version))
    {
    }
};

// Advances the state's write sequence, so calls have to follow the order in which the records are
// to be opened over TLS. EXPECT is used because gtest's ASSERT macros cannot return from a
// function with a result.
bytes protect(tls::connection_state& state, ct type, tls::protocol_version wire, const bytes& fragment)
{
    qor::array<unsigned char> record = plain_record(type, wire, fragment);
    EXPECT_EQ(state.protect(record), tls::no_alert);
    return to_bytes(record);
}

// Works on a copy of the wire bytes, so a test can present the same record again. Every failure
// that passes through here is also checked to leave the record empty, so no unverified plaintext
// reaches the caller.
tls::alert unprotect(tls::connection_state& state, const bytes& wire, bytes* out = nullptr)
{
    qor::array<unsigned char> record = to_array(wire);
    const tls::alert a = state.unprotect(record);
    if (out != nullptr)
        *out = to_bytes(record);
    if (a != tls::no_alert) {
        EXPECT_TRUE(record.empty());
    }
    return a;
}

TEST(TlsRecordProtection, EverySuiteOpensWhatTheOtherRoleProtectsAndRefusesATamperedRecord)
{
    struct row
    {
        tls::cipher_suite suite;
        tls::protocol_version version;
        tls::transport_kind kind;
    };
    const auto tls_kind = tls::transport_kind::tls;
    const auto dtls_kind = tls::transport_kind::dtls;
    std::vector<row> rows;
    const std::vector<tls::cipher_suite> suites = {0x0004, 0x0005, 0x000A, 0x002F, 0x0035,
                                                   0x003C, 0x003D, 0x009C, 0x009D, 0xC028};
    // Ten suites at three versions give 30 TLS rows. The eight suites that are not RC4 add a DTLS
    // row at 1.1 and at 1.2, 16 more, and the null suite adds two, for 48 in all.
    for (tls::cipher_suite suite : suites)
        for (tls::protocol_version v : {tls::tls_1_0, tls::tls_1_1, tls::tls_1_2}) {
            rows.push_back({suite, v, tls_kind});
            // RC4 keeps one running keystream, so a lost or reordered datagram would put the
            // reader out of step; DTLS therefore excludes stream ciphers. It also has no
            // counterpart of TLS 1.0.
            const bool stream_cipher = suite == 0x0004 || suite == 0x0005;
            if (!stream_cipher && v != tls::tls_1_0)
                rows.push_back({suite, v, dtls_kind});
        }
    rows.push_back({0x0000, tls::tls_1_2, tls_kind});
    rows.push_back({0x0000, tls::tls_1_2, dtls_kind});
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.suite << " " << int(r.version.minor) << " " << int(r.kind));
        // One pair serves all lengths and both directions of a row, so sequence numbers, keystream
        // and CBC chaining run on from record to record instead of starting fresh.
        state_pair states(r.suite, r.version, r.kind);
        const bool dtls = r.kind == dtls_kind;
        // The states are built with the TLS version, while the record carries the DTLS one: 1.1
        // travels as DTLS 1.0, and 1.2 as DTLS 1.2.
        const tls::protocol_version wire =
            dtls ? (r.version == tls::tls_1_1 ? tls::dtls_1_0 : tls::dtls_1_2) : r.version;
        // The lengths cover an empty fragment, both sides of the 16-byte block boundary, and
        // 16384, the largest plaintext fragment TLS allows.
        for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(100), size_t(16384)}) {
            const bytes fragment = pattern(length, uint8_t(length));
            for (int direction = 0; direction < 2; ++direction) {
                tls::connection_state& from = direction == 0 ? states.client : states.server;
                tls::connection_state& to = direction == 0 ? states.server : states.client;
                const bytes sent = protect(from, ct::application_data, wire, fragment);
                ASSERT_GE(sent.size(), dtls ? 13u : 5u);
                // A DTLS header holds two bytes of epoch and six of sequence number between
                // version and length, hence 13 bytes instead of 5. In both forms the length is the
                // last two bytes.
                const size_t head = dtls ? 13 : 5;
                EXPECT_EQ(size_t(sent[head - 2]) << 8 | sent[head - 1], sent.size() - head);
                bytes opened;
                ASSERT_EQ(unprotect(to, sent, &opened), tls::no_alert);
                // An opened record has the five-byte header even for DTLS: epoch and sequence are
                // gone, the wire version stays and the length is that of the plaintext.
                EXPECT_EQ(opened, header(ct::application_data, wire, length) + fragment);
                // The null suite has no MAC, so a changed byte would be accepted.
                if (r.suite == 0x0000)
                    continue;
                // The last byte and the first protected byte, each flipped in a fresh copy.
                for (size_t at : {sent.size() - 1, head}) {
                    // Each tampered record uses up a sequence number at the sender. Over TLS the
                    // next good record can open only if the reader's sequence advances on the
                    // failure as well.
                    bytes tampered = protect(from, ct::application_data, wire, fragment);
                    tampered[at] ^= 0x01;
                    EXPECT_EQ(unprotect(to, tampered), fatal(ad::bad_record_mac)) << at;
                }
            }
        }
    }
}

TEST(TlsRecordProtection, KeysAreDrawnInTheRfcOrderForEitherRole)
{
    // RC4 with MD5 is deterministic: the client's record is RC4(client key) over fragment and HMAC(client MAC
    // key); the server's uses the server's keys.
    const tls::security_parameters p = suite_parameters(0x0004, tls::tls_1_0);
    // The three sizes are those of the MAC key, the cipher key and the IV; a stream cipher takes
    // no IV from the key block.
    const key_block keys(p, 16, 16, 0);
    const bytes fragment = pattern(40);
    for (tls::role role : {tls::role::client, tls::role::server}) {
        const bool client = role == tls::role::client;
        tls::connection_state state(role, tls::transport_kind::tls, tls::tls_1_0, 0, p);
        bytes expected_stream;
        {
            // The cipher is created outside the record loop because the keystream is not reset
            // between records. Each body is 40 + 16 = 56 bytes, so the second record starts at
            // keystream byte 56.
            qor::rc4 rc4;
            rc4.set_key(view(client ? keys.client_key : keys.server_key));
            for (int record = 0; record < 2; ++record) {
                // The header inside the MAC holds the plaintext length, 40, while the one on the
                // wire holds the protected length, 56.
                const bytes h = header(ct::handshake, tls::tls_1_0, fragment.size());
                bytes body =
                    fragment + hmac<qor::hash::md5::computer_optimized>(client ? keys.client_mac : keys.server_mac,
                                                                        seq_bytes(uint64_t(record)) + h + fragment);
                rc4.crypt(qor::array_ref<unsigned char>(body.data(), int32_t(body.size())));
                EXPECT_EQ(protect(state, ct::handshake, tls::tls_1_0, fragment),
                          header(ct::handshake, tls::tls_1_0, body.size()) + body)
                    << int(role) << " record " << record;
            }
        }
    }
}

TEST(TlsRecordProtection, CbcChainsAcrossRecordsAtTls10AndTakesAFreshIvLater)
{
    const tls::security_parameters p = suite_parameters(0x002F, tls::tls_1_0);
    const key_block keys(p, 20, 16, 16);
    tls::connection_state state(tls::role::client, tls::transport_kind::tls, tls::tls_1_0, 0, p);
    // Only the first record uses the IV from the key block; aes_cbc_encrypt then replaces it with
    // the last ciphertext block for the second.
    bytes iv = keys.client_iv;
    for (int record = 0; record < 2; ++record) {
        const bytes fragment = pattern(30, uint8_t(record));
        const bytes h = header(ct::application_data, tls::tls_1_0, fragment.size());
        const bytes body =
            aes_cbc_encrypt(keys.client_key, iv,
                            padded(fragment + hmac<qor::hash::sha1::computer_optimized>(
                                                  keys.client_mac, seq_bytes(uint64_t(record)) + h + fragment),
                                   16));
        EXPECT_EQ(protect(state, ct::application_data, tls::tls_1_0, fragment),
                  header(ct::application_data, tls::tls_1_0, body.size()) + body)
            << "record " << record;
    }

    // TLS 1.1: each record starts with its own IV, so equal records differ, and each opens from its own IV.
    const tls::security_parameters p11 = suite_parameters(0x002F, tls::tls_1_1);
    const key_block keys11(p11, 20, 16, 16);
    tls::connection_state state11(tls::role::client, tls::transport_kind::tls, tls::tls_1_1, 0, p11);
    const bytes fragment = pattern(30);
    const bytes first = protect(state11, ct::application_data, tls::tls_1_1, fragment);
    const bytes second = protect(state11, ct::application_data, tls::tls_1_1, fragment);
    // Header, explicit IV, then ciphertext: 30 bytes of fragment and 20 of MAC are padded from 50
    // to 64.
    ASSERT_EQ(first.size(), 5u + 16 + 64);
    EXPECT_NE(bytes(first.begin() + 5, first.begin() + 21), bytes(second.begin() + 5, second.begin() + 21));
    for (const bytes* r : {&first, &second}) {
        const bytes explicit_iv(r->begin() + 5, r->begin() + 21);
        // Decrypts with the client's write key and the IV found in the record, without any state
        // kept from the record before.
        const bytes plain = aes_cbc_decrypt(keys11.client_key, explicit_iv, bytes(r->begin() + 21, r->end()));
        EXPECT_EQ(bytes(plain.begin(), plain.begin() + 30), fragment);
    }
}

TEST(TlsRecordProtection, AFullBlockGetsSixteenBytesOfPaddingValueFifteen)
{
    // 12 bytes of fragment and 20 of MAC fill two blocks.
    const tls::security_parameters p = suite_parameters(0x002F, tls::tls_1_0);
    const key_block keys(p, 20, 16, 16);
    tls::connection_state state(tls::role::client, tls::transport_kind::tls, tls::tls_1_0, 0, p);
    const bytes sent = protect(state, ct::application_data, tls::tls_1_0, pattern(12));
    ASSERT_EQ(sent.size(), 5u + 48);
    // As the first record of the connection it is chained from the key block's IV, so that IV
    // decrypts it.
    const bytes plain = aes_cbc_decrypt(keys.client_key, keys.client_iv, bytes(sent.begin() + 5, sent.end()));
    EXPECT_EQ(bytes(plain.end() - 16, plain.end()), bytes(16, 15));
}

// A TLS 1.0 AES-128-CBC-SHA record that the server opens, built here with any plaintext and padding.
struct cbc_forger
{
    // Members are initialised in declaration order, and both keys and server read p, so p has to
    // stay first.
    tls::security_parameters p = suite_parameters(0x002F, tls::tls_1_0);
    key_block keys{p, 20, 16, 16};
    tls::connection_state server{tls::role::server, tls::transport_kind::tls, tls::tls_1_0, 0, p};

    // The sequence number is fixed at 0, so the MAC is right only for the first record a server
    // reads.
    bytes mac(const bytes& fragment) const
    {
        return hmac<qor::hash::sha1::computer_optimized>(
            keys.client_mac, seq_bytes(0) + header(ct::application_data, tls::tls_1_0, fragment.size()) + fragment);
    }
    // The plaintext must already contain MAC and padding and fill whole blocks. The IV is a local
    // copy, so every forged record starts from the key block's IV, as a new server expects.
    bytes record(const bytes& plaintext) const
    {
        bytes iv = keys.client_iv;
        const bytes body = aes_cbc_encrypt(keys.client_key, iv, plaintext);
        return header(ct::application_data, tls::tls_1_0, body.size()) + body;
    }
};

TEST(TlsRecordProtection, EveryCbcPaddingAndLengthFailureIsBadRecordMac)
{
    cbc_forger f;
    const bytes fragment = pattern(11);
    struct row
    {
        const char* what;
        bytes plaintext;
        tls::alert expected;
    };
    // 11 + 20 + 17 makes 48 bytes, and 17 bytes of 16 are valid padding. Changing the third byte
    // from the end leaves the length byte and the MAC right, so only a check of every padding byte
    // can reject the record.
    bytes bad_padding = fragment + f.mac(fragment) + bytes(17, 16);
    bad_padding[bad_padding.size() - 3] = 3;
    bytes long_padding = fragment + f.mac(fragment) + bytes(33, 32);
    // The fragment changes after its MAC was computed, while the padding stays valid, so this row
    // fails on the MAC alone.
    long_padding[0] ^= 1;
    // With 31 bytes of fragment and MAC, padding values 0, 16 and so on up to 240 fill whole
    // blocks; the next, 256, does not fit in a byte. A final 255 claims 256 bytes in a 32-byte
    // text, and stripping 16 of 32 bytes leaves 16, too few for a 20-byte MAC. The single alert
    // does not reveal which check failed.
    const row rows[] = {
        {"good", fragment + f.mac(fragment) + bytes(1, 0), tls::no_alert},
        {"good, longest padding", fragment + f.mac(fragment) + bytes(241, 240), tls::no_alert},
        {"a padding byte differs, MAC over the shortened text right", bad_padding, fatal(ad::bad_record_mac)},
        {"padding longer than the ciphertext", bytes(31, 0) + bytes(1, 255), fatal(ad::bad_record_mac)},
        {"32 bytes ending in 255", bytes(32, 255), fatal(ad::bad_record_mac)},
        {"good padding, no room for the MAC", bytes(16, 0) + bytes(16, 15), fatal(ad::bad_record_mac)},
        {"good padding, bad MAC", long_padding, fatal(ad::bad_record_mac)},
    };
    for (const row& r : rows) {
        ASSERT_EQ(r.plaintext.size() % 16, 0u) << r.what;
        // A fresh state each time: the sequence number and the chaining start over.
        cbc_forger fresh;
        bytes opened;
        EXPECT_EQ(unprotect(fresh.server, fresh.record(r.plaintext), &opened), r.expected) << r.what;
        if (r.expected == tls::no_alert) {
            EXPECT_EQ(opened, header(ct::application_data, tls::tls_1_0, fragment.size()) + fragment) << r.what;
        }
    }

    // Public lengths stay decode_error.
    const tls::security_parameters p11 = suite_parameters(0x002F, tls::tls_1_1);
    tls::connection_state server11(tls::role::server, tls::transport_kind::tls, tls::tls_1_1, 0, p11);
    struct shape
    {
        const char* what;
        size_t body;
    };
    // TLS 1.1 needs a 16-byte IV and then at least one whole block. The third shape has 40 bytes
    // after the IV, which is two and a half blocks.
    for (const shape& s : {shape{"empty", 0}, shape{"IV only", 16}, shape{"not whole blocks", 16 + 40},
                           shape{"shorter than the IV", 10}}) {
        EXPECT_EQ(unprotect(server11, header(ct::application_data, tls::tls_1_1, s.body) + bytes(s.body, 0)),
                  fatal(ad::decode_error))
            << s.what;
    }
    // A length field that does not match the record.
    EXPECT_EQ(unprotect(server11, header(ct::application_data, tls::tls_1_1, 48) + bytes(32, 0)),
              fatal(ad::decode_error));
}

TEST(TlsRecordProtection, GcmCarriesCountingExplicitNoncesAndRefusesShortOrForgedRecords)
{
    state_pair states(0x009C, tls::tls_1_2, tls::transport_kind::tls);
    const bytes first = protect(states.client, ct::application_data, tls::tls_1_2, pattern(20));
    const bytes second = protect(states.client, ct::application_data, tls::tls_1_2, pattern(20));
    // The explicit nonce starts at 1 although the sequence number starts at 0, so the two must not
    // be taken for the same counter.
    EXPECT_EQ(bytes(first.begin() + 5, first.begin() + 13), hex_bytes("0000000000000001"));
    EXPECT_EQ(bytes(second.begin() + 5, second.begin() + 13), hex_bytes("0000000000000002"));
    // Header, 8-byte explicit nonce, ciphertext as long as the plaintext, and a 16-byte tag; GCM
    // adds no padding.
    EXPECT_EQ(first.size(), 5u + 8 + 20 + 16);
    EXPECT_EQ(unprotect(states.server, first), tls::no_alert);
    EXPECT_EQ(unprotect(states.server, second), tls::no_alert);
    // A record out of turn: its additional data names sequence number 0, the reader expects 2.
    EXPECT_EQ(unprotect(states.server, first), fatal(ad::bad_record_mac));

    const tls::protocol_version v = tls::tls_1_2;
    // Seven bytes cannot hold the nonce, and 23 is one short of nonce plus tag, 8 + 16 = 24, the
    // size of an empty protected fragment. Both are refused for their length, not for their tag.
    EXPECT_EQ(unprotect(states.server, header(ct::application_data, v, 7) + bytes(7, 0)), fatal(ad::decode_error));
    EXPECT_EQ(unprotect(states.server, header(ct::application_data, v, 23) + bytes(23, 0)), fatal(ad::decode_error));
}

TEST(TlsRecordProtection, DtlsRecordsCarryEpochAndSequenceAndStayInTheirEpoch)
{
    state_pair epoch1(0x002F, tls::tls_1_2, tls::transport_kind::dtls, 1);
    const bytes first = protect(epoch1.client, ct::handshake, tls::dtls_1_2, pattern(12));
    // Bytes 3 to 10 are the epoch in two bytes and the sequence number in six, so epoch 1 and
    // number 0 read 0001 and then zeros.
    EXPECT_EQ(bytes(first.begin() + 3, first.begin() + 11), hex_bytes("0001000000000000"));
    const bytes second = protect(epoch1.client, ct::handshake, tls::dtls_1_2, pattern(12));
    EXPECT_EQ(bytes(second.begin() + 3, second.begin() + 11), hex_bytes("0001000000000001"));

    // Out of order and repeated records open alike: there is no replay check here.
    EXPECT_EQ(unprotect(epoch1.server, second), tls::no_alert);
    // The reader takes the number from the record header instead of its own count, which is why an
    // earlier record still authenticates after a later one.
    EXPECT_EQ(unprotect(epoch1.server, first), tls::no_alert);
    EXPECT_EQ(unprotect(epoch1.server, first), tls::no_alert);

    state_pair epoch0(0x002F, tls::tls_1_2, tls::transport_kind::dtls, 0);
    // A record given to a state of another epoch reports internal_error, not bad_record_mac:
    // choosing the state that matches the epoch is the caller's part.
    EXPECT_EQ(unprotect(epoch0.server, first), fatal(ad::internal_error));
    bytes short_length = first;
    // Byte 12 is the low byte of the length. The body is a 16-byte IV and 48 bytes of ciphertext,
    // so 64 becomes 65 and no longer matches the bytes present.
    short_length[12] ^= 1;
    EXPECT_EQ(unprotect(epoch1.server, short_length), fatal(ad::decode_error));
}

TEST(TlsRecordProtection, ASequenceNumberAtItsMaximumLetsThatRecordThroughThenFails)
{
    struct row
    {
        tls::transport_kind kind;
        uint64_t maximum;
    };
    // TLS counts in 64 bits, while DTLS has only the 48 bits left beside the epoch, so the last
    // usable numbers differ.
    for (const row& r :
         {row{tls::transport_kind::tls, ~uint64_t(0)}, row{tls::transport_kind::dtls, (uint64_t(1) << 48) - 1}}) {
        const bool dtls = r.kind == tls::transport_kind::dtls;
        const tls::protocol_version wire = dtls ? tls::dtls_1_2 : tls::tls_1_2;
        state_pair states(0x009C, tls::tls_1_2, r.kind);
        // The first argument moves the write sequence and the second the read sequence, so the
        // client's next record and the server's next expected record both use the maximum.
        states.client.skip_to(r.maximum, 0);
        states.server.skip_to(0, r.maximum);
        const bytes last = protect(states.client, ct::application_data, wire, pattern(3));
        // Calls the state directly, since the protect helper expects success. The number must not
        // wrap to 0, which would reuse a GCM nonce under the same key, so the state fails and
        // empties the record.
        qor::array<unsigned char> record = plain_record(ct::application_data, wire, pattern(3));
        EXPECT_EQ(states.client.protect(record), fatal(ad::internal_error));
        EXPECT_TRUE(record.empty());
        if (dtls) {
            EXPECT_EQ(bytes(last.begin() + 3, last.begin() + 11), hex_bytes("0000FFFFFFFFFFFF"));
            // DTLS reads the number from the record, so opening the last one works without a count
            // of the reader's own.
            EXPECT_EQ(unprotect(states.server, last), tls::no_alert);
        } else {
            EXPECT_EQ(unprotect(states.server, last), tls::no_alert);
            // The TLS reader has no number left for another record, so it reports internal_error
            // where a mere repeat would give bad_record_mac.
            EXPECT_EQ(unprotect(states.server, last), fatal(ad::internal_error));
        }
    }
}

TEST(TlsRecordProtection, TheNullSuiteOnlyRewritesTheLengthAndUnknownCiphersRaise)
{
    state_pair states(0x0000, tls::tls_1_0, tls::transport_kind::tls);
    const bytes fragment = pattern(9);
    EXPECT_EQ(protect(states.client, ct::alert, tls::tls_1_0, fragment), header(ct::alert, tls::tls_1_0, 9) + fragment);

    tls::security_parameters p = suite_parameters(0x002F, tls::tls_1_2);
    for (int cipher : {0, 8}) {
        // Only the cipher is changed in otherwise valid parameters, so the exception can be put
        // down to it.
        p.bulk_cipher = tls::bulk_cipher_algorithm(cipher);
        // If the constructor does not throw, this text stays and the comparison fails with a
        // readable message.
        std::string text = "no exception";
        try {
            tls::connection_state state(tls::role::client, tls::transport_kind::tls, tls::tls_1_2, 0, p);
        } catch (const qor::general_exception& e) {
            text.assign(e.message().data(), size_t(e.message().size()));
        }
        EXPECT_EQ(text, "Unsupported TLS cipher algorithm") << cipher;
    }
}
} // namespace
