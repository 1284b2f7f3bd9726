/*
 * Drives the storage's portrait downloads against a real nginx on the local machine, under a clock
 * that the tests move by hand. A test serves pictures, starts the peer, adds records with a
 * portrait address and calls tick(), which begins at most one download and waits for its end. The
 * outcome is then read in three places: the record's values and tags, the picture file in qdimages
 * and nginx's access log, all kept under the fixture's one folder. Between ticks the clock must
 * move for waits, daily refreshes and the idle connection to run out.
 */
#include "Mergeable/Mergeable_Merge.h"
#include "QuickDial_TestStorage.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace Softphone::QuickDial;
using namespace Softphone::QuickDial::test;

// Both are Unix seconds. The picture's time lies 100,000,000 seconds before the start, so a file
// time or header taken from the picture cannot be confused with the moment of the download.
constexpr int64_t startTime = 1'800'000'000;
constexpr int64_t pictureTime = 1'700'000'000;

// The clock comes before the loop of the storage fixture, which reads it.
struct ClockFirst
{
    // Base classes are built from left to right and destroyed in reverse, so the clock also
    // outlives the loop that reads it.
    qor::test::manual_clock clock;
};

// nginx logs one line per request: the URI, the status, the connection number and the If-Modified-Since sent.
struct PortraitDownload : ClockFirst, StorageFixture
{
    // Downloads arrive through the engine's temporary folder.
    PreferenceKeys::test::UserDataFolder userData{data.folder};
    // Whatever path is asked for under /any/ is answered with fallback.png, which lets a test use
    // odd addresses and still get a picture. The log format has to be declared outside the server
    // block that uses it, hence the separate last argument.
    qor::test::nginx_peer nginx{"    access_log " + data.folder.path("access.log") + " portraits;\n" +
                                    "    location /any/ { try_files /fallback.png =404; }\n",
                                {"127.0.0.1"},
                                false,
                                "  log_format portraits '$uri $status $connection [$http_if_modified_since]';\n"};

    // The clock takes microseconds, the constants are seconds.
    PortraitDownload() { clock.set_wall_time(startTime * 1'000'000); }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + path; }
    // The address is put into the values last, so it replaces a portraitUrl passed in. A failed
    // assertion leaves this helper, not the calling test.
    void add(const std::string& id, const std::string& path, std::map<std::string, std::string> values = {})
    {
        values["portraitUrl"] = url(path);
        ASSERT_TRUE(storage->applyRecord(item({{"id", id}}, values)));
    }
    // One tick of the context's timer, then the answer of what it started.
    void tick()
    {
        storage->downloadPortraits();
        // The answer comes over a real socket, so real time has to pass here while the test's
        // clock stands still.
        ASSERT_TRUE(qor::test::pump_until([this] { return !storage->portraitDownloader().isBusy(); }));
        clock.run_ready();
    }
    // The access log once it has `expected` lines (or a while after).
    std::vector<std::string> requests(size_t expected) const
    {
        // To prove that no request was made, a test asks for the count it already had and checks
        // that the size has not grown.
        return qor::test::access_log_lines(data.folder / "access.log", expected);
    }
    std::filesystem::path portraitFile(const std::string& id) const
    {
        // The path follows the record's portrait and portraitExt, which may be the user's own
        // values, and not the downloadedPortrait pair. The record must exist and have both.
        const qor::xml::tree* record = storage->findRecord(qor::array_const_ref<char>(id.c_str()));
        return data.folder / "qdimages" / (value(record, "portrait") + "." + value(record, "portraitExt"));
    }
};

// The suite of its tests that start real programs, which ctest labels peer.
using PortraitDownloadPeers = PortraitDownload;

TEST_F(PortraitDownloadPeers, NewPicturesComeOnePerTickOverOneKeptConnection)
{
    nginx.serve("pics/a.png", "picture a", pictureTime);
    nginx.serve("pics/b", "picture b", pictureTime);
    QOR_START_PEER(nginx.peer());
    int notified = 0;
    storage->addObserver([&notified] { ++notified; });
    add("a", "/pics/a.png");
    add("b", "/pics/b");

    // The first call starts the download of "a". The second, and the third made by tick(), find
    // the downloader busy and start nothing: one request is logged and "b" still has no portrait.
    storage->downloadPortraits();
    storage->downloadPortraits();
    ASSERT_TRUE(storage->portraitDownloader().isBusy());
    tick();
    ASSERT_EQ(requests(1).size(), 1u);
    const qor::xml::tree* a = storage->findRecord("a");
    // The record named no file, so the downloader made up a name of 10 characters. The extension
    // comes from the address.
    EXPECT_EQ(value(a, "portrait").size(), 10u);
    EXPECT_EQ(value(a, "portraitExt"), "png");
    EXPECT_EQ(value(a, "downloadedPortrait"), value(a, "portrait"));
    EXPECT_EQ(value(a, "downloadedPortraitExt"), "png");
    // The address is remembered beside the file's name, so a later change of portraitUrl shows as
    // a difference and makes the record due.
    EXPECT_EQ(value(a, "downloadedPortraitUrl"), url("/pics/a.png"));
    EXPECT_EQ(value(a, "portraitLastAttempt"), std::to_string(startTime));
    // The two names hold the same text under different sources: the portrait is offered as a value
    // the user may override, the downloaded one is the program's own bookkeeping.
    EXPECT_EQ(text(a->children.get("portrait").attributes.get("source").value), "extProv");
    EXPECT_EQ(text(a->children.get("downloadedPortrait").attributes.get("source").value), "system");
    EXPECT_EQ(qor::test::read_file(portraitFile("a")), "picture a");
    // The saved file takes the served file's modification time, which the next refresh sends back
    // to the server as its condition.
    EXPECT_EQ(std::filesystem::last_write_time(portraitFile("a")).time_since_epoch(),
              std::filesystem::last_write_time(nginx.served("pics/a.png")).time_since_epoch());
    EXPECT_EQ(value(storage->findRecord("b"), "portrait"), "");
    EXPECT_EQ(notified, 1);
    // It was saved with the settings.
    EXPECT_EQ(text(storage->itemsElement().children[0].children.get("downloadedPortraitExt").text), "png");

    clock.advance(5s);
    tick();
    // The address /pics/b has no extension, so jpg is assumed.
    EXPECT_EQ(value(storage->findRecord("b"), "portraitExt"), "jpg");
    EXPECT_EQ(qor::test::read_file(portraitFile("b")), "picture b");
    EXPECT_EQ(notified, 2);

    // A changed address is due at once; a set name and extension keep their file.
    const std::string kept = value(storage->findRecord("a"), "portrait");
    nginx.serve("pics/c.gif", "picture c");
    qor::xml::tree change = item({{"id", "a"}});
    Softphone::Mergeable::mergeValue(change, "portraitUrl", url("/pics/c.gif").c_str(),
                                     Softphone::Mergeable::Source::gui(), Softphone::Mergeable::Filter::AllAllowed());
    ASSERT_TRUE(storage->applyRecord(change));
    clock.advance(5s);
    tick();
    // The new address ends in .gif, yet the file stays a .png, because the record already has a
    // name and an extension. The new picture overwrites the old one in place.
    EXPECT_EQ(value(storage->findRecord("a"), "portrait"), kept);
    EXPECT_EQ(value(storage->findRecord("a"), "portraitExt"), "png");
    EXPECT_EQ(qor::test::read_file(portraitFile("a")), "picture c");

    // The three came over one connection, kept 10 seconds after each; the next one needs a new connection.
    clock.advance(11s);
    // The earlier requests were 5 seconds apart, within the 10 seconds for which an idle
    // connection is kept. The 11 seconds passed now are beyond it.
    add("d", "/pics/a.png");
    tick();
    const std::vector<std::string> log = requests(4);
    ASSERT_EQ(log.size(), 4u);
    // The connection number is the third field of the log format, after the URI and the status.
    const auto connection = [&log](size_t i) {
        std::istringstream fields(log[i]);
        std::string uri, status, number;
        fields >> uri >> status >> number;
        return number;
    };
    EXPECT_EQ(connection(0), connection(1));
    EXPECT_EQ(connection(1), connection(2));
    EXPECT_NE(connection(2), connection(3));
}

TEST_F(PortraitDownloadPeers, APictureIsRefreshedDailyWithItsFileTime)
{
    nginx.serve("pics/a.png", "picture a", pictureTime);
    QOR_START_PEER(nginx.peer());
    add("a", "/pics/a.png");
    tick();
    ASSERT_EQ(requests(1).size(), 1u);
    // A copy and not a pointer, since the refresh changes the stored record and the two states are
    // compared below.
    const qor::xml::tree downloaded = *storage->findRecord("a");

    // 23 hours after the attempt the picture is still fresh, so the tick sends nothing and the log
    // keeps its one line.
    clock.set_wall_time((startTime + 23 * 3600) * 1'000'000);
    tick();
    EXPECT_EQ(requests(1).size(), 1u);

    // One second past 24 hours the picture is due. The request is conditional, so the unchanged
    // picture is answered with 304 and no body.
    clock.set_wall_time((startTime + 24 * 3600 + 1) * 1'000'000);
    tick();
    const std::vector<std::string> log = requests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find(" 304 "), std::string::npos) << log[1];
    // The brackets of the log format enclose the date sent. It is the picture's own time, not the
    // time of the first download.
    EXPECT_NE(log[1].find("[" + text(qor::time::parts::from_unix_seconds(pictureTime).to_rfc1123_string()) + "]"),
              std::string::npos)
        << log[1];
    // Only the attempt is stamped.
    qor::xml::tree refreshed = *storage->findRecord("a");
    EXPECT_EQ(value(&refreshed, "portraitLastAttempt"), std::to_string(startTime + 24 * 3600 + 1));
    // With the stamp taken out of both, the full texts must be equal, which also covers the tags,
    // the order of the values and the file names.
    refreshed.children.erase_by_name("portraitLastAttempt");
    qor::xml::tree before = downloaded;
    before.children.erase_by_name("portraitLastAttempt");
    EXPECT_EQ(text(refreshed.to_string(true)), text(before.to_string(true)));
    EXPECT_EQ(qor::test::read_file(portraitFile("a")), "picture a");

    // Fresh again for a day.
    clock.advance(5s);
    // A 304 counts as a success: the day runs anew from the latest attempt, although the file's
    // time has not changed.
    tick();
    EXPECT_EQ(requests(2).size(), 2u);
}

TEST_F(PortraitDownloadPeers, AFailingAddressWaitsAndDoesNotBlockTheOthers)
{
    nginx.serve("pics/b.png", "picture b");
    QOR_START_PEER(nginx.peer());
    add("a", "/pics/missing.png");
    add("b", "/pics/b.png");
    tick();
    EXPECT_EQ(value(storage->findRecord("a"), "portraitLastAttempt"), std::to_string(startTime));
    EXPECT_EQ(value(storage->findRecord("a"), "portrait"), "");
    clock.advance(5s);
    // The failed record "a" comes first but is waiting, so this tick passes over it and reaches
    // "b".
    tick();
    EXPECT_EQ(qor::test::read_file(portraitFile("b")), "picture b");

    // Retries 10 minutes after the failure, then 20, then 40.
    // Besides b's one line.
    const auto missing = [this](int expected) {
        // Lines are matched from their first character and with the status, so just the refused
        // requests for this address count. The picture of "b" stays fresh throughout and adds no
        // second line.
        int count = 0;
        for (const std::string& line : requests(size_t(expected) + 1))
            count += line.find("/pics/missing.png 404") == 0;
        return count;
    };
    // In seconds after the first failure the ticks fall at 595, 600, 1195, 1800, 4195 and 4200.
    // Retries are due at 600, at 600 + 1200 = 1800 and at 1800 + 2400 = 4200, so each pair checks
    // a moment 5 seconds or more too early and then the exact one.
    const std::pair<std::chrono::seconds, int> steps[] = {{590s, 1}, {5s, 2},    {595s, 2},
                                                          {605s, 3}, {2395s, 3}, {5s, 4}};
    for (const auto& [span, expected] : steps) {
        clock.advance(span);
        tick();
        EXPECT_EQ(missing(expected), expected) << span.count();
    }
    // Served at last, it comes at its next turn.
    nginx.serve("pics/missing.png", "late");
    // The wait has doubled once more, to 80 minutes. Serving the file does not shorten it.
    clock.advance(4800s);
    tick();
    EXPECT_EQ(qor::test::read_file(portraitFile("a")), "late");
}

TEST_F(PortraitDownloadPeers, NamesFromOutsideStayInsideThePortraitFolder)
{
    nginx.serve("fallback.png", "fallback");
    QOR_START_PEER(nginx.peer());
    struct Row
    {
        const char* portrait;
        const char* portraitExt;
        const char* path;
        bool keepsName;
        const char* extension;
    };
    // A portrait name with a slash, a leading dot or two dots in a row is replaced by a generated
    // one, while single dots, dashes and underscores pass. An unusable extension is replaced by
    // the address's, if that is a picture's, else by jpg: "p.php" gives jpg, "p.JPEG" keeps its
    // capitals. The record's own good extension wins, so "PNG" holds against q.gif.
    const Row rows[] = {
        {"../../x", "", "/any/p.png", false, "png"},
        {"/etc/passwd", "", "/any/p.png", false, "png"},
        {"..hidden", "", "/any/p.png", false, "png"},
        {"a..b", "", "/any/p.png", false, "png"},
        {"", "", "/any/b/x.php/../../y", false, "jpg"},
        {"", "", "/any/p.%2e%2e%2f%2e%2e%2fevil", false, "jpg"},
        {"", "", "/any/p.php", false, "jpg"},
        {"", "", "/any/p.JPEG", false, "JPEG"},
        {"ok_name-1.v2", "PNG", "/any/q.gif", true, "PNG"},
        {"mine", "../png", "/any/q.gif", true, "gif"},
    };
    int index = 0;
    for (const Row& row : rows) {
        const std::string id = "r" + std::to_string(index++);
        add(id, row.path, {{"portrait", row.portrait}, {"portraitExt", row.portraitExt}});
        // The ten rows take 50 seconds together, so the earlier records are still fresh and each
        // tick fetches the row just added.
        clock.advance(5s);
        tick();
        const qor::xml::tree* record = storage->findRecord(qor::array_const_ref<char>(id.c_str()));
        // The downloaded pair tells what name the file was really written under, whatever the
        // record's own portrait says.
        EXPECT_EQ(value(record, "downloadedPortraitExt"), row.extension) << row.path;
        const std::string name = value(record, "downloadedPortrait");
        if (row.keepsName)
            EXPECT_EQ(name, row.portrait);
        else
            EXPECT_EQ(name.size(), 10u) << row.portrait;
        EXPECT_EQ(qor::test::read_file(data.folder / "qdimages" / (name + "." + row.extension)), "fallback")
            << row.path;
    }
    // Nothing was written anywhere else.
    std::set<std::string> outside;
    // The whole folder is searched, so a name that climbed out of qdimages within it would show up
    // in the set.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.folder.root()))
        if (entry.is_regular_file() && entry.path().parent_path() != data.folder / "qdimages")
            outside.insert(entry.path().filename().string());
    EXPECT_EQ(outside, (std::set<std::string>{"access.log", "settings.sxml"}));
}

TEST_F(PortraitDownloadPeers, AnOversizedPictureIsDroppedAndADeletedRecordStaysDeleted)
{
    // 6 << 20 is 6,291,456 bytes, more than the downloader accepts. The attempt is stamped, so the
    // address waits like a failing one, and no part of the file remains.
    nginx.serve("pics/big.png", qor::test::random_bytes(6u << 20, 7));
    nginx.serve("pics/a.png", "picture a");
    QOR_START_PEER(nginx.peer());
    add("big", "/pics/big.png");
    tick();
    EXPECT_EQ(value(storage->findRecord("big"), "portrait"), "");
    EXPECT_EQ(value(storage->findRecord("big"), "portraitLastAttempt"), std::to_string(startTime));
    EXPECT_TRUE(std::filesystem::is_empty(data.folder / "qdimages"));

    // The answer to a record removed meanwhile does not bring it back.
    ASSERT_TRUE(storage->removeRecord("big"));
    add("a", "/pics/a.png");
    // tick() cannot be used here: the record has to be removed between the start of the download
    // and its answer.
    storage->downloadPortraits();
    ASSERT_TRUE(storage->portraitDownloader().isBusy());
    ASSERT_TRUE(storage->removeRecord("a"));
    ASSERT_TRUE(qor::test::pump_until([this] { return !storage->portraitDownloader().isBusy(); }));
    clock.run_ready();
    // Both the records in memory and the settings element have to stay empty, or the record would
    // return with the next start.
    EXPECT_EQ(storage->size(), 0);
    EXPECT_TRUE(storage->itemsElement().children.empty());
}

// Only the attempt is stamped when nothing answers or the picture cannot be saved, and nobody is told; the user's own
// values hold against the download's, and its stamp against every other tag.
TEST_F(PortraitDownloadPeers, FailuresStampOnlyTheAttemptAndTheUsersValuesHold)
{
    nginx.serve("pics/a.png", "picture a");
    QOR_START_PEER(nginx.peer());
    int notified = 0;
    storage->addObserver([&notified] { ++notified; });
    const Softphone::Mergeable::Filter::AllAllowed all;
    qor::xml::tree record = item({{"id", "a"}}, {{"portraitUrl", url("/pics/a.png")}});
    Softphone::Mergeable::mergeValue(record, "portrait", "mine", Softphone::Mergeable::Source::gui(), all);
    // A stamp of 5 lies far in the past, so the record is due at once. It carries the user's
    // priority to show that the download's "system" stamp still replaces it.
    Softphone::Mergeable::mergeValue(record, "portraitLastAttempt", "5", Softphone::Mergeable::Source::gui(), all);
    ASSERT_TRUE(storage->applyRecord(record));
    tick();
    const qor::xml::tree* a = storage->findRecord("a");
    // The user's name holds and the file is saved under it, with the extension from the address.
    EXPECT_EQ(value(a, "portrait"), "mine");
    EXPECT_EQ(text(a->children.get("portrait").attributes.get("source").value), "gui");
    EXPECT_EQ(value(a, "portraitLastAttempt"), std::to_string(startTime));
    EXPECT_EQ(text(a->children.get("portraitLastAttempt").attributes.get("source").value), "system");
    EXPECT_EQ(qor::test::read_file(portraitFile("a")), "picture a");
    EXPECT_EQ(notified, 1);

    // Nothing listens at the address.
    clock.advance(5s);
    // The port was free a moment ago, so the connection fails before there is an HTTP status.
    ASSERT_TRUE(storage->applyRecord(item(
        {{"id", "down"}}, {{"portraitUrl", "http://127.0.0.1:" + std::to_string(qor::test::free_port()) + "/p.png"}})));
    tick();
    EXPECT_EQ(value(storage->findRecord("down"), "portraitLastAttempt"), std::to_string(startTime + 5));
    EXPECT_EQ(value(storage->findRecord("down"), "downloadedPortrait"), "");

    // The portrait folder cannot take the file.
    std::filesystem::remove_all(data.folder / "qdimages");
    // A plain file in the folder's place makes the saving fail although the download itself
    // succeeds.
    qor::test::write_file(data.folder / "qdimages", "not a folder");
    clock.advance(5s);
    add("unsaved", "/pics/a.png");
    tick();
    // Two steps of 5 seconds have passed. By now "a" is fresh and "down" is in its 10 minutes of
    // waiting, so the tick goes to the new record.
    EXPECT_EQ(value(storage->findRecord("unsaved"), "portraitLastAttempt"), std::to_string(startTime + 10));
    EXPECT_EQ(value(storage->findRecord("unsaved"), "downloadedPortrait"), "");
    EXPECT_EQ(notified, 1);
}
} // namespace
