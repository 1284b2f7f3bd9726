// Fuzzes the second-generation DTLS client with datagrams. Each input gets a fresh client, started, whose
// ClientHello went out; optionally our own DTLS server's first flight answered it, and the owner went on, so
// that the later datagrams meet Received Server Hello Done or Connecting. The datagrams are raw, or records
// and handshake messages whose headers the harness writes, which reach the state machine quickly. At the end
// the clock runs past every timer. Whatever arrives, the client never connects, and it records errors only
// when in Error.
#include "qor_fuzz_dtls.h"
#include "qor_fuzz_support.h"
#include "qor_test_dtls_client.h"
#include "qor_test_dtls_server.h"

#include <chrono>
#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::dtls_client::wired_client;
using qor::test::dtls_server::wired_server;
using state = tls::client2::state;

constexpr tls::cipher_suite suites[] = {0x002F, 0xC02B, 0xC02F, 0x0033};

// Every datagram of the source into the target at once.
void carry(qor::pipe<qor::array<unsigned char>>& source, qor::pipe<qor::array<unsigned char>>& target)
{
    while (!source.empty())
        target.push(source.take());
    target.notify();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qor_fuzz::dtls_world* w = new qor_fuzz::dtls_world;
    if (size == 0)
        return 0;
    w->next_input();
    const uint8_t mode = data[0];
    qor::array_const_ref<unsigned char> in(data + 1, int32_t(size - 1));

    const tls::cipher_suite suite = suites[(mode >> 2) & 3];
    wired_client wired(w->dispatcher);
    tls::client2_settings s = qor::test::dtls_client::settings_with({suite}, tls::tls_1_1, tls::tls_1_2, {0x0001});
    wired.client.start(s);
    QOR_FUZZ_CHECK(wired.client.current_state() == state::waiting_for_server_hello_done);
    QOR_FUZZ_CHECK(wired.out.size() == 1);
    if ((mode & 1) != 0) {
        wired_server peer(w->dispatcher);
        tls::server_settings ss = qor::test::dtls_server::settings_with(suite == 0xC02B ? w->ec : w->rsa, {suite});
        ss.request_client_certificate = (mode & 0x10) != 0;
        ss.srtp_profiles = {0x0001};
        peer.server.start(ss);
        carry(wired.out, peer.server.bytes_in);
        w->clock.run_ready();
        carry(peer.out, wired.client.bytes_in);
        w->clock.run_ready();
        QOR_FUZZ_CHECK(wired.client.current_state() == state::received_server_hello_done);
        if ((mode & 2) != 0) {
            wired.client.continue_handshake();
            w->clock.run_ready();
        }
    }
    wired.out.clear();

    qor_fuzz::feed_dtls_datagrams(
        in, [&](qor::array<unsigned char>&& d) { wired.push(std::move(d)); },
        [&] { return wired.client.current_state() != state::error; },
        [&] {
            w->clock.run_ready();
            wired.out.clear();
        });
    const state reached = wired.client.current_state();
    QOR_FUZZ_CHECK(reached == state::waiting_for_server_hello_done || reached == state::received_server_hello_done ||
                   reached == state::connecting || reached == state::error);
    QOR_FUZZ_CHECK(wired.client.errors().empty() == (reached != state::error));
    // The resends and the handshake time-out, which ends every wait but the owner's.
    w->clock.advance(std::chrono::seconds(20));
    const state after = wired.client.current_state();
    QOR_FUZZ_CHECK(after == state::error || (reached == state::received_server_hello_done && after == reached));
    return 0;
}
