/*
 * Exercises the cache manager and its header readers against real files in a temporary folder. The
 * first two tests call the header functions directly and pass the current time in, so their
 * expected deadlines are fixed numbers. The others build a manager over a cache folder and an
 * index file, then judge it by three traces: the files left on disk, the messages recorded, and
 * the index parsed back as XML. Building a second manager over the same paths plays the next
 * process. The last test forks real child processes and kills them while they store and save in a
 * loop.
 */
#include "Download/Downloader_Base.h"
#include "Download/Downloader_CacheManager.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;
using Softphone::Downloader::CacheEntry;
using Softphone::Downloader::CacheManager;
using Softphone::Downloader::Headers;

// The result borrows the string's bytes, so a temporary may be passed only where the view is used
// up within the same full expression. The length comes from size(), so an embedded zero byte does
// not end the view.
qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// Member order matters: folder and index are computed from home during construction, so home must
// be declared before them.
struct Cache : ::testing::Test
{
    qor::test::temp_folder home;
    qor::message_loop loop;
    std::filesystem::path folder = home / "Cache";
    std::filesystem::path index = folder / "cacheInfo.xml";

    // Each call runs the constructor over the same paths, which consumes an index already lying
    // there. A test that wants a saved index must read it before calling this again.
    CacheManager make() const { return CacheManager(pathOf(folder), pathOf(index)); }
    // An entry whose copy holds the text, in the cache folder unless a path is given.
    CacheEntry entryWithCopy(const std::string& name, const std::string& content = "copy") const
    {
        // The name must not be empty, since front() needs a character. "upper" lands in the cache
        // folder and "sub/x" below it, while a name starting with a slash is used as it stands and
        // can lie outside.
        const std::filesystem::path copy = name.front() == '/' ? std::filesystem::path(name) : folder / name;
        std::filesystem::create_directories(copy.parent_path());
        qor::test::write_file(copy, content);
        // Both deadlines keep their defaults, so the entry counts as expired until a test sets ia
        // or expires.
        CacheEntry entry;
        entry.path = pathOf(copy);
        return entry;
    }
};

// Each row pins one consequence of the cut. "max-age = 60" falls into three pieces, none of which
// carries a number with its name, so no deadline results. Names are compared with case, hence
// "No-Store" forbids nothing, and "no-cachet" is refused just as "no-cache" is. With now at
// 1,800,000,000, a max-age of 2,147,483,647 would add up to 3,947,483,647, beyond 32 bits, and the
// deadline stops at INT32_MAX.
TEST_F(Cache, ACacheControlValueIsCutAtCommasAndSpaces)
{
    const int32_t now = 1'800'000'000;
    const struct
    {
        const char* value;
        bool cacheable;
        int32_t ia;
    } rows[] = {
        {"no-cache, max-age=60", false, 0},
        {"max-age=60", true, now + 60},
        {"private,max-age=60", true, now + 60},
        {"max-age = 60", true, 0},
        {"no-store", false, 0},
        {"No-Store", true, 0},
        {"public", true, 0},
        {"max-age=60=1", true, 0},
        {"max-age=x", true, 0},
        {"max-age=-30", true, now - 30},
        {"max-age=2147483647", true, INT32_MAX},
        {"s-maxage=60", true, 0},
        {"no-cachet", false, 0},
        {",, ,", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        CacheEntry entry;
        EXPECT_EQ(Softphone::Downloader::readCacheControl(entry, Headers{{"cache-control", row.value}}, now),
                  row.cacheable);
        // A refused row puts no condition on ia; its 0 in the table is only a filler.
        EXPECT_EQ(entry.ia, row.cacheable ? row.ia : entry.ia);
    }
    // Only the first Cache-Control counts; none allows keeping.
    CacheEntry entry;
    // Here the header name is capitalised and in the rows it is lower case: names match without
    // regard to case, unlike the directives in the value.
    EXPECT_TRUE(Softphone::Downloader::readCacheControl(
        entry, Headers{{"Cache-Control", "public"}, {"Cache-Control", "no-store"}}, now));
    EXPECT_TRUE(Softphone::Downloader::readCacheControl(entry, Headers{}, now));
}

TEST_F(Cache, HeadersRefreshOnlyWhatTheyCarryAndFreshnessFollowsIaBeforeExpires)
{
    CacheEntry entry;
    entry.lm = 5;
    entry.etag = "\"old\"";
    entry.expires = 7;
    // A date that does not parse keeps the old value: lm stays 5 and expires stays 7. The ETag is
    // replaced whole, with its weak prefix and quotes.
    Softphone::Downloader::readCacheHeaders(
        entry, Headers{{"last-modified", "garbage"}, {"ETag", "W/\"new\""}, {"Expires", "0"}});
    EXPECT_EQ(entry.lm, 5);
    EXPECT_EQ(text(entry.etag), "W/\"new\"");
    EXPECT_EQ(entry.expires, 7);
    // Both dates name the same instant: 23:13:20 at +0100 is 22:13:20 GMT, which is 1,700,000,000.
    // The zone offset must therefore be applied.
    Softphone::Downloader::readCacheHeaders(entry, Headers{{"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"},
                                                           {"Expires", "Tue, 14 Nov 2023 23:13:20 +0100"}});
    EXPECT_EQ(entry.lm, 1'700'000'000);
    EXPECT_EQ(entry.expires, 1'700'000'000);
    EXPECT_EQ(Softphone::Downloader::readLastModified(Headers{}), 0);

    const int32_t now = 1'800'000'000;
    const struct
    {
        const char* name;
        int32_t ia;
        int32_t expires;
        bool expired;
    } rows[] = {
        {"neither", 0, 0, true},
        {"ia ahead, expires past", now + 3600, now - 10, false},
        {"ia past, expires ahead", now - 1, now + 86400, true},
        {"expires alone ahead", 0, now + 1, false},
        {"deadline this second", now, 0, false},
        {"expires this second", 0, now, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CacheEntry fresh;
        fresh.ia = row.ia;
        fresh.expires = row.expires;
        // A nonzero ia decides alone, even when expires says otherwise; expires is asked only when
        // ia is 0. The deadline's own second still counts as fresh, so the comparison is strict.
        EXPECT_EQ(fresh.isExpired(now), row.expired);
    }
}

TEST_F(Cache, EntriesAreKeyedByteForByteAndReplacedCopiesGo)
{
    // Counts add up over the whole test, so a later expectation includes messages from earlier
    // steps.
    qor_test::incident_recorder incidents;
    CacheManager cache = make();
    EXPECT_FALSE(cache.find("https://x/A.png"));
    EXPECT_EQ(incidents.count("Cache miss for https://x/A.png\n"), 1);

    // An entry without a deadline is expired, and still found.
    cache.store("https://x/A.png", entryWithCopy("upper"));
    cache.store("https://x/a.png", entryWithCopy("lower"));
    EXPECT_EQ(cache.size(), 2);
    ASSERT_TRUE(cache.find("https://x/A.png"));
    EXPECT_EQ(incidents.count("Cache expired for https://x/A.png\n"), 1);
    CacheEntry fresh = entryWithCopy("lower");
    // find() takes no time and goes by the real clock, so the deadline is an hour ahead of it to
    // outlast the test.
    fresh.ia = int32_t(std::time(nullptr)) + 3600;
    // The same path: created again, nothing deleted.
    cache.store("https://x/a.png", fresh);
    // Two, because the first store of this URL logged the same message.
    EXPECT_EQ(incidents.count("Cache entry created for https://x/a.png\n"), 2);
    EXPECT_TRUE(std::filesystem::exists(folder / "lower"));
    ASSERT_TRUE(cache.find("https://x/a.png"));
    EXPECT_EQ(incidents.count("Cache hit for https://x/a.png\n"), 1);
    EXPECT_EQ(text(cache.find("https://x/A.png")->path.to_native()), (folder / "upper").string());

    // Another path: the old copy goes.
    cache.store("https://x/a.png", entryWithCopy("lower2"));
    EXPECT_EQ(incidents.count("Cache entry updated for https://x/a.png\n"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "lower"));

    // Removing deletes the copy when it lies in the folder, and marks the index even without an entry.
    cache.remove("https://x/a.png");
    EXPECT_FALSE(std::filesystem::exists(folder / "lower2"));
    cache.store("https://x/out.png", entryWithCopy((home / "elsewhere" / "keep").string()));
    // This creates the directory "sub". The climbing path below passes through it, and the system
    // resolves ".." only through a directory that exists.
    cache.store("https://x/climb.png", entryWithCopy("sub/x"));
    qor::filesystem2::path climbing;
    // The path begins with the cache folder's own name but leads out of it: "sub/../.." ends in
    // home, and the rest names the same file as the out.png entry. A plain prefix comparison would
    // take it for a cached copy.
    climbing.parse_utf8(view((folder / "sub" / ".." / ".." / "elsewhere" / "keep").string()));
    CacheEntry climbs;
    climbs.path = climbing;
    cache.store("https://x/climb.png", climbs);
    cache.remove("https://x/out.png");
    cache.remove("https://x/climb.png");
    EXPECT_TRUE(std::filesystem::exists(home / "elsewhere" / "keep"));
    EXPECT_EQ(cache.size(), 1);
    // Saving clears the mark first, so the isDirty() below can only come from removing the unknown
    // URL.
    ASSERT_TRUE(cache.save());
    cache.remove("https://x/none");
    EXPECT_TRUE(cache.isDirty());
    EXPECT_EQ(incidents.count("Cache removed for https://x/none\n"), 1);

    // A signed URL and one with a password reach the log masked.
    EXPECT_FALSE(cache.find("https://u:hunter2@x/s.png?sig=abc&v=1"));
    cache.remove("https://x/s.png?access_token=abc");
    EXPECT_EQ(incidents.count("Cache miss for https://u:********@x/s.png?sig=********&v=1\n"), 1);
    EXPECT_EQ(incidents.count("Cache removed for https://x/s.png?access_token=********\n"), 1);
    for (const qor_test::logged_entry& e : incidents.entries())
        EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
}

TEST_F(Cache, TheIndexIsWrittenWhenChangedAndTheNextProcessDeletesWhatItNamed)
{
    qor_test::incident_recorder incidents;
    {
        CacheManager cache = make();
        // Nothing changed: nothing written.
        EXPECT_TRUE(cache.save());
        EXPECT_FALSE(std::filesystem::exists(index));
        cache.remove("https://x/none");
        ASSERT_TRUE(cache.save());
        EXPECT_EQ(qor::test::read_file(index), "<items/>\n");
        // With the file gone, a second save that wrote anything would bring it back. Its absence
        // shows that the first save cleared the mark.
        std::filesystem::remove(index);
        EXPECT_TRUE(cache.save());
        EXPECT_FALSE(std::filesystem::exists(index));

        CacheEntry entry = entryWithCopy("b1");
        entry.expires = 3;
        entry.lm = -4;
        entry.ia = 5;
        // The quote, ampersand and less-than sign must be escaped in XML; the parsed index has to
        // give them back unchanged.
        entry.etag = "\"t&<\"";
        entry.headers.push_back({"ETag", "\"t&<\""});
        entry.headers.push_back({"Content-Type", "image/png"});
        cache.store("https://x/b?x=1&y=2", entry);
        cache.store("https://x/a", entryWithCopy("a1"));
        ASSERT_TRUE(cache.save());
        EXPECT_EQ(incidents.count("Cache saved 2 entries\n"), 1);
    }
    qor::xml::tree written;
    ASSERT_TRUE(written.parse(view(qor::test::read_file(index))));
    EXPECT_EQ(text(written.name), "items");
    ASSERT_EQ(written.children.size(), 2);
    const qor::xml::tree& first = written.children[0];
    EXPECT_EQ(text(first.attributes.get("url").value), "https://x/a");
    EXPECT_EQ(text(first.attributes.get("etag").value), "");
    EXPECT_EQ(text(first.children.get("path").text), (folder / "a1").string());
    const qor::xml::tree& second = written.children[1];
    std::string attributes;
    for (const auto& attribute : second.attributes)
        attributes += text(attribute.key) + "=" + text(attribute.value) + ";";
    // The order of the attributes is pinned too. ls was never set and is still written, as 0.
    EXPECT_EQ(attributes, "url=https://x/b?x=1&y=2;expires=3;lm=-4;ls=0;ia=5;etag=\"t&<\";");
    ASSERT_EQ(second.children.size(), 3);
    EXPECT_EQ(text(second.children[1].attributes.get("name").value), "Content-Type");
    EXPECT_EQ(text(second.children[1].text), "image/png");

    // The old index names a copy outside the folder too, which stays.
    qor::test::write_file(home / "outside", "mine");
    std::string old = qor::test::read_file(index);
    old.insert(old.rfind("</items>"), "<item url=\"u\"><path>" + (home / "outside").string() + "</path></item>");
    qor::test::write_file(index, old);
    qor::test::write_file(folder / "unnamed", "stays");
    // Construction deletes the copies the index names inside the folder, then the index itself,
    // and starts empty. It does not sweep the folder, so a file no index names survives.
    CacheManager next = make();
    EXPECT_EQ(next.size(), 0);
    EXPECT_FALSE(std::filesystem::exists(index));
    EXPECT_FALSE(std::filesystem::exists(folder / "a1"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b1"));
    EXPECT_TRUE(std::filesystem::exists(home / "outside"));
    EXPECT_TRUE(std::filesystem::exists(folder / "unnamed"));

    // An index that cannot be written stays due.
    std::filesystem::create_directories(index);
    next.remove("https://x/none");
    EXPECT_FALSE(next.save());
    EXPECT_TRUE(next.isDirty());
    EXPECT_EQ(incidents.count("Failed to save cache info to " + index.string() + "\n"), 1);
}

// A process killed while it saves leaves an index that parses, the old one or the new one. The child tells
// when its first save is done, so that every round kills a process with an index on disk, however fast it runs.
TEST_F(Cache, AKillDuringTheIndexSaveLeavesAnIndexThatParses)
{
    std::filesystem::create_directories(folder);
    // Runs only in the child and never returns. Keys repeat after 40 runs, so the index levels off
    // at 40 entries of 50 headers with 100 characters each, about 200,000 characters of values.
    // That makes a save long enough for a kill to land inside it.
    const auto life = [this](int saved) {
        CacheManager cache = make();
        for (int run = 0;; ++run) {
            CacheEntry entry;
            entry.path = pathOf(folder / std::to_string(run));
            for (int header = 0; header < 50; ++header)
                entry.headers.push_back({"X-Header", qor::string(view(std::string(100, char('a' + header % 26))))});
            cache.store(view("https://x/" + std::to_string(run % 40)), entry);
            cache.save();
            if (run == 0) {
                const char byte = 1;
                if (::write(saved, &byte, 1) != 1)
                    ::_exit(1);
            }
        }
    };
    // A fixed seed repeats the same delays on each run of the test, though where a kill lands
    // still varies.
    std::mt19937 random(20270101);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saved[0]);
            // The child must not come back into the test body, where it would run the parent's
            // assertions and delete the shared temporary folder.
            life(saved[1]);
            ::_exit(0);
        }
        ::close(saved[1]);
        char byte = 0;
        // Blocks until the first save is done. If the child dies earlier, this returns 0 instead
        // of hanging, because the parent has already closed its own writing end.
        const ssize_t got = ::read(saved[0], &byte, 1);
        ::close(saved[0]);
        ::usleep(useconds_t(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping comes before the check of got, so a failed round leaves no child behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1);
        ASSERT_TRUE(std::filesystem::exists(index));
        qor::xml::tree written;
        ASSERT_TRUE(written.parse(view(qor::test::read_file(index))));
        EXPECT_EQ(text(written.name), "items");
        // The next life starts by removing it.
    }
}
} // namespace
