#include "Index/Index_InfixTerms.h"

#include "Index/Index_Document.h"
#include "Index/Index_LuceneErrors.h"

#include <CLucene.h>

#include <algorithm>
#include <cwchar>
#include <memory>

namespace Softphone::Index
{
namespace
{
// Characters of the private-use area close each companion term, where no source character is looked at: a
// rotation's place, or the tag around a whole long token.
constexpr wchar_t placeBase = 0xE000;
constexpr wchar_t markerCharacter = 0xE0FE;
constexpr wchar_t wholeTag = 0xE0FF;

// Closes and deletes a term enumeration of the library.
struct TermEnumCloser
{
    void operator()(lucene::index::TermEnum* terms) const
    {
        terms->close();
        _CLDELETE(terms);
    }
};

// Calls `take` with the text of each term of the field beginning with the prefix, in the library's order.
template <typename Take>
void walkPrefix(lucene::index::IndexReader& reader, const std::wstring& field, const std::wstring& prefix, Take&& take)
{
    const LibraryTerm start(field, prefix);
    const std::unique_ptr<lucene::index::TermEnum, TermEnumCloser> terms(reader.terms(start.get()));
    do {
        const lucene::index::Term* term = terms->term(false);
        if (!term || std::wcscmp(term->field(), field.c_str()) != 0)
            return;
        const size_t length = term->textLength();
        if (length < prefix.size() || std::wmemcmp(term->text(), prefix.data(), prefix.size()) != 0)
            return;
        take(term->text(), length);
    } while (terms->next());
}
} // namespace

const char* InfixTerms::companionOf(qor::array_const_ref<char> field) noexcept
{
    return field == qor::array_const_ref<char>(ContactFields::contactEntries) ? ContactFields::contactEntriesInfixes
                                                                              : nullptr;
}

const std::wstring& InfixTerms::marker()
{
    static const std::wstring term(1, markerCharacter);
    return term;
}

int32_t InfixTerms::termCount(int32_t length) noexcept
{
    return length <= maxRotatedLength ? length : 1;
}

void InfixTerms::term(const wchar_t* token, int32_t length, int32_t index, std::wstring& out)
{
    out.clear();
    if (length > maxRotatedLength) {
        out.push_back(wholeTag);
        out.append(token, size_t(length));
        out.push_back(wholeTag);
        return;
    }
    // The token from `index` on, then its start, then the place the rotation begins at.
    out.append(token + index, size_t(length - index));
    out.append(token, size_t(index));
    out.push_back(wchar_t(placeBase + index));
}

bool InfixTerms::covers(lucene::index::IndexReader& reader, const std::wstring& companion)
{
    const LibraryTerm term(companion, marker());
    return reader.docFreq(term.get()) == reader.maxDoc();
}

std::vector<std::wstring> InfixTerms::sourceTerms(lucene::index::IndexReader& reader, const std::wstring& companion,
                                                  const std::wstring& word)
{
    std::vector<std::wstring> found;
    // A rotation beginning with the word holds it where the rotation begins, unless the word runs on past the
    // token's end into its start.
    walkPrefix(reader, companion, word, [&](const wchar_t* text, size_t length) {
        if (length < 2 || text[length - 1] < placeBase || text[length - 1] >= placeBase + maxRotatedLength)
            return;
        const size_t size = length - 1;
        const size_t place = size_t(text[length - 1] - placeBase);
        if (place >= size || word.size() > size - place)
            return;
        std::wstring source(text + size - place, place);
        source.append(text, size - place);
        found.push_back(std::move(source));
    });
    walkPrefix(reader, companion, std::wstring(1, wholeTag), [&](const wchar_t* text, size_t length) {
        if (length < 2 || text[length - 1] != wholeTag)
            return;
        const std::wstring_view source(text + 1, length - 2);
        if (source.find(word) != std::wstring_view::npos)
            found.emplace_back(source);
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}
} // namespace Softphone::Index
