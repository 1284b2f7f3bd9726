// What an OAuth sign-in of a cloud account (Google, Office 365) is configured with and holds.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::OAuth
{
// One provider's client, tokens and refresh policy; a value the settings providers make for each read.
struct AccountSettings
{
    qor::string clientId;
    qor::string redirectUri;
    qor::string authCode;
    // The whole token-endpoint response, serialised JSON.
    qor::string accessToken;
    qor::string refreshToken;
    // The verifier of the consent page last opened; empty when no code exchange waits for it.
    qor::string codeVerifier;
    qor::string clientSecret;
    // Filled from accessToken by parseAccessToken.
    qor::string tokenType;
    qor::string accessTokenValue;
    bool askForLogin = false;
    // Absolute time (seconds since 2001-01-01 UTC).
    double accessTokenExpiry = 0;
    int32_t refreshPeriod = 0;

    // False, the two members unchanged, when accessToken is not JSON; a missing or non-text member reads empty.
    bool parseAccessToken();
};
} // namespace Softphone::OAuth
