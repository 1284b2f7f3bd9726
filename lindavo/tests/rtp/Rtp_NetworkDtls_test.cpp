#include "rtp/Rtp_NetworkDtls.h"

#include "tls/qor_protocol_tls.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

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
    static const char* const names[] = {"ec_P-256", "ec_P-384", "rsa2048"};
    const std::string folder = std::string(QOR_TEST_REPOSITORY_ROOT) + "/qor/tests/data/tls/keys/";
    const std::string text =
        qor::test::read_file(folder + names[which] + ".crt") + qor::test::read_file(folder + names[which] + ".key");
    auto data = qor::make_shared<qor::public_key_cryptography::pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return data;
}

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

// The network stream as the DTLS sees it: its datagrams go straight to the peer's DTLS.
struct FakeOwner final : NetworkDtls::Owner
{
    bool mux = true;
    NetworkDtls* peer = nullptr;
    std::vector<std::pair<NetworkDtls::Channel, qor::array<unsigned char>>> queued;
    int32_t sent[2] = {};
    qor::thread::mutex lock;
    KeyExchange kind = KeyExchange::None;
    qor::auto_ptr<NetworkSrtp> srtp;
    std::string description;
    int32_t installs = 0;

    bool rtcpMultiplexed() const override { return mux; }
    void writeDtlsDatagram(NetworkDtls::Channel channel, qor::array_const_ref<unsigned char> datagram) override
    {
        ++sent[channel];
        if (peer) {
            EXPECT_TRUE(channel == NetworkDtls::RtpChannel ? peer->offerIncomingRtp(datagram)
                                                           : peer->offerIncomingRtcp(datagram));
        }
    }
    void queueIncomingDtls(NetworkDtls::Channel channel, qor::array<unsigned char>&& datagram) override
    {
        queued.emplace_back(channel, std::move(datagram));
    }
    qor::thread::mutex& streamStateLock() override { return lock; }
    KeyExchange keyExchange() const override { return kind; }
    void installKeys(qor::auto_ptr<NetworkSrtp> keys, KeyExchange exchange, qor::array_const_ref<char> text) override
    {
        srtp = std::move(keys);
        kind = exchange;
        description = std::string(text.data(), size_t(text.size()));
        ++installs;
    }

    // Hands the queued datagrams over as the network stream's loop would; false when there were none.
    bool deliver(NetworkDtls& dtls)
    {
        if (queued.empty())
            return false;
        auto taken = std::move(queued);
        queued.clear();
        for (auto& [channel, datagram] : taken) {
            qor::array<qor::array<unsigned char>> one;
            one.push_back(std::move(datagram));
            dtls.processIncoming(channel, std::move(one));
        }
        return true;
    }
};

std::vector<unsigned char> rtpPacket(uint16_t seq)
{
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
    qor::array<unsigned char> payload;
    payload.append(qor::array_const_ref<unsigned char>(packet.data() + 12, packet.size() - 12));
    ASSERT_EQ(to.unprotectRtp(payload, 5, 0x11223344, packet), NetworkSrtp::Accepted);
    EXPECT_EQ(payload.size(), 40);
    qor::array<unsigned char> rtcp;
    for (int byte : {0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44})
        rtcp.push_back(static_cast<unsigned char>(byte));
    from.protectRtcp(rtcp, 0x11223344);
    EXPECT_EQ(to.unprotectRtcp(rtcp, 0x11223344), NetworkSrtp::Accepted);
    EXPECT_EQ(rtcp.size(), 8);
}
} // namespace

TEST(NetworkDtls, RecognisesDtlsRecords)
{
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

// rtcp-mux: one handshake, one key set for SRTP and SRTCP, for each profile; both roles.
TEST(NetworkDtls, KeysBothSidesOverOneHandshake)
{
    for (const char* profile :
         {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AEAD_AES_128_GCM", "AEAD_AES_256_GCM"}) {
        SCOPED_TRACE(profile);
        qor::test::manual_clock clock;
        auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
        FakeOwner ownerA, ownerB;
        NetworkDtls a(ownerA, dispatcher, dtlsSettings(0, {profile}), false, "A");
        NetworkDtls b(ownerB, dispatcher, dtlsSettings(1, {profile}), false, "B");
        ownerA.peer = &b;
        ownerB.peer = &a;
        b.start(NetworkDtls::Mode::Passive, a.fingerprint());
        EXPECT_EQ(b.state(), State::Passive);
        EXPECT_EQ(b.role(), 2);
        a.start(NetworkDtls::Mode::Active, b.fingerprint());
        EXPECT_EQ(a.state(), State::KeyExchangeInProgress);
        EXPECT_EQ(a.role(), 1);
        for (int32_t round = 0; round < 200 && (a.state() != State::Finished || b.state() != State::Finished);
             ++round) {
            clock.run_ready();
            ownerA.deliver(a);
            ownerB.deliver(b);
        }
        qor::error_stack errorsA, errorsB;
        a.errors(errorsA);
        b.errors(errorsB);
        qor::string textA, textB;
        errorsA.format(textA);
        errorsB.format(textB);
        ASSERT_EQ(a.state(), State::Finished) << std::string(textA.data(), size_t(textA.size()));
        ASSERT_EQ(b.state(), State::Finished) << std::string(textB.data(), size_t(textB.size()));
        EXPECT_EQ(ownerA.sent[NetworkDtls::RtcpChannel], 0);
        EXPECT_EQ(ownerA.description, std::string(profile) + ", DTLS");
        EXPECT_EQ(ownerB.kind, KeyExchange::Dtls);
        ASSERT_TRUE(ownerA.srtp && ownerB.srtp);
        expectKeysAgree(*ownerA.srtp, *ownerB.srtp);
        expectKeysAgree(*ownerB.srtp, *ownerA.srtp);
    }
}
