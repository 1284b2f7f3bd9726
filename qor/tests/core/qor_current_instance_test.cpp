#include "core/qor_current_instance.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct Service
{
    Service() { qor::current_instance<Service>::take(this); }
    ~Service() { qor::current_instance<Service>::leave(this); }
};
struct Other
{};
} // namespace

// A newer object takes over; the older one's end leaves it current, and the newer one's end leaves none.
TEST(CurrentInstance, TheLatestLivingObjectIsCurrentUntilItGoes)
{
    EXPECT_EQ(qor::current_instance<Service>::get(), nullptr);
    auto first = std::make_unique<Service>();
    EXPECT_EQ(qor::current_instance<Service>::get(), first.get());
    auto second = std::make_unique<Service>();
    EXPECT_EQ(qor::current_instance<Service>::get(), second.get());
    first.reset();
    EXPECT_EQ(qor::current_instance<Service>::get(), second.get());
    EXPECT_EQ(qor::current_instance<Other>::get(), nullptr) << "one slot per type";
    second.reset();
    EXPECT_EQ(qor::current_instance<Service>::get(), nullptr);
}
