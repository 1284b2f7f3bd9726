/*
 * Runs two DTLS-SRTP endpoints against each other and checks the state, role, errors and SRTP keys
 * they end with. DtlsPair holds both endpoints and their owners: its start hands each side the
 * other's fingerprint, and its run passes datagrams until the exchange settles. Tests then read
 * the outcome from the endpoint (state, role, errors) and from its owner (installed keys,
 * datagrams sent per channel). A test that starts an endpoint directly must call run itself before
 * it expects a finished handshake.
 */
#include "rtp/Rtp_NetworkDtls.h"

#include "rtp/Rtp_Dtls.h"

#include "tls/qor_protocol_tls.h"

#include "Rtp_TestDtls.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

using Rtp::KeyExchange;
using Rtp::Private::NetworkDtls;
using Rtp::Private::NetworkSrtp;
using State = NetworkDtls::State;

namespace
{
// The test keys' certificates: 0 EC P-256, 1 EC P-384, 2 RSA 2048.
Rtp::Settings::Srtp::Certificate testCertificate(int32_t which)
{
    // The index is not range-checked, so callers have to pass 0, 1 or 2.
    static const char* const names[] = {"ec_P-256", "ec_P-384", "rsa2048"};
    return rtp_test::keyFixtureCertificate(names[which]);
}

// An empty profile list leaves the default cipher suites in place; a non-empty one replaces them
// in the order given.
Rtp::Settings::Srtp::Dtls dtlsSettings(int32_t which, std::vector<const char*> profiles = {})
{
    Rtp::Settings::Srtp::Dtls settings;
    settings.mode = Rtp::Settings::Srtp::Mode::Required;
    settings.certificate = testCertificate(which);
    if (!profiles.empty()) {
        settings.cipherSuites.clear();
        for (const char* name : profiles)
            settings.cipherSuites.push_back(Rtp::Settings::Entry{qor::string(name), 1, 1});
    }
    return settings;
}

using FakeOwner = rtp_test::WiredDtlsOwner;

std::vector<unsigned char> rtpPacket(uint16_t seq)
{
    // 0x80 is RTP version 2 without padding, extension or CSRCs. The sequence number goes high
    // byte first, so 5 becomes 0, 5, and 40 payload bytes bring the packet to 52.
    std::vector<unsigned char> p = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44};
    for (int k = 0; k < 40; ++k)
        p.push_back(uint8_t(k));
    return p;
}

// What one side protects, the other accepts.
void expectKeysAgree(NetworkSrtp& from, NetworkSrtp& to)
{
    const std::vector<unsigned char> plain = rtpPacket(5);
    qor::array<unsigned char> packet;
    packet.append(qor::array_const_ref<unsigned char>(plain.data(), int32_t(plain.size())));
    from.protectRtp(packet, 5, 0x11223344, 40);
    // The payload is copied out from behind the 12-byte header because unprotectRtp works on it in
    // place and must bring it back to 40 bytes.
    qor::array<unsigned char> payload;
    payload.append(qor::array_const_ref<unsigned char>(packet.data() + 12, packet.size() - 12));
    ASSERT_EQ(to.unprotectRtp(payload, 5, 0x11223344, packet), NetworkSrtp::Accepted);
    EXPECT_EQ(payload.size(), 40);
    qor::array<unsigned char> rtcp;
    // An empty receiver report: version 2, type 201, length 1 (words after the first), then the
    // SSRC. It must be 8 bytes again afterwards, with the SRTCP index and tag gone.
    for (int byte : {0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44})
        rtcp.push_back(static_cast<unsigned char>(byte));
    from.protectRtcp(rtcp, 0x11223344);
    EXPECT_EQ(to.unprotectRtcp(rtcp, 0x11223344), NetworkSrtp::Accepted);
    EXPECT_EQ(rtcp.size(), 8);
}

std::string errorText(const NetworkDtls& dtls)
{
    qor::error_stack errors;
    dtls.errors(errors);
    qor::string text;
    errors.format(text);
    return std::string(text.data(), size_t(text.size()));
}

// Gives -1 when no error was recorded, so entry 0 of an empty list is never read.
int32_t firstErrorCode(const NetworkDtls& dtls)
{
    qor::error_stack errors;
    dtls.errors(errors);
    return errors.entries.empty() ? -1 : errors.entries[0].error.code;
}

// Two streams' DTLS wired to each other: A starts as client, B as server.
struct DtlsPair
{
    // The mux flag and the peer pointers are set only after both endpoints are built. The pointers
    // lead into this object, so a pair must stay where it was constructed.
    DtlsPair(const Rtp::Settings::Srtp::Dtls& settingsA, const Rtp::Settings::Srtp::Dtls& settingsB, bool mux = true)
        : a(ownerA, dispatcher, settingsA, false, "A"), b(ownerB, dispatcher, settingsB, false, "B")
    {
        ownerA.mux = ownerB.mux = mux;
        ownerA.peer = &b;
        ownerB.peer = &a;
    }

    void start() { start(a.fingerprint(), b.fingerprint()); }
    // Each side gets the fingerprint it has to check: B gets A's and A gets B's. B starts first,
    // so the passive end is already waiting when A's first datagram arrives.
    void start(const qor::sdp::fingerprint& ofA, const qor::sdp::fingerprint& ofB)
    {
        b.start(NetworkDtls::Mode::Passive, ofA);
        a.start(NetworkDtls::Mode::Active, ofB);
        run();
    }

    // Moves datagrams and runs the engines' messages until both are quiet.
    void run()
    {
        // Quiet rounds cannot end the loop before round 11, since an engine's answer may still be
        // on its way as a message. The limit of 100 stops a handshake that never settles.
        for (int32_t round = 0; round < 100; ++round) {
            clock.run_ready();
            const bool movedA = ownerA.deliver(a);
            const bool movedB = ownerB.deliver(b);
            if (!movedA && !movedB && round > 10)
                break;
        }
    }

    // Declaration order matters: the endpoints come last because their constructors take the
    // owners and the dispatcher, and so they are also destroyed first.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    FakeOwner ownerA, ownerB;
    NetworkDtls a, b;
};

// Sends a fingerprint through its SDP text and back. Lower case applies to the whole line, hash
// name included.
qor::sdp::fingerprint rewritten(const qor::sdp::fingerprint& ours, bool lowerCase)
{
    qor::string text;
    ours.append_to(text);
    std::string line(text.data(), size_t(text.size()));
    EXPECT_NE(line.find(':'), std::string::npos);
    if (lowerCase)
        for (char& c : line)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    qor::sdp::fingerprint out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(line.data(), int32_t(line.size()))));
    return out;
}
} // namespace

TEST(NetworkDtls, RecognisesDtlsRecords)
{
    // A record header is 13 bytes: type, version, epoch, sequence number and, in the last two, the
    // body length. The rows try types 20 and 22 against 19 and 24, versions 0xFEFF and 0xFEFD
    // against 0xFEFE and 0x0303, a header one byte short, and a length of 1 with and without its
    // body byte.
    struct Case
    {
        std::vector<unsigned char> datagram;
        bool dtls;
    } cases[] = {
        {{22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{20, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}, true},
        {{22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{24, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{19, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{22, 0xFE, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{22, 0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkDtls::isDtlsRecord(
                      qor::array_const_ref<unsigned char>(c.datagram.data(), int32_t(c.datagram.size()))),
                  c.dtls)
            << int(c.datagram[0]) << " " << c.datagram.size();
}

// rtcp-mux: one handshake and one key set for SRTP and SRTCP, for each profile and key type.
TEST(NetworkDtls, KeysBothSidesOverOneHandshake)
{
    // With one profile on both sides the negotiated one is known in advance. Each of the three
    // certificates serves once or more as client and as server.
    struct Case
    {
        const char* profile;
        int32_t certificateA, certificateB;
    } cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", 0, 1},
        {"AES_CM_128_HMAC_SHA1_32", 1, 0},
        {"AEAD_AES_128_GCM", 0, 2},
        {"AEAD_AES_256_GCM", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        DtlsPair pair(dtlsSettings(c.certificateA, {c.profile}), dtlsSettings(c.certificateB, {c.profile}));
        // The two starts are spelled out because pair.start would run the whole handshake before
        // the states in between can be read. Role 1 is the client, 2 the server.
        pair.b.start(NetworkDtls::Mode::Passive, pair.a.fingerprint());
        EXPECT_EQ(pair.b.state(), State::Passive);
        EXPECT_EQ(pair.b.role(), 2);
        pair.a.start(NetworkDtls::Mode::Active, pair.b.fingerprint());
        EXPECT_EQ(pair.a.state(), State::KeyExchangeInProgress);
        EXPECT_EQ(pair.a.role(), 1);
        pair.run();
        ASSERT_EQ(pair.a.state(), State::Finished) << errorText(pair.a);
        ASSERT_EQ(pair.b.state(), State::Finished) << errorText(pair.b);
        EXPECT_EQ(pair.ownerA.sent[NetworkDtls::RtcpChannel], 0);
        EXPECT_EQ(pair.ownerB.sent[NetworkDtls::RtcpChannel], 0);
        EXPECT_EQ(pair.ownerA.description, std::string(c.profile) + ", DTLS");
        EXPECT_EQ(pair.ownerB.kind, KeyExchange::Dtls);
        ASSERT_TRUE(pair.ownerA.srtp && pair.ownerB.srtp);
        expectKeysAgree(*pair.ownerA.srtp, *pair.ownerB.srtp);
        expectKeysAgree(*pair.ownerB.srtp, *pair.ownerA.srtp);
    }
}

// Without rtcp-mux both channels run a handshake, and the keys come once both are connected.
TEST(NetworkDtls, KeysRtcpOverItsOwnHandshake)
{
    DtlsPair pair(dtlsSettings(0), dtlsSettings(1), false);
    pair.start();
    ASSERT_EQ(pair.a.state(), State::Finished) << errorText(pair.a);
    ASSERT_EQ(pair.b.state(), State::Finished) << errorText(pair.b);
    EXPECT_GT(pair.ownerA.sent[NetworkDtls::RtcpChannel], 0);
    EXPECT_GT(pair.ownerB.sent[NetworkDtls::RtcpChannel], 0);
    // Two handshakes still give a single install, not one per channel.
    EXPECT_EQ(pair.ownerA.installs, 1);
    // The default profiles put AEAD_AES_256_GCM first.
    EXPECT_EQ(pair.ownerB.description, "AEAD_AES_256_GCM, DTLS");
    expectKeysAgree(*pair.ownerA.srtp, *pair.ownerB.srtp);
    expectKeysAgree(*pair.ownerB.srtp, *pair.ownerA.srtp);
}

// The SDP fingerprint as written upper-case with colons matches; the same in lower case does not, and the
// peer gets a bad_certificate alert.
TEST(NetworkDtls, ChecksThePeersCertificateAgainstItsFingerprint)
{
    for (bool lowerCase : {false, true}) {
        for (bool clientChecks : {false, true}) {
            SCOPED_TRACE(std::string(lowerCase ? "lower case" : "upper case") +
                         (clientChecks ? ", client" : ", server"));
            DtlsPair pair(dtlsSettings(0), dtlsSettings(1));
            // The lower-cased copy goes to the side under test. With clientChecks false it is A's
            // fingerprint, checked by the server B; with it true it is B's, checked by the client
            // A. The other one stays good, so a single side has a reason to object.
            const qor::sdp::fingerprint ofA = rewritten(pair.a.fingerprint(), lowerCase && !clientChecks);
            const qor::sdp::fingerprint ofB = rewritten(pair.b.fingerprint(), lowerCase && clientChecks);
            pair.start(ofA, ofB);
            if (!lowerCase) {
                EXPECT_EQ(pair.a.state(), State::Finished) << errorText(pair.a);
                EXPECT_EQ(pair.b.state(), State::Finished) << errorText(pair.b);
                continue;
            }
            NetworkDtls& checker = clientChecks ? pair.a : pair.b;
            NetworkDtls& checked = clientChecks ? pair.b : pair.a;
            EXPECT_EQ(checker.state(), State::Error);
            EXPECT_EQ(firstErrorCode(checker), Rtp::Dtls::Error::CertificateFingerprintMismatch) << errorText(checker);
            EXPECT_EQ(checked.state(), State::Error);
            EXPECT_EQ(firstErrorCode(checked), Rtp::Dtls::Error::DtlsError);
            // 42 is the TLS number of the bad_certificate alert: this side failed because it was
            // told to, not through its own check.
            EXPECT_NE(errorText(checked).find("42"), std::string::npos) << errorText(checked);
            EXPECT_FALSE(pair.ownerA.srtp || pair.ownerB.srtp);
        }
    }
    // An unknown hash name never matches.
    DtlsPair pair(dtlsSettings(0), dtlsSettings(1));
    // The digest stays B's real one, so the hash name alone causes the mismatch.
    qor::sdp::fingerprint unknown = pair.b.fingerprint();
    unknown.hash_function = qor::string("sha-3");
    pair.start(pair.a.fingerprint(), unknown);
    EXPECT_EQ(firstErrorCode(pair.a), Rtp::Dtls::Error::CertificateFingerprintMismatch);
}

// Settings that enable only a suite without a profile offer none, and the server refuses the handshake.
TEST(NetworkDtls, OffersOnlySuitesWithAProfile)
{
    DtlsPair pair(dtlsSettings(0, {"AES_192_CM_HMAC_SHA1_80"}), dtlsSettings(1));
    pair.start();
    EXPECT_EQ(pair.a.state(), State::Error);
    EXPECT_EQ(pair.b.state(), State::Error);
    EXPECT_EQ(firstErrorCode(pair.b), Rtp::Dtls::Error::DtlsError);
    EXPECT_NE(errorText(pair.b).find("No common SRTP profiles."), std::string::npos) << errorText(pair.b);
}

// ZRTP keys outrank DTLS: they stay, and DTLS still finishes.
TEST(NetworkDtls, KeepsKeysOfAHigherRank)
{
    DtlsPair pair(dtlsSettings(0), dtlsSettings(1));
    // One handshake covers both orders of rank: A starts at Zrtp and must install nothing, B
    // starts at Sdes and must be overwritten.
    pair.ownerA.kind = KeyExchange::Zrtp;
    pair.ownerB.kind = KeyExchange::Sdes;
    pair.start();
    EXPECT_EQ(pair.a.state(), State::Finished);
    EXPECT_EQ(pair.b.state(), State::Finished);
    EXPECT_EQ(pair.ownerA.installs, 0);
    EXPECT_EQ(pair.ownerA.kind, KeyExchange::Zrtp);
    EXPECT_EQ(pair.ownerB.installs, 1);
    EXPECT_EQ(pair.ownerB.kind, KeyExchange::Dtls);
}

TEST(NetworkDtls, StartsStopsAndRestarts)
{
    DtlsPair pair(dtlsSettings(0), dtlsSettings(1));
    pair.start();
    ASSERT_EQ(pair.a.state(), State::Finished);
    // Start while Finished does nothing.
    const int32_t sent = pair.ownerA.sent[NetworkDtls::RtpChannel];
    // Passive is asked for here, so a start that took effect would show in the role, which has to
    // stay 1.
    pair.a.start(NetworkDtls::Mode::Passive, pair.b.fingerprint());
    pair.run();
    EXPECT_EQ(pair.a.state(), State::Finished);
    EXPECT_EQ(pair.a.role(), 1);
    EXPECT_EQ(pair.ownerA.sent[NetworkDtls::RtpChannel], sent);

    // Stopped, records are still recognised but dropped.
    pair.a.stop();
    EXPECT_EQ(pair.a.state(), State::Inactive);
    EXPECT_EQ(pair.a.role(), 0);
    const unsigned char record[13] = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(pair.a.offerIncomingRtp(qor::array_const_ref<unsigned char>(record, 13)));
    EXPECT_TRUE(pair.ownerA.queued.empty());

    // Both restart from scratch, now with the roles swapped.
    pair.b.stop();
    // Zeroed so that the count of 1 below proves a new install. B had to be stopped as well, since
    // a start while Finished is ignored.
    pair.ownerA.installs = pair.ownerB.installs = 0;
    pair.a.start(NetworkDtls::Mode::Passive, pair.b.fingerprint());
    pair.b.start(NetworkDtls::Mode::Active, pair.a.fingerprint());
    pair.run();
    EXPECT_EQ(pair.a.state(), State::Finished) << errorText(pair.a);
    EXPECT_EQ(pair.b.state(), State::Finished) << errorText(pair.b);
    EXPECT_EQ(pair.a.role(), 2);
    EXPECT_EQ(pair.ownerA.installs, 1);
    expectKeysAgree(*pair.ownerA.srtp, *pair.ownerB.srtp);
}

TEST(NetworkDtls, FailsWithoutACertificate)
{
    Rtp::Settings::Srtp::Dtls settings = dtlsSettings(0);
    // An endpoint can be built without a certificate. The failure shows at start, which goes
    // straight to Error with no role taken and no datagram sent.
    settings.certificate = nullptr;
    DtlsPair pair(settings, dtlsSettings(1));
    EXPECT_TRUE(pair.a.fingerprint().value.empty());
    pair.a.start(NetworkDtls::Mode::Active, pair.b.fingerprint());
    EXPECT_EQ(pair.a.state(), State::Error);
    EXPECT_EQ(firstErrorCode(pair.a), Rtp::Dtls::Error::MissingPrivateCertificate);
    EXPECT_EQ(pair.a.role(), 0);
    EXPECT_EQ(pair.ownerA.sent[NetworkDtls::RtpChannel], 0);
}
