// Searching the contact index with query trees: the library queries they become, limits, stored fields and
// matched spans, the stale reader, the contact entries that matched, the callers' queries, and large books.
#include "Index/Index_Lucene.h"
#include "Index/Index_Query.h"

#include "Index_TestIndex.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <CLucene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;
using namespace Softphone::Index::test;
namespace fs = std::filesystem;
using Q = Query;

// Each leaf helper returns its node as a pointer to the base Query, so leaves and operator nodes
// mix freely in list() and go to search() alike.
qor::auto_ptr<Query> exact(const char* field, const char* value)
{
    return qor::auto_ptr<Query>(new Q::Exact(field, value));
}
qor::auto_ptr<Query> prefix(const char* field, const char* value)
{
    return qor::auto_ptr<Query>(new Q::Prefix(field, value));
}
qor::auto_ptr<Query> wildcard(const char* field, const char* value)
{
    return qor::auto_ptr<Query>(new Q::Wildcard(field, value));
}
// Moves the children one by one into a new And or Or. An empty vector is allowed and gives an
// operator without children, which the limits test searches for.
template <typename Node>
qor::auto_ptr<Query> node(std::vector<qor::auto_ptr<Query>> children)
{
    qor::auto_ptr<Node> out(new Node());
    for (qor::auto_ptr<Query>& child : children)
        out->add(std::move(child));
    return out;
}
// The children come as parameters because a braced vector could only copy its elements, and these
// pointers are meant to be moved. Null ones are skipped, so one to three children can be given; a
// fourth has to be added to the finished node.
std::vector<qor::auto_ptr<Query>> list(qor::auto_ptr<Query> a, qor::auto_ptr<Query> b = nullptr,
                                       qor::auto_ptr<Query> c = nullptr)
{
    std::vector<qor::auto_ptr<Query>> out;
    // Loops over the addresses, so the move empties the parameters themselves and not copies of
    // them.
    for (qor::auto_ptr<Query>* each : {&a, &b, &c})
        if (*each)
            out.push_back(std::move(*each));
    return out;
}

// Translates the tree and gives the library's own notation for it. Both the translated query and
// the text from toString() belong to the caller, so the text is converted to UTF-8 before the two
// are freed.
std::string libraryText(const Query& query)
{
    lucene::search::Query* translated = toLuceneQuery(query);
    TCHAR* text = translated->toString();
    const qor::string utf8 = LuceneText::toUtf8(text, int32_t(std::wcslen(text)));
    _CLDELETE_LCARRAY(text);
    delete translated;
    return utf8.c_str();
}

// Writes the spans as one line, such as "contactEntries: 555@0-3;". Fields and spans keep the
// order of the result, so comparing the text checks the sorting too. Unknown offsets of -1 print
// as "@-1--1".
std::string spansText(const Result& result)
{
    std::string out;
    for (const auto& entry : result.matchedSpans) {
        out += std::string(entry.key.c_str()) + ":";
        for (const Span& span : entry.value)
            out += " " + std::string(span.text.c_str()) + "@" + std::to_string(span.start) + "-" +
                   std::to_string(span.end);
        out += ";";
    }
    return out;
}

TEST(IndexQuery, TreesBecomeTheLibrarysQueriesOnFoldedValues)
{
    // A kind that is none of the tree's nodes. It still translates, to a query matching
    // everything, though a search with it finds nothing, as the limits test checks.
    const Query other(42);
    struct Case
    {
        const char* name;
        qor::auto_ptr<Query> tree;
        std::string expected;
    };
    // Filled by push_back, since a braced list would have to copy the cases along with the trees
    // they own.
    std::vector<Case> cases;
    cases.push_back({"exact", exact("displayName", "ÄNN"), "displayName:änn"});
    cases.push_back({"prefix", prefix("displayName", "An"), "displayName:an*"});
    cases.push_back({"wildcard", wildcard("contactEntries", "*5*"), "contactEntries:*5*"});
    // Folding makes a single "s" of the sharp s, so the expected text is "strase" and not
    // "strasse".
    cases.push_back({"sharp s", exact("company", "Straße"), "company:strase"});
    // The two characters look alike but differ: the micro sign U+00B5 folds to the Greek letter
    // mu, U+03BC.
    cases.push_back({"micro", exact("company", "µ"), "company:μ"});
    // In the library's notation "+" marks a clause that must match. Children of an Or carry no
    // mark, and a nested operator is put in parentheses.
    cases.push_back({"and", node<Q::And>(list(exact("a", "x"), prefix("b", "y"))), "+a:x +b:y*"});
    cases.push_back({"or", node<Q::Or>(list(exact("a", "x"), node<Q::And>(list(exact("b", "y"))))), "a:x (+b:y)"});
    for (const Case& c : cases)
        EXPECT_EQ(libraryText(*c.tree), c.expected) << c.name;
    EXPECT_EQ(libraryText(other), "MatchAllDocsQuery");
}

class IndexSearch : public ::testing::Test
{
protected:
    fs::path folder() const { return mRoot / "index"; }
    qor::filesystem2::path path() const { return pathOf(folder()); }
    void setLogging(bool on) { mLogging.setDefault(on ? "on" : "off"); }
    static std::vector<std::string> lines(const qor_test::incident_recorder& recorder) { return luceneLines(recorder); }
    // Counts the "Tracking" entries the recorder has seen; the comparison adds 1 or 0. Tests use
    // it to tell a search that quietly finds nothing from one that failed and reported it.
    static int reports(const qor_test::incident_recorder& recorder)
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : recorder.entries())
            count += entry.domain == "Tracking";
        return count;
    }
    // Ann Lee of the documents' example: e1 tel:555 with curi tel:+555, e2 sip:201.
    static Document annLee()
    {
        return contactDocument(R"({"contactId":"ann","displayName":"Ann Lee","src":"ws","contactEntries":[
            {"entryId":"e1","type":"tel","uri":"tel:555","curi":"tel:+555"},
            {"entryId":"e2","type":"sip","uri":"sip:201"}]})");
    }
    // Three contacts of "ws" and one of "dav".
    void fillSmall(ContactTestIndex& index)
    {
        addDocuments(index,
                     {annLee(), contactOf("bob", "Bob Annan", {"5551234"}),
                      contactOf("cid", "Cid Ray", {"0555", "777"}), contactOf("dan", "Ann Dane", {"5550"}, "dav")});
    }

    qor::message_loop mLoop;
    // The order of the members matters: mRoot is initialised from mTemp, and mLogging from
    // mContainer, so each source must be declared before its user.
    qor::test::temp_folder mTemp;
    fs::path mRoot = mTemp.root();
    PreferenceKeys::test::TestContainer mContainer;
    PreferenceKeys::ROKey<bool> mLogging{mContainer, "enableContactIndexLogging", false};
};

TEST_F(IndexSearch, LimitsOperatorsWithoutChildrenAndUnknownKinds)
{
    ContactTestIndex index(path(), &mLogging);
    fillSmall(index);
    // Matches Ann Lee, Bob Annan and Ann Dane, because the prefix is tested against each word of
    // the name. Cid Ray is left out, hence three of four.
    const qor::auto_ptr<Query> ann = prefix("displayName", "ann");
    // A limit of 0 means no limit, one above the number of hits changes nothing, a smaller one
    // cuts the result, and a negative one gives no results.
    EXPECT_EQ(index.search(*ann, 0, false).size(), 3);
    EXPECT_EQ(index.search(*ann, 10, false).size(), 3);
    EXPECT_EQ(index.search(*ann, 2, false).size(), 2);
    EXPECT_EQ(index.search(*ann, -1, false).size(), 0);
    const qor_test::incident_recorder recorder;
    EXPECT_TRUE(index.search(*node<Q::And>({}), 0, true).empty());
    EXPECT_TRUE(index.search(*node<Q::Or>({}), 0, true).empty());
    EXPECT_TRUE(index.search(Query(42), 0, true).empty());
    // The contact is a hit, but without the request for spans its matchedSpans stay empty.
    EXPECT_TRUE(index.search(*node<Q::Or>(list(exact("displayName", "ann"))), 0, false)[0].matchedSpans.empty());
    EXPECT_EQ(reports(recorder), 0);
}

TEST_F(IndexSearch, ResultsCarryEveryStoredFieldAndSortedSpans)
{
    ContactTestIndex index(path(), &mLogging);
    fillSmall(index);
    // Ann Lee meets all three clauses, Bob and Dan the name and number prefixes. Cid's 0555 does
    // not begin with 555, so he is no hit.
    const qor::array<Result> results = index.search(
        *node<Q::Or>(list(prefix("displayName", "ann"), exact("displayName", "lee"), prefix("contactEntries", "555"))),
        0, true);
    ASSERT_EQ(results.size(), 3);
    // Looked up by key, so the test does not depend on the order in which the hits are ranked.
    const Result* ann = nullptr;
    for (const Result& result : results)
        if (result.document.key == "ann")
            ann = &result;
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->document.type, "contact");
    const Field* name = ann->document.findField("displayName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value, "Ann Lee");
    // A field read back from a hit says Store::No, although its value could only come from the
    // stored fields.
    EXPECT_EQ(name->store, Field::Store::No);
    EXPECT_EQ(name->index, Field::Index::Tokenized);
    EXPECT_TRUE(ann->document.findField("__docUniqueKey"));
    EXPECT_TRUE(ann->document.findField("contactEntryPositions"));
    // "555" matched at offset 0 only: the prefix's other term "555+" lives in the reversed field.
    EXPECT_EQ(spansText(*ann), "contactEntries: 555@0-3;displayName: ann@0-3 lee@4-7;");
}

TEST_F(IndexSearch, SpansCountUtf16UnitsAndMissingVectorsOrOffsets)
{
    ContactTestIndex index(path(), &mLogging);
    // In UTF-16 units the emoji takes 0-1 and the space 2, so "Zoë" is 3-6 and "zoe" 7-10. Counted
    // in UTF-8 bytes they would start at 5 and 10.
    Document emoji = contactOf("e", "\xF0\x9F\x98\x80 Zoë zoe", {});
    // Replaces the company field with one whose term vector has positions but no offsets, so that
    // its match is reported with -1 for both ends.
    emoji.setField("company",
                   Field{"Acme", Field::Store::Yes, Field::Index::Tokenized, Field::TermVector::WithPositions});
    addDocuments(index, {emoji});
    const qor::array<Result> results = index.search(
        *node<Q::Or>(list(prefix("displayName", "zo"), exact("source", "ws"), exact("company", "acme"))), 0, true);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(std::string(results[0].document.findField("displayName")->value.c_str()), "\xF0\x9F\x98\x80 Zoë zoe");
    // The emoji before them counts two; "source" keeps no term vector; "company" keeps no offsets.
    EXPECT_EQ(spansText(results[0]), "company: acme@-1--1;displayName: zoe@7-10 zoë@3-6;");
}

TEST_F(IndexSearch, HitsWithoutKeysGiveNoResultAndALaterFieldWins)
{
    ContactTestIndex index(path(), &mLogging);
    {
        // The documents go in through the library's own writer, since they have to lack a key or
        // repeat a field. Passing false opens the existing index instead of creating one, so the
        // ContactTestIndex above must come first.
        lucene::analysis::standard::StandardAnalyzer analyzer;
        lucene::index::IndexWriter writer(folder().string().c_str(), &analyzer, false);
        using F = lucene::document::Field;
        constexpr int stored = int(F::STORE_YES) | int(F::INDEX_TOKENIZED);
        constexpr int hidden = int(F::STORE_YES) | int(F::INDEX_NO);
        lucene::document::Document keyless;
        // The library's document takes ownership of the fields added to it, so nothing here
        // deletes them.
        keyless.add(*new F(L"displayName", L"ann keyless", stored));
        writer.addDocument(&keyless);
        lucene::document::Document twice;
        twice.add(*new F(L"displayName", L"ann first", stored));
        twice.add(*new F(L"displayName", L"ann second", stored));
        twice.add(*new F(L"__docType", L"contact", hidden));
        twice.add(*new F(L"__docUniqueKey", L"k", hidden));
        writer.addDocument(&twice);
        writer.close();
    }
    // Both documents contain "ann", but the one without a key is dropped from the results instead
    // of appearing with an empty key.
    const qor::array<Result> results = index.search(*exact("displayName", "ann"), 0, false);
    ASSERT_EQ(keysOf(results), std::vector<std::string>{"k"});
    EXPECT_EQ(results[0].document.findField("displayName")->value, "ann second");
}

TEST_F(IndexSearch, AStaleReaderIsReopenedAndARemovedFolderSearchesNothing)
{
    // The reopening can only be seen in the log, so logging must be on before the searches.
    setLogging(true);
    ContactTestIndex index(path(), &mLogging);
    const qor::auto_ptr<Query> ann = prefix("displayName", "ann");
    // Searching the empty index first gives it a reader, which the following write then makes
    // stale.
    EXPECT_TRUE(index.search(*ann, 0, false).empty());
    addDocuments(index, {annLee()});
    {
        const qor_test::incident_recorder recorder;
        EXPECT_EQ(keysOf(index.search(*ann, 0, false)), std::vector<std::string>{"ann"});
        const std::vector<std::string> logged = lines(recorder);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged[0], "[LuceneIndex] LuceneReadOnly::reOpen()\n");
        // Unchanged, the reader stays.
        const qor_test::incident_recorder again;
        EXPECT_EQ(index.search(*ann, 0, false).size(), 1);
        EXPECT_TRUE(lines(again).empty());
    }
    LuceneReadOnly readOnly(path(), &mLogging);
    EXPECT_EQ(readOnly.search(*ann, 0, false).size(), 1);
    // Both objects have searched successfully by now, so the folder disappears under readers
    // already in use. Afterwards the read-only one has no reader while the other still has one,
    // yet both find nothing.
    fs::remove_all(folder());
    EXPECT_TRUE(readOnly.search(*ann, 0, false).empty());
    EXPECT_FALSE(readOnly.hasReader());
    EXPECT_TRUE(index.search(*ann, 0, false).empty());
    EXPECT_EQ(index.created, 1);
    EXPECT_TRUE(index.hasReader());
}

TEST_F(IndexSearch, MatchedEntriesOfTheExampleContact)
{
    ContactTestIndex index(path(), &mLogging);
    addDocuments(index, {annLee()});
    struct Case
    {
        qor::auto_ptr<Query> tree;
        bool nameMatched;
        std::vector<std::string> ids;
    };
    std::vector<Case> cases;
    // The reversed field holds numbers back to front: "555+" is the curi "+555" of e1, and "102"
    // is the 201 of e2.
    cases.push_back({exact("contactEntriesReversed", "555+"), false, {"e1"}});
    cases.push_back({exact("contactEntriesReversed", "102"), false, {"e2"}});
    // The 201 of e2 comes before 555 both in the query and in the sorted spans, yet e1 is expected
    // first: the ids follow the order of the contact's entries.
    cases.push_back(
        {node<Q::Or>(list(exact("displayName", "ann"), exact("contactEntries", "201"), exact("contactEntries", "555"))),
         true,
         {"e1", "e2"}});
    for (const Case& c : cases) {
        const qor::array<Result> results = index.search(*c.tree, 0, true);
        ASSERT_EQ(results.size(), 1);
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // test.
        bool nameMatched = !c.nameMatched;
        qor::array<qor::string> ids;
        matchedEntryIds(results[0], nameMatched, ids);
        EXPECT_EQ(nameMatched, c.nameMatched);
        std::vector<std::string> got;
        for (const qor::string& id : ids)
            got.emplace_back(id.c_str());
        EXPECT_EQ(got, c.ids);
    }
}

TEST(MatchedEntryIds, PositionsThatAreEmptyMistypedOrAfterWideCharacters)
{
    // Builds a result by hand, without an index, to reach positions a normal write would not give.
    // A null positions argument leaves that field out altogether.
    const auto resultOf = [](const char* entries, const char* positions, std::vector<Span> spans) {
        Result result;
        result.document.setField("contactEntries", Field{entries});
        if (positions)
            result.document.setField("contactEntryPositions", Field{positions});
        for (Span& span : spans)
            result.matchedSpans["contactEntries"].push_back(std::move(span));
        return result;
    };
    struct Case
    {
        const char* name;
        Result result;
        std::vector<std::string> ids;
    };
    std::vector<Case> cases;
    cases.push_back({"no positions field", resultOf("555 ", nullptr, {{"555", 0, 3}}), {}});
    cases.push_back({"empty positions", resultOf("555 ", "[]", {{"555", 0, 3}}), {}});
    // With its pos read as 0, "b" starts where "a" does and takes over both spans, at 0 and at 4.
    // It is still listed only once.
    cases.push_back(
        {"pos not an integer counts 0",
         resultOf("555 777 ", R"([{"id":"a","pos":0},{"id":"b","pos":"4"}])", {{"555", 0, 3}, {"777", 4, 7}}),
         {"b"}});
    // The entry still counts as matched, but with an empty id.
    cases.push_back({"id not a string", resultOf("555 ", R"([{"id":5,"pos":0}])", {{"555", 0, 3}}), {""}});
    // "ü" takes two bytes but one unit: the span of 777 starts at unit 8, byte 9.
    cases.push_back(
        {"after an e-mail with ü",
         resultOf("\xC3\xBC@x.de 777 ", R"([{"id":"mail","pos":0},{"id":"tel","pos":9}])", {{"777", 8, 11}}),
         {"tel"}});
    for (Case& c : cases) {
        // Starts as true because no case has a span in a name field, so the call has to clear it.
        bool nameMatched = true;
        qor::array<qor::string> ids;
        matchedEntryIds(c.result, nameMatched, ids);
        EXPECT_FALSE(nameMatched) << c.name;
        std::vector<std::string> got;
        for (const qor::string& id : ids)
            got.emplace_back(id.c_str());
        EXPECT_EQ(got, c.ids) << c.name;
    }
}

TEST_F(IndexSearch, TheCallersQueries)
{
    ContactTestIndex index(path(), &mLogging);
    fillSmall(index);
    // The contact list's filter "ann 55" on the "ws" contacts.
    qor::auto_ptr<Q::And> filter(new Q::And());
    filter->add(exact("source", "ws"));
    // Each word adds an Or of its own to the And, so every word must match somewhere, but each may
    // do so in a different field.
    for (const char* word : {"ann", "55"}) {
        const std::string pattern = std::string("*") + word + "*";
        filter->add(node<Q::Or>(
            list(prefix("displayName", word), prefix("displayNameWithoutDiacritics", word), prefix("company", word))));
        // The last child is the Or added just above, which makes the cast valid. The wildcard is
        // added here because list() takes no more than three.
        static_cast<Q::Or&>(*filter->children[filter->children.size() - 1])
            .add(wildcard("contactEntries", pattern.c_str()));
    }
    std::vector<std::string> keys = keysOf(index.search(*filter, 0, false));
    std::sort(keys.begin(), keys.end());
    // Dan has both "ann" and "55" but comes from "dav"; Cid has a 55 but no "ann".
    EXPECT_EQ(keys, (std::vector<std::string>{"ann", "bob"}));

    // The matcher's reversed prefix "5550" finds the number ending in 0555.
    const qor::array<Result> matched =
        index.search(*node<Q::Or>(list(prefix("contactEntriesReversed", "5550"))), 0, true);
    // Dan's number is 5550 read forwards, so it is stored here as 0555 and does not match.
    ASSERT_EQ(keysOf(matched), std::vector<std::string>{"cid"});
    bool nameMatched = true;
    qor::array<qor::string> ids;
    matchedEntryIds(matched[0], nameMatched, ids);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(ids[0], "e1");

    // The smart contacts' numbers.
    const qor::array<Result> smart =
        index.search(*node<Q::Or>(list(exact("contactEntries", "777"), exact("contactEntries", "5550"),
                                       exact("contactEntries", "1"))),
                     0, true);
    // Exact terms match whole numbers only: 777 is Cid's and 5550 Dan's, while "1" does not find
    // Bob's 5551234. No source is asked for, so the "dav" contact counts too.
    keys = keysOf(smart);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"cid", "dan"}));
}

// A book of 10^5 contacts: broad prefixes and wildcards rewrite into more clauses than the library's default
// allows, which would find nothing at all.
TEST_F(IndexSearch, BroadQueriesOverALargeBookFindEveryContact)
{
    constexpr int count = 100000;
    ContactTestIndex index(path(), &mLogging);
    {
        qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
        ASSERT_TRUE(writer);
        // Every name begins with a different word, a0 to a99999, so the prefix "a" expands to
        // 100000 terms. The second word is "Bo" for even numbers and "x" for odd ones.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer->doAddDocument(contactOf("c" + std::to_string(i),
                                                        "a" + std::to_string(i) + (i % 2 ? " x" : " Bo"),
                                                        {std::to_string(1000000 + i)}),
                                              false));
        writer->close();
    }
    const qor::auto_ptr<Query> letter = prefix("displayName", "b");
    // The clause limit is one setting for the whole process, so it is kept here and put back
    // below. The checks in between are EXPECTs: a failing ASSERT would return early and leave 1024
    // in force for later tests.
    const size_t raised = lucene::search::BooleanQuery::getMaxClauseCount();
    lucene::search::BooleanQuery::setMaxClauseCount(1024);
    {
        const qor_test::incident_recorder recorder;
        // Going over the limit gives an empty result and exactly one report, not an exception
        // reaching the caller.
        EXPECT_TRUE(index.search(*prefix("displayName", "a"), 0, false).empty());
        EXPECT_EQ(reports(recorder), 1);
    }
    lucene::search::BooleanQuery::setMaxClauseCount(raised);
    EXPECT_EQ(index.search(*prefix("displayName", "a"), 0, false).size(), count);
    EXPECT_EQ(index.search(*letter, 0, false).size(), count / 2);
    // Numbers 1000000..1099999 holding a 5 somewhere: all but those made of the other nine digits.
    int withFive = 0;
    // Only the last five digits vary, so 9^5 = 59049 numbers have no 5 and 100000 - 59049 = 40951
    // are expected.
    for (int i = 0; i < count; ++i)
        withFive += std::to_string(1000000 + i).find('5') != std::string::npos;
    EXPECT_EQ(index.search(*wildcard("contactEntries", "*5*"), 0, false).size(), withFive);

    // The prefix covers 1000000 to 1000999, a thousand contacts, so the limit of 500 really cuts
    // the result.
    const qor::array<Result> spanned = index.search(*prefix("contactEntries", "1000"), 500, true);
    ASSERT_EQ(spanned.size(), 500);
    for (const Result& result : spanned) {
        const auto* spans = result.matchedSpans.find_entry(qor::array_const_ref<char>("contactEntries"));
        ASSERT_TRUE(spans) << result.document.key.c_str();
        // Each contact has a single seven-digit number, hence one span from 0 to 7, however many
        // terms the prefix expanded to.
        ASSERT_EQ(spans->value.size(), 1);
        EXPECT_EQ(spans->value[0].start, 0);
        EXPECT_EQ(spans->value[0].end, 7);
    }
}
} // namespace
