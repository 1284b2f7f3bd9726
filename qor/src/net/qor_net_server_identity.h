// The identity a TLS server's certificate chain is checked against, as the communicator and the engine's verifiers
// see it.
#pragma once

#include "crypto/qor_certificate_validation.h"
#include "net/qor_net_address.h"

namespace qor::network
{
// The verification name, else the host name, else the address connected to. A name is matched against the
// certificate's names only: the address it resolved to proves nothing about it. An address literal given as the
// name is matched as that address. Any thread.
public_key_cryptography::server_identity server_identity_of(const address& peer);
} // namespace qor::network
