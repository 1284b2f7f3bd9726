/*
 * Measures reading and writing of compressed archives: raw deflate data through our decoder beside
 * zlib's inflate, and a .tar.gz written by our writer beside the tar program. A last benchmark
 * records the writer's peak heap for a small and a very large entry. The inputs grow from one
 * seeded text that is made on first use and then kept, so both sides of a comparison work on the
 * same bytes. Preparing the compressed input and the file to archive stays outside the timed
 * loops.
 */
#include "files/qor_file_archive.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_zip.h"
#include "files/qor_zlib.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

// Handed to posix_spawnp so that tar runs with this process's environment.
extern char** environ;

namespace
{
// Has the shape of zlib's allocation hook. Widening items to size_t before the multiplication
// keeps the product from wrapping at 32 bits.
void* zlib_allocate(void*, unsigned items, unsigned size)
{
    return qor_bench::counted(std::malloc(size_t(items) * size));
}

// Blocks that arrive here came from zlib_allocate, so each one goes back through the counterpart
// of the call that counted it.
void zlib_release(void*, void* p)
{
    qor_bench::uncounted(p);
}

// Log-like text: lines of words drawn at random, about 3:1 under deflate.
const std::string& sample_text()
{
    static const std::string text = [] {
        static const char* const words[] = {"register", "call", "sip",    "200",   "OK",      "INVITE", "media",
                                            "codec",    "opus", "g722",   "timer", "expired", "retry",  "dns",
                                            "srv",      "tls",  "socket", "bound", "port",    "theme",  "contact"};
        // A fixed seed gives the same text in every run, which keeps results comparable.
        std::mt19937 random(16);
        std::string t;
        while (t.size() < (1u << 20)) {
            t += std::to_string(random() % 100000) + " ";
            // Each line gets eight words, the last followed by the line break. The 21 in the draw
            // is the length of the word list and has to change with it.
            for (int w = 0; w < 8; ++w)
                t += std::string(words[random() % 21]) + (w == 7 ? "\n" : " ");
        }
        // The loop stops after passing 1 MiB, so this cuts the text to exactly that size, perhaps
        // in the middle of a line.
        t.resize(1u << 20);
        return t;
    }();
    return text;
}

std::string raw_deflate(const std::string& data)
{
    z_stream s{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer,
    // the form a zip entry holds. The inflate side has to ask for the same -15.
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised state. Its worst-case size lets the single Z_FINISH call
    // below complete without a loop, and the string is then cut to the bytes produced.
    std::string out(deflateBound(&s, uLong(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Reports each write as fully taken and the room as unlimited, so the decoder runs to the end of
// its data with no output cost in the timing.
class null_sink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override { return bytes.size(); }
    int64_t room() override { return INT64_MAX; }
};

const std::string& inflate_input()
{
    // 1 MiB of text, its first 512 KiB again and 1 MiB of one letter make 2.5 MiB. The repeat lies
    // 1 MiB behind its source, outside deflate's 32 KiB window, so it is coded like new text,
    // while the run of one letter exercises long matches.
    static const std::string data = sample_text() + sample_text().substr(0, 1 << 19) + std::string(1 << 20, 'x');
    return data;
}

// One entry through our decoder into the sink; the CRC-32 it computed.
uint32_t inflate_ours(const std::string& stream)
{
    null_sink sink;
    qor::zip::entry_decoder decoder(sink,
                                    qor::array_const_ref<unsigned char>(
                                        reinterpret_cast<const unsigned char*>(stream.data()), int32_t(stream.size())),
                                    2);
    // 0 stands for failure, so this suits only content whose CRC-32 is not 0; empty content has a
    // CRC of 0.
    return decoder.inflate() ? decoder.crc() : 0;
}

// zlib's raw inflate into the same 32 KiB pieces, with the CRC-32 the reader needs as well.
uint32_t inflate_zlib(const std::string& stream)
{
    unsigned char window[32768];
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    s.avail_in = uInt(stream.size());
    uLong crc = crc32(0, nullptr, 0);
    int result = Z_OK;
    // Z_OK means there is more to come. The end of the stream and errors both leave the loop, and
    // the result is judged after it.
    while (result == Z_OK) {
        s.next_out = window;
        s.avail_out = sizeof window;
        result = inflate(&s, Z_NO_FLUSH);
        // Only the bytes just produced are hashed. For a 4096-byte entry avail_out falls from
        // 32768 to 28672, so 4096 bytes count.
        crc = crc32(crc, window, uInt(sizeof window - s.avail_out));
    }
    inflateEnd(&s);
    return result == Z_STREAM_END ? uint32_t(crc) : 0;
}

void BM_InflateOurs(benchmark::State& state)
{
    const std::string stream = raw_deflate(inflate_input());
    for (auto _ : state)
        if (uint32_t crc = inflate_ours(stream); crc == 0)
            state.SkipWithError("inflate failed");
    // The rate is in unpacked bytes, not in bytes of the compressed stream.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inflate_input().size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state)
{
    const std::string stream = raw_deflate(inflate_input());
    for (auto _ : state)
        benchmark::DoNotOptimize(inflate_zlib(stream));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inflate_input().size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

// The pairs: a small entry, where setting up the decoder counts, and the 2.5 MB one.
void inflate_vs_zlib(benchmark::State& state, const std::string& content, double target)
{
    const std::string stream = raw_deflate(content);
    // One untimed decode by each side compares the CRCs first, so that the timing sets equal work
    // side by side.
    if (inflate_ours(stream) != inflate_zlib(stream))
        state.SkipWithError("the decoders disagree");
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(inflate_ours(stream)); },
        [&] { benchmark::DoNotOptimize(inflate_zlib(stream)); }, target);
}

void zip_entry_4k_vs_zlib(benchmark::State& state)
{
    inflate_vs_zlib(state, sample_text().substr(0, 4096), 0.8);
}
BENCHMARK(zip_entry_4k_vs_zlib);

void inflate_bulk_vs_zlib(benchmark::State& state)
{
    inflate_vs_zlib(state, inflate_input(), 0.95);
}
BENCHMARK(inflate_bulk_vs_zlib)->Unit(benchmark::kMillisecond);

using qor::test::temp_folder;

constexpr int64_t tar_input_size = 64 << 20;

// Fills a folder once with a 64 MiB file, the 1 MiB sample written 64 times, for both tar
// benchmarks. The folder is declared before the flag because writing the file needs its path. If
// the file cannot be opened, the null handle skips both the loop and the close.
const temp_folder& tar_folder()
{
    static const temp_folder folder;
    static const bool written = [] {
        FILE* f = std::fopen((folder / "input.log").c_str(), "wb");
        for (int64_t done = 0; f && done < tar_input_size; done += int64_t(sample_text().size()))
            std::fwrite(sample_text().data(), 1, sample_text().size(), f);
        return f && std::fclose(f) == 0;
    }();
    (void)written;
    return folder;
}

qor::filesystem2::path path_of(const std::string& text)
{
    qor::filesystem2::path p;
    p.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return p;
}

void BM_TarGzOurs(benchmark::State& state)
{
    const temp_folder& folder = tar_folder();
    for (auto _ : state) {
        qor::file_archive::tar::writer w;
        // The name inside the archive is given apart from the source path, so the entry is plain
        // input.log, as tar's -C option makes it below.
        w.add_entry(path_of("input.log"), qor::file_archive::tar::writer_input(path_of(folder / "input.log")));
        w.write(qor::optional<qor::filesystem2::path>(path_of(folder / "ours.tar.gz")), 1);
        if (w.state() != qor::file_archive::tar::writer::done)
            state.SkipWithError("archive failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tar_input_size);
}
// Wall time is used because the tar program's work happens in a child process, whose CPU time
// would not show up here; ours has to be measured the same way.
BENCHMARK(BM_TarGzOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TarGzTarProgram(benchmark::State& state)
{
    const temp_folder& folder = tar_folder();
    const std::string archive = folder / "tar.tar.gz";
    const std::string base = folder / "";
    for (auto _ : state) {
        const char* argv[] = {"tar", "-czf", archive.c_str(), "-C", base.c_str(), "input.log", nullptr};
        pid_t pid = 0;
        int status = 0;
        // The order matters: the wait needs the pid that a successful spawn sets. A status of 0
        // means a normal exit with code 0, so a signal counts as failure too.
        if (posix_spawnp(&pid, "tar", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("tar failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tar_input_size);
}
BENCHMARK(BM_TarGzTarProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Serves the start of the sample text over and over, as a stream entry of any size that compresses quickly.
class generated_stream
{
public:
    explicit generated_stream(int64_t size) noexcept : m_left(size) {}
    qor::seekable* seekable() { return nullptr; }
    // Fills the buffer unless the stream ends first, and returns 0 once nothing is left. Each
    // piece is limited by the space in the buffer, the bytes left and the end of the period. A
    // 10000-byte read from offset 0 copies 4096, 4096 and 1808 bytes and leaves the offset at
    // 1808.
    int32_t read(qor::array_ref<unsigned char> buffer)
    {
        const std::string& text = period();
        int32_t n = 0;
        while (n < buffer.size() && m_left > 0) {
            const int64_t piece =
                std::min<int64_t>({int64_t(buffer.size() - n), m_left, int64_t(text.size() - m_offset)});
            std::memcpy(buffer.data() + n, text.data() + m_offset, size_t(piece));
            n += int32_t(piece);
            m_left -= piece;
            m_offset = (m_offset + size_t(piece)) % text.size();
        }
        return n;
    }
    int64_t remaining() { return m_left; }
    static const std::string& period()
    {
        static const std::string text = sample_text().substr(0, 4096);
        return text;
    }

private:
    int64_t m_left;
    size_t m_offset = 0;
};

// The heap the writer holds at its peak (its own objects and zlib's state) for a 10 MB and a 1 GB entry.
void BM_TarGzPeakHeap(benchmark::State& state)
{
    const temp_folder folder;
    // zlib's allocations are counted only while these hooks are in place, so they are set before a
    // writer exists. The previous allocator is put back after the loop.
    const auto previous = qor::zlib::hidden::set_allocator({zlib_allocate, zlib_release, nullptr});
    // Builds the static texts now; otherwise their memory could count towards the first peak.
    generated_stream::period();
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_bytes.load();
        // The peak restarts from the current level, so the difference taken below is what the
        // writer added.
        qor_bench::heap_peak.store(before);
        {
            qor::file_archive::tar::writer w;
            w.add_entry(path_of("big.log"), qor::file_archive::tar::writer_input(
                                                qor::deserializer2::make<generated_stream>(state.range(0))));
            w.write(qor::optional<qor::filesystem2::path>(path_of(folder / "big.tar.gz")), 1);
            if (w.state() != qor::file_archive::tar::writer::done)
                state.SkipWithError("archive failed");
        }
        // The writer is already destroyed here, but the peak is a maximum and keeps its highest
        // value.
        state.counters["peak_heap_bytes"] = double(qor_bench::heap_peak.load() - before);
    }
    qor::zlib::hidden::set_allocator(previous);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// The two sizes are about a hundredfold apart, so a peak that grew with the entry would show
// clearly. One pass is enough, as the counter holds a size and not an average time.
BENCHMARK(BM_TarGzPeakHeap)->Arg(10 << 20)->Arg(int64_t(1) << 30)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
