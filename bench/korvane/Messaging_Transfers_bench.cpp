// 16 MiB attachments moved by the transfer agents through nginx on loopback beside curl moving the same file in the
// same run. Each row reports both rates and their ratio (ours / curl's) against the target.
#include "Messaging_BenchCurl.h"
#include "Messaging_TestTransfers.h"

#include "core/qor_base64.h"
#include "qor_test_nginx.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
using clock_type = std::chrono::steady_clock;
constexpr size_t fileSize = size_t(16) << 20;
constexpr double target = 0.8;

// Seconds spent by each side over the rounds: the rates as counters, their ratio in the label.
void reportRates(benchmark::State& state, uint32_t rounds, double ours, double curl)
{
    const double mib = double(fileSize) / double(1 << 20) * double(rounds);
    state.counters["ours_MiBps"] = ours > 0 ? mib / ours : 0;
    state.counters["curl_MiBps"] = curl > 0 ? mib / curl : 0;
    const double ratio = ours > 0 ? curl / ours : 0;
    char text[64];
    std::snprintf(text, sizeof text, "ratio %.2f, target %.2f: %s", ratio, target, ratio >= target ? "met" : "MISSED");
    state.SetLabel(text);
}

// An encrypted attachment fetched by the download agent (AES-256 in counter mode, the CRC-32, the temporary file,
// its flush and the move into the attachments folder) beside `curl -o` of the same URL.
void AttachmentDownload16MiB_vs_curl(benchmark::State& state)
{
    qor::test::nginx_peer nginx;
    nginx.serve("big.bin", qor::test::random_bytes(fileSize, 1));
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin";
    const std::string key = qor::test::random_bytes(32, 2);
    qor::string encoded;
    qor::base64::append_encoded(
        encoded,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), int32_t(key.size())),
        qor::base64::standard_alphabet);
    qor::test::temp_folder folder;
    TransferTest::TransferContext context(folder);
    Registrator::test::Globals globals;
    Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent agent(globals.account());
    double ours = 0, curl = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        const TransferTest::HistoryEventPointer event = TransferTest::message(++round);
        TransferTest::attach(event, 1, url, {{"encryptionKey", TransferTest::text(encoded)}});
        bool done = false;
        const auto started = clock_type::now();
        const auto handle =
            agent.download(event, 1, [&](const Softphone::EventHistory::Event::AttachmentStatusInfo&) { done = true; });
        while (!done)
            qor::message_loop::dispatch_one(100);
        ours += std::chrono::duration<double>(clock_type::now() - started).count();
        if (TransferTest::statusOf(event, 1) != TransferTest::Attachment::downloaded) {
            state.SkipWithError("the download failed");
            return;
        }
        std::filesystem::remove(TransferTest::text(event->findAttachment(1)->getPath()->to_native()));

        const double curlSeconds = Softphone::Messaging::bench::timedCurlSeconds(
            {"curl", "--silent", "--show-error", "--output", folder.path("curl.bin"), url}, folder);
        if (curlSeconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        curl += curlSeconds;
        std::filesystem::remove(folder.path("curl.bin"));
    }
    reportRates(state, round, ours, curl);
}
BENCHMARK(AttachmentDownload16MiB_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(8);

// An attachment put by the upload agent (the announcement, the PUT of the file through the CRC-32, the stored
// "hash") beside `curl -T` of the same file to the same location.
void AttachmentUpload16MiB_vs_curl(benchmark::State& state)
{
    qor::test::nginx_peer nginx("    client_max_body_size 64m;\n"
                                "    location = /api/upload { return 200 '{\"url\":\"/put/ours\"}'; }\n"
                                "    location /put/ { dav_methods PUT; create_full_put_path on; }\n");
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    qor::test::temp_folder folder;
    folder.write("file.bin", qor::test::random_bytes(fileSize, 1));
    TransferTest::TransferContext context(folder);
    Registrator::test::Globals globals;
    Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent agent(
        globals.account({{"genericMediaUploaderUrl", root + "/api/upload"}}));
    double ours = 0, curl = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        const TransferTest::HistoryEventPointer event = TransferTest::message(++round);
        TransferTest::attach(event, 1, "", {{"contentPath", folder.path("file.bin")}, {"contentType", "image/png"}});
        bool done = false;
        const auto started = clock_type::now();
        const auto handle =
            agent.upload(event, [&](const Softphone::EventHistory::Event::AttachmentsStatusInfo&) { done = true; });
        while (!done)
            qor::message_loop::dispatch_one(100);
        ours += std::chrono::duration<double>(clock_type::now() - started).count();
        if (TransferTest::statusOf(event, 1) != TransferTest::Attachment::uploaded) {
            state.SkipWithError("the upload failed");
            return;
        }

        const double curlSeconds = Softphone::Messaging::bench::timedCurlSeconds(
            {"curl", "--silent", "--show-error", "--fail", "-T", folder.path("file.bin"), root + "/put/ours"}, folder);
        if (curlSeconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        curl += curlSeconds;
    }
    reportRates(state, round, ours, curl);
}
BENCHMARK(AttachmentUpload16MiB_vs_curl)->Unit(benchmark::kMillisecond)->Iterations(8);
} // namespace
