// The history database after its writer was killed at a random point: saves and upgrades either landed whole or
// not at all, and the next start opens the file without setting it aside.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"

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
using test::userAt;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QOR_TEST_REPOSITORY_ROOT) / "korvane/tests/data/eventhistory";

// Runs the work in a child that is killed after the delay; what it reports through the pipe comes back.
std::string killedAfter(int64_t microseconds, const std::function<void(int)>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        work(channel[1]);
        _exit(0);
    }
    close(channel[1]);
    timespec pause{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    std::string reported;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reported;
}

void reopenAndCheck(const fs::path& file, const char* key, const std::set<std::string>& saved, int round)
{
    {
        SqlStorage storage(test::pathOf(file), false, true, key);
        ASSERT_TRUE(storage.hasDatabase()) << round;
        for (const std::string& id : saved) {
            EventFilter filter;
            filter.eventIds.push_back(uint32_t(std::stoul(id)));
            EventQueryResult result;
            ASSERT_TRUE(storage.queryEvents(result, filter, {})) << round;
            ASSERT_EQ(result.entries.size(), 1) << round << ": event " << id;
            const Event& event = *result.entries[0].event;
            EXPECT_EQ(event.remoteUsers.size(), 2) << round;
            EXPECT_EQ(event.attributes.size(), 3) << round;
            EXPECT_EQ(event.attachments.size(), 1) << round;
        }
    }
    EXPECT_FALSE(fs::exists(file.parent_path() / ("eventHistoryBackup" + file.extension().string()))) << round;
}

TEST(HistoryDatabaseCrash, EverySaveThatReturnedIsThereWholeAfterAKill)
{
    std::mt19937 random(20261231);
    for (const char* key : {"", "crash key"}) {
        qor::test::temp_folder folder;
        const fs::path file = folder / (*key ? "eventHistory.sdb" : "eventHistory.db");
        std::set<std::string> saved;
        for (int round = 0; round < 12; ++round) {
            const std::string reported = killedAfter(int64_t(20000 + random() % 200000), [&](int out) {
                SqlStorage storage(test::pathOf(file), false, true, key);
                for (int i = 0;; ++i) {
                    EventPointer<Event> event = Event::create(EventType::message, userAt("sip:ann@example.com"));
                    event->addRemoteUser(userAt("sip:bob@example.com"));
                    event->attributes.setText("body", "hello");
                    event->attributes.setText("subject", "s");
                    event->attributes.set(qor::array_const_ref<char>("file"),
                                          Attribute{Attribute::attachmentFile, "f"});
                    event->attachments.push_back({});
                    event->attachments[0].attributes.setText("contentType", "text/plain");
                    Event::ensureStream(event);
                    if (storage.saveEvent(*event)) {
                        const std::string line = std::to_string(event->eventId()) + "\n";
                        if (write(out, line.data(), line.size()) < 0)
                            return;
                    }
                }
            });
            for (size_t start = 0, end; (end = reported.find('\n', start)) != std::string::npos; start = end + 1)
                saved.insert(reported.substr(start, end - start));
            reopenAndCheck(file, key, saved, round);
        }
        EXPECT_FALSE(saved.empty()) << key;
    }
}

TEST(HistoryDatabaseCrash, AnUpgradeKilledHalfWayLeavesALayoutTheNextStartUpgrades)
{
    std::mt19937 random(20261230);
    for (const char* fixture : {"parties_without_id", "events_without_unread", "oldest"}) {
        for (int round = 0; round < 6; ++round) {
            qor::test::temp_folder folder;
            const fs::path file = folder / "eventHistory.db";
            ASSERT_TRUE(test::Database(file).exec(qor::test::read_file(kFixtures / (std::string(fixture) + ".sql"))));
            killedAfter(int64_t(random() % 30000),
                        [&](int) { SqlStorage storage(test::pathOf(file), false, true, {}); });
            {
                SqlStorage storage(test::pathOf(file), false, true, {});
                EXPECT_TRUE(storage.hasDatabase());
            }
            EXPECT_FALSE(fs::exists(folder / "eventHistoryBackup.db")) << fixture << " " << round;
            test::Database db(file);
            const std::string check = db.value("PRAGMA integrity_check");
            const std::string unread = db.value("SELECT SUM(unreadCount) FROM Streams");
            EXPECT_EQ(check, "ok") << fixture << " " << round;
            if (std::string(fixture) != "parties_without_id") {
                EXPECT_EQ(unread, "2") << fixture << " " << round << ": the unread state is computed once, whole";
            }
        }
    }
}
} // namespace
