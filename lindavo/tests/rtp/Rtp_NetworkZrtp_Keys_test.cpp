/*
 * Runs the key derivation of Zrtp between two in-memory endpoints, with no network in between.
 * Side::start builds an engine, helloBothWays exchanges Hellos and loads retained secrets, and
 * dhExchange or presharedExchange puts the remaining messages into both engines and derives the
 * keys. finishKeyExchange then writes the entry to the side's cache, which outlives the engine, so
 * a second start and exchange tests what the first one left behind. Other tests cover rendering of
 * the SAS and the Confirm and SASrelay messages, the latter two on keys from such an exchange.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "Rtp_TestZrtp.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_aes_cfb.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random_fortuna.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace
{
using namespace Rtp::Test;
using bytes = qor::array<unsigned char>;
using bytes_view = qor::array_const_ref<unsigned char>;
using KA = Zrtp::KeyAgreementType;
using HT = Zrtp::HashType;
using CT = Zrtp::CipherType;
using AT = Zrtp::AuthTagType;
using ST = Zrtp::SasType;

// A fixed time given to the engines as their clock, so stored timestamps can be compared exactly.
constexpr int64_t now = 1700000000;

// One endpoint, a user agent of its own: its cache, settings, total hashes and engine, which a fresh exchange
// replaces.
struct Side
{
    explicit Side(unsigned char zid) : cache(zid) {}

    // Passing another side's total hashes makes this engine act as a further stream of that user
    // agent, which the replay test relies on.
    void start(bool audio = true, int64_t time = now, Rtp::Private::ZrtpTotalHashes* userAgent = nullptr)
    {
        Zrtp::Options options;
        options.settings = &settings;
        options.cache = &cache;
        options.totalHashes = userAgent ? userAgent : &hashes;
        options.audioStream = audio;
        options.sessionShared = &shared;
        // The time is captured by value because the engine may call the clock long after start has
        // returned.
        options.clock = [time] { return time; };
        // Destroys the previous engine and its keys; anything needed from them has to be copied
        // before. The options carry addresses of members of this Side, so it must stay in place
        // while the engine lives.
        zrtp = std::make_unique<Zrtp>(options);
    }
    Zrtp::Keys& keys() { return zrtp->keys(); }
    // Indexing creates an entry if the peer has none, so a test that counts entries has to look at
    // the size first.
    Entry& entryFor(const Side& peer) { return cache.persisted[MemoryCache::key(peer.cache.mZid)]; }

    MemoryCache cache;
    Rtp::Settings::Srtp::Zrtp settings;
    Rtp::Private::SessionSharedInfo shared{{}};
    Rtp::Private::ZrtpTotalHashes hashes;
    // Declared last and therefore destroyed first, while the cache, settings and hashes it was
    // given pointers to still exist.
    std::unique_ptr<Zrtp> zrtp;
};

// Sets by hand what a Commit would settle. Both sides must get the same values, or their derived
// keys would differ.
void negotiate(Zrtp::Keys& k, KA agreement, HT hash)
{
    k.hash = hash;
    k.cipher = CT::Aes128;
    k.authTag = AT::HmacSha1_80;
    k.keyAgreement = agreement;
    k.sasType = ST::Base32;
}

// Hellos both ways, as the engine accepts them: the peer's record and the retained secrets.
void helloBothWays(Side& initiator, Side& responder, KA agreement, HT hash = HT::Sha256)
{
    bytes hi, hr;
    initiator.zrtp->writeOwnHelloMessage(hi);
    responder.zrtp->writeOwnHelloMessage(hr);
    uint32_t code = 0;
    ASSERT_TRUE(responder.zrtp->parseHelloMessage(hi, code));
    ASSERT_TRUE(initiator.zrtp->parseHelloMessage(hr, code));
    // The raw bytes are kept crosswise: one side's own Hello is the other's peer Hello. The
    // responder's Hello goes into the total hash, so both sides need it byte for byte.
    initiator.keys().ownHelloMessage = hi;
    initiator.keys().peerHelloMessage = hr;
    responder.keys().ownHelloMessage = hr;
    responder.keys().peerHelloMessage = hi;
    negotiate(initiator.keys(), agreement, hash);
    negotiate(responder.keys(), agreement, hash);
    // The secrets belong to a particular peer, so they are loaded after its Hello has been parsed.
    initiator.zrtp->loadRetainedSecrets();
    responder.zrtp->loadRetainedSecrets();
}

Zrtp::DhPartRecord ownDhPart(Side& side, bool initiator)
{
    Zrtp::Keys& k = side.keys();
    Zrtp::DhPartRecord part;
    std::memcpy(part.h1, k.h1, 32);
    // The role label goes into the ids, so the same secret has different ids in DHPart1 and
    // DHPart2, and a receiver has to compute the other role's ids to find a match.
    side.zrtp->computeSecretIds(part.rs1Id, part.rs2Id, part.auxSecretId, part.pbxSecretId,
                                initiator ? "Initiator" : "Responder", bytes_view(k.h3, 32));
    // For Ecdh256 this is 64: X and Y of 32 bytes each.
    part.pvLength = Zrtp::publicValueLength(k.keyAgreement);
    std::memcpy(part.pv, k.publicValue, size_t(part.pvLength));
    return part;
}

// The member pointer selects which message is stored. Both engines get identical bytes because the
// total hash runs over them.
void shareMessage(Side& a, Side& b, bytes Zrtp::Keys::*field, const bytes& message)
{
    a.keys().*field = message;
    b.keys().*field = message;
}

// A Diffie-Hellman exchange up to the keys; the codes of both sides.
void dhExchange(Side& initiator, Side& responder, uint32_t& codeI, uint32_t& codeR, KA agreement = KA::Ecdh256)
{
    helloBothWays(initiator, responder, agreement);
    // The public values must exist before ownDhPart copies them into the records. The 384-byte
    // buffer has room for a Dh3072 value; Ecdh256 uses its first 64 bytes.
    for (Side* side : {&initiator, &responder}) {
        Zrtp::Keys& k = side->keys();
        ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(k.privateValue, 66),
                                                          qor::array_ref<unsigned char>(k.publicValue, 384), agreement,
                                                          k.cipher));
    }
    // DHPart1 is the responder's message and DHPart2 the initiator's, hence the crossed arguments.
    const Zrtp::DhPartRecord part1 = ownDhPart(responder, false);
    const Zrtp::DhPartRecord part2 = ownDhPart(initiator, true);
    bytes m1, m2, commit;
    // A message is authenticated with a hash chain value that its sender has not revealed yet: the
    // DHPart messages carry h1 and are keyed with h0, and the Commit carries h2 and is keyed with
    // h1.
    qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(responder.keys().h0, 32));
    Zrtp::writeDhPartMessage(m1, part1, true, *mac);
    mac = Zrtp::createHmac(HT::Sha256, bytes_view(initiator.keys().h0, 32));
    Zrtp::writeDhPartMessage(m2, part2, false, *mac);
    Zrtp::CommitRecord record;
    std::memcpy(record.h2, initiator.keys().h2, 32);
    std::memcpy(record.zid, initiator.keys().ownHello.zid, 12);
    record.hash = HT::Sha256;
    record.cipher = CT::Aes128;
    record.authTag = AT::HmacSha1_80;
    record.keyAgreement = agreement;
    record.sasType = ST::Base32;
    // Random bytes suffice here, as the steps below are expected to succeed without hvi being the
    // hash of DHPart2.
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(record.hvi, 32));
    mac = Zrtp::createHmac(HT::Sha256, bytes_view(initiator.keys().h1, 32));
    Zrtp::writeCommitMessage(commit, record, *mac);
    // The three messages have to be in place before the keys are calculated, since the total hash
    // covers them together with the responder's Hello.
    shareMessage(initiator, responder, &Zrtp::Keys::dhPart1Message, m1);
    shareMessage(initiator, responder, &Zrtp::Keys::dhPart2Message, m2);
    shareMessage(initiator, responder, &Zrtp::Keys::commitMessage, commit);
    // Each side parses the other's part, which supplies the peer's public value and secret ids; 0
    // means no error code.
    ASSERT_EQ(initiator.zrtp->parseDhPartMessage(m1), 0u);
    ASSERT_EQ(responder.zrtp->parseDhPartMessage(m2), 0u);
    initiator.zrtp->calculateKeysAndUpdateCacheEntry(codeI, true);
    responder.zrtp->calculateKeysAndUpdateCacheEntry(codeR, false);
}

// The fields are compared crosswise, since what one side sends with the other receives with.
void expectSameKeys(Side& initiator, Side& responder)
{
    const Zrtp::Keys& i = initiator.keys();
    const Zrtp::Keys& r = responder.keys();
    // Two engines that derived nothing would also agree, so an empty s0 has to be ruled out first.
    EXPECT_FALSE(i.s0.empty());
    EXPECT_EQ(hex(i.s0), hex(r.s0));
    EXPECT_EQ(hex(i.ownMacKey), hex(r.peerMacKey));
    EXPECT_EQ(hex(i.ownZrtpKey), hex(r.peerZrtpKey));
    // The two directions must use different keys; equal ones would mean that the role was ignored.
    EXPECT_NE(hex(i.ownZrtpKey), hex(i.peerZrtpKey));
    EXPECT_EQ(hex(i.sendKeys.masterKey), hex(r.receiveKeys.masterKey));
    EXPECT_EQ(hex(i.sendKeys.masterSalt), hex(r.receiveKeys.masterSalt));
    EXPECT_EQ(hex(i.receiveKeys.masterKey), hex(r.sendKeys.masterKey));
    EXPECT_EQ(i.sasValue, r.sasValue);
}

// Two endpoints with different ZIDs. start replaces both engines but keeps both caches, so a
// repeated start is a later call between the same peers.
struct Pair
{
    Side a{0xA1};
    Side b{0xB2};

    void start()
    {
        a.start();
        b.start();
    }
    // A whole exchange, a the initiator, stored in both caches.
    void complete(bool peerVerified = false)
    {
        start();
        // Starting at 1 matters: an ASSERT that fails inside dhExchange returns from that helper
        // alone, and the untouched codes then stop the caller.
        uint32_t codeI = 1, codeR = 1;
        dhExchange(a, b, codeI, codeR);
        ASSERT_EQ(codeI, 0u);
        ASSERT_EQ(codeR, 0u);
        // Stands in for the flag that a Confirm message would have brought.
        a.keys().peer.sasVerified = peerVerified;
        // No Confirm was parsed, so the expiration interval is still 0 and the entries expire at
        // now. Tests that need them for longer raise expiresUnixTimestamp themselves.
        a.zrtp->finishKeyExchange(true);
        b.zrtp->finishKeyExchange(false);
    }
};

TEST(RtpZrtpKeys, FirstContactStoresRs1Only)
{
    Pair pair;
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI, 0u);
    ASSERT_EQ(codeR, 0u);
    expectSameKeys(pair.a, pair.b);
    for (Side* side : {&pair.a, &pair.b}) {
        const Zrtp::Keys& k = side->keys();
        EXPECT_FALSE(k.cacheMismatch);
        // The states as these tests use them: 0 is a secret that the peer has too, 1 one that is
        // held but not matched, and 2 none to compare. At first contact there is nothing to
        // compare, which is not a mismatch.
        for (int32_t state : k.secretMatch)
            EXPECT_EQ(state, 2);
        // There was no earlier rs1 that could have moved to rs2.
        EXPECT_EQ(k.cacheEntry.flags, Zrtp::Rs1Valid);
        EXPECT_EQ(k.sendKeys.suite, qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80);
        EXPECT_EQ(k.sendKeys.masterKey.size(), 16);
        EXPECT_EQ(k.sendKeys.masterSalt.size(), 14);
        qor::string description;
        side->zrtp->appendDescription(description);
        EXPECT_EQ(std::string(description.data(), size_t(description.size())), "AES_CM_128_HMAC_SHA1_80, ZRTP EC25");
    }
    pair.a.keys().peer.sasVerified = true;
    // 1700000000 + 4294967295 does not fit a signed 32-bit time, so the stored expiry is expected
    // to stop at 0x7FFFFFFF.
    pair.a.keys().peer.cacheExpirationInterval = 0xFFFFFFFF;
    pair.a.zrtp->finishKeyExchange(true);
    pair.b.zrtp->finishKeyExchange(false);
    ASSERT_EQ(pair.a.cache.persisted.size(), 1u);
    // Without a mismatch the entry goes straight to the persisted ones.
    EXPECT_TRUE(pair.a.cache.pending.empty());
    EXPECT_EQ(pair.a.entryFor(pair.b).flags, Zrtp::Rs1Valid | Zrtp::PeerSasVerified);
    EXPECT_EQ(pair.a.entryFor(pair.b).expiresUnixTimestamp, 0x7FFFFFFF);
    EXPECT_EQ(pair.b.entryFor(pair.a).flags, Zrtp::Rs1Valid);
    // An interval of 0 expires at once.
    EXPECT_EQ(pair.b.entryFor(pair.a).expiresUnixTimestamp, now);
    // Both sides derive the new rs1 from the same s0, which is what lets them recognise each other
    // next time.
    EXPECT_EQ(std::memcmp(pair.a.entryFor(pair.b).rs1, pair.b.entryFor(pair.a).rs1, 32), 0);
}

// The total hash, s0 of a first contact, the KDF context and every key from s0, as RFC 6189 sections 4.4.1.4
// and 4.5 write them.
TEST(RtpZrtpKeys, DerivationsFollowTheRfcAsPythonComputesThem)
{
    Pair pair;
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    // This side is the initiator, so its own ZID comes first in the context and the peer's Hello
    // is the responder's, the one that starts the total hash.
    const Zrtp::Keys& k = pair.a.keys();
    qor::test::temp_folder folder;
    std::string output;
    // The script rebuilds s0 from the private scalar, the peer's point and the messages, and its
    // assert makes the run fail if s0 differs. The 12 zero bytes are the three 4-byte lengths of
    // the absent s1, s2 and s3. The remaining keys are then derived from s0 and printed in one
    // line.
    ASSERT_TRUE(qor::test::run_python(
        output, R"(
import hashlib, hmac, struct, sys
from cryptography.hazmat.primitives.asymmetric import ec
s0, zidi, zidr, hello, commit, dh1, dh2, d, peer = (bytes.fromhex(a) for a in sys.argv[1:10])
total = hashlib.sha256(hello + commit + dh1 + dh2).digest()
context = zidi + zidr + total
point = ec.EllipticCurvePublicNumbers(int.from_bytes(peer[:32], 'big'), int.from_bytes(peer[32:], 'big'),
                                      ec.SECP256R1()).public_key()
shared = ec.derive_private_key(int.from_bytes(d, 'big'), ec.SECP256R1()).exchange(ec.ECDH(), point)
# First contact: s1, s2 and s3 are absent.
expected = hashlib.sha256(struct.pack('>I', 1) + shared + b'ZRTP-HMAC-KDF' + context + bytes(12)).digest()
assert expected == s0, 's0'

def kdf(key, label, bits):
    data = struct.pack('>I', 1) + label.encode() + b'\0' + context + struct.pack('>I', bits)
    return hmac.new(key, data, hashlib.sha256).digest()[:bits // 8]
sas = kdf(s0, 'SAS', 256)
print(kdf(s0, 'ZRTP Session Key', 256).hex(), sas[:4].hex(), kdf(s0, 'Initiator HMAC key', 256).hex(),
      kdf(s0, 'Responder ZRTP key', 128).hex(), kdf(s0, 'Initiator SRTP master key', 128).hex(),
      kdf(s0, 'Initiator SRTP master salt', 112).hex(), kdf(s0, 'Responder SRTP master salt', 112).hex(),
      kdf(s0, 'retained secret', 256).hex())
)",
        {hex(k.s0), hex(k.ownHello.zid, 12), hex(k.peer.hello.zid, 12), hex(k.peerHelloMessage), hex(k.commitMessage),
         hex(k.dhPart1Message), hex(k.dhPart2Message), hex(k.privateValue, 32), hex(bytes_view(k.peer.dhPart.pv, 64))},
        folder));
    // Eight hex digits and the terminator. The padding to eight keeps leading zeros, so the number
    // lines up with the first four SAS bytes that Python prints.
    char sas[9];
    std::snprintf(sas, sizeof sas, "%08x", k.sasValue);
    EXPECT_EQ(output, hex(k.zrtpSess) + " " + sas + " " + hex(k.ownMacKey) + " " + hex(k.peerZrtpKey) + " " +
                          hex(k.sendKeys.masterKey) + " " + hex(k.sendKeys.masterSalt) + " " +
                          hex(k.receiveKeys.masterSalt) + " " + hex(k.cacheEntry.rs1, 32) + "\n");
}

TEST(RtpZrtpKeys, RetainedSecretsMatchAndRotate)
{
    Pair pair;
    pair.complete();
    // complete left both entries expiring at now; the extension makes sure that the retained
    // secrets are still offered.
    pair.a.entryFor(pair.b).expiresUnixTimestamp = pair.b.entryFor(pair.a).expiresUnixTimestamp = now + 100;
    const std::string first = hex(pair.a.entryFor(pair.b).rs1, 32);
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    expectSameKeys(pair.a, pair.b);
    for (Side* side : {&pair.a, &pair.b}) {
        EXPECT_EQ(side->keys().secretMatch[0], 0);
        EXPECT_FALSE(side->keys().cacheMismatch);
        // The matched rs1 has moved to rs2 and a newly derived one has taken its place, so both
        // flags are set and rs2 equals the secret of the first call.
        EXPECT_EQ(side->keys().cacheEntry.flags, Zrtp::Rs1Valid | Zrtp::Rs2Valid);
        EXPECT_EQ(hex(side->keys().cacheEntry.rs2, 32), first);
    }

    // An interval of 0 expires the entry from the next second on: it offers no retained secret then.
    pair.a.zrtp->finishKeyExchange(true);
    pair.b.zrtp->finishKeyExchange(false);
    pair.a.start(true, now + 1);
    pair.b.start(true, now + 1);
    dhExchange(pair.a, pair.b, codeI, codeR);
    expectSameKeys(pair.a, pair.b);
    // An expired secret counts as not held, giving state 2 rather than 1, so the caches are not
    // reported as out of step.
    EXPECT_EQ(pair.a.keys().secretMatch[0], 2);
    EXPECT_FALSE(pair.a.keys().cacheMismatch);
}

TEST(RtpZrtpKeys, UnmatchedCachedSecretIsAMismatchStoredPending)
{
    Pair pair;
    pair.complete();
    Entry& entry = pair.b.entryFor(pair.a);
    entry.expiresUnixTimestamp = now + 100;
    // Both secrets of b become values that a does not have, as if one cache had been replaced.
    std::memset(entry.rs1, 0x11, 32);
    std::memset(entry.rs2, 0x22, 32);
    entry.flags |= Zrtp::Rs2Valid;
    // A copy, not a reference, because the test compares it with the entry after the exchange has
    // finished.
    const Entry before = entry;
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    // Unmatched secrets do not enter the derivation, so both sides still arrive at the same keys
    // despite the mismatch.
    expectSameKeys(pair.a, pair.b);
    const Zrtp::Keys& b = pair.b.keys();
    EXPECT_TRUE(b.cacheMismatch);
    EXPECT_EQ(b.secretMatch[0], 1);
    EXPECT_EQ(b.secretMatch[1], 1);
    pair.b.zrtp->finishKeyExchange(false);
    // After a mismatch the new entry waits among the pending ones and the persisted rs1 stays as
    // it was, so a stranger's exchange does not overwrite the secret shared with the real peer.
    ASSERT_EQ(pair.b.cache.pending.size(), 1u);
    EXPECT_EQ(std::memcmp(pair.b.entryFor(pair.a).rs1, before.rs1, 32), 0);
}

// The responder finds our rs1 through the initiator's rs2ID; the initiator's rs2 is the responder's rs1.
TEST(RtpZrtpKeys, SecretsMatchAcrossRs1AndRs2)
{
    Pair pair;
    pair.complete();
    Entry& a = pair.a.entryFor(pair.b);
    Entry& b = pair.b.entryFor(pair.a);
    a.expiresUnixTimestamp = b.expiresUnixTimestamp = now + 100;
    // The shared secret has to be copied to rs2 before rs1 is overwritten, or it would be lost on
    // this side.
    std::memcpy(a.rs2, a.rs1, 32);
    std::memset(a.rs1, 0x77, 32);
    a.flags = Zrtp::Rs1Valid | Zrtp::Rs2Valid;
    b.flags = Zrtp::Rs1Valid;
    const std::string shared = hex(b.rs1, 32);
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    expectSameKeys(pair.a, pair.b);
    EXPECT_EQ(pair.b.keys().secretMatch[0], 0);
    // The filler in rs1 matches nothing and the secret in rs2 does. One match is enough to rule
    // out a mismatch.
    EXPECT_EQ(pair.a.keys().secretMatch[0], 1);
    EXPECT_EQ(pair.a.keys().secretMatch[1], 0);
    EXPECT_FALSE(pair.a.keys().cacheMismatch);
    EXPECT_FALSE(pair.b.keys().cacheMismatch);
    EXPECT_EQ(hex(pair.a.keys().rs2, 32), shared);
}

TEST(RtpZrtpKeys, ResponderTriesThePresharedFormsInOrder)
{
    Side side(0x01);
    side.start();
    Zrtp::Keys& k = side.keys();
    k.hash = HT::Sha256;
    // Three different fill values, so a key built from the wrong secret or in the wrong order
    // gives a different id.
    std::memset(k.rs1, 1, 32);
    std::memset(k.auxSecret, 2, 32);
    std::memset(k.pbxSecret, 3, 32);
    const qor::auto_ptr<Zrtp::Hash> hash = Zrtp::createHash(HT::Sha256);
    // zfone, aux and pbx say how the offered key is built, and flags what the responder's cache
    // entry allows. In this table a key with aux is found when 0x04 is set and one with pbx when
    // both bits of 0x18 are; 0x08 alone is not enough, and 0x18 without 0x04 fails when aux is
    // used too.
    const struct
    {
        bool zfone, aux, pbx;
        uint32_t flags;
        bool found;
    } cases[] = {
        {false, false, false, 0, true},    {false, true, false, 0x04, true}, {false, false, true, 0x18, true},
        {false, true, true, 0x1C, true},   {true, false, false, 0, true},    {true, true, false, 0x04, true},
        {true, false, true, 0x18, true},   {true, true, true, 0x1C, true},   {false, true, false, 0, false},
        {false, false, true, 0x08, false}, {true, true, true, 0x18, false},
    };
    for (const auto& c : cases) {
        k.cacheEntry.flags = c.flags;
        qor::secure_buffer key;
        unsigned char id[8];
        if (c.zfone) {
            side.zrtp->computePresharedKeyZfone(key, *hash, c.aux, c.pbx);
            side.zrtp->computePresharedKeyIdZfone(id, key);
        } else {
            side.zrtp->computePresharedKey(key, *hash, c.aux, c.pbx);
            side.zrtp->computePresharedKeyId(id, key);
        }
        qor::secure_buffer found;
        // The responder gets nothing but the 8-byte id, so it has to build the candidate keys
        // itself and compare their ids.
        EXPECT_EQ(side.zrtp->findPresharedKey(found, bytes_view(id, 8)), c.found)
            << c.zfone << c.aux << c.pbx << c.flags;
        if (c.found) {
            EXPECT_EQ(hex(found), hex(key));
        }
    }
    // The Zfone form writes its lengths little-endian.
    qor::secure_buffer zfone;
    side.zrtp->computePresharedKeyZfone(zfone, *hash, false, false);
    // Hashes the same input by hand: the length 32 as 20 00 00 00, then rs1, then a zero length
    // for each of the two absent secrets.
    qor::hash::sha256::computer_optimized sha;
    const unsigned char lengths[] = {32, 0, 0, 0};
    const unsigned char none[] = {0, 0, 0, 0};
    sha.update(bytes_view(lengths, 4)).update(bytes_view(k.rs1, 32)).update(bytes_view(none, 4));
    sha.update(bytes_view(none, 4));
    EXPECT_EQ(hex(zfone), hex(sha.finish().view()));
}

void presharedExchange(Side& initiator, Side& responder, uint32_t& codeI, uint32_t& codeR)
{
    helloBothWays(initiator, responder, KA::PreShared);
    Zrtp::Keys& i = initiator.keys();
    const qor::auto_ptr<Zrtp::Hash> hash = Zrtp::createHash(HT::Sha256);
    // Built from rs1 alone, without the auxiliary or PBX secret, so both caches must hold the same
    // unexpired rs1.
    initiator.zrtp->computePresharedKey(i.presharedKey, *hash, false, false);
    Zrtp::CommitRecord record;
    record.hash = HT::Sha256;
    record.cipher = CT::Aes128;
    record.authTag = AT::HmacSha1_80;
    record.keyAgreement = KA::PreShared;
    record.sasType = ST::Base32;
    // The Commit carries just this id. The key stays local, and the responder looks it up by the
    // id before either side calculates.
    initiator.zrtp->computePresharedKeyId(record.keyId, i.presharedKey);
    bytes commit;
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(i.h1, 32));
    Zrtp::writeCommitMessage(commit, record, *mac);
    // There are no DHPart messages in this mode, so the total hash covers the responder's Hello
    // and this Commit.
    shareMessage(initiator, responder, &Zrtp::Keys::commitMessage, commit);
    ASSERT_TRUE(responder.zrtp->findPresharedKey(responder.keys().presharedKey, bytes_view(record.keyId, 8)));
    initiator.zrtp->calculateKeysAndUpdateCacheEntry(codeI, true);
    responder.zrtp->calculateKeysAndUpdateCacheEntry(codeR, false);
}

TEST(RtpZrtpKeys, PresharedExchangeStoresWithoutRotatingAndRefusesAReplay)
{
    Pair pair;
    pair.complete();
    pair.a.entryFor(pair.b).expiresUnixTimestamp = pair.b.entryFor(pair.a).expiresUnixTimestamp = now + 100;
    const std::string rs1 = hex(pair.a.entryFor(pair.b).rs1, 32);
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    presharedExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    expectSameKeys(pair.a, pair.b);
    // The key is cleared once s0 has been derived from it.
    EXPECT_TRUE(pair.a.keys().presharedKey.empty());
    // Rs2Valid is absent: a preshared exchange keeps rs1 instead of moving it to rs2.
    EXPECT_EQ(pair.a.keys().cacheEntry.flags, Zrtp::Rs1Valid);
    pair.a.keys().peer.cacheExpirationInterval = 50;
    pair.a.zrtp->finishKeyExchange(true);
    EXPECT_EQ(hex(pair.a.entryFor(pair.b).rs1, 32), rs1);
    // The new interval replaces the old expiry even when it is shorter: now + 50 instead of now +
    // 100.
    EXPECT_EQ(pair.a.entryFor(pair.b).expiresUnixTimestamp, now + 50);

    // The same responder Hello and Commit a second time, in another stream of the user agent.
    Side again(0xA1);
    again.start(true, now, &pair.a.hashes);
    Zrtp::Keys& k = again.keys();
    negotiate(k, KA::PreShared, HT::Sha256);
    k.peerHelloMessage = pair.a.keys().peerHelloMessage;
    k.commitMessage = pair.a.keys().commitMessage;
    // The content of the key does not matter. The Hello and Commit give a total hash that this
    // user agent has already used, and that alone has to stop the derivation.
    k.presharedKey.resize(32);
    uint32_t code = 0;
    again.zrtp->calculateKeysAndUpdateCacheEntry(code, true);
    EXPECT_EQ(code, 0x80u);
    // A refused exchange leaves no key material behind.
    EXPECT_TRUE(k.s0.empty());
}

TEST(RtpZrtpKeys, MultistreamHasNoSasAndNoCacheEntry)
{
    Pair pair;
    pair.complete();
    const size_t storedA = pair.a.cache.persisted.size();
    const std::string entry = hex(pair.a.entryFor(pair.b).rs1, 32);
    // Copied before start, which destroys the engine that holds the session key. The second stream
    // derives its keys from this value instead of from a Diffie-Hellman result.
    pair.a.shared.zrtpSess = pair.a.keys().zrtpSess;
    pair.b.shared.zrtpSess = pair.b.keys().zrtpSess;
    // Not an audio stream this time, and still the same caches and session data.
    pair.a.start(false);
    pair.b.start(false);
    helloBothWays(pair.a, pair.b, KA::MultiStream);
    bytes commit;
    Zrtp::CommitRecord record;
    record.keyAgreement = KA::MultiStream;
    // The session key is the same for both streams, so the nonce in the Commit is what makes this
    // total hash, and with it the keys, differ.
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(record.multiStreamNonce, 16));
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(HT::Sha256, bytes_view(pair.a.keys().h1, 32));
    Zrtp::writeCommitMessage(commit, record, *mac);
    shareMessage(pair.a, pair.b, &Zrtp::Keys::commitMessage, commit);
    uint32_t codeI = 1, codeR = 1;
    pair.a.zrtp->calculateKeysAndUpdateCacheEntry(codeI, true);
    pair.b.zrtp->calculateKeysAndUpdateCacheEntry(codeR, false);
    ASSERT_EQ(codeI | codeR, 0u);
    expectSameKeys(pair.a, pair.b);
    // The SAS belongs to the first stream's exchange; here the value stays 0 and renders as empty
    // text.
    EXPECT_EQ(pair.a.keys().sasValue, 0u);
    qor::string sas;
    pair.a.zrtp->renderSas(sas);
    EXPECT_TRUE(sas.empty());
    // Finishing must leave the cache alone: no further entry and no changed rs1.
    pair.a.zrtp->finishKeyExchange(true);
    EXPECT_EQ(pair.a.cache.persisted.size(), storedA);
    EXPECT_EQ(hex(pair.a.entryFor(pair.b).rs1, 32), entry);
}

TEST(RtpZrtpKeys, PeerValueRefusedIsBadPv)
{
    Pair pair;
    pair.start();
    helloBothWays(pair.a, pair.b, KA::Dh2048);
    Zrtp::Keys& k = pair.a.keys();
    // The peer value is the number 1 in 256 bytes, below the accepted range, set directly because
    // no DHPart message is exchanged here.
    k.peer.dhPart.pvLength = 256;
    std::memset(k.peer.dhPart.pv, 0, 256);
    k.peer.dhPart.pv[255] = 1;
    uint32_t code = 0;
    pair.a.zrtp->calculateKeysAndUpdateCacheEntry(code, true);
    EXPECT_EQ(code, 0x61u);
    EXPECT_TRUE(k.s0.empty());
}

// Unix time past 2^31: the engine still runs, and the entry's fields hold 2^31 - 1, expired at once.
TEST(RtpZrtpKeys, TimesPast2038AreClampedInTheEntry)
{
    // 2147483658, just above the 2147483647 that a signed 32-bit field can hold.
    const int64_t late = (int64_t(1) << 31) + 10;
    Side a(0xA1), b(0xB2);
    Entry& cached = a.cache.persisted[MemoryCache::key(b.cache.mZid)];
    cached.flags = Zrtp::Rs1Valid;
    cached.expiresUnixTimestamp = 0x7FFFFFFF;
    a.start(true, late);
    b.start(true, late);
    EXPECT_EQ(a.keys().cacheEntry.createdUnixTimestamp, 0x7FFFFFFF);
    uint32_t codeI = 1, codeR = 1;
    dhExchange(a, b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    // The cached expiry is the largest the field can hold, yet the clock is already past it, so
    // the secret counts as expired and is not compared.
    EXPECT_EQ(a.keys().secretMatch[0], 2);
    a.keys().peer.cacheExpirationInterval = 3600;
    a.zrtp->finishKeyExchange(true);
    b.zrtp->finishKeyExchange(false);
    // An interval of 3600 on one side and 0 on the other give the same clamped value.
    EXPECT_EQ(a.entryFor(b).expiresUnixTimestamp, 0x7FFFFFFF);
    EXPECT_EQ(b.entryFor(a).expiresUnixTimestamp, 0x7FFFFFFF);
    EXPECT_EQ(b.entryFor(a).createdUnixTimestamp, 0x7FFFFFFF);
}

// A record is made at the current time; the entry of a peer the cache does not know is a new one, made at its
// exchange's time, with nothing of a peer met before.
TEST(RtpZrtpKeys, AnUnknownPeerStartsANewEntryMadeNow)
{
    // Taken in whole seconds before and after the record is made, since the second may change in
    // between and a test for equality would then fail.
    const int64_t before = qor::time::unix_microseconds_now() / 1000000;
    const Entry made;
    EXPECT_GE(made.createdUnixTimestamp, before);
    EXPECT_LE(made.createdUnixTimestamp, qor::time::unix_microseconds_now() / 1000000);
    EXPECT_EQ(made.expiresUnixTimestamp, 0);
    EXPECT_EQ(made.flags, 0u);

    Side a(0xA1), b(0xB2), c(0xC3);
    Entry& known = a.cache.persisted[MemoryCache::key(b.cache.mZid)];
    // A value that no clock here would produce, so finding 7 later proves that the record came
    // from the cache.
    known.createdUnixTimestamp = 7;
    known.expiresUnixTimestamp = 0x7FFFFFFF;
    known.flags = Zrtp::Rs1Valid;
    known.name = "Bob";
    a.start();
    b.start();
    c.start();
    helloBothWays(a, b, KA::Ecdh256);
    EXPECT_EQ(a.keys().cacheEntry.createdUnixTimestamp, 7);
    // The same engine then meets another peer, so a field left over from the known one would show
    // up in the new entry.
    a.zrtp->reset();
    helloBothWays(a, c, KA::Ecdh256);
    // The engine's clock, not the wall clock that a default record uses.
    EXPECT_EQ(a.keys().cacheEntry.createdUnixTimestamp, now);
    EXPECT_TRUE(a.keys().cacheEntry.name.empty());
    EXPECT_EQ(a.keys().cacheEntry.flags, 0u);
    EXPECT_EQ(a.keys().cacheEntry.expiresUnixTimestamp, 0);
}

TEST(RtpZrtpSas, Base32AndBase256Rendering)
{
    // Base32 takes the top 20 bits in groups of five: 0x08421000 splits into 1, 1, 1, 1 and gives
    // bbbb. Base256 takes the top two bytes, the first from the even word list and the second from
    // the odd one, so 0x0A0B0000 is word 10 of one and word 11 of the other.
    const struct
    {
        ST type;
        uint32_t value;
        const char* text;
    } cases[] = {
        {ST::Base32, 0, "yyyy"},
        {ST::Base32, 0xFFFFFFFF, "9999"},
        {ST::Base32, 0x08421000, "bbbb"},
        {ST::Base256, 0, "aardvark adroitness"},
        {ST::Base256, 0xFFFFFFFF, "Zulu Yucatan"},
        {ST::Base256, 0x0A0B0000, "allow armistice"},
        {ST::Unspecified, 0x12345678, ""},
    };
    for (const auto& c : cases) {
        qor::string out;
        Zrtp::renderSas(out, c.type, c.value);
        EXPECT_EQ(std::string(out.data(), size_t(out.size())), c.text);
    }
    // Any byte can occur in a SAS, so neither list may have a gap.
    for (int i = 0; i < 256; ++i) {
        EXPECT_FALSE(Zrtp::pgpWord(false, (unsigned char)i).empty());
        EXPECT_FALSE(Zrtp::pgpWord(true, (unsigned char)i).empty());
    }
}

// The word table against the one that Debian's linphone ZRTP library exports.
TEST(RtpZrtpSas, PgpWordsEqualThePeerLibrarys)
{
    // The unversioned name usually comes with the development package; the versioned one below
    // also finds a plain runtime installation.
    void* library = dlopen("libbzrtp.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        library = dlopen("libbzrtp.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // FAIL returns from the test, so the skip below is reached just outside CI.
        if (qor::test::under_ci())
            FAIL() << "libbzrtp-dev is not installed (CI is set: a missing peer fails)";
        GTEST_SKIP() << "libbzrtp-dev is not installed";
    }
    // dlsym gives the address of the exported array itself, so it is cast to a pointer to its
    // first string pointer.
    const auto* even = static_cast<const char* const*>(dlsym(library, "pgpWordsEven"));
    const auto* odd = static_cast<const char* const*>(dlsym(library, "pgpWordsOdd"));
    ASSERT_TRUE(even && odd);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(text(Zrtp::pgpWord(false, (unsigned char)i)), even[i]) << i;
        EXPECT_EQ(text(Zrtp::pgpWord(true, (unsigned char)i)), odd[i]) << i;
    }
    // Closed last, because even and odd point into the library's own data.
    dlclose(library);
}

TEST(RtpZrtpConfirm, BuiltAndCheckedBetweenBothSidesAndByPythonCryptography)
{
    Pair pair;
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    qor::test::temp_folder folder;
    // The second round reuses the same keys, so the two packets differ in the verified flag and
    // not in the exchange behind them.
    for (const bool verified : {false, true}) {
        pair.a.keys().cacheEntry.flags = verified ? Zrtp::SasVerified : 0;
        bytes packet;
        pair.a.zrtp->writeConfirmPacket(packet, 9, 0x42, true);
        bytes_view message;
        uint16_t sequence = 0;
        uint32_t ssrc = 0;
        ASSERT_TRUE(Zrtp::unwrapPacket(packet, message, sequence, ssrc));
        // 12 bytes of header, 8 of MAC, 16 of CFB initialisation vector and 40 encrypted bytes.
        // The length field 0x0013 counts 19 words of 4 bytes, which is the same 76.
        ASSERT_EQ(message.size(), 76);
        EXPECT_EQ(hex(bytes_view(message.data(), 12)), "505a0013"
                                                       "436f6e6669726d31");
        ASSERT_EQ(pair.b.zrtp->parseConfirmMessage(message), 0u);
        EXPECT_EQ(hex(pair.b.keys().peer.h0, 32), hex(pair.a.keys().h0, 32));
        EXPECT_EQ(pair.b.keys().peer.sasVerified, verified);
        // With no expiry limit set on the sending side, the largest interval is announced.
        EXPECT_EQ(pair.b.keys().peer.cacheExpirationInterval, 0xFFFFFFFFu);

        std::string output;
        ASSERT_TRUE(qor::test::run_python(output, R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key, iv, data = (bytes.fromhex(a) for a in sys.argv[1:4])
d = Cipher(algorithms.AES(key), modes.CFB(iv)).decryptor()
print((d.update(data) + d.finalize()).hex())
)",
                                          {hex(pair.a.keys().ownZrtpKey), hex(bytes_view(message.data() + 20, 16)),
                                           hex(bytes_view(message.data() + 36, 40))},
                                          folder));
        // The 40 decrypted bytes are h0, a word of flags and the expiration interval; the verified
        // SAS sets the value 4 in the flags word.
        EXPECT_EQ(output, hex(pair.a.keys().h0, 32) + (verified ? "00000004" : "00000000") + "ffffffff\n");

        std::vector<unsigned char> tampered(message.begin(), message.end());
        // Byte 40 lies in the encrypted part, which starts at 36, so the MAC no longer fits. The
        // change is made in a copy, as the original message is needed for the next check.
        tampered[40] ^= 1;
        EXPECT_EQ(pair.b.zrtp->parseConfirmMessage(view(tampered)), 0x70u);
        // Four bytes short, which is reported as a malformed message and not as a failed MAC.
        EXPECT_EQ(pair.b.zrtp->parseConfirmMessage(bytes_view(message.data(), 72)), 0x10u);
    }
}

TEST(RtpZrtpSasRelay, SchemeAlwaysAndValueOnlyFromATrustedPbx)
{
    Pair pair;
    pair.start();
    uint32_t codeI = 1, codeR = 1;
    dhExchange(pair.a, pair.b, codeI, codeR);
    ASSERT_EQ(codeI | codeR, 0u);
    Zrtp::Keys& a = pair.a.keys();
    const uint32_t sas = a.sasValue;
    // The relay message is built with b's keys, as a expects from its peer. It changes the
    // rendering scheme and marks the SAS as verified, but the value stays the one from the
    // exchange.
    EXPECT_EQ(pair.a.zrtp->parseSasRelayMessage(view(sasRelayMessage(pair.b.keys(), "B256", 0))), 0u);
    EXPECT_EQ(a.sasType, ST::Base256);
    EXPECT_EQ(a.sasValue, sas);
    EXPECT_TRUE(a.peer.sasVerified);
    // Not trusted: the value stays.
    EXPECT_EQ(pair.a.zrtp->parseSasRelayMessage(view(sasRelayMessage(pair.b.keys(), "B32 ", 0xAB))), 0u);
    EXPECT_EQ(a.sasType, ST::Base32);
    EXPECT_EQ(a.sasValue, sas);
    // The relayed value is taken over when the entry has both flags; the fill byte 0xAB then
    // becomes the value 0xABABABAB.
    a.cacheEntry.flags |= Zrtp::PbxPresent | Zrtp::PbxTrusted;
    EXPECT_EQ(pair.a.zrtp->parseSasRelayMessage(view(sasRelayMessage(pair.b.keys(), "B32 ", 0xAB))), 0u);
    EXPECT_EQ(a.sasValue, 0xABABABABu);
    // A scheme that is not recognised is refused, even from a trusted PBX.
    EXPECT_EQ(pair.a.zrtp->parseSasRelayMessage(view(sasRelayMessage(pair.b.keys(), "B64 ", 0xAB))), 0x10u);
    std::vector<unsigned char> tampered = sasRelayMessage(pair.b.keys(), "B256", 1);
    // One flipped bit in the body is enough for the message to be refused.
    tampered[50] ^= 1;
    EXPECT_EQ(pair.a.zrtp->parseSasRelayMessage(view(tampered)), 0x10u);
    // The tampered message asked for B256, so the unchanged type shows that a refused message has
    // no effect.
    EXPECT_EQ(a.sasType, ST::Base32);
}
} // namespace
