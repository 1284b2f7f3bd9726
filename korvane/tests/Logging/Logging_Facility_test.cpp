#include "Logging/Logging_Facility.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include "core/qor_utf8.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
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

// The entry as the sink receives it, and its line in memory.
std::string formatOf(const qor::incident::entry& e)
{
    qor::string t;
    e.format(t, false);
    return text(t);
}
std::string lineOf(const qor::incident::entry& e)
{
    qor::string t;
    e.format(t, false);
    return "~> " + text(qor::array_const_ref<char>(t).trim_right()) + "\n\n";
}

// The bytes a line adds to its message.
int32_t lineOverhead()
{
    return int32_t(lineOf(entryOf("x")).size()) - 1;
}

const std::string separator = "\n\n" + std::string(60, '-') + "\n\n";

// Whether the text is whole UTF-8 from its first byte to its last.
bool wholeCharacters(const std::string& t)
{
    for (size_t at = 0; at < t.size();) {
        const int32_t length = qor::utf8::sequence_length(
            qor::array_const_ref<char>(t.data() + at, int32_t(std::min<size_t>(t.size() - at, 4))));
        if (length == 0)
            return false;
        at += size_t(length);
    }
    return true;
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
        Logging::setFileLogging({});
        Logging::setSettingsReady(false);
        Logging::setMaxLogSize(Logging::InMemoryLogHandler::initialMaxSize);
        Logging::inMemoryHandler()->clear();
        Logging::setEnabled(enabled);
    }
    static std::string memory() { return text(Logging::inMemoryHandler()->text()); }
    // The text as a crash handler collects it, piece by piece without the section.
    static std::string visited()
    {
        std::string out;
        Logging::inMemoryHandler()->visitWithoutSection(
            [](const char* bytes, int32_t size, void* context) {
                static_cast<std::string*>(context)->append(bytes, size_t(size));
            },
            &out);
        return out;
    }
    // The length of the in-memory line of an entry with a message of n bytes.
    static int32_t lineLength(int32_t n)
    {
        Logging::inMemoryHandler()->clear();
        Logging::dispatch(entryOf(std::string(size_t(n), 'x')));
        const int32_t length = int32_t(memory().size());
        Logging::inMemoryHandler()->clear();
        return length;
    }
    // Lines of 'f' up to 100 000 bytes each, `length` bytes in all: 0, or more than a line's overhead.
    static void fill(int32_t length)
    {
        const int32_t overhead = lineOverhead();
        for (int32_t left = length; left > 0;) {
            const int32_t line = left > 100000 + overhead ? 100000 : left;
            Logging::dispatch(entryOf(std::string(size_t(line - overhead), 'f')));
            left -= line;
        }
    }
};

class RecordingSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> t) override
    {
        texts.push_back(text(t));
        memoryWhenCalled.push_back(text(Logging::inMemoryHandler()->text()));
        if (!folder.empty()) {
            uintmax_t size = 0;
            for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder))
                size += e.file_size();
            fileSizeWhenCalled.push_back(size);
        }
    }

    std::vector<std::string> texts;
    std::vector<std::string> memoryWhenCalled;
    // The folder of the traffic-log files, and the bytes in it when each entry arrived.
    std::filesystem::path folder;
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

// The text and the line against the maximum and one block: what stays, what is cut, and which maximum counts.
TEST_F(LoggingFacility, TheBufferKeepsTheMaximumAndOneBlockWhateverTheLine)
{
    constexpr int32_t block = Logging::InMemoryLogHandler::trimBlock;
    const int32_t overhead = lineLength(1) - 1;
    struct Case
    {
        const char* name;
        int32_t maxSize;
        int32_t bufferLength;
        int32_t lineLength;
        int32_t maxSizeAfter;
        // Bytes dropped from the oldest end, and the line's bytes kept.
        int32_t dropped;
        int32_t kept;
    };
    const Case cases[] = {
        {"the text and the line exactly at the threshold keep everything", 300000, 300000 + block - 1000, 1000, 300000,
         0, 1000},
        {"one byte more drops one block", 300000, 300000 + block - 1000, 1001, 300000, block, 1001},
        {"a line longer than the maximum is cut to it", 300000, 0, 305000, 300000, 0, 300000},
        {"a 300 KiB line into a full buffer drops two blocks", 1048576, 1048576 + block, 300 * 1024, 1048576, 2 * block,
         300 * 1024},
        {"a provisioned -1 keeps nothing", -1, 0, 1000, 0, 0, 0},
        {"a provisioned 0 keeps nothing", 0, 0, 1000, 0, 0, 0},
        {"2^31-1 counts as 256 MiB", INT32_MAX, 0, 1000, 256 << 20, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(true);
        Logging::setMaxLogSize(c.maxSize);
        EXPECT_EQ(Logging::inMemoryHandler()->maxSize(), c.maxSizeAfter);
        fill(c.bufferLength);
        const std::string before = memory();
        ASSERT_EQ(int32_t(before.size()), c.bufferLength);
        const qor::incident::entry e = entryOf(std::string(size_t(c.lineLength - overhead), 'n'));
        const std::string line = lineOf(e);
        ASSERT_EQ(int32_t(line.size()), c.lineLength);
        Logging::dispatch(e);
        const std::string after = memory();
        EXPECT_EQ(int32_t(after.size()), c.bufferLength - c.dropped + c.kept);
        EXPECT_TRUE(after == before.substr(size_t(c.dropped)) + line.substr(0, size_t(c.kept)));
    }
}

// A cut that falls inside a character moves on past it: the block's, so that the text starts with a character, and
// the line's, so that it ends with one. Each of a 3-byte character's bytes meets the cut once.
TEST_F(LoggingFacility, CutsMoveOnToTheNextCharacter)
{
    constexpr int32_t block = Logging::InMemoryLogHandler::trimBlock;
    const std::string euro = "\xE2\x82\xAC";
    const auto characters = [&euro](size_t pad, size_t count) {
        std::string message(pad, 'a');
        for (size_t i = 0; i < count; ++i)
            message += euro;
        return message;
    };
    std::set<int32_t> lineMoves;
    std::set<int32_t> blockMoves;
    for (size_t pad = 0; pad < 3; ++pad) {
        SCOPED_TRACE(pad);
        // The line: 1000 bytes kept at most, of a line of 1200 bytes of characters.
        reset(true);
        Logging::setMaxLogSize(1000);
        const qor::incident::entry e = entryOf(characters(pad, 400));
        Logging::dispatch(e);
        const std::string cut = memory();
        ASSERT_GE(cut.size(), 1000u);
        lineMoves.insert(int32_t(cut.size()) - 1000);
        EXPECT_EQ(cut, lineOf(e).substr(0, cut.size()));
        EXPECT_TRUE(wholeCharacters(cut));

        // The block: the first line holds its end, and a last line goes one byte over the threshold.
        reset(true);
        Logging::setMaxLogSize(300000);
        Logging::dispatch(entryOf(characters(pad, 90000)));
        const int32_t first = int32_t(memory().size());
        fill(300000 + block - 1000 - first);
        const std::string before = memory();
        const qor::incident::entry last = entryOf(std::string(size_t(1001 - lineOverhead()), 'n'));
        Logging::dispatch(last);
        const std::string after = memory();
        const int32_t dropped = int32_t(before.size() + lineOf(last).size() - after.size());
        blockMoves.insert(dropped - block);
        EXPECT_EQ(after, before.substr(size_t(dropped)) + lineOf(last));
        EXPECT_TRUE(wholeCharacters(after));
    }
    EXPECT_EQ(lineMoves, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(blockMoves, (std::set<int32_t>{0, 1, 2}));
}

// `text` copies, with the context's report in front when asked; `take` empties; the report's own entry, logged while
// it is made, does not follow it in that text.
TEST_F(LoggingFacility, TextTakeAndTheDeviceReport)
{
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(false)), "");
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(true)), separator) << "without a context the report is empty";

    const int context = 0;
    const int older = 0;
    Logging::setDeviceReport(&context, [] {
        Logging::dispatch(entryOf("Device info"));
        return qor::string("the report");
    });
    Logging::inMemoryHandler()->clear();
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(true)), "the report" + separator);
    EXPECT_NE(memory().find("Device info"), std::string::npos) << "the report's entry is in the log";

    Logging::inMemoryHandler()->clear();
    const qor::incident::entry e = entryOf("one line");
    Logging::dispatch(e);
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(false)), lineOf(e));
    EXPECT_EQ(text(Logging::inMemoryHandler()->take()), lineOf(e));
    EXPECT_EQ(text(Logging::inMemoryHandler()->take()), "");

    Logging::setDeviceReport(&older, {});
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(true)).substr(0, 10), "the report") << "another owner's leaving";
    Logging::setDeviceReport(&context, {});
    EXPECT_EQ(text(Logging::inMemoryHandler()->text(true)).substr(0, separator.size()), separator);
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
            ASSERT_EQ(visited(), expected);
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
    EXPECT_EQ(text(Logging::inMemoryHandler()->take()), expected);
    EXPECT_EQ(memory(), "");
    EXPECT_EQ(visited(), "");
}

TEST_F(LoggingFacility, HandlersRunInNameOrderAndTheSinkComesAndGoes)
{
    qor::test::temp_folder folder;
    Logging::FileLogging files;
    files.on = true;
    files.maxSize = 1 << 20;
    files.folder = folder.root().c_str();
    Logging::setFileLogging(std::move(files));
    Logging::setSettingsReady(true);
    const qor::shared_ptr<RecordingSink> sink = qor::make_shared<RecordingSink>();
    sink->folder = folder.root();
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));

    Logging::dispatch(entryOf("first"));
    ASSERT_EQ(sink->texts.size(), 1u);
    EXPECT_EQ(sink->texts[0], formatOf(entryOf("first"))) << "the entry as it formats";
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
