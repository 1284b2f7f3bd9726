// The contact list's filter and the contact matcher's number search over the index as the engine writes it, beside
// SQLite's FTS5 (unicode61, diacritics removed) over the same names, companies and numbers, both sides reading
// the hits' stored texts; and the floors of the filter in bare CLucene: the search's steps (the library's rewrite,
// the span form ranked in one evaluation, the hits' stored documents), and the stored documents alone.
#include "qor_bench_pair.h"

#include "Index/Index_Analyzer.h"
#include "Index/Index_Lucene.h"
#include "Index/Index_Query.h"
#include "Index/Index_RewriteChain.h"
#include "Index_TestIndex.h"
#include "qor_test_folder.h"

#include <CLucene.h>
#include <CLucene/search/spans/SpanTermQuery.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;

std::filesystem::path memoryBase()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// Syllables of made-up names, a few with diacritics.
const char* const syllables[] = {"an", "no", "ra", "mi", "ke", "lu", "sa", "to", "be", "ri", "na", "jo", "ka",
                                 "le", "ma", "ni", "os", "pe", "vi", "ha", "dé", "rö", "ño", "çe", "lå", "zu"};
const char* const companies[] = {"Acme", "Nordic Trade", "Initech", "Globex", "Northwind", "Umbrella", "Stark"};

// One contact as both sides hold it.
struct Person
{
    std::string first;
    std::string last;
    std::string company;
    std::string number;
    std::string sip;
};

std::string nameWord(std::mt19937& random, bool capital)
{
    std::string out;
    const uint32_t count = 2 + random() % 2;
    for (uint32_t i = 0; i < count; ++i)
        out += syllables[random() % (sizeof(syllables) / sizeof(*syllables))];
    if (capital)
        out[0] = char(out[0] - 'a' + 'A');
    return out;
}

std::string reversed(const std::string& text)
{
    return std::string(text.rbegin(), text.rend());
}

// The same seeded people, the contact index of them as the engine writes it, and FTS5 tables of the same texts.
class Book
{
public:
    explicit Book(int32_t count) : mIndex(pathOf(mFolder.root() / "index"))
    {
        std::mt19937 random(20240311);
        for (int32_t i = 0; i < count; ++i) {
            Person person;
            person.first = nameWord(random, true);
            person.last = nameWord(random, true);
            if (random() % 3 == 0)
                person.company = companies[random() % (sizeof(companies) / sizeof(*companies))];
            person.number = "+4917" + std::to_string(10000000 + random() % 90000000);
            if (random() % 2 == 0)
                person.sip = nameWord(random, false) + std::to_string(random() % 100) + "@example.com";
            mPeople.push_back(std::move(person));
        }
        writeIndex();
        writeFts5();
    }
    ~Book() { sqlite3_close(mDb); }

    ContactTestIndex& index() { return mIndex; }
    sqlite3* db() const { return mDb; }
    const Person& person(int32_t i) const { return mPeople[size_t(i)]; }
    std::string pathText() const { return mIndex.pathText().c_str(); }

    static Book& of(int32_t count)
    {
        static std::map<int32_t, std::unique_ptr<Book>> books;
        std::unique_ptr<Book>& book = books[count];
        if (!book)
            book = std::make_unique<Book>(count);
        return *book;
    }

private:
    void writeIndex()
    {
        qor::auto_ptr<Lucene::IndexWriter> writer = mIndex.openWriter(true);
        for (size_t i = 0; i < mPeople.size(); ++i) {
            const Person& p = mPeople[i];
            std::string entries = R"({"entryId":"e1","type":"tel","uri":"tel:)" + p.number + R"("})";
            if (!p.sip.empty())
                entries += R"(,{"entryId":"e2","type":"sip","uri":"sip:)" + p.sip + R"("})";
            writer->doAddDocument(contactDocument(R"({"contactId":"c)" + std::to_string(i) + R"(","displayName":")" +
                                                  p.first + " " + p.last + R"(","company":")" + p.company +
                                                  R"(","src":"ws","contactEntries":[)" + entries + "]}"),
                                  false);
        }
        writer->close();
    }
    void writeFts5()
    {
        const std::string file = (mFolder.root() / "fts5.db").string();
        sqlite3_open(file.c_str(), &mDb);
        exec("CREATE VIRTUAL TABLE people USING fts5(name, company, tokenize='unicode61 remove_diacritics 2');"
             "CREATE VIRTUAL TABLE numbers USING fts5(name, number, backwards, "
             "tokenize='unicode61 remove_diacritics 2');"
             "BEGIN");
        sqlite3_stmt* person = nullptr;
        sqlite3_stmt* number = nullptr;
        sqlite3_prepare_v2(mDb, "INSERT INTO people(rowid, name, company) VALUES(?,?,?)", -1, &person, nullptr);
        sqlite3_prepare_v2(mDb, "INSERT INTO numbers(rowid, name, number, backwards) VALUES(?,?,?,?)", -1, &number,
                           nullptr);
        for (size_t i = 0; i < mPeople.size(); ++i) {
            const Person& p = mPeople[i];
            const std::string name = p.first + " " + p.last;
            const std::string backwards = reversed(p.number.substr(1));
            sqlite3_bind_int64(person, 1, sqlite3_int64(i));
            sqlite3_bind_text(person, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(person, 3, p.company.c_str(), -1, SQLITE_TRANSIENT);
            step(person);
            sqlite3_bind_int64(number, 1, sqlite3_int64(i));
            sqlite3_bind_text(number, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(number, 3, p.number.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(number, 4, backwards.c_str(), -1, SQLITE_TRANSIENT);
            step(number);
        }
        sqlite3_finalize(person);
        sqlite3_finalize(number);
        exec("COMMIT");
    }
    void exec(const char* sql)
    {
        if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
    }
    static void step(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(statement);
    }

    qor::test::temp_folder mFolder{memoryBase()};
    ContactTestIndex mIndex;
    std::vector<Person> mPeople;
    sqlite3* mDb = nullptr;
};

// The rows of an FTS5 query, each of its columns' texts copied out, as the index's hits carry theirs.
class Fts5Query
{
public:
    Fts5Query(sqlite3* db, const char* sql, const std::string& match)
    {
        sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr);
        sqlite3_bind_text(mStatement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    }
    Fts5Query(const Fts5Query&) = delete;
    Fts5Query& operator=(const Fts5Query&) = delete;
    ~Fts5Query() { sqlite3_finalize(mStatement); }

    size_t run()
    {
        std::vector<std::string> texts;
        const int columns = sqlite3_column_count(mStatement);
        while (sqlite3_step(mStatement) == SQLITE_ROW)
            for (int column = 0; column < columns; ++column)
                texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(mStatement, column)),
                                   size_t(sqlite3_column_bytes(mStatement, column)));
        sqlite3_reset(mStatement);
        benchmark::DoNotOptimize(texts.data());
        return texts.size();
    }

private:
    sqlite3_stmt* mStatement = nullptr;
};

// The contact list's filter of the words, as the list builds it.
qor::auto_ptr<Query> listFilter(const std::vector<std::string>& words)
{
    qor::auto_ptr<Query::And> filter(new Query::And());
    filter->add(qor::auto_ptr<Query>(new Query::Exact("source", "ws")));
    for (const std::string& word : words) {
        qor::auto_ptr<Query::Or> any(new Query::Or());
        any->add(qor::auto_ptr<Query>(new Query::Prefix("displayName", word.c_str())));
        any->add(qor::auto_ptr<Query>(new Query::Prefix("displayNameWithoutDiacritics", word.c_str())));
        any->add(qor::auto_ptr<Query>(new Query::Prefix("company", word.c_str())));
        any->add(qor::auto_ptr<Query>(new Query::Wildcard("contactEntries", ("*" + word + "*").c_str())));
        filter->add(std::move(any));
    }
    return filter;
}

// The words of a filter: one letter, two letters, or a person's whole name.
std::vector<std::string> filterWords(const Book& book, int64_t kind)
{
    if (kind == 0)
        return {"n"};
    if (kind == 1)
        return {"no"};
    const Person& person = book.person(4321);
    return {person.first, person.last};
}

// FTS5's query of the same words: each a prefix of a name's or company's word.
std::string fts5Words(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + std::string("\"") + word + "\"*";
    return out;
}

void ContactListFilter_vs_fts5(benchmark::State& state)
{
    Book& book = Book::of(int32_t(state.range(0)));
    const std::vector<std::string> words = filterWords(book, state.range(1));
    const qor::auto_ptr<Query> filter = listFilter(words);
    Fts5Query fts5(book.db(), "SELECT name, company FROM people WHERE people MATCH ?", fts5Words(words));
    size_t found = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::array<Result> results = book.index().search(*filter, 0, false);
            found += size_t(results.size());
            benchmark::DoNotOptimize(results.data());
        },
        [&] { found += fts5.run(); }, state.range(1) == 2 ? 0.4 : 0.3);
    benchmark::DoNotOptimize(found);
}
BENCHMARK(ContactListFilter_vs_fts5)
    ->ArgNames({"contacts", "words"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// Every hit's document number, in the order the library calls back.
class BareHits : public lucene::search::HitCollector
{
public:
    void collect(const int32_t document, const float_t) override { numbers.push_back(document); }
    std::vector<int32_t> numbers;
};

// The library's own rewrite of the query (its wildcards test every term), its span form of plain span terms, and
// the hits of one evaluation of it.
std::vector<int32_t> bareHits(lucene::index::IndexReader& reader, lucene::search::IndexSearcher& searcher,
                              const Query& query)
{
    const RewriteChain rewrites(toLuceneQuery(query), &reader);
    const std::unique_ptr<lucene::search::Query> spans(
        spanFormOf(rewrites.last(), [](lucene::index::Term* term) -> lucene::search::Query* {
            return new lucene::search::spans::SpanTermQuery(term);
        }));
    BareHits hits;
    searcher._search(spans.get(), nullptr, &hits);
    return std::move(hits.numbers);
}

// Each hit's stored document, as every result carries its stored fields.
size_t readStored(lucene::index::IndexReader& reader, const std::vector<int32_t>& numbers)
{
    size_t fields = 0;
    for (const int32_t number : numbers) {
        lucene::document::Document stored;
        reader.document(number, stored);
        fields += stored.getFields()->size();
    }
    return fields;
}

// The floors of the filter beside the same FTS5 query: what the steps of the search cost in bare CLucene (the
// library's rewrite, one evaluation of the span form, every hit's stored document read), and the reading of the
// stored documents alone.
void compareFloor(benchmark::State& state, bool storedOnly)
{
    Book& book = Book::of(int32_t(state.range(0)));
    const std::vector<std::string> words = filterWords(book, state.range(1));
    const qor::auto_ptr<Query> filter = listFilter(words);
    Fts5Query fts5(book.db(), "SELECT name, company FROM people WHERE people MATCH ?", fts5Words(words));
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(book.pathText().c_str());
    lucene::search::IndexSearcher searcher(reader);
    const std::vector<int32_t> numbers = bareHits(*reader, searcher, *filter);
    size_t found = 0;
    qor_bench::compare_with_anchor(
        state, [&] { found += readStored(*reader, storedOnly ? numbers : bareHits(*reader, searcher, *filter)); },
        [&] { found += fts5.run(); }, 0);
    benchmark::DoNotOptimize(found);
    searcher.close();
    reader->close();
    delete reader;
}

void ContactListFilterFloor_vs_fts5(benchmark::State& state)
{
    compareFloor(state, false);
}
BENCHMARK(ContactListFilterFloor_vs_fts5)
    ->ArgNames({"contacts", "words"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void ContactListFilterStoredDocuments_vs_fts5(benchmark::State& state)
{
    compareFloor(state, true);
}
// A full name's few hits read in no time: only the broad filters have this floor.
BENCHMARK(ContactListFilterStoredDocuments_vs_fts5)
    ->ArgNames({"contacts", "words"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// The contact matcher's search of a caller's number: the reversed last nine digits as a prefix of the reversed
// entries, with spans, beside FTS5's prefix of the same reversed digits.
void ContactNumberMatch_vs_fts5(benchmark::State& state)
{
    Book& book = Book::of(int32_t(state.range(0)));
    const std::string& number = book.person(1234).number;
    const std::string lastNine = reversed(number.substr(number.size() - 9));
    Query::Or tree;
    tree.add(qor::auto_ptr<Query>(new Query::Prefix("contactEntriesReversed", lastNine.c_str())));
    Fts5Query fts5(book.db(), "SELECT name, number FROM numbers WHERE numbers MATCH ?",
                   "backwards : \"" + lastNine + "\"*");
    size_t found = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::array<Result> results = book.index().search(tree, 0, true);
            found += size_t(results.size());
            benchmark::DoNotOptimize(results.data());
        },
        [&] { found += fts5.run(); }, 0.25);
    benchmark::DoNotOptimize(found);
}
BENCHMARK(ContactNumberMatch_vs_fts5)->ArgNames({"contacts"})->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace
