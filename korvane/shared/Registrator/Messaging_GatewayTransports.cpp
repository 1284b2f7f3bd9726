/*
 * Registers a maker of outgoing message transports for each of three gateway kinds in the
 * selection it is given. No gateway is built at that point: each maker captures nothing and
 * creates a new one when called, from the storage and agent passed to it.
 */
#include "Registrator/Messaging_GatewayTransports.h"

#include "Messaging/Messaging_Gateways.h"
#include "Messaging/Messaging_Selection.h"
#include "Registrator/Registrator_AgentBase.h"

namespace Softphone::Messaging
{
namespace
{
// The gateway type is named by the caller and the extra arguments are deduced; they follow the
// storage and the agent's account into the constructor. One maker passes a single flag, the others
// none.
template <typename Gateway, typename... Arguments>
qor::auto_ptr<OutgoingTransport::Base> makeGateway(EventHistory::Storage* storage, Registrator::AgentBase& agent,
                                                   Arguments... arguments)
{
    return qor::auto_ptr<OutgoingTransport::Base>(new Gateway(storage, agent.getAccount(), arguments...));
}
} // namespace

void addGatewayTransports(TransportSelection& selection)
{
    selection.setOutgoingMaker(TransportKinds::betamax,
                               [](EventHistory::Storage* storage, Registrator::AgentBase& agent) {
                                   return makeGateway<OutgoingTransport::Betamax>(storage, agent);
                               });
    selection.setOutgoingMaker(TransportKinds::pennytel,
                               [](EventHistory::Storage* storage, Registrator::AgentBase& agent) {
                                   return makeGateway<OutgoingTransport::Pennytel>(storage, agent, true);
                               });
    selection.setOutgoingMaker(TransportKinds::sipme,
                               [](EventHistory::Storage* storage, Registrator::AgentBase& agent) {
                                   return makeGateway<OutgoingTransport::Sipme>(storage, agent);
                               });
}
} // namespace Softphone::Messaging
