// The search against a reference made of the library's plain calls, as searches first ran: the library's own
// rewrite (its wildcards testing every term), the span form searched through its hit list, each hit's stored
// document and the spans of every span term walked in full. Seeded books and queries of every caller; the hits,
// their order, their stored fields and their spans must be the same, on an index written with the entries' infix
// companion and on one written before it.
#include "Index/Index_InfixTerms.h"
#include "Index/Index_Lucene.h"
#include "Index/Index_Query.h"
#include "Index/Index_RewriteChain.h"

#include "Contacts/Contacts_ContactIndex.h"
#include "Index_TestIndex.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <CLucene.h>
#include <CLucene/index/TermVector.h>
#include <CLucene/search/spans/SpanTermQuery.h>
#include <CLucene/search/spans/Spans.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;
using LibraryQuery = lucene::search::Query;

bool isA(const LibraryQuery& query, const char* className)
{
    return std::strcmp(query.getObjectName(), className) == 0;
}

std::string utf8(const TCHAR* text)
{
    return text ? std::string(LuceneText::toUtf8(text, int32_t(std::wcslen(text))).c_str()) : std::string();
}

LibraryQuery* plainSpanTerm(lucene::index::Term* term)
{
    return new lucene::search::spans::SpanTermQuery(term);
}

// A hit as both searches give it: key, every stored field, and the spans, as text.
struct Hit
{
    std::string key;
    std::vector<std::string> fields;
    std::vector<std::string> spans;

    bool operator==(const Hit& other) const
    {
        return key == other.key && fields == other.fields && spans == other.spans;
    }
};

std::string spanText(const std::string& field, const Span& span)
{
    return field + ":" + span.text.c_str() + "@" + std::to_string(span.start) + "-" + std::to_string(span.end);
}

std::vector<Hit> hitsOf(const qor::array<Result>& results)
{
    std::vector<Hit> out;
    for (const Result& result : results) {
        Hit hit{result.document.key.c_str(), {}, {}};
        for (const auto& field : result.document.fields)
            hit.fields.push_back(std::string(field.key.c_str()) + "=" + field.value.value.c_str());
        for (const auto& field : result.matchedSpans)
            for (const Span& span : field.value)
                hit.spans.push_back(spanText(field.key.c_str(), span));
        out.push_back(std::move(hit));
    }
    return out;
}

using FieldSpans = std::vector<std::pair<std::string, Span>>;

// The spans of one span term in the documents of the hit set, found by walking all of the term's spans.
void referenceSpans(lucene::index::IndexReader& reader, LibraryQuery& spanQuery, const std::vector<int32_t>& hitSet,
                    std::vector<FieldSpans>& out, const std::vector<int32_t>& numbers)
{
    if (isA(spanQuery, lucene::search::BooleanQuery::getClassName())) {
        auto& boolean = static_cast<lucene::search::BooleanQuery&>(spanQuery);
        std::vector<lucene::search::BooleanClause*> clauses(boolean.getClauseCount() + 1, nullptr);
        boolean.getClauses(clauses.data());
        for (size_t i = 0; i + 1 < clauses.size(); ++i)
            referenceSpans(reader, *clauses[i]->getQuery(), hitSet, out, numbers);
        return;
    }
    auto& termQuery = static_cast<lucene::search::spans::SpanTermQuery&>(spanQuery);
    const lucene::index::Term* term = termQuery.getTerm(false);
    std::unique_ptr<lucene::search::spans::Spans> spans(termQuery.getSpans(&reader));
    while (spans->next()) {
        const int32_t document = spans->doc();
        if (!std::binary_search(hitSet.begin(), hitSet.end(), document))
            continue;
        std::unique_ptr<lucene::index::TermFreqVector> vector(reader.getTermFreqVector(document, term->field()));
        lucene::index::TermPositionVector* positions = vector ? vector->__asTermPositionVector() : nullptr;
        Span span{qor::string(utf8(term->text()).c_str()), -1, -1};
        const int32_t index = positions ? positions->indexOf(term->text()) : -1;
        if (index >= 0) {
            const auto* at = positions->getTermPositions(size_t(index));
            const auto* offsets = positions->getOffsets(size_t(index));
            for (size_t k = 0; at && k < at->length; ++k)
                if (at->values[k] == spans->start()) {
                    span.start = offsets->values[k]->getStartOffset();
                    span.end = offsets->values[k]->getEndOffset();
                    break;
                }
        }
        if (!vector)
            continue;
        const std::pair<std::string, Span> found{utf8(term->field()), span};
        for (size_t i = 0; i < numbers.size(); ++i)
            if (numbers[i] == document && std::none_of(out[i].begin(), out[i].end(), [&](const auto& known) {
                    return known.first == found.first && known.second == found.second;
                }))
                out[i].push_back(found);
    }
}

// The search as it first ran, through the library's plain calls.
std::vector<Hit> referenceSearch(const Lucene& index, const Query& query, int32_t limit, bool withSpans)
{
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(index.pathText().c_str());
    std::vector<Hit> out;
    std::unique_ptr<RewriteChain> rewrites = std::make_unique<RewriteChain>(toLuceneQuery(query), reader);
    std::unique_ptr<LibraryQuery> spans(spanFormOf(rewrites->last(), plainSpanTerm));
    if (spans) {
        lucene::search::IndexSearcher searcher(reader);
        std::unique_ptr<lucene::search::Hits> hits(searcher.search(spans.get()));
        int64_t count = int64_t(hits->length());
        if (limit != 0 && limit < count)
            count = limit;
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < count; ++i) {
            lucene::document::Document& stored = hits->doc(i);
            Result result;
            result.document.key.assign(utf8(stored.get(L"__docUniqueKey")).c_str());
            for (lucene::document::Field* field : *stored.getFields())
                result.document.setField(utf8(field->name()).c_str(), Field{utf8(field->stringValue()).c_str()});
            out.push_back(hitsOf(qor::array<Result>{std::move(result)})[0]);
            numbers.push_back(hits->id(i));
        }
        if (withSpans && !numbers.empty()) {
            std::vector<int32_t> hitSet = numbers;
            std::sort(hitSet.begin(), hitSet.end());
            std::vector<FieldSpans> found(numbers.size());
            referenceSpans(*reader, *spans, hitSet, found, numbers);
            // Fields in byte order of their names, each one's spans by text, then offsets.
            for (size_t i = 0; i < out.size(); ++i) {
                std::sort(found[i].begin(), found[i].end(), [](const auto& a, const auto& b) {
                    return a.first != b.first ? a.first < b.first : a.second < b.second;
                });
                for (const auto& [field, span] : found[i])
                    out[i].spans.push_back(spanText(field, span));
            }
        }
        searcher.close();
    }
    rewrites.reset();
    reader->close();
    delete reader;
    return out;
}

const char* const syllables[] = {"an", "no", "ra", "mi", "ke", "lu", "sa", "to", "é",  "ri", "ßa", "jö",  "ka",
                                 "le", "ña", "ni", "os", "pe", "vi", "ha", "и",  "ва", "田", "中", "the", "😀"};
const char* const companies[] = {"", "", "", "Acme", "The Office", "Nordic Trade", "Straße AG", "Иванов"};

struct Book
{
    std::vector<Document> documents;
    // The words a filter may be made of, and the numbers and addresses a matcher may look for.
    std::vector<std::string> words;
    std::vector<std::string> numbers;
};

std::string pick(std::mt19937& random, const char* const* items, size_t count)
{
    return items[random() % count];
}

std::string word(std::mt19937& random)
{
    std::string out;
    for (uint32_t i = 0, count = 1 + uint32_t(random() % 3); i < count; ++i)
        out += pick(random, syllables, std::size(syllables));
    return out;
}

// A seeded book: names and companies of mixed scripts, numbers with and without their canonical forms, SIP and
// mail addresses, some with a token too long to be rotated, in two sources.
Book seededBook(uint32_t seed, int32_t count, const char* prefix)
{
    std::mt19937 random(seed);
    Book book;
    for (int32_t i = 0; i < count; ++i) {
        const std::string first = word(random);
        const std::string last = word(random);
        const std::string number = "+49" + std::to_string(1500000 + random() % 99000);
        std::string entries =
            R"({"entryId":"e1","type":"tel","uri":"tel:)" + number + R"(","curi":"tel:0)" + number.substr(3) + R"("})";
        if (random() % 2)
            entries += R"(,{"entryId":"e2","type":"sip","uri":"sip:)" + word(random) + std::to_string(random() % 50) +
                       "@example.com\"}";
        if (random() % 4 == 0)
            entries += R"(,{"entryId":"e3","type":"email","uri":"mailto:)" + first + "." + last + "@mail.org\"}";
        if (random() % 40 == 0)
            entries += R"(,{"entryId":"e4","type":"sip","uri":"sip:)" + std::string(70, 'x') + word(random) +
                       "@long.example\"}";
        const std::string company = pick(random, companies, std::size(companies));
        book.documents.push_back(contactDocument(R"({"contactId":")" + std::string(prefix) + std::to_string(i) +
                                                 R"(","displayName":")" + first + " " + last + R"(","company":")" +
                                                 company + R"(","src":")" + (random() % 5 ? "ws" : "dav") +
                                                 R"(","contactEntries":[)" + entries + "]}"));
        book.words.push_back(first);
        book.words.push_back(last);
        book.numbers.push_back(number);
    }
    return book;
}

// A piece of a text: its first one to four bytes, or a run from its middle, whole UTF-8 characters only.
std::string pieceOf(std::mt19937& random, const std::string& text, bool fromStart)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(text.size());
    const size_t begin = fromStart ? 0 : random() % (starts.size() - 1);
    const size_t end = std::min(starts.size() - 1, begin + 1 + random() % 4);
    return text.substr(starts[begin], starts[end] - starts[begin]);
}

struct Case
{
    std::string name;
    qor::auto_ptr<Query> tree;
    int32_t limit;
    bool withSpans;
};

qor::auto_ptr<Query> leaf(int32_t kind, const std::string& field, const std::string& value)
{
    if (kind == Query::ExactKind)
        return qor::auto_ptr<Query>(new Query::Exact(field.c_str(), value.c_str()));
    if (kind == Query::PrefixKind)
        return qor::auto_ptr<Query>(new Query::Prefix(field.c_str(), value.c_str()));
    return qor::auto_ptr<Query>(new Query::Wildcard(field.c_str(), value.c_str()));
}

// One word's four ways of matching in the list filter and the compose screen.
qor::auto_ptr<Query> anyOf(const std::string& word)
{
    qor::auto_ptr<Query::Or> any(new Query::Or());
    for (const char* field : {"displayName", "displayNameWithoutDiacritics", "company"})
        any->add(leaf(Query::PrefixKind, field, word));
    any->add(leaf(Query::WildcardKind, "contactEntries", "*" + word + "*"));
    return any;
}

// Seeded queries of every caller: the list filter of a source, the compose screen's words, the contact matcher's
// reversed numbers, the smart contacts' numbers, and wildcards the infix companion does not answer.
std::vector<Case> seededCases(uint32_t seed, const Book& book, int32_t count)
{
    std::mt19937 random(seed);
    const auto someWord = [&] {
        const std::string& from = book.words[random() % book.words.size()];
        switch (random() % 6) {
        case 0:
            return from;
        case 1:
            return pieceOf(random, from, false);
        case 2:
            return pieceOf(random, book.numbers[random() % book.numbers.size()], false);
        case 3:
            return std::string(1, char('a' + random() % 26));
        case 4:
            return std::string(random() % 2 ? "EXAMPLE" : "Ñ");
        default:
            return pieceOf(random, from, true);
        }
    };
    const int32_t limits[] = {0, 0, 0, 3, 40, -1};
    std::vector<Case> cases;
    for (int32_t i = 0; i < count; ++i) {
        Case c{"case " + std::to_string(i), nullptr, limits[random() % std::size(limits)], random() % 3 == 0};
        switch (random() % 5) {
        case 0:
        case 1: {
            qor::auto_ptr<Query::And> filter(new Query::And());
            filter->add(leaf(Query::ExactKind, "source", random() % 4 ? "ws" : "dav"));
            for (uint32_t w = 0, words = 1 + uint32_t(random() % 3); w < words; ++w) {
                const std::string text = someWord();
                c.name += " " + text;
                filter->add(anyOf(text));
            }
            c.tree = std::move(filter);
            break;
        }
        case 2: {
            qor::auto_ptr<Query::Or> compose(new Query::Or());
            for (uint32_t w = 0, words = 1 + uint32_t(random() % 2); w < words; ++w) {
                const std::string text = someWord();
                c.name += " " + text;
                compose->add(anyOf(text));
            }
            c.tree = std::move(compose);
            break;
        }
        case 3: {
            qor::auto_ptr<Query::Or> numbers(new Query::Or());
            for (uint32_t n = 0, terms = 1 + uint32_t(random() % 3); n < terms; ++n) {
                const std::string& number = book.numbers[random() % book.numbers.size()];
                const bool exact = random() % 2 == 0;
                const std::string value = exact ? number : number.substr(number.size() - 3 - random() % 5);
                const bool reversed = random() % 2 == 0;
                const std::string field = reversed ? "contactEntriesReversed" : "contactEntries";
                const std::string text =
                    reversed ? Softphone::Contacts::ContactIndex::reversed(value.c_str()).c_str() : value;
                c.name += " " + field + (exact ? ":" : "^") + text;
                numbers->add(leaf(exact || !reversed ? Query::ExactKind : Query::PrefixKind, field, text));
            }
            c.tree = std::move(numbers);
            c.withSpans = true;
            break;
        }
        default: {
            const std::string text = someWord();
            const char* const shapes[] = {"*%?*", "%*", "*%", "*%*%*", "?%*", "**"};
            std::string pattern = shapes[random() % std::size(shapes)];
            for (size_t at; (at = pattern.find('%')) != std::string::npos;)
                pattern.replace(at, 1, text);
            c.name += " wildcard " + pattern;
            c.tree = leaf(Query::WildcardKind, "contactEntries", pattern);
            break;
        }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

class SearchReference : public ::testing::Test
{
protected:
    // Two writings of the book, the second deleting the "dav" contacts of the first and adding them anew with other
    // numbers, so that the index keeps terms of deleted documents as an index job leaves them.
    void writeBook(ContactTestIndex& index, bool withInfixes)
    {
        const Book first = seededBook(11, 1500, "a");
        const Book second = seededBook(12, 900, "b");
        mBook = first;
        mBook.words.insert(mBook.words.end(), second.words.begin(), second.words.end());
        mBook.numbers.insert(mBook.numbers.end(), second.numbers.begin(), second.numbers.end());
        if (withInfixes)
            addDocuments(index, first.documents);
        else
            addDocumentsWithoutInfixes(index, first.documents, true);
        {
            qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->deleteDocuments({"source", "dav"}));
        }
        if (withInfixes)
            addDocuments(index, second.documents);
        else
            addDocumentsWithoutInfixes(index, second.documents, false);
    }

    bool covered(const Lucene& index)
    {
        lucene::index::IndexReader* reader = lucene::index::IndexReader::open(index.pathText().c_str());
        const bool out = InfixTerms::covers(*reader, LuceneText::fromUtf8(ContactFields::contactEntriesInfixes));
        reader->close();
        delete reader;
        return out;
    }

    void compare(ContactTestIndex& index, uint32_t seed, int32_t count)
    {
        int32_t hits = 0;
        for (const Case& c : seededCases(seed, mBook, count)) {
            SCOPED_TRACE(c.name + " limit " + std::to_string(c.limit) + (c.withSpans ? " with spans" : ""));
            const std::vector<Hit> expected = referenceSearch(index, *c.tree, c.limit, c.withSpans);
            ASSERT_EQ(hitsOf(index.search(*c.tree, c.limit, c.withSpans)), expected);
            hits += int32_t(expected.size());
        }
        // The queries find something: a table of empty results would compare nothing.
        EXPECT_GT(hits, count * 20);
    }

    qor::message_loop mLoop;
    qor::test::temp_folder mTemp;
    Book mBook;
};

TEST_F(SearchReference, TwoHundredSeededQueriesFindWhatTheLibrarysPlainCallsFound)
{
    ContactTestIndex index(pathOf(mTemp.root() / "index"));
    writeBook(index, true);
    ASSERT_TRUE(covered(index));
    compare(index, 7, 200);
}

// The index of an engine before the companion searches it as the library's wildcards do, and so does one where
// only later documents have it.
TEST_F(SearchReference, AnIndexWithoutTheInfixCompanionIsSearchedAsBefore)
{
    ContactTestIndex index(pathOf(mTemp.root() / "index"));
    writeBook(index, false);
    ASSERT_FALSE(covered(index));
    compare(index, 8, 60);
    addDocuments(index, seededBook(13, 200, "c").documents);
    ASSERT_FALSE(covered(index));
    compare(index, 9, 40);
}
} // namespace
