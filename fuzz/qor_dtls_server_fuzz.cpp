// Fuzzes the DTLS server with datagrams. Each input gets a fresh server with a test certificate, started, and
// optionally answered a well-formed ClientHello from our own client first, so that the later datagrams meet
// the states after the first flight. The datagrams are raw, or records and handshake messages whose headers
// the harness writes, which reach the state machine quickly. At the end the clock runs past every timer.
// Whatever arrives, the server never gets past Waiting for Client Finished, and it records errors only when
// in Error.
#include "qor_fuzz_dtls.h"
#include "qor_fuzz_support.h"
#include "qor_test_dtls_server.h"

#include <chrono>
#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
using namespace qor::test::dtls_server;
using state = tls::server2::state;

constexpr tls::cipher_suite suites[] = {0x002F, 0xC02B, 0xC02F, 0x0033};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qor_fuzz::dtls_world* w = new qor_fuzz::dtls_world;
    if (size == 0)
        return 0;
    w->next_input();
    const uint8_t mode = data[0];
    qor::array_const_ref<unsigned char> in(data + 1, int32_t(size - 1));

    wired_server wired(w->dispatcher);
    const tls::cipher_suite suite = suites[(mode >> 2) & 3];
    tls::server_settings s = settings_with(suite == 0xC02B ? w->ec : w->rsa, {suite});
    s.request_client_certificate = (mode & 2) != 0;
    s.srtp_profiles = {0x0001, 0x0007};
    wired.server.start(s);
    QOR_FUZZ_CHECK(wired.server.current_state() == state::waiting_for_client_hello);
    scripted_client client(w->dispatcher, wired);
    if ((mode & 1) != 0) {
        tls::client_hello hello = client_offer({suite});
        hello.extensions.srtp_protection_profiles = {0x0007};
        client.send_hello(hello);
        w->clock.run_ready();
    }

    qor_fuzz::feed_dtls_datagrams(
        in, [&](qor::array<unsigned char>&& d) { wired.push(std::move(d)); },
        [&] { return wired.server.current_state() != state::error; },
        [&] {
            w->clock.run_ready();
            wired.out.clear();
        });
    const state reached = wired.server.current_state();
    QOR_FUZZ_CHECK(reached == state::waiting_for_client_hello || reached == state::waiting_for_client_finished ||
                   reached == state::error);
    QOR_FUZZ_CHECK(wired.server.errors().empty() == (reached != state::error));
    // The retransmissions and the handshake timer, which ends every wait.
    w->clock.advance(std::chrono::seconds(20));
    QOR_FUZZ_CHECK(wired.server.current_state() == state::error && !wired.server.errors().empty());
    return 0;
}
