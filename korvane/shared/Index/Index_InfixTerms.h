// The terms of a field's infix companion, written beside the field so that the terms holding a text anywhere are
// found from the companion's terms beginning with it instead of by testing every term of the field.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lucene::index
{
class IndexReader;
}

namespace Softphone::Index
{
// The companion of a source field ("contactEntriesInfixes" beside "contactEntries") holds, for each document written
// with it, one marker term and, of each token of the source field, every rotation marked with the place it begins
// at; a token longer than `maxRotatedLength` UTF-16 code units goes whole under a prefix of its own. The companion
// terms beginning with a text, and the whole long tokens, give back exactly the source terms holding the text. The
// writer's side makes the terms of one token; the reader's side finds the source terms in an index. Stateless; any
// thread, the reader's side on the thread that uses the reader.
class InfixTerms
{
public:
    // A longer token is not rotated: its rotations would take the square of its length.
    static constexpr int32_t maxRotatedLength = 64;

    // The companion field of a source field, or null where it has none.
    static const char* companionOf(qor::array_const_ref<char> field) noexcept;

    // The marker term, which the companion holds once in every document written with it.
    static const std::wstring& marker();
    // How many companion terms a source token of `length` UTF-16 code units has.
    static int32_t termCount(int32_t length) noexcept;
    // The companion term `index` (below `termCount`) of the token.
    static void term(const wchar_t* token, int32_t length, int32_t index, std::wstring& out);

    // Whether every document of the index, deleted ones included, was written with the companion, so that its terms
    // stand for every term of the source field. Raises the library's errors.
    static bool covers(lucene::index::IndexReader& reader, const std::wstring& companion);
    // The terms of the source field holding `word` (not empty) anywhere, in the library's order of terms, found from
    // the companion's terms; valid only where `covers`. Raises the library's errors.
    static std::vector<std::wstring> sourceTerms(lucene::index::IndexReader& reader, const std::wstring& companion,
                                                 const std::wstring& word);
};
} // namespace Softphone::Index
