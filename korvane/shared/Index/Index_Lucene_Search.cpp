#include "Index/Index_Lucene.h"
#include "Index/Index_LuceneErrors.h"
#include "Index/Index_Query.h"

#include <CLucene.h>
#include <CLucene/index/TermVector.h>
#include <CLucene/search/MatchAllDocsQuery.h>
#include <CLucene/search/spans/SpanTermQuery.h>
#include <CLucene/search/spans/Spans.h>

#include <algorithm>
#include <cstring>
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

// The span form of a rewritten query, owned by the caller, or none where a part of it has none.
LibraryQuery* spanForm(LibraryQuery& query)
{
    if (isA(query, lucene::search::TermQuery::getClassName())) {
        lucene::index::Term* term = static_cast<lucene::search::TermQuery&>(query).getTerm(false);
        return new lucene::search::spans::SpanTermQuery(term);
    }
    if (!isA(query, lucene::search::BooleanQuery::getClassName()))
        return nullptr;
    auto& boolean = static_cast<lucene::search::BooleanQuery&>(query);
    std::vector<lucene::search::BooleanClause*> clauses(boolean.getClauseCount() + 1, nullptr);
    boolean.getClauses(clauses.data());
    std::unique_ptr<lucene::search::BooleanQuery> out(new lucene::search::BooleanQuery(false));
    for (size_t i = 0; i + 1 < clauses.size(); ++i) {
        std::unique_ptr<LibraryQuery> form(spanForm(*clauses[i]->getQuery()));
        if (!form)
            return nullptr;
        out->add(form.get(), true, clauses[i]->isRequired(), clauses[i]->isProhibited());
        form.release();
    }
    return out.release();
}

qor::string utf8Of(const TCHAR* text)
{
    return text ? LuceneText::toUtf8(text, int32_t(std::wcslen(text))) : qor::string();
}

// The queries a rewrite went through, the newest last; deleted newest first, as each may refer to the one before.
class RewriteChain
{
public:
    RewriteChain() = default;
    RewriteChain(const RewriteChain&) = delete;
    RewriteChain& operator=(const RewriteChain&) = delete;
    ~RewriteChain()
    {
        for (size_t i = mQueries.size(); i-- > 0;)
            delete mQueries[i];
    }

    void push(LibraryQuery* query) { mQueries.push_back(query); }
    LibraryQuery* last() const noexcept { return mQueries.empty() ? nullptr : mQueries.back(); }

private:
    std::vector<LibraryQuery*> mQueries;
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
    switch (query.kind) {
    case Query::ExactKind:
    case Query::PrefixKind:
    case Query::WildcardKind: {
        const auto& leaf = static_cast<const Query::Value&>(query);
        const LibraryTerm term(LuceneText::fromUtf8(leaf.field), foldedText(leaf.value));
        if (query.kind == Query::ExactKind)
            return new lucene::search::TermQuery(term.get());
        if (query.kind == Query::PrefixKind)
            return new lucene::search::PrefixQuery(term.get());
        return new lucene::search::WildcardQuery(term.get());
    }
    case Query::AndKind:
    case Query::OrKind: {
        const auto& node = static_cast<const Query::Operator&>(query);
        std::unique_ptr<lucene::search::BooleanQuery> out(new lucene::search::BooleanQuery(false));
        for (const Query* child : node.children) {
            std::unique_ptr<LibraryQuery> part(toLuceneQuery(*child));
            out->add(part.get(), true, query.kind == Query::AndKind, false);
            part.release();
        }
        return out.release();
    }
    default:
        return new lucene::search::MatchAllDocsQuery();
    }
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
    RewriteChain rewrites;
    std::unique_ptr<LibraryQuery> spans;
    if (!guarded(logger, "LuceneReadOnly::search()", OtherErrors::logAndReport, [&] {
            rewrites.push(toLuceneQuery(query));
            for (;;) {
                LibraryQuery* next = rewrites.last()->rewrite(mIndexReader);
                if (next == rewrites.last())
                    break;
                rewrites.push(next);
            }
            spans.reset(spanForm(*rewrites.last()));
        }))
        return results;
    // Only a query that matches every document, which no caller builds, has no span form; it finds nothing.
    if (!spans)
        return results;

    std::unique_ptr<lucene::search::Hits> hits;
    qor::array<int32_t> documentNumbers;
    if (!guarded(logger, "LuceneReadOnly::search()", OtherErrors::logAndReport, [&] {
            hits.reset(searcher.search(spans.get()));
            int64_t count = int64_t(hits->length());
            if (limit != 0 && limit < count)
                count = limit;
            for (int32_t i = 0; i < count; ++i) {
                lucene::document::Document& stored = hits->doc(i);
                const int32_t number = hits->id(i);
                lucene::document::Field* type = stored.getField(L"__docType");
                lucene::document::Field* key = stored.getField(L"__docUniqueKey");
                if (!type || !key)
                    continue;
                Result result;
                result.document.type = utf8Of(type->stringValue());
                result.document.key = utf8Of(key->stringValue());
                for (lucene::document::Field* field : *stored.getFields())
                    result.document.setField(utf8Of(field->name()),
                                             Field{utf8Of(field->stringValue()), Field::Store::No,
                                                   Field::Index::Tokenized, Field::TermVector::No});
                results.push_back(std::move(result));
                documentNumbers.push_back(number);
            }
        })) {
        results.clear();
        return results;
    }
    hits.reset();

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

    std::unique_ptr<lucene::search::spans::Spans> spans;
    guarded(logger, "LuceneReadOnly::getMatchedSpans()", OtherErrors::logAndReport,
            [&] { spans.reset(termQuery.getSpans(mIndexReader)); });
    for (bool more = spans != nullptr; more;) {
        if (!guarded(logger, "LuceneReadOnly::getMatchedSpans()", OtherErrors::logAndReport,
                     [&] { more = spans->next(); }))
            return;
        if (!more)
            break;
        const int32_t document = spans->doc();
        if (!std::binary_search(hitSet.begin(), hitSet.end(), document))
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
