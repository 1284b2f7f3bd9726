// Fuzzes a started DTLS-SRTP keying with datagrams: the first byte picks the role and rtcp-mux, the rest are
// datagrams (raw, records or handshake messages, as the DTLS targets write them) offered to the RTP or RTCP
// channel. Whatever arrives, no keys are installed from a peer that never finished a handshake, and errors are
// recorded only in Error.
#include "qor_fuzz_dtls.h"
#include "qor_fuzz_support.h"

#include "Rtp_TestDtls.h"

#include "rtp/Rtp_Dtls.h"
#include "rtp/Rtp_NetworkDtls.h"

#include <chrono>
#include <cstdint>

namespace
{
using Rtp::Private::NetworkDtls;

Rtp::Settings::Srtp::Dtls settings()
{
    Rtp::Settings::Srtp::Dtls out;
    out.certificate = rtp_test::keyFixtureCertificate("ec_P-256");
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
    rtp_test::WiredDtlsOwner owner;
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
            owner.deliver(dtls);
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
