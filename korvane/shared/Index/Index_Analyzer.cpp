/*
 * Turns the text of a contact field into index terms. Characters flow from the reader through the
 * tokenizer and the library's standard, lower-case and stop filters, and for the infix companion
 * through a last filter that expands a token into several terms; each stage pulls from the one
 * before it when asked for its next token. A thread's chain is saved and reused, so the tokenizer
 * and the infix filter must both be put back to their start before another field is read.
 */
#include "Index/Index_Analyzer.h"

#include "Index/Index_Document.h"
#include "Index/Index_InfixTerms.h"
#include "Index/Index_Lucene.h"

#include <CLucene/analysis/standard/StandardFilter.h>

#include <string>

// The library's white-space test, which its headers leave out.
bool cl_isspace(unsigned long character);

namespace lucene::analysis
{
namespace
{
// The library's standard filter alters only tokens of its apostrophe and acronym types, so tokens
// of this type pass through it as they are.
constexpr TCHAR tokenType[] = L"<NUM>";

// The end mark -1 must not come here, as the cast would make a huge number of it; the callers test
// for it first.
bool isSeparator(int32_t character) noexcept
{
    return cl_isspace((unsigned long)character);
}
} // namespace

// The characters of the reader's buffered view, one at a time, with the last one given back on request.
class LuceneTokenizer::CharStream
{
public:
    explicit CharStream(CL_NS(util)::Reader* reader) noexcept : mReader(reader) {}

    // Characters are served from the reader's own buffer, which is asked for at least 1 and at
    // most 4096 more once it is used up. At the end the old buffer and position stay as they were.
    int32_t read()
    {
        if (mNext == mLength) {
            const TCHAR* start = nullptr;
            const int32_t count = mReader->read(start, 1, 4096);
            if (count <= 0 || !start)
                return -1;
            mBuffer = start;
            mLength = count;
            mNext = 0;
        }
        return int32_t(mBuffer[mNext++]);
    }
    // Only the character just read is given back, which is in the current buffer.
    void unread() noexcept
    {
        if (mNext > 0)
            --mNext;
    }
    void reset(CL_NS(util)::Reader* reader) noexcept
    {
        mReader = reader;
        mBuffer = nullptr;
        mLength = 0;
        mNext = 0;
    }

private:
    CL_NS(util)::Reader* mReader;
    const TCHAR* mBuffer = nullptr;
    int32_t mLength = 0;
    int32_t mNext = 0;
};

LuceneTokenizer::LuceneTokenizer(CL_NS(util)::Reader* reader, bool ownsReader)
{
    take(reader, ownsReader);
    mStream.reset(new CharStream(mWrapper ? mWrapper : mReader));
}

LuceneTokenizer::~LuceneTokenizer()
{
    release();
}

void LuceneTokenizer::take(CL_NS(util)::Reader* reader, bool owns)
{
    mReader = reader;
    mOwnsReader = owns;
    // The wrapper is made without ownership of the reader, so release() deletes the two
    // separately.
    if (reader && !reader->__asBufferedReader())
        mWrapper = new CL_NS(util)::FilteredBufferedReader(reader, false);
    input = mWrapper ? mWrapper : reader;
}

void LuceneTokenizer::release() noexcept
{
    // The wrapper reads from the reader and so goes before it. The cleared pointers make a second
    // call harmless.
    delete mWrapper;
    mWrapper = nullptr;
    if (mOwnsReader)
        delete mReader;
    mReader = nullptr;
    mOwnsReader = false;
}

void LuceneTokenizer::reset(CL_NS(util)::Reader* reader)
{
    release();
    take(reader, false);
    mStream->reset(mWrapper ? mWrapper : mReader);
    // The offset is that of the last character read, so -1 makes the first one 0.
    mOffset = -1;
    mTokenStart = 0;
}

int32_t LuceneTokenizer::readChar()
{
    const int32_t character = mReader ? mStream->read() : -1;
    if (character >= 0)
        ++mOffset;
    return character;
}

// Valid once after a successful readChar(); next() calls it only for a separator it has just read.
void LuceneTokenizer::unreadChar()
{
    mStream->unread();
    --mOffset;
}

// For "ab  cd" the first call stops at the space at 2, gives it back and returns "ab" with offsets
// 0 to 2; the second skips the spaces at 2 and 3 and returns "cd" with 4 to 6. A NUL between "ab"
// and "c" gives the term "abc" with offsets 0 to 4, so a term can be shorter than its span.
Token* LuceneTokenizer::next(Token* token)
{
    TCHAR text[maxTokenLength + 2];
    for (;;) {
        int32_t character = readChar();
        while (character == 0 || (character > 0 && isSeparator(character)))
            character = readChar();
        if (character < 0)
            return nullptr;
        mTokenStart = mOffset;
        int32_t length = 0;
        int32_t units = 0;
        bool tooLong = false;
        int32_t end = mOffset;
        for (; character >= 0; character = readChar()) {
            if (isSeparator(character)) {
                unreadChar();
                break;
            }
            // A NUL keeps its place in the offsets but is no part of the term.
            if (character != 0) {
                // A character above 0xFFFF counts as two units though it fills one place in the
                // buffer: 127 of them make 254 units and are kept, 128 are dropped. The length
                // thus never passes the units, which leaves room for the terminator.
                units += character > 0xFFFF ? 2 : 1;
                if (units > maxTokenLength) {
                    tooLong = true;
                    break;
                }
                text[length++] = TCHAR(character);
            }
            end = mOffset + 1;
        }
        if (tooLong) {
            // The rest of the run goes with it; the separator after it is read again.
            for (character = readChar(); character >= 0; character = readChar())
                if (isSeparator(character)) {
                    unreadChar();
                    break;
                }
            // The dropped run was still counted in the offset, so later tokens keep their true
            // places in the text.
            continue;
        }
        text[length] = 0;
        token->set(text, mTokenStart, end, tokenType);
        return token;
    }
}

InfixFilter::InfixFilter(TokenStream* source, bool ownsInput) : TokenFilter(source, ownsInput) {}

Token* InfixFilter::next(Token* token)
{
    // The marker is given before the input is asked for anything, so even a text without tokens
    // yields one term.
    if (!mMarked) {
        mMarked = true;
        token->set(Softphone::Index::InfixTerms::marker().c_str(), 0, 0, tokenType);
        return token;
    }
    if (mNext == mCount) {
        Token* read = input->next(token);
        if (!read) {
            // The next call after the end begins with the marker again.
            restart();
            return nullptr;
        }
        // The input may have filled the caller's own token, which is overwritten below, so its
        // text and offsets are copied first.
        mToken.assign(read->termBuffer(), read->termLength());
        mStart = read->startOffset();
        mEnd = read->endOffset();
        mNext = 0;
        mCount = Softphone::Index::InfixTerms::termCount(int32_t(mToken.size()));
    }
    Softphone::Index::InfixTerms::term(mToken.data(), int32_t(mToken.size()), mNext++, mTerm);
    // Every term of a token carries the whole token's offsets, not its own place within it.
    token->set(mTerm.c_str(), mStart, mEnd, tokenType);
    return token;
}

void InfixFilter::restart() noexcept
{
    mMarked = false;
    mNext = 0;
    mCount = 0;
}

// The chain one thread reuses: its tokenizer, to reset, its infix filter, if any, to start again, and the last
// filter, which owns the rest.
class LuceneAnalyzer::SavedStreams : public TokenStream
{
public:
    SavedStreams(LuceneTokenizer* first, InfixFilter* infix, TokenStream* last) noexcept
        : tokenizer(first), infixes(infix), filtered(last)
    {
    }
    // Deleting the last filter is enough, since each filter in the chain was made to own its
    // input.
    ~SavedStreams() override { delete filtered; }

    Token* next(Token* token) override { return filtered->next(token); }
    void close() override { filtered->close(); }

    LuceneTokenizer* tokenizer;
    InfixFilter* infixes;
    TokenStream* filtered;
};

LuceneAnalyzer::LuceneAnalyzer(bool infixes) : mStopWords(new CLTCSetList(true)), mInfixes(infixes)
{
    StopFilter::fillStopTable(mStopWords, StopAnalyzer::ENGLISH_STOP_WORDS);
}

LuceneAnalyzer::~LuceneAnalyzer()
{
    // The library deletes the thread's saved chain as it forgets it.
    setPreviousTokenStream(nullptr);
    // The stop filter of the saved chain refers to this set without owning it, so the set goes
    // after the chain.
    delete mStopWords;
}

TokenStream* LuceneAnalyzer::chain(CL_NS(util)::Reader* reader, LuceneTokenizer*& tokenizer,
                                   InfixFilter*& infixes) const
{
    tokenizer = new LuceneTokenizer(reader);
    TokenStream* stream = new standard::StandardFilter(tokenizer, true);
    stream = new LowerCaseFilter(stream, true);
    // Lower-casing has to come first, as the stop words are in lower case: "The" is dropped only
    // once it is "the".
    stream = new StopFilter(stream, true, mStopWords, false);
    infixes = mInfixes ? new InfixFilter(stream, true) : nullptr;
    return infixes ? infixes : stream;
}

TokenStream* LuceneAnalyzer::tokenStream(const TCHAR*, CL_NS(util)::Reader* reader)
{
    LuceneTokenizer* tokenizer = nullptr;
    InfixFilter* infixes = nullptr;
    return chain(reader, tokenizer, infixes);
}

TokenStream* LuceneAnalyzer::reusableTokenStream(const TCHAR*, CL_NS(util)::Reader* reader)
{
    auto* saved = static_cast<SavedStreams*>(getPreviousTokenStream());
    if (!saved) {
        LuceneTokenizer* tokenizer = nullptr;
        InfixFilter* infixes = nullptr;
        TokenStream* filtered = chain(reader, tokenizer, infixes);
        saved = new SavedStreams(tokenizer, infixes, filtered);
        setPreviousTokenStream(saved);
    } else {
        saved->tokenizer->reset(reader);
        // A field left unread, as after an error, begins the next one no further on.
        if (saved->infixes)
            saved->infixes->restart();
    }
    return saved->filtered;
}

Analyzer* createContactAnalyzer()
{
    using namespace Softphone::Index;
    auto* wrapper = new PerFieldAnalyzerWrapper(new standard::StandardAnalyzer());
    for (const char* field :
         {ContactFields::contactEntries, ContactFields::displayNameWithoutDiacritics, ContactFields::displayName,
          ContactFields::company, ContactFields::contactEntriesReversed}) {
        const std::wstring name = LuceneText::fromUtf8(field);
        wrapper->addAnalyzer(name.c_str(), new LuceneAnalyzer());
    }
    const std::wstring infixes = LuceneText::fromUtf8(ContactFields::contactEntriesInfixes);
    wrapper->addAnalyzer(infixes.c_str(), new LuceneAnalyzer(true));
    return wrapper;
}
} // namespace lucene::analysis
