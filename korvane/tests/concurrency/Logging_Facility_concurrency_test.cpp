#include "Logging/Logging_Facility.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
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

// Checks each text it receives whole; any thread.
class CheckingSink final : public Logging::Sink
{
public:
    void write(qor::array_const_ref<char> t) override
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

// Eight threads log while the main thread does what the engine context does to the facility: it installs and removes
// the application's sink, switches logging, and publishes its settings as ready and then as gone.
TEST(LoggingFacilityConcurrency, ThreadsLogWhileTheContextComesAndGoes)
{
    constexpr int threads = 8;
    constexpr int entries = 10000;
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.path("application.log");
    Logging::setMaxLogSize(32 << 20);
    Logging::inMemoryHandler()->clear();
    Logging::setEnabled(true);

    std::atomic<int> running{threads};
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([t, &running] {
            for (int i = 0; i < entries; ++i) {
                qor::incident::entry e;
                e.time = 1'800'000'000'000'000;
                const std::string message = messageOf(t, i);
                e.message.assign(qor::array_const_ref<char>(message.data(), int32_t(message.size())));
                Logging::dispatch(e);
            }
            running.fetch_sub(1);
        });

    std::vector<qor::shared_ptr<CheckingSink>> sinks;
    for (int round = 0; running.load() > 0; ++round) {
        // The context's init and its destructor, as the handlers see them.
        Logging::setFileLogging(true, 1 << 16, qor::array_const_ref<char>(file.data(), int32_t(file.size())));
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
    const std::string memory = text(Logging::inMemoryHandler()->text(true));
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
}
} // namespace
