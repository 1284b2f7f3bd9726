// Searches of 10^5 contacts in one index: the contact matcher's reversed-number "or" with spans beside bare CLucene
// running the same boolean query of term queries without spans; the contact list's one-letter filter (the raised
// clause limit) beside a bare prefix query with a constant-score rewrite; and the program's tokenizer beside the
// library's white-space tokenizer over the entry texts.
#include "qor_bench_pair.h"

#include "Index/Index_Analyzer.h"
#include "Index/Index_Lucene.h"
#include "Index/Index_Query.h"
#include "Index_TestIndex.h"
#include "qor_test_folder.h"

#include <CLucene.h>
#include <CLucene/search/ConstantScoreQuery.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;
constexpr int32_t contactCount = 100000;

std::filesystem::path memoryBase()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// Appended piece by piece: GCC warns of overlaps, wrongly, in chains of `+` at -O3.
std::string joined(std::initializer_list<std::string> pieces)
{
    std::string out;
    for (const std::string& piece : pieces)
        out.append(piece);
    return out;
}

std::string numberOf(int32_t i)
{
    return joined({"0170", std::to_string(1000000 + i)});
}

// One index of 10^5 contacts, each with a name of two words and two numbers, made once.
class Book
{
public:
    Book() : mIndex(pathOf(mFolder.root() / "index"))
    {
        qor::auto_ptr<Lucene::IndexWriter> writer = mIndex.openWriter(true);
        for (int32_t i = 0; i < contactCount; ++i)
            writer->doAddDocument(contactOf(joined({"c", std::to_string(i)}),
                                            joined({"Name", std::to_string(i), " Family"}),
                                            {numberOf(i), joined({"+49", numberOf(i)})}),
                                  false);
        writer->close();
    }
    ContactTestIndex& index() { return mIndex; }
    std::string pathText() const { return mIndex.pathText().c_str(); }

    static Book& get()
    {
        static Book book;
        return book;
    }

private:
    qor::test::temp_folder mFolder{memoryBase()};
    ContactTestIndex mIndex;
};

// The hits of a bare library search, each stored document read as ours are.
size_t bareSearch(lucene::search::IndexSearcher& searcher, lucene::search::Query& query)
{
    lucene::search::Hits* hits = searcher.search(&query);
    for (size_t i = 0; i < hits->length(); ++i)
        benchmark::DoNotOptimize(&hits->doc(int32_t(i)));
    const size_t count = hits->length();
    delete hits;
    return count;
}

std::wstring reversedOf(const std::string& text)
{
    return std::wstring(text.rbegin(), text.rend());
}

void Index_matcherOrWithSpans_vs_clucene_boolean_terms(benchmark::State& state)
{
    Book& book = Book::get();
    // The reversed numbers of twenty contacts, as the matcher asks for one party's addresses.
    std::vector<std::string> numbers;
    for (int32_t i = 0; i < 20; ++i)
        numbers.push_back(numberOf(i * 4999));
    Query::Or tree;
    for (const std::string& number : numbers)
        tree.add(qor::auto_ptr<Query>(
            new Query::Exact("contactEntriesReversed", std::string(number.rbegin(), number.rend()).c_str())));
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(book.pathText().c_str());
    lucene::search::BooleanQuery bare;
    for (const std::string& number : numbers) {
        lucene::index::Term* term = _CLNEW lucene::index::Term(L"contactEntriesReversed", reversedOf(number).c_str());
        bare.add(new lucene::search::TermQuery(term), true, lucene::search::BooleanClause::SHOULD);
        _CLDECDELETE(term);
    }
    lucene::search::IndexSearcher searcher(reader);
    size_t found = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::array<Result> results = book.index().search(tree, 0, true);
            found += size_t(results.size());
            benchmark::DoNotOptimize(results.data());
        },
        [&] { found += bareSearch(searcher, bare); }, 1.0 / 3);
    benchmark::DoNotOptimize(found);
    searcher.close();
    reader->close();
    delete reader;
}
BENCHMARK(Index_matcherOrWithSpans_vs_clucene_boolean_terms)->Unit(benchmark::kMicrosecond);

void Index_oneLetterFilter_vs_clucene_constant_score_prefix(benchmark::State& state)
{
    Book& book = Book::get();
    Query::And tree;
    tree.add(qor::auto_ptr<Query>(new Query::Exact("source", "ws")));
    qor::auto_ptr<Query::Or> word(new Query::Or());
    word->add(qor::auto_ptr<Query>(new Query::Prefix("displayName", "n")));
    word->add(qor::auto_ptr<Query>(new Query::Prefix("displayNameWithoutDiacritics", "n")));
    word->add(qor::auto_ptr<Query>(new Query::Prefix("company", "n")));
    word->add(qor::auto_ptr<Query>(new Query::Wildcard("contactEntries", "*n*")));
    tree.add(std::move(word));
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(book.pathText().c_str());
    lucene::search::IndexSearcher searcher(reader);
    lucene::index::Term* term = _CLNEW lucene::index::Term(L"displayName", L"n");
    lucene::search::ConstantScoreQuery bare(_CLNEW lucene::search::PrefixFilter(term));
    _CLDECDELETE(term);
    size_t found = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::array<Result> results = book.index().search(tree, 0, false);
            found += size_t(results.size());
        },
        [&] { found += bareSearch(searcher, bare); }, 1.0 / 20);
    benchmark::DoNotOptimize(found);
    searcher.close();
    reader->close();
    delete reader;
}
BENCHMARK(Index_oneLetterFilter_vs_clucene_constant_score_prefix)->Unit(benchmark::kMillisecond)->Iterations(5);

void Index_tokenizer_vs_clucene_whitespace_tokenizer(benchmark::State& state)
{
    std::vector<std::wstring> texts;
    for (int32_t i = 0; i < contactCount; ++i)
        texts.push_back(LuceneText::fromUtf8(qor::array_const_ref<char>(
            joined({numberOf(i), " +49", numberOf(i), " sip:", std::to_string(i), "@example.com "}).c_str())));
    size_t tokens = 0;
    const auto drain = [&tokens](lucene::analysis::TokenStream& stream) {
        lucene::analysis::Token token;
        while (stream.next(&token))
            ++tokens;
    };
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (const std::wstring& text : texts) {
                lucene::util::StringReader reader(text.c_str(), int32_t(text.size()), false);
                lucene::analysis::LuceneTokenizer tokenizer(&reader);
                drain(tokenizer);
            }
        },
        [&] {
            for (const std::wstring& text : texts) {
                lucene::util::StringReader reader(text.c_str(), int32_t(text.size()), false);
                lucene::analysis::WhitespaceTokenizer tokenizer(&reader);
                drain(tokenizer);
            }
        },
        1.0 / 1.5);
    benchmark::DoNotOptimize(tokens);
}
BENCHMARK(Index_tokenizer_vs_clucene_whitespace_tokenizer)->Unit(benchmark::kMillisecond);
} // namespace
