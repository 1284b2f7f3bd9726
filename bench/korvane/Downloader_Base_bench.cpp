// A 64 MiB file fetched by the cached downloader from nginx on loopback into its destination (through the temporary
// file and the move) beside `curl -o` of the same URL in the same run; the label holds the ratio against the target.
#include "Download/Downloader_Base.h"
#include "Messaging_BenchCurl.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
using clock_type = std::chrono::steady_clock;
constexpr uintmax_t fileSize = uintmax_t(64) << 20;
constexpr double target = 0.7;

void Download64MiB_vs_curl(benchmark::State& state)
{
    qor::test::nginx_peer nginx;
    nginx.serve("big.bin", "");
    std::filesystem::resize_file(nginx.served("big.bin"), fileSize);
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin";
    qor::test::temp_folder folder;
    const PreferenceKeys::test::UserDataFolder userData(folder);
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    Softphone::Downloader::Base downloader(communicator, {});
    const qor::filesystem2::path destination = PreferenceKeys::test::pathOf(folder / "ours.bin");
    double ours = 0, curl = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        ++rounds;
        bool done = false;
        Softphone::Downloader::Response outcome;
        const auto started = clock_type::now();
        if (!downloader.startSimple(qor::array_const_ref<char>(url.c_str()), destination,
                                    [&](Softphone::Downloader::Base&, const Softphone::Downloader::Response& r) {
                                        outcome = r;
                                        done = true;
                                    })) {
            state.SkipWithError("the download did not start");
            return;
        }
        while (!done)
            qor::message_loop::dispatch_one(100);
        ours += std::chrono::duration<double>(clock_type::now() - started).count();
        if (outcome.result != Softphone::Downloader::Response::Result::Success ||
            std::filesystem::file_size(folder / "ours.bin") != fileSize) {
            state.SkipWithError("the download failed");
            return;
        }
        std::filesystem::remove(folder / "ours.bin");

        const double curlSeconds = Softphone::Messaging::bench::timedCurlSeconds(
            {"curl", "--silent", "--show-error", "--output", folder.path("curl.bin"), url}, folder);
        if (curlSeconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        curl += curlSeconds;
        std::filesystem::remove(folder.path("curl.bin"));
    }
    const double mib = double(fileSize) / double(1 << 20) * double(rounds);
    state.counters["ours_MiBps"] = ours > 0 ? mib / ours : 0;
    state.counters["curl_MiBps"] = curl > 0 ? mib / curl : 0;
    const double ratio = ours > 0 ? curl / ours : 0;
    char text[64];
    std::snprintf(text, sizeof text, "ratio %.2f, target %.2f: %s", ratio, target, ratio >= target ? "met" : "MISSED");
    state.SetLabel(text);
}
BENCHMARK(Download64MiB_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(6);
} // namespace
