// The contact fields' text analysis: where the tokenizer cuts, its length limit in UTF-16 units, the filters after
// it, and the chain each thread reuses.
#include "Index/Index_Analyzer.h"

#include "Index_TestTokens.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace lucene::analysis;
using namespace Softphone::Index::test;

// Drains the whole text through a bare tokenizer, with no filter behind it. The length is passed
// explicitly because some cases hold a NUL, which would end a plain C string early.
std::vector<Piece> tokens(const std::wstring& text)
{
    // With false the reader borrows the characters instead of copying them, so text has to stay
    // alive until drain returns.
    lucene::util::StringReader reader(text.c_str(), int32_t(text.size()), false);
    LuceneTokenizer tokenizer(&reader);
    return drain(tokenizer);
}

TEST(LuceneTokenizer, CutsAtTheLibrarysWhiteSpaceAndDropsRunsTooLong)
{
    // The two sides of the limit: 254 units are the longest run kept, and 255 the shortest one
    // dropped.
    const std::wstring long254(254, L'x');
    const std::wstring long255(255, L'y');
    // The library's characters are UTF-16 code units: an emoji is its surrogate pair.
    const std::wstring emoji = {wchar_t(0xD83D), wchar_t(0xDE00)};
    // 127 surrogate pairs are 254 units, exactly at the limit; one more pair makes 256.
    std::wstring emoji127;
    for (int i = 0; i < 127; ++i)
        emoji127 += emoji;
    struct Case
    {
        const char* name;
        std::wstring text;
        // Text, start and exclusive end, counted in elements of the input. Dropped characters
        // still advance the offsets: "a\0b" gives "ab" at 0 to 3, and after "a " and 255 dropped
        // units, "z" stands at 258.
        std::vector<Piece> expected;
    };
    // In the case of an emoji given as one wchar_t, 1 + 2 + 252 units make 255 and the run is
    // dropped, yet the run fills only 254 elements, so "b" starts at 255.
    const std::vector<Case> cases = {
        {"empty", L"", {}},
        {"separators",
         L"a\tb\nc\fd\re\u00A0f\u2028g\u3000h",
         {{L"a", 0, 1},
          {L"b", 2, 3},
          {L"c", 4, 5},
          {L"d", 6, 7},
          {L"e", 8, 9},
          {L"f", 10, 11},
          {L"g", 12, 13},
          {L"h", 14, 15}}},
        {"vertical tab joins", L"a\vb c", {{L"a\vb", 0, 3}, {L"c", 4, 5}}},
        {"leading and repeated separators", L"  ab   cd ", {{L"ab", 2, 4}, {L"cd", 7, 9}}},
        {"NUL skipped", std::wstring(L"\0ab", 3), {{L"ab", 1, 3}}},
        {"NUL inside a token keeps its place", std::wstring(L"a\0b c", 5), {{L"ab", 0, 3}, {L"c", 4, 5}}},
        {"254 units kept", long254 + L" z", {{long254, 0, 254}, {L"z", 255, 256}}},
        {"255 units dropped, the next run kept", L"a " + long255 + L" z", {{L"a", 0, 1}, {L"z", 258, 259}}},
        {"ending in a run of 255", L"a b " + long255, {{L"a", 0, 1}, {L"b", 2, 3}}},
        {"an emoji counts two: 127 make 254", emoji127 + L" ok", {{emoji127, 0, 254}, {L"ok", 255, 257}}},
        {"128 emoji are too long", emoji127 + emoji + L" ok", {{L"ok", 257, 259}}},
        {"a character above U+FFFF given whole counts two",
         L"a\U0001F600" + long254.substr(2) + L" b",
         {{L"b", 255, 256}}},
        {"case is kept", L"ÄNN Lee", {{L"ÄNN", 0, 3}, {L"Lee", 4, 7}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(c.text), c.expected) << c.name;
}

TEST(LuceneAnalyzer, LowerCasesThenDropsStopWordsAndTypesEveryTokenAsNumber)
{
    LuceneAnalyzer analyzer;
    // "The" goes although it is capitalised, because lower-casing comes first; "the-end" stays
    // because a stop word must be the whole token. The offsets still point into this original
    // text.
    const std::wstring text = L"The Office a ÄNN the-end";
    lucene::util::StringReader reader(text.c_str(), int32_t(text.size()));
    TokenStream* stream = analyzer.tokenStream(L"displayName", &reader);
    std::vector<std::wstring> types;
    const std::vector<Piece> got = drain(*stream, &types);
    // A stream from tokenStream belongs to the caller, unlike the reusable one in the next test,
    // which is not deleted there.
    delete stream;
    EXPECT_EQ(got, (std::vector<Piece>{{L"office", 4, 10}, {L"änn", 13, 16}, {L"the-end", 17, 24}}));
    EXPECT_EQ(types, std::vector<std::wstring>(3, L"<NUM>"));
}

TEST(LuceneAnalyzer, OneThreadReusesItsChainAndAnotherThreadGetsItsOwn)
{
    LuceneAnalyzer analyzer;
    const std::wstring first = L"one two";
    const std::wstring second = L"three";
    lucene::util::StringReader firstReader(first.c_str(), int32_t(first.size()));
    TokenStream* stream = analyzer.reusableTokenStream(L"displayName", &firstReader);
    EXPECT_EQ(drain(*stream), (std::vector<Piece>{{L"one", 0, 3}, {L"two", 4, 7}}));
    lucene::util::StringReader secondReader(second.c_str(), int32_t(second.size()));
    // Another field name on the same thread still yields the same chain.
    TokenStream* again = analyzer.reusableTokenStream(L"company", &secondReader);
    EXPECT_EQ(again, stream);
    // The offsets start anew with the new reader.
    EXPECT_EQ(drain(*again), (std::vector<Piece>{{L"three", 0, 5}}));

    // Declared outside the thread so the pointer can be compared after the join; the stream is
    // drained inside, while its reader still exists.
    TokenStream* other = nullptr;
    std::vector<Piece> otherTokens;
    std::thread thread([&] {
        const std::wstring text = L"four";
        lucene::util::StringReader reader(text.c_str(), int32_t(text.size()));
        other = analyzer.reusableTokenStream(L"displayName", &reader);
        otherTokens = drain(*other);
    });
    thread.join();
    EXPECT_NE(other, stream);
    EXPECT_EQ(otherTokens, (std::vector<Piece>{{L"four", 0, 4}}));
}

// A reader without a buffered view is wrapped by the tokenizer, and one handed over is deleted with it.
TEST(LuceneTokenizer, WrapsAReaderWithoutABufferedView)
{
    class Plain : public lucene::util::Reader
    {
    public:
        explicit Plain(std::wstring text) : mText(std::move(text)) {}
        // One character at a time, as a slow source gives them.
        int32_t read(const TCHAR*& start, int32_t, int32_t) override
        {
            // -1 marks the end of the input.
            if (mNext == mText.size())
                return -1;
            // Points into mText without copying, so the character stays valid as long as this
            // reader lives.
            start = mText.c_str() + mNext++;
            return 1;
        }
        int64_t skip(int64_t) override { return 0; }
        int64_t position() override { return int64_t(mNext); }
        size_t size() override { return mText.size(); }

    private:
        std::wstring mText;
        size_t mNext = 0;
    };
    // "ab cd" arrives in five reads, so each token has to be joined across reads.
    LuceneTokenizer tokenizer(new Plain(L"ab cd"), true);
    EXPECT_EQ(drain(tokenizer), (std::vector<Piece>{{L"ab", 0, 2}, {L"cd", 3, 5}}));
}
} // namespace
