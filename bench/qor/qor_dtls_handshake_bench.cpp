// DTLS 1.2 handshakes per second of our client and server in one process, joined by in-memory pipes, beside a
// libssl client and server joined by memory BIOs: the same suite, curve, SRTP profile and certificates, the
// server asking for the client's certificate as DTLS-SRTP endpoints do. Also the heap that an idle connected
// client holds.
#include "tls/qor_protocol_tls_client2.h"
#include "tls/qor_protocol_tls_server2.h"

#include "qor_bench_dtls_openssl.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_test_dispatcher.h"
#include "qor_test_dtls_client.h"
#include "qor_test_dtls_server.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
namespace tls = qor::protocol::tls;
using namespace qor::test::dtls_server;
using qor_bench::openssl_side;

constexpr tls::cipher_suite ecdhe_ecdsa_aes128_gcm = 0xC02B;
constexpr uint16_t srtp_aes128_cm_sha1_80 = 0x0001;

// Every datagram the source holds into the target one at a time, the loop running between them as it does
// between two datagrams from a socket, so that neither side runs inside the other's output.
template <typename Wired>
void deliver(qor::pipe<qor::array<unsigned char>>& source, Wired& target, qor::test::manual_clock& clock)
{
    while (!source.empty()) {
        target.push(source.take());
        clock.run_ready();
    }
}

// Our client and server wired to the tests' pipes; the server can go while the client stays.
struct our_pair
{
    explicit our_pair(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher)
        : wired_client(dispatcher), wired(std::make_unique<wired_server>(dispatcher))
    {
    }

    // Runs both sides until both are connected; the owners' decisions are taken as they come. False when
    // either side fails or the datagrams stop.
    bool handshake(qor::test::manual_clock& clock, const tls::client2_settings& client_settings,
                   const tls::server_settings& server_settings,
                   const qor::shared_ptr<const tls::private_certificate>& client_certificate)
    {
        tls::client2& client = wired_client.client;
        tls::server2& server = wired->server;
        server.start(server_settings);
        client.start(client_settings);
        for (int round = 0; round < 32; ++round) {
            clock.run_ready();
            if (client.current_state() == tls::client2::state::received_server_hello_done) {
                if (client.server_hello()->extensions.srtp_protection_profiles.empty())
                    return false;
                if (client.received_certificate_request())
                    client.set_client_certificate(client_certificate);
                client.continue_handshake();
                clock.run_ready();
            }
            if (server.current_state() == tls::server2::state::received_client_finished) {
                server.continue_handshake();
                clock.run_ready();
            }
            if (client.current_state() == tls::client2::state::connected &&
                server.current_state() == tls::server2::state::connected)
                return true;
            if (client.current_state() == tls::client2::state::error ||
                server.current_state() == tls::server2::state::error ||
                (wired_client.out.empty() && wired->out.empty()))
                return false;
            deliver(wired_client.out, *wired, clock);
            deliver(wired->out, wired_client, clock);
        }
        return false;
    }

    qor::test::dtls_client::wired_client wired_client;
    std::unique_ptr<wired_server> wired;
};

// Both sides present the key tests' fixture of the benchmark's curve.
struct our_side
{
    our_side(const std::string& fixture, tls::named_curve curve)
        : certificate(endpoint(fixture)),
          client_settings(qor::test::dtls_client::settings_with({ecdhe_ecdsa_aes128_gcm}, tls::tls_1_2, tls::tls_1_2,
                                                                {srtp_aes128_cm_sha1_80})),
          server_settings(settings_with(certificate, {ecdhe_ecdsa_aes128_gcm}))
    {
        client_settings.named_curves = {curve};
        server_settings.min_version = tls::tls_1_2;
        server_settings.elliptic_curves = {curve};
        server_settings.srtp_profiles = {srtp_aes128_cm_sha1_80};
        server_settings.request_client_certificate = true;
    }

    // A connected pair, or null.
    std::unique_ptr<our_pair> connected()
    {
        auto pair = std::make_unique<our_pair>(dispatcher);
        if (!pair->handshake(clock, client_settings, server_settings, certificate))
            return nullptr;
        return pair;
    }

    qor::test::manual_clock clock;
    // Background work runs at once on this thread, so that the time measured is all of it.
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    qor::shared_ptr<tls::private_certificate> certificate;
    tls::client2_settings client_settings;
    tls::server_settings server_settings;
};

// Our handshakes per second over libssl's, as a ratio of times per handshake.
void handshake_vs_openssl(benchmark::State& state, const char* fixture, tls::named_curve curve, const char* group,
                          double target)
{
    our_side ours(fixture, curve);
    const openssl_side theirs(fixture, group);
    if (!theirs.server || !theirs.client) {
        state.SkipWithError("libssl refused the settings");
        return;
    }
    if (!theirs.handshake() || !ours.connected()) {
        state.SkipWithError("a handshake failed");
        return;
    }
    bool good = true;
    qor_bench::compare_with_anchor(
        state, [&] { good &= ours.connected() != nullptr; }, [&] { good &= theirs.handshake(); }, target);
    if (!good)
        state.SkipWithError("a handshake failed");
}

// The heap that an idle connected client holds once the server is gone (target at most 64 KiB).
void dtls_client_idle_connected_heap(benchmark::State& state)
{
    our_side ours("ec_P-256", 23);
    // The first handshake fills the process's lazily built tables (curves, interned texts), which stay.
    if (!ours.connected()) {
        state.SkipWithError("the handshake failed");
        return;
    }
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_bytes.load();
        std::unique_ptr<our_pair> pair = ours.connected();
        if (!pair) {
            state.SkipWithError("the handshake failed");
            return;
        }
        pair->wired.reset();
        ours.clock.run_ready();
        const int64_t bytes = qor_bench::heap_bytes.load() - before;
        state.counters["bytes"] = double(bytes);
        state.SetLabel(bytes <= 64 * 1024 ? "target at most 64 KiB: met" : "target at most 64 KiB: MISSED");
    }
}

BENCHMARK_CAPTURE(handshake_vs_openssl, brainpoolP256r1, "ec_brainpoolP256r1", 26, "brainpoolP256r1", 0.4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handshake_vs_openssl, p256, "ec_P-256", 23, "P-256", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK(dtls_client_idle_connected_heap)->Iterations(1);
} // namespace
