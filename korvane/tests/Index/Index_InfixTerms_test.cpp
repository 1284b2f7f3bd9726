// The entries' infix companion: the terms of a token, the source terms found from them beside every entries term
// tested in turn, and the marker that tells an index whose documents all hold the companion.
#include "Index/Index_InfixTerms.h"

#include "Index/Index_Lucene.h"
#include "Index/Index_LuceneErrors.h"
#include "Index_TestIndex.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <CLucene.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;

std::vector<std::wstring> termsOf(const std::wstring& token)
{
    std::vector<std::wstring> out(size_t(InfixTerms::termCount(int32_t(token.size()))));
    for (size_t i = 0; i < out.size(); ++i)
        InfixTerms::term(token.data(), int32_t(token.size()), int32_t(i), out[i]);
    return out;
}

TEST(InfixTerms, ATokenGivesItsRotationsMarkedWithTheirPlaceAndALongOneGoesWhole)
{
    EXPECT_EQ(termsOf(L"abc"), (std::vector<std::wstring>{L"abc\xE000", L"bca\xE001", L"cab\xE002"}));
    EXPECT_EQ(termsOf(L"a"), (std::vector<std::wstring>{L"a\xE000"}));
    const std::wstring longest(InfixTerms::maxRotatedLength, L'x');
    const std::vector<std::wstring> rotated = termsOf(longest);
    ASSERT_EQ(rotated.size(), size_t(InfixTerms::maxRotatedLength));
    EXPECT_EQ(rotated.back(), longest + wchar_t(0xE000 + InfixTerms::maxRotatedLength - 1));
    EXPECT_EQ(termsOf(longest + L"y"), (std::vector<std::wstring>{L"\xE0FF" + longest + L"y\xE0FF"}));
    EXPECT_EQ(InfixTerms::companionOf("contactEntries"), std::string("contactEntriesInfixes"));
    EXPECT_EQ(InfixTerms::companionOf("contactEntriesReversed"), nullptr);
}

class InfixIndex : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tokens that a rotation could mistake: one whose end and start make a word it does not hold, one too long
        // to rotate, one holding the companion's own marks, one with a character above U+FFFF.
        const std::string longToken = std::string(70, 'y') + "abc@long.example";
        addDocuments(mIndex, {contactDocument(R"({"contactId":"a","displayName":"A","contactEntries":[
                                  {"entryId":"e1","type":"sip","uri":"sip:abc"},
                                  {"entryId":"e2","type":"sip","uri":"sip:xabcx"}]})"),
                              contactDocument(R"({"contactId":"b","displayName":"B","contactEntries":[
                                  {"entryId":"e1","type":"sip","uri":"sip:cab"},
                                  {"entryId":"e2","type":"sip","uri":"sip:)" +
                                              longToken + R"("}]})"),
                              contactDocument(R"({"contactId":"c","displayName":"C","contactEntries":[
                                  {"entryId":"e1","type":"sip","uri":"sip:\uE001ab\uE0FF"},
                                  {"entryId":"e2","type":"sip","uri":"sip:😀ab"}]})"),
                              contactDocument(R"({"contactId":"d","displayName":"D","contactEntries":[]})")});
        mReader = lucene::index::IndexReader::open(mIndex.pathText().c_str());
    }
    void TearDown() override
    {
        mReader->close();
        delete mReader;
    }

    // Every term of the entries holding the word, each term tested in turn as the library's wildcard does.
    std::vector<std::wstring> everyTermHolding(const std::wstring& word)
    {
        std::vector<std::wstring> out;
        const LibraryTerm start(L"contactEntries", L"");
        lucene::index::TermEnum* terms = mReader->terms(start.get());
        do {
            const lucene::index::Term* term = terms->term(false);
            if (!term || std::wstring(term->field()) != L"contactEntries")
                break;
            const std::wstring text(term->text(), term->textLength());
            if (text.find(word) != std::wstring::npos)
                out.push_back(text);
        } while (terms->next());
        terms->close();
        _CLDELETE(terms);
        return out;
    }

    qor::message_loop mLoop;
    qor::test::temp_folder mTemp;
    ContactTestIndex mIndex{pathOf(mTemp.root() / "index")};
    lucene::index::IndexReader* mReader = nullptr;
    const std::wstring mCompanion = L"contactEntriesInfixes";
};

TEST_F(InfixIndex, TheSourceTermsAreTheEntriesTermsHoldingTheWord)
{
    ASSERT_TRUE(InfixTerms::covers(*mReader, mCompanion));
    struct Case
    {
        std::wstring word;
        std::vector<std::wstring> expected;
    };
    const std::wstring longTerm = std::wstring(70, L'y') + L"abc@long.example";
    const std::vector<Case> cases = {
        {L"ab",
         {L"abc", L"cab", L"xabcx", longTerm,
          L"\xE001"
          L"ab\xE0FF",
          L"\xD83D\xDE00"
          L"ab"}},
        // "ca" is where "abc" ends and starts again, which it does not hold.
        {L"ca", {L"cab"}},
        {L"abcx", {L"xabcx"}},
        {L"yab", {longTerm}},
        {L"y", {longTerm}},
        {L"\xE001",
         {L"\xE001"
          L"ab\xE0FF"}},
        {L"\xE0FF",
         {L"\xE001"
          L"ab\xE0FF"}},
        {L"\xDE00"
         L"a",
         {L"\xD83D\xDE00"
          L"ab"}},
        {L"abcabc", {}},
        {L"zz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LuceneText::toUtf8(c.word.data(), int32_t(c.word.size())).c_str());
        const std::vector<std::wstring> found = InfixTerms::sourceTerms(*mReader, mCompanion, c.word);
        std::vector<std::wstring> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(found, everyTermHolding(c.word));
    }
}

// An index written before the companion, or with documents of it beside later ones, is not covered; one whose
// every document, even one without entries, holds it, is.
TEST_F(InfixIndex, OnlyAnIndexWhoseEveryDocumentHoldsTheCompanionIsCovered)
{
    qor::test::temp_folder other;
    ContactTestIndex old(pathOf(other.root() / "index"));
    addDocumentsWithoutInfixes(old, {contactOf("a", "Ann", {"555"})}, true);
    const auto covered = [&] {
        lucene::index::IndexReader* reader = lucene::index::IndexReader::open(old.pathText().c_str());
        const bool out = InfixTerms::covers(*reader, mCompanion);
        reader->close();
        delete reader;
        return out;
    };
    EXPECT_FALSE(covered());
    addDocuments(old, {contactOf("b", "Bob", {"556"})});
    EXPECT_FALSE(covered());
    {
        qor::auto_ptr<Lucene::IndexWriter> writer = old.openWriter(false);
        ASSERT_TRUE(writer->deleteDocuments({"source", "ws"}));
    }
    EXPECT_FALSE(covered()) << "a deleted document keeps its terms";
    ASSERT_TRUE(old.openWriter(true));
    addDocuments(old, {contactOf("c", "Cid", {}), contactOf("d", "Dan", {"557"})});
    EXPECT_TRUE(covered());
}
} // namespace
