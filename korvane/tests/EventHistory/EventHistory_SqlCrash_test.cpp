// The history database after its writer was killed at a random point: saves and upgrades either landed whole or
// not at all, and the next start opens the file without setting it aside.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestKill.h"
#include "EventHistory_TestStorage.h"
#include "qor_test_repository.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

namespace
{
using namespace Softphone::EventHistory;
using test::killedAfter;
using test::memoryFolder;
using test::say;
using test::userAt;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(qor::test::repository_root()) / "korvane/tests/data/eventhistory";

// The events load whole, in one query: two remote users, three attributes and an attachment each.
void expectWhole(SqlStorage& storage, const std::set<uint32_t>& ids, const std::string& round)
{
    if (ids.empty())
        return;
    EventFilter filter;
    for (uint32_t id : ids)
        filter.eventIds.push_back(id);
    EventQueryResult result;
    ASSERT_TRUE(storage.queryEvents(result, filter, {})) << round;
    ASSERT_EQ(result.entries.size(), int32_t(ids.size())) << round;
    for (const EventQueryEntry& entry : result.entries) {
        const Event& event = *entry.event;
        EXPECT_EQ(event.remoteUsers.size(), 2) << round << ": event " << event.eventId();
        EXPECT_EQ(event.attributes.size(), 3) << round << ": event " << event.eventId();
        EXPECT_EQ(event.attachments.size(), 1) << round << ": event " << event.eventId();
    }
}

// Two hundred seeded save rounds, a hundred each of a plain and an encrypted file, each killing a writer a few
// milliseconds into its saves (every round checks the saves it saw return, the last one all of them), and ten
// first opens of each older layout below.
TEST(HistoryDatabaseCrash, EverySaveThatReturnedIsThereWholeAfterAKill)
{
    std::mt19937 random(20261231);
    for (const char* key : {"", "crash key"}) {
        qor::test::temp_folder folder(memoryFolder());
        const fs::path file = folder / (*key ? "eventHistory.sdb" : "eventHistory.db");
        std::set<uint32_t> saved;
        constexpr int rounds = 100;
        for (int round = 0; round < rounds; ++round) {
            const std::string reported = killedAfter(int64_t(random() % 15000), [&](int out) {
                SqlStorage storage(test::pathOf(file), false, true, key);
                say(out, "ready");
                for (;;) {
                    EventPointer<Event> event = Event::create(EventType::message, userAt("sip:ann@example.com"));
                    event->addRemoteUser(userAt("sip:bob@example.com"));
                    event->attributes.setText("body", "hello");
                    event->attributes.setText("subject", "s");
                    event->attributes.set(qor::array_const_ref<char>("file"),
                                          Attribute{Attribute::attachmentFile, "f"});
                    event->attachments.push_back({});
                    event->attachments[0].attributes.setText("contentType", "text/plain");
                    Event::ensureStream(event);
                    if (storage.saveEvent(*event))
                        say(out, std::to_string(event->eventId()));
                }
            });
            std::set<uint32_t> now;
            for (size_t start = 0, end; (end = reported.find('\n', start)) != std::string::npos; start = end + 1)
                now.insert(uint32_t(std::stoul(reported.substr(start, end - start))));
            saved.insert(now.begin(), now.end());
            const std::string name = std::string(key) + " round " + std::to_string(round);
            {
                SqlStorage storage(test::pathOf(file), false, true, key);
                ASSERT_TRUE(storage.hasDatabase()) << name;
                expectWhole(storage, round + 1 == rounds ? saved : now, name);
            }
            EXPECT_FALSE(fs::exists(folder / ("eventHistoryBackup" + file.extension().string()))) << name;
            if (!*key) {
                EXPECT_EQ(test::Database(file).value("PRAGMA integrity_check"), "ok") << name;
            }
        }
        // The kill comes early on a loaded machine; the rounds must still have had saves to check.
        EXPECT_GT(saved.size(), size_t(rounds / 4)) << key << ": saves in the rounds";
    }
}

// Every older layout, killed during its first open at a random point: the next start brings the file up to
// date without setting it aside, the unread state computed once and whole.
TEST(HistoryDatabaseCrash, AnUpgradeKilledHalfWayLeavesALayoutTheNextStartUpgrades)
{
    std::mt19937 random(20261230);
    qor::test::temp_folder folder(memoryFolder());
    const std::set<std::string> current = test::freshLayout(folder / "fresh.db");
    struct Fixture
    {
        const char* name;
        // The unread sum the upgrade computes; empty where the layout has its flags already.
        const char* unread;
    };
    for (const Fixture fixture :
         {Fixture{"events_without_hidden", ""}, Fixture{"parties_without_id", ""}, Fixture{"no_stream_parties", ""},
          Fixture{"no_contact_source", ""}, Fixture{"events_without_unread", "2"}, Fixture{"oldest", "2"}}) {
        // Made once: a fixture's statements would each wait for the disk.
        const fs::path original = folder / (std::string(fixture.name) + ".db");
        ASSERT_TRUE(
            test::Database(original).exec(qor::test::read_file(kFixtures / (std::string(fixture.name) + ".sql"))));
        for (int round = 0; round < 10; ++round) {
            const std::string name = std::string(fixture.name) + " round " + std::to_string(round);
            const fs::path file = folder / "eventHistory.db";
            fs::copy_file(original, file, fs::copy_options::overwrite_existing);
            killedAfter(int64_t(random() % 6000), [&](int out) {
                say(out, "ready");
                SqlStorage storage(test::pathOf(file), false, true, {});
            });
            {
                SqlStorage storage(test::pathOf(file), false, true, {});
                EXPECT_TRUE(storage.hasDatabase()) << name;
            }
            EXPECT_FALSE(fs::exists(folder / "eventHistoryBackup.db")) << name;
            test::Database db(file);
            EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << name;
            EXPECT_EQ(db.upgradedLayout(), current) << name;
            if (*fixture.unread) {
                EXPECT_EQ(db.value("SELECT SUM(unreadCount) FROM Streams"), fixture.unread)
                    << name << ": the unread state is computed once, whole";
            }
        }
    }
}
} // namespace
