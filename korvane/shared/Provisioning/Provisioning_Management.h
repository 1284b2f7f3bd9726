// The provider's management service for provisioning links (account records are SipinfoManagement's).
#pragma once

namespace ProvlinkManagement
{
// Made by the engine context's createProvlinkManagement and owned by it; used on the main thread.
class Default
{
public:
    virtual ~Default() = default;
};
} // namespace ProvlinkManagement
