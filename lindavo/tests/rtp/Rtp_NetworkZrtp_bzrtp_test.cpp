// Our ZRTP engine against Debian's libbzrtp in process, on the manual clock, packets handed over by the test: each
// algorithm the library offers with us as initiator and as responder, a second channel in Multistream, and three
// calls on both caches.
#include "Rtp_TestBzrtp.h"
#include "Rtp_TestZrtp.h"

#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace Rtp::Test;
using State = Zrtp::State;
using MT = Zrtp::MessageType;

bool isType(const Packet& packet, MT type)
{
    MT found{};
    return packet.size() >= 24 && Zrtp::parseMessageType(bytes_view(packet.data() + 16, 8), found) && found == type;
}

// Who sends the winning Commit. Our HelloACKs lost, the library never learns that its Hello arrived and answers
// our Commit as responder; otherwise both commit and the larger hvi (or nonce) decides, so a call is repeated on
// fresh engines until it falls the library's way.
enum class Initiator
{
    Us,
    Them
};

const char* nameOf(Initiator initiator)
{
    return initiator == Initiator::Us ? "we initiate" : "it initiates";
}

// The library separates the two PGP words with a colon, we with a space.
std::string spaced(std::string sas)
{
    std::replace(sas.begin(), sas.end(), ':', ' ');
    return sas;
}

class ZrtpBzrtpTest : public ::testing::Test
{
protected:
    // One 50 ms step: our engine ticks, the library iterates at the new time, and what each sent reaches the
    // other, less our HelloACKs when we must initiate.
    void step(Initiator initiator, EngineSide& ours, size_t channel)
    {
        clock.advance(std::chrono::milliseconds(50));
        them->iterate(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count()));
        for (Packet& packet : ours.takeSent()) {
            if (initiator == Initiator::Us && isType(packet, MT::HelloAck))
                continue;
            // A HelloACK to a Hello that crossed the library's next message comes late for it, which is no fault.
            if (const int code = them->receive(channel, packet); code != 0)
                if (!isType(packet, MT::HelloAck))
                    refused.push_back(code);
        }
        for (Packet& packet : them->takeSent(channel))
            ours.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
    }
    static bool confirmed(const EngineSide& side)
    {
        return side.zrtp->state() == State::Confirmed1 || side.zrtp->state() == State::Confirmed2;
    }
    static bool initiated(const EngineSide& side, Initiator initiator)
    {
        return side.zrtp->state() == (initiator == Initiator::Us ? State::Confirmed1 : State::Confirmed2);
    }
    // Both engines of the channel started, then steps until both are done; false when they are not within 5 s.
    bool exchange(Initiator initiator, EngineSide& ours, size_t channel)
    {
        ours.zrtp->start(false);
        if (channel == 0)
            them->start();
        for (int i = 0; i < 100; ++i) {
            step(initiator, ours, channel);
            if (confirmed(ours) && them->secure(channel) && them->channel(channel).started)
                return true;
        }
        return false;
    }
    // A first channel on fresh engines, the library's on the cache, until the initiator is the one asked for.
    // `prepare` edits our engine before it starts.
    ::testing::AssertionResult call(Initiator initiator, BzrtpCache& cache, const BzrtpAlgorithms& algorithms,
                                    const std::function<void(EngineSide&)>& prepare = {})
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            us.make();
            if (prepare)
                prepare(us);
            them.reset();
            refused.clear();
            them = std::make_unique<BzrtpPeer>(cache, algorithms);
            if (!exchange(initiator, us, 0))
                return ::testing::AssertionFailure() << text(Zrtp::stateName(us.zrtp->state())) << ", error "
                                                     << us.lastErrorCode() << ", theirs secure " << them->secure();
            if (initiated(us, initiator))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "20 calls and never " << nameOf(initiator);
    }
    // What both sides agree on once a channel is done.
    void expectAlike(const EngineSide& ours, size_t channel)
    {
        const BzrtpPeer::Channel& theirs = them->channel(channel);
        EXPECT_EQ(ours.stream.succeeded, 1);
        EXPECT_EQ(text(ours.stream.outcome.sas), spaced(theirs.sas));
        EXPECT_EQ(ours.stream.sendKey, theirs.peerKey);
        EXPECT_EQ(ours.stream.receiveKey, theirs.selfKey);
        EXPECT_NE(ours.stream.sendKey, ours.stream.receiveKey);
        EXPECT_EQ(ours.zrtp->errors().size(), 0);
        EXPECT_TRUE(refused.empty()) << "the library refused " << refused.size() << " packets, first code "
                                     << (refused.empty() ? 0 : refused[0]);
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    EngineSide us{0xAA, dispatcher};
    // What the library refused of ours, HelloACKs aside: its codes.
    std::vector<int> refused;
    BzrtpCache theirCache;
    std::unique_ptr<BzrtpPeer> them;
};

// Each of the library's algorithms against ours, one category changed at a time from DH3k, S256, AES1, HS32 and
// B32, with either side initiating.
TEST_F(ZrtpBzrtpTest, EachAlgorithmConfirmsWithEqualSasAndMirroredKeys)
{
    const struct
    {
        const char* name;
        BzrtpAlgorithms theirs;
        const char* agreement;
        const char* cipher;
        const char* authTag;
        const char* sas;
    } cases[] = {
        {"DH3k", {}, "DH_P3072", "AES_128_CM", "HMAC_SHA1_32", "Base32"},
        {"DH2k", {.keyAgreement = ZRTP_KEYAGREEMENT_DH2k}, "DH_P2048", "AES_128_CM", "HMAC_SHA1_32", "Base32"},
        {"S384", {.hash = ZRTP_HASH_S384}, "DH_P3072", "AES_128_CM", "HMAC_SHA1_32", "Base32"},
        {"AES3", {.cipher = ZRTP_CIPHER_AES3}, "DH_P3072", "AES_256_CM", "HMAC_SHA1_32", "Base32"},
        {"HS80", {.authTag = ZRTP_AUTHTAG_HS80}, "DH_P3072", "AES_128_CM", "HMAC_SHA1_80", "Base32"},
        {"B256", {.sas = ZRTP_SAS_B256}, "DH_P3072", "AES_128_CM", "HMAC_SHA1_32", "Base256"},
    };
    for (const auto& c : cases) {
        for (const Initiator initiator : {Initiator::Us, Initiator::Them}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(initiator));
            us.settings.keyAgreements = entries({c.agreement});
            us.settings.ciphers = entries({c.cipher});
            us.settings.authentications = entries({c.authTag});
            us.settings.sases = entries({c.sas});
            BzrtpCache fresh;
            // Our Hello offers SHA-256 before SHA-384 and the library adds SHA-256 to its list, so SHA-256 wins
            // unless our Hello offers SHA-384 alone.
            const bool sha384 = c.theirs.hash == ZRTP_HASH_S384;
            ASSERT_TRUE(call(initiator, fresh, c.theirs, [sha384](EngineSide& side) {
                if (!sha384)
                    return;
                side.zrtp->keys().ownHello.hashes = {};
                side.zrtp->keys().ownHello.hashes.append(Zrtp::HashType::Sha384);
                side.zrtp->keys().hash = Zrtp::HashType::Sha384;
            }));
            expectAlike(us, 0);
            const BzrtpPeer::Channel& theirs = them->channel();
            EXPECT_EQ(theirs.hash, c.theirs.hash);
            EXPECT_EQ(theirs.cipher, c.theirs.cipher);
            EXPECT_EQ(theirs.authTag, c.theirs.authTag);
            EXPECT_EQ(theirs.keyAgreement, c.theirs.keyAgreement);
            EXPECT_EQ(theirs.sasAlgorithm, c.theirs.sas);
            EXPECT_EQ(us.zrtp->keys().hash, sha384 ? Zrtp::HashType::Sha384 : Zrtp::HashType::Sha256);
            // Base32 is four characters; Base256 two words.
            EXPECT_EQ(theirs.sas.size() == 4, c.theirs.sas == ZRTP_SAS_B32) << theirs.sas;
            them.reset();
        }
    }
}

// After the first channel a second one runs Multistream on the session key, with either side initiating it.
TEST_F(ZrtpBzrtpTest, ASecondChannelRunsMultistream)
{
    for (const Initiator initiator : {Initiator::Us, Initiator::Them}) {
        SCOPED_TRACE(nameOf(initiator));
        bool done = false;
        BzrtpCache fresh;
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            ASSERT_TRUE(call(Initiator::Us, fresh, {}));
            EngineSide video{0xAA, dispatcher};
            // A stream of its own SSRC.
            video.stream.streamSsrc = 0x11223345;
            video.make(false, &us);
            them->addChannel(0x5A5A0002);
            ASSERT_TRUE(exchange(initiator, video, 1))
                << text(Zrtp::stateName(video.zrtp->state())) << " " << video.lastErrorCode();
            done = initiated(video, initiator);
            if (!done)
                continue;
            EXPECT_EQ(video.zrtp->keys().keyAgreement, Zrtp::KeyAgreementType::MultiStream);
            EXPECT_EQ(them->channel(1).keyAgreement, ZRTP_KEYAGREEMENT_Mult);
            expectAlike(video, 1);
            EXPECT_NE(video.stream.sendKey, us.stream.sendKey);
            EXPECT_TRUE(video.stream.outcome.sas.empty());
            EXPECT_TRUE(video.cache.persisted.empty());
        }
        EXPECT_TRUE(done) << "20 calls and never " << nameOf(initiator);
        them.reset();
    }
}

// Three calls on the library's SQLite cache and our memory cache: the first stores the same rs1 on both sides,
// the second matches it and both rotate to the same new one; with the library's secrets wiped the third is a
// mismatch for us, and our entry waits unsaved.
TEST_F(ZrtpBzrtpTest, RetainedSecretsMatchRotateAndMismatchOnceItsCacheIsWiped)
{
    auto ourRs1 = [this] {
        EXPECT_EQ(us.cache.persisted.size(), 1u);
        const Entry& entry = us.cache.persisted.begin()->second;
        return std::string(reinterpret_cast<const char*>(entry.rs1), 32);
    };
    std::string first;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2)
            theirCache.wipeSecrets();
        ASSERT_TRUE(call(Initiator::Us, theirCache, {}));
        expectAlike(us, 0);
        const Zrtp::Outcome& outcome = us.stream.outcome;
        if (round == 0) {
            EXPECT_EQ(outcome.secretMatch[0], 2);
            first = ourRs1();
            EXPECT_EQ(theirCache.rs1s(), std::vector<std::string>{first});
        } else if (round == 1) {
            EXPECT_EQ(outcome.secretMatch[0], 0);
            EXPECT_FALSE(outcome.cacheMismatch);
            EXPECT_FALSE(them->channel().cacheMismatch);
            const std::string rotated = ourRs1();
            EXPECT_NE(rotated, first);
            EXPECT_EQ(theirCache.rs1s(), std::vector<std::string>{rotated});
        } else {
            EXPECT_EQ(outcome.secretMatch[0], 1);
            EXPECT_TRUE(outcome.cacheMismatch);
            EXPECT_EQ(us.cache.pending.size(), 1u);
        }
        them.reset();
    }
}

// The library drops the elliptic-curve key agreements from its list, so two of our engines cover those.
TEST_F(ZrtpBzrtpTest, TheLibraryOffersNoEllipticCurves)
{
    bzrtpContext_t* probe = bzrtp_createBzrtpContext();
    bzrtp_initBzrtpContext(probe, 1);
    uint8_t curves[7] = {ZRTP_KEYAGREEMENT_EC25, ZRTP_KEYAGREEMENT_EC38, ZRTP_KEYAGREEMENT_EC52};
    bzrtp_setSupportedCryptoTypes(probe, ZRTP_KEYAGREEMENT_TYPE, curves, 3);
    uint8_t offered[7] = {};
    const uint8_t count = bzrtp_getSupportedCryptoTypes(probe, ZRTP_KEYAGREEMENT_TYPE, offered);
    for (uint8_t i = 0; i < count; ++i)
        EXPECT_TRUE(offered[i] != ZRTP_KEYAGREEMENT_EC25 && offered[i] != ZRTP_KEYAGREEMENT_EC38 &&
                    offered[i] != ZRTP_KEYAGREEMENT_EC52)
            << int(offered[i]);
    bzrtp_destroyBzrtpContext(probe, 1);
}
} // namespace
