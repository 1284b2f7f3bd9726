// Fuzzes the contact fields' analysis: any text, as the index gets it from UTF-8, through the program's tokenizer
// and the analyzer's chain, fresh and reused, and the entries' infix companion's chain. Tokens hold no separator and
// no NUL, stay within the text in order, are at most 254 UTF-16 units long, the reused chain gives what a fresh one
// gives, and the companion's chain gives its marker, then each token's terms in turn.
#include "qor_fuzz_support.h"

#include "Index/Index_Analyzer.h"
#include "Index/Index_InfixTerms.h"
#include "Index/Index_Lucene.h"
#include "Index_TestLibraryLeaks.h"
#include "Index_TestTokens.h"

#include <CLucene.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace lucene::analysis;
using namespace Softphone::Index::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const qor_fuzz::input_cursor in(data, size);
    const std::wstring text = Softphone::Index::LuceneText::fromUtf8(in.rest_text());

    std::vector<Piece> tokens;
    {
        CL_NS(util)::StringReader reader(text.c_str(), int32_t(text.size()), false);
        LuceneTokenizer tokenizer(&reader);
        tokens = drain(tokenizer);
    }
    int32_t last = 0;
    for (const Piece& piece : tokens) {
        QOR_FUZZ_CHECK(!piece.text.empty() && piece.text.size() <= size_t(LuceneTokenizer::maxTokenLength));
        QOR_FUZZ_CHECK(piece.start >= last && piece.start < piece.end && piece.end <= int32_t(text.size()));
        for (const wchar_t c : piece.text)
            QOR_FUZZ_CHECK(c != 0 && c != L' ' && c != L'\t' && c != L'\n' && c != L'\r');
        last = piece.end;
    }

    static LuceneAnalyzer analyzer;
    std::vector<Piece> fresh;
    {
        CL_NS(util)::StringReader reader(text.c_str(), int32_t(text.size()), false);
        TokenStream* stream = analyzer.tokenStream(L"displayName", &reader);
        fresh = drain(*stream);
        delete stream;
    }
    QOR_FUZZ_CHECK(fresh.size() <= tokens.size());
    CL_NS(util)::StringReader reader(text.c_str(), int32_t(text.size()), false);
    QOR_FUZZ_CHECK(drain(*analyzer.reusableTokenStream(L"company", &reader)) == fresh);

    using Softphone::Index::InfixTerms;
    std::vector<std::wstring> expected{InfixTerms::marker()};
    for (const Piece& piece : fresh)
        for (int32_t i = 0; i < InfixTerms::termCount(int32_t(piece.text.size())); ++i) {
            std::wstring term;
            InfixTerms::term(piece.text.data(), int32_t(piece.text.size()), i, term);
            QOR_FUZZ_CHECK(term.size() ==
                           piece.text.size() + (piece.text.size() > InfixTerms::maxRotatedLength ? 2 : 1));
            expected.push_back(std::move(term));
        }
    static LuceneAnalyzer infixes(true);
    for (int round = 0; round < 2; ++round) {
        CL_NS(util)::StringReader again(text.c_str(), int32_t(text.size()), false);
        std::vector<std::wstring> terms;
        for (const Piece& piece : drain(*infixes.reusableTokenStream(L"contactEntriesInfixes", &again)))
            terms.push_back(piece.text);
        QOR_FUZZ_CHECK(terms == expected);
    }
    return 0;
}
