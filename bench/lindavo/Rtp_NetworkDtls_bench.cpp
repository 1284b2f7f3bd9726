// DTLS-SRTP keyings per second between two of our streams in one process (handshake, fingerprint checks,
// export and the SRTP contexts built), beside the libssl client and server pair of the DTLS handshake benchmark:
// at least 0.4 of its rate. Both use the same P-256 certificate, suite and SRTP profile.
#include "Rtp_TestDtls.h"
#include "qor_bench_dtls_openssl.h"
#include "qor_bench_pair.h"
#include "qor_test_dispatcher.h"

#include "rtp/Rtp_NetworkDtls.h"

#include <benchmark/benchmark.h>

namespace
{
using Rtp::Private::NetworkDtls;

using Owner = rtp_test::WiredDtlsOwner;

// Only the anchor's suite and curve, and one profile.
Rtp::Settings::Srtp::Dtls settings()
{
    Rtp::Settings::Srtp::Dtls out;
    out.certificate = rtp_test::keyFixtureCertificate("ec_P-256");
    out.tlsOptions.min_version = {3, 3};
    for (qor::network::tls_settings::entry& e : out.tlsOptions.cipher_suites)
        e.second_flag = qor::array_const_ref<char>(e.name) == "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256" ? 1 : 0;
    for (qor::network::tls_settings::entry& e : out.tlsOptions.named_curves)
        e.second_flag = qor::array_const_ref<char>(e.name) == "secp256r1" ? 1 : 0;
    out.cipherSuites.clear();
    out.cipherSuites.push_back(Rtp::Settings::Entry{qor::string("AES_CM_128_HMAC_SHA1_80"), 1, 1});
    return out;
}

struct OurSide
{
    // One keying from start to both contexts installed.
    bool keying()
    {
        Owner ownerA, ownerB;
        NetworkDtls a(ownerA, dispatcher, dtls, false, "A");
        NetworkDtls b(ownerB, dispatcher, dtls, false, "B");
        ownerA.peer = &b;
        ownerB.peer = &a;
        b.start(NetworkDtls::Mode::Passive, a.fingerprint());
        a.start(NetworkDtls::Mode::Active, b.fingerprint());
        for (int32_t round = 0; round < 64; ++round) {
            clock.run_ready();
            const bool movedA = ownerA.deliver(a);
            const bool moved = ownerB.deliver(b) || movedA;
            if (a.state() == NetworkDtls::State::Finished && b.state() == NetworkDtls::State::Finished)
                return ownerA.srtp && ownerB.srtp;
            if (!moved && round > 8)
                break;
        }
        return false;
    }

    qor::test::manual_clock clock;
    // Background work runs at once on this thread, so that the time measured is all of it.
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    const Rtp::Settings::Srtp::Dtls dtls = settings();
};

void keyingVsOpenssl(benchmark::State& state)
{
    OurSide ours;
    const qor_bench::openssl_side theirs("ec_P-256", "P-256");
    if (!theirs.server || !theirs.client || !theirs.handshake() || !ours.keying()) {
        state.SkipWithError("a handshake failed");
        return;
    }
    ours.dispatcher->keeps_records = false;
    bool good = true;
    qor_bench::compare_with_anchor(
        state, [&] { good &= ours.keying(); }, [&] { good &= theirs.handshake(); }, 0.4);
    if (!good)
        state.SkipWithError("a handshake failed");
}
} // namespace

BENCHMARK(keyingVsOpenssl)->Unit(benchmark::kMicrosecond);
