// The do-not-disturb sub-interface over the test engine: the verdict's codes from the immediate switch, the business
// profile and the two schedules at a UTC time, and the call event's reference let go before it answers.
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::test::SdkEngine;

// Every day from the hour to the other, the end included.
std::string window(const char* from, const char* to)
{
    return std::string("<doNotDisturb gmtOffsetInMinutes=\"0\"><dndEntry><from>") + from + "</from><to>" + to +
           "</to><weekdays>127</weekdays></dndEntry></doNotDisturb>";
}

// 2024-03-06 12:00 UTC, a Wednesday, in seconds since 2001.
const double noon = qor::time::absolute_time::from_unix_seconds(1'709'726'400);

TEST(SoftphoneImplementationDND, TheVerdictIsTheFirstRuleThatDecides)
{
    const std::string always = window("00:00", "23:59"), mornings = window("06:00", "09:00");
    struct Row
    {
        const char* name;
        Registrator::test::Values preferences;
        std::string accountSchedule;
        std::string globalSchedule;
        int32_t verdict;
    };
    const Row rows[] = {
        {"immediate whatever the schedules", {{"immediateDnd", "on"}, {"isBusiness", "on"}}, always, always, 2},
        {"no business profile", {}, always, always, 0},
        {"the account's schedule", {{"isBusiness", "on"}}, always, always, 3},
        {"the general schedule", {{"isBusiness", "on"}}, mornings, always, 4},
        {"none in force at noon", {{"isBusiness", "on"}}, mornings, mornings, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SdkEngine sdk;
        sdk.engine.setPreferences(row.preferences);
        sdk.engine.storeAccount("a1", {}, {row.accountSchedule});
        qor::xml::tree global;
        ASSERT_TRUE(global.parse(Registrator::test::ref(row.globalSchedule)));
        sdk.engine.context.globalDndSchedule().load(global);
        EXPECT_EQ(sdk.root->dnd->checkCall(noon, Softphone::test::callEvent("sip:caller@example.com")), row.verdict);
        // 07:00 falls in the mornings.
        if (row.verdict == 4) {
            EXPECT_EQ(sdk.root->dnd->checkCall(noon - 5 * 3600, Softphone::test::callEvent("sip:caller@example.com")),
                      3);
        }
    }
}

TEST(SoftphoneImplementationDND, TheCallsReferenceIsLetGoBeforeTheAnswer)
{
    SdkEngine sdk;
    const Call::CallEventPointer kept = Softphone::test::callEvent("sip:caller@example.com");
    const int32_t held = kept->referenceCount();
    EXPECT_EQ(sdk.root->dnd->checkCall(noon, kept), 0);
    EXPECT_EQ(kept->referenceCount(), held);
    EXPECT_EQ(sdk.root->dnd->checkCall(noon, nullptr), 0) << "no event: no account, no caller";
}
} // namespace
