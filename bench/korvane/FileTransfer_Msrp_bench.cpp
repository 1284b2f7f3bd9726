// A 64 MiB file from one of our phones to another as MSRP file transfers through kamailio's relay on 127.0.0.1,
// read from and written to disk, beside qor's file copy of the same file; our rate is held to 0.1 of the copy's.
#include "EventHistory_TestStorage.h"
#include "FileTransfer_TestMsrpRun.h"
#include "Msrp_TestKamailio.h"
#include "Siphone_TestFilePhone.h"
#include "qor_bench_peer_runs.h"

#include "files/qor_filesystem2_platform.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace
{
constexpr int64_t fileBytes = int64_t(64) << 20;

void MsrpFileTransfer64MiB_vs_file_copy(benchmark::State& state)
{
    Msrp::Test::Kamailio kamailio;
    if (!kamailio.folder.valid() || !kamailio.configure() || !kamailio.relay.start()) {
        state.SkipWithError("kamailio's MSRP relay did not start (is kamailio missing?)");
        return;
    }
    const Sip::Settings::MsrpRelay relay = siphone_test::relayAt(kamailio);
    const uint16_t alicePort = qor::test::free_port();
    const uint16_t bobPort = qor::test::free_port();
    siphone_test::FilePhone alice(alicePort, bobPort, relay);
    siphone_test::FilePhone bob(bobPort, alicePort, relay);
    qor::test::temp_folder files;
    const std::filesystem::path source = files.root() / "source.bin";
    {
        std::string bytes(size_t(fileBytes), '\0');
        std::mt19937 random(7);
        for (char& c : bytes)
            c = char(random());
        std::ofstream(source, std::ios::binary) << bytes;
    }
    Softphone::EventHistory::test::TestStorage storage;
    int run = 0;
    const auto ours = [&] {
        const std::filesystem::path target = files.root() / ("received-" + std::to_string(++run) + ".bin");
        const auto start = std::chrono::steady_clock::now();
        const FileTransfer::test::MsrpRun transfer =
            FileTransfer::test::sendOverMsrp(alice, bob, bobPort, source, fileBytes, target, storage);
        const double seconds = qor_bench::seconds_since(start);
        const bool whole = transfer.ended && transfer.receivedBytes == fileBytes &&
                           std::filesystem::file_size(target) == uint64_t(fileBytes);
        std::filesystem::remove(target);
        return whole ? double(fileBytes) / seconds : 0.0;
    };
    const auto copy = [&] {
        const std::string target = (files.root() / "copy.bin").string();
        qor::filesystem2::transfer_result::value result{};
        const auto start = std::chrono::steady_clock::now();
        qor::filesystem2::copy(qor::array_const_ref<char>(source.string().c_str()),
                               qor::array_const_ref<char>(target.c_str()), 1, &result);
        const double seconds = qor_bench::seconds_since(start);
        const bool whole = std::filesystem::file_size(target) == uint64_t(fileBytes);
        std::filesystem::remove(target);
        return whole ? double(fileBytes) / seconds : 0.0;
    };
    qor_bench::compare_rates(state, ours, copy, "ours_bytes_per_second", "copy_bytes_per_second", 0.1,
                             "a transfer or the copy did not complete");
}
BENCHMARK(MsrpFileTransfer64MiB_vs_file_copy)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
