/*
 * Lets eight threads log numbered entries at the same time and collects on the loop what is
 * delivered. The test then checks that the numbers of each thread only rise, and that delivered
 * entries plus those reported as skipped add up to all that were logged. The skip counts arrive as
 * warnings whose attributes map a place in the source to a number.
 */
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "qor_test_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::incident::entry;
using qor::incident::filter_input;

constexpr int producers = 8;
constexpr int entries_per_producer = 2000;
// Generous: the sanitized test programs share the machine.
constexpr int32_t patience_ms = 60000;

class collector final : public qor::incident::consumer
{
public:
    // Every entry is wanted, whatever its level: the debug entries of the producers as well as the
    // warnings with the skip counts.
    collector() : consumer(qor::incident::make_filter([](const filter_input&) { return qor::incident::wanted_queued; }))
    {
    }
    void consume(const qor::shared_ptr<const entry>& e) override { received.push_back(e); }
    std::vector<qor::shared_ptr<const entry>> received;
};

std::string text_of(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

void produce(int producer, qor::test::gate& start)
{
    // The gate holds the producers until all threads exist, so that their entries really compete.
    start.wait();
    for (int i = 0; i < entries_per_producer; ++i)
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("produced").attribute("Producer", int32_t(producer)).attribute("Sequence", int32_t(i));
}

// Entries the backlog rule skipped are counted, not delivered; whatever arrives keeps each thread's order.
TEST(IncidentConcurrency, EntriesOfEachThreadArriveInTheirOrder)
{
    qor::message_loop loop;
    collector c;
    qor::test::gate start;
    int finished = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([p, &start, &finished, context = qor::message_loop::dispatcher()] {
            produce(p, start);
            // Counted on the loop's thread, so that the loop wakes for the count that its wait checks.
            qor::test::run_on_loop(context, [&finished] { ++finished; });
        });
    start.open();
    const bool produced = qor::message_loop::run_until([&] { return finished == producers; }, patience_ms);
    // The threads are joined before the assertion, because leaving the test with a joinable
    // std::thread would end the process.
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(produced);
    // A summary still pending leaves with the next entry queued.
    if (qor::incident::hidden::log last = qor::incident::log_info(QOR_LOCATION); last.entry)
        last.message("last");
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return !c.received.empty() && c.received.back()->message == "last"; }, patience_ms));

    std::map<std::string, int> skipped;
    int delivered = 0;
    std::vector<int> next(producers, 0);
    for (const auto& e : c.received) {
        if (e->message == "produced") {
            const int producer = std::stoi(text_of(e->attributes.get("Producer").value));
            const int sequence = std::stoi(text_of(e->attributes.get("Sequence").value));
            // Gaps are allowed, steps back are not: after sequence 4 the next expected is 5, a 9
            // passes and raises it to 10, and a 7 after that fails.
            ASSERT_GE(sequence, next[size_t(producer)]) << producer;
            next[size_t(producer)] = sequence + 1;
            ++delivered;
        } else if (e->level == qor::incident::level::warning) {
            // Each attribute of a warning is read as one origin with its count, and several
            // summaries for the same origin add up.
            for (const qor::small_string_map_entry& a : e->attributes)
                skipped[text_of(a.key)] += std::stoi(text_of(a.value));
        }
    }
    int skipped_total = 0;
    for (const auto& [origin, count] : skipped) {
        // Searching backwards from position 0 can match only there, so this is a test for the
        // prefix.
        EXPECT_EQ(origin.rfind("qor_incident_concurrency_test.cpp:", 0), 0u) << origin;
        skipped_total += count;
    }
    // The sum must be 16000: if 15000 entries were delivered, the summaries have to own up to
    // exactly 1000.
    EXPECT_EQ(delivered + skipped_total, producers * entries_per_producer);
    EXPECT_GT(delivered, 0);
}
} // namespace
