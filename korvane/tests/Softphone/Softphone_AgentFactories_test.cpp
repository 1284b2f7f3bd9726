/*
 * Looks up an agent factory by name and asks it whether it wants an account, which depends on the
 * account's rate check URL: post data alone is not enough.
 */
#include "Registrator_TestAccount.h"
#include "Softphone/Softphone_AgentFactories.h"

#include <gtest/gtest.h>

namespace
{
TEST(AgentFactories, RateCheckEntryWantsAccountsWithARateCheckUrl)
{
    const Softphone::AgentFactories::Entry* entry = Softphone::AgentFactories::find("genericRateCheck");
    ASSERT_NE(entry, nullptr);
    // An unknown name gives null, so the result of find has to be tested before use.
    EXPECT_EQ(Softphone::AgentFactories::find("noSuchAgent"), nullptr);
    Registrator::test::Globals globals;
    const Registrator::Account with = globals.account({{"genericRateCheckUrl", "https://rates.example.com/{n}"}});
    const Registrator::Account without = globals.account({{"genericRateCheckPostData", "n={n}"}});
    EXPECT_TRUE(entry->wants(with));
    EXPECT_FALSE(entry->wants(without));
    // The rate checker is not part of this build yet.
    EXPECT_EQ(entry->make(with), nullptr);
}
} // namespace
