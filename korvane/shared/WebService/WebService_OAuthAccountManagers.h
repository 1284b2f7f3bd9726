// The Office 365 and Google sign-ins of the user's cloud accounts.
#pragma once

namespace Softphone::OAuth
{
// Made by the engine context's createOAuthAccountManagers and owned by it; used on the main thread.
class AccountManagers
{
public:
    virtual ~AccountManagers() = default;
};
} // namespace Softphone::OAuth
