// The provider's management services: SIP INFO commands, provisioning links and remote configuration.
#pragma once

namespace SipinfoManagement
{
// Made by the engine context's createSipinfoManagement and owned by it; used on the main thread.
class Default
{
public:
    virtual ~Default() = default;
};
} // namespace SipinfoManagement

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
