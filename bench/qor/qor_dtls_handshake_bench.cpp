// DTLS 1.2 handshakes per second of our client and server in one process, joined by in-memory pipes, beside a
// libssl client and server joined by memory BIOs: the same suite, curve, SRTP profile and certificates, the
// server asking for the client's certificate as DTLS-SRTP endpoints do. Also the heap that an idle connected
// client holds.
#include "tls/qor_protocol_tls_client2.h"
#include "tls/qor_protocol_tls_server2.h"

#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_test_dispatcher.h"
#include "qor_test_dtls_client.h"
#include "qor_test_dtls_server.h"

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace
{
namespace tls = qor::protocol::tls;
using namespace qor::test::dtls_server;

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

int accept_any(int, X509_STORE_CTX*)
{
    return 1;
}

// A libssl context of one role with the fixture's certificate and key, offering only the benchmark's suite,
// curve and SRTP profile, without session caching or tickets so that every handshake is a full one.
SSL_CTX* openssl_context(bool server, const std::string& fixture, const char* group)
{
    SSL_CTX* context = SSL_CTX_new(server ? DTLS_server_method() : DTLS_client_method());
    const std::string crt = key_path(fixture + ".crt");
    const std::string key = key_path(fixture + ".key");
    const bool made = context && SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION) == 1 &&
                      SSL_CTX_set_max_proto_version(context, DTLS1_2_VERSION) == 1 &&
                      SSL_CTX_use_certificate_file(context, crt.c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_set_cipher_list(context, "ECDHE-ECDSA-AES128-GCM-SHA256") == 1 &&
                      SSL_CTX_set1_groups_list(context, group) == 1 &&
                      // This one call answers 0 on success.
                      SSL_CTX_set_tlsext_use_srtp(context, "SRTP_AES128_CM_SHA1_80") == 0;
    if (!made) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU);
    SSL_CTX_set_verify(context, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       accept_any);
    return context;
}

// An empty memory BIO answers "retry" rather than end of file, as a socket without a datagram does.
BIO* retrying_memory_bio()
{
    BIO* bio = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(bio, -1);
    return bio;
}

// Each side's datagrams go into the other's read BIO whole; a DTLS read takes what is there as one datagram.
void move(BIO* from, BIO* to)
{
    char chunk[4096];
    int n;
    while ((n = BIO_read(from, chunk, sizeof chunk)) > 0)
        BIO_write(to, chunk, n);
}

// One handshake step: 1 when the handshake is complete, 0 when it waits for the peer, -1 when it failed.
int step(SSL* ssl)
{
    const int result = SSL_do_handshake(ssl);
    if (result == 1)
        return 1;
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
}

struct openssl_side
{
    openssl_side(const std::string& fixture, const char* group)
        : server(openssl_context(true, fixture, group)), client(openssl_context(false, fixture, group))
    {
    }
    openssl_side(const openssl_side&) = delete;
    openssl_side& operator=(const openssl_side&) = delete;
    ~openssl_side()
    {
        SSL_CTX_free(client);
        SSL_CTX_free(server);
    }

    bool handshake() const
    {
        SSL* c = SSL_new(client);
        SSL* s = SSL_new(server);
        BIO* client_in = retrying_memory_bio();
        BIO* client_out = retrying_memory_bio();
        BIO* server_in = retrying_memory_bio();
        BIO* server_out = retrying_memory_bio();
        SSL_set_bio(c, client_in, client_out);
        SSL_set_bio(s, server_in, server_out);
        SSL_set_mtu(c, 1200);
        SSL_set_mtu(s, 1200);
        SSL_set_connect_state(c);
        SSL_set_accept_state(s);
        bool done = false;
        for (int round = 0; round < 32 && !done; ++round) {
            const int client_step = step(c);
            move(client_out, server_in);
            const int server_step = step(s);
            move(server_out, client_in);
            if (client_step < 0 || server_step < 0)
                break;
            done = client_step == 1 && server_step == 1;
        }
        done = done && SSL_get_selected_srtp_profile(c) != nullptr;
        SSL_free(c);
        SSL_free(s);
        ERR_clear_error();
        return done;
    }

    SSL_CTX* server;
    SSL_CTX* client;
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
