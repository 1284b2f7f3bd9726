/*
 * Pins down the ZRTP wire format byte by byte: packet framing and checksum, identifier tables, the
 * building of messages and, for Hello, Commit and DHPart, their parsing. Two helpers fill a Hello
 * record with lists of chosen lengths and serialise it; tests then overwrite single bytes or ids
 * and check how the parser takes them. Other tests build an engine from settings and a memory
 * cache and inspect the Hello it composed. Offsets into a message do not include the 12-byte
 * header that wrapMessage puts in front. The last test hands built packets to tshark as an outside
 * judge of the checksums.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "Rtp_TestZrtp.h"
#include "core/qor_hash_crc32c.h"
#include "crypto/qor_hash_sha2.h"
#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Rtp::Test;
using bytes = qor::array<unsigned char>;
using bytes_view = qor::array_const_ref<unsigned char>;
using HT = Zrtp::HashType;
using CT = Zrtp::CipherType;
using AT = Zrtp::AuthTagType;
using KA = Zrtp::KeyAgreementType;
using ST = Zrtp::SasType;

// Each list takes enumerators from 1 upwards and starts over at its modulus, so five hashes would
// be 1, 2, 1, 2, 1. The arguments fix the message size: 88 bytes plus 4 for each list entry.
Zrtp::HelloRecord helloWithLists(int hashes, int ciphers, int tags, int agreements, int sases)
{
    Zrtp::HelloRecord hello;
    // Version and client id are fixed-width fields without a terminator, so exactly 4 and 16 bytes
    // are copied, and the client id is padded with spaces to fill its field.
    std::memcpy(hello.version, "1.10", 4);
    std::memcpy(hello.clientId, "Tessaron/1.0    ", 16);
    std::memset(hello.h3, 0x33, 32);
    std::memset(hello.zid, 0x5A, 12);
    for (int i = 0; i < hashes; ++i)
        hello.hashes.append(HT(1 + i % 2));
    for (int i = 0; i < ciphers; ++i)
        hello.ciphers.append(CT(1 + i % 6));
    for (int i = 0; i < tags; ++i)
        hello.authTags.append(AT(1 + i % 4));
    for (int i = 0; i < agreements; ++i)
        hello.keyAgreements.append(KA(1 + i % 7));
    for (int i = 0; i < sases; ++i)
        hello.sasTypes.append(ST(1 + i % 2));
    return hello;
}

// Tests change bytes of the result without renewing its MAC and still expect some of these
// messages to parse, so parseHelloRecord is judged here on form, not on the MAC.
bytes helloMessage(const Zrtp::HelloRecord& hello)
{
    const unsigned char key[32] = {};
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(key, 32));
    bytes message;
    Zrtp::writeHelloMessage(message, hello, *mac);
    return message;
}

// Replaces an id at a byte offset of a message.
void putId(bytes& message, int32_t at, const char* id)
{
    // Leaves out the terminator. The caller must pass an id of at least four characters and an
    // offset with four bytes left in the message, since the length stays as it is.
    std::memcpy(message.data() + at, id, 4);
}

TEST(RtpZrtpWire, Crc32cCheckValueAndItsByteOrderInThePacket)
{
    qor::hash::crc32c::computer crc;
    EXPECT_EQ(crc.update("123456789", 9).finish(), 0xE3069283u);
    bytes packet;
    bytes message;
    Zrtp::writeSimpleMessage(message, Zrtp::MessageType::HelloAck);
    Zrtp::wrapMessage(packet, 7, 0x11223344, message);
    // A 12-byte header, the 12-byte HelloACK (preamble, length word and 8-byte type block) and a
    // 4-byte checksum.
    ASSERT_EQ(packet.size(), 12 + 12 + 4);
    EXPECT_EQ(hex(bytes_view(packet.data(), 12)), "10000007"
                                                  "5a525450"
                                                  "11223344");
    // The checksum covers header and message but not itself. The computer already used for the
    // check value serves again, so the comparison needs finish() to leave it ready for a new run.
    const uint32_t expected = crc.update(packet.data(), uint32_t(packet.size() - 4)).finish();
    const unsigned char* trailer = packet.data() + packet.size() - 4;
    // The checksum goes out least significant byte first, unlike the big-endian header fields:
    // 0xE3069283 would be sent as 83 92 06 E3. The cast on the last byte keeps the shift by 24 out
    // of the sign bit of int.
    EXPECT_EQ(uint32_t(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | uint32_t(trailer[3]) << 24), expected);

    bytes_view inside;
    uint16_t sequence = 0;
    uint32_t ssrc = 0;
    ASSERT_TRUE(Zrtp::unwrapPacket(packet, inside, sequence, ssrc));
    EXPECT_EQ(sequence, 7);
    EXPECT_EQ(ssrc, 0x11223344u);
    EXPECT_EQ(hex(inside), hex(message));
    // Byte 20 is byte 8 of the message, inside the type block. A single flipped bit there must
    // make unwrapPacket fail on the checksum.
    packet[20] ^= 1;
    EXPECT_FALSE(Zrtp::unwrapPacket(packet, inside, sequence, ssrc));
}

TEST(RtpZrtpWire, IdentifiersAndNamesWithTheirOutOfTableForms)
{
    EXPECT_EQ(text(Zrtp::hashTypeId(HT::Sha384)), "S384");
    // A value outside the table yields a placeholder as wide as a real id, four characters here
    // and eight for a message type block, so the field width holds even then.
    EXPECT_EQ(text(Zrtp::hashTypeId(HT(9))), "Bug!");
    EXPECT_EQ(text(Zrtp::sasTypeId(ST::Base32)), "B32 ");
    EXPECT_EQ(text(Zrtp::messageTypeBlock(Zrtp::MessageType::PingAck)), "PingACK ");
    EXPECT_EQ(text(Zrtp::messageTypeBlock(Zrtp::MessageType(16))), "Bug     ");
    EXPECT_EQ(text(Zrtp::keyAgreementTypeName(KA::Ecdh521)), "Elliptic Curve Diffie-Hellman with 521-bit Prime");
    EXPECT_EQ(text(Zrtp::keyAgreementShortName(KA::PreShared)), "Pre-Shared");
    EXPECT_EQ(text(Zrtp::keyAgreementShortName(KA::Unspecified)), "Unspecified");
    EXPECT_EQ(text(Zrtp::cipherTypeName(CT(7))), "!!!");
    EXPECT_EQ(text(Zrtp::messageTypeName(Zrtp::MessageType::SasRelayAck)), "SasRelayAck");
    CT cipher = CT::Unspecified;
    EXPECT_TRUE(Zrtp::parseCipherType(bytes_view(reinterpret_cast<const unsigned char*>("2FS3"), 4), cipher));
    EXPECT_EQ(cipher, CT::TwoFish256);
    // Ids are compared with case, so the lower-case form is unknown.
    EXPECT_FALSE(Zrtp::parseCipherType(bytes_view(reinterpret_cast<const unsigned char*>("aes1"), 4), cipher));
    Zrtp::MessageType type{};
    EXPECT_TRUE(Zrtp::parseMessageType(bytes_view(reinterpret_cast<const unsigned char*>("RelayACK"), 8), type));
    EXPECT_EQ(type, Zrtp::MessageType::SasRelayAck);
}

TEST(RtpZrtpHello, LengthWordAndFlagsOfTheBuiltMessage)
{
    Zrtp::HelloRecord hello = helloWithLists(2, 3, 2, 6, 2);
    hello.mitm = true;
    bytes message = helloMessage(hello);
    // 15 list entries take 60 bytes; with the 80 before the lists and the 8-byte MAC after them
    // that makes 148. The length word counts 32-bit words, hence 37.
    ASSERT_EQ(message.size(), 148);
    EXPECT_EQ(message[2] << 8 | message[3], 37);
    // The word at 76 holds flags and counts, one hex digit each: 2 in front is the mitm flag, and
    // the last five digits are 2 hashes, 3 ciphers, 2 tags, 6 key agreements and 2 SAS types.
    EXPECT_EQ(hex(bytes_view(message.data() + 76, 4)), "20023262");
    hello.mitm = false;
    message = helloMessage(hello);
    EXPECT_EQ(hex(bytes_view(message.data() + 76, 4)), "00023262");

    Zrtp::HelloRecord parsed;
    // Starts non-zero so that the check below proves that the parser sets the code on success too.
    uint32_t code = 1;
    ASSERT_TRUE(Zrtp::parseHelloRecord(message, parsed, code, false));
    EXPECT_EQ(code, 0u);
    // Rewritten, the parsed record parses to itself.
    Zrtp::HelloRecord again;
    ASSERT_TRUE(Zrtp::parseHelloRecord(helloMessage(parsed), again, code, false));
    EXPECT_TRUE(again == parsed);
}

TEST(RtpZrtpHello, VersionsAndLengths)
{
    // The first three characters decide: 1.1 is accepted whatever follows, even a letter. Later
    // versions are refused with code 0, earlier ones with 0x30, and a wrong separator or a
    // non-digit with 0x10. A caller therefore has to look at the return value, as code 0 alone
    // does not mean acceptance.
    const struct
    {
        const char* version;
        bool accepted;
        uint32_t code;
    } cases[] = {
        {"1.10", true, 0},     {"1.11", true, 0},     {"1.1x", true, 0},     {"1.20", false, 0},    {"2.00", false, 0},
        {"1.00", false, 0x30}, {"0.90", false, 0x30}, {"1,10", false, 0x10}, {"a.10", false, 0x10},
    };
    const bytes good = helloMessage(helloWithLists(1, 1, 1, 1, 1));
    for (const auto& c : cases) {
        bytes message = good;
        putId(message, 12, c.version);
        Zrtp::HelloRecord parsed;
        uint32_t code = 99;
        EXPECT_EQ(Zrtp::parseHelloRecord(message, parsed, code, false), c.accepted) << c.version;
        EXPECT_EQ(code, c.code) << c.version;
    }
    // Counts that do not match the length, and lengths out of range.
    bytes message = good;
    // The low digit of byte 79 counts SAS types. Raised from 1 to 2 it calls for 112 bytes, while
    // the message has 108.
    message[79] = 0x12;
    Zrtp::HelloRecord parsed;
    uint32_t code = 0;
    EXPECT_FALSE(Zrtp::parseHelloRecord(message, parsed, code, false));
    EXPECT_EQ(code, 0x10u);
    // Even a Hello with five empty lists takes 88 bytes, so 84 is too short whatever the counts
    // say.
    EXPECT_FALSE(Zrtp::parseHelloRecord(bytes_view(good.data(), 84), parsed, code, false));
    EXPECT_EQ(code, 0x10u);
}

TEST(RtpZrtpHello, MandatoryAlgorithmsAreAddedWhereThereIsRoom)
{
    // One record serves three parses in a row, which works because parsing replaces the lists
    // instead of adding to them: two tags after the first call, one after the second.
    Zrtp::HelloRecord parsed;
    uint32_t code = 0;

    Zrtp::HelloRecord hello = helloWithLists(0, 0, 0, 0, 0);
    hello.authTags.append(AT::HmacSha1_32);
    hello.keyAgreements.append(KA::Ecdh256);
    ASSERT_TRUE(Zrtp::parseHelloRecord(helloMessage(hello), parsed, code, false));
    EXPECT_EQ(parsed.hashes.count, 1);
    EXPECT_EQ(parsed.hashes.values[0], HT::Sha256);
    EXPECT_EQ(parsed.ciphers.count, 1);
    EXPECT_EQ(parsed.ciphers.values[0], CT::Aes128);
    // The mandatory value goes behind what the peer listed, so the peer's own order of preference
    // stays intact.
    ASSERT_EQ(parsed.authTags.count, 2);
    EXPECT_EQ(parsed.authTags.values[1], AT::HmacSha1_80);
    ASSERT_EQ(parsed.keyAgreements.count, 2);
    EXPECT_EQ(parsed.keyAgreements.values[1], KA::Dh3072);
    EXPECT_EQ(parsed.sasTypes.values[0], ST::Base32);

    // The compatibility switch keeps a lone HS32.
    ASSERT_TRUE(Zrtp::parseHelloRecord(helloMessage(hello), parsed, code, true));
    ASSERT_EQ(parsed.authTags.count, 1);
    EXPECT_EQ(parsed.authTags.values[0], AT::HmacSha1_32);

    // Full lists take nothing, even without the mandatory values.
    Zrtp::HelloRecord full = helloWithLists(0, 0, 0, 0, 0);
    // A count is one hex digit, so 15 entries are the limit. Five such lists take 300 bytes and
    // the message 388.
    for (int i = 0; i < 15; ++i) {
        full.hashes.append(HT::Sha384);
        full.ciphers.append(CT::Aes256);
        full.authTags.append(AT::Skein32);
        full.keyAgreements.append(KA::Ecdh384);
        full.sasTypes.append(ST::Base256);
    }
    const bytes message = helloMessage(full);
    EXPECT_EQ(message.size(), 388);
    ASSERT_TRUE(Zrtp::parseHelloRecord(message, parsed, code, false));
    EXPECT_TRUE(parsed == full);
}

// Newer algorithms that a peer may list beside the known ones are skipped, not refused.
TEST(RtpZrtpHello, UnknownIdentifiersAreSkippedAndStillCountForTheLength)
{
    Zrtp::HelloRecord hello = helloWithLists(2, 1, 1, 4, 1);
    bytes message = helloMessage(hello);
    // Hashes at 80, 84; cipher 88; tag 92; key agreements 96 to 108.
    putId(message, 84, "SKN2");
    putId(message, 96, "X255");
    putId(message, 100, "X448");
    Zrtp::HelloRecord parsed;
    uint32_t code = 0;
    ASSERT_TRUE(Zrtp::parseHelloRecord(message, parsed, code, false));
    ASSERT_EQ(parsed.hashes.count, 1);
    EXPECT_EQ(parsed.hashes.values[0], HT::Sha256);
    // Of four key agreements two were overwritten and two survive. DH3k is not among the
    // survivors, so the parser appends it as the third.
    ASSERT_EQ(parsed.keyAgreements.count, 3);
    EXPECT_EQ(parsed.keyAgreements.values[0], KA::Ecdh256);
    EXPECT_EQ(parsed.keyAgreements.values[1], KA::Ecdh384);
    EXPECT_EQ(parsed.keyAgreements.values[2], KA::Dh3072);
}

TEST(RtpZrtpCommit, LengthsFollowTheKeyAgreementAndRoundTrip)
{
    const unsigned char key[32] = {1};
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(key, 32));
    for (const KA agreement : {KA::Dh3072, KA::Ecdh521, KA::PreShared, KA::MultiStream}) {
        Zrtp::CommitRecord commit;
        std::memset(commit.h2, 0x22, 32);
        std::memset(commit.zid, 0x5A, 12);
        commit.hash = HT::Sha384;
        commit.cipher = CT::Aes192;
        commit.authTag = AT::HmacSha1_32;
        commit.keyAgreement = agreement;
        commit.sasType = ST::Base256;
        // The fields of each variant are filled for every agreement, though a message carries just
        // its own. The comparison after parsing therefore holds only if equality leaves out the
        // fields that the agreement does not use.
        std::memset(commit.hvi, 0x44, 32);
        std::memset(commit.preSharedNonce, 0x55, 16);
        std::memset(commit.multiStreamNonce, 0x66, 16);
        std::memset(commit.keyId, 0x77, 8);
        bytes message;
        Zrtp::writeCommitMessage(message, commit, *mac);
        // 76 bytes come before the variant part and 8 bytes of MAC after it. Between them lie a
        // 32-byte hvi (116), a 16-byte nonce with an 8-byte key id (108) or a 16-byte nonce alone
        // (100).
        const int32_t expected = agreement == KA::MultiStream ? 100 : agreement == KA::PreShared ? 108 : 116;
        EXPECT_EQ(message.size(), expected);
        Zrtp::CommitRecord parsed;
        ASSERT_TRUE(Zrtp::parseCommitMessage(parsed, message));
        EXPECT_TRUE(parsed == commit);
    }

    Zrtp::CommitRecord commit;
    commit.hash = HT::Sha256;
    commit.cipher = CT::Aes128;
    commit.authTag = AT::HmacSha1_80;
    commit.sasType = ST::Base32;
    commit.keyAgreement = KA::Dh3072;
    bytes message;
    Zrtp::writeCommitMessage(message, commit, *mac);
    Zrtp::CommitRecord parsed;
    bytes mult = message;
    // Offset 68 is the key agreement. The message keeps its 116 bytes, but Mult calls for 100, so
    // id and length contradict each other; the next case does the reverse with 100 bytes and DH3k.
    putId(mult, 68, "Mult");
    EXPECT_FALSE(Zrtp::parseCommitMessage(parsed, mult));
    commit.keyAgreement = KA::MultiStream;
    bytes shortOne;
    Zrtp::writeCommitMessage(shortOne, commit, *mac);
    putId(shortOne, 68, "DH3k");
    EXPECT_FALSE(Zrtp::parseCommitMessage(parsed, shortOne));
    // A Commit stays malformed for an id outside the tables.
    putId(message, 68, "X255");
    EXPECT_FALSE(Zrtp::parseCommitMessage(parsed, message));
}

TEST(RtpZrtpDhPart, LengthFollowsTheNegotiatedKeyAgreement)
{
    const unsigned char key[32] = {2};
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(key, 32));
    Zrtp::DhPartRecord part;
    std::memset(part.h1, 0x11, 32);
    // Each secret id gets a value of its own, so two swapped fields would show in the comparison.
    std::memset(part.rs1Id, 1, 8);
    std::memset(part.rs2Id, 2, 8);
    std::memset(part.auxSecretId, 3, 8);
    std::memset(part.pbxSecretId, 4, 8);
    part.pvLength = 384;
    for (int i = 0; i < 384; ++i)
        part.pv[i] = (unsigned char)i;
    bytes message;
    Zrtp::writeDhPartMessage(message, part, true, *mac);
    // 12 bytes of preamble, length and type, 32 of H1, four 8-byte ids, 384 of public value and 8
    // of MAC.
    ASSERT_EQ(message.size(), 468);
    EXPECT_EQ(text(qor::array_const_ref<char>(reinterpret_cast<const char*>(message.data() + 4), 8)), "DHPart1 ");
    Zrtp::DhPartRecord parsed;
    EXPECT_EQ(Zrtp::parseDhPartRecord(message, parsed, KA::Dh3072), 0u);
    EXPECT_TRUE(parsed == part);
    // The record does not tell its key agreement, so the caller supplies the negotiated one, and
    // the public value must have exactly its length. The same bytes fit DH3k and fail for a curve
    // with a shorter value.
    EXPECT_EQ(Zrtp::parseDhPartRecord(message, parsed, KA::Ecdh256), 0x10u);
    // Pre-shared mode has no public value, which leaves 76 + 8 = 84 bytes. The last eight are the
    // start of pv standing where the MAC would be, so the result speaks for the length alone.
    EXPECT_EQ(Zrtp::parseDhPartRecord(bytes_view(message.data(), 84), parsed, KA::PreShared), 0u);
}

TEST(RtpZrtpPing, OnlyA24BytePingIsAnswered)
{
    std::vector<unsigned char> ping = fromHex("505a0006"
                                              "50696e6720202020"
                                              "312e3130"
                                              "0102030405060708");
    const Rtp::Bridge::Zrtp::Zid zid = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0};
    bytes answer;
    ASSERT_TRUE(Zrtp::writePingAckMessage(answer, zid, view(ping), 0xCAFEBABE));
    // Nine words: the version, the first 8 of the 12 ZID bytes, the Ping's own last 8 bytes
    // echoed, and the SSRC in big-endian order.
    EXPECT_EQ(hex(answer), "505a0009"
                           "50696e6741434b20"
                           "312e3130"
                           "0908070605040302"
                           "0102030405060708"
                           "cafebabe");
    // Adds four zero bytes while the length word still says 6 words. The Ping is refused and the
    // output stays empty.
    ping.resize(28);
    bytes none;
    EXPECT_FALSE(Zrtp::writePingAckMessage(none, zid, view(ping), 1));
    EXPECT_EQ(none.size(), 0);
}

Rtp::Settings::Srtp::Zrtp settingsWithCiphers(int count)
{
    Rtp::Settings::Srtp::Zrtp settings;
    settings.ciphers.clear();
    const char* const names[] = {"AES_256_CM", "AES_192_CM", "AES_128_GCM", "AES_128_CM", "AES_256_CM"};
    for (int i = 0; i < count; ++i) {
        Rtp::Settings::Entry entry;
        // Entry 7 would have been AES_128_GCM. Of 20 entries, numbers 2, 12 and 17 are GCM and 7
        // is unknown, which leaves 16 usable ones, one more than a Hello list can take.
        entry.name = qor::string(i == 7 ? "bogus" : names[i % 5]);
        entry.enabled_by_default = entry.second_flag = 1;
        settings.ciphers.push_back(entry);
    }
    return settings;
}

TEST(RtpZrtpHello, ComposedFromTheSettings)
{
    MemoryCache cache(0x42);
    Rtp::Settings::Srtp::Zrtp settings = settingsWithCiphers(20);
    settings.enablePreShared = true;
    // Takes the second authentication out of the Hello, so a single tag is left to find below.
    settings.authentications[1].second_flag = 0;
    Zrtp::Options options;
    options.settings = &settings;
    options.cache = &cache;
    Zrtp audio(options);
    const Zrtp::HelloRecord& hello = audio.keys().ownHello;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.clientId), 16), "Tessaron/1.0    ");
    EXPECT_EQ(hex(hello.zid, 12), hex(cache.mZid, 12));
    ASSERT_EQ(hello.hashes.count, 2);
    EXPECT_EQ(hello.hashes.values[1], HT::Sha384);
    // Of 20 entries, the recognised ones up to 15, and never GCM.
    ASSERT_EQ(hello.ciphers.count, 15);
    for (CT cipher : hello.ciphers.view())
        EXPECT_TRUE(cipher == CT::Aes128 || cipher == CT::Aes192 || cipher == CT::Aes256);
    EXPECT_EQ(hello.ciphers.values[0], CT::Aes256);
    EXPECT_EQ(hello.ciphers.values[1], CT::Aes192);
    ASSERT_EQ(hello.authTags.count, 1);
    EXPECT_EQ(hello.authTags.values[0], AT::HmacSha1_80);
    const KA agreements[] = {KA::PreShared, KA::Dh3072, KA::Ecdh384, KA::Ecdh256};
    ASSERT_EQ(hello.keyAgreements.count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(hello.keyAgreements.values[i], agreements[i]);
    ASSERT_EQ(hello.sasTypes.count, 2);
    EXPECT_EQ(hello.sasTypes.values[0], ST::Base256);
    // Before any negotiation the current choices are already set, to the first entry of each
    // offered list.
    EXPECT_EQ(audio.keys().keyAgreement, KA::PreShared);
    EXPECT_EQ(audio.keys().cipher, CT::Aes256);

    // A stream that is not audio offers Multistream alone, even with pre-shared mode switched on
    // in the same settings. Settings and cache are passed by pointer and so have to outlive both
    // engines.
    options.audioStream = false;
    Zrtp video(options);
    ASSERT_EQ(video.keys().ownHello.keyAgreements.count, 1);
    EXPECT_EQ(video.keys().ownHello.keyAgreements.values[0], KA::MultiStream);
}

TEST(RtpZrtpHello, HashAttributeIsTheSha256OfTheHelloAsSent)
{
    MemoryCache cache(1);
    const Rtp::Settings::Srtp::Zrtp settings;
    Zrtp::Options options;
    options.settings = &settings;
    options.cache = &cache;
    Zrtp zrtp(options);
    const qor::string attribute = zrtp.zrtpHashAttribute();
    // 15 characters of prefix and version, then 64 hex digits for the 32-byte digest.
    ASSERT_EQ(attribute.size(), 79);
    const std::string shown(attribute.data(), size_t(attribute.size()));
    EXPECT_EQ(shown.substr(0, 15), "zrtp-hash:1.10 ");
    bytes hello;
    // The message is written anew here, so it must come out with the same bytes that the attribute
    // was computed from.
    zrtp.writeOwnHelloMessage(hello);
    qor::hash::sha256::computer_optimized sha;
    std::string expected = hex(sha.update(hello).finish().view());
    for (char& c : expected)
        c = char(std::toupper(c));
    EXPECT_EQ(shown.substr(15), expected);
    // The MAC is keyed with H2.
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(zrtp.keys().h2, 32));
    // The last 8 bytes are the MAC itself and stay out of its input. Of the 32-byte HMAC just the
    // first 8 are sent.
    mac->update(bytes_view(hello.data(), hello.size() - 8));
    qor::secure_buffer digest;
    mac->finish(digest);
    EXPECT_EQ(hex(bytes_view(digest.data(), 8)), hex(bytes_view(hello.data() + hello.size() - 8, 8)));
}

// Every packet we build carries a checksum that Wireshark's ZRTP dissector finds good.
TEST(RtpZrtpWire, TsharkFindsOurChecksumsGood)
{
    qor::test::peer tshark({.command = {"tshark"}, .package = "tshark"});
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    MemoryCache cache(3);
    const Rtp::Settings::Srtp::Zrtp settings;
    Zrtp::Options options;
    options.settings = &settings;
    options.cache = &cache;
    Zrtp zrtp(options);
    std::vector<std::string> datagrams;
    // Copies the packet, since the same buffer is filled again for the next one.
    auto add = [&](const bytes& packet) { datagrams.emplace_back(packet.begin(), packet.end()); };
    bytes message, packet;
    zrtp.writeOwnHelloMessage(message);
    Zrtp::wrapMessage(packet, 1, 0x1234, message);
    add(packet);
    for (const auto type : {Zrtp::MessageType::HelloAck, Zrtp::MessageType::Conf2Ack, Zrtp::MessageType::SasRelayAck,
                            Zrtp::MessageType::ErrorAck}) {
        message.clear();
        Zrtp::writeSimpleMessage(message, type);
        Zrtp::wrapMessage(packet, 2, 0x1234, message);
        add(packet);
    }
    message.clear();
    Zrtp::writeErrorMessage(message, 0x61);
    Zrtp::wrapMessage(packet, 3, 0x1234, message);
    add(packet);
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(zrtp.keys().h1, 32));
    Zrtp::CommitRecord commit;
    commit.hash = HT::Sha256;
    commit.cipher = CT::Aes128;
    commit.authTag = AT::HmacSha1_80;
    commit.keyAgreement = KA::Dh3072;
    commit.sasType = ST::Base32;
    Zrtp::writeCommitPacket(packet, 4, 0x1234, commit, *mac);
    add(packet);
    Zrtp::DhPartRecord part;
    part.pvLength = 384;
    Zrtp::writeDhPartPacket(packet, 5, 0x1234, part, false, *mac);
    add(packet);
    // No key exchange has run, so the Confirm keys get their sizes by hand. Their contents do not
    // matter, as tshark is asked for the checksum alone.
    zrtp.keys().ownZrtpKey.resize(16);
    zrtp.keys().ownMacKey.resize(32);
    zrtp.writeConfirmPacket(packet, 6, 0x1234, true);
    add(packet);
    const std::vector<unsigned char> ping = fromHex("505a000650696e6720202020312e31300102030405060708");
    message.clear();
    ASSERT_TRUE(Zrtp::writePingAckMessage(message, zrtp.keys().ownHello.zid, view(ping), 9));
    Zrtp::wrapMessage(packet, 7, 0x1234, message);
    add(packet);

    qor::test::temp_folder folder;
    folder.write("zrtp.pcap", qor::test::udp_capture_file(datagrams, 5004));
    // The port is decoded as RTP because ZRTP shares the media port, and tshark gets to ZRTP from
    // there. It prints one line per frame, so a frame it does not take for ZRTP leaves an empty
    // line and the comparison fails.
    const qor::test::child_result result =
        qor::test::run_child({"tshark", "-n", "-r", folder.path("zrtp.pcap"), "-d", "udp.port==5004,rtp", "-T",
                              "fields", "-e", "zrtp.checksum.status"},
                             folder);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // Status 1 is Wireshark's value for a good checksum. Ten datagrams were added, so ten such
    // lines are expected.
    std::string expected;
    for (size_t i = 0; i < datagrams.size(); ++i)
        expected += "1\n";
    EXPECT_EQ(result.output, expected) << result.errors;
}
} // namespace
