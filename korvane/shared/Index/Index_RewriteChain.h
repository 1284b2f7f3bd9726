// A query tree's library query rewritten against a reader until the library leaves it as it is, and the span form of
// the rewritten query, with the span term that each term query becomes chosen by the caller.
#pragma once

#include <CLucene.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Softphone::Index
{
// The queries a rewrite went through, the first given and the newest last; deleted newest first, as each may refer
// to the one before. Made and owned by the search that rewrites; one thread.
class RewriteChain
{
public:
    // Takes the query and rewrites it against the reader until the library keeps it; the library's errors are the
    // caller's, the queries made until then owned here.
    RewriteChain(lucene::search::Query* first, lucene::index::IndexReader* reader) : mQueries{first}
    {
        try {
            for (lucene::search::Query* next = first->rewrite(reader); next != mQueries.back();
                 next = mQueries.back()->rewrite(reader))
                mQueries.push_back(next);
        } catch (...) {
            release();
            throw;
        }
    }
    RewriteChain(const RewriteChain&) = delete;
    RewriteChain& operator=(const RewriteChain&) = delete;
    ~RewriteChain() { release(); }

    lucene::search::Query& last() const noexcept { return *mQueries.back(); }

private:
    void release() noexcept
    {
        for (size_t i = mQueries.size(); i-- > 0;)
            delete mQueries[i];
        mQueries.clear();
    }

    std::vector<lucene::search::Query*> mQueries;
};

// The span form of a rewritten query, owned by the caller: each boolean query a boolean query with coordination of
// its clauses' span forms, each clause keeping its flags, and each term query the span term `spanTerm` makes of its
// term (not handed over); none where a part of the query is of another kind.
template <typename SpanTerm>
lucene::search::Query* spanFormOf(lucene::search::Query& query, const SpanTerm& spanTerm)
{
    const char* kind = query.getObjectName();
    if (std::strcmp(kind, lucene::search::TermQuery::getClassName()) == 0)
        return spanTerm(static_cast<lucene::search::TermQuery&>(query).getTerm(false));
    if (std::strcmp(kind, lucene::search::BooleanQuery::getClassName()) != 0)
        return nullptr;
    auto& boolean = static_cast<lucene::search::BooleanQuery&>(query);
    std::vector<lucene::search::BooleanClause*> clauses(boolean.getClauseCount() + 1, nullptr);
    boolean.getClauses(clauses.data());
    std::unique_ptr<lucene::search::BooleanQuery> out(new lucene::search::BooleanQuery(false));
    for (size_t i = 0; i + 1 < clauses.size(); ++i) {
        std::unique_ptr<lucene::search::Query> form(spanFormOf(*clauses[i]->getQuery(), spanTerm));
        if (!form)
            return nullptr;
        out->add(form.get(), true, clauses[i]->isRequired(), clauses[i]->isProhibited());
        form.release();
    }
    return out.release();
}
} // namespace Softphone::Index
