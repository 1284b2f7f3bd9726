// The makers of the SMS gateways' outgoing transports for the transport selection.
#pragma once

namespace Softphone::Messaging
{
class TransportSelection;

// Sets the makers of the three gateway kinds; each made transport reads its agent's account, the Pennytel one
// speaking the form.
void addGatewayTransports(TransportSelection& selection);
} // namespace Softphone::Messaging
