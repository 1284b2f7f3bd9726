// Searches on the loop thread while a job thread writes, flushes and closes its writer: each search sees a source's
// documents all or none, the reader re-opens as the folder changes, and the writer's analysis chain stays on the job
// thread that made it; two threads analysing with one analyzer, each with its own chain.
#include "Index/Index_Lucene.h"
#include "Index/Index_Query.h"

#include "Index_TestIndex.h"
#include "Index_TestLibraryLeaks.h"
#include "Index_TestTokens.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;

TEST(IndexSearchWhileWriting, EachSearchSeesASourceWholeOrNotAtAll)
{
    constexpr int sources = 25;
    constexpr int perSource = 5;
    qor::message_loop loop;
    const qor::test::temp_folder temp;
    ContactTestIndex index(pathOf(temp.root() / "index"));
    qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
    ASSERT_TRUE(writer);

    std::atomic<bool> done{false};
    std::thread job([&writer, &done] {
        for (int s = 0; s < sources; ++s) {
            const std::string source = "s" + std::to_string(s);
            for (int i = 0; i < perSource; ++i)
                EXPECT_TRUE(writer->doAddDocument(contactOf(source + "-" + std::to_string(i), "Ann " + source,
                                                            {"555" + std::to_string(s)}, source.c_str()),
                                                  false));
            // Deleting the previous source's documents flushes both changes at once.
            const std::string previous = s > 0 ? "s" + std::to_string(s - 1) : "none";
            EXPECT_TRUE(writer->deleteDocuments({"source", previous.c_str()}));
        }
        // Closed and deleted on its own thread, with the analysis chains it made here.
        writer.reset();
        done = true;
    });

    const qor::auto_ptr<Query> ann(new Query::Prefix("displayName", "ann"));
    int searches = 0;
    for (bool last = false; !last; ++searches) {
        last = done;
        std::map<std::string, int> counts;
        for (const Result& result : index.search(*ann, 0, true)) {
            const Field* source = result.document.findField("source");
            ASSERT_TRUE(source);
            ++counts[source->value.c_str()];
            EXPECT_FALSE(result.matchedSpans.empty());
        }
        for (const auto& [source, count] : counts)
            EXPECT_EQ(count, perSource) << source;
        EXPECT_LE(counts.size(), 2u);
        if (last) {
            EXPECT_EQ(counts, (std::map<std::string, int>{{"s" + std::to_string(sources - 1), perSource}}));
        }
        // The library's directory lock is not fair: searches back to back could keep the writer's close waiting
        // on it for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    job.join();
    EXPECT_GT(searches, 1);
}

// Two job threads analysing with one analyzer at once: each reuses a chain of its own.
TEST(IndexSearchWhileWriting, TwoThreadsAnalyseWithChainsOfTheirOwn)
{
    lucene::analysis::LuceneAnalyzer analyzer;
    std::vector<lucene::analysis::TokenStream*> chains(2, nullptr);
    // Both hold their chains at once, so that the addresses compared are of two live chains.
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < chains.size(); ++t)
        threads.emplace_back([&analyzer, &chains, &holding, t] {
            const std::wstring text = L"The Ann " + std::to_wstring(t);
            for (int round = 0; round < 200; ++round) {
                lucene::util::StringReader reader(text.c_str(), int32_t(text.size()), false);
                lucene::analysis::TokenStream* chain = analyzer.reusableTokenStream(L"displayName", &reader);
                EXPECT_TRUE(!chains[t] || chains[t] == chain);
                chains[t] = chain;
                EXPECT_EQ(drain(*chain), (std::vector<Piece>{{L"ann", 4, 7}, {std::to_wstring(t), 8, 9}}));
                if (round == 0) {
                    holding.fetch_add(1);
                    while (holding.load() < 2)
                        std::this_thread::yield();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_NE(chains[0], chains[1]);
}
} // namespace
