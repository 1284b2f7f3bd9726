// The query trees that callers search the index with, the hits a search gives back with where they matched, and
// which contact entries a hit matched.
#pragma once

#include "Index/Index_Document.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>
#include <string>

namespace lucene::search
{
class Query;
}

namespace Softphone::Index
{
// A node of a query tree: a leaf on one field's value, or an operator over its children. Built and owned by the
// caller that searches with it; an operator owns its children. Any thread, one at a time.
class Query
{
public:
    enum : int32_t
    {
        ExactKind = 1,
        PrefixKind = 2,
        WildcardKind = 3,
        AndKind = 10,
        OrKind = 11,
    };

    class Value;
    class Exact;
    class Prefix;
    class Wildcard;
    class Operator;
    class And;
    class Or;

    explicit Query(int32_t queryKind) noexcept : kind(queryKind) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    virtual ~Query();

    int32_t kind;
};

// A leaf: the field's name and the value, both UTF-8.
class Query::Value : public Query
{
public:
    Value(int32_t valueKind, qor::string fieldName, qor::string text)
        : Query(valueKind), field(std::move(fieldName)), value(std::move(text))
    {
    }

    qor::string field;
    qor::string value;
};

// The field holds the value as one term.
class Query::Exact : public Query::Value
{
public:
    Exact(qor::string fieldName, qor::string text) : Value(ExactKind, std::move(fieldName), std::move(text)) {}
};

// The field holds a term beginning with the value.
class Query::Prefix : public Query::Value
{
public:
    Prefix(qor::string fieldName, qor::string text) : Value(PrefixKind, std::move(fieldName), std::move(text)) {}
};

// The field holds a term matching the pattern: "*" any run of characters, "?" one.
class Query::Wildcard : public Query::Value
{
public:
    Wildcard(qor::string fieldName, qor::string text) : Value(WildcardKind, std::move(fieldName), std::move(text)) {}
};

// An operator over its children, in order.
class Query::Operator : public Query
{
public:
    using Query::Query;

    // Takes the child; this operator for chaining.
    Operator& add(qor::auto_ptr<Query> child);

    qor::auto_ptr_array<Query> children;
};

// Every child matches.
class Query::And : public Query::Operator
{
public:
    And() : Operator(AndKind) {}
};

// Any child matches.
class Query::Or : public Query::Operator
{
public:
    Or() : Operator(OrKind) {}
};

// Where a term matched in a field's text: the term (UTF-8) and its offsets in UTF-16 code units, end exclusive;
// -1 and -1 when the index kept no offsets. A value.
struct Span
{
    qor::string text;
    int32_t start = -1;
    int32_t end = -1;

    // By text (bytes), then start, then end.
    bool operator<(const Span& other) const noexcept;
    bool operator==(const Span& other) const noexcept;
};

// One hit of a search: its document with every stored field, and its matched spans by field name (empty unless
// asked for). A value.
struct Result
{
    Document document;
    qor::array_map<qor::string, qor::array<Span>> matchedSpans;
};

// The library query of a tree, owned by the caller; a kind of no leaf or operator becomes a query matching every
// document. Values are case-folded, one character for one. Raises the library's error where it refuses a clause.
lucene::search::Query* toLuceneQuery(const Query& query);

// The library's case folding of a text, one character for one (ß becomes s).
std::wstring foldedText(qor::array_const_ref<char> text);

// Of one contact hit: whether its display name matched, and the sorted ids of the contact entries whose texts
// matched.
void matchedEntryIds(const Result& result, bool& nameMatched, qor::array<qor::string>& entryIds);
} // namespace Softphone::Index
