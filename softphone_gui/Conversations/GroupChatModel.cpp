// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Registrator/Registrator_Agents.h"
#include "text/qor_dialable_address.h"

#include "Conversations/GroupChatModel.h"

#include <algorithm>
#include <limits>

namespace
{
// The limit of the participants of a group chat.
constexpr int32_t groupChatMaximum = 64;

// Both sides are compared in parsed form, so two differently written URIs are one member as soon
// as they parse to the same kind and text. The kind is needed as well, because equal text under
// another kind is a different address.
bool sameMember(const qor::dialable_address& address, const Softphone::EventHistory::StreamParty& member)
{
    const qor::dialable_address other = qor::dialable_address::parse(member.genericUri);
    return other.kind() == address.kind() && other.text() == address.text();
}

// Null when the engine, its registration, the agents or an active account is absent, so callers
// have a single pointer to test.
Softphone::Messaging::OutgoingTransport::Base* activeOutgoingTransport()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    Softphone::Context* context = Softphone::Context::current();
    const Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    if (!sdk || !sdk->registration || !agents)
        return nullptr;
    const qor::optional<qor::string> active = sdk->registration->activeAccountId();
    return active ? agents->getOutgoingTransport(*active) : nullptr;
}
} // namespace

GroupChatModel* GroupChatModel::instance()
{
    // Made on the first call and never deleted, so no destructor runs at process exit while
    // widgets may still refer to it.
    static GroupChatModel* const model = new GroupChatModel;
    return model;
}

int32_t GroupChatModel::indexOf(const StreamParty& party) const
{
    // The party is parsed once here; the members keep only their URIs and are parsed again at each
    // comparison.
    const qor::dialable_address address = qor::dialable_address::parse(party.genericUri);
    for (int32_t i = 0; i < mMembers.size(); ++i)
        if (sameMember(address, mMembers[i]))
            return i;
    return -1;
}

void GroupChatModel::addMember(const StreamParty& party)
{
    if (indexOf(party) != -1)
        return;
    mMembers.push_back(party);
    // Emitted after the change, because receivers read count() and memberAt() during the emission.
    emit groupChatMemebersUpdated();
}

void GroupChatModel::removeMember(const StreamParty& party)
{
    const int32_t index = indexOf(party);
    if (index == -1)
        return;
    mMembers.erase(index);
    emit groupChatMemebersUpdated();
}

void GroupChatModel::clear()
{
    while (!mMembers.empty())
        mMembers.pop_back();
    // Only this signal is sent, not the update signal as well, so a receiver that shows the
    // members must handle both.
    emit groupChatMemebersCleared();
}

namespace GroupChatCapabilities
{
bool isGroupChatSupported()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->registration || !sdk->groupManagement)
        return false;
    // The first transport found ends the search, whatever it answers. If account 0 has none,
    // account 1 has one that is not ready and account 2 has one that is, the result is false.
    for (const int32_t index : sdk->registration->enabledAccountIndexes())
        if (Softphone::Messaging::GroupManagementTransport::Interface* transport =
                sdk->groupManagement->transport(sdk->registration->accountIdAt(index)))
            return transport->isGroupCreationAvailable();
    return false;
}

bool isMultipartySupported()
{
    const Softphone::Messaging::OutgoingTransport::Base* transport = activeOutgoingTransport();
    return transport && transport->isMultipartyEnabled();
}

int32_t maximumParticipants()
{
    if (isGroupChatSupported())
        return groupChatMaximum;
    const Softphone::Messaging::OutgoingTransport::Base* transport = activeOutgoingTransport();
    if (!transport || !transport->isMultipartyEnabled())
        return 0;
    // The comparison is made unsigned, before the cast, so a limit such as 4294967295 becomes
    // 2147483647 and not -1.
    return int32_t(std::min<uint32_t>(transport->maxRecipientCount(), std::numeric_limits<int32_t>::max()));
}
} // namespace GroupChatCapabilities
