// Fuzzes a started DTLS-SRTP keying with datagrams: the first byte picks the role and rtcp-mux, the rest are
// datagrams (raw, records or handshake messages, as the DTLS targets write them) offered to the RTP or RTCP
// channel. Whatever arrives, no keys are installed from a peer that never finished a handshake, and errors are
// recorded only in Error.
#include "qor_fuzz_dtls.h"
#include "qor_fuzz_support.h"

#include "rtp/Rtp_Dtls.h"
#include "rtp/Rtp_NetworkDtls.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
using Rtp::Private::NetworkDtls;

struct Owner final : NetworkDtls::Owner
{
    bool mux = true;
    std::vector<std::pair<NetworkDtls::Channel, qor::array<unsigned char>>> queued;
    qor::thread::mutex lock;
    int32_t installs = 0;

    bool rtcpMultiplexed() const override { return mux; }
    void writeDtlsDatagram(NetworkDtls::Channel, qor::array_const_ref<unsigned char>) override {}
    void queueIncomingDtls(NetworkDtls::Channel channel, qor::array<unsigned char>&& datagram) override
    {
        queued.emplace_back(channel, std::move(datagram));
    }
    qor::thread::mutex& streamStateLock() override { return lock; }
    Rtp::KeyExchange keyExchange() const override { return Rtp::KeyExchange::None; }
    void installKeys(qor::auto_ptr<Rtp::Private::NetworkSrtp>, Rtp::KeyExchange, qor::array_const_ref<char>) override
    {
        ++installs;
    }
};

Rtp::Settings::Srtp::Dtls settings()
{
    const std::string text = qor::test::read_file(qor::test::dtls_server::key_path("ec_P-256.crt")) +
                             qor::test::read_file(qor::test::dtls_server::key_path("ec_P-256.key"));
    auto data = qor::make_shared<qor::public_key_cryptography::pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    Rtp::Settings::Srtp::Dtls out;
    out.certificate = data;
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qor_fuzz::dtls_world* w = new qor_fuzz::dtls_world;
    static const Rtp::Settings::Srtp::Dtls dtlsSettings = settings();
    if (size == 0)
        return 0;
    w->next_input();
    const uint8_t mode = data[0];
    Owner owner;
    owner.mux = (mode & 2) == 0;
    NetworkDtls dtls(owner, w->dispatcher, dtlsSettings, false, "Fuzz");
    qor::sdp::fingerprint theirs;
    theirs.hash_function = qor::string("sha-256");
    theirs.value = qor::string("00");
    dtls.start((mode & 1) ? NetworkDtls::Mode::Active : NetworkDtls::Mode::Passive, theirs);
    int32_t index = 0;
    qor_fuzz::feed_dtls_datagrams(
        qor::array_const_ref<unsigned char>(data + 1, int32_t(size - 1)),
        [&](qor::array<unsigned char>&& datagram) {
            const bool rtcp = (index++ & 1) != 0 && (mode & 4) != 0;
            if (rtcp)
                dtls.offerIncomingRtcp(datagram);
            else
                dtls.offerIncomingRtp(datagram);
        },
        [&] { return true; },
        [&] {
            auto taken = std::move(owner.queued);
            owner.queued.clear();
            for (auto& [channel, datagram] : taken) {
                qor::array<qor::array<unsigned char>> one;
                one.push_back(std::move(datagram));
                dtls.processIncoming(channel, std::move(one));
            }
            w->clock.run_ready();
        });
    QOR_FUZZ_CHECK(owner.installs == 0);
    QOR_FUZZ_CHECK(dtls.state() != NetworkDtls::State::Finished);
    qor::error_stack errors;
    dtls.errors(errors);
    if (dtls.state() != NetworkDtls::State::Error) {
        for (const qor::error_stack::entry& e : errors.entries)
            QOR_FUZZ_CHECK(e.error.domain != &Rtp::Dtls::Error::domain());
    }
    w->clock.advance(std::chrono::seconds(70));
    dtls.stop();
    QOR_FUZZ_CHECK(dtls.state() == NetworkDtls::State::Inactive);
    return 0;
}
