// The provider's management services: provisioning links and remote configuration (account records are
// SipinfoManagement's).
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

namespace ConfigurationManagement
{
// Made by the engine context's createConfigurationManagement and owned by it; used on the main thread.
class Default
{
public:
    virtual ~Default() = default;
};
} // namespace ConfigurationManagement
