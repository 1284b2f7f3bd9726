// The DTLS-SRTP keying's tests, fuzz target and benchmark share this: the key tests' certificates as DTLS
// settings, and a stream owner whose datagrams go straight to another keying's offer.
#pragma once

#include "qor_test_repository.h"
#include "rtp/Rtp_NetworkDtls.h"

#include "qor_test_folder.h"

#include <string>
#include <utility>
#include <vector>

namespace rtp_test
{
// A certificate and key of qor/tests/data/tls/keys ("ec_P-256", "rsa2048", ...).
inline Rtp::Settings::Srtp::Certificate keyFixtureCertificate(const std::string& name)
{
    const std::string folder = std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/";
    const std::string text =
        qor::test::read_file(folder + name + ".crt") + qor::test::read_file(folder + name + ".key");
    auto data = qor::make_shared<qor::public_key_cryptography::pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return data;
}

// The network stream as its DTLS sees it: what the keying sends reaches `peer`'s offer at once (nowhere without
// a peer), what it queues waits in `queued` until `deliver` hands it back as the stream's loop would.
struct WiredDtlsOwner final : Rtp::Private::NetworkDtls::Owner
{
    using NetworkDtls = Rtp::Private::NetworkDtls;

    bool mux = true;
    NetworkDtls* peer = nullptr;
    std::vector<std::pair<NetworkDtls::Channel, qor::array<unsigned char>>> queued;
    int32_t sent[2] = {};
    qor::thread::mutex lock;
    Rtp::KeyExchange kind = Rtp::KeyExchange::None;
    qor::auto_ptr<Rtp::Private::NetworkSrtp> srtp;
    std::string description;
    int32_t installs = 0;

    bool rtcpMultiplexed() const override { return mux; }
    void writeDtlsDatagram(NetworkDtls::Channel channel, qor::array_const_ref<unsigned char> datagram) override
    {
        ++sent[channel];
        if (peer && channel == NetworkDtls::RtpChannel)
            peer->offerIncomingRtp(datagram);
        else if (peer)
            peer->offerIncomingRtcp(datagram);
    }
    void queueIncomingDtls(NetworkDtls::Channel channel, qor::array<unsigned char>&& datagram) override
    {
        queued.emplace_back(channel, std::move(datagram));
    }
    qor::thread::mutex& streamStateLock() override { return lock; }
    Rtp::KeyExchange keyExchange() const override { return kind; }
    void installKeys(qor::auto_ptr<Rtp::Private::NetworkSrtp> keys, Rtp::KeyExchange exchange,
                     qor::array_const_ref<char> text) override
    {
        srtp = std::move(keys);
        kind = exchange;
        description = std::string(text.data(), size_t(text.size()));
        ++installs;
    }

    // False when nothing was queued.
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
} // namespace rtp_test
