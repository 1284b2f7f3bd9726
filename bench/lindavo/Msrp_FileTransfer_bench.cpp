// A 5 MiB file from one of our sessions to another through kamailio's MSRP relay, a chunk per outcome, beside socat
// sending the same file over one loopback TCP connection; the ratio of the rates is reported, not held to a target.
#include "Msrp_TestKamailio.h"
#include "qor_bench_peer_runs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
using namespace Msrp::Test;

constexpr int64_t fileBytes = 5 << 20;

// Bytes per second of socat copying the file to a listening socat over loopback, timed from the sender's start
// until the receiver has written the file and ended; 0 when either failed.
double socatPerSecond(const qor::test::temp_folder& files)
{
    qor::test::peer receiver({.command = {"socat", "-d", "-d", "-u", "TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1",
                                          "CREATE:" + files.path("socat.bin")},
                              .package = "socat",
                              .ready = qor::test::peer::prints("listening on")});
    if (!receiver.start())
        return 0;
    qor::test::peer sender({.command = {"socat", "-u", "OPEN:" + files.path("source.bin"),
                                        "TCP:127.0.0.1:" + std::to_string(receiver.port())},
                            .package = "socat",
                            .ready = qor::test::peer::at_once()});
    const auto start = std::chrono::steady_clock::now();
    if (!sender.start())
        return 0;
    int status = 0;
    while (!qor_bench::ended(receiver.group(), status))
        qor::message_loop::run_for(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 && files.read("socat.bin").size() == size_t(fileBytes) ? double(fileBytes) / seconds : 0;
}

void fileThroughKamailio_vs_socat(benchmark::State& state)
{
    FilePair pair;
    if (!pair.startAndEstablish()) {
        state.SkipWithError("kamailio's MSRP relay did not start (is kamailio missing?)");
        return;
    }
    qor::test::temp_folder files;
    writeSourceFile(files, fileBytes);
    qor_bench::compare_rates(
        state, [&] { return fileRate(pair, files, fileBytes); }, [&] { return socatPerSecond(files); },
        "ours_bytes_per_second", "socat_bytes_per_second", 0, "a transfer did not complete (is socat missing?)");
}
BENCHMARK(fileThroughKamailio_vs_socat)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
