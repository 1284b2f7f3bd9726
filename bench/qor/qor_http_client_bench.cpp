// The HTTP client beside the curl program on the same nginx: a 256 MiB download to a sink, a 64 MiB one to a slow
// sink, 1000 kept-alive 1 KiB GETs and a 100 MiB PUT. Each row reports both rates and their ratio (ours / curl's)
// against the target; the download also its peak memory growth per GiB.
#include "net/qor_http_client.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_nginx.h"
#include "qor_test_streams.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using qor::network::http::client;
using qor::network::http::request_body;
using qor::network::http::response_body;
using clock_type = std::chrono::steady_clock;

constexpr size_t download_size = 256u << 20;
constexpr size_t warm_up_size = 64u << 20;
constexpr double max_growth_kib_per_gib = 1024;
constexpr size_t upload_size = 100u << 20;
constexpr int keep_alive_requests = 1000;

// Starts the peak afresh at the current resident size (Linux 4.0 and later).
void reset_peak_rss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

int64_t peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

class counting_sink final : public qor::serializer
{
public:
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        total += bytes.size();
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }
    qor::seekable* seekable() override { return nullptr; }
    int64_t total = 0;
};

struct fixture
{
    qor::test::nginx_peer nginx{
        "    location /up/ { dav_methods PUT; client_max_body_size 0; create_full_put_path on; }\n"
        "    keepalive_requests 100000;\n"};
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    client http{communicator, "bench"};
    std::string upload = qor::test::random_bytes(upload_size, 3);
    bool started = false;

    fixture()
    {
        nginx.serve("big.bin", qor::test::random_bytes(download_size, 1));
        nginx.serve("warm.bin", qor::test::random_bytes(warm_up_size, 4));
        nginx.serve("small.bin", qor::test::random_bytes(1024, 2));
        nginx.folder().write("upload.bin", upload);
        started = bool(nginx.peer().start());
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + path; }
    // Runs one request to its completion.
    bool run(const std::string& method, const std::string& target, request_body body = {}, response_body response = {})
    {
        bool finished = false;
        if (!http.start(qor::array_const_ref<char>(method.data(), int32_t(method.size())),
                        qor::array_const_ref<char>(target.data(), int32_t(target.size())), {}, std::move(body),
                        std::move(response), client::completion([&](client&) { finished = true; })))
            return false;
        while (!finished)
            qor::message_loop::dispatch_one(100);
        return http.state() == client::done;
    }
    // Seconds that curl takes for its arguments.
    double curl_seconds(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"curl", "--silent", "--show-error"});
        const auto start = clock_type::now();
        const qor::test::child_result r = qor::test::run_child(arguments, nginx.folder());
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        return r.exit_code == 0 ? seconds : 0;
    }
};

fixture& shared_fixture()
{
    static fixture f;
    return f;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void label(benchmark::State& state, double ratio, double target)
{
    char text[64];
    std::snprintf(text, sizeof text, "ratio %.2f, target %.2f: %s", ratio, target, verdict(ratio >= target));
    state.SetLabel(text);
}

response_body counted_sink()
{
    response_body sink;
    sink.sink.reset(new counting_sink);
    return sink;
}

// MB/s beside curl's. The memory that the transfer adds at its peak, as resident size and as heap: a first
// download of the same path fills what any first run fills (code pages read in, the kept connection, the
// allocator's pools), so that only growth with the transfer is counted.
void http_download_256mib_vs_curl(benchmark::State& state)
{
    fixture& f = shared_fixture();
    if (!f.started) {
        state.SkipWithError("nginx did not start");
        return;
    }
    if (!f.run("GET", f.url("/warm.bin"), {}, counted_sink())) {
        state.SkipWithError("the warm-up download failed");
        return;
    }
    double ours = 0, curl = 0, rss_growth = 0, heap_growth = 0;
    for (auto _ : state) {
        f.dispatcher->forget_posts();
        response_body sink = counted_sink();
        reset_peak_rss();
        const int64_t rss_before = peak_rss_kib();
        const int64_t heap_before = qor_bench::heap_bytes.load();
        qor_bench::heap_peak.store(heap_before);
        const auto start = clock_type::now();
        if (!f.run("GET", f.url("/big.bin"), {}, std::move(sink))) {
            state.SkipWithError("the download failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        rss_growth = double(peak_rss_kib() - rss_before);
        heap_growth = double(qor_bench::heap_peak.load() - heap_before) / 1024;
        ours = double(download_size) / 1e6 / seconds;
        const double curl_time = f.curl_seconds({"--output", "/dev/null", f.url("/big.bin")});
        curl = curl_time > 0 ? double(download_size) / 1e6 / curl_time : 0;
    }
    state.counters["ours_MBps"] = ours;
    state.counters["curl_MBps"] = curl;
    const double per_gib = double(1u << 30) / double(download_size);
    state.counters["peak_rss_growth_KiB"] = rss_growth;
    state.counters["peak_rss_growth_KiB_per_GiB"] = rss_growth * per_gib;
    state.counters["peak_heap_growth_KiB_per_GiB"] = heap_growth * per_gib;
    const double ratio = curl > 0 ? ours / curl : 0;
    char text[128];
    std::snprintf(text, sizeof text, "ratio %.2f, target 0.40: %s; growth %.0f KiB/GiB, target under %.0f: %s", ratio,
                  verdict(ratio >= 0.4), rss_growth * per_gib, max_growth_kib_per_gib,
                  verdict(rss_growth * per_gib < max_growth_kib_per_gib));
    state.SetLabel(text);
}
BENCHMARK(http_download_256mib_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(1);

// A slow disk: the body's taker needs 1 ms for each 256 KiB it is given, on top of the copy.
class slow_taker
{
public:
    void take(int64_t bytes)
    {
        for (m_taken += bytes; m_taken >= m_next; m_next += slow_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t taken() const noexcept { return m_taken; }

private:
    static constexpr int64_t slow_block = 256 * 1024;
    int64_t m_taken = 0;
    int64_t m_next = slow_block;
};

class slow_sink final : public qor::serializer
{
public:
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        taker.take(bytes.size());
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }
    qor::seekable* seekable() override { return nullptr; }
    slow_taker taker;
};

// The 64 MiB file into the slow taker: ours through a sink, curl's through a pipe (a FIFO that it writes as its
// output file) that a thread of this process reads into the same taker, as the disk behind a download would
// take it. Rounds in turns, their medians; ratio = curl's time ÷ ours.
void http_download_64mib_slow_sink_vs_curl(benchmark::State& state)
{
    fixture& f = shared_fixture();
    if (!f.started) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string fifo = f.nginx.folder().path("slow.fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        state.SkipWithError("no FIFO");
        return;
    }
    bool failed = false;
    const auto ours = [&] {
        response_body into;
        into.sink.reset(new slow_sink);
        const auto start = clock_type::now();
        if (!f.run("GET", f.url("/warm.bin"), {}, std::move(into)))
            failed = true;
        return std::chrono::duration<double>(clock_type::now() - start).count();
    };
    const auto curl = [&] {
        slow_taker taker;
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<char> chunk(64 * 1024);
            for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
                taker.take(n);
            if (fd >= 0)
                ::close(fd);
        });
        const auto start = clock_type::now();
        const double seconds = f.curl_seconds({"--output", fifo, f.url("/warm.bin")});
        // A curl that never opened its output leaves the reader waiting for a writer: one that closes at once
        // ends its wait.
        if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
            ::close(writer);
        reader.join();
        failed = failed || seconds <= 0 || taker.taken() != int64_t(warm_up_size);
        return std::chrono::duration<double>(clock_type::now() - start).count();
    };
    const auto [ours_seconds, curl_seconds] = qor_bench::hidden::medians_in_turns(state, ours, curl);
    if (failed) {
        state.SkipWithError("a download failed");
        return;
    }
    state.counters["ours_ms"] = ours_seconds * 1e3;
    state.counters["curl_ms"] = curl_seconds * 1e3;
    label(state, curl_seconds / ours_seconds, 0.7);
}
BENCHMARK(http_download_64mib_slow_sink_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(5);

void http_keep_alive_gets_vs_curl(benchmark::State& state)
{
    fixture& f = shared_fixture();
    if (!f.started) {
        state.SkipWithError("nginx did not start");
        return;
    }
    double ours = 0, curl = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        for (int i = 0; i < keep_alive_requests; ++i)
            if (!f.run("GET", f.url("/small.bin"))) {
                state.SkipWithError("a GET failed");
                return;
            }
        ours = keep_alive_requests / std::chrono::duration<double>(clock_type::now() - start).count();
        std::vector<std::string> arguments;
        for (int i = 0; i < keep_alive_requests; ++i) {
            arguments.push_back("--output");
            arguments.push_back("/dev/null");
            arguments.push_back(f.url("/small.bin"));
        }
        const double curl_time = f.curl_seconds(arguments);
        curl = curl_time > 0 ? keep_alive_requests / curl_time : 0;
    }
    state.counters["ours_rps"] = ours;
    state.counters["curl_rps"] = curl;
    label(state, curl > 0 ? ours / curl : 0, 0.3);
}
BENCHMARK(http_keep_alive_gets_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(1);

void http_put_100mib_vs_curl(benchmark::State& state)
{
    fixture& f = shared_fixture();
    if (!f.started) {
        state.SkipWithError("nginx did not start");
        return;
    }
    double ours = 0, curl = 0;
    for (auto _ : state) {
        request_body body;
        body.source.reset(new qor::test::text_source(f.upload));
        body.source_length = int64_t(f.upload.size());
        const auto start = clock_type::now();
        if (!f.run("PUT", f.url("/up/ours.bin"), std::move(body))) {
            state.SkipWithError("the PUT failed");
            return;
        }
        ours = double(upload_size) / 1e6 / std::chrono::duration<double>(clock_type::now() - start).count();
        const double curl_time =
            f.curl_seconds({"--output", "/dev/null", "-T", f.nginx.folder().path("upload.bin"), f.url("/up/curl.bin")});
        curl = curl_time > 0 ? double(upload_size) / 1e6 / curl_time : 0;
    }
    state.counters["ours_MBps"] = ours;
    state.counters["curl_MBps"] = curl;
    label(state, curl > 0 ? ours / curl : 0, 0.4);
}
BENCHMARK(http_put_100mib_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
