#include "Index/Index_InfixTerms.h"
#include "Index/Index_Lucene.h"
#include "Index/Index_LuceneErrors.h"
#include "Index/Index_Query.h"
#include "Index/Index_RewriteChain.h"

#include <CLucene.h>
#include <CLucene/index/TermVector.h>
#include <CLucene/search/MatchAllDocsQuery.h>
#include <CLucene/search/spans/SpanTermQuery.h>
#include <CLucene/search/spans/Spans.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The library's case folding of a text in place, one character for one; its headers leave it out.
wchar_t* cl_tcscasefold(wchar_t* text, int length);

namespace Softphone::Index
{
namespace
{
using view = qor::array_const_ref<char>;
using LibraryQuery = lucene::search::Query;

bool isA(const LibraryQuery& query, const char* className) noexcept
{
    return std::strcmp(query.getObjectName(), className) == 0;
}

// Spans of a term made from its documents and frequencies alone: as many spans of length one in each document as
// the term occurs there, at made-up positions. The library's span scorer reads only the number of a document's
// spans and their lengths, so these score as the term's true spans do, without reading the positions. Made by
// `CountedSpanTermQuery` for the scorer, which owns it.
class CountedSpans : public lucene::search::spans::Spans
{
public:
    explicit CountedSpans(lucene::index::TermDocs* documents) noexcept : mDocuments(documents) {}
    CountedSpans(const CountedSpans&) = delete;
    CountedSpans& operator=(const CountedSpans&) = delete;
    ~CountedSpans() override
    {
        mDocuments->close();
        _CLDELETE(mDocuments);
    }

    bool next() override
    {
        if (mPosition + 1 < mFrequency) {
            ++mPosition;
            return true;
        }
        return take(mDocuments->next());
    }
    bool skipTo(int32_t target) override
    {
        if (mDocument != unread && mDocument >= target)
            return true;
        return take(mDocuments->skipTo(target));
    }
    int32_t doc() const override { return mDocument; }
    int32_t start() const override { return mPosition; }
    int32_t end() const override { return mPosition + 1; }
    TCHAR* toString() const override
    {
        constexpr TCHAR name[] = L"CountedSpans";
        TCHAR* out = new TCHAR[sizeof(name) / sizeof(TCHAR)];
        std::wmemcpy(out, name, sizeof(name) / sizeof(TCHAR));
        return out;
    }

private:
    static constexpr int32_t unread = -1;

    bool take(bool found)
    {
        mDocument = found ? mDocuments->doc() : std::numeric_limits<int32_t>::max();
        mFrequency = found ? mDocuments->freq() : 0;
        mPosition = 0;
        return found;
    }

    lucene::index::TermDocs* mDocuments;
    int32_t mDocument = unread;
    int32_t mFrequency = 0;
    int32_t mPosition = 0;
};

// A span term that is scored through counted spans; its matched spans are read from the true ones
// (`SpanTermQuery::getSpans`). Made and owned by the span form that holds it.
class CountedSpanTermQuery : public lucene::search::spans::SpanTermQuery
{
public:
    explicit CountedSpanTermQuery(lucene::index::Term* spanned) : SpanTermQuery(spanned) {}

    lucene::search::spans::Spans* getSpans(lucene::index::IndexReader* reader) override
    {
        return new CountedSpans(reader->termDocs(term));
    }
    LibraryQuery* clone() const override { return new CountedSpanTermQuery(term); }
};

// A hit of one evaluation: its document number and score.
struct Hit
{
    int32_t document;
    float_t score;
};

// The library's rank order: higher scores first, equal ones by document number.
bool ranksBefore(const Hit& a, const Hit& b) noexcept
{
    return a.score != b.score ? a.score > b.score : a.document < b.document;
}

// The hits of one evaluation, or with a limit the best of them, in rank order once `ranked` is called.
class RankedHits : public lucene::search::HitCollector
{
public:
    explicit RankedHits(int32_t limit) noexcept : mLimit(limit) {}

    void collect(const int32_t document, const float_t score) override
    {
        const Hit hit{document, score};
        if (mLimit == 0 || int32_t(mHits.size()) < mLimit) {
            mHits.push_back(hit);
            if (mLimit != 0)
                std::push_heap(mHits.begin(), mHits.end(), ranksBefore);
        } else if (ranksBefore(hit, mHits.front())) {
            // The heap's front is the last of the best kept so far.
            std::pop_heap(mHits.begin(), mHits.end(), ranksBefore);
            mHits.back() = hit;
            std::push_heap(mHits.begin(), mHits.end(), ranksBefore);
        }
    }
    const std::vector<Hit>& ranked()
    {
        std::sort(mHits.begin(), mHits.end(), ranksBefore);
        return mHits;
    }

private:
    int32_t mLimit;
    std::vector<Hit> mHits;
};

// The word of a pattern that asks for terms holding it anywhere ("*", the word, "*"), or nothing for any other.
std::wstring infixWord(const std::wstring& pattern)
{
    if (pattern.size() < 3 || pattern.front() != L'*' || pattern.back() != L'*')
        return {};
    std::wstring word = pattern.substr(1, pattern.size() - 2);
    return word.find_first_of(L"*?") == std::wstring::npos ? word : std::wstring();
}

// The library query of a tree; with a reader whose documents all hold a field's infix companion, a pattern asking
// for the field's terms holding a word becomes the boolean query of those terms that the library's rewrite of it
// makes, found through the companion instead of by testing every term of the field.
LibraryQuery* libraryQuery(const Query& query, lucene::index::IndexReader* reader)
{
    switch (query.kind) {
    case Query::ExactKind:
    case Query::PrefixKind:
    case Query::WildcardKind: {
        const auto& leaf = static_cast<const Query::Value&>(query);
        const std::wstring field = LuceneText::fromUtf8(leaf.field);
        const LibraryTerm term(field, foldedText(leaf.value));
        if (query.kind == Query::ExactKind)
            return new lucene::search::TermQuery(term.get());
        if (query.kind == Query::PrefixKind)
            return new lucene::search::PrefixQuery(term.get());
        const char* companionName = reader ? InfixTerms::companionOf(leaf.field) : nullptr;
        const std::wstring word = companionName ? infixWord(term.get()->text()) : std::wstring();
        const std::wstring companion = word.empty() ? std::wstring() : LuceneText::fromUtf8(companionName);
        if (word.empty() || !InfixTerms::covers(*reader, companion))
            return new lucene::search::WildcardQuery(term.get());
        std::unique_ptr<lucene::search::BooleanQuery> out(new lucene::search::BooleanQuery(true));
        for (const std::wstring& text : InfixTerms::sourceTerms(*reader, companion, word)) {
            const LibraryTerm matched(field, text);
            std::unique_ptr<LibraryQuery> part(new lucene::search::TermQuery(matched.get()));
            out->add(part.get(), true, false, false);
            part.release();
        }
        return out.release();
    }
    case Query::AndKind:
    case Query::OrKind: {
        const auto& node = static_cast<const Query::Operator&>(query);
        std::unique_ptr<lucene::search::BooleanQuery> out(new lucene::search::BooleanQuery(false));
        for (const Query* child : node.children) {
            std::unique_ptr<LibraryQuery> part(libraryQuery(*child, reader));
            out->add(part.get(), true, query.kind == Query::AndKind, false);
            part.release();
        }
        return out.release();
    }
    default:
        return new lucene::search::MatchAllDocsQuery();
    }
}

qor::string utf8Of(const TCHAR* text)
{
    return text ? LuceneText::toUtf8(text, int32_t(std::wcslen(text))) : qor::string();
}

// The field names of the stored documents of one search in UTF-8, each converted once, and which of them are the
// two keys.
class FieldNames
{
public:
    enum Kind
    {
        other,
        type,
        key,
    };
    struct Name
    {
        std::wstring library;
        qor::string text;
        Kind kind;
    };

    const Name& of(const TCHAR* name)
    {
        // Each document's fields come in the order of the one before: the name after the last one found is tried
        // first.
        for (size_t tried = 0; tried < mNames.size(); ++tried) {
            const size_t at = (mNext + tried) % mNames.size();
            if (std::wcscmp(mNames[at].library.c_str(), name) == 0) {
                mNext = at + 1;
                return mNames[at];
            }
        }
        const Kind kind = std::wcscmp(name, L"__docType") == 0        ? type
                          : std::wcscmp(name, L"__docUniqueKey") == 0 ? key
                                                                      : other;
        mNames.push_back({name, utf8Of(name), kind});
        mNext = mNames.size();
        return mNames.back();
    }

private:
    std::vector<Name> mNames;
    size_t mNext = 0;
};
} // namespace

std::wstring foldedText(qor::array_const_ref<char> text)
{
    std::wstring out = LuceneText::fromUtf8(text);
    if (!out.empty())
        cl_tcscasefold(out.data(), int(out.size()));
    return out;
}

lucene::search::Query* toLuceneQuery(const Query& query)
{
    raiseClauseLimit();
    return libraryQuery(query, nullptr);
}

bool LuceneReadOnly::reOpen()
{
    logLine("[LuceneIndex] LuceneReadOnly::reOpen()\n");
    close();
    return open();
}

qor::array<Result> LuceneReadOnly::search(const Query& query, int32_t limit, bool withSpans)
{
    qor::array<Result> results = searchOnce(query, limit, withSpans);
    // A writer that merged or flushed meanwhile may have taken the term vectors of a hit from under the reader: once
    // the folder has changed, a hit without spans is searched again on a fresh reader.
    if (!withSpans || !mIndexReader ||
        std::all_of(results.begin(), results.end(), [](const Result& r) { return !r.matchedSpans.empty(); }))
        return results;
    bool current = true;
    try {
        current = mIndexReader->isCurrent();
    } catch (...) {
        current = false;
    }
    return current ? results : searchOnce(query, limit, withSpans);
}

qor::array<Result> LuceneReadOnly::searchOnce(const Query& query, int32_t limit, bool withSpans)
{
    qor::array<Result> results;
    if (!mIndexReader && !open())
        return results;
    bool current = false;
    // A folder that cannot be asked any more is stale: the re-opening reports what is wrong with it.
    try {
        current = mIndexReader->isCurrent();
    } catch (...) {
    }
    if (!current && !reOpen())
        return results;

    const auto logger = [this](view line) { logLine(line); };
    lucene::search::IndexSearcher searcher(mIndexReader);
    std::unique_ptr<RewriteChain> rewrites;
    std::unique_ptr<LibraryQuery> spans;
    if (!guarded(logger, "LuceneReadOnly::search()", OtherErrors::logAndReport, [&] {
            rewrites = std::make_unique<RewriteChain>(libraryQuery(query, mIndexReader), mIndexReader);
            spans.reset(spanFormOf(rewrites->last(), [](lucene::index::Term* term) -> LibraryQuery* {
                return new CountedSpanTermQuery(term);
            }));
        }))
        return results;
    // Only a query that matches every document, which no caller builds, has no span form; it finds nothing.
    if (!spans || limit < 0)
        return results;

    // One evaluation ranks every hit, where the library's own hit list would evaluate again each time its reader
    // passed the hits it has ranked so far.
    RankedHits ranked(limit);
    qor::array<int32_t> documentNumbers;
    if (!guarded(logger, "LuceneReadOnly::search()", OtherErrors::logAndReport, [&] {
            searcher._search(spans.get(), nullptr, &ranked);
            const std::vector<Hit>& hits = ranked.ranked();
            results.reserve(int32_t(hits.size()));
            documentNumbers.reserve(int32_t(hits.size()));
            FieldNames names;
            lucene::document::Document stored;
            for (const Hit& hit : hits) {
                stored.clear();
                mIndexReader->document(hit.document, stored);
                Result result;
                result.document.fields.reserve(int32_t(stored.getFields()->size()));
                bool typed = false;
                bool keyed = false;
                for (lucene::document::Field* field : *stored.getFields()) {
                    const FieldNames::Name& name = names.of(field->name());
                    qor::string value = utf8Of(field->stringValue());
                    // The first field of each key's name gives the key.
                    if (name.kind == FieldNames::type && !typed) {
                        typed = true;
                        result.document.type = value;
                    } else if (name.kind == FieldNames::key && !keyed) {
                        keyed = true;
                        result.document.key = value;
                    }
                    result.document.setField(name.text, Field{std::move(value), Field::Store::No,
                                                              Field::Index::Tokenized, Field::TermVector::No});
                }
                if (!typed || !keyed)
                    continue;
                results.push_back(std::move(result));
                documentNumbers.push_back(hit.document);
            }
        })) {
        results.clear();
        return results;
    }

    if (withSpans && !results.empty()) {
        qor::array<int32_t> sorted = documentNumbers;
        std::sort(sorted.begin(), sorted.end());
        SpanMap found;
        getMatchedSpans(*spans, sorted, found);
        for (int32_t i = 0; i < results.size(); ++i)
            if (const auto* entry = found.find_entry(documentNumbers[i]))
                results[i].matchedSpans = entry->value;
    }
    return results;
}

void LuceneReadOnly::getMatchedSpans(lucene::search::Query& spanQuery, const qor::array<int32_t>& hitSet, SpanMap& out)
{
    if (isA(spanQuery, lucene::search::BooleanQuery::getClassName())) {
        auto& boolean = static_cast<lucene::search::BooleanQuery&>(spanQuery);
        std::vector<lucene::search::BooleanClause*> clauses(boolean.getClauseCount() + 1, nullptr);
        boolean.getClauses(clauses.data());
        for (size_t i = 0; i + 1 < clauses.size(); ++i)
            getMatchedSpans(*clauses[i]->getQuery(), hitSet, out);
        return;
    }
    if (!isA(spanQuery, lucene::search::spans::SpanTermQuery::getClassName()))
        return;
    auto& termQuery = static_cast<lucene::search::spans::SpanTermQuery&>(spanQuery);
    const lucene::index::Term* term = termQuery.getTerm(false);
    const qor::string fieldName = utf8Of(term->field());
    const qor::string termText = utf8Of(term->text());
    const auto logger = [this](view line) { logLine(line); };

    // The true spans, with their positions, of the hits alone.
    std::unique_ptr<lucene::search::spans::Spans> spans;
    guarded(logger, "LuceneReadOnly::getMatchedSpans()", OtherErrors::logAndReport,
            [&] { spans.reset(termQuery.SpanTermQuery::getSpans(mIndexReader)); });
    int32_t nextHit = 0;
    for (bool more = spans != nullptr && !hitSet.empty(), first = true; more; first = false) {
        if (!guarded(logger, "LuceneReadOnly::getMatchedSpans()", OtherErrors::logAndReport, [&] {
                more = first || spans->doc() < hitSet[nextHit] ? spans->skipTo(hitSet[nextHit]) : spans->next();
            }))
            return;
        if (!more)
            break;
        const int32_t document = spans->doc();
        while (nextHit < hitSet.size() && hitSet[nextHit] < document)
            ++nextHit;
        if (nextHit == hitSet.size())
            break;
        if (hitSet[nextHit] != document)
            continue;
        guarded(logger, "LuceneReadOnly::getMatchedSpans()", OtherErrors::logAndReport, [&] {
            std::unique_ptr<lucene::index::TermFreqVector> vector(
                mIndexReader->getTermFreqVector(document, term->field()));
            if (!vector)
                return;
            Span span{termText, -1, -1};
            lucene::index::TermPositionVector* positions = vector->__asTermPositionVector();
            const int32_t index = positions ? positions->indexOf(term->text()) : -1;
            if (index >= 0) {
                const CL_NS(util)::ArrayBase<int32_t>* at = positions->getTermPositions(size_t(index));
                const CL_NS(util)::ArrayBase<lucene::index::TermVectorOffsetInfo*>* offsets =
                    positions->getOffsets(size_t(index));
                for (size_t k = 0; at && k < at->length; ++k) {
                    if (at->values[k] != spans->start())
                        continue;
                    if (offsets) {
                        if (k >= offsets->length || !offsets->values[k])
                            _CLTHROWA(CL_ERR_IndexOutOfBounds, "term vector offsets shorter than its positions");
                        // The library's characters, and so its offsets, are UTF-16 code units.
                        span.start = offsets->values[k]->getStartOffset();
                        span.end = offsets->values[k]->getEndOffset();
                    }
                    break;
                }
            }
            qor::array<Span>& list = out[document][view(fieldName)];
            int32_t place = 0;
            while (place < list.size() && list[place] < span)
                ++place;
            if (place == list.size() || !(list[place] == span))
                list.insert(place, std::move(span));
        });
    }
}
} // namespace Softphone::Index
