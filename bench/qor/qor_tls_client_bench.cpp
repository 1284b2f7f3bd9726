// The TLS client against one openssl s_server: process CPU and wall time per full handshake beside libssl's
// client with the same suite and group, a 1 GiB download beside openssl s_client's from the same server, and the
// heap that an idle connected TLS socket holds.
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls.h"

#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_bench_peer_runs.h"
#include "qor_bench_tier.h"
#include "qor_test_dispatcher.h"
#include "qor_test_openssl.h"
#include "qor_test_sockets.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <chrono>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using qor::network::communicator2;
using qor::network::socket;
using qor::network::tls_settings;

// The processor time of all threads of this process. The work of other processes, such as
// s_server, isn't in it, so a difference of two readings leaves the server's share out.
int64_t process_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// s_server with a certificate of the key kind, offering the one group.
struct tls_server
{
    // `s` brings the folder, the certificate is written into it, and only then is the server
    // started, as it needs the files. When either step fails, `started` stays false and the reason
    // goes to stderr.
    tls_server(const std::string& key, const std::string& group) : s({"-groups", group})
    {
        // The key kind goes into the shell command unquoted on purpose of its spaces: "ec -pkeyopt
        // ec_paramgen_curve:P-256" has to become three arguments. The key gets no passphrase, so
        // nothing prompts for one.
        const bool made =
            qor::test::run_program({"sh", "-c",
                                    "cd '" + s.folder.root().string() + "' && openssl req -x509 -newkey " + key +
                                        " -nodes -keyout key.pem -out cert.pem -subj /CN=localhost"
                                        " -days 2 2>/dev/null"}) == 0;
        const ::testing::AssertionResult result = made ? s.server.start() : ::testing::AssertionFailure();
        started = bool(result);
        if (!started)
            std::fprintf(stderr, "s_server: %s\n", made ? result.message() : "no certificate");
    }
    uint16_t port() const { return s.server.port(); }

    qor::test::openssl_server s;
    bool started = false;
};

// Settings that leave one suite and one curve switched on, at TLS 1.2, which is {3, 3} on the
// wire. The lists are the default ones: the entry with the given name gets the flag 1 and the
// others 0, so a name that isn't in the list switches everything off.
tls_settings only(const char* suite, const char* curve)
{
    tls_settings s;
    s.min_version = {3, 3};
    s.max_version = {3, 3};
    for (tls_settings::entry& e : s.cipher_suites)
        e.second_flag = qor::string(suite) == e.name ? 1 : 0;
    for (tls_settings::entry& e : s.named_curves)
        e.second_flag = qor::string(curve) == e.name ? 1 : 0;
    return s;
}

struct our_client
{
    explicit our_client(const tls_settings& settings)
        : options([&] {
              qor::network::stream_socket_options o;
              o.kind = qor::network::stream_protocol::tls;
              // The options hold their own copy of the settings, so the caller's object may be a
              // temporary.
              o.tls = qor::make_shared<tls_settings>(settings);
              return o;
          }())
    {
        // The test server's certificate is self-signed and made anew for each run, so no chain
        // would lead to a known root; the callback accepts whatever comes.
        comm.certificate_verifier = communicator2::verifier_callback(
            [](const qor::network::address&, const communicator2::certificate_chain&) { return true; });
    }
    // A connected TLS socket, or -1.
    int32_t connect(uint16_t port)
    {
        // On success the caller owns the socket and has to close it. On failure it is closed here,
        // and -1 leaves nothing to clean up.
        const int32_t id = comm.create_socket(options);
        bool done = false;
        comm.connect(id, qor::test::loopback(port), socket::notify_callback([&](int32_t) { done = true; }));
        qor::test::pump_until([&] { return done; });
        // The callback's argument is ignored: it only ends the wait, and the state of the socket
        // tells whether the connection stands.
        if (comm.socket_state(id) == socket::connected)
            return id;
        comm.close_socket(id);
        return -1;
    }
    bool handshake(uint16_t port)
    {
        const int32_t id = connect(port);
        if (id < 0)
            return false;
        comm.close_socket(id);
        // Runs the work that closing has queued, so that it counts towards this handshake and
        // doesn't run into the next one.
        qor::test::run_ready();
        return true;
    }

    // Declared before `comm`, which is constructed with it; members are destroyed in reverse, so
    // it also goes after `comm`.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    qor::network::stream_socket_options options;
};

// One blocking connection and handshake over loopback. Each call makes a new SSL object and gives
// it no session, so nothing is resumed and the handshake is a full one.
bool libssl_handshake(SSL_CTX* context, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000001);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // Skipped when the TCP connection failed; the clean-up below runs either way.
    ok = ok && SSL_connect(ssl) == 1;
    // SSL_set_fd doesn't hand over the descriptor, so freeing the SSL object leaves it open and it
    // has to be closed separately.
    SSL_free(ssl);
    ::close(fd);
    return ok;
}

// s_server with the key kind and group, our client and libssl's with the one suite, each through one handshake.
struct handshake_peers
{
    // `group` is OpenSSL's name for the curve, for the server and libssl, and `curve` is ours:
    // "P-256" and "secp256r1" are the same one. The suite comes in two spellings for the same
    // reason.
    handshake_peers(benchmark::State& state, const char* key, const char* group, const char* suite,
                    const char* openssl_suite, const char* curve)
        : server(key, group), ours(only(suite, curve)), context(SSL_CTX_new(TLS_client_method()))
    {
        // The cipher list governs TLS 1.2 and below; without the cap libssl could negotiate TLS
        // 1.3, and the two clients would no longer do the same handshake.
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, openssl_suite);
        SSL_CTX_set1_groups_list(context, group);
        if (!server.started)
            state.SkipWithError("openssl s_server did not start");
        else if (!ours.handshake(port()) || !libssl_handshake(context, port()))
            state.SkipWithError("a handshake failed");
        else
            ready = true;
    }
    ~handshake_peers() { SSL_CTX_free(context); }
    uint16_t port() const { return server.port(); }

    tls_server server;
    our_client ours;
    SSL_CTX* context;
    bool ready = false;
};

// A sample spans several handshakes, which evens out the differences between single ones; the
// result is divided down to one handshake or to a rate.
constexpr int handshakes_per_sample = 8;

void handshake_pair(benchmark::State& state, const char* key, const char* group, const char* suite,
                    const char* openssl_suite, const char* curve, double target)
{
    handshake_peers peers(state, key, group, suite, openssl_suite, curve);
    if (!peers.ready)
        return;
    const uint16_t port = peers.port();
    const qor_bench::label_note note(qor_bench::tier_text());
    // For example, 8 handshakes that use 16 000 000 ns of processor time together give 2 000 000
    // ns each.
    const auto cpu_per_handshake = [&](auto&& one) {
        const int64_t start = process_cpu_ns();
        for (int i = 0; i < handshakes_per_sample; ++i)
            one();
        return double(process_cpu_ns() - start) / handshakes_per_sample;
    };
    const auto [ours_ns, anchor_ns] = qor_bench::hidden::medians_in_turns(
        state, [&] { return cpu_per_handshake([&] { peers.ours.handshake(port); }); },
        [&] { return cpu_per_handshake([&] { libssl_handshake(peers.context, port); }); });
    // libssl's time over ours, so a larger value is better for us: 1 000 000 ns against our 2 000
    // 000 ns is 0.5, which meets a target of 0.4 and misses one of 0.8.
    const double ratio = anchor_ns / ours_ns;
    qor_bench::hidden::report(state, "ours_cpu_ns", ours_ns, "libssl_cpu_ns", anchor_ns, ratio, "target", target,
                              ratio >= target);
}

// Handshakes per second of wall time, from connect to the server's Finished, ours and libssl's client in turns
// against the same server: the time includes the server's and each side's waits, so a flight that waits for a
// delayed acknowledgement shows. Target: ours takes at most 1.2 times libssl's time.
void handshake_wall_pair(benchmark::State& state, const char* key, const char* group, const char* suite,
                         const char* openssl_suite, const char* curve)
{
    handshake_peers peers(state, key, group, suite, openssl_suite, curve);
    if (!peers.ready)
        return;
    const uint16_t port = peers.port();
    const qor_bench::label_note note(qor_bench::tier_text());
    // A rate, not a time, so larger is better: 8 handshakes in 0.02 s are 400 per second.
    const auto rate = [&](auto&& one) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < handshakes_per_sample; ++i)
            one();
        return handshakes_per_sample / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto [ours_rate, anchor_rate] = qor_bench::hidden::medians_in_turns(
        state, [&] { return rate([&] { peers.ours.handshake(port); }); },
        [&] { return rate([&] { libssl_handshake(peers.context, port); }); });
    // In rates the bound on the time turns over: 1.2 times libssl's time is 1 / 1.2, about 0.83,
    // of its rate.
    qor_bench::report_ratio(state, {ours_rate}, {anchor_rate}, "ours_handshakes_per_s", "libssl_handshakes_per_s",
                            1 / 1.2, "a handshake failed");
}

// At most 2.5 times libssl's CPU where both run generic curve code, and 1.25 times on P-256.
void BM_TlsClientHandshake_EcdheRsa2048_Brainpool256(benchmark::State& state)
{
    // The certificate's key is RSA, so the Brainpool curve carries just the key exchange. The
    // target 0.4 is 1 / 2.5.
    handshake_pair(state, "rsa:2048", "brainpoolP256r1", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                   "ECDHE-RSA-AES128-GCM-SHA256", "brainpoolP256r1", 0.4);
}
// The fixed count keeps the benchmark library from choosing the number of iterations by elapsed
// time.
BENCHMARK(BM_TlsClientHandshake_EcdheRsa2048_Brainpool256)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TlsClientHandshake_EcdheEcdsa_Brainpool256(benchmark::State& state)
{
    // Here the certificate's key is on the Brainpool curve too, so checking the server's signature
    // uses it as well as the key exchange.
    handshake_pair(state, "ec -pkeyopt ec_paramgen_curve:brainpoolP256r1", "brainpoolP256r1",
                   "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", "brainpoolP256r1", 0.4);
}
BENCHMARK(BM_TlsClientHandshake_EcdheEcdsa_Brainpool256)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TlsClientHandshake_EcdheRsa2048_P256(benchmark::State& state)
{
    // The target 0.8 is 1 / 1.25, the tighter bound for P-256.
    handshake_pair(state, "rsa:2048", "P-256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
                   "secp256r1", 0.8);
}
BENCHMARK(BM_TlsClientHandshake_EcdheRsa2048_P256)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TlsClientHandshake_EcdheEcdsa_P256(benchmark::State& state)
{
    handshake_pair(state, "ec -pkeyopt ec_paramgen_curve:P-256", "P-256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                   "ECDHE-ECDSA-AES128-GCM-SHA256", "secp256r1", 0.8);
}
BENCHMARK(BM_TlsClientHandshake_EcdheEcdsa_P256)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TlsClientHandshakeWallTime_EcdheRsa2048_P256_vs_libssl(benchmark::State& state)
{
    // The same key, group and suite as in the CPU benchmark for this pair, so the two results can
    // be read side by side.
    handshake_wall_pair(state, "rsa:2048", "P-256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                        "ECDHE-RSA-AES128-GCM-SHA256", "secp256r1");
}
BENCHMARK(BM_TlsClientHandshakeWallTime_EcdheRsa2048_P256_vs_libssl)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TlsClientHandshakeWallTime_EcdheEcdsa_P256_vs_libssl(benchmark::State& state)
{
    handshake_wall_pair(state, "ec -pkeyopt ec_paramgen_curve:P-256", "P-256",
                        "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", "secp256r1");
}
BENCHMARK(BM_TlsClientHandshakeWallTime_EcdheEcdsa_P256_vs_libssl)->Iterations(9)->Unit(benchmark::kMillisecond);

// openssl s_server -WWW serving one 1 GiB file from its folder with the one suite.
struct www_server
{
    static constexpr int64_t file_size = int64_t(1) << 30;

    // The members are initialised in the order of their declaration, and each step needs the one
    // before: the folder, then the file and the certificate in it, then the settings of the server
    // that runs there. truncate sets the file's size without writing its gibibyte of zeros.
    www_server()
        : made(qor::test::run_program({"sh", "-c",
                                       "cd '" + folder.root().string() + "' && truncate -s " +
                                           std::to_string(file_size) +
                                           " file && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem"
                                           " -out cert.pem -subj /CN=localhost -days 2 2>/dev/null"}) == 0),
          server([&] {
              qor::test::peer::settings s;
              // In its folder, which -WWW serves; a pipe from a sleeper keeps its input open.
              s.launcher = {"sh", "-c", "cd \"$1\" && shift && sleep 86400 | \"$@\"", "sh", folder.root().string()};
              // The file names are relative, which works because the launcher changes into the
              // folder first. Port 0 lets the system pick a free port.
              s.command = {"openssl",  "s_server", "-accept", "127.0.0.1:0", "-cert",
                           "cert.pem", "-key",     "key.pem", "-cipher",     "ECDHE-RSA-AES128-GCM-SHA256",
                           "-WWW"};
              s.package = "openssl";
              // The port is known only once the server prints it; the group in the pattern
              // captures the number.
              s.printed_port = "^ACCEPT 127\\.0\\.0\\.1:([0-9]+)";
              s.ready = qor::test::peer::at_once();
              return s;
          }())
    {
        const ::testing::AssertionResult result = made ? server.start() : ::testing::AssertionFailure();
        started = bool(result);
        if (!started)
            std::fprintf(stderr, "s_server: %s\n", made ? result.message() : "no certificate or file");
    }

    // Must stay ahead of `made` and `server`, whose initialisers use its path.
    qor::test::temp_folder folder;
    bool made;
    qor::test::peer server;
    bool started = false;
};

// HTTP/1.0 without keep-alive: the server closes the connection after the response, and that close
// is how the download loop learns of the end.
const std::string www_request = "GET /file HTTP/1.0\r\n\r\n";

using qor_bench::seconds_since;

// MB/s of one download through our TLS socket, connect to end; 0 when it falls short of the file.
double our_download_rate(our_client& ours, uint16_t port)
{
    const auto start = std::chrono::steady_clock::now();
    const int32_t id = ours.connect(port);
    if (id < 0)
        return 0;
    // Counts everything received, a response header included, which is why the total is later
    // compared with "at least" the file's size.
    int64_t total = 0;
    int32_t sent = 0;
    std::vector<unsigned char> buffer(1 << 16);
    // Bounds a stalled transfer; what has arrived by then falls short of the file, and the result
    // is 0.
    const auto deadline = start + std::chrono::minutes(2);
    while (ours.comm.socket_state(id) == socket::connected && std::chrono::steady_clock::now() < deadline) {
        // A write may take just a part of the request, so `sent` remembers how far it got: if 10
        // of the 22 bytes went out, the next pass offers the other 12. The max keeps a negative
        // result from moving it backwards.
        if (sent < int32_t(www_request.size()))
            sent +=
                std::max(0, ours.comm.write(id, qor::array_const_ref<unsigned char>(
                                                    reinterpret_cast<const unsigned char*>(www_request.data()) + sent,
                                                    int32_t(www_request.size()) - sent)));
        // Reads until nothing more is there for now, since a single read returns no more than the
        // 64 KiB buffer holds.
        for (int32_t n;
             (n = ours.comm.read(id, qor::array_ref<unsigned char>(buffer.data(), int32_t(buffer.size())))) > 0;)
            total += n;
        // The callback can be empty because the reading is done by the loop itself on its next
        // pass.
        if (ours.comm.socket_state(id) == socket::connected)
            ours.comm.notify_can_read(id, socket::notify_callback([](int32_t) {}));
        qor::message_loop::dispatch_one(5);
    }
    // Taken before the socket is closed, so the tear-down isn't timed.
    const double seconds = seconds_since(start);
    ours.comm.close_socket(id);
    qor::test::run_ready();
    // The rate is based on the file's size, not on `total`, and an MB is 1 000 000 bytes: the file
    // is about 1073.7 MB, so 2 seconds give about 537 MB/s.
    return total >= www_server::file_size ? double(www_server::file_size) / 1e6 / seconds : 0;
}

// MB/s of one download by s_client, from its start to its end; 0 when it falls short of the file.
double s_client_download_rate(const www_server& server)
{
    const std::string counted = server.folder.path("s_client.count");
    const auto start = std::chrono::steady_clock::now();
    // The shell reports the status of wc, the last program in the pipe, so a failed s_client shows
    // in the byte count rather than in `status`. -quiet also makes s_client read on after its
    // input has ended, which happens as soon as printf is done.
    const int status = qor::test::run_program(
        {"sh", "-c",
         "printf 'GET /file HTTP/1.0\\r\\n\\r\\n' | openssl s_client -connect 127.0.0.1:" +
             std::to_string(server.server.port()) +
             " -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256 -quiet 2>/dev/null | wc -c > '" + counted + "'"});
    const double seconds = seconds_since(start);
    std::ifstream in(counted);
    // Stays 0 when the count can't be read, which then counts as a short download.
    int64_t total = 0;
    in >> total;
    return status == 0 && total >= www_server::file_size ? double(www_server::file_size) / 1e6 / seconds : 0;
}

// MB/s of a 1 GiB download with AES-128-GCM, ours and s_client's from the same server in turns; target at
// least half of s_client's rate.
void BM_TlsSocketDownload1GiB_vs_SClient(benchmark::State& state)
{
    www_server server;
    if (!server.started) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    // The suite is the one that both the server and s_client are started with, so all transfers
    // use the same cipher.
    our_client ours(only("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "secp256r1"));
    const uint16_t port = server.server.port();
    const auto [ours_rate, anchor_rate] = qor_bench::hidden::medians_in_turns(
        state, [&] { return our_download_rate(ours, port); }, [&] { return s_client_download_rate(server); });
    // Has to come before the division: a failed download is reported as 0, and a median of 0 for
    // s_client can't be a divisor.
    if (ours_rate <= 0 || anchor_rate <= 0) {
        state.SkipWithError("a download fell short of the file");
        return;
    }
    // Ours over s_client's, the other way round than for times, because these are rates; 300 MB/s
    // against 500 MB/s gives 0.6 and meets the 0.5.
    const double ratio = ours_rate / anchor_rate;
    qor_bench::hidden::report(state, "ours_MBps", ours_rate, "s_client_MBps", anchor_rate, ratio, "target", 0.5,
                              ratio >= 0.5);
}
BENCHMARK(BM_TlsSocketDownload1GiB_vs_SClient)->Iterations(3)->Unit(benchmark::kMillisecond);

// The heap that one connected, idle TLS socket holds, with the communicator's bookkeeping; target 100 KiB.
void BM_TlsSocketIdleHeap(benchmark::State& state)
{
    tls_server server("rsa:2048", "P-256");
    if (!server.started) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    our_client ours(tls_settings{});
    double per_socket = 0;
    for (auto _ : state) {
        // Finishes leftover work first, so that memory it frees or allocates doesn't fall between
        // the two readings of the heap.
        qor::test::run_ready();
        const int64_t before = qor_bench::heap_bytes.load();
        const int32_t id = ours.connect(server.port());
        if (id < 0) {
            state.SkipWithError("the handshake failed");
            return;
        }
        // The handshake may have left work queued; the socket counts as idle only after that has
        // run.
        qor::test::run_ready();
        // Each pass overwrites the value, so the last one is reported, and allocations made just
        // once, at the first connection, don't count.
        per_socket = double(qor_bench::heap_bytes.load() - before);
        ours.comm.close_socket(id);
        qor::test::run_ready();
    }
    state.counters["heap_bytes_per_socket"] = per_socket;
    char label[64];
    // The limit is 102400 bytes: 81920 bytes would read as 80.0 KiB and "met".
    std::snprintf(label, sizeof label, "%.1f KiB, target at most 100 KiB: %s", per_socket / 1024,
                  per_socket <= 100 * 1024 ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_TlsSocketIdleHeap)->Iterations(3);
} // namespace
