// The contact index over the real store: what the start-up pass rebuilds and deletes, the format version, the
// notices that queue a source, the jobs in the background with their listeners, and the failures that must not leave
// a source missing from searches.
#include "Index/Index_ContactIndex.h"

#include "Contacts_TestStore.h"
#include "EventHistory_TestKill.h"
#include "Index_TestIndex.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;
using namespace Softphone::Index;
using Softphone::Index::test::pathOf;
using Softphone::Index::test::recordOf;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

qor::json::dict person(const std::string& id, const std::string& name, const std::string& source,
                       const std::string& number)
{
    return recordOf(R"({"contactId":")" + id + R"(","displayName":")" + name + R"(","src":")" + source +
                    R"(","contactEntries":[{"entryId":"e1","type":"tel","uri":"tel:)" + number + R"("}]})");
}

// The "ws" source of the large book: one number per contact.
std::vector<qor::json::dict> largeBook(int count)
{
    std::vector<qor::json::dict> book;
    book.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        book.push_back(person(qor::formatted("p%{}", i).c_str(), qor::formatted("Pat %{}", i).c_str(), "ws",
                              qor::formatted("555%{}", i).c_str()));
    return book;
}

// The keys an index stores, which a child process hands to the next start through a file.
constexpr const char* storedKeys[] = {"contactIndexChecksum", "curContactIndexVersion", "lastKnownContactSources"};

// The child's end of the pipe to the test that kills it.
constexpr int killChannel = 200;

// A job's contacts are held at the hook until the test lets them go.
struct Gate
{
    std::atomic<bool> open{true};
    std::atomic<int> reached{0};

    ContactIndex::DocumentHook hook()
    {
        return [this](Document&) {
            ++reached;
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
};

class ContactIndexTest : public ::testing::Test
{
protected:
    qor::message_loop mLoop;
    qor::test::temp_folder mHome;
    StoreFiles mFiles{pathOf(mHome.root() / "contacts")};
    PreferenceKeys::test::TestContainer& mKeys = mFiles.container;
    PreferenceKeys::Key<qor::string> mChecksumKey{mKeys, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> mRequired{mKeys, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> mCurrent{mKeys, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> mKnown{mKeys, "lastKnownContactSources", ""};
    PreferenceKeys::ROKey<bool> mLogging{mKeys, "enableContactIndexLogging", false};
    qor_test::incident_recorder mLog;
    // The listeners' calls in order: "changed" or the source id.
    std::vector<std::string> mHeard;

    qor::filesystem2::path folder() const { return pathOf(mHome.root() / "contactIndex"); }

    // Alice and Bob of "ws", Carol of "dav".
    void putBook()
    {
        mFiles.put(person("a", "Alice Ash", "ws", "5551001"));
        mFiles.put(person("b", "Bob Birch", "ws", "5551002"));
        mFiles.put(person("c", "Carol Cedar", "dav", "5552001"));
    }

    qor::auto_ptr<PersistentStorage> openStore(const std::vector<std::string>& ids)
    {
        qor::auto_ptr<PersistentStorage> store = mFiles.open(ids);
        store->setApplicationActiveCheck([] { return true; });
        return store;
    }

    qor::auto_ptr<ContactIndex> makeIndex(PersistentStorage& store)
    {
        qor::auto_ptr<ContactIndex> index(
            new ContactIndex(folder(), store, mChecksumKey, mRequired, mCurrent, mKnown, &mLogging));
        index->setChangeListener(this, [this] { mHeard.push_back("changed"); });
        index->setSourceIndexedListener(this, [this](const qor::string& id) { mHeard.push_back(text(id)); });
        // A first start reports the reader's opening of the missing index.
        mLog.clear();
        return index;
    }

    // The book in "ws" and "dav", indexed.
    qor::auto_ptr<ContactIndex> indexedBook(qor::auto_ptr<PersistentStorage>& store)
    {
        putBook();
        store = openStore({"ws", "dav"});
        qor::auto_ptr<ContactIndex> index = makeIndex(*store);
        settle(*index);
        return index;
    }

    // Runs the loop until the start-up pass ran and every queued job reported.
    static void settle(ContactIndex& index)
    {
        qor::message_loop::run_for(5);
        ASSERT_TRUE(qor::message_loop::run_until([&index] { return index.isIdle(); }, 120000));
        qor::message_loop::run_for(5);
    }

    // The sources the listeners heard of, without the index-changed calls.
    std::vector<std::string> indexedSources() const
    {
        std::vector<std::string> out;
        for (const std::string& heard : mHeard)
            if (heard != "changed")
                out.push_back(heard);
        return out;
    }

    static int32_t documentsOf(ContactIndex& index, const char* source)
    {
        return index.search(Query::Exact("source", source), 0, false).size();
    }
    static std::vector<std::string> keysOf(const qor::array<Result>& results)
    {
        std::vector<std::string> out;
        for (const Result& result : results)
            out.push_back(text(result.document.key));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> namesFound(ContactIndex& index, const char* prefix)
    {
        return keysOf(index.search(Query::Prefix("displayName", prefix), 0, false));
    }
    static std::vector<std::string> keysOfSource(ContactIndex& index, const char* source)
    {
        return keysOf(index.search(Query::Exact("source", source), 0, false));
    }

    // The "ws" source answers a refresh with its contacts and these added; back once the store holds them all.
    static void refreshWs(PersistentStorage& store, const std::vector<qor::json::dict>& added)
    {
        auto* ws = static_cast<TestSource*>(store.source("ws"));
        ws->script[TestSource::count].mode = TestSource::Mode::answer;
        for (const qor::json::dict& contact : added)
            ws->contacts.push_back(contact);
        const int32_t expected = ws->contacts.size();
        // The count asked when the store opened waits for this first answer.
        if (!ws->release(TestSource::count))
            store.refreshSource("ws");
        ASSERT_TRUE(qor::message_loop::run_until([&] { return store.contactCount("ws") == expected; }, 10000));
    }

    std::string storedChecksums(PersistentStorage& store, const std::vector<std::string>& ids)
    {
        qor::json::dict expected;
        for (const std::string& id : ids)
            expected[qor::string(id.c_str())] = qor::json::value(store.storageChecksum(qor::string(id.c_str())));
        return text(qor::json::writer(expected, {}).text());
    }

    int errorIncidents() const
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : mLog.entries())
            count += entry.domain == "Tracking";
        return count;
    }
    int loggedCount(const std::string& part) const
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : mLog.entries())
            count += entry.message.find(part) != std::string::npos;
        return count;
    }
};

TEST_F(ContactIndexTest, AFirstStartRebuildsEverySourceInStoreOrder)
{
    putBook();
    qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    EXPECT_EQ(index->startedJobs(), 0) << "the pass runs after construction";
    settle(*index);

    EXPECT_EQ(mHeard, (std::vector<std::string>{"changed", "ws", "changed", "dav"}));
    EXPECT_EQ(index->startedJobs(), 2);
    EXPECT_EQ(text(mKnown.getString()), "ws,dav");
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws", "dav"}));
    EXPECT_EQ(mCurrent.get(), 2);
    EXPECT_EQ(documentsOf(*index, "ws"), 2);
    EXPECT_EQ(documentsOf(*index, "dav"), 1);
    EXPECT_EQ(namesFound(*index, "car"), std::vector<std::string>{"c"});
    EXPECT_EQ(errorIncidents(), 0);
}

TEST_F(ContactIndexTest, AnotherFormatVersionEmptiesTheFolderAndRebuildsEverySource)
{
    putBook();
    qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
    settle(*makeIndex(*store));
    for (const char* version : {"1", "", "x", "3"}) {
        SCOPED_TRACE(version);
        mKeys.store("curContactIndexVersion", version);
        mHeard.clear();
        qor::auto_ptr<ContactIndex> index = makeIndex(*store);
        EXPECT_EQ(text(mCurrent.getString()), "2");
        EXPECT_EQ(documentsOf(*index, "ws"), 0) << "emptied at construction";
        settle(*index);
        EXPECT_EQ(index->startedJobs(), 2) << "even with matching checksums";
        EXPECT_EQ(indexedSources(), (std::vector<std::string>{"ws", "dav"}));
        EXPECT_EQ(documentsOf(*index, "ws"), 2);
        EXPECT_EQ(documentsOf(*index, "dav"), 1);
    }
}

TEST_F(ContactIndexTest, AnUnreadableChecksumRecordCountsAsNothingIndexed)
{
    putBook();
    qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
    settle(*makeIndex(*store));
    mKeys.store("contactIndexChecksum", "{\"ws\":");
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    EXPECT_EQ(documentsOf(*index, "ws"), 2) << "the version matches: the folder stays";
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 2) << "no source counts as indexed";
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws", "dav"}));
    EXPECT_EQ(documentsOf(*index, "ws"), 2);
    EXPECT_EQ(documentsOf(*index, "dav"), 1);
}

// A folder written before the entries had their infix companion is emptied and rebuilt at the next start, though its
// version and checksums are current, so that its entries are searched through the companion.
TEST_F(ContactIndexTest, AnIndexWrittenBeforeTheEntriesInfixesIsRebuiltOnItsOwn)
{
    putBook();
    qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
    const std::string checksums = [&] {
        qor::auto_ptr<ContactIndex> first = makeIndex(*store);
        settle(*first);
        // The folder as the engine before the companion left it, with a contact the store no longer has.
        test::addDocumentsWithoutInfixes(
            *first,
            {test::contactOf("a", "Alice Ash", {"5551001"}), test::contactOf("b", "Bob Birch", {"5551002"}),
             test::contactOf("c", "Carol Cedar", {"5552001"}, "dav"), test::contactOf("z", "Zed Old", {"5559999"})},
            true);
        return text(mChecksumKey.getString());
    }();
    mHeard.clear();
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    EXPECT_EQ(documentsOf(*index, "ws"), 0) << "emptied at construction";
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 2);
    EXPECT_EQ(indexedSources(), (std::vector<std::string>{"ws", "dav"}));
    EXPECT_EQ(keysOfSource(*index, "ws"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text(mChecksumKey.getString()), checksums);
    EXPECT_EQ(text(mCurrent.getString()), "2");
    EXPECT_EQ(errorIncidents(), 0);

    // Once rebuilt it is kept.
    index.reset();
    mHeard.clear();
    index = makeIndex(*store);
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 0);
    EXPECT_EQ(keysOfSource(*index, "ws"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ContactIndexTest, ARestartRebuildsOnlyWhatChangedAndDeletesVanishedSources)
{
    putBook();
    {
        qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
        settle(*makeIndex(*store));
    }
    {
        qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
        qor::auto_ptr<ContactIndex> index = makeIndex(*store);
        mHeard.clear();
        settle(*index);
        EXPECT_EQ(index->startedJobs(), 0);
        EXPECT_TRUE(mHeard.empty());
    }
    // While stopped: "ws" gains a contact, and "dav" is no longer configured.
    mFiles.put(person("d", "Dora Dune", "ws", "5551003"));
    qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    mHeard.clear();
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 1);
    EXPECT_EQ(indexedSources(), std::vector<std::string>{"ws"});
    EXPECT_EQ(documentsOf(*index, "ws"), 3);
    EXPECT_EQ(documentsOf(*index, "dav"), 0);
    EXPECT_TRUE(namesFound(*index, "carol").empty());
    EXPECT_EQ(text(mKnown.getString()), "ws");
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws"}));
}

TEST_F(ContactIndexTest, NoticesQueueChangedSourcesOnly)
{
    qor::auto_ptr<PersistentStorage> store;
    qor::auto_ptr<ContactIndex> index = indexedBook(store);
    Gate gate;
    index->setDocumentHook(gate.hook());

    // Cleared: its documents go with the next job.
    store->logoutSource("dav");
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 3);
    EXPECT_EQ(documentsOf(*index, "dav"), 0);

    // Equal checksums and a removed id queue nothing: the store tells of "dav" once it is gone.
    store->logoutSource("dav");
    store->updateSources({}, {qor::string("dav")});
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 3);

    // Two changes of different checksums while a job runs: rebuilt twice, in turn, the last one last.
    gate.open = false;
    refreshWs(*store, {person("e", "Erin Elm", "ws", "5551004")});
    ASSERT_TRUE(index->isJobRunning());
    refreshWs(*store, {person("f", "Finn Fir", "ws", "5551005")});
    refreshWs(*store, {person("g", "Gail Gum", "ws", "5551006")});
    mHeard.clear();
    gate.open = true;
    settle(*index);
    EXPECT_EQ(index->startedJobs(), 6);
    EXPECT_EQ(indexedSources(), (std::vector<std::string>{"ws", "ws", "ws"}));
    EXPECT_EQ(keysOfSource(*index, "ws"), (std::vector<std::string>{"e", "f", "g"}));
    qor::json::dict indexed;
    ASSERT_TRUE(indexed.parse(mChecksumKey.getString()));
    EXPECT_EQ(indexed.get("ws").get_string(), store->storageChecksum("ws"));
    EXPECT_EQ(errorIncidents(), 0);
}

TEST_F(ContactIndexTest, ListenersAreCalledInOwnerOrderIndexChangedFirst)
{
    putBook();
    qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    index->removeChangeListener(this);
    index->removeSourceIndexedListener(this);
    char owners[2];
    std::vector<std::string> calls;
    for (char* owner : {&owners[1], &owners[0]}) {
        const std::string name = owner == &owners[0] ? "first" : "second";
        index->setSourceIndexedListener(
            owner, [&calls, name](const qor::string& id) { calls.push_back(name + " indexed " + text(id)); });
        index->setChangeListener(owner, [&calls, name] { calls.push_back(name + " changed"); });
    }
    settle(*index);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"first changed", "second changed", "first indexed ws", "second indexed ws"}));
}

TEST_F(ContactIndexTest, TheMatchersSearchFindsWholeOrPrefixTermsWithTheMatchedEntries)
{
    using Term = Softphone::Contacts::ContactIndex::Term;
    qor::auto_ptr<PersistentStorage> store;
    mFiles.put(recordOf(R"({"contactId":"d","displayName":"Dan Dale","src":"ws","contactEntries":[)"
                        R"({"entryId":"m","type":"email","uri":"mailto:dan@example.com"},)"
                        R"({"entryId":"t","type":"tel","uri":"tel:5553001"}]})"));
    qor::auto_ptr<ContactIndex> index = indexedBook(store);
    Softphone::Contacts::ContactIndex& matcherView = *index;
    struct Case
    {
        std::vector<Term> terms;
        std::vector<std::string> found;
    };
    const auto reversed = [](const char* number) { return Softphone::Contacts::ContactIndex::reversed(number); };
    const std::vector<Case> cases = {
        {{{"contactEntriesReversed", reversed("5551001"), Term::whole}}, {"a e1"}},
        {{{"contactEntriesReversed", reversed("51001"), Term::prefix}}, {"a e1"}},
        {{{"contactEntriesReversed", reversed("001"), Term::prefix}}, {"a e1", "c e1", "d t"}},
        {{{"contactEntriesReversed", reversed("5553001"), Term::whole}}, {"d t"}},
        // Any term: two contacts, each with its own entry; a name term matches no entry.
        {{{"contactEntriesReversed", reversed("1002"), Term::prefix},
          {"contactEntriesReversed", reversed("2001"), Term::prefix}},
         {"b e1", "c e1"}},
        {{{"displayName", "dan", Term::whole}}, {"d"}},
        {{{"contactEntriesReversed", reversed("1001"), Term::whole}}, {}},
        {{}, {}},
    };
    for (const Case& test : cases) {
        qor::array<Term> terms;
        for (const Term& term : test.terms)
            terms.push_back(term);
        std::vector<std::string> found;
        for (const Softphone::Contacts::ContactIndex::Hit& hit : matcherView.search(terms)) {
            std::string line = text(hit.contactId);
            for (const qor::string& entry : hit.matchedEntryIds)
                line += " " + text(entry);
            EXPECT_EQ(text(hit.fields.find(qor::array_const_ref<char>("source"))), line[0] == 'c' ? "dav" : "ws")
                << line;
            found.push_back(line);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, test.found) << (test.terms.empty() ? std::string() : text(test.terms[0].text));
    }
}

TEST_F(ContactIndexTest, AJobWithoutAWriterIsRebuiltLater)
{
    putBook();
    {
        qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
        qor::auto_ptr<ContactIndex> index = makeIndex(*store);
        settle(*index);
        const std::string indexed = text(mChecksumKey.getString());
        // The library admits one writer: the job gets none, whatever the logging key says.
        qor::auto_ptr<Lucene::IndexWriter> held = index->openWriter(false);
        ASSERT_TRUE(held);
        store->logoutSource("ws");
        EXPECT_EQ(index->startedJobs(), 2);
        EXPECT_EQ(loggedCount("ContactIndex::attemptStartIndexJob() - failed to get index!"), 1);
        EXPECT_EQ(text(mChecksumKey.getString()), indexed) << "not indexed";
        held.reset();
        settle(*index);
        EXPECT_EQ(index->startedJobs(), 2);
        EXPECT_EQ(documentsOf(*index, "ws"), 2) << "the old documents stay until the rebuild";
    }
    // The next start finds it changed since it was indexed.
    qor::auto_ptr<PersistentStorage> store = openStore({"ws", "dav"});
    store->logoutSource("ws");
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    mHeard.clear();
    settle(*index);
    EXPECT_EQ(indexedSources(), std::vector<std::string>{"ws"});
    EXPECT_EQ(documentsOf(*index, "ws"), 0);
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws", "dav"}));
}

TEST_F(ContactIndexTest, ANoticeBetweenAJobsEndAndItsCompletionKeepsBothSources)
{
    qor::auto_ptr<PersistentStorage> store;
    qor::auto_ptr<ContactIndex> index = indexedBook(store);
    mHeard.clear();
    store->logoutSource("ws");
    ASSERT_TRUE(index->isJobRunning());
    // Up to the completion, whose listeners' call is then posted.
    while (index->isJobRunning())
        qor::message_loop::dispatch_one(100);
    store->logoutSource("dav");
    EXPECT_EQ(indexedSources(), std::vector<std::string>{"ws"}) << "told at once";
    settle(*index);
    EXPECT_EQ(indexedSources(), (std::vector<std::string>{"ws", "dav"}));
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws", "dav"}));
}

TEST_F(ContactIndexTest, ASourceRemovedWhileQueuedLosesItsDocuments)
{
    qor::auto_ptr<PersistentStorage> store;
    qor::auto_ptr<ContactIndex> index = indexedBook(store);
    Gate gate;
    gate.open = false;
    index->setDocumentHook(gate.hook());
    refreshWs(*store, {person("d", "Dora Dune", "ws", "5551003")});
    ASSERT_TRUE(index->isJobRunning());
    store->logoutSource("dav");
    store->updateSources({}, {qor::string("dav")});
    gate.open = true;
    settle(*index);
    EXPECT_EQ(documentsOf(*index, "dav"), 0);
    EXPECT_EQ(errorIncidents(), 0);
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws"}));
}

TEST_F(ContactIndexTest, DocumentsThatFailAreSkipped)
{
    putBook();
    mFiles.put(person("d", "Dora Dune", "ws", "5551003"));
    qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    // The library's refusal of a field leaks memory of its own, so the failure is raised before the writer.
    index->setDocumentHook([](Document& document) {
        if (document.key == "b")
            throw std::runtime_error("no document");
    });
    settle(*index);
    EXPECT_EQ(keysOfSource(*index, "ws"), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws"}));
}

TEST_F(ContactIndexTest, DestructionDuringAJobCallsNoListenerAndFreesTheFolder)
{
    std::vector<qor::json::dict> book;
    for (int i = 0; i < 2000; ++i)
        book.push_back(person(qor::formatted("p%{}", i).c_str(), qor::formatted("Pat %{}", i).c_str(), "ws", "555"));
    mFiles.putAll(std::move(book), 3);
    qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);
    Gate gate;
    gate.open = false;
    index->setDocumentHook(gate.hook());
    qor::message_loop::run_for(5);
    ASSERT_TRUE(index->isJobRunning());
    while (gate.reached.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The job is let go while the index waits for it.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open = true;
    });
    index.reset();
    opener.join();
    EXPECT_EQ(gate.reached.load(), 1) << "stopped before the next contact";
    qor::message_loop::run_for(20);
    EXPECT_TRUE(mHeard.empty());
    EXPECT_EQ(text(mChecksumKey.getString()), "{}");

    ContactIndex next(folder(), *store, mChecksumKey, mRequired, mCurrent, mKnown, &mLogging);
    EXPECT_TRUE(next.openWriter(false).get() != nullptr);
}

TEST_F(ContactIndexTest, ALargeSourceIsRebuiltWhileTheLoopKeepsItsTimers)
{
    constexpr int count = 100000;
    mFiles.putAll(largeBook(count), 12);
    qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
    qor::auto_ptr<ContactIndex> index = makeIndex(*store);

    using clock = std::chrono::steady_clock;
    std::vector<clock::time_point> ticks;
    const uint32_t ticker = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ticks] { ticks.push_back(clock::now()); })), 10, 2,
        this, nullptr);
    qor::message_loop::run_for(5);
    ASSERT_TRUE(index->isJobRunning());
    settle(*index);
    qor::message_loop::cancel(ticker);
    // The rebuild takes seconds; the loop's 10 ms timer keeps firing through it. The bound on a gap is loose so
    // that a loaded machine does not fail it, yet far below what a rebuild holding the loop would leave.
    ASSERT_GT(ticks.size(), 10u);
    clock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i)
        longest = std::max(longest, ticks[i] - ticks[i - 1]);
    EXPECT_LT(longest, std::chrono::milliseconds(1000));
    EXPECT_EQ(documentsOf(*index, "ws"), count);
}

// The child of AJobKilledHalfwayIsRebuiltAtTheNextStart, a process of its own: a first start of the index over the
// folder, which rebuilds "ws"; once the job is under way it writes the stored keys out, and at the given contact it
// tells the parent, which kills it. At the first contact it waits there: the deletion was flushed, nothing added yet.
TEST(ContactIndexKillProbe, Run)
{
    const char* home = std::getenv("KORVANE_INDEX_KILL_HOME");
    const char* at = std::getenv("KORVANE_INDEX_KILL_AT");
    if (!home || !at)
        GTEST_SKIP() << "the child of ContactIndexTest.AJobKilledHalfwayIsRebuiltAtTheNextStart";
    const std::filesystem::path root(home);
    const int told = std::atoi(at);
    qor::message_loop loop;
    StoreFiles files{pathOf(root / "contacts")};
    PreferenceKeys::Key<qor::string> checksumKey{files.container, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> required{files.container, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> current{files.container, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> known{files.container, "lastKnownContactSources", ""};
    qor::auto_ptr<PersistentStorage> store = files.open({"ws"});
    store->setApplicationActiveCheck([] { return true; });
    ContactIndex index(pathOf(root / "contactIndex"), *store, checksumKey, required, current, known);
    std::atomic<bool> saved{false};
    std::atomic<int> added{0};
    index.setDocumentHook([&saved, &added, told](Document&) {
        while (!saved.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++added == told) {
            Softphone::EventHistory::test::say(killChannel, "ready");
            while (told == 1)
                pause();
        }
    });
    ASSERT_TRUE(qor::message_loop::run_until([&index] { return index.isJobRunning(); }, 10000));
    // What a kill from now on leaves of the keys: nothing writes them while the job runs.
    for (const char* name : storedKeys) {
        const qor::stable_string value = files.container.getValue(name);
        std::ofstream(root / name) << std::string(value.data(), size_t(value.size()));
    }
    saved = true;
    qor::message_loop::run_until([] { return false; }, 600000);
}

TEST_F(ContactIndexTest, AJobKilledHalfwayIsRebuiltAtTheNextStart)
{
    constexpr int count = 100000;
    mFiles.putAll(largeBook(count), 12);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const int killedAt : {count / 2, 1}) {
        SCOPED_TRACE(killedAt);
        std::filesystem::remove_all(mHome.root() / "contactIndex");
        for (const char* name : storedKeys)
            std::filesystem::remove(mHome.root() / name);
        // Made before the fork: the child only replaces itself with a fresh run of the tests.
        std::vector<std::string> environment;
        // The child runs alone: no shard or report of the parent's run.
        for (char** variable = environ; *variable; ++variable)
            if (std::string_view(*variable).substr(0, 6) != "GTEST_")
                environment.emplace_back(*variable);
        environment.push_back("KORVANE_INDEX_KILL_HOME=" + mHome.root().string());
        environment.push_back("KORVANE_INDEX_KILL_AT=" + std::to_string(killedAt));
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string filter = "--gtest_filter=ContactIndexKillProbe.Run";
        const std::string output = (mHome.root() / "probe.out").string();
        char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        Softphone::EventHistory::test::killedAfter(0, [&](int out) {
            const int quiet = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(out, killChannel) < 0)
                _exit(1);
            execve(self.c_str(), argv, envp.data());
            _exit(1);
        });
        for (const char* name : storedKeys) {
            std::ifstream in(mHome.root() / name);
            ASSERT_TRUE(in) << "the child never got its job under way";
            const std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            mKeys.store(name, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
        }
        EXPECT_EQ(text(mChecksumKey.getString()), "{}") << "the killed job's source is not recorded as indexed";

        qor::auto_ptr<PersistentStorage> store = openStore({"ws"});
        qor::auto_ptr<ContactIndex> index = makeIndex(*store);
        settle(*index);
        EXPECT_EQ(index->startedJobs(), 1);
        EXPECT_EQ(documentsOf(*index, "ws"), count);
        EXPECT_EQ(namesFound(*index, "99999"), (std::vector<std::string>{"p99999"}));
        EXPECT_EQ(text(mChecksumKey.getString()), storedChecksums(*store, {"ws"}));
    }
}
} // namespace
