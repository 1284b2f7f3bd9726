#include "Messaging/Messaging_Selection.h"

#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_GenericKeys.h"
#include "Messaging/Messaging_Tessaron.h"
#include "Softphone/Softphone_BetamaxHosts.h"

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr char fetchUrlKey[] = "genericSmsFetchUrl";
constexpr char sendUrlKey[] = "genericSmsSendUrl";
constexpr char streamInfoUrlKey[] = "genericFetchStreamInfoUrl";
constexpr char regularAgent[] = "regular";

bool isSet(const TransportChoice& choice, view key)
{
    return !choice.account.property(key).view().empty();
}

// Messaging waits while the engine's activation agent is there and not active.
bool isGated(const TransportChoice& choice)
{
    return choice.activation && choice.activation->state() != ActivationAgentContextFree::Active;
}

bool usesSipMessages(const TransportChoice& choice)
{
    return choice.agentType == view(regularAgent) && choice.account.allowMessage;
}

TransportKind outgoingRule(const TransportChoice& choice)
{
    if (isGated(choice))
        return nullptr;
    if (isSet(choice, sendUrlKey))
        return OutgoingTransport::Generic::kindToken;
    if (isSet(choice, Tessaron::urlKey))
        return OutgoingTransport::Tessaron::kindToken;
    const qor::string host = choice.account.host.host_text();
    if (isBetamaxHost(host))
        return TransportKinds::betamax;
    if (isPennytelHost(host))
        return TransportKinds::pennytel;
    if (isSipmeHost(host))
        return TransportKinds::sipme;
    return usesSipMessages(choice) ? TransportKinds::simple : nullptr;
}

TransportKind incomingRule(const TransportChoice& choice)
{
    if (isGated(choice))
        return nullptr;
    if (isSet(choice, fetchUrlKey))
        return IncomingTransport::Generic::kindToken;
    if (isSet(choice, Tessaron::urlKey))
        return IncomingTransport::Tessaron::kindToken;
    return usesSipMessages(choice) ? TransportKinds::simple : nullptr;
}

TransportKind groupRule(const TransportChoice& choice)
{
    if (isGated(choice))
        return nullptr;
    if (isSet(choice, Tessaron::urlKey))
        return GroupManagementTransport::Tessaron::kindToken;
    if (isSet(choice, streamInfoUrlKey))
        return GroupManagementTransport::Generic::kindToken;
    return nullptr;
}

template <typename Made, typename Class>
qor::auto_ptr<Made> make(const TransportChoice& choice)
{
    return qor::auto_ptr<Made>(new Class(choice.storage, choice.account));
}
} // namespace

template <typename Made>
TransportSelection::Maker<Made> TransportSelection::makerOf(const Makers<Made>& makers, TransportKind kind) noexcept
{
    for (const auto& [made, maker] : makers)
        if (made == kind)
            return maker;
    return nullptr;
}

void TransportSelection::setOutgoingMaker(TransportKind kind, Maker<OutgoingTransport::Base> make)
{
    mOutgoingMakers.push_back({kind, make});
}

void TransportSelection::setIncomingMaker(TransportKind kind, Maker<IncomingTransport::Base> make)
{
    mIncomingMakers.push_back({kind, make});
}

TransportKind TransportSelection::outgoingKind(const TransportChoice& choice) const
{
    const TransportKind kind = outgoingRule(choice);
    if (kind == OutgoingTransport::Generic::kindToken || kind == OutgoingTransport::Tessaron::kindToken)
        return kind;
    return makerOf(mOutgoingMakers, kind) ? kind : nullptr;
}

TransportKind TransportSelection::incomingKind(const TransportChoice& choice) const
{
    const TransportKind kind = incomingRule(choice);
    if (kind == IncomingTransport::Generic::kindToken || kind == IncomingTransport::Tessaron::kindToken)
        return kind;
    return makerOf(mIncomingMakers, kind) ? kind : nullptr;
}

TransportKind TransportSelection::groupManagementKind(const TransportChoice& choice) const
{
    return groupRule(choice);
}

qor::auto_ptr<OutgoingTransport::Base> TransportSelection::createOutgoing(const TransportChoice& choice,
                                                                          Registrator::AgentBase& agent)
{
    using Made = OutgoingTransport::Base;
    const TransportKind kind = outgoingKind(choice);
    if (kind == OutgoingTransport::Generic::kindToken)
        return make<Made, OutgoingTransport::Generic>(choice);
    if (kind == OutgoingTransport::Tessaron::kindToken)
        return make<Made, OutgoingTransport::Tessaron>(choice);
    const Maker<Made> maker = makerOf(mOutgoingMakers, kind);
    return maker ? maker(choice.storage, agent) : qor::auto_ptr<Made>();
}

qor::auto_ptr<IncomingTransport::Base> TransportSelection::createIncoming(const TransportChoice& choice,
                                                                          Registrator::AgentBase& agent)
{
    using Made = IncomingTransport::Base;
    const TransportKind kind = incomingKind(choice);
    if (kind == IncomingTransport::Generic::kindToken)
        return make<Made, IncomingTransport::Generic>(choice);
    if (kind == IncomingTransport::Tessaron::kindToken)
        return make<Made, IncomingTransport::Tessaron>(choice);
    const Maker<Made> maker = makerOf(mIncomingMakers, kind);
    return maker ? maker(choice.storage, agent) : qor::auto_ptr<Made>();
}

qor::auto_ptr<GroupManagementTransport::Interface>
TransportSelection::createGroupManagement(const TransportChoice& choice, Registrator::AgentBase&)
{
    using Made = GroupManagementTransport::Interface;
    const TransportKind kind = groupRule(choice);
    if (kind == GroupManagementTransport::Generic::kindToken)
        return make<Made, GroupManagementTransport::Generic>(choice);
    if (kind == GroupManagementTransport::Tessaron::kindToken)
        return make<Made, GroupManagementTransport::Tessaron>(choice);
    return {};
}
} // namespace Softphone::Messaging
