// The choice of an account's messaging transports from its settings, and the factory that makes what it chooses.
#pragma once

#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"

#include <utility>

namespace Softphone::Messaging
{
// Chooses, for an agent's account, the outgoing, incoming and group-management transports, and makes them over the
// engine's history. The classes of this area it makes itself; those of the kinds that live elsewhere (SIP MESSAGE,
// the SMS gateways) come from makers set by kind, and a kind chosen without its maker counts as none. While the
// engine's messaging activation agent is not active it chooses nothing. Runs on the engine's loop thread; the engine
// context owns it, and the makers are set before its first use.
class TransportSelection final : public TransportFactory
{
public:
    template <typename Made>
    using Maker = qor::auto_ptr<Made> (*)(EventHistory::Storage* storage, Registrator::AgentBase& agent);

    void setOutgoingMaker(TransportKind kind, Maker<OutgoingTransport::Base> make);
    void setIncomingMaker(TransportKind kind, Maker<IncomingTransport::Base> make);

    TransportKind outgoingKind(const TransportChoice& choice) const override;
    TransportKind incomingKind(const TransportChoice& choice) const override;
    TransportKind groupManagementKind(const TransportChoice& choice) const override;
    qor::auto_ptr<IncomingTransport::Base> createIncoming(const TransportChoice& choice,
                                                          Registrator::AgentBase& agent) override;
    qor::auto_ptr<OutgoingTransport::Base> createOutgoing(const TransportChoice& choice,
                                                          Registrator::AgentBase& agent) override;
    qor::auto_ptr<GroupManagementTransport::Interface> createGroupManagement(const TransportChoice& choice,
                                                                             Registrator::AgentBase& agent) override;

private:
    template <typename Made>
    using Makers = qor::array<std::pair<TransportKind, Maker<Made>>>;

    template <typename Made>
    static Maker<Made> makerOf(const Makers<Made>& makers, TransportKind kind) noexcept;

    Makers<OutgoingTransport::Base> mOutgoingMakers;
    Makers<IncomingTransport::Base> mIncomingMakers;
};
} // namespace Softphone::Messaging
