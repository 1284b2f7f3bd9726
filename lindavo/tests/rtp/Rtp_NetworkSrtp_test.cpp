/*
 * Checks NetworkSrtp, which protects and unprotects RTP and RTCP packets, against published
 * vectors, against libsrtp2 and against a second NetworkSrtp. The helpers build plain packets and
 * two fixed sets of master keys from a byte pattern; keySet hands the keys to NetworkSrtp and
 * LibSrtp::keyAndSalt hands the same bytes to libsrtp2, so the two sides agree without a key
 * exchange. A plain packet goes through one side's protect and the other side's unprotect and has
 * to come back unchanged. Both sides carry packet counters and replay state from call to call, so
 * the order of packets inside a test matters, and a test that needs a clean start creates new
 * objects.
 */
#include "qor_test_repository.h"
#include "rtp/Rtp_NetworkSrtp.h"

#include "Rtp_TestLibSrtp.h"
#include "qor_cipher_test_support.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using qor::srtp::crypto_suite;
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using Rtp::Private::NetworkSrtp;
using Rtp::Private::SrtpKeySet;

namespace
{
// Reads lines of the form "name = hex" into a map from name to bytes. A file that cannot be opened
// gives an empty map, not an error here; it shows up when vector() looks for the first name.
std::map<std::string, byte_vector> loadVectors()
{
    std::map<std::string, byte_vector> out;
    std::ifstream file(std::string(qor::test::repository_root()) + "/lindavo/tests/data/srtp/vectors.txt");
    std::string line;
    while (std::getline(file, line)) {
        const size_t eq = line.find(" = ");
        // Blank lines, lines starting with # and lines without the separator are skipped. The
        // separator includes its spaces, so "a=00" is not taken as an entry.
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // The separator is three characters long, hence eq + 3: for "b2.x = 0a0b" eq is 4, the
        // name is "b2.x" and the hex starts at 7. A name that occurs twice keeps its last value.
        out[line.substr(0, eq)] = bytes_from_hex(line.substr(eq + 3));
    }
    return out;
}

// Returns a reference into the map, so the map has to outlive it; the tests hold theirs in a local
// for the whole test. Throwing on an unknown name keeps a misspelt or absent vector from being
// compared as empty bytes.
const byte_vector& vector(const std::map<std::string, byte_vector>& vectors, const std::string& name)
{
    const auto found = vectors.find(name);
    if (found == vectors.end())
        throw std::runtime_error("missing vector " + name);
    return found->second;
}

// Makes a separate copy, because the protect and unprotect calls rewrite and resize the array they
// are given while the tests still need the original to compare with.
qor::array<unsigned char> toArray(const byte_vector& bytes)
{
    qor::array<unsigned char> out;
    out.append(qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size())));
    return out;
}

byte_vector toVector(const qor::array<unsigned char>& bytes)
{
    return byte_vector(bytes.begin(), bytes.end());
}

// Passes on the vector's own pointer and length. Callers use the result while the vector is alive,
// at the latest within the same full expression when the vector is a temporary.
qor::array_const_ref<unsigned char> view(const byte_vector& bytes)
{
    return qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()));
}

// Byte k is seed + 7k modulo 256, so seed 0x11 gives 0x11, 0x18, 0x1f and so on. The same seed and
// size give the same bytes anywhere, which lets keySet and LibSrtp::keyAndSalt build matching keys
// independently. As 7 is odd, the values repeat only after 256 bytes.
byte_vector pattern(size_t size, unsigned char seed)
{
    byte_vector out(size);
    for (size_t k = 0; k < size; ++k)
        out[k] = static_cast<unsigned char>(seed + k * 7);
    return out;
}

// Builds a fixed 12-byte header (version 2, no CSRCs, no extension, payload type 0, timestamp
// 0x1000) followed by the payload. The other helpers rely on those 12 bytes: they read the
// sequence number at 2, the SSRC at 8 and take the payload from 12.
byte_vector rtpPacket(uint16_t seq, uint32_t ssrc, size_t payloadSize)
{
    byte_vector packet = {0x80,
                          0x00,
                          static_cast<unsigned char>(seq >> 8),
                          static_cast<unsigned char>(seq),
                          0x00,
                          0x00,
                          0x10,
                          0x00,
                          static_cast<unsigned char>(ssrc >> 24),
                          static_cast<unsigned char>(ssrc >> 16),
                          static_cast<unsigned char>(ssrc >> 8),
                          static_cast<unsigned char>(ssrc)};
    // Seeding with the low byte of the sequence number gives neighbouring packets different
    // payloads, so a packet decrypted in place of another would not compare equal.
    const byte_vector payload = pattern(payloadSize, static_cast<unsigned char>(seq));
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// A receiver report with no blocks: the smallest compound.
byte_vector receiverReport(uint32_t ssrc)
{
    // The RTCP length field counts 32-bit words less one: these 8 bytes are two words, so it is 1.
    // The SSRC sits at bytes 4 to 7, where ourUnprotectRtcp reads it.
    return {0x80,
            201,
            0x00,
            0x01,
            static_cast<unsigned char>(ssrc >> 24),
            static_cast<unsigned char>(ssrc >> 16),
            static_cast<unsigned char>(ssrc >> 8),
            static_cast<unsigned char>(ssrc)};
}

// A compound of two packets, 44 bytes in all, so that the encrypted part spans more than the first
// packet. Both packets carry the same SSRC.
byte_vector senderReportWithSdes(uint32_t ssrc)
{
    // Length 6 means seven words, 28 bytes: this 4-byte start, the SSRC and the 20 bytes of sender
    // information, which are a mere pattern.
    byte_vector packet = {0x80, 200, 0x00, 0x06};
    for (int k = 0; k < 4; ++k)
        packet.push_back(static_cast<unsigned char>(ssrc >> (24 - 8 * k)));
    const byte_vector rest = pattern(20, 3);
    packet.insert(packet.end(), rest.begin(), rest.end());
    // One chunk with a CNAME item of length 3, "abc". The zeros end the item list and pad it to a
    // whole word, giving 16 bytes or four words, hence length 3.
    const byte_vector sdes = {0x81, 202, 0x00, 0x03, packet[4], packet[5], packet[6], packet[7],
                              1,    3,   'a',  'b',  'c',       0,         0,         0};
    packet.insert(packet.end(), sdes.begin(), sdes.end());
    return packet;
}

// One row per suite: how libsrtp2 is configured for it and the lengths the helpers and size checks
// need.
struct Suite
{
    crypto_suite suite;
    // Fills libsrtp's policy for RTP. ReadsShortTagSrtcpFromLibSrtp also uses it for SRTCP, to
    // make libsrtp send the short tag there.
    void (*rtp)(srtp_crypto_policy_t*);
    // libsrtp's policy for the 80-bit SRTCP tag that both HMAC suites send.
    void (*rtcp)(srtp_crypto_policy_t*);
    // Lengths are in bytes. The key and salt lengths size the master keys for both sides; a
    // 16-byte key with a 14-byte salt becomes 30 bytes of keying material for libsrtp.
    int32_t keyLength;
    int32_t saltLength;
    // Bytes the tag adds to an RTP packet: 10 for the 80-bit tag, 4 for the 32-bit one, 16 for
    // GCM. SRTCP from our side carries 10 even where this is 4.
    int32_t rtpTag;
};

// Tests pick rows by position, so the order is fixed: 0 and 1 are AES-CM 128 with the 80-bit and
// the 32-bit tag, 6 and 7 are GCM with 128-bit and 256-bit keys. A row inserted before these
// shifts what those tests cover.
const Suite suites[] = {
    {crypto_suite::aes_cm_128_hmac_sha1_80, srtp_crypto_policy_set_rtp_default, srtp_crypto_policy_set_rtp_default, 16,
     14, 10},
    {crypto_suite::aes_cm_128_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32,
     srtp_crypto_policy_set_rtp_default, 16, 14, 4},
    {crypto_suite::aes_192_cm_hmac_sha1_80, srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80,
     srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80, 24, 14, 10},
    {crypto_suite::aes_192_cm_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_192_hmac_sha1_32,
     srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80, 24, 14, 4},
    {crypto_suite::aes_256_cm_hmac_sha1_80, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80,
     srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80, 32, 14, 10},
    {crypto_suite::aes_256_cm_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32,
     srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80, 32, 14, 4},
    {crypto_suite::aead_aes_128_gcm, srtp_crypto_policy_set_aes_gcm_128_16_auth,
     srtp_crypto_policy_set_aes_gcm_128_16_auth, 16, 12, 16},
    {crypto_suite::aead_aes_256_gcm, srtp_crypto_policy_set_aes_gcm_256_16_auth,
     srtp_crypto_policy_set_aes_gcm_256_16_auth, 32, 12, 16},
};

// False for the 192-bit suite with the 32-bit tag as well: the callers use this to choose what to
// exchange with libsrtp, and libSrtpAgrees rules the 192-bit suites out of that.
bool isHmac32(crypto_suite suite)
{
    return suite == crypto_suite::aes_cm_128_hmac_sha1_32 || suite == crypto_suite::aes_256_cm_hmac_sha1_32;
}

// libsrtp2 2.5 derives other session keys for AES-192 than RFC 6188 publishes (our derivation meets the RFC's
// vectors), so the 192-bit suites are checked against those vectors and each other only.
bool libSrtpAgrees(crypto_suite suite)
{
    return suite != crypto_suite::aes_192_cm_hmac_sha1_80 && suite != crypto_suite::aes_192_cm_hmac_sha1_32;
}

// Our keys for one side; the peer's are the same keys with the directions swapped.
SrtpKeySet keySet(const Suite& suite, bool swapped, const byte_vector& mki = {})
{
    SrtpKeySet keys;
    keys.suite = suite.suite;
    qor::srtp::make_policy(suite.suite, keys.policy);
    // The seeds have to stay equal to those in LibSrtp::keyAndSalt, or the two sides hold
    // different keys and authentication fails. Different seeds for a and b make a mix-up of the
    // directions show.
    const byte_vector a = pattern(size_t(suite.keyLength), 0x11), b = pattern(size_t(suite.keyLength), 0x55);
    const byte_vector sa = pattern(size_t(suite.saltLength), 0x21), sb = pattern(size_t(suite.saltLength), 0x65);
    // Unswapped, we send with a and receive with b; swapped, the other way round. A key set and
    // its swapped twin therefore decrypt each other's packets.
    keys.masterKey.assign(view(swapped ? b : a));
    keys.masterSalt.assign(view(swapped ? sb : sa));
    keys.receiveMasterKey.assign(view(swapped ? a : b));
    keys.receiveMasterSalt.assign(view(swapped ? sa : sb));
    // With the default empty mki this appends nothing, and the packets carry no MKI.
    keys.mki.append(view(mki));
    return keys;
}

// libsrtp2 keyed with one direction of keySet: what we send (ours) or what the peer sends.
struct LibSrtp : rtp_test::LibSrtp
{
    // ours picks the key pair and inbound the role of the session. The tests use two combinations:
    // false, false is the peer sending to us, and true, true is the peer receiving what we sent. A
    // non-null rtcp replaces the suite's SRTCP policy.
    LibSrtp(const Suite& suite, bool ours, bool inbound, const byte_vector& mki = {},
            void (*rtcp)(srtp_crypto_policy_t*) = nullptr)
        : rtp_test::LibSrtp(suite.rtp, rtcp ? rtcp : suite.rtcp, keyAndSalt(suite, ours), inbound, mki)
    {
        // Reports a session that libsrtp refused to create here, at its cause, before packets
        // start to fail for lack of it.
        EXPECT_TRUE(session());
    }

    // Static because the constructor calls it while the base class is not built yet. libsrtp takes
    // the master key directly followed by the master salt in one buffer.
    static byte_vector keyAndSalt(const Suite& suite, bool ours)
    {
        byte_vector key = pattern(size_t(suite.keyLength), ours ? 0x11 : 0x55);
        const byte_vector salt = pattern(size_t(suite.saltLength), ours ? 0x21 : 0x65);
        key.insert(key.end(), salt.begin(), salt.end());
        return key;
    }
};

// The sequence number is read from the header, but the SSRC is fixed, so plain has to be a packet
// of SSRC 0x12345678 for the header and the arguments to agree.
byte_vector ourProtectRtp(NetworkSrtp& srtp, const byte_vector& plain)
{
    qor::array<unsigned char> packet = toArray(plain);
    srtp.protectRtp(packet, uint16_t(plain[2] << 8 | plain[3]), 0x12345678, int32_t(plain.size() - 12));
    return toVector(packet);
}

// The plain packet, or empty with the result.
byte_vector ourUnprotectRtp(NetworkSrtp& srtp, const byte_vector& packet, NetworkSrtp::Result& result)
{
    qor::array<unsigned char> payload;
    // unprotectRtp gets the part after the header to decrypt in place and, apart from it, the
    // whole packet as received. The header is read without a length check, so packet needs at
    // least 12 bytes.
    payload.append(qor::array_const_ref<unsigned char>(packet.data() + 12, int32_t(packet.size() - 12)));
    const uint32_t ssrc =
        uint32_t(packet[8]) << 24 | uint32_t(packet[9]) << 16 | uint32_t(packet[10]) << 8 | packet[11];
    result = srtp.unprotectRtp(payload, uint16_t(packet[2] << 8 | packet[3]), ssrc, view(packet));
    // A plain packet has at least its header, so the empty return cannot equal one: comparing with
    // the expected packet also catches a refusal.
    if (result != NetworkSrtp::Accepted)
        return {};
    // The accepted payload no longer has its MKI or tag, so putting the header back in front gives
    // the sender's plain packet.
    byte_vector plain(packet.begin(), packet.begin() + 12);
    plain.insert(plain.end(), payload.begin(), payload.end());
    return plain;
}

// Replaces packet by the plain one on Accepted and leaves it as it was on a refusal. A caller that
// wants to present the same packet again has to keep a copy. At least 8 bytes are needed to read
// the SSRC.
NetworkSrtp::Result ourUnprotectRtcp(NetworkSrtp& srtp, byte_vector& packet)
{
    qor::array<unsigned char> bytes = toArray(packet);
    const uint32_t ssrc = uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
    const NetworkSrtp::Result result = srtp.unprotectRtcp(bytes, ssrc);
    if (result == NetworkSrtp::Accepted)
        packet = toVector(bytes);
    return result;
}

// There is no index argument: NetworkSrtp counts the SRTCP packets of an SSRC itself and writes
// the index into the packet. As in ourProtectRtp, plain has to carry SSRC 0x12345678.
byte_vector ourProtectRtcp(NetworkSrtp& srtp, const byte_vector& plain)
{
    qor::array<unsigned char> packet = toArray(plain);
    srtp.protectRtcp(packet, 0x12345678);
    return toVector(packet);
}
} // namespace

// Checks the key derivation alone, with no packets and no NetworkSrtp, so a failure here explains
// failures in the other tests.
TEST(NetworkSrtp, DerivesThePublishedSessionKeys)
{
    const auto vectors = loadVectors();
    for (const char* name : {"b3", "rfc6188_7_2", "rfc6188_7_4"}) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string(name) + ".";
        const byte_vector& key = vector(vectors, prefix + "master_key");
        const byte_vector& salt = vector(vectors, prefix + "master_salt");
        const char* outputs[] = {"cipher_key", "auth_key", "cipher_salt"};
        // The label doubles as the index into outputs, so their order has to follow the SRTP
        // labels: 0 for the encryption key, 1 for the authentication key, 2 for the salt.
        for (int32_t label = 0; label < 3; ++label) {
            const byte_vector& expected = vector(vectors, prefix + outputs[label]);
            qor::secure_buffer out;
            // The size of out is what tells the derivation how many bytes to produce, so it is set
            // from the expected value first.
            out.resize(int32_t(expected.size()));
            Rtp::Private::deriveSrtpSessionKey(out, view(key), view(salt), label, 0, false);
            EXPECT_EQ(hex_from_bytes(out.data(), size_t(out.size())), hex_from_bytes(expected)) << outputs[label];
        }
    }
}

TEST(NetworkSrtp, ProducesThePublishedKeystreamAndAeadPackets)
{
    const auto vectors = loadVectors();
    {
        // The key set here merely lets create succeed; setSessionKeys then puts the published
        // session keys in place of the derived ones.
        qor::auto_ptr<NetworkSrtp> srtp = NetworkSrtp::create(keySet(suites[0], false), false);
        ASSERT_TRUE(srtp);
        // The authentication key may be anything, as the tag is not compared.
        const byte_vector authentication(20, 0);
        srtp->setSessionKeys(view(vector(vectors, "b2.session_key")), view(vector(vectors, "b2.session_salt")),
                             view(authentication));
        const byte_vector& keystream = vector(vectors, "b2.keystream");
        qor::array<unsigned char> packet = toArray(rtpPacket(0, 0, keystream.size()));
        // Counter mode XORs the payload with the keystream, so a payload of zeros comes out as the
        // keystream itself. The header is left alone.
        std::memset(packet.data() + 12, 0, keystream.size());
        srtp->protectRtp(packet, 0, 0, int32_t(keystream.size()));
        EXPECT_EQ(hex_from_bytes(packet.data() + 12, keystream.size()), hex_from_bytes(keystream));
    }
    const byte_vector& key = vector(vectors, "rfc7714.session_key");
    const byte_vector& salt = vector(vectors, "rfc7714.session_salt");
    qor::auto_ptr<NetworkSrtp> sender = NetworkSrtp::create(keySet(suites[6], false), false);
    qor::auto_ptr<NetworkSrtp> receiver = NetworkSrtp::create(keySet(suites[6], true), false);
    ASSERT_TRUE(sender && receiver);
    // The same session keys on both sides make the direction of the master keys irrelevant. AEAD
    // suites have no separate authentication key, hence the empty argument.
    sender->setSessionKeys(view(key), view(salt), {});
    receiver->setSessionKeys(view(key), view(salt), {});

    const byte_vector& rtp = vector(vectors, "rfc7714_16_1.rtp");
    qor::array<unsigned char> packet = toArray(rtp);
    // The sequence number and SSRC are passed beside the packet and have to match the header of
    // the published one.
    sender->protectRtp(packet, 0xf17b, 0x5501a0b2, int32_t(rtp.size() - 12));
    EXPECT_EQ(hex_from_bytes(toVector(packet)), hex_from_bytes(vector(vectors, "rfc7714_16_1.protected")));
    qor::array<unsigned char> payload;
    payload.append(qor::array_const_ref<unsigned char>(packet.data() + 12, packet.size() - 12));
    ASSERT_EQ(receiver->unprotectRtp(payload, 0xf17b, 0x5501a0b2, packet), NetworkSrtp::Accepted);
    EXPECT_EQ(hex_from_bytes(toVector(payload)), hex_from_bytes(byte_vector(rtp.begin() + 12, rtp.end())));

    const byte_vector& rtcp = vector(vectors, "rfc7714_17_1.rtcp");
    // The count set here becomes the index of the next packet. With 0x5d4 the packet carries
    // 0x800005d4, the top bit marking it as encrypted; starting from zero would not give the
    // published bytes. The receiver needs no such call, since it reads the index from the packet.
    sender->setRtcpPacketsProtected(0x4d617273, 0x5d4);
    packet = toArray(rtcp);
    sender->protectRtcp(packet, 0x4d617273);
    EXPECT_EQ(hex_from_bytes(toVector(packet)), hex_from_bytes(vector(vectors, "rfc7714_17_1.protected")));
    ASSERT_EQ(receiver->unprotectRtcp(packet, 0x4d617273), NetworkSrtp::Accepted);
    EXPECT_EQ(hex_from_bytes(toVector(packet)), hex_from_bytes(rtcp));
}

// Both directions against libsrtp2 for every suite: payload sizes, the sequence wrap and SRTCP compounds.
TEST(NetworkSrtp, InteroperatesWithLibSrtpForEverySuite)
{
    for (const Suite& suite : suites) {
        SCOPED_TRACE(std::string(qor::srtp::crypto_suite_name(suite.suite).data(),
                                 size_t(qor::srtp::crypto_suite_name(suite.suite).size())));
        if (!libSrtpAgrees(suite.suite))
            continue;
        // One object serves both directions, so sending and receiving run through it in turn with
        // the same SSRC and sequence numbers, and must not disturb each other.
        qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
        ASSERT_TRUE(ours);
        LibSrtp theirSender(suite, false, false), theirReceiver(suite, true, true);
        // Sizes on both sides of the 16-byte AES block, down to a single byte and up to a
        // full-sized packet.
        const size_t sizes[] = {1, 2, 15, 16, 17, 160, 172, 1024, 1400};
        // The 60 rounds cover 65500 to 65535 in 36 packets and then 0 to 23, so the roll-over
        // happens in the middle of the run and the sizes go round several times.
        uint16_t seq = 65500;
        for (int32_t round = 0; round < 60; ++round, ++seq) {
            const size_t size = sizes[size_t(round) % std::size(sizes)];
            const byte_vector plain = rtpPacket(seq, 0x12345678, size);
            const byte_vector sent = ourProtectRtp(*ours, plain);
            ASSERT_EQ(sent.size(), plain.size() + size_t(suite.rtpTag));
            EXPECT_EQ(theirReceiver.unprotect(sent, false), plain) << "seq " << seq;
            NetworkSrtp::Result result;
            EXPECT_EQ(ourUnprotectRtp(*ours, theirSender.protect(plain, false), result), plain) << "seq " << seq;
        }
        for (int32_t round = 0; round < 3; ++round) {
            for (const byte_vector& plain : {receiverReport(0x12345678), senderReportWithSdes(0x12345678)}) {
                const byte_vector sent = ourProtectRtcp(*ours, plain);
                // SRTCP adds a 4-byte word with the encryption flag and index, then the tag: a
                // receiver report of 8 bytes becomes 22 with an HMAC suite and 28 with GCM. The
                // short-tag suites use 10 bytes here too.
                EXPECT_EQ(sent.size(), plain.size() + 4 + size_t(suite.rtpTag == 16 ? 16 : 10));
                EXPECT_EQ(theirReceiver.unprotect(sent, true), plain);
                byte_vector received = theirSender.protect(plain, true);
                EXPECT_EQ(ourUnprotectRtcp(*ours, received), NetworkSrtp::Accepted);
                EXPECT_EQ(received, plain);
            }
        }
    }
}

TEST(NetworkSrtp, ReadsShortTagSrtcpFromLibSrtp)
{
    for (const Suite& suite : suites) {
        if (!isHmac32(suite.suite))
            continue;
        // As SRTCP policy, suite.rtp makes libsrtp send a 4-byte tag and suite.rtcp a 10-byte one.
        // Our receiver is configured alike for both and has to accept either length. New objects
        // in each pass keep the repeated index from counting as a replay.
        for (void (*rtcp)(srtp_crypto_policy_t*) : {suite.rtp, suite.rtcp}) {
            qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
            LibSrtp their(suite, false, false, {}, rtcp);
            byte_vector received = their.protect(senderReportWithSdes(0x12345678), true);
            EXPECT_EQ(ourUnprotectRtcp(*ours, received), NetworkSrtp::Accepted);
            EXPECT_EQ(received, senderReportWithSdes(0x12345678));
        }
    }
}

// Out of order within the window is accepted once; older than the window, or repeated, is refused.
TEST(NetworkSrtp, KeepsAReplayWindowOf128Packets)
{
    const Suite& suite = suites[0];
    qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
    LibSrtp their(suite, false, false);
    std::vector<byte_vector> sent;
    // Position i holds sequence number 1000 + i. They are protected in order and kept, so that the
    // table below can deliver them in an order of its own.
    for (uint16_t seq = 1000; seq < 1300; ++seq)
        sent.push_back(their.protect(rtpPacket(seq, 0x12345678, 20), false));
    // The rows depend on those before them. After 137 the window covers 10 to 137, so 12 and 11
    // are still accepted, and 10 is refused because it was seen. After 260 it covers 133 to 260:
    // 133 is just inside and 132, though never seen, is just outside. After 299 it starts at 172.
    // Too old and repeated give the same result, Replayed.
    struct Case
    {
        size_t packet;
        NetworkSrtp::Result expected;
    } cases[] = {
        {10, NetworkSrtp::Accepted},  {137, NetworkSrtp::Accepted}, {12, NetworkSrtp::Accepted},
        {10, NetworkSrtp::Replayed},  {11, NetworkSrtp::Accepted},  {260, NetworkSrtp::Accepted},
        {12, NetworkSrtp::Replayed},  {133, NetworkSrtp::Accepted}, {132, NetworkSrtp::Replayed},
        {299, NetworkSrtp::Accepted}, {137, NetworkSrtp::Replayed},
    };
    for (const Case& c : cases) {
        NetworkSrtp::Result result;
        ourUnprotectRtp(*ours, sent[c.packet], result);
        EXPECT_EQ(result, c.expected) << "packet " << c.packet;
    }
    // Refused before authentication: a forged copy of a replayed packet is still "replayed".
    byte_vector forged = sent[299];
    // Changes the last byte of the tag, leaving header and payload intact.
    forged.back() ^= 1;
    NetworkSrtp::Result result;
    ourUnprotectRtp(*ours, forged, result);
    EXPECT_EQ(result, NetworkSrtp::Replayed);
    forged = sent[298];
    forged.back() ^= 1;
    ourUnprotectRtp(*ours, forged, result);
    EXPECT_EQ(result, NetworkSrtp::AuthenticationFailed);
    // The forged copy must not have marked 298 as seen; otherwise anyone could block a packet by
    // sending a bad copy of it first.
    ourUnprotectRtp(*ours, sent[298], result);
    EXPECT_EQ(result, NetworkSrtp::Accepted);

    // SRTCP checks the tag first.
    byte_vector rtcp = their.protect(receiverReport(0x12345678), true);
    // Acceptance overwrites the packet with its plain form, so a new copy of the protected bytes
    // is taken for each attempt.
    byte_vector copy = rtcp;
    EXPECT_EQ(ourUnprotectRtcp(*ours, copy), NetworkSrtp::Accepted);
    copy = rtcp;
    EXPECT_EQ(ourUnprotectRtcp(*ours, copy), NetworkSrtp::Replayed);
    copy = rtcp;
    copy.back() ^= 1;
    EXPECT_EQ(ourUnprotectRtcp(*ours, copy), NetworkSrtp::AuthenticationFailed);
}

TEST(NetworkSrtp, RefusesShortAndForgedPackets)
{
    // One HMAC suite and one AEAD suite, as the two authenticate in different ways.
    for (const Suite& suite : {suites[0], suites[6]}) {
        qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
        LibSrtp their(suite, false, false);
        NetworkSrtp::Result result;
        // The payload is exactly as long as the tag, which leaves no byte for encrypted data: 12 +
        // 10 bytes for the first suite. At least one payload byte is required.
        byte_vector packet = rtpPacket(7, 0x12345678, size_t(suite.rtpTag));
        ourUnprotectRtp(*ours, packet, result);
        EXPECT_EQ(result, NetworkSrtp::TooShort);
        // Even before a tag is counted, SRTCP needs 8 bytes of header and 4 of index, 12 in all;
        // 11 is one short.
        byte_vector tiny(11, 0x80);
        EXPECT_EQ(ourUnprotectRtcp(*ours, tiny), NetworkSrtp::TooShort);
        packet = their.protect(rtpPacket(8, 0x12345678, 30), false);
        // Offset 20 lies in the encrypted payload, so this shows that the data is covered by the
        // tag, where other tests alter the tag itself.
        packet[20] ^= 0x40;
        ourUnprotectRtp(*ours, packet, result);
        EXPECT_EQ(result, NetworkSrtp::AuthenticationFailed);
    }
}

// An MKI travels after the encrypted part and the tag both ways; another MKI fails authentication.
TEST(NetworkSrtp, CarriesAndChecksTheMki)
{
    const byte_vector mki = {0, 0, 0, 1};
    for (const Suite& suite : {suites[0], suites[1], suites[6]}) {
        qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false, mki), false);
        LibSrtp theirSender(suite, false, false, mki), theirReceiver(suite, true, true, mki);
        const byte_vector plain = rtpPacket(40, 0x12345678, 50);
        const byte_vector sent = ourProtectRtp(*ours, plain);
        // The plain packet has 62 bytes, so the three suites give 76, 70 and 82.
        EXPECT_EQ(sent.size(), plain.size() + 4 + size_t(suite.rtpTag));
        EXPECT_EQ(theirReceiver.unprotect(sent, false), plain);
        NetworkSrtp::Result result;
        EXPECT_EQ(ourUnprotectRtp(*ours, theirSender.protect(plain, false), result), plain);
        byte_vector rtcp = theirSender.protect(receiverReport(0x12345678), true);
        EXPECT_EQ(ourUnprotectRtcp(*ours, rtcp), NetworkSrtp::Accepted);
        // libsrtp2 2.5 refuses even its own SRTCP with an MKI when the RTP tag is shorter than the SRTCP tag.
        if (!isHmac32(suite.suite)) {
            EXPECT_EQ(theirReceiver.unprotect(ourProtectRtcp(*ours, receiverReport(0x12345678)), true),
                      receiverReport(0x12345678));
        }
        // A NetworkSrtp with swapped keys reads our SRTCP for all three suites, including the one
        // whose packet libsrtp is not asked to read above.
        qor::auto_ptr<NetworkSrtp> peer = NetworkSrtp::create(keySet(suite, true, mki), false);
        byte_vector ownRtcp = ourProtectRtcp(*ours, receiverReport(0x12345678));
        EXPECT_EQ(ourUnprotectRtcp(*peer, ownRtcp), NetworkSrtp::Accepted);

        // The keys are the same and the sequence number is new, so the different MKI is the one
        // reason left for the refusal.
        LibSrtp otherMki(suite, false, false, {0, 0, 0, 2});
        ourUnprotectRtp(*ours, otherMki.protect(rtpPacket(41, 0x12345678, 50), false), result);
        EXPECT_EQ(result, NetworkSrtp::AuthenticationFailed);
    }
}

TEST(NetworkSrtp, BuildsOnlyFromKeysOfTheSuitesLengths)
{
    for (const Suite& suite : suites) {
        for (int32_t field = 0; field < 4; ++field) {
            SrtpKeySet keys = keySet(suite, false);
            qor::secure_buffer* buffers[] = {&keys.masterKey, &keys.masterSalt, &keys.receiveMasterKey,
                                             &keys.receiveMasterSalt};
            // Lengthens one buffer at a time, so that a missing check of any one of the four
            // shows. A GCM salt grows from 12 to 14 bytes, which would suit a counter-mode suite,
            // so lengths have to be compared with those of the set's own suite.
            buffers[field]->resize(buffers[field]->size() + 2);
            // Has to come before create, which takes the keys by move.
            EXPECT_FALSE(Rtp::Private::srtpKeySetFitsSuite(keys));
            EXPECT_FALSE(NetworkSrtp::create(std::move(keys), false));
        }
        EXPECT_TRUE(NetworkSrtp::create(keySet(suite, false), false));
    }
    // A key set that was never filled in gives no object either.
    SrtpKeySet none;
    EXPECT_FALSE(NetworkSrtp::create(std::move(none), false));
}

// Off, the 96-bit salt is padded at its end as libsrtp2 does; on, it is right-aligned and the keys differ.
TEST(NetworkSrtp, AeadKeysFollowTheErrataSetting)
{
    for (const Suite& suite : {suites[6], suites[7]}) {
        LibSrtp their(suite, true, true);
        for (bool ignoreErrata : {false, true}) {
            qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), ignoreErrata);
            // The two passes use sequence numbers 1 and 2 because they share one libsrtp receiver:
            // with the same number, the second packet could be refused as a replay and the test
            // would pass without the keys differing.
            const byte_vector plain = rtpPacket(ignoreErrata ? 2 : 1, 0x12345678, 40);
            // unprotect returns an empty packet on failure, so the setting and a failure to
            // decrypt have to go together.
            EXPECT_EQ(their.unprotect(ourProtectRtp(*ours, plain), false).empty(), ignoreErrata);
        }
    }
    // Counter-mode suites have 112-bit salts, which the setting leaves alone.
    LibSrtp their(suites[0], true, true);
    qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suites[0], false), true);
    EXPECT_EQ(their.unprotect(ourProtectRtp(*ours, rtpPacket(1, 0x12345678, 40)), false), rtpPacket(1, 0x12345678, 40));
}

// Pins the serialised form of a key set through its digest. The four key buffers hold different
// byte values, so exchanging the directions or changing the layout gives another digest.
TEST(NetworkSrtp, DigestsTheSerialisedKeySet)
{
    SrtpKeySet keys;
    keys.suite = crypto_suite::aes_cm_128_hmac_sha1_80;
    qor::srtp::make_policy(keys.suite, keys.policy);
    keys.masterKey.assign(view(byte_vector(16, 1)));
    keys.masterSalt.assign(view(byte_vector(14, 2)));
    keys.receiveMasterKey.assign(view(byte_vector(16, 3)));
    keys.receiveMasterSalt.assign(view(byte_vector(14, 4)));
    keys.mki.append(view(byte_vector{0, 0, 0, 1}));
    const auto digest = Rtp::Private::srtpKeySetDigest(keys);
    EXPECT_EQ(hex_from_bytes(digest.data(), 20), "1c607cefe190545e367aee1ae1cfe90ea1b2a431");
}

// 2^31 SRTCP packets use up the key: the index would wrap.
TEST(NetworkSrtp, ExhaustsTheKeyAfter2Pow31SrtcpPackets)
{
    qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suites[0], false), false);
    EXPECT_FALSE(ours->isKeyLifetimeExhausted(0x12345678));
    // Leaves room for one more packet, with index 2^31 - 1, so the key is not used up yet.
    ours->setRtcpPacketsProtected(0x12345678, (int64_t(1) << 31) - 1);
    EXPECT_FALSE(ours->isKeyLifetimeExhausted(0x12345678));
    LibSrtp their(suites[0], true, true);
    const byte_vector last = ourProtectRtcp(*ours, receiverReport(0x12345678));
    // The index word sits just before the 10-byte tag. The encryption flag 0x80000000 together
    // with index 0x7fffffff gives ffffffff.
    EXPECT_EQ(hex_from_bytes(byte_vector(last.end() - 14, last.end() - 10)), "ffffffff");
    EXPECT_TRUE(ours->isKeyLifetimeExhausted(0x12345678));
    // The count is kept per SSRC, so another SSRC under the same key is unaffected.
    EXPECT_FALSE(ours->isKeyLifetimeExhausted(0x12345679));
}

// The sequence numbers 65535 then 0 move the roll-over counter to 1 on both sides.
TEST(NetworkSrtp, GuessesTheRollOverCounter)
{
    const Suite& suite = suites[1];
    qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
    LibSrtp theirSender(suite, false, false), theirReceiver(suite, true, true);
    // The full indexes are 65535, 65536, 65534 and 65537. The third arrives late, after the
    // counter has moved to 1, and has to be placed back under counter 0; a receiver that used its
    // current counter would fail to authenticate it.
    for (uint16_t seq : {uint16_t(65535), uint16_t(0), uint16_t(65534), uint16_t(1)}) {
        const byte_vector plain = rtpPacket(seq, 0x12345678, 24);
        NetworkSrtp::Result result;
        EXPECT_EQ(ourUnprotectRtp(*ours, theirSender.protect(plain, false), result), plain) << seq;
    }
    for (uint16_t seq : {uint16_t(65535), uint16_t(0), uint16_t(1)}) {
        const byte_vector plain = rtpPacket(seq, 0x12345678, 24);
        EXPECT_EQ(theirReceiver.unprotect(ourProtectRtp(*ours, plain), false), plain) << seq;
    }
}

// Two of ours, each keyed as the other's peer, for every suite (the 192-bit ones included).
TEST(NetworkSrtp, RoundTripsBetweenPeersForEverySuite)
{
    for (const Suite& suite : suites) {
        qor::auto_ptr<NetworkSrtp> a = NetworkSrtp::create(keySet(suite, false), false);
        qor::auto_ptr<NetworkSrtp> b = NetworkSrtp::create(keySet(suite, true), false);
        ASSERT_TRUE(a && b);
        // The counter wraps from 65535 to 0, giving 16 packets across the roll-over. The condition
        // has to be != here: with < the loop would not run at all.
        for (uint16_t seq = 65530; seq != 10; ++seq) {
            const byte_vector plain = rtpPacket(seq, 0x12345678, 33);
            NetworkSrtp::Result result;
            EXPECT_EQ(ourUnprotectRtp(*b, ourProtectRtp(*a, plain), result), plain) << seq;
        }
        for (const byte_vector& plain : {receiverReport(0x12345678), senderReportWithSdes(0x12345678)}) {
            byte_vector packet = ourProtectRtcp(*a, plain);
            EXPECT_EQ(ourUnprotectRtcp(*b, packet), NetworkSrtp::Accepted);
            EXPECT_EQ(packet, plain);
        }
    }
}

// With a key derivation rate the keys change at each multiple of it; a forged packet there changes nothing.
TEST(NetworkSrtp, RederivesAtTheKeyDerivationRate)
{
    for (const Suite& suite : {suites[0], suites[6]}) {
        SrtpKeySet senderKeys = keySet(suite, false), receiverKeys = keySet(suite, true);
        // Both sides need the same rate, set before create takes the keys. With 16, sequence
        // numbers 1 to 15 use the first keys, 16 to 31 the second and 32 to 39 the third.
        senderKeys.policy.key_derivation_rate = receiverKeys.policy.key_derivation_rate = 16;
        qor::auto_ptr<NetworkSrtp> a = NetworkSrtp::create(std::move(senderKeys), false);
        qor::auto_ptr<NetworkSrtp> b = NetworkSrtp::create(std::move(receiverKeys), false);
        // A receiver left at the rate that make_policy set, to show that the sender's keys really
        // change.
        qor::auto_ptr<NetworkSrtp> fixed = NetworkSrtp::create(keySet(suite, true), false);
        NetworkSrtp::Result result;
        for (uint16_t seq = 1; seq < 40; ++seq) {
            const byte_vector plain = rtpPacket(seq, 0x12345678, 20);
            const byte_vector sent = ourProtectRtp(*a, plain);
            // 32 is the first packet under the third keys, so the forged copy makes the receiver
            // try them before anything has authenticated. The genuine packet below still has to be
            // accepted.
            if (seq == 32) {
                byte_vector forged = sent;
                forged.back() ^= 1;
                ourUnprotectRtp(*b, forged, result);
                EXPECT_EQ(result, NetworkSrtp::AuthenticationFailed);
            }
            EXPECT_EQ(ourUnprotectRtp(*b, sent, result), plain) << seq;
            ourUnprotectRtp(*fixed, sent, result);
            // Accepts 1 to 15 and refuses from 16 on, where the sender has moved to new keys.
            EXPECT_EQ(result == NetworkSrtp::Accepted, seq < 16) << seq;
        }
    }
}

// Forged packets of unknown SSRCs, however many, leave no receive state; an SSRC whose packet authenticates gets
// one, as a peer's new SSRC after a restart does, and the states stay within their cap, the one authenticated
// longest ago going first.
TEST(NetworkSrtp, KeepsReceiveStatesOnlyForSsrcsWhosePacketsAuthenticate)
{
    for (const Suite& suite : {suites[0], suites[6]}) {
        SCOPED_TRACE(int(suite.suite));
        qor::auto_ptr<NetworkSrtp> ours = NetworkSrtp::create(keySet(suite, false), false);
        LibSrtp their(suite, false, false);
        NetworkSrtp::Result result;
        // The cases run in order on the same object, so the expected counts include the states
        // left by earlier cases.
        struct Case
        {
            const char* what;
            // The SSRC of the k-th packet and whether libsrtp protects it.
            uint32_t (*ssrc)(uint32_t k);
            bool genuine;
            int32_t rtpStates;
            int32_t rtcpStates;
        };
        const Case cases[] = {
            {"20000 forged, each of a fresh SSRC", [](uint32_t k) { return 0x40000000 + k; }, false, 0, 0},
            {"the genuine source", [](uint32_t) { return uint32_t(0x12345678); }, true, 1, 1},
            {"its new SSRC after a restart", [](uint32_t) { return uint32_t(0x0BADCAFE); }, true, 2, 2},
            {"20000 forged again", [](uint32_t k) { return 0x50000000 + k; }, false, 2, 2},
        };
        byte_vector lastOfRestart;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const uint32_t count = c.genuine ? 50 : 20000;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t ssrc = c.ssrc(k);
                // The largest number is 1000 + 19999 = 20999, so the cast to 16 bits does not
                // wrap.
                byte_vector rtp = rtpPacket(uint16_t(1000 + k), ssrc, 40);
                byte_vector rtcp = receiverReport(ssrc);
                if (c.genuine) {
                    rtp = their.protect(rtp, false);
                    rtcp = their.protect(rtcp, true);
                } else {
                    // Filler in place of the tag, and for SRTCP of the index word too, makes the
                    // packets long enough to reach authentication; otherwise they would be refused
                    // as TooShort and prove nothing about the states.
                    rtp.resize(rtp.size() + size_t(suite.rtpTag), uint8_t(k));
                    rtcp.resize(rtcp.size() + 4 + size_t(suite.rtpTag), uint8_t(k));
                }
                // Ends up as the last packet of this SSRC, sequence number 1049, which is
                // presented again at the end of the test.
                if (ssrc == 0x0BADCAFE)
                    lastOfRestart = rtp;
                ourUnprotectRtp(*ours, rtp, result);
                ASSERT_EQ(result, c.genuine ? NetworkSrtp::Accepted : NetworkSrtp::AuthenticationFailed) << k;
                ASSERT_EQ(ourUnprotectRtcp(*ours, rtcp),
                          c.genuine ? NetworkSrtp::Accepted : NetworkSrtp::AuthenticationFailed)
                    << k;
            }
            // The argument selects the RTP states with false and the SRTCP states with true; the
            // two are counted separately.
            EXPECT_EQ(ours->receiveStateCount(false), c.rtpStates);
            EXPECT_EQ(ours->receiveStateCount(true), c.rtcpStates);
        }

        // Kept states still refuse replays.
        const byte_vector sent = their.protect(rtpPacket(3000, 0x12345678, 40), false);
        ourUnprotectRtp(*ours, sent, result);
        EXPECT_EQ(result, NetworkSrtp::Accepted);
        ourUnprotectRtp(*ours, sent, result);
        EXPECT_EQ(result, NetworkSrtp::Replayed);

        // The cap: 0x0BADCAFE, authenticated longest ago, goes first; 0x12345678, authenticated meanwhile, stays.
        for (uint32_t k = 0; k < uint32_t(NetworkSrtp::maxReceiveStates); ++k) {
            ourUnprotectRtp(*ours, their.protect(rtpPacket(7, 0x60000000 + k, 40), false), result);
            ASSERT_EQ(result, NetworkSrtp::Accepted);
            if (k == 10) {
                ourUnprotectRtp(*ours, their.protect(rtpPacket(3001, 0x12345678, 40), false), result);
                ASSERT_EQ(result, NetworkSrtp::Accepted);
            }
        }
        EXPECT_EQ(ours->receiveStateCount(false), NetworkSrtp::maxReceiveStates);
        // Still refused, so the state that remembers packet 3000 has survived.
        ourUnprotectRtp(*ours, sent, result);
        EXPECT_EQ(result, NetworkSrtp::Replayed);
        // This packet was accepted once already; accepting it again shows that its replay state is
        // gone. It comes last because it creates a state, which at the cap costs another one.
        ourUnprotectRtp(*ours, lastOfRestart, result);
        EXPECT_EQ(result, NetworkSrtp::Accepted) << "its state went: the SSRC starts again";
    }
}
