#include "Logging/Logging_Facility.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

// A message that names its thread and number and ends in a mark, so that a torn entry shows.
std::string messageOf(int thread, int i)
{
    return "thread " + std::to_string(thread) + " entry " + std::to_string(i) + " " + std::string(40, 'x') + "|end";
}

// Threads that each dispatch their entries, counting `running` down when done.
std::vector<std::thread> startLoggers(int threads, int entries, std::atomic<int>& running)
{
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([t, entries, &running] {
            for (int i = 0; i < entries; ++i) {
                qor::incident::entry e;
                e.time = 1'800'000'000'000'000;
                const std::string message = messageOf(t, i);
                e.message.assign(qor::array_const_ref<char>(message.data(), int32_t(message.size())));
                Logging::dispatch(e);
            }
            running.fetch_sub(1);
        });
    return loggers;
}

// Traffic logging on into the folder, with the limit.
Logging::FileLogging trafficLogIn(const qor::test::temp_folder& folder, int32_t maxSize)
{
    Logging::FileLogging files;
    files.on = true;
    files.maxSize = maxSize;
    files.folder = folder.root().c_str();
    return files;
}

// Checks each text it receives whole; any thread.
class CheckingSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> t) override
    {
        const std::string received = text(t);
        const size_t start = received.find("thread ");
        if (start == std::string::npos || received.find("|end", start) == std::string::npos)
            torn.fetch_add(1);
        count.fetch_add(1);
    }

    std::atomic<int> torn{0};
    std::atomic<int> count{0};
};

// What a text read while threads log must be: whole lines of one message each, ending the text, but for a first one
// that a block's trim cut; the failures found, empty when none.
std::string wholeLinesOf(const std::string& t)
{
    if (t.empty())
        return "";
    size_t at = 0;
    if (t.compare(0, 3, "~> ") != 0) {
        const size_t boundary = t.find("\n\n~> ");
        if (boundary == std::string::npos)
            return t.size() > 300 ? "a text of one cut line" : "";
        at = boundary + 2;
    }
    if (t.compare(t.size() - 2, 2, "\n\n") != 0)
        return "a half line at the end";
    while (at < t.size()) {
        const size_t next = t.find("\n\n", at);
        const std::string line = t.substr(at, next - at);
        if (line.compare(0, 3, "~> ") != 0 || line.find("thread ") != line.rfind("thread ") || line.size() < 4 ||
            line.compare(line.size() - 4, 4, "|end") != 0)
            return "a torn line at " + std::to_string(at) + ": " + line;
        at = next + 2;
    }
    return "";
}

// Eight threads log while the main thread reads, takes and clears the in-memory text, small enough to be trimmed
// often: no text read holds half a line.
TEST(LoggingFacilityConcurrency, TextTakeAndClearSeeOnlyWholeLines)
{
    constexpr int threads = 8;
    constexpr int entries = 100000;
    Logging::setMaxLogSize(Logging::InMemoryLogHandler::initialMaxSize);
    Logging::inMemoryHandler()->clear();
    Logging::setEnabled(true);

    std::atomic<int> running{threads};
    std::vector<std::thread> loggers = startLoggers(threads, entries, running);

    const std::string separator = "\n\n" + std::string(60, '-') + "\n\n";
    int reads = 0;
    for (int round = 0; running.load() > 0; ++round) {
        const qor::shared_ptr<Logging::InMemoryLogHandler> handler = Logging::inMemoryHandler();
        std::string read;
        switch (round % 4) {
        case 0:
            read = text(handler->text(false));
            break;
        case 1: {
            read = text(handler->text(true));
            ASSERT_EQ(read.compare(0, separator.size(), separator), 0) << "no context, no report";
            read.erase(0, separator.size());
            break;
        }
        case 2:
            read = text(handler->take());
            break;
        default:
            handler->clear();
            continue;
        }
        const std::string failure = wholeLinesOf(read);
        ASSERT_EQ(failure, "") << "read " << round;
        reads += read.empty() ? 0 : 1;
    }
    for (std::thread& t : loggers)
        t.join();
    EXPECT_EQ(wholeLinesOf(text(Logging::inMemoryHandler()->take())), "");
    EXPECT_GT(reads, 0);
    Logging::setEnabled(false);
}

// Eight threads log while the main thread does what the engine context does to the facility: it installs and removes
// the application's sink, switches logging, and publishes its settings as ready and then as gone.
TEST(LoggingFacilityConcurrency, ThreadsLogWhileTheContextComesAndGoes)
{
    constexpr int threads = 8;
    constexpr int entries = 10000;
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const Logging::FileLogging files = trafficLogIn(folder, 1 << 16);
    Logging::setMaxLogSize(32 << 20);
    Logging::inMemoryHandler()->clear();
    Logging::setEnabled(true);

    std::atomic<int> running{threads};
    std::vector<std::thread> loggers = startLoggers(threads, entries, running);

    std::vector<qor::shared_ptr<CheckingSink>> sinks;
    for (int round = 0; running.load() > 0; ++round) {
        // The context's init and its destructor, as the handlers see them.
        Logging::setFileLogging(files);
        Logging::setSettingsReady(true);
        sinks.push_back(qor::make_shared<CheckingSink>());
        Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sinks.back()));
        Logging::setEnabled(round % 3 != 0);
        std::this_thread::yield();
        Logging::setSettingsReady(false);
        Logging::setCustomSink({});
        Logging::setEnabled(true);
    }
    for (std::thread& t : loggers)
        t.join();

    for (const qor::shared_ptr<CheckingSink>& sink : sinks)
        EXPECT_EQ(sink->torn.load(), 0);
    // Every line in memory is whole: its blocks start with "~> " and carry one message each.
    const std::string memory = text(Logging::inMemoryHandler()->take());
    size_t blocks = 0;
    for (size_t at = 0; at < memory.size();) {
        ASSERT_EQ(memory.compare(at, 3, "~> "), 0) << "at " << at;
        const size_t next = memory.find("\n\n~> ", at);
        const std::string block = memory.substr(at, next == std::string::npos ? std::string::npos : next + 2 - at);
        EXPECT_NE(block.find("|end"), std::string::npos);
        EXPECT_EQ(block.find("thread "), block.rfind("thread ")) << "one message per block";
        ++blocks;
        at = next == std::string::npos ? memory.size() : next + 2;
    }
    EXPECT_GT(blocks, 0u);
    Logging::setEnabled(false);
    Logging::setMaxLogSize(Logging::InMemoryLogHandler::initialMaxSize);
    Logging::setFileLogging({});
}

// Eight threads log into the traffic-log files while the main thread switches traffic logging off and on and deletes
// the current file: every file holds its header and then whole entries only.
TEST(LoggingFacilityConcurrency, TrafficLogFilesStayWholeWhileTheSwitchTogglesAndFilesGo)
{
    constexpr int threads = 8;
    constexpr int entries = 3000;
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    Logging::FileLogging files = trafficLogIn(folder, 1 << 15);
    files.deviceInfo = "device: test\n";
    Logging::setFileLogging(files);
    Logging::setSettingsReady(true);
    Logging::setEnabled(true);

    std::atomic<int> running{threads};
    std::vector<std::thread> loggers = startLoggers(threads, entries, running);
    for (int round = 0; running.load() > 0; ++round) {
        files.on = round % 2 != 0;
        Logging::setFileLogging(files);
        if (round % 10 == 5) {
            // The newest file is the current one.
            std::error_code ignored;
            std::filesystem::path newest;
            std::filesystem::file_time_type newestTime{};
            for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder.root()))
                if (newest.empty() || e.last_write_time(ignored) > newestTime) {
                    newest = e.path();
                    newestTime = e.last_write_time(ignored);
                }
            if (!newest.empty())
                std::filesystem::remove(newest, ignored);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : loggers)
        t.join();
    Logging::setEnabled(false);
    Logging::setSettingsReady(false);
    Logging::setFileLogging({});

    const std::string separator = "\n\n" + std::string(60, '-') + "\n\n";
    size_t paragraphs = 0;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder.root())) {
        SCOPED_TRACE(e.path().string());
        const std::string content = qor::test::read_file(e.path());
        // The device block, the folders' entry and a separator, then the paragraphs.
        ASSERT_EQ(content.rfind(separator + "device: test\n" + separator, 0), 0u);
        const size_t header = content.find(separator, content.find("Device non-context info"));
        ASSERT_NE(header, std::string::npos);
        for (size_t at = header + separator.size(); at < content.size();) {
            ASSERT_EQ(content.compare(at, 3, "~> "), 0) << "at " << at;
            const size_t end = content.find("|end\n\n", at);
            ASSERT_NE(end, std::string::npos) << "a torn paragraph at " << at;
            const std::string paragraph = content.substr(at, end - at);
            EXPECT_EQ(paragraph.find("thread "), paragraph.rfind("thread ")) << "one message per paragraph";
            at = end + 6;
            ++paragraphs;
        }
    }
    EXPECT_GT(paragraphs, 0u);
}
} // namespace
