/*
 * Measures the library's whole-file reading, durable writing and folder emptying, each beside a
 * loop of bare system calls that does the same job. Each benchmark works in a temporary folder of
 * its own and stops with an error as soon as a step it checks fails. pattern_bytes supplies the
 * contents, and write_plain serves twice: it prepares the files to read and is itself the baseline
 * for writing. The removal pair refills its folder before each round with the timer paused.
 */
#include "core/qor_array.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A view, not a copy: the string must outlive it, and its length has to fit 32 bits.
qor::array_const_ref<char> chars(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Unlinks every plain entry of a folder with system calls alone; the reference for the layer's removal.
void unlink_entries(const std::string& where)
{
    DIR* folder = ::opendir(where.c_str());
    if (!folder)
        return;
    // readdir also lists the folder itself and its parent, which are skipped. Unlinking relative
    // to the open folder saves building a path for each entry, and with flag 0 a subdirectory is
    // not removed.
    while (const dirent* item = ::readdir(folder))
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            ::unlinkat(::dirfd(folder), item->d_name, 0);
    ::closedir(folder);
}

using qor::test::temp_folder;

// Repeatable contents without a short period: i * 131 alone would repeat every 256 bytes, but i >>
// 9 adds one more every 512. Byte 0 is 0 and byte 512 is 1.
std::vector<unsigned char> pattern_bytes(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    return bytes;
}

// Writes the whole buffer to a new or emptied file and returns true only if every step succeeded.
// With durable set, the data must also reach the disk through fsync.
bool write_plain(const std::string& where, const std::vector<unsigned char>& bytes, bool durable)
{
    const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each turn continues at done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Leaves done short of the size, which makes ok false below.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // The chain stops at the first failure, so an incomplete file is not flushed.
    const bool ok = done == bytes.size() && ::ftruncate(fd, off_t(done)) == 0 && (!durable || ::fsync(fd) == 0);
    // close comes first in the expression so that the descriptor is released even when ok is
    // false.
    return ::close(fd) == 0 && ok;
}

// read_all into an output that keeps its size between rounds, against open, fstat, read and close.
void file_read_all(benchmark::State& state)
{
    const temp_folder folder;
    const std::string file = folder.path("data");
    const std::vector<unsigned char> bytes = pattern_bytes(size_t(state.range(0)));
    if (!folder.valid() || !write_plain(file, bytes, false)) {
        state.SkipWithError("cannot prepare the file");
        return;
    }
    qor::array<unsigned char> out;
    for (auto _ : state) {
        if (!qor::file::read_all(chars(file), out)) {
            state.SkipWithError("read_all failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Three sizes: 64 KiB, 1 MiB and 16 MiB.
BENCHMARK(file_read_all)->RangeMultiplier(16)->Range(64 << 10, 16 << 20);

void plain_read_loop(benchmark::State& state)
{
    const temp_folder folder;
    const std::string file = folder.path("data");
    const std::vector<unsigned char> bytes = pattern_bytes(size_t(state.range(0)));
    if (!folder.valid() || !write_plain(file, bytes, false)) {
        state.SkipWithError("cannot prepare the file");
        return;
    }
    // Allocated and zeroed before the loop, so the rounds pay neither for the allocation nor for
    // the first touch of its pages.
    std::vector<unsigned char> out(bytes.size());
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        // The size is asked for in each round because the loop is to make the same calls as a
        // reader that does not know it. It equals out.size(), since this benchmark wrote the file.
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        size_t done = 0;
        while (done < size_t(info.st_size)) {
            const ssize_t n = ::read(fd, out.data() + done, size_t(info.st_size) - done);
            // Zero is the end of the file and a negative value an error; either ends the reading.
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(plain_read_loop)->RangeMultiplier(16)->Range(64 << 10, 16 << 20);

// write_all truncates, writes and flushes to disk; the plain loop does the same work.
void file_write_all(benchmark::State& state)
{
    const temp_folder folder;
    const std::string file = folder.path("data");
    const std::vector<unsigned char> bytes = pattern_bytes(size_t(state.range(0)));
    const qor::array_const_ref<unsigned char> view(bytes.data(), int32_t(bytes.size()));
    for (auto _ : state) {
        if (!qor::file::write_all(chars(file), view)) {
            state.SkipWithError("write_all failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Flushing mostly waits for the disk, which CPU time would not show, so the rates are based on
// wall time.
BENCHMARK(file_write_all)->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->UseRealTime();

void plain_write_loop(benchmark::State& state)
{
    const temp_folder folder;
    const std::string file = folder.path("data");
    const std::vector<unsigned char> bytes = pattern_bytes(size_t(state.range(0)));
    for (auto _ : state) {
        // Durable, so that each round includes an fsync as write_all's does.
        if (!write_plain(file, bytes, true)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(plain_write_loop)->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->UseRealTime();

constexpr int removal_count = 10'000;

// Creates empty files f0 to f9999. It gives up at the first failure and leaves those already made
// in place.
bool plant_files(const std::string& where)
{
    for (int i = 0; i < removal_count; ++i) {
        const int fd = ::open((where + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Emptying a folder of 10 000 files, and the same with plain readdir and unlinkat.
void folder_remove_contents_10000(benchmark::State& state)
{
    const temp_folder folder;
    // Parsed once, outside the loop, so the rounds measure the removal and not the path handling.
    qor::filesystem2::path where;
    where.parse_utf8(chars(folder.root().string()));
    for (auto _ : state) {
        // Creating 10 000 files would otherwise be counted together with removing them.
        state.PauseTiming();
        const bool planted = folder.valid() && plant_files(folder.root().string());
        // Resumed ahead of the check, so the loop is left with the timer running on either path.
        state.ResumeTiming();
        if (!planted || qor::filesystem2::folder::remove_contents(where) != 0) {
            state.SkipWithError("cannot plant or remove the files");
            break;
        }
    }
    // Counts files, not rounds, so the report gives removals per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * removal_count);
}
BENCHMARK(folder_remove_contents_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void plain_unlink_10000(benchmark::State& state)
{
    const temp_folder folder;
    for (auto _ : state) {
        state.PauseTiming();
        const bool planted = folder.valid() && plant_files(folder.root().string());
        state.ResumeTiming();
        if (!planted) {
            state.SkipWithError("cannot plant the files");
            break;
        }
        // Empties the folder but keeps it, so the next round can plant its files there again.
        unlink_entries(folder.root().string());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * removal_count);
}
BENCHMARK(plain_unlink_10000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
