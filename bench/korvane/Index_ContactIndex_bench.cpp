// A full rebuild of 10^5 stored contacts by the contact index (the index made, its start-up pass opening the writer
// and posting the job, the blocks copied from the store, the documents built, added and closed) beside bare CLucene
// adding the same documents, prepared in advance; and the loop thread's share of the rebuild's CPU time.
#include "qor_bench_pair.h"

#include "Contacts_BenchStore.h"
#include "Index_BenchPrepared.h"

#include "Contacts/Contacts_Block.h"
#include "Index/Index_ContactIndex.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"

#include <CLucene.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::bench;

double cpuNanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// The stored contacts, the index's keys, and the documents of the same contacts as the library receives them. On
// the benchmark's thread, which runs the loop.
class Rebuilds
{
public:
    struct Round
    {
        double wallNs;
        double loopCpuNs;
        // Every other thread's: the job's on the pool.
        double jobCpuNs;
    };

    Rebuilds()
    {
        std::vector<qor::json::dict> records;
        const int32_t bits = mStored.store->blockBitsIfRegistered("ws");
        for (uint32_t value = 0; value < (uint32_t(1) << bits); ++value)
            if (const qor::auto_ptr<Softphone::Contacts::ContactBlock> block =
                    mStored.store->copyBlock("ws", Softphone::Contacts::ContactBlockId{value, bits}))
                for (const qor::json::dict& contact : block->contacts)
                    records.push_back(contact);
        mDocuments = prepared(records);
    }

    static Rebuilds& get()
    {
        static Rebuilds made;
        return made;
    }

    // A first start on an empty folder, until the job of "ws" ended.
    Round ours()
    {
        std::filesystem::remove_all(mOursFolder);
        const auto start = std::chrono::steady_clock::now();
        const double loopStart = cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
        const double processStart = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
        ContactIndex index(PreferenceKeys::test::pathOf(mOursFolder), *mStored.store, mChecksum, mRequired, mCurrent,
                           mKnown);
        qor::message_loop::run_until([&index] { return index.startedJobs() == 1 && index.isIdle(); }, 600000);
        const double loop = cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID) - loopStart;
        const double process = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        return {qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start), loop, process - loop};
    }

    // The library's writer made on the folder, the documents added, flushed and closed.
    double anchor()
    {
        std::filesystem::remove_all(mAnchorFolder);
        const auto start = std::chrono::steady_clock::now();
        lucene::analysis::standard::StandardAnalyzer analyzer;
        lucene::index::IndexWriter writer(mAnchorFolder.string().c_str(), &analyzer, true);
        addPrepared(writer, analyzer, mDocuments);
        writer.flush();
        writer.close(true);
        return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
    }

private:
    Softphone::Contacts::bench::StoredContacts mStored;
    PreferenceKeys::test::TestContainer& mKeys = mStored.files.container;
    PreferenceKeys::Key<qor::string> mChecksum{mKeys, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> mRequired{mKeys, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> mCurrent{mKeys, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> mKnown{mKeys, "lastKnownContactSources", ""};
    std::filesystem::path mOursFolder = mStored.home.root() / "contactIndex";
    std::filesystem::path mAnchorFolder = mStored.home.root() / "anchor";
    std::vector<PreparedDocument> mDocuments;
};

void Index_rebuildJob_100k_vs_clucene_adding_prepared(benchmark::State& state)
{
    Rebuilds& rebuilds = Rebuilds::get();
    const auto ours = [&rebuilds] { return rebuilds.ours().wallNs; };
    const auto anchor = [&rebuilds] { return rebuilds.anchor(); };
    (void)ours();
    (void)anchor();
    const auto [oursMedian, anchorMedian] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    const double ratio = anchorMedian / oursMedian;
    qor_bench::hidden::report(state, "ours_ns", oursMedian, "anchor_ns", anchorMedian, ratio, "target", 1.0 / 3,
                              ratio >= 1.0 / 3);
}
BENCHMARK(Index_rebuildJob_100k_vs_clucene_adding_prepared)->Unit(benchmark::kMillisecond)->Iterations(3);

void Index_rebuildJob_100k_loop_thread_share(benchmark::State& state)
{
    Rebuilds& rebuilds = Rebuilds::get();
    std::vector<double> loop;
    std::vector<double> job;
    for (auto _ : state) {
        const Rebuilds::Round round = rebuilds.ours();
        loop.push_back(round.loopCpuNs);
        job.push_back(round.jobCpuNs);
    }
    const double loopMedian = qor_bench::hidden::median(loop);
    const double jobMedian = qor_bench::hidden::median(job);
    const double share = loopMedian / jobMedian;
    qor_bench::hidden::report(state, "loop_cpu_ns", loopMedian, "job_cpu_ns", jobMedian, share, "target at most", 0.02,
                              share <= 0.02);
}
BENCHMARK(Index_rebuildJob_100k_loop_thread_share)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
