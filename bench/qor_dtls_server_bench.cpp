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

// Works by difference: heap_bytes is read before the server is built and again after the client is
// destroyed, so what remains is what the server side still holds. The handshake is driven by hand,
// with run_ready() between the client's steps.
void dtls_server_idle_connected_heap(benchmark::State& state)
{
    qor::test::manual_clock clock;
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    const qor::shared_ptr<tls::private_certificate> certificate = endpoint("ec_P-256");
    const qor::shared_ptr<tls::private_certificate> client_certificate = endpoint("ec_P-384");
    for (auto _ : state) {
        // The clock, the dispatcher and both certificates exist by now, so creating them is not
        // part of the difference.
        const int64_t before = qor_bench::heap_bytes.load();
        auto wired = std::make_unique<wired_server>(dispatcher);
        tls::server_settings s = settings_with(certificate, {0xC02B});
        s.request_client_certificate = true;
        s.srtp_profiles = {0x0001};
        wired->server.start(s);
        {
            scripted_client client(dispatcher, *wired);
            tls::client_hello hello = client_offer({0xC02B});
            // The client offers the same cipher suite and SRTP profile values that the server
            // settings list, so the two have a common choice.
            hello.extensions.srtp_protection_profiles = {0x0001};
            client.send_hello(hello);
            clock.run_ready();
            client.receive();
            if (!client.take_server_flight()) {
                // SkipWithError does not leave the loop by itself, so the return is needed to keep
                // the later steps from running without a server flight.
                state.SkipWithError("no server flight");
                return;
            }
            second_flight_options options;
            options.certificate = client_certificate.get();
            client.send_second_flight(options);
            clock.run_ready();
            client.send_finished();
            clock.run_ready();
            wired->server.continue_handshake();
            client.receive();
            // Both ends must agree that the handshake is complete, or the figure would describe a
            // half-open connection.
            if (!client.server_finished_verifies() || wired->server.current_state() != tls::server2::state::connected) {
                state.SkipWithError("the handshake failed");
                return;
            }
            clock.run_ready();
        }
        // Read after the client's scope has closed and before wired.reset(), which releases the
        // server being measured.
        state.counters["bytes"] = double(qor_bench::heap_bytes.load() - before);
        wired.reset();
    }
}
// Each round overwrites the counter, so a single one gives the figure.
BENCHMARK(dtls_server_idle_connected_heap)->Iterations(1);
} // namespace
