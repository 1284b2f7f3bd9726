// The device's current push tokens: one token with its application id for incoming-call pushes, one for the
// other notifications.
#pragma once

#include "PushToken/PushToken_Usage.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::PushToken
{
// One push token with its application id. A value, part of the token set.
struct Token
{
    qor::string token;
    qor::string appId;

    bool empty() const noexcept { return token.empty() && appId.empty(); }
    friend bool operator==(const Token& a, const Token& b) noexcept { return a.token == b.token && a.appId == b.appId; }
};

// The device's push tokens. A value: the engine context keeps the last one the application handed it, and the agents
// copies.
struct TokenSet
{
    Token incomingCall;
    Token other;

    // Whether any of the four texts is set.
    bool anySet() const noexcept { return !incomingCall.empty() || !other.empty(); }
    friend bool operator==(const TokenSet& a, const TokenSet& b) noexcept
    {
        return a.incomingCall == b.incomingCall && a.other == b.other;
    }
};
} // namespace Softphone::PushToken
