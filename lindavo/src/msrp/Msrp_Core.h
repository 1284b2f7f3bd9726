// The MSRP core as an RTP session sees it: the account's user agent, which makes the sessions of text-message
// streams.
#pragma once

namespace Msrp::Core
{
class PrivateSession
{
public:
    virtual ~PrivateSession() = default;
};

class UserAgent
{
public:
    virtual ~UserAgent() = default;
};
} // namespace Msrp::Core
