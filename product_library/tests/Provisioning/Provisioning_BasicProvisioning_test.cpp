// The basic provisioning of this platform: it starts nothing and lets its completion go uncalled.
#include "Provisioning/Provisioning_BasicProvisioning.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
TEST(BasicProvisioning, StartAnswersFalseAndDestroysTheCompletionWithoutCallingIt)
{
    Softphone::Provisioning::BasicProvisioning provisioning;
    const auto held = std::make_shared<int>(0);
    int calls = 0;
    EXPECT_FALSE(provisioning.start({}, [held, &calls](bool) { ++calls; }));
    EXPECT_EQ(held.use_count(), 1) << "the completion is gone";
    EXPECT_EQ(calls, 0);
}
} // namespace
