// What an incident statement allocates, counted by the allocation program.
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"

#include "qor_allocation_counter.h"

#include <gtest/gtest.h>

namespace
{
using qor::incident::filter_input;
using qor::incident::level;

// Wants entries of level error and above, queued, and counts those that reach it.
class errors_only final : public qor::incident::consumer
{
public:
    errors_only()
        : consumer(qor::incident::make_filter([](const filter_input& input) {
              return input.level >= level::error ? qor::incident::wanted_queued : qor::incident::not_wanted;
          }))
    {
    }
    void consume(const qor::shared_ptr<const qor::incident::entry>&) override { ++consumed; }
    int consumed = 0;
};

// The allocations of one statement with a message and attributes, as callers write them.
int allocations_of_statement(level value)
{
    // The message and attributes are added only when the log has an entry, so an unwanted
    // statement skips that work.
    return qor::test::allocation_counter::allocations_of([value] {
        if (qor::incident::hidden::log log = qor::incident::log_at_level(value, QOR_LOCATION, "call-1"); log.entry)
            log.message("q::f\nSomething happened.").attribute("Count", int32_t(3)).attribute("Path", "/tmp/x");
    });
}

TEST(IncidentAllocation, AnUnwantedStatementAllocatesNothing)
{
    // This runs before any consumer is built here, so even an error has no taker.
    EXPECT_EQ(allocations_of_statement(level::error), 0) << "no consumer";
    // Declared before the consumer, the loop is destroyed after it.
    qor::message_loop loop;
    errors_only consumer;
    for (level value : {level::request_only, level::debug, level::info, level::warning})
        EXPECT_EQ(allocations_of_statement(value), 0) << int32_t(value);
    // A wanted statement must allocate; otherwise the zeros above could come from a counter that
    // never counts.
    EXPECT_GT(allocations_of_statement(level::error), 0);
    // Delivery is queued, so the loop is drained before the count is read. One entry is expected,
    // as the first error statement came before the consumer existed.
    while (qor::message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(consumer.consumed, 1);
}
} // namespace
