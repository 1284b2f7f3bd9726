// What an OAuth sign-in of a cloud account (Google, Office 365) is configured with and holds.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::OAuth
{
// One provider's client, tokens and refresh policy; a value the settings providers make for each use.
struct AccountSettings
{
    qor::string clientId;
    qor::string redirectUrl;
    qor::string authorizationCode;
    qor::string accessToken;
    // Empty unless the access token was stored as a token response.
    qor::string tokenType;
    qor::string refreshToken;
    qor::string codeVerifier;
    qor::string clientSecret;
    double accessTokenExpiry = 0;
    int32_t refreshSeconds = 0;
    bool askForLogin = false;

    // An access token stored as a JSON token response gives its "token_type" and "access_token" members.
    void complete();
};
} // namespace Softphone::OAuth
