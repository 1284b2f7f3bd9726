// The group-management sub-interface over the test engine's agents: each account's transport, made once.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"

#include <gtest/gtest.h>

namespace
{
using Softphone::test::SdkEngine;

// The journal is compared whole at the end, so it also covers the earlier steps: neither the
// request for the unknown account nor the second request for "a1" may add an entry.
TEST(SoftphoneImplementationGroupManagement, AnAccountsTransportIsMadeOnceAndAnUnknownOneHasNone)
{
    SdkEngine sdk;
    sdk.engine.context.messaging->group = Registrator::test::FakeMessagingFactory::sip;
    sdk.addAccount("a1");
    Softphone::Instance::GroupManagement& groups = *sdk.root->groupManagement;

    EXPECT_EQ(groups.transport("nobody"), nullptr);
    Softphone::Messaging::GroupManagementTransport::Interface* made = groups.transport("a1");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, sdk.engine.context.messaging->lastGroup);
    // Comparing pointers shows that the second request hands back the same object, not an equal
    // new one.
    EXPECT_EQ(groups.transport("a1"), made);
    EXPECT_EQ(sdk.engine.context.messaging->journal, Softphone::test::Journal{"group sip created"});
}
} // namespace
