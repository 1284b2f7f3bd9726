// The text analysis of the contact index: the program's white-space tokenizer, the analyzer that follows it with
// the library's standard, lower-case and stop filters, the filter that makes an infix companion's terms of those
// tokens, and the per-field analyzer of the contact fields.
#pragma once

#include "core/qor_auto_ptr.h"

#include <CLucene.h>

#include <cstdint>
#include <string>

namespace lucene::analysis
{
// Splits text at the library's white-space characters into tokens of type "<NUM>"; a run of 255 UTF-16 code units
// or more gives no token. Made by `LuceneAnalyzer`, owned by the chain that holds it; runs on the thread of the
// writer that analyses a field.
class LuceneTokenizer : public Tokenizer
{
public:
    // A reader without a buffered view is wrapped in the library's buffered reader; `ownsReader` hands the reader
    // over.
    explicit LuceneTokenizer(CL_NS(util)::Reader* reader, bool ownsReader = false);
    ~LuceneTokenizer() override;

    Token* next(Token* token) override;
    // Goes on with a new reader, which stays the caller's, from offset 0.
    void reset(CL_NS(util)::Reader* reader) override;

    // The longest token, in UTF-16 code units.
    static constexpr int32_t maxTokenLength = 254;

private:
    class CharStream;

    // The next character, or -1 at the end; the offset counts it.
    int32_t readChar();
    // Gives the last character back to the stream.
    void unreadChar();
    void take(CL_NS(util)::Reader* reader, bool owns);
    void release() noexcept;

    CL_NS(util)::Reader* mReader = nullptr;
    bool mOwnsReader = false;
    // The library's buffered reader made over a reader without a buffered view.
    CL_NS(util)::BufferedReader* mWrapper = nullptr;
    qor::auto_ptr<CharStream> mStream;
    int32_t mOffset = -1;
    int32_t mTokenStart = 0;
};

// Gives the infix companion's terms (`Softphone::Index::InfixTerms`) of the tokens of its input: the marker first,
// then each token's terms in turn. Made by `LuceneAnalyzer`, owned by the chain that holds it; runs on the thread of
// the writer that analyses a field.
class InfixFilter : public TokenFilter
{
public:
    // `ownsInput` hands the input over.
    InfixFilter(TokenStream* source, bool ownsInput);

    Token* next(Token* token) override;
    // Starts again with the marker, for the next field the input is reset to.
    void restart() noexcept;

private:
    bool mMarked = false;
    // The input token whose terms are given, its offsets, and the next of its terms.
    std::wstring mToken;
    int32_t mStart = 0;
    int32_t mEnd = 0;
    int32_t mNext = 0;
    int32_t mCount = 0;
    std::wstring mTerm;
};

// The tokenizer, then the library's standard, lower-case and stop filters with the English stop words, and for an
// infix companion the infix filter. Owned by the writer it was opened with; each thread that analyses with it keeps
// one reusable chain in the library's record of saved streams.
class LuceneAnalyzer : public Analyzer
{
public:
    class SavedStreams;

    // `infixes`: the chain ends with the infix filter.
    explicit LuceneAnalyzer(bool infixes = false);
    // Frees the calling thread's saved chain and the stop words; the library frees another thread's when it ends.
    ~LuceneAnalyzer() override;

    // A new chain, owned by the caller.
    TokenStream* tokenStream(const TCHAR* fieldName, CL_NS(util)::Reader* reader) override;
    // The calling thread's chain, reset to the reader; kept by the analyzer.
    TokenStream* reusableTokenStream(const TCHAR* fieldName, CL_NS(util)::Reader* reader) override;

    // The library's limit of a token, which the tokenizer's own limit matches.
    static constexpr int32_t maxTokenLength = 255;

private:
    TokenStream* chain(CL_NS(util)::Reader* reader, LuceneTokenizer*& tokenizer, InfixFilter*& infixes) const;

    CLTCSetList* mStopWords;
    bool mInfixes;
};

// The analyzer of the contact index's writers, owned by the caller: this program's analyzer for the names, company
// and entries texts and the entries' infix companion, the library's standard analyzer for every other field.
Analyzer* createContactAnalyzer();
} // namespace lucene::analysis
