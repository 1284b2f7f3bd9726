// The push notification reporter's queue over a scripted send: one send at a time, oldest first, the file holding
// the queue after every change, the file of the last run taken up, safe file names, and a queue file that a crash
// during its write leaves whole.
#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Softphone::PushNotificationReporter::Agent;

std::string text(qor::array_const_ref<char> view)
{
    return std::string(view.data(), size_t(view.size()));
}

qor::filesystem2::path pathOf(const std::filesystem::path& folder)
{
    qor::filesystem2::path path;
    const std::string native = folder.string();
    path.parse_utf8(qor::array_const_ref<char>(native.data(), int32_t(native.size())));
    return path;
}

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keeps each send's completion; refuses as many sends as the test asks.
class ScriptedReporter final : public Agent
{
public:
    ScriptedReporter(const std::string& id, const std::filesystem::path& folder)
        : Agent(qor::array_const_ref<char>(id.data(), int32_t(id.size())), pathOf(folder))
    {
    }

    // The oldest entry's "n" of each started send.
    std::vector<std::string> sent;
    int refusals = 0;
    SendCompletion pending;

    void finish(bool ok)
    {
        SendCompletion done = std::move(pending);
        pending = {};
        done(ok);
    }

private:
    bool sendHead(SendCompletion done) override
    {
        if (refusals > 0) {
            --refusals;
            return false;
        }
        EXPECT_FALSE(pending) << "one send at a time";
        sent.push_back(text(queue()[0].get_dict().get("n").get_string()));
        pending = std::move(done);
        return true;
    }
};

qor::json::dict summary(const char* n)
{
    qor::json::dict entry;
    entry["n"] = n;
    return entry;
}

struct Reporter : ::testing::Test
{
    std::string file(const char* id = "a1") const { return fileText(folder.root() / (std::string(id) + ".notifdata")); }

    qor::test::temp_folder folder;
};

TEST_F(Reporter, SummariesAreSentOneAtATimeOldestFirstAndTheFileFollowsTheQueue)
{
    ScriptedReporter reporter("a1", folder.root());
    reporter.report(summary("1"));
    reporter.report(summary("2"));
    EXPECT_EQ(reporter.sent, std::vector<std::string>{"1"}) << "the second waits for the first";
    EXPECT_EQ(file(), R"([{"n":"1"},{"n":"2"}])");
    reporter.finish(false);
    EXPECT_EQ(file(), R"([{"n":"2"}])") << "a failed send leaves the queue too";
    EXPECT_EQ(reporter.sent, (std::vector<std::string>{"1", "2"}));
    reporter.finish(true);
    EXPECT_EQ(file(), "[]");
}

TEST_F(Reporter, ANewReporterTakesUpTheQueueOfTheLastRun)
{
    {
        ScriptedReporter last("a1", folder.root());
        last.refusals = 2;
        last.report(summary("1"));
        last.report(summary("2"));
    }
    ScriptedReporter next("a1", folder.root());
    next.resume();
    EXPECT_EQ(next.sent, std::vector<std::string>{"1"});
    next.finish(true);
    EXPECT_EQ(next.sent, (std::vector<std::string>{"1", "2"}));
    next.finish(true);
    EXPECT_EQ(file(), "[]");

    // A file that is not an array counts as an empty queue.
    for (const char* stored : {R"({"n":"1"})", "[{\"n\":", ""}) {
        SCOPED_TRACE(stored);
        std::ofstream(folder.root() / "b1.notifdata") << stored;
        ScriptedReporter other("b1", folder.root());
        other.resume();
        EXPECT_TRUE(other.sent.empty());
        EXPECT_TRUE(other.queue().empty());
    }
}

TEST_F(Reporter, ASendThatCouldNotStartHoldsNothingBack)
{
    ScriptedReporter reporter("a1", folder.root());
    reporter.refusals = 1;
    reporter.report(summary("1"));
    EXPECT_TRUE(reporter.sent.empty());
    reporter.report(summary("2"));
    EXPECT_EQ(reporter.sent, std::vector<std::string>{"1"}) << "the refused head goes with the next summary";
    reporter.finish(true);
    reporter.finish(true);
    EXPECT_EQ(reporter.sent, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(reporter.queue().empty());
}

TEST_F(Reporter, QueueFilesAreNamedInsideTheFolderWhateverTheAccountId)
{
    struct Case
    {
        const char* id;
        const char* name;
    };
    const Case cases[] = {
        {"a1", "a1.notifdata"},
        {"Acc_2-x.y", "Acc_2-x.y.notifdata"},
        {"../x", "%2E.%2Fx.notifdata"},
        {".hidden", "%2Ehidden.notifdata"},
        {"a/b", "a%2Fb.notifdata"},
        {"50%", "50%25.notifdata"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9.notifdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text(Agent::queueFileName(c.id)), c.name);
    }
    const std::filesystem::path inner = folder.root() / "Data";
    std::filesystem::create_directory(inner);
    ScriptedReporter outside("../x", inner);
    outside.report(summary("1"));
    EXPECT_TRUE(std::filesystem::exists(inner / "%2E.%2Fx.notifdata"));
    EXPECT_FALSE(std::filesystem::exists(folder.root() / "x.notifdata"));
}

TEST_F(Reporter, AKilledWriteLeavesTheOldQueueOrTheNewOne)
{
    std::mt19937 random(20270101);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int entries = int(random() % 8) + 1;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScriptedReporter writer("k1", folder.root());
            writer.refusals = 1 << 30;
            for (int i = 0;; ++i)
                writer.report(summary(std::to_string(i % entries).c_str()));
        }
        ::usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string stored = file("k1");
        if (stored.empty())
            continue;
        qor::json::array parsed;
        EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(stored.data(), int32_t(stored.size()))))
            << stored.substr(0, 80);
        std::filesystem::remove(folder.root() / "k1.notifdata");
    }
}
} // namespace
