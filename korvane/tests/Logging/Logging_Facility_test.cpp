#include "Logging/Logging_Facility.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

qor::incident::entry entryOf(const std::string& message, qor::incident::level level = qor::incident::level::info)
{
    qor::incident::entry e;
    e.time = 1'800'000'000'000'000;
    e.level = level;
    e.message.assign(qor::array_const_ref<char>(message.data(), int32_t(message.size())));
    return e;
}

// Every test starts with logging on, the in-memory log empty at its first maximum, and no sink, file or console.
class LoggingFacility : public ::testing::Test
{
protected:
    LoggingFacility() { reset(true); }
    ~LoggingFacility() override { reset(false); }

    static void reset(bool enabled)
    {
        Logging::setCustomSink({});
        Logging::setFileLogging(false, 0, {});
        Logging::setSettingsReady(false);
        Logging::setMaxLogSize(Logging::InMemoryLogHandler::initialMaxSize);
        Logging::inMemoryHandler()->clear();
        Logging::setEnabled(enabled);
    }
    static std::string memory() { return text(Logging::inMemoryHandler()->text()); }
    // The length of the in-memory line of an entry with a message of n bytes.
    static int32_t lineLength(int32_t n)
    {
        Logging::inMemoryHandler()->clear();
        Logging::dispatch(entryOf(std::string(size_t(n), 'x')));
        const int32_t length = int32_t(memory().size());
        Logging::inMemoryHandler()->clear();
        return length;
    }
};

class RecordingSink final : public Logging::Sink
{
public:
    void write(qor::array_const_ref<char> t) override
    {
        texts.push_back(text(t));
        memoryWhenCalled.push_back(text(Logging::inMemoryHandler()->text()));
        if (!file.empty())
            fileSizeWhenCalled.push_back(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0);
    }

    std::vector<std::string> texts;
    std::vector<std::string> memoryWhenCalled;
    std::filesystem::path file;
    std::vector<uintmax_t> fileSizeWhenCalled;
};

TEST_F(LoggingFacility, TheInMemoryLogKeepsFormattedLinesWithinItsBounds)
{
    std::string formatted;
    {
        qor::string t;
        entryOf("hello\n").format(t, false);
        formatted = text(qor::array_const_ref<char>(t).trim_right());
    }
    Logging::dispatch(entryOf("hello\n"));
    EXPECT_EQ(memory(), "~> " + formatted + "\n\n");

    struct Case
    {
        const char* name;
        bool enabled;
        qor::incident::level level;
        int32_t maxSize;
        int32_t messageSize;
        int32_t expectedSize;
    };
    const Case cases[] = {
        {"disabled logs nothing", false, qor::incident::level::info, 1048576, 10, 0},
        {"request-only entries never reach a handler", true, qor::incident::level::request_only, 1048576, 10, 0},
        {"an entry longer than the maximum is cut to it", true, qor::incident::level::info, 100, 500, 100},
        {"a debug entry is logged whole", true, qor::incident::level::debug, 1048576, 500, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.enabled);
        Logging::setMaxLogSize(c.maxSize);
        Logging::dispatch(entryOf(std::string(size_t(c.messageSize), 'y'), c.level));
        if (c.expectedSize >= 0)
            EXPECT_EQ(int32_t(memory().size()), c.expectedSize);
        else
            EXPECT_GT(int32_t(memory().size()), c.messageSize);
    }
}

TEST_F(LoggingFacility, AFullBufferDropsItsOldestBlockBeforeAppending)
{
    const int32_t overhead = lineLength(1) - 1;
    // Thirteen lines of 100 000 bytes: 1 300 000 buffered, under the trimming bound of 1 310 720.
    for (int i = 0; i < 13; ++i)
        Logging::dispatch(entryOf(std::string(size_t(100000 - overhead), char('a' + i))));
    const std::string before = memory();
    ASSERT_EQ(before.size(), 1300000u);
    Logging::dispatch(entryOf(std::string(size_t(20000 - overhead), 'z')));
    const std::string after = memory();
    ASSERT_EQ(after.size(), 1300000u - 262144u + 20000u);
    EXPECT_EQ(after.substr(0, 1037856), before.substr(262144));
    EXPECT_EQ(after.back(), '\n');
}

// Lines longer than a block, one after the other: each takes as many blocks as it needs, so that the text never
// outgrows the maximum and a block.
TEST_F(LoggingFacility, RepeatedLinesLongerThanABlockKeepTheMaximum)
{
    constexpr int32_t block = Logging::InMemoryLogHandler::trimBlock;
    const int32_t overhead = lineLength(1) - 1;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        Logging::dispatch(entryOf(std::string(size_t(300 * 1024 - overhead), char('a' + i % 26))));
        const std::string now = memory();
        ASSERT_LE(now.size(), size_t(Logging::InMemoryLogHandler::initialMaxSize + block));
        ASSERT_EQ(now.back(), '\n');
        ASSERT_EQ(now[now.size() - 3], char('a' + i % 26)) << "the newest line is kept whole";
    }
}

// The buffer is reused as a ring; what it shows must stay what the plain rule gives: cut the line to the maximum, drop
// the oldest blocks while the text and the line outgrow the maximum by more than one, append.
TEST_F(LoggingFacility, TheTextStaysInOrderAcrossManyTrimsClearsAndMaximums)
{
    constexpr int32_t block = Logging::InMemoryLogHandler::trimBlock;
    const auto lineOf = [](const qor::incident::entry& e) {
        qor::string t;
        e.format(t, false);
        return "~> " + text(qor::array_const_ref<char>(t).trim_right()) + "\n\n";
    };
    std::string expected;
    int32_t maximum = 300000;
    Logging::setMaxLogSize(maximum);
    uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        seed = seed * 1103515245u + 12345u;
        // Mostly lines within a block, some beyond one, one now and then longer than the maximum.
        const size_t size = i % 97 == 50 ? 400000 : i % 41 == 20 ? 280000 : 1000 + (seed >> 8) % 70000;
        const qor::incident::entry e = entryOf(std::string(size, char('a' + i % 26)) + std::to_string(i));
        Logging::dispatch(e);
        const std::string line = lineOf(e).substr(0, size_t(maximum));
        while (!expected.empty() && int64_t(maximum) + block < int64_t(line.size() + expected.size()))
            expected.erase(0, size_t(block));
        expected += line;
        if (i % 7 == 0) {
            ASSERT_EQ(memory(), expected);
        }
        if (i == 150) {
            Logging::inMemoryHandler()->clear();
            expected.clear();
        }
        if (i == 220 || i == 330) {
            maximum = i == 220 ? 120000 : 700000;
            Logging::setMaxLogSize(maximum);
        }
    }
    EXPECT_EQ(memory(), expected);
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(true)), expected);
    EXPECT_EQ(memory(), "");
}

TEST_F(LoggingFacility, HandlersRunInNameOrderAndTheSinkComesAndGoes)
{
    qor::test::temp_folder folder;
    const std::filesystem::path file = folder.root() / "application.log";
    Logging::setFileLogging(true, 1 << 20, file.c_str());
    Logging::setSettingsReady(true);
    const qor::shared_ptr<RecordingSink> sink = qor::make_shared<RecordingSink>();
    sink->file = file;
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));

    Logging::dispatch(entryOf("first"));
    ASSERT_EQ(sink->texts.size(), 1u);
    EXPECT_NE(sink->texts[0].find("first"), std::string::npos);
    // "Windows_to_file" before "custom_sink" before "in_memory".
    EXPECT_GT(sink->fileSizeWhenCalled[0], 0u);
    EXPECT_EQ(sink->memoryWhenCalled[0], "");
    EXPECT_NE(memory().find("first"), std::string::npos);

    Logging::setCustomSink({});
    Logging::setCustomSink({});
    Logging::dispatch(entryOf("second"));
    EXPECT_EQ(sink->texts.size(), 1u) << "the sink is gone";
    EXPECT_NE(memory().find("second"), std::string::npos) << "removing no sink changes nothing";

    // A sink installed after the last one went, then one in its place: only the current one hears each entry.
    const qor::shared_ptr<RecordingSink> again = qor::make_shared<RecordingSink>();
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(again));
    Logging::dispatch(entryOf("third"));
    const qor::shared_ptr<RecordingSink> replacing = qor::make_shared<RecordingSink>();
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(replacing));
    Logging::dispatch(entryOf("fourth"));
    ASSERT_EQ(again->texts.size(), 1u);
    EXPECT_NE(again->texts[0].find("third"), std::string::npos);
    ASSERT_EQ(replacing->texts.size(), 1u);
    EXPECT_NE(replacing->texts[0].find("fourth"), std::string::npos);
    EXPECT_EQ(sink->texts.size(), 1u);
}

TEST_F(LoggingFacility, TheLogFileFollowsTheSettingsAndStaysWithinItsSize)
{
    qor::test::temp_folder folder;
    const std::filesystem::path file = folder.root() / "application.log";
    Logging::setFileLogging(true, 1000, file.c_str());
    Logging::dispatch(entryOf("before the settings are ready"));
    EXPECT_FALSE(std::filesystem::exists(file));

    Logging::setSettingsReady(true);
    for (int i = 0; i < 50; ++i)
        Logging::dispatch(entryOf("an entry of the traffic log, " + std::to_string(i)));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_LE(std::filesystem::file_size(file), 1000u);
    EXPECT_LE(std::filesystem::file_size(file.string() + ".1"), 1000u);
    const std::string last = qor::test::read_file(file);
    EXPECT_EQ(last.rfind("~> ", 0), 0u);
    // Each entry ends in its own line break and one empty line, whatever white space its text ends with.
    EXPECT_EQ(last.find("\n\n\n"), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.size() - 4), "49\n\n");
    EXPECT_NE(last.find("an entry of the traffic log, 49"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    Logging::setFileLogging(false, 1000, file.c_str());
    const auto size = std::filesystem::file_size(file);
    Logging::dispatch(entryOf("traffic logging off"));
    EXPECT_EQ(std::filesystem::file_size(file), size);
}

TEST_F(LoggingFacility, EngineLinesGoToTheLogHookAsGeneralInfoEntries)
{
    qor_test::incident_recorder incidents;
    Logging::log("Cache saved 3 entries\n");
    const std::vector<qor_test::logged_entry> entries = incidents.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Cache saved 3 entries\n");
    EXPECT_EQ(entries[0].level, qor::incident::level::info);
    EXPECT_EQ(entries[0].domain, "GENERAL");
}
} // namespace
