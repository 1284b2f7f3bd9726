// A 64 MiB file from one of our phones to another as MSRP file transfers through kamailio's relay on 127.0.0.1,
// read from and written to disk, beside qor's file copy of the same file, a reported figure beside its floor: the
// same file sent between two bare MSRP sessions of the protocol stack through the relay, a chunk per answer.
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
#include <string>

namespace
{
constexpr int64_t fileBytes = int64_t(64) << 20;

// Bytes per second of qor's file copy of the file, which the page cache serves; 0 when the copy is not whole.
double copyRate(const std::string& source, const std::string& target)
{
    qor::filesystem2::transfer_result::value result{};
    const auto start = std::chrono::steady_clock::now();
    qor::filesystem2::copy(qor::array_const_ref<char>(source.c_str()), qor::array_const_ref<char>(target.c_str()), 1,
                           &result);
    const double seconds = qor_bench::seconds_since(start);
    const bool whole = std::filesystem::file_size(target) == uint64_t(fileBytes);
    std::filesystem::remove(target);
    return whole ? double(fileBytes) / seconds : 0.0;
}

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
    Msrp::Test::writeSourceFile(files, fileBytes);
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
    const auto copy = [&] { return copyRate(source.string(), (files.root() / "copy.bin").string()); };
    qor_bench::compare_rates(state, ours, copy, "ours_bytes_per_second", "copy_bytes_per_second", 0,
                             "a transfer or the copy did not complete");
}
BENCHMARK(MsrpFileTransfer64MiB_vs_file_copy)->Unit(benchmark::kMillisecond)->Iterations(3);

void MsrpRelayChunks64MiB_vs_file_copy(benchmark::State& state)
{
    Msrp::Test::FilePair pair;
    if (!pair.startAndEstablish()) {
        state.SkipWithError("kamailio's MSRP relay did not start (is kamailio missing?)");
        return;
    }
    qor::test::temp_folder files;
    Msrp::Test::writeSourceFile(files, fileBytes);
    const auto chunks = [&] { return Msrp::Test::fileRate(pair, files, fileBytes); };
    const auto copy = [&] { return copyRate(files.path("source.bin"), files.path("copy.bin")); };
    qor_bench::compare_rates(state, chunks, copy, "chunks_bytes_per_second", "copy_bytes_per_second", 0,
                             "a transfer or the copy did not complete");
}
BENCHMARK(MsrpRelayChunks64MiB_vs_file_copy)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
