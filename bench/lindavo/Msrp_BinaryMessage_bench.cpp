// 10,000 chunks of 2 KiB in random order through a receiver into a file storage, beside pwrite of the same
// chunks to a file.
#include "qor_bench_pair.h"
#include "qor_test_folder.h"

#include "msrp/Msrp_BinaryMessage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace BM = Msrp::BinaryMessage;

constexpr int chunks = 10000;
constexpr int chunkBytes = 2048;

// Prepares all the chunks once, then times two ways of writing them in the same shuffled order:
// through a new receiver and storage for each run, and with plain pwrite calls.
void randomChunksIntoFileStorageVsPwrite(benchmark::State& state)
{
    qor::test::temp_folder folder;
    const std::string target = folder.path("in.bin");
    qor::filesystem2::path path;
    path.parse_utf8(qor::array_const_ref<char>(target.data(), int32_t(target.size())));
    std::vector<int> order(chunks);
    for (int i = 0; i < chunks; ++i)
        order[size_t(i)] = i;
    // The fixed seed repeats the same order in every run, so results can be compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::vector<Msrp::Core::Chunk> pieces(chunks);
    // All chunks point at this one block, so it has to outlive them, and filling the chunks copies
    // no data.
    const std::string data(chunkBytes, 'd');
    for (int i = 0; i < chunks; ++i) {
        Msrp::Core::Chunk& c = pieces[size_t(i)];
        c.messageId = "bench";
        c.data = qor::array_const_ref<char>(data.data(), chunkBytes);
        // Widened before multiplying, as offsets are 64-bit. A chunk with order 3 starts at byte
        // 6,144.
        c.offset = int64_t(order[size_t(i)]) * chunkBytes;
        c.total = int64_t(chunks) * chunkBytes;
        // Complete marks the chunk that ends the file, not the last to be delivered: only order
        // 9,999 has 20,477,952 + 2,048 equal to the total of 20,480,000, and after the shuffle it
        // can arrive anywhere.
        c.end = c.offset + chunkBytes == c.total ? Msrp::Core::Continuation::Complete : Msrp::Core::Continuation::More;
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Msrp::Core::Chunk first = pieces[0];
            // The first chunk goes in through the constructor, which is why the loop starts at 1.
            BM::Receiver receiver(qor::auto_ptr<BM::Storage>(BM::FileStorage::createForWriting(path).release()), first);
            for (int i = 1; i < chunks; ++i)
                receiver.deliver(pieces[size_t(i)]);
            benchmark::DoNotOptimize(receiver.completed());
        },
        [&] {
            // O_EXCL makes the open fail when the file exists, so each run ends by unlinking it.
            const int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            for (const Msrp::Core::Chunk& c : pieces)
                benchmark::DoNotOptimize(::pwrite(fd, c.data.data(), size_t(c.data.size()), c.offset));
            ::close(fd);
            ::unlink(target.c_str());
        },
        0.5);
}
} // namespace

BENCHMARK(randomChunksIntoFileStorageVsPwrite)->Unit(benchmark::kMillisecond);
