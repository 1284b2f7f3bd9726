#include "core/qor_pipe.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(Pipe, TheProducerRunsTheConsumerWhichDrainsUntilFinished)
{
    qor::pipe<int> p;
    // Without a consumer a notification does nothing.
    p.push(1);
    p.notify();
    std::vector<int> seen;
    bool done = false;
    p.set_consumer([&] {
        while (!p.empty())
            seen.push_back(p.take());
        done = p.finished();
    });
    p.push(2);
    p.notify();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(done);
    // Finishing is told the same way, also with nothing new to take.
    p.set_finished(true);
    p.notify();
    EXPECT_TRUE(done);
    EXPECT_TRUE(p.empty());
}
} // namespace
