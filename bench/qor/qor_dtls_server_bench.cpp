// The heap that an idle connected DTLS server holds: the server after a whole handshake with the tests'
// scripted client, measured once the client is gone (target at most 64 KiB).
#include "tls/qor_protocol_tls_server2.h"

#include "qor_bench_heap.h"
#include "qor_test_dispatcher.h"
#include "qor_test_dtls_server.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
namespace tls = qor::protocol::tls;
using namespace qor::test::dtls_server;

// A server connected to the scripted client, which is gone again; null when the handshake failed.
std::unique_ptr<wired_server> connected_server(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher,
                                               qor::test::manual_clock& clock,
                                               const qor::shared_ptr<tls::private_certificate>& certificate,
                                               const tls::private_certificate& client_certificate)
{
    auto wired = std::make_unique<wired_server>(dispatcher);
    tls::server_settings s = settings_with(certificate, {0xC02B});
    s.request_client_certificate = true;
    s.srtp_profiles = {0x0001};
    wired->server.start(s);
    scripted_client client(dispatcher, *wired);
    tls::client_hello hello = client_offer({0xC02B});
    hello.extensions.srtp_protection_profiles = {0x0001};
    client.send_hello(hello);
    clock.run_ready();
    client.receive();
    if (!client.take_server_flight())
        return nullptr;
    second_flight_options options;
    options.certificate = &client_certificate;
    client.send_second_flight(options);
    clock.run_ready();
    client.send_finished();
    clock.run_ready();
    wired->server.continue_handshake();
    client.receive();
    if (!client.server_finished_verifies() || wired->server.current_state() != tls::server2::state::connected)
        return nullptr;
    clock.run_ready();
    return wired;
}

void dtls_server_idle_connected_heap(benchmark::State& state)
{
    qor::test::manual_clock clock;
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    const qor::shared_ptr<tls::private_certificate> certificate = endpoint("ec_P-256");
    const qor::shared_ptr<tls::private_certificate> client_certificate = endpoint("ec_P-384");
    // The first handshake fills the process's lazily built tables (curves, interned texts), which stay.
    if (!connected_server(dispatcher, clock, certificate, *client_certificate)) {
        state.SkipWithError("the handshake failed");
        return;
    }
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_bytes.load();
        std::unique_ptr<wired_server> wired = connected_server(dispatcher, clock, certificate, *client_certificate);
        if (!wired) {
            state.SkipWithError("the handshake failed");
            return;
        }
        state.counters["bytes"] = double(qor_bench::heap_bytes.load() - before);
    }
}
BENCHMARK(dtls_server_idle_connected_heap)->Iterations(1);
} // namespace
