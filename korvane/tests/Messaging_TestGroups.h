// A group-management transport interface that refuses every group operation, for the fakes to build on.
#pragma once

#include "Messaging/Messaging_Transports.h"

namespace Softphone::Messaging::test
{
// Nothing is available, every operation starts nothing; over the interface or one of its bases. Main thread only;
// its test owns it.
template <typename Groups = GroupManagementTransport::Interface>
class RefusingGroups : public Groups
{
public:
    using Groups::Groups;
    using Completion = GroupManagementTransport::Interface::Completion;
    using CreationCompletion = GroupManagementTransport::Interface::CreationCompletion;
    using StreamPointer = EventHistory::StreamPointer;
    using Parties = qor::array<EventHistory::StreamParty>;

    bool isGroupCreationAvailable() const override { return false; }
    qor::string getLastError() const override { return {}; }
    uint32_t createGroupChat(GroupManagementTransport::GroupChatMetadata, CreationCompletion) override { return 0; }
    uint32_t updateGroupChat(const StreamPointer&, const GroupManagementTransport::GroupChatProperties&,
                             Completion) override
    {
        return 0;
    }
    uint32_t addMembers(const StreamPointer&, const Parties&, Completion) override { return 0; }
    uint32_t removeMembers(const StreamPointer&, const qor::array_set<int32_t>&, Completion) override { return 0; }
    uint32_t updateMembers(const StreamPointer&, const Parties&, Completion) override { return 0; }
    bool cancelRequest(uint32_t) override { return false; }
    bool isBusy() const override { return false; }
};
} // namespace Softphone::Messaging::test
