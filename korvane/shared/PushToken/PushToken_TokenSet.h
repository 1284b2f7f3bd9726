// The device's current push tokens: one for incoming-call pushes and one for other notifications, each with the
// application id it was issued for.
#pragma once

#include "core/qor_string.h"

namespace Softphone::PushToken
{
struct TokenSet
{
    qor::string incomingCallToken;
    qor::string incomingCallAppId;
    qor::string otherToken;
    qor::string otherAppId;
};
} // namespace Softphone::PushToken
