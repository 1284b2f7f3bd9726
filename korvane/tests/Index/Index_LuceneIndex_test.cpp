// The index classes over CLucene: opening, closing and re-creating, the writer's life, the library's errors as
// results, incidents and lines, a writer lock left by a killed process, and a large index.
#include "Index/Index_FolderLock.h"
#include "Index/Index_Lucene.h"

#include "EventHistory_TestKill.h"
#include "Index_TestIndex.h"
#include "Index_TestLibraryLeaks.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"

#include <CLucene.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace Softphone::Index;
using test::pathOf;
namespace fs = std::filesystem;

// The source is one untokenized term, so deleteDocuments finds a contact by the exact value, such
// as "dav".
Document contact(int number, const char* source = "ws")
{
    Document document;
    document.type = "contact";
    document.key = qor::formatted("c%{}", number);
    document.setField("displayName", Field{qor::formatted("Name %{}", number), Field::Store::Yes,
                                           Field::Index::Tokenized, Field::TermVector::WithPositionsOffsets});
    document.setField("source", Field{source, Field::Store::Yes, Field::Index::Untokenized, Field::TermVector::No});
    return document;
}

// Opens a reader of its own, so it counts what is on disk and not what the index under test still
// holds in memory. numDocs leaves deleted documents out.
int32_t documentCount(const fs::path& folder)
{
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(folder.string().c_str());
    const int32_t count = reader->numDocs();
    reader->close();
    delete reader;
    return count;
}

// Counts the hook's calls; those made while the base is built stay the base's.
class CountingIndex : public Lucene
{
public:
    using Lucene::Lucene;
    int created = 0;

protected:
    void onIndexCreated() override { ++created; }
};

class LuceneIndex : public ::testing::Test
{
protected:
    fs::path folder() const { return mRoot / "index"; }
    qor::filesystem2::path path() const { return pathOf(folder()); }
    // Can be switched while an index is alive: the re-creation test expects lines from an index
    // that was built before logging went on.
    void setLogging(bool on) { mLogging.setDefault(on ? "on" : "off"); }

    static std::vector<std::string> lines(const qor_test::incident_recorder& recorder)
    {
        return test::luceneLines(recorder);
    }
    // The messages of the library's error reports.
    static std::vector<std::string> errors(const qor_test::incident_recorder& recorder)
    {
        // Returns the messages alone and checks the code, level and origin of each report on the
        // way. The logging lines are not counted here, as they belong to another domain.
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.domain == "Tracking") {
                EXPECT_EQ(entry.code, 3);
                EXPECT_EQ(entry.level, qor::incident::level::error);
                EXPECT_EQ(entry.origin, "LuceneIndex:0");
                out.push_back(entry.message);
            }
        return out;
    }
    static int infoCount(const qor_test::incident_recorder& recorder, const std::string& part)
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : recorder.entries())
            count += entry.level == qor::incident::level::info && entry.message.find(part) != std::string::npos;
        return count;
    }
    // A folder holding an index of `count` contacts.
    void fill(int count)
    {
        // openWriter(true) starts a new index, so the folder ends with exactly the contacts 0 to
        // count - 1. A failed ASSERT leaves only this function, not the calling test.
        Lucene index(path());
        qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(true);
        ASSERT_TRUE(writer);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer->doAddDocument(contact(i), false));
        writer->close();
    }
    std::string prefixed(const char* line) const { return qor::formatted(line, path().to_native()).c_str(); }

    qor::message_loop mLoop;
    qor::test::temp_folder mTemp;
    // Members are built in the order of declaration: mRoot reads mTemp and mLogging takes
    // mContainer, so each must stay below the one it uses.
    fs::path mRoot = mTemp.root();
    PreferenceKeys::test::TestContainer mContainer;
    PreferenceKeys::ROKey<bool> mLogging{mContainer, "enableContactIndexLogging", false};
};

TEST_F(LuceneIndex, ClosingWithoutAReaderAndTheReadOnlyIndexThatIsNeverMadeAnew)
{
    fill(3);
    for (const bool on : {false, true}) {
        setLogging(on);
        const qor_test::incident_recorder recorder;
        LuceneReadOnly index(path(), &mLogging);
        // Closing with no reader open counts as success; with logging on it leaves one line,
        // otherwise none.
        EXPECT_TRUE(index.close());
        EXPECT_EQ(lines(recorder), on ? std::vector<std::string>{"[LuceneIndex] LuceneReadOnly::close(), "
                                                                 "mIndexReader.is_null()\n"}
                                      : std::vector<std::string>{});
        ASSERT_TRUE(index.open());
        // The read-only index refuses and keeps its reader. The count of 3 at the end shows that
        // the contacts are still there.
        EXPECT_FALSE(index.forceRecreate());
        EXPECT_TRUE(index.hasReader());
        EXPECT_TRUE(index.close());
        EXPECT_FALSE(index.hasReader());
        EXPECT_TRUE(errors(recorder).empty());
    }
    EXPECT_EQ(documentCount(folder()), 3);
}

TEST_F(LuceneIndex, AWriterOpensOnceClosesOnceAndRefusesASecondOpening)
{
    Lucene index(path(), &mLogging);
    setLogging(true);
    const qor_test::incident_recorder recorder;

    // A writer that was never opened answers false to both calls and reports nothing; the checks
    // on errors and lines below cover these calls too.
    Lucene::IndexWriter unopened;
    EXPECT_FALSE(unopened.doAddDocument(contact(1), false));
    EXPECT_FALSE(unopened.deleteDocuments({"source", "ws"}));

    Lucene::IndexWriter writer(true);
    // The last argument asks for no new index. That works because building the Lucene object above
    // has already made an empty one in the folder.
    ASSERT_TRUE(writer.doOpen(path(), new lucene::analysis::standard::StandardAnalyzer(), false));
    // The second analyzer is deleted at once; the sanitizer's leak check holds it.
    EXPECT_FALSE(writer.doOpen(path(), new lucene::analysis::standard::StandardAnalyzer(), false));
    EXPECT_TRUE(writer.doAddDocument(contact(1), false));
    EXPECT_TRUE(writer.doAddDocument(contact(2, "dav"), false));
    // Takes out contact 2 and leaves contact 1, hence the count of 1 at the end.
    EXPECT_TRUE(writer.deleteDocuments({"source", "dav"}));
    writer.close();
    writer.close();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(errors(recorder).empty());
    // Exactly two lines, one for each contact added: the refused calls, the deletion and the two
    // closings write none.
    EXPECT_EQ(lines(recorder), std::vector<std::string>(2, "[LuceneIndex] Lucene::IndexWriter::doAddDocument(), "
                                                           "replace: 0\n"));
    EXPECT_EQ(documentCount(folder()), 1);
}

TEST_F(LuceneIndex, AppendingToAFolderWithoutAnIndexGivesNoWriter)
{
    fs::create_directories(mRoot / "empty");
    for (const bool on : {false, true}) {
        setLogging(on);
        Lucene index(path(), &mLogging);
        const qor_test::incident_recorder recorder;
        Lucene::IndexWriter writer(on);
        EXPECT_FALSE(writer.doOpen(pathOf(mRoot / "empty"), new lucene::analysis::standard::StandardAnalyzer(), false));
        const std::vector<std::string> reported = errors(recorder);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find("No segments"), std::string::npos) << reported[0];
        EXPECT_EQ(lines(recorder), on ? std::vector<std::string>{"[LuceneIndex] Lucene::IndexWriter::doOpen(), Lucene "
                                                                 "Error: " +
                                                                 reported[0] + "\n"}
                                      : std::vector<std::string>{});
    }
    // Building the object makes an index in the missing folder, so the folder is removed and made
    // again empty. openWriter(false) then finds nothing to append to and gives a null pointer.
    Lucene index(pathOf(mRoot / "other"));
    fs::remove_all(mRoot / "other");
    fs::create_directories(mRoot / "other");
    EXPECT_FALSE(index.openWriter(false));
}

TEST_F(LuceneIndex, ReCreationEmptiesTheFolderAndTellsOnce)
{
    CountingIndex index(path(), &mLogging);
    EXPECT_EQ(index.created, 0);
    {
        // The block ends the writer before forceRecreate, since no second writer can open while
        // this one holds the library's lock.
        qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->doAddDocument(contact(1), false));
    }
    // A file and nested folders that the library did not make show that re-creation clears the
    // whole folder, not just the index files.
    qor::test::write_file(folder() / "stray.txt", "x");
    fs::create_directories(folder() / "nested" / "deeper");
    setLogging(true);
    const qor_test::incident_recorder recorder;
    EXPECT_TRUE(index.forceRecreate());
    EXPECT_EQ(index.created, 1);
    EXPECT_FALSE(fs::exists(folder() / "stray.txt"));
    EXPECT_FALSE(fs::exists(folder() / "nested"));
    EXPECT_TRUE(index.hasReader());
    EXPECT_EQ(documentCount(folder()), 0);
    const std::vector<std::string> logged = lines(recorder);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "[LuceneIndex] Force re-create lucene index\n");
    EXPECT_TRUE(errors(recorder).empty());
}

TEST_F(LuceneIndex, OpeningAMissingFolderMakesAnEmptyIndexAndTellsTheHook)
{
    CountingIndex index(path(), &mLogging);
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(index.hasReader());
    EXPECT_TRUE(index.exists());
    index.close();
    fs::remove_all(folder());

    setLogging(true);
    const qor_test::incident_recorder recorder;
    // The first attempt fails and is reported once, yet the result is true, because an empty index
    // is then made; the hook counts that one creation.
    EXPECT_TRUE(index.open());
    EXPECT_EQ(index.created, 1);
    EXPECT_TRUE(index.exists());
    const std::vector<std::string> reported = errors(recorder);
    ASSERT_EQ(reported.size(), 1u);
    // The read-only attempt and its error come first, then the line of Lucene::open(). The last
    // line comes from the exists() call above, so this check has to follow it.
    EXPECT_EQ(lines(recorder),
              (std::vector<std::string>{prefixed("[LuceneIndex] LuceneReadOnly::open(), open index at %{}\n"),
                                        "[LuceneIndex] LuceneReadOnly::open(), Lucene Error: " + reported[0] + "\n",
                                        prefixed("[LuceneIndex] Lucene::open(), open index at %{}\n"),
                                        prefixed("[LuceneIndex] LuceneReadOnly::exists(), check index at %{}\n")}));
}

TEST_F(LuceneIndex, ACorruptSegmentsFileIsOneReportAndALineOnlyWithLogging)
{
    fill(2);
    // Fills the files whose names begin with "segments" with as many X's as they had bytes: they
    // are still there at their old size, but cannot be read as an index.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().rfind("segments", 0) == 0)
            qor::test::write_file(entry.path(), std::string(size_t(fs::file_size(entry.path())), 'X'));
    for (const bool on : {false, true}) {
        setLogging(on);
        const qor_test::incident_recorder recorder;
        LuceneReadOnly index(path(), &mLogging);
        EXPECT_FALSE(index.open());
        EXPECT_FALSE(index.hasReader());
        const std::vector<std::string> reported = errors(recorder);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_FALSE(reported[0].empty());
        // The library's wording is not fixed here; whatever message was reported must come back in
        // the line. With logging off the report is still made, without a line.
        std::vector<std::string> expected;
        if (on)
            expected = {prefixed("[LuceneIndex] LuceneReadOnly::open(), open index at %{}\n"),
                        "[LuceneIndex] LuceneReadOnly::open(), Lucene Error: " + reported[0] + "\n"};
        EXPECT_EQ(lines(recorder), expected);
    }
}

TEST_F(LuceneIndex, AReadOnlyFolderRefusesTheWriterWithOneReport)
{
    fill(1);
    // Runs in a child process, because giving up the user's rights would hold for the tests after
    // this one too. The status names the step that failed, 1 to 6, or asks for a skip.
    const int status = qor::test::in_child([&] {
        // Permission bits do not bind root, so the test needs another user. The index folder is
        // given to that user and the folder above opened for passing through, or the reader could
        // not open either.
        if (::geteuid() == 0 &&
            (::chown(folder().c_str(), qor::test::unprivileged_user, 0) != 0 || ::chmod(mRoot.c_str(), 0755) != 0))
            return 1;
        // 0500 leaves reading and entering but no writing, so the reader opens and only the writer
        // fails. The parent sets 0700 again once the child has ended.
        if (::chmod(folder().c_str(), 0500) != 0)
            return 2;
        // If the folder can still be written after the change of user, a refusal cannot be
        // provoked, and the test is skipped.
        if (!qor::test::drop_to_unprivileged_user() || ::access(folder().c_str(), W_OK) == 0)
            return qor::test::skip_status;
        setLogging(true);
        Lucene index(path(), &mLogging);
        if (!index.hasReader())
            return 3;
        const qor_test::incident_recorder recorder;
        if (index.openWriter(false))
            return 4;
        const std::vector<std::string> reported = errors(recorder);
        if (reported.size() != 1 || reported[0].empty())
            return 5;
        const std::vector<std::string> logged = lines(recorder);
        return logged == std::vector<std::string>{"[LuceneIndex] Lucene::IndexWriter::doOpen(), Lucene Error: " +
                                                  reported[0] + "\n"}
                   ? 0
                   : 6;
    });
    ::chmod(folder().c_str(), 0700);
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot take write access away here";
    EXPECT_EQ(status, 0);
}

TEST_F(LuceneIndex, ASecondWriterFailsWhileOneIsOpen)
{
    Lucene index(path(), &mLogging);
    qor::auto_ptr<Lucene::IndexWriter> first = index.openWriter(false);
    ASSERT_TRUE(first);
    setLogging(true);
    {
        const qor_test::incident_recorder recorder;
        EXPECT_FALSE(index.openWriter(false));
        EXPECT_EQ(errors(recorder), std::vector<std::string>{"Lock obtain timed out"});
        EXPECT_EQ(lines(recorder), std::vector<std::string>{"[LuceneIndex] Lucene::IndexWriter::doOpen(), Lucene "
                                                            "Error: Lock obtain timed out\n"});
        // The lock belongs to a living writer of this same index, so it must not be released as
        // one left behind.
        EXPECT_EQ(infoCount(recorder, "released"), 0);
    }
    EXPECT_TRUE(first->doAddDocument(contact(1), false));
    // Destroying the writer closes it, which frees the lock and puts the contact on disk: the next
    // writer opens and the count is 1.
    first = nullptr;
    EXPECT_TRUE(index.openWriter(false));
    EXPECT_EQ(documentCount(folder()), 1);
}

// A child that opens a writer, adds contacts, flushes the first hundred and says so, then goes on until killed.
void addUntilKilled(const qor::filesystem2::path& path, int out)
{
    Lucene index(path);
    qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(true);
    if (!writer)
        _exit(1);
    // The loop has no end. The process is killed from outside, so the writer is never closed and
    // the library's lock stays behind.
    for (int i = 0;; ++i) {
        writer->doAddDocument(contact(i), false);
        if (i == 99) {
            // No contact has the source "none", so nothing is deleted; the call serves to flush
            // contacts 0 to 99 before "ready" is said.
            writer->deleteDocuments({"source", "none"});
            Softphone::EventHistory::test::say(out, "ready");
        }
    }
}

bool libraryLocked(const fs::path& folder)
{
    return lucene::index::IndexReader::isLocked(folder.string().c_str());
}

TEST_F(LuceneIndex, AWriterLockLeftByAKilledProcessIsReleasedByTheOnlyEngine)
{
    Softphone::EventHistory::test::killedAfter(50000, [&](int out) { addUntilKilled(path(), out); });
    // The library's own lock outlives the process, and a writer that does not release it never opens.
    ASSERT_TRUE(libraryLocked(folder()));
    {
        Lucene::IndexWriter bare;
        const qor_test::incident_recorder recorder;
        EXPECT_FALSE(bare.doOpen(path(), new lucene::analysis::standard::StandardAnalyzer(), false));
        EXPECT_EQ(errors(recorder), std::vector<std::string>{"Lock obtain timed out"});
    }
    const qor_test::incident_recorder recorder;
    Lucene index(path(), &mLogging);
    // Holding index.lock, which lies beside the folder, tells that no other engine is using the
    // index; the library's lock left there may then be released.
    EXPECT_TRUE(index.holdsFolder());
    EXPECT_TRUE(fs::exists(mRoot / "index.lock"));
    qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(false);
    ASSERT_TRUE(writer);
    EXPECT_EQ(infoCount(recorder, "released the write lock"), 1);
    EXPECT_TRUE(errors(recorder).empty());
    writer->close();
    // At least 100, because the child went on adding after its flush and more contacts may have
    // reached the disk before it was killed.
    EXPECT_GE(documentCount(folder()), 100);
}

// A process that holds the lock file, as a second engine on the same folder would, until it is killed.
class LockHolder
{
public:
    // The child takes the lock and sends y or n through the pipe. The constructor waits for that
    // byte, so held() can be asked as soon as it returns; it stays false if the pipe or the fork
    // fails.
    explicit LockHolder(const fs::path& file)
    {
        int channel[2];
        if (pipe(channel) != 0)
            return;
        mChild = fork();
        if (mChild == 0) {
            FolderLock lock;
            const std::string native = file.string();
            const char held = lock.take(qor::array_const_ref<char>(native.data(), int32_t(native.size()))) ? 'y' : 'n';
            if (write(channel[1], &held, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        // The parent must close its own writing end, or the read would wait for ever if the child
        // died before writing.
        close(channel[1]);
        char held = 'n';
        mHeld = read(channel[0], &held, 1) == 1 && held == 'y';
        close(channel[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

    bool held() const { return mHeld; }
    void release()
    {
        // Makes a second call harmless, such as the destructor's after a release. It also keeps -1
        // away from kill, which would signal every process the user may signal.
        if (mChild <= 0)
            return;
        kill(mChild, SIGKILL);
        // Waits until the child is gone, so that its lock is free when release() returns; the
        // openWriter that follows in the test counts on that.
        waitpid(mChild, nullptr, 0);
        mChild = -1;
    }

private:
    pid_t mChild = -1;
    bool mHeld = false;
};

TEST_F(LuceneIndex, WhileAnotherProcessHoldsTheLockFileTheLibraryLockStays)
{
    Softphone::EventHistory::test::killedAfter(0, [&](int out) { addUntilKilled(path(), out); });
    ASSERT_TRUE(libraryLocked(folder()));
    // Has to come before the index is built, which would otherwise take the lock file itself.
    LockHolder holder(mRoot / "index.lock");
    ASSERT_TRUE(holder.held());

    const qor_test::incident_recorder recorder;
    Lucene index(path(), &mLogging);
    EXPECT_FALSE(index.holdsFolder());
    // The library's lock was left by a killed process here too, but while another process holds
    // the lock file it must be treated as in use: no writer, and no release.
    EXPECT_FALSE(index.openWriter(false));
    EXPECT_TRUE(libraryLocked(folder()));
    EXPECT_EQ(infoCount(recorder, "released the write lock"), 0);

    // Once the other engine is gone the lock is taken at the next opening, and the library's lock released.
    holder.release();
    EXPECT_TRUE(index.openWriter(false));
    EXPECT_TRUE(index.holdsFolder());
    // The recorder started before the index was built, so this 1 covers both openings: none
    // released at the first, one at the second.
    EXPECT_EQ(infoCount(recorder, "released the write lock"), 1);
}

TEST(FolderLock, OneHolderAtATimeInTheProcessToo)
{
    const qor::test::temp_folder folder;
    const std::string file = folder.path("x.lock");
    const qor::array_const_ref<char> native(file.data(), int32_t(file.size()));
    FolderLock first;
    EXPECT_TRUE(first.take(native));
    // The same object may take its lock again and still gets true, while another object in the
    // same process is refused.
    EXPECT_TRUE(first.take(native));
    {
        FolderLock second;
        EXPECT_FALSE(second.take(native));
        EXPECT_FALSE(second.isHeld());
    }
    FolderLock missingParent;
    EXPECT_FALSE(missingParent.take(qor::array_const_ref<char>((folder.path("no/x.lock")).c_str())));
}

TEST_F(LuceneIndex, AHundredThousandContactsByOneWriter)
{
    constexpr int count = 100000;
    // One writer adds contacts 0 to 99999 and closes; the index must then be found by a read-only
    // object and hold the full count.
    fill(count);
    LuceneReadOnly index(path());
    EXPECT_TRUE(index.exists());
    EXPECT_EQ(documentCount(folder()), count);
}
} // namespace
