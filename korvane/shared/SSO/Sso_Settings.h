// What the engine's single sign-on token agent is made with: the stored token and the user's cloud credentials.
#pragma once

#include "core/qor_string.h"

namespace Softphone::Sso
{
// The token service's inputs. A value: the engine context fills it from its settings and the product's provisioning,
// and the agent keeps a copy.
struct Settings
{
    // The stored token and its expiry (seconds since 2001-01-01 UTC).
    qor::string token;
    double tokenExpiry = 0;
    qor::string username;
    qor::string password;
    qor::string host;
    qor::string cloudId;
    // The token service's base URL; without it no agent is made.
    qor::string ssoHost;
    // JSON text inserted as it stands; "{}" when there is nothing to add.
    qor::string provisioningParams;
};
} // namespace Softphone::Sso
