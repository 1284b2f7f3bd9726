// 10^5 contacts made into index documents and written by the index's writer, beside bare CLucene writing the same
// field texts (prepared in advance) with its standard analyzer; and the documents alone, beside the transliterator
// over the same display names.
#include "qor_bench_pair.h"

#include "Index_BenchPrepared.h"

#include "Index/Index_Document.h"
#include "Index/Index_Lucene.h"
#include "qor_test_folder.h"
#include "text/qor_icu.h"

#include <CLucene.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::bench;
// The count has to fit int32_t, since the loop that makes the records counts in that type.
constexpr int32_t contactCount = 100000;

// Names of several scripts, as an address book holds them, each with a company and two numbers.
std::vector<qor::json::dict> records()
{
    // UTF-8 texts without quotes or backslashes, so they can be pasted into the JSON below without
    // escaping.
    static const char* const names[] = {"Ann Lee", "Zoë Ünal", "Иван Петров", "さくら", "Jürgen Groß", "María José"};
    std::vector<qor::json::dict> out;
    out.reserve(contactCount);
    for (int32_t i = 0; i < contactCount; ++i) {
        // The running number keeps ids, display names and phone numbers distinct although the six
        // names repeat: i = 7 takes names[1] and gives "Zoë Ünal 7", id c7, tel:00491707 and
        // tel:+491707.
        const std::string n = std::to_string(i);
        const std::string json = R"({"contactId":"c)" + n + R"(","displayName":")" + names[i % 6] + " " + n +
                                 R"(","company":"Example Works","src":"ws","contactEntries":[)" +
                                 R"({"entryId":"m","type":"tel","uri":"tel:0049170)" + n + R"(","curi":"tel:+49170)" +
                                 n + R"("},{"entryId":"w","type":"sip","uri":"sip:)" + n + R"(@example.com"}]})";
        qor::json::dict record;
        record.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())));
        out.push_back(std::move(record));
    }
    return out;
}

// On Linux /dev/shm is held in memory, which keeps the disk's speed out of the times; elsewhere
// the temporary directory serves.
std::filesystem::path memoryBase()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

void Index_buildAndAdd_100k_vs_clucene_prepared_fields(benchmark::State& state)
{
    const std::vector<qor::json::dict> contacts = records();
    // Made before any clock starts, so the anchor's time holds neither the transliteration nor the
    // building of documents.
    const std::vector<PreparedDocument> fields = prepared(contacts);
    // Declared before the index, so the folder is destroyed after it.
    const qor::test::temp_folder folder(memoryBase());
    const std::string oursText = folder.path("ours");
    const std::string anchorText = folder.path("anchor");
    qor::filesystem2::path oursPath;
    oursPath.parse_utf8(qor::array_const_ref<char>(oursText.c_str()));
    Lucene index(oursPath);

    const auto ours = [&] {
        qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(true);
        // The clock starts once the writer is open, as in the anchor, so opening counts for
        // neither side.
        const auto start = std::chrono::steady_clock::now();
        // Made anew in every round and inside the timed span, so its set-up is part of our time.
        qor::icu::transliterator transliterator(keypadTransformId, true);
        for (const qor::json::dict& record : contacts)
            writer->doAddDocument(buildDocument(record, transliterator), false);
        // Closing stays inside the span, as it does in the anchor.
        writer->close();
        return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
    };
    const auto anchor = [&] {
        lucene::analysis::standard::StandardAnalyzer analyzer;
        // The last argument creates the index anew over the previous round's, so documents don't
        // pile up from round to round.
        lucene::index::IndexWriter writer(anchorText.c_str(), &analyzer, true);
        const auto start = std::chrono::steady_clock::now();
        addPrepared(writer, analyzer, fields);
        writer.flush();
        // With true the close waits for running merges, so their time is counted too.
        writer.close(true);
        return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
    };
    (void)ours();
    (void)anchor();
    // The single run of each side above is thrown away, which leaves first-run costs out of the
    // medians.
    const auto [oursMedian, anchorMedian] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    // Above 1 our side is the faster one. With ours at 5 s and the anchor at 2 s the ratio is 0.4,
    // just the target of 1 / 2.5.
    const double ratio = anchorMedian / oursMedian;
    qor_bench::hidden::report(state, "ours_ns", oursMedian, "anchor_ns", anchorMedian, ratio, "target", 1.0 / 2.5,
                              ratio >= 1.0 / 2.5);
}
BENCHMARK(Index_buildAndAdd_100k_vs_clucene_prepared_fields)->Unit(benchmark::kMillisecond)->Iterations(3);

void Index_buildDocument_100k_vs_icu_transliterator(benchmark::State& state)
{
    const std::vector<qor::json::dict> contacts = records();
    // Taken out of the records up front, so the anchor's loop does no dictionary lookups.
    std::vector<qor::string> names;
    for (const qor::json::dict& record : contacts)
        names.push_back(record.get("displayName").get_string());
    qor::icu::transliterator ourTransliterator(keypadTransformId, true);
    qor::icu::transliterator anchorTransliterator(keypadTransformId, true);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // Each document is a temporary that dies within the statement, so freeing it is
            // measured along with building it.
            for (const qor::json::dict& record : contacts)
                benchmark::DoNotOptimize(buildDocument(record, ourTransliterator).fields.size());
        },
        [&] {
            qor::string out;
            for (const qor::string& name : names) {
                out.clear();
                anchorTransliterator.transliterate(out, name);
                benchmark::DoNotOptimize(out.size());
            }
        },
        1.0 / 1.5);
}
BENCHMARK(Index_buildDocument_100k_vs_icu_transliterator)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
