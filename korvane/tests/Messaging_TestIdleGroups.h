// A group base over a history whose scheduled runs do nothing.
#pragma once

#include "Messaging_TestGroups.h"

#include "Messaging/Messaging_GroupBase.h"

#include <cstdint>

namespace Softphone::Messaging::test
{
// Its avatar runs and stream-information fetches do nothing. Main thread only; its owner owns it.
class IdleGroups final : public RefusingGroups<GroupManagementTransport::Base>
{
public:
    explicit IdleGroups(EventHistory::Storage* storage) : RefusingGroups(kindToken, storage) {}
    bool fetchNewAvatars() override { return false; }
    uint32_t fetchStreamInfo(Completion) override { return 0; }

    static constexpr char kindToken[] = "idlegroups";
};
} // namespace Softphone::Messaging::test
