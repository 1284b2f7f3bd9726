// The traffic-log files: the desktop log handler writing 10^5 entries of 200 bytes with traffic logging on and a
// 4 MiB limit, beside spdlog's rotating file sink writing the same lines with the same limit, flushed after each line
// as the handler's reach the file; and beside the same sink with the handler's per-entry check that its file is still
// there (a `stat` of the path), the floor that check sets.
#include "qor_bench_pair.h"
#include "qor_test_folder.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_thread_mutex.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
constexpr int entries = 100000;
constexpr int32_t limit = 4 << 20;

// Empties the folder between rounds: the handler keeps every numbered file.
void emptyFolder(const std::filesystem::path& folder)
{
    for (const std::filesystem::directory_entry& file : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(file.path());
}

void compareWithSpdlog(benchmark::State& state, bool theirsChecksTheFile)
{
    const qor::test::temp_folder ours;
    const qor::test::temp_folder theirs;
    const std::string message(200, 'l');
    qor::incident::entry entry;
    entry.time = 1'800'000'000'000'000;
    entry.message.assign(qor::array_const_ref<char>(message.data(), int32_t(message.size())));

    Logging::FileLogging files;
    files.on = true;
    files.maxSize = limit;
    files.folder = ours.root().c_str();
    Logging::setFileLogging(files);
    Logging::setSettingsReady(true);
    Logging::DesktopLogHandler handler;

    const std::string path = (theirs / "traffic.txt").string();
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, size_t(limit), 1);
    spdlog::logger logger("traffic", sink);
    logger.set_pattern("%v");
    logger.flush_on(spdlog::level::trace);

    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            emptyFolder(ours.root());
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < entries; ++i) {
                // As the facility calls it: asked first, then under the handler's section.
                if (handler.wants()) {
                    qor::thread::mutex::lock hold(handler.section());
                    handler.log(entry);
                }
            }
            return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        },
        [&] {
            for (int i = 0; i < entries; ++i) {
                struct stat status = {};
                if (theirsChecksTheFile && ::stat(path.c_str(), &status) != 0)
                    state.SkipWithError("spdlog's file is gone");
                logger.info(message);
            }
        },
        1 / 1.5);
    Logging::setSettingsReady(false);
    Logging::setFileLogging({});
}

void TrafficLog_vs_spdlogRotating(benchmark::State& state)
{
    compareWithSpdlog(state, false);
}
BENCHMARK(TrafficLog_vs_spdlogRotating)->Unit(benchmark::kMillisecond)->Iterations(12);

void TrafficLog_vs_spdlogRotatingCheckingItsFile(benchmark::State& state)
{
    compareWithSpdlog(state, true);
}
BENCHMARK(TrafficLog_vs_spdlogRotatingCheckingItsFile)->Unit(benchmark::kMillisecond)->Iterations(12);
} // namespace
